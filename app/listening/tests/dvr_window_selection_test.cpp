/*
 * Drives DvrWindowSelection over an in-memory store: how the starting option follows from the
 * stored playlist file and the launch link, and what select, lock, unlock and dispose do
 * afterwards. The helper loaded() builds a selection through the asynchronous load on a scheduler
 * of its own. The tests then compare the current option, the stored text and the announced
 * changes. The store's failure switches have to be set before the call that is meant to fail.
 */
#include "listening/dvr_window_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "base/virtual_scheduler.h"
#include "listening/tests/listening_test_support.h"
#include "persistence/app_persistence.h"

namespace qv::listening {
namespace {

using testing::failureOf;
using testing::runTask;

struct MemoryStore final : persistence::AppPersistence {
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // read() is a coroutine, so the exception is kept in the task and comes out where the task is
    // awaited, not at the call.
    if (failReads) throw std::runtime_error("channel gone");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // Thrown before the assignment, so a failed write leaves the old value in the map.
    if (failWrites) throw std::runtime_error("disk full");
    values[key] = value;
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }
  std::map<std::string, std::string> values;
  bool failReads = false;
  bool failWrites = false;
};

std::unique_ptr<DvrWindowSelection> loaded(std::shared_ptr<MemoryStore> store,
                                           std::optional<std::string> link) {
  base::VirtualScheduler scheduler;
  std::unique_ptr<DvrWindowSelection> selection;
  // The closure is a named local because the coroutine reaches store, link and selection through
  // it; it has to live until runTask() returns.
  auto load = [&]() -> QCoro::Task<> {
    QCoro::Task<std::unique_ptr<DvrWindowSelection>> loading =
        DvrWindowSelection::load(store, link);
    selection = co_await std::move(loading);
  };
  runTask(scheduler, load());
  return selection;
}

TEST(DvrWindowSelection, LoadsTheStoredChoiceUnlessTheLaunchLinkForcesLive) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> link;
    bool failRead;
    DvrWindowOption expected;
  };
  // NONE, 0, False and no force live over the stored choice: the dvr=NONE row has hours2 stored
  // and still expects live. The values 1 and off force nothing, which leaves the stored option or
  // the default of minutes30.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false, DvrWindowOption::minutes30},
      {"a stored choice", "stream_2hr.m3u8", std::nullopt, false, DvrWindowOption::hours2},
      {"an unknown file", "stream_3hr.m3u8", std::nullopt, false, DvrWindowOption::minutes30},
      {"an unreadable store", "stream_2hr.m3u8", std::nullopt, true, DvrWindowOption::minutes30},
      {"dvr=NONE", "stream_2hr.m3u8", "quorvanta-lantern://join?room=a&dvr=NONE", false,
       DvrWindowOption::live},
      {"dvr=0", std::nullopt, "https://x.test/?dvr=0", false, DvrWindowOption::live},
      {"dvr=False", std::nullopt, "https://x.test/?dvr=False", false, DvrWindowOption::live},
      {"dvr=no", std::nullopt, "https://x.test/?dvr=no", false, DvrWindowOption::live},
      {"dvr=1", "stream_1hr.m3u8", "https://x.test/?dvr=1", false, DvrWindowOption::hours1},
      {"dvr=off", std::nullopt, "https://x.test/?dvr=off", false, DvrWindowOption::minutes30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryStore>();
    if (c.stored) store->values[DvrWindowSelection::kStoreKey] = *c.stored;
    store->failReads = c.failRead;
    auto selection = loaded(store, c.link);
    EXPECT_EQ(selection->option(), c.expected);
    EXPECT_FALSE(selection->locked());
    // Loading never writes: a forced live run keeps the stored choice.
    if (c.stored) {
      EXPECT_EQ(store->values[DvrWindowSelection::kStoreKey], *c.stored);
    }
  }
}

TEST(DvrWindowSelection, SelectLockAndUnlock) {
  base::VirtualScheduler scheduler;
  auto store = std::make_shared<MemoryStore>();
  auto selection = loaded(store, std::nullopt);
  std::vector<DvrWindowOption> announced;
  auto sub = selection->changes().subscribe([&](DvrWindowOption o) { announced.push_back(o); });

  runTask(scheduler, selection->select(DvrWindowOption::hours4));
  EXPECT_EQ(store->values[DvrWindowSelection::kStoreKey], "stream_4hr.m3u8");
  EXPECT_EQ(announced, std::vector<DvrWindowOption>{DvrWindowOption::hours4});

  selection->lock();
  selection->lock();
  EXPECT_EQ(announced.size(), 2u) << "locking twice announces once";
  // A refused select changes nothing: the option and the stored file both stay at hours4.
  EXPECT_EQ(failureOf(scheduler, selection->select(DvrWindowOption::live)),
            "The DVR window is fixed while connected");
  EXPECT_EQ(selection->option(), DvrWindowOption::hours4);
  EXPECT_EQ(store->values[DvrWindowSelection::kStoreKey], "stream_4hr.m3u8");
  selection->unlock();
  selection->unlock();
  EXPECT_EQ(announced.size(), 3u);

  // A failed write reaches the caller; the choice is current all the same.
  store->failWrites = true;
  EXPECT_EQ(failureOf(scheduler, selection->select(DvrWindowOption::hours1)), "disk full");
  EXPECT_EQ(selection->option(), DvrWindowOption::hours1);

  selection->dispose();
  selection->lock();
  // The four are hours4, the first lock, the first unlock and hours1, so the choice whose write
  // failed was announced too.
  EXPECT_EQ(announced.size(), 4u) << "closed: nothing more is announced";
}

}  // namespace
}  // namespace qv::listening
