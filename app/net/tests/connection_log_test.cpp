/*
 * Checks that maskCredentials hides secret values while leaving ordinary text alone, and that
 * ConnectionLog stores its messages masked, drops the oldest when full and gives listeners a new
 * list for each change. The log tests set a virtual clock, so entry times are known in advance.
 */
#include "net/connection_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/virtual_clock.h"

namespace qv::app {
namespace {

// Some names match inside a longer word, as "key" does in "monkey=". The short ones, such as "st",
// need a parameter separator before them: "first=1" ends in "st=1" and stays, while "?st=tok" is
// masked. Empty values stay as they are.
TEST(MaskCredentials, SecretFormsAreMaskedAndNothingElse) {
  struct Case {
    const char* line;
    const char* masked;
  };
  const std::vector<Case> cases = {
      {"GET /x?token=abc&room=lobby", "GET /x?token=[redacted]&room=lobby"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"authorization: bearer abc", "authorization: Bearer [redacted]"},
      {"BEARER \t abc rest", "Bearer [redacted] rest"},
      {"monkey=banana", "monkey=[redacted]"},
      {"adminKey=1 ADMIN=2 Secret=x#frag",
       "adminKey=[redacted] ADMIN=[redacted] Secret=[redacted]"},
      {"hash=abc#frag&x=1", "hash=[redacted]&x=1"},
      {"capability=c access=a key=k", "capability=[redacted] access=[redacted] key=[redacted]"},
      {"https://h/live.m3u8?st=tok", "https://h/live.m3u8?st=[redacted]"},
      {"https://h/join?a=1&invite=abc&code=123",
       "https://h/join?a=1&invite=[redacted]&code=[redacted]"},
      {"quorvanta-live://account/verify?t=abc", "quorvanta-live://account/verify?t=[redacted]"},
      // A value runs to "&" or white space, so the rest of a fragment goes with it.
      {"https://h/#st=frag;code=9", "https://h/#st=[redacted]"},
      {"https://h/#x=1;code=9", "https://h/#x=1;code=[redacted]"},
      // Short names are masked only as parameters.
      {"first=1 test=2 close code=1006 zipcode=9 t=5 st=3 list=a",
       "first=1 test=2 close code=1006 zipcode=9 t=5 st=3 list=a"},
      {"token=&room=x", "token=&room=x"},
      {"Bearer", "Bearer"},
      {"Bearer   ", "Bearer   "},
      {"joined room Lobby as listener", "joined room Lobby as listener"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCredentials(c.line), c.masked) << c.line;
}

// Returns today's date at the given local time, in milliseconds since the epoch. Going through
// local time keeps the expected clock text the same in every time zone.
std::int64_t localTodayAt(int hour, int minute, int second) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies.
  t.tm_isdst = -1;
  // mktime counts seconds, hence the factor; the extra 250 ms must not show in the formatted time.
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000 + 250;
}

struct ConnectionLogTest : ::testing::Test {
  base::VirtualClock clock;
  // Takes the clock declared above, which must be constructed first.
  ConnectionLog log{clock};
};

// The two views run in opposite directions: lines() begins with the newest entry, entries() with
// the oldest. So the front entry checked at the end is the join message, not "left".
TEST_F(ConnectionLogTest, StoresMaskedEntriesNewestFirstWithLocalTime) {
  clock.setWallMs(localTodayAt(9, 5, 3));
  log.add("join ok?token=abc");
  clock.setWallMs(localTodayAt(14, 30, 0));
  log.add("left");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[14:30:00] left", "[09:05:03] join ok?token=[redacted]"}));
  const auto& first = log.entries()->front();
  EXPECT_EQ(first.source, "log");
  EXPECT_EQ(first.message, "join ok?token=[redacted]");
  EXPECT_TRUE(first.details.empty());
}

TEST_F(ConnectionLogTest, KeepsTheNewest150) {
  for (int i = 1; i <= 151; ++i) log.add("line " + std::to_string(i));
  ASSERT_EQ(log.entries()->size(), ConnectionLog::kCapacity);
  EXPECT_EQ(log.entries()->front().message, "line 2");
  EXPECT_EQ(log.entries()->back().message, "line 151");
}

TEST_F(ConnectionLogTest, ListenersGetEveryNewListAndNothingAfterDispose) {
  std::vector<std::size_t> sizes;
  std::vector<const void*> lists;
  auto sub = log.listen([&](const ConnectionLog::Entries& e) {
    sizes.push_back(e->size());
    lists.push_back(e.get());
  });
  log.clear();  // an empty log still notifies
  log.add("a");
  log.add("b");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_NE(lists[1], lists[2]);  // a new list each time, never changed in place
  log.dispose();
  log.add("c");
  log.clear();
  EXPECT_EQ(sizes.size(), 3u);
  // The clear() after dispose() has no effect either, so "a" and "b" remain.
  EXPECT_EQ(log.entries()->size(), 2u);
  EXPECT_TRUE(log.disposed());
}

}  // namespace
}  // namespace qv::app
