/*
 * Drives an `ExpiringClipboard` through fakes held in memory and a scheduler whose time moves only
 * on `advance`. A test puts text on the fake clipboard, stores a record as an earlier copy would
 * have left it, and attaches the store, which makes the clipboard take up that schedule. Time and
 * lifecycle changes then decide whether the text is replaced by an empty string, and whether the
 * record goes or stays for another try.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/virtual_scheduler.h"
#include "friends/expiring_clipboard.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::friends {
namespace {

using namespace std::chrono_literals;

class FakeClipboard final : public ClipboardPort {
 public:
  std::optional<std::string> text;
  bool failReads = false;
  int writes = 0;
  QCoro::Task<std::optional<std::string>> readText() override {
    // The function is a coroutine, so the throw is held in the task and reaches whoever awaits it,
    // not the caller of `readText`.
    if (failReads) throw std::runtime_error("clipboard busy");
    co_return std::optional<std::string>(text);
  }
  QCoro::Task<> writeText(std::string value) override {
    ++writes;
    text = std::move(value);
    co_return;
  }
};

class MemoryScheduleStore final : public ClipboardScheduleStore {
 public:
  std::optional<std::string> record;
  int removes = 0;
  QCoro::Task<std::optional<std::string>> read() override {
    co_return std::optional<std::string>(record);
  }
  QCoro::Task<> write(std::string text) override {
    record = std::move(text);
    co_return;
  }
  QCoro::Task<> remove() override {
    ++removes;
    record.reset();
    co_return;
  }
};

const std::vector<std::uint8_t> kSalt{1, 2, 3, 4, 5, 6, 7, 8};

struct ClipboardTest : ::testing::Test {
  std::int64_t now() { return scheduler.clock().nowMs(); }
  // A schedule as a copy of `secret` would have stored it.
  void storeSchedule(const std::string& secret, std::int64_t due) {
    store->record =
        ExpiringClipboard::recordOf(ExpiringClipboard::fingerprintOf(secret, kSalt), due);
  }
  // `advance(0ms)` runs what is already due without moving the time. A failed assertion here
  // leaves only this helper; the calling test goes on.
  void attach() {
    auto done = v2::testing::capture(clipboard.attachStore(store));
    scheduler.advance(0ms);
    ASSERT_TRUE(done->value);
  }

  // `clipboard` is built from the members before it, so it comes last and is destroyed first.
  base::VirtualScheduler scheduler;
  FakeClipboard system;
  std::shared_ptr<MemoryScheduleStore> store = std::make_shared<MemoryScheduleStore>();
  ExpiringClipboard clipboard{system, scheduler, scheduler.clock()};
};

TEST_F(ClipboardTest, APassedDueTimeAtAttachClearsOnlyTheCopiedText) {
  struct Case {
    const char* name;
    std::string onClipboard;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"still the secret", "s3cret\nline", ""},
      {"CR LF instead of LF", "s3cret\r\nline", ""},
      {"something else", "a shopping list", "a shopping list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.text = c.onClipboard;
    // Due one second ago, so attaching has to act at once. The fingerprint is of the LF text, yet
    // the CR LF form must match it too.
    storeSchedule("s3cret\nline", now() - 1000);
    attach();
    EXPECT_EQ(system.text, c.after);
    EXPECT_FALSE(store->record);
    EXPECT_FALSE(clipboard.scheduled());
  }
}

TEST_F(ClipboardTest, AnUnreadableRecordIsDeletedAndTheClipboardLeftAlone) {
  // Valid, 1 ms overdue and made for "x", the text on the clipboard: a record wrongly accepted
  // after one field is spoiled would clear it and show up as a write.
  const auto good = nlohmann::json::parse(
      ExpiringClipboard::recordOf(ExpiringClipboard::fingerprintOf("x", kSalt), now() - 1));
  auto with = [&](const char* key, nlohmann::json value) {
    auto r = good;
    r[key] = std::move(value);
    return r.dump();
  };
  const std::string records[] = {with("salt", "not base64!"), with("hash", 5), with("due", "soon"),
                                 "{broken", "[]"};
  for (const auto& record : records) {
    system.text = "x";
    store->record = record;
    attach();
    EXPECT_FALSE(store->record) << record;
    EXPECT_EQ(system.text, std::optional<std::string>("x")) << record;
    EXPECT_EQ(system.writes, 0);
  }
}

TEST_F(ClipboardTest, ReturningToTheForegroundClearsOnlyAfterTheDueTime) {
  system.text = "secret";
  storeSchedule("secret", now() + 60000);
  attach();
  EXPECT_TRUE(clipboard.observing());
  clipboard.didChangeAppLifecycleState(AppLifecycleState::resumed);
  scheduler.advance(0ms);
  EXPECT_EQ(system.text, std::optional<std::string>("secret"));

  // The timer would clear it; a failing clipboard keeps the schedule.
  system.failReads = true;
  // Reaches the due time of 60000 ms exactly, while reads throw.
  scheduler.advance(60s);
  EXPECT_TRUE(clipboard.scheduled());
  system.failReads = false;
  // Reads work again and the time is past due, but pausing must not trigger the clear; only the
  // return to the foreground does.
  clipboard.didChangeAppLifecycleState(AppLifecycleState::paused);
  scheduler.advance(0ms);
  EXPECT_TRUE(clipboard.scheduled());
  clipboard.didChangeAppLifecycleState(AppLifecycleState::resumed);
  scheduler.advance(0ms);
  EXPECT_EQ(system.text, std::optional<std::string>(""));
  EXPECT_FALSE(store->record);
}

TEST_F(ClipboardTest, AnEmptyClipboardKeepsTheScheduleUntilAClearIsForced) {
  system.text.reset();
  storeSchedule("secret", now() + 1000);
  attach();
  scheduler.advance(1s);  // the timer finds nothing to compare
  EXPECT_TRUE(clipboard.scheduled());
  EXPECT_TRUE(store->record);
  // Called without arguments, `clearNow` acts as the timer did: with nothing to compare it answers
  // false and keeps the schedule.
  const auto timerClear = v2::testing::capture(clipboard.clearNow());
  scheduler.advance(0ms);
  EXPECT_EQ(timerClear->value, std::optional(false));
  EXPECT_TRUE(clipboard.scheduled());

  clipboard.didChangeAppLifecycleState(AppLifecycleState::resumed);  // forced
  scheduler.advance(0ms);
  EXPECT_FALSE(clipboard.scheduled());
  EXPECT_FALSE(store->record);
  // The forced clear drops schedule and record, but writes nothing over a clipboard that gave no
  // text.
  EXPECT_EQ(system.writes, 0);
}

}  // namespace
}  // namespace qv::friends
