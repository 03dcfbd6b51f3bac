/*
 * Tests the call log: the form of its lines, its limit in memory, timed events and the copy it
 * keeps in a file. The log and the scheduler are built on one virtual clock, so advancing the
 * scheduler both moves the time stamps and makes a waiting batch due, without real delays. The
 * file itself is written on the log's own thread, which is why most file tests call settle before
 * they look at the disk.
 */
#include "room_media/core/call_diag_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/testing/temp_home.h"
#include "base/virtual_scheduler.h"

namespace qv::room_media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2023-11-15T09:05:03.007Z
constexpr std::int64_t kMorning = 1'700'039'103'007;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing log shows up as a failed comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Numbering from 1 lets a test tell from the first line left which part of a file was kept.
void writeLines(const fs::path& path, const std::string& prefix, int count) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 1; i <= count; ++i) out << prefix << i << "\n";
}

class CallDiagLogTest : public ::testing::Test {
 protected:
  CallDiagLogTest() : clock(kMorning), scheduler(std::make_shared<base::VirtualScheduler>(clock)) {}

  fs::path logDir() const { return home.state() / "Quorvanta" / "logs"; }
  fs::path logFile() const { return logDir() / "call-diag.log"; }

  // The order of these members matters: they are initialised as declared, and scheduler is built
  // from clock. The log is a local of each test, so it ends before all three.
  TempHome home;
  base::VirtualClock clock;
  std::shared_ptr<base::VirtualScheduler> scheduler;
};

TEST_F(CallDiagLogTest, LinesCarryTheUtcTimeOfDayKeyAndDetails) {
  CallDiagLog log(clock);
  int notified = 0;
  auto sub = log.listen([&] { ++notified; });
  log.add("fix.apply", "step=2 mode=relay");
  log.add("audio.decision");
  // An entry without details ends right after its key, with no trailing blank.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"09:05:03.007 fix.apply step=2 mode=relay",
                                                   "09:05:03.007 audio.decision"}));
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(log.text(),
            "Hushlantern call log, started 2023-11-15T09:05:03.007Z\n"
            "09:05:03.007 fix.apply step=2 mode=relay\n"
            "09:05:03.007 audio.decision\n");
  // Clearing notifies the listener as well, hence three calls after two entries.
  log.clear();
  EXPECT_EQ(log.length(), 0u);
  EXPECT_EQ(notified, 3);
}

// Text from a peer has to stay within its own line; otherwise a name with a line feed could pass
// for a separate entry in the export. Control characters and Unicode line breaks are expected as
// visible escapes, while other text, even a backslash already present, stays unchanged.
TEST_F(CallDiagLogTest, PeerTextCannotForgeLines) {
  struct Case {
    const char* name;
    std::string key;
    std::string details;
    std::string line;
  };
  // Two inputs are split before their "b" because a hex escape takes in every hex digit that
  // follows: "\x85b" would be read as one escape.
  const Case cases[] = {
      {"line feed", "chat.peer", "name=Ann\n09:05:04.000 fix.apply step=9",
       "chat.peer name=Ann\\n09:05:04.000 fix.apply step=9"},
      {"carriage return and tab", "k", "a\r\nb\tc", "k a\\r\\nb\\tc"},
      {"escape sequence and DEL", "k", "\x1b[2Kx\x7f", "k \\x1b[2Kx\\x7f"},
      {"next line (U+0085)", "k",
       "a\xc2\x85"
       "b",
       "k a\\u0085b"},
      {"line separator (U+2028)", "k",
       "a\xe2\x80\xa8"
       "b",
       "k a\\u2028b"},
      {"in the key too", "room.\nfake", "", "room.\\nfake"},
      {"other text stays", "k", "caf\xc3\xa9 \xe2\x80\x94 \\n", "k caf\xc3\xa9 \xe2\x80\x94 \\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallDiagLog log(clock);
    log.add(c.key, c.details);
    // begin takes the same text, so its START line is checked for stray line breaks too.
    log.begin(c.key, c.details);
    EXPECT_EQ(log.lines().front(), "09:05:03.007 " + c.line);
    const std::string text = log.text();
    // One line break each for the heading, the added line and the START line; a fourth would mean
    // that the text broke out of its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  }
}

TEST_F(CallDiagLogTest, KeepsTheNewest1500Lines) {
  CallDiagLog log(clock);
  // One entry more than the log holds, so exactly the first must go and "n 2" becomes the oldest.
  for (int i = 1; i <= 1501; ++i) log.add("n", std::to_string(i));
  EXPECT_EQ(log.length(), 1500u);
  const auto lines = log.lines();
  EXPECT_EQ(lines.front(), "09:05:03.007 n 2");
  EXPECT_EQ(lines.back(), "09:05:03.007 n 1501");
}

TEST_F(CallDiagLogTest, TimedEventsMeasureFromTheirFirstBegin) {
  CallDiagLog log(clock);
  log.begin("join", "room=r1");
  scheduler->advance(120ms);
  log.begin("join");  // already begun: no second START
  scheduler->advance(130ms);
  // 120 ms and 130 ms add up from the first begin; had the second begin restarted the timing, this
  // would be 130.
  EXPECT_EQ(log.end("join", "ok"), std::chrono::milliseconds(250));
  // The first end used up the start, so a repeated end yields nothing, like one for a key that
  // never began. Neither adds a line, as the comparison below shows.
  EXPECT_EQ(log.end("join"), std::nullopt);
  EXPECT_EQ(log.end("never"), std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"09:05:03.007 join START room=r1",
                                                   "09:05:03.257 join END after 250 ms ok"}));
}

TEST_F(CallDiagLogTest, MirrorsOneBatchPerSecondIntoAPrivateFolder) {
  CallDiagLog log(clock);
  log.add("before.enable");  // memory only
  log.enableFile(scheduler);
  ASSERT_TRUE(log.fileEnabled());
  log.add("a");
  scheduler->advance(500ms);
  log.add("b");
  // 999 ms after "a", one short of the batch's due time. The batch counts from its first line; "b"
  // does not postpone it.
  scheduler->advance(499ms);
  log.settle();
  EXPECT_FALSE(fs::exists(logFile())) << "nothing written before the batch is due";
  scheduler->advance(1ms);
  log.settle();
  // "before.enable" is absent because it was logged before the file was enabled.
  EXPECT_EQ(readText(logFile()),
            "--- app start 2023-11-15T09:05:03.007Z ---\n"
            "09:05:03.007 a\n"
            "09:05:03.507 b\n");
  // Folder and file are open to their owner alone.
  EXPECT_EQ(TempHome::mode(logDir()), 0700u);
  EXPECT_EQ(TempHome::mode(logFile()), 0600u);

  log.add("c");
  scheduler->advance(1s);
  log.settle();
  // "c" directly follows "b", so a later batch is appended without a second heading.
  EXPECT_TRUE(readText(logFile()).ends_with("09:05:03.507 b\n09:05:04.007 c\n"));

  // Were the new scheduler adopted, advancing the old one would no longer bring "d" into the file.
  log.enableFile(std::make_shared<base::VirtualScheduler>());  // a second call does nothing
  log.add("d");
  scheduler->advance(1s);
  log.settle();
  EXPECT_TRUE(readText(logFile()).ends_with("c\n09:05:05.007 d\n"));
}

TEST_F(CallDiagLogTest, AFileOverTheLimitBecomesThePredecessor) {
  fs::create_directories(logDir());
  const fs::path previous = logDir() / "call-diag.log.1";
  {
    // This temporary stream closes at the end of its statement and big at the end of the block, so
    // both files are complete on disk before the log sees them.
    std::ofstream(previous) << "old predecessor\n";
    std::ofstream big(logFile(), std::ios::binary);
    big << std::string(524'288, 'x') << "\n";  // 524,289 bytes
  }
  CallDiagLog log(clock);
  log.enableFile(scheduler);
  log.add("fresh");
  scheduler->advance(1s);
  log.settle();
  // The size shows that the large file has replaced the old predecessor.
  EXPECT_EQ(fs::file_size(previous), 524'289u);
  EXPECT_EQ(readText(logFile()),
            "--- app start 2023-11-15T09:05:03.007Z ---\n09:05:03.007 fresh\n");
}

TEST_F(CallDiagLogTest, AFileAtTheLimitIsKept) {
  fs::create_directories(logDir());
  // Exactly 524,288 bytes, one fewer than in the test above: the file is not moved aside, and the
  // new batch is appended even though it then exceeds the limit.
  std::ofstream(logFile(), std::ios::binary) << std::string(524'288, 'x');
  CallDiagLog log(clock);
  log.enableFile(scheduler);
  log.add("more");
  scheduler->advance(1s);
  log.settle();
  EXPECT_FALSE(fs::exists(logDir() / "call-diag.log.1"));
  EXPECT_GT(fs::file_size(logFile()), 524'288u);
}

TEST_F(CallDiagLogTest, TheExportCarriesTheLast600LinesOfEarlierRuns) {
  fs::create_directories(logDir());
  // Both files together hold 1,000 lines. The last 600 leave out the first 400, so the excerpt
  // starts at "old 401" and runs on from the predecessor into the current file.
  writeLines(logDir() / "call-diag.log.1", "old ", 700);
  writeLines(logFile(), "recent ", 300);
  CallDiagLog log(clock);
  log.enableFile(scheduler);
  log.add("now");
  // The scheduler has not advanced, so no batch is due yet and "now" comes from memory.
  const std::string text = log.text();
  const std::string earlier = "--- earlier runs (from the log file) ---\nold 401\n";
  ASSERT_NE(text.find(earlier), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find("old 400\n"), std::string::npos);
  EXPECT_NE(text.find("old 700\nrecent 1\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("recent 300\n--- this run ---\n09:05:03.007 now\n"));

  log.clear();  // also forgets the earlier runs
  EXPECT_EQ(log.text(), "Hushlantern call log, started 2023-11-15T09:05:03.007Z\n");
}

TEST_F(CallDiagLogTest, WithoutAnAbsoluteFolderTheLogStaysInMemory) {
  struct Case {
    const char* name;
    const char* stateHome;  // null: unset
    const char* homeDir;
  };
  const Case cases[] = {
      {"relative state home, no home", "relative/state", nullptr},
      {"nothing set", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or unsets both variables, so nothing from the case before it carries over.
    if (c.stateHome)
      setenv("XDG_STATE_HOME", c.stateHome, 1);
    else
      unsetenv("XDG_STATE_HOME");
    if (c.homeDir)
      setenv("HOME", c.homeDir, 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(CallDiagLog::defaultDirectory(), std::nullopt);
    CallDiagLog log(clock);
    // Without a usable folder this call must neither throw nor stop the logging; entries are still
    // kept in memory.
    log.enableFile(scheduler);
    log.add("kept");
    scheduler->advance(2s);
    EXPECT_FALSE(log.fileEnabled());
    EXPECT_EQ(log.length(), 1u);
    EXPECT_EQ(log.text().find("earlier"), std::string::npos);
  }
  // The last case left XDG_STATE_HOME unset, so the folder is now derived from HOME. Only the path
  // is compared; no log is opened there.
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(CallDiagLog::defaultDirectory(), fs::path("/home/someone/.local/state/Quorvanta/logs"));
}

TEST_F(CallDiagLogTest, AFolderThatCannotBeMadeLeavesTheLogInMemory) {
  // A regular file in the place of a parent folder makes creating the folder fail whatever the
  // user's permissions are.
  std::ofstream(home.state().parent_path() / "blocker") << "a file, not a folder";
  setenv("XDG_STATE_HOME", (home.state().parent_path() / "blocker").c_str(), 1);
  CallDiagLog log(clock);
  log.enableFile(scheduler);
  EXPECT_FALSE(log.fileEnabled());
  log.add("still here");
  EXPECT_EQ(log.length(), 1u);
}

// The thread that logs carries the call's audio: a file that cannot take
// the batch yet (here a pipe nobody reads, whose open waits for a reader)
// must not hold it up.
TEST_F(CallDiagLogTest, ABatchIsWrittenWithoutHoldingUpTheLogger) {
  CallDiagLog log(clock);
  log.enableFile(scheduler);
  // The pipe can be made only after enableFile, which has created the folder, and before the first
  // batch, which would otherwise create a regular file of that name.
  ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
  log.add("while the disk waits");
  scheduler->advance(1s);  // without the log's own thread this never returns
  log.add("and after");
  EXPECT_EQ(log.length(), 2u);
  // Reading goes on until the writer closes the pipe, so the whole batch arrives without a call to
  // settle.
  EXPECT_EQ(readText(logFile()),  // opening the pipe lets the write through
            "--- app start 2023-11-15T09:05:03.007Z ---\n09:05:03.007 while the disk waits\n");
  // With the pipe gone, the next batch creates a regular file. The heading went out through the
  // pipe and is not repeated.
  fs::remove(logFile());
  scheduler->advance(1s);
  log.settle();
  EXPECT_EQ(readText(logFile()), "09:05:04.007 and after\n");
}

TEST_F(CallDiagLogTest, WhatIsPendingIsWrittenWhenTheLogEnds) {
  {
    // The scheduler never advances here, so only the end of the log's life can bring the line to
    // disk, and the write must be finished by the time the block is left.
    CallDiagLog log(clock);
    log.enableFile(scheduler);
    log.add("last words");
  }
  EXPECT_TRUE(readText(logFile()).ends_with("09:05:03.007 last words\n"));
}

TEST(DiagFields, JoinsKeyValuePairsInOrder) {
  EXPECT_EQ(diagFields({{"source", "windowsCommunicationsStream"}, {"action", "none"}}),
            "source=windowsCommunicationsStream action=none");
  EXPECT_EQ(diagFields({}), "");
}

}  // namespace
}  // namespace qv::room_media
