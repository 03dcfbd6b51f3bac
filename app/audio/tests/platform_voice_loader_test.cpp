/*
 * Tests how saved voice settings are restored from a store and how later changes are written back.
 * The loader connects three settings objects and the echo route policy to one store: ensureLoaded
 * reads the keys in a fixed order, applies them, and from then on a change to a setting is saved.
 * The store answers reads only after a short delay, so the tests have to wait and two callers can
 * overlap during one load.
 */
#include "audio/platform_voice_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "audio/aec_route_policy.h"
#include "audio/drive_mode.h"
#include "audio/input_channel_settings.h"
#include "audio/platform_voice_processing.h"
#include "audio_test_support.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"

#include <QCoroTimer>

namespace qv::audio {
namespace {

using testing::await;
using testing::eventually;

// A plain store in memory whose reads answer on a later turn of the loop.
class MemoryStore : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // Logged before the wait, so the list shows the order in which reads were asked for.
    reads.push_back(key);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // The failure comes after the wait, so the loader meets it as a delayed error rather than an
    // immediate one.
    if (failing.contains(key)) throw std::runtime_error("read failed");
    const auto it = values.find(key);
    if (it == values.end()) co_return std::nullopt;
    co_return std::string(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }

  std::map<std::string, std::string> values;
  std::set<std::string> failing;
  std::vector<std::string> reads;
};

class Loader : public ::testing::Test {
 protected:
  // The library path leads nowhere, so the policy runs without a native library; its debug output
  // goes to an empty sink.
  Loader()
      : aec(audioLibraryAt("/nonexistent/lib.so")),
        loader({platformVoice, inputChannels, driveMode, aec}) {
    aec.setDebugSink([](std::string_view) {});
  }

  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  PlatformVoiceProcessing platformVoice;
  InputChannelSettings inputChannels;
  DriveModeSettings driveMode;
  AecRoutePolicy aec;
  // Declared last because it works on the objects above: they are built before it and destroyed
  // after it.
  PlatformVoiceLoader loader;
};

TEST_F(Loader, RestoresOnceInOrderThenSavesEveryChange) {
  store->values = {{"quorvanta.platformvoice.v1", R"({"echoAuto":false,"noise":true})"},
                   {"quorvanta.inputchannels.v1", R"({"Desk":{"p2":false}})"},
                   {"quorvanta.drivemode.v1", R"({"holdMs":600})"}};
  int finished = 0;
  auto waiter = [&]() -> QCoro::Task<void> {
    co_await loader.ensureLoaded(store);
    ++finished;
  };
  base::runDetached(waiter(), "first");
  // Starts while the first load is still waiting for its first read, so it has to join that load.
  // A second load would show up as repeated keys in the list of reads.
  base::runDetached(waiter(), "second");
  ASSERT_TRUE(eventually([&] { return finished == 2; }));
  EXPECT_EQ(store->reads,
            (std::vector<std::string>{"quorvanta.platformvoice.v1", "quorvanta.inputchannels.v1",
                                      "quorvanta.drivemode.v1"}))
      << "one load for both callers";
  EXPECT_FALSE(platformVoice.echoCancellation());
  EXPECT_TRUE(platformVoice.noiseSuppression());
  EXPECT_EQ(inputChannels.entries().size(), 1u);
  EXPECT_EQ(driveMode.holdMs(), 600);
  EXPECT_FALSE(aec.userEnabled()) << "the route policy follows the restored choice";
  // The stored text has no btMic entry, while a save writes one, so even an unchanged save would
  // be noticed here.
  EXPECT_EQ(store->values.at("quorvanta.platformvoice.v1"), R"({"echoAuto":false,"noise":true})")
      << "restoring saves nothing back";

  await(loader.ensureLoaded(store));
  EXPECT_EQ(store->reads.size(), 3u) << "later calls share the first load";

  platformVoice.setEchoCancellation(true);
  driveMode.setAdvanced(-20, std::nullopt, std::nullopt);
  // Saving happens in the background, so the test waits for the new text instead of reading it at
  // once.
  ASSERT_TRUE(eventually([&] {
    return store->values.at("quorvanta.platformvoice.v1") ==
           R"({"echoAuto":true,"noise":true,"btMic":false})";
  }));
  // Only the floor was passed. The hold time of 600 is the restored one, and 120 was neither
  // stored nor set here, so it is the default.
  EXPECT_EQ(store->values.at("quorvanta.drivemode.v1"),
            R"({"floorDb":-20.0,"holdMs":600.0,"hpfHz":120.0})");
  EXPECT_TRUE(aec.userEnabled());
}

// The unreadable key leaves its settings at their defaults, so noise stays false although the
// store says true. The later key is still applied and the load counts as done.
TEST_F(Loader, AKeyThatCannotBeReadIsSkipped) {
  store->values = {{"quorvanta.platformvoice.v1", R"({"noise":true})"},
                   {"quorvanta.drivemode.v1", R"({"floorDb":-40})"}};
  store->failing = {"quorvanta.platformvoice.v1"};
  await(loader.ensureLoaded(store));
  EXPECT_FALSE(platformVoice.noiseSuppression());
  EXPECT_EQ(driveMode.floorDb(), -40);
  EXPECT_TRUE(loader.loaded());
}

}  // namespace
}  // namespace qv::audio
