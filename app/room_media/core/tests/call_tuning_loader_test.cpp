/*
 * Checks that stored call tuning is read from storage once and that later user changes are written
 * back. An in-memory store takes the place of real persistence: each test seeds or breaks it, lets
 * the loader fill a CallTuning from it, then calls a setter and compares the stored JSON. Both
 * tests wait for the load before they change a setting, since saving is expected to work once the
 * load has ended, even in failure.
 */
#include "room_media/core/call_tuning_loader.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <map>

#include "persistence/app_persistence.h"
#include "room_media/core/call_tuning.h"

namespace qv::room_media {
namespace {

// Reads answer a turn of the loop later; the read can be made to fail.
class TuningStore final : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    // The pause keeps the first read pending while the second ensureLoaded call starts, so the two
    // loads really overlap. Without it a repeated read could go unnoticed.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failRead) throw std::runtime_error("unreadable");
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
  bool failRead = false;
  int reads = 0;
};

TEST(CallTuningLoader, LoadsOnceThenStoresUserChanges) {
  auto store = std::make_shared<TuningStore>();
  store->values[kCallTuningKey] = R"({"jitter":"fixed250","kbps":48,"frameMs":40})";
  CallTuning tuning;
  CallTuningLoader loader(tuning);
  auto first = loader.ensureLoaded(store);
  auto second = loader.ensureLoaded(store);
  QCoro::waitFor(std::move(first));
  QCoro::waitFor(std::move(second));
  EXPECT_EQ(store->reads, 1);
  EXPECT_EQ(tuning.jitter(), JitterMode::fixed250);
  EXPECT_EQ(tuning.kbps(), 48);
  EXPECT_EQ(store->values[kCallTuningKey], R"({"jitter":"fixed250","kbps":48,"frameMs":40})")
      << "the load itself stores nothing";
  // One setter call writes the whole object again: the loaded jitter and bitrate stay, and the
  // cleared frame length becomes null.
  tuning.setFrameMs(std::nullopt);
  EXPECT_EQ(store->values[kCallTuningKey], R"({"jitter":"fixed250","kbps":48,"frameMs":null})");
}

TEST(CallTuningLoader, AFailedReadStillInstallsTheSaveHook) {
  auto store = std::make_shared<TuningStore>();
  store->failRead = true;
  CallTuning tuning;
  CallTuningLoader loader(tuning);
  QCoro::waitFor(loader.ensureLoaded(store));
  EXPECT_TRUE(loader.loaded());
  EXPECT_EQ(tuning.jitter(), JitterMode::automatic);
  tuning.setJitter(JitterMode::fixed80);
  EXPECT_EQ(store->values[kCallTuningKey], R"({"jitter":"fixed80","kbps":null,"frameMs":null})");
}

}  // namespace
}  // namespace qv::room_media
