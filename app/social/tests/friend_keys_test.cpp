// The friends' key record over the plain channel of a fake plug-in.
#include <gtest/gtest.h>

#include "base/qt_scheduler.h"
#include "engine/plugin_host.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "persistence/tests/fake_plugin.h"
#include "room_media/chat/key_change_tracker.h"
#include "social/friend_keys.h"

namespace qv::chats {
namespace {

using v2::testing::finish;

// The digit fills 64 hex places, which is a key of 32 bytes: '1' gives bytes of 0x11.
std::string record(const std::string& friendId, char digit) {
  return R"({"keys":{")" + friendId + R"(":")" + std::string(64, digit) + R"("}})";
}

struct FriendKeysTest : ::testing::Test {
  void SetUp() override {
    // The load state and the tracker outlive a single test, so both are reset before and after
    // each one.
    resetFriendKeysLoadForTests();
    tracker.resetForTests();
  }
  void TearDown() override {
    // Detached first, so that nothing the tracker does later reaches a host that is about to be
    // destroyed.
    tracker.setPersistence({});
    tracker.resetForTests();
    resetFriendKeysLoadForTests();
  }
  // A new device key of ann's, which the tracker saves if it can.
  void changeKeys() {
    // Differs from the keys made by record() in these tests, so observing it is a real change.
    const std::vector<uint8_t> key(32, 0x22);
    (void)tracker.observeDevice("ann", key, "d2");
  }
  int writes() const {
    int n = 0;
    for (const auto& c : plugin.calls) n += c.method == "write" && c.key == kFriendKeysKey;
    return n;
  }

  base::QtScheduler scheduler;
  engine::PluginHost host;
  persistence::testing::FakePlugin plugin{host.platformMessenger(), "quorvanta_persistence/plain"};
  room_media::KeyChangeTracker& tracker = room_media::KeyChangeTracker::instance();
};

TEST_F(FriendKeysTest, LoadsOnceAndSavesLaterChanges) {
  plugin.values[kFriendKeysKey] = record("ann", '1');
  // Both loads are requested before either is finished, and they have to share one read.
  auto first = ensureFriendKeysLoaded(host.appMessenger(), scheduler, tracker);
  auto second = ensureFriendKeysLoaded(host.appMessenger(), scheduler, tracker);
  finish(std::move(first));
  finish(std::move(second));
  EXPECT_EQ(plugin.methods(), std::vector<std::string>{"read"});
  ASSERT_TRUE(tracker.keyOf("ann"));
  EXPECT_EQ(tracker.keyOf("ann")->front(), 0x11);

  changeKeys();
  // The save runs asynchronously, so the test polls for it.
  ASSERT_TRUE(v2::testing::E2eTest::eventually([&] { return writes() == 1; }));
  EXPECT_EQ(plugin.values[kFriendKeysKey], tracker.toJson());
}

TEST_F(FriendKeysTest, AFailedReadNeverOverwritesTheStoredRecord) {
  plugin.values[kFriendKeysKey] = record("bob", '3');
  // Reads alone fail. A write would succeed and be counted, so zero writes below means that none
  // was tried.
  plugin.failure = [](const persistence::testing::FakePlugin::Call& c)
      -> std::optional<std::pair<std::string, std::string>> {
    if (c.method == "read") return std::make_pair(std::string("read_failed"), std::string("no"));
    return std::nullopt;
  };
  finish(ensureFriendKeysLoaded(host.appMessenger(), scheduler, tracker));
  changeKeys();
  ASSERT_TRUE(tracker.keyOf("ann"));  // kept in memory for this run
  // Gives a queued write the chance to appear; without this the check for zero could pass too
  // early.
  QCoreApplication::processEvents();
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(plugin.values[kFriendKeysKey], record("bob", '3'));
}

}  // namespace
}  // namespace qv::chats
