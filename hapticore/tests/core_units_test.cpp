// The shell's pure pieces: configuration reading, the record text rule,
// hardware ids, error classes and the logger.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "diag/classify.h"
#include "diag/log.h"
#include "ffi/config.h"
#include "model/records.h"

namespace qv::hapticore {
namespace {

// Holds one filled record fixed and changes only struct_size, so each block shows which fields a
// caller's size lets readConfig take.
TEST(ConfigRecord, FieldsAreReadOnlyWhereTheSizeCoversThem) {
  ToyConfigStruct c{};
  c.rate_limit_hz = 60;
  c.watchdog_ms = 500;
  c.flags = 0;  // Bluetooth off
  c.simulated_devices = "simulated-2vibe";
  c.stop_retry_first_ms = 10;
  c.call_timeout_ms = 0xFFFFFFFF;
  c.sensor_retries = 0xFFFFFFFF;
  c.sensor_rate_hz = 100;

  // Sixteen bytes cover the size, rate, watchdog and flags. The later fields are filled in but
  // keep their defaults: the retry delay of 10 reads as 50 and the timeout as 2000.
  c.struct_size = 16;
  StartSettings s = readConfig(&c);
  EXPECT_FALSE(s.bluetooth);
  EXPECT_EQ(s.settings.rateLimitHz, 60u);
  EXPECT_EQ(s.settings.watchdogMs, 500u);
  EXPECT_TRUE(s.simulatedDevices.empty());
  EXPECT_EQ(s.settings.stopRetryFirstMs, 50u);
  EXPECT_EQ(s.settings.callTimeoutMs, 2000u);

  // The 8-byte list pointer is now covered, but stop_retry_first_ms begins at byte 24 and still
  // reads as 50.
  c.struct_size = 24;
  s = readConfig(&c);
  EXPECT_EQ(s.simulatedDevices, std::vector<std::string>{"simulated-2vibe"});
  EXPECT_EQ(s.settings.stopRetryFirstMs, 50u);

  // With the whole record covered, 0xFFFFFFFF turns into a real 0 for the call timeout and the
  // retries, while a plain 0 means the default.
  c.struct_size = sizeof c;
  s = readConfig(&c);
  EXPECT_EQ(s.settings.stopRetryFirstMs, 10u);
  EXPECT_EQ(s.settings.stopRetryMaxMs, 1000u);  // 0 selects the default
  EXPECT_EQ(s.settings.callTimeoutMs, 0u);      // no limit
  EXPECT_EQ(s.settings.sensorRetries, 0u);      // no retries
  EXPECT_EQ(s.settings.sensorRateHz, 100u);
  EXPECT_EQ(s.settings.sensorRetryFirstMs, 50u);

  // A zero in these fields cannot switch the feature off; it gives 2000 ms, 2 retries and 30 Hz.
  // That is why 0xFFFFFFFF is needed to ask for none.
  c.call_timeout_ms = 0;
  c.sensor_retries = 0;
  c.rate_limit_hz = 0;
  s = readConfig(&c);
  EXPECT_EQ(s.settings.callTimeoutMs, 2000u);
  EXPECT_EQ(s.settings.sensorRetries, 2u);
  EXPECT_EQ(s.settings.rateLimitHz, 30u);
}

TEST(ConfigRecord, NoRecordOrATooShortOneMeansDefaults) {
  ToyConfigStruct c{};
  // Seven bytes stop short of the end of rate_limit_hz, so the record counts as absent. The zero
  // flags would turn Bluetooth off if they were read.
  c.struct_size = 7;
  c.flags = 0;
  for (const ToyConfigStruct* p :
       {static_cast<const ToyConfigStruct*>(nullptr), static_cast<const ToyConfigStruct*>(&c)}) {
    const StartSettings s = readConfig(p);
    EXPECT_TRUE(s.bluetooth);
    EXPECT_EQ(s.settings.rateLimitHz, 30u);
    EXPECT_EQ(s.settings.watchdogMs, 0u);
    EXPECT_EQ(s.settings.sensorRetries, 2u);
  }
  // A record only 8 bytes long is read no further than its end.
  uint32_t shortRecord[2] = {8, 45};
  // The two words are struct_size 8 and rate_limit_hz 45. Eight is thus the smallest size that
  // yields a field, where 7 gave the default 30.
  EXPECT_EQ(readConfig(reinterpret_cast<const ToyConfigStruct*>(shortRecord)).settings.rateLimitHz,
            45u);
}

// Commas separate names, outer blanks, tabs and newlines are dropped, and pieces left empty
// vanish. Inner spaces stay, so "x y, z" gives "x y" and "z".
TEST(ConfigRecord, TheSimulatedListIsSplitAndTrimmed) {
  const struct {
    const char* list;
    std::vector<std::string> names;
  } cases[] = {
      {" a,   ,b,", {"a", "b"}},
      {"", {}},
      {",,,", {}},
      {"\tsimulated-rotator \n", {"simulated-rotator"}},
      {"x y, z", {"x y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitDeviceList(c.list), c.names) << c.list;
}

// The size includes the terminating zero, so 64 bytes hold at most 63 of text. Sixty letters and
// the 3-byte euro sign fit exactly; after 62 letters the sign is dropped whole instead of being
// cut.
TEST(RecordText, IsCutBeforeASplitCharacterAndZeroFilled) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"short", 8, "short"},
      {std::string(70, 'a'), 64, std::string(63, 'a')},
      {std::string(62, 'a') + euro, 64, std::string(62, 'a')},  // would need 65 bytes
      {std::string(60, 'a') + euro, 64, std::string(60, 'a') + euro},
      {std::string(61, 'a') + "\xF0\x9F\x94\xA5", 64, std::string(61, 'a')},
      {"ab", 1, ""},
  };
  for (const auto& c : cases) {
    // The field starts full of 'x', so a byte that copyText leaves unwritten after the text fails
    // the loop below.
    std::vector<char> field(c.size, 'x');
    copyText(field.data(), field.size(), c.text);
    EXPECT_EQ(std::string(field.data()), c.expected) << c.text.size();
    for (size_t i = c.expected.size(); i < field.size(); ++i) EXPECT_EQ(field[i], '\0');
  }
  // Size 0 has no room even for the terminator, so nothing may be written.
  char untouched = 'x';
  copyText(&untouched, 0, "abc");
  EXPECT_EQ(untouched, 'x');
}

TEST(HardwareId, IsTheFnv1aHashOfTheAddressText) {
  // A missing address gives 0, while an empty one is hashed and gives the basis, so the two stay
  // apart.
  EXPECT_EQ(hardwareId(std::nullopt), 0u);
  EXPECT_EQ(hardwareId(""), 0xcbf29ce484222325ull);  // the offset basis
  EXPECT_EQ(hardwareId("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hardwareId("foobar"), 0x85944171f73967e8ull);
}

// Several texts match more than one list, and the earlier list wins: "peripheral access denied" is
// 1, not 6. Matching ignores case and finds parts of words; no match gives 0.
TEST(ErrorClass, KeywordListsAreTriedInOrder) {
  const struct {
    const char* text;
    uint8_t cls;
  } cases[] = {
      {"permission denied, adapter not found", 1},
      {"Bluetooth adapter TIMED OUT", 8},
      {"BLUETOOTH IS OFF", 2},
      {"No Bluetooth adapter", 3},
      {"device busy", 4},
      {"signal out of range", 5},
      {"peripheral access denied", 1},
      {"the peripheral went away", 6},
      {"unknown feature 3", 9},
      {"write to the GATT characteristic failed", 7},
      {"a thread panicked", 10},
      {"arrange", 5},  // any "range"
      {"", 0},
      {"something else", 0},
      {"backend call timed out", 8},
      {"engine task panicked", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.cls) << c.text;
}

struct SinkRecord {
  uint32_t level;
  std::string line;
};
// Guards gSunk. It is not recursive, so no code may hold it while logging, because recordSink
// locks it too.
std::mutex gSinkMutex;
std::vector<SinkRecord> gSunk;
// The line is copied into a string, so a record does not depend on the caller's buffer.
void recordSink(uint32_t level, const char* line) {
  std::lock_guard lock(gSinkMutex);
  gSunk.push_back({level, line});
}

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::installLogger();
    diag::setSink(recordSink);
    std::lock_guard lock(gSinkMutex);
    // Records live in a global and would otherwise carry over from the test before.
    gSunk.clear();
  }
  void TearDown() override { diag::setSink(nullptr); }
  // Returns a copy, so a test can inspect the lines without holding the lock.
  std::vector<SinkRecord> sunk() {
    std::lock_guard lock(gSinkMutex);
    return gSunk;
  }
};

// The threshold depends on the target: debug passes for hapticore, info for the carnodex targets
// and only warnings for toydev. In rows that are not delivered, sinkLevel is not checked.
TEST_F(Logger, LinesNameTheLastTargetPartAndFollowTheFilter) {
  using diag::Level;
  const struct {
    Level level;
    const char* target;
    bool delivered;
    uint32_t sinkLevel;
  } cases[] = {
      {Level::Info, "hapticore::ble_link", true, 2},
      {Level::Debug, "hapticore::bp", true, 3},
      {Level::Trace, "hapticore::bp", false, 3},
      {Level::Info, "vellamor_server_hwmgr_carnodex::carnodex_adapter_task", true, 2},
      {Level::Debug, "vellamor_server_hwmgr_carnodex::carnodex_hardware", false, 3},
      {Level::Warn, "toydev::device_manager", true, 1},
      {Level::Info, "toydev::device_manager", false, 2},
      {Level::Error, "plain", true, 0},
  };
  for (const auto& c : cases) {
    {
      // The inner braces release the lock before the log call, which would otherwise deadlock in
      // recordSink.
      std::lock_guard lock(gSinkMutex);
      gSunk.clear();
    }
    diag::log(c.level, c.target, "link {} closed", 3);
    const auto lines = sunk();
    ASSERT_EQ(lines.size(), c.delivered ? 1u : 0u) << c.target;
    if (!c.delivered) continue;
    std::string last = c.target;
    // A target without "::" is its own last part, as "plain" shows.
    if (auto at = last.rfind("::"); at != std::string::npos) last = last.substr(at + 2);
    EXPECT_EQ(lines[0].line, "[" + last + "] link 3 closed");
    EXPECT_EQ(lines[0].level, c.sinkLevel);
  }
}

TEST_F(Logger, ControlCharactersBecomeSpacesSoNoLineCanBeForged) {
  std::string message = "name";
  // Appended by itself because a zero inside the literal would end it early.
  message.push_back('\0');
  message += "x\r\n[bp] forged\x7f\x1b[31m\xC2\x85!";
  diag::log(diag::Level::Info, "hapticore::bp", "{}", message);
  const auto lines = sunk();
  ASSERT_EQ(lines.size(), 1u);
  // Each control character gives one space: CR and LF give two, 0x7F and 0x1B two, and the
  // two-byte U+0085 just one.
  EXPECT_EQ(lines[0].line, "[bp] name x  [bp] forged  [31m !");
}

TEST_F(Logger, WithoutASinkLinesAreDropped) {
  diag::setSink(nullptr);
  diag::log(diag::Level::Error, "hapticore::bp", "lost");
  EXPECT_TRUE(sunk().empty());
}

TEST(ShortLabel, IsTwoDotsAndTheLastFourCharacters) {
  EXPECT_EQ(diag::shortLabel("BlePeer(12:34:56:78:9A:BC)"), "..:BC)");
  EXPECT_EQ(diag::shortLabel("ab"), "..ab");
  // Characters are counted, not bytes: the euro sign and "abc" are 6 bytes but 4 characters. The
  // literal is split because "abc" would otherwise be read as more hex digits of the escape.
  EXPECT_EQ(diag::shortLabel("x\xE2\x82\xAC"
                             "abc"),
            "..\xE2\x82\xAC"
            "abc");
}

}  // namespace
}  // namespace qv::hapticore
