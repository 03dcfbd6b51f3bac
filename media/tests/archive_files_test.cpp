// The room archive's files: ADTS headers, recording numbers, the metadata
// text, and the writer's start, append, flush and finalize.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive/room_archive_files.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

std::string text(const fs::path& p) {
  const auto b = readBytes(p);
  return std::string(b.begin(), b.end());
}

// The frame length in the header includes its own 7 bytes: 371 + 7 = 378 = 0x17A, spread over
// bytes 3 to 5 as 0x40, 0x2F, 0x5F. The field has 13 bits, so a payload of 8184 gives the largest
// value, 8191, and 8185 is refused. 8001 Hz has no rate index.
TEST(RoomArchiveFiles, AdtsHeadersFollowRateChannelsAndLength) {
  uint8_t h[7];
  ASSERT_TRUE(buildAdtsHeader(48000, 1, 371, h));
  EXPECT_EQ(std::vector<uint8_t>(h, h + 7),
            (std::vector<uint8_t>{0xFF, 0xF1, 0x4C, 0x40, 0x2F, 0x5F, 0xFC}));
  ASSERT_TRUE(buildAdtsHeader(44100, 2, 8184, h));
  EXPECT_EQ(h[2], 0x50);
  EXPECT_EQ(h[3], 0x80 | 0x3);
  EXPECT_FALSE(buildAdtsHeader(48000, 1, 8185, h));
  EXPECT_FALSE(buildAdtsHeader(8001, 1, 100, h));
  EXPECT_FALSE(buildAdtsHeader(48000, 3, 100, h));
}

TEST(RoomArchiveFiles, NamesAndEscapes) {
  for (const char* good : {"call_1", "call_0012"}) EXPECT_TRUE(isRecordingId(good)) << good;
  for (const char* bad : {"call_", "call_1a", "Call_1", "call_1.json", ""}) {
    EXPECT_FALSE(isRecordingId(bad)) << bad;
  }
  // The check covers the shape and the digits, not the calendar, so February 30 passes.
  EXPECT_TRUE(isDateFolder("2024-02-30"));
  for (const char* bad : {"2024-2-03", "2024_02_03", "2024-02-033", "abcd-ef-gh"}) {
    EXPECT_FALSE(isDateFolder(bad)) << bad;
  }
  // Quotes and backslashes gain a backslash, while a newline or tab turns into one space.
  // Multi-byte characters and 0x7F pass unchanged.
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"line\nbreak\t", "line break "},
      {"Zoë \xE2\x9C\x93", "Zoë \xE2\x9C\x93"},
      {"\x7F", "\x7F"}};
  for (const auto& [in, out] : escapes) EXPECT_EQ(escapeJsonText(in), out) << in;
}

RoomArchiveMetadata meta(const std::string& peerName = "Ann") {
  RoomArchiveMetadata m;
  m.roomId = "room-1";
  m.peerId = "local-1";
  m.peerName = peerName;
  m.sessionId = "s1";
  // One millisecond before UTC midnight, so a day taken from rounded seconds or from a time zone
  // ahead of UTC would give the wrong folder.
  m.startedAtMs = 1718668799999;  // 2024-06-17T23:59:59.999Z
  return m;
}

TEST(RoomArchiveFiles, RecordingNumbersCountOnlyMetadataFiles) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* expected;  // null: start refuses
  };
  // The next number is one above the highest number in a metadata file, compared as a number: as
  // text, call_3 would sort after call_10.
  const std::vector<Case> cases = {
      {"first of the day", {}, "call_1"},
      {"after 3 and 10", {"call_3.json", "call_10.json"}, "call_11"},
      {"data files and other names do not count",
       {"call_5.aac", "call_6.idx", "call_7.json.tmp", "call_8.JSON", "notes.json"},
       "call_1"},
      {"an orphaned data file blocks its number", {"call_3.json", "call_4.aac"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path day = dir.path() / kArchiveFolder / "2024-06-17";
    fs::create_directories(day);
    for (const char* f : c.files) writeBytes(day / f, {'x'});
    RoomAacArchiveWriter writer(dir.path(), meta());
    ASSERT_EQ(writer.start(), c.expected != nullptr);
    if (c.expected == nullptr) {
      // Number 4 is free by its metadata, but call_4.aac is there. The refused start must neither
      // overwrite that file nor leave metadata beside it.
      EXPECT_EQ(testing::readBytes(day / "call_4.aac"), std::vector<uint8_t>{'x'});
      EXPECT_FALSE(fs::exists(day / "call_4.json"));
      continue;
    }
    EXPECT_EQ(writer.metadata().recordingId, c.expected);
    EXPECT_EQ(writer.metadata().dateFolder, "2024-06-17") << "the UTC day of the start";
    writer.discard();
  }
}

TEST(RoomArchiveFiles, AppendFlushAndFinalizeKeepIndexAndMetadataInStep) {
  TempDir dir;
  RoomAacArchiveWriter writer(dir.path(), meta("Zoë \"Z\" \\ \n"));
  ASSERT_TRUE(writer.start());
  const fs::path base = writer.dateFolderPath() / writer.metadata().recordingId;
  // Appending to a path changes it in place, so each use works on a copy of base. The file is read
  // anew on each call, which lets the test follow its changes.
  auto json = [&] { return text(fs::path(base) += ".json"); };
  EXPECT_NE(json().find("\"finalizedAtMs\":null"), std::string::npos);
  EXPECT_NE(json().find("\"peerName\":\"Zoë \\\"Z\\\" \\\\  \""), std::string::npos) << json();

  std::vector<uint8_t> payload(371, 0x11);
  ASSERT_TRUE(writer.appendFrame(payload.data(), 371, 1024));
  ASSERT_TRUE(writer.appendFrame(payload.data(), 100, 300));
  EXPECT_FALSE(writer.appendFrame(payload.data(), 0, 1024));
  EXPECT_FALSE(writer.appendFrame(payload.data(), 10, 0));
  EXPECT_NE(json().find("\"totalSamplesPerChannel\":0"), std::string::npos) << "not per frame";
  ASSERT_TRUE(writer.flush());
  // The durable offset is 1024 + 300 = 1324 samples. The byte length counts a 7-byte header per
  // frame: 378 + 107 = 485.
  EXPECT_NE(json().find("\"durableOffsetPerChannel\":1324,\"byteLength\":485,"), std::string::npos)
      << json();

  const auto idx = readBytes(fs::path(base) += ".idx");
  // A 32-byte header is followed by one 12-byte entry per frame: byte offset, size with ADTS
  // header, and samples. The second entry therefore begins at byte 44 and points to offset 378.
  // The header holds the sample total as a double at byte 24.
  ASSERT_EQ(idx.size(), 32u + 24u);
  EXPECT_EQ(std::vector<uint8_t>(idx.begin(), idx.begin() + 4),
            (std::vector<uint8_t>{0x31, 0x43, 0x41, 0x41}));
  uint32_t entry[3];
  std::memcpy(entry, idx.data() + 32, 12);
  EXPECT_EQ(entry[0], 0u);
  EXPECT_EQ(entry[1], 378u);
  EXPECT_EQ(entry[2], 1024u);
  std::memcpy(entry, idx.data() + 44, 12);
  EXPECT_EQ(entry[0], 378u);
  double total = 0;
  std::memcpy(&total, idx.data() + 24, 8);
  EXPECT_EQ(total, 1324.0);
  const auto aac = readBytes(fs::path(base) += ".aac");
  ASSERT_EQ(aac.size(), 485u);
  EXPECT_EQ(aac[0], 0xFF);
  EXPECT_EQ(aac[378], 0xFF);

  ASSERT_TRUE(writer.finalize(true));
  EXPECT_EQ(json().find("\"finalizedAtMs\":null"), std::string::npos);
  EXPECT_NE(json().find("\"interrupted\":true}"), std::string::npos);
  // The ë takes two bytes in UTF-8, so the first space of the name lies 4 bytes after its Z.
  EXPECT_EQ(json().find(' '), json().find("Zoë") + 4) << "one line, spaces only inside texts";
  EXPECT_EQ(json().back(), '}');
  EXPECT_EQ(readBytes(fs::path(base) += ".idx")[20], 1) << "finalized header";
  EXPECT_FALSE(writer.appendFrame(payload.data(), 10, 10)) << "finalized";
  EXPECT_FALSE(fs::exists(fs::path(base) += ".json.tmp"));
}

// Start does not check the rate against the ADTS table; the refusal comes with each frame, when no
// header can be built. Discard then removes the recording's files but leaves the date folder.
TEST(RoomArchiveFiles, AnUnusualRateStartsButRefusesEveryFrame) {
  TempDir dir;
  RoomArchiveMetadata m = meta();
  m.sampleRate = 8001;
  RoomAacArchiveWriter writer(dir.path(), m);
  ASSERT_TRUE(writer.start());
  const uint8_t frame[4] = {1, 2, 3, 4};
  EXPECT_FALSE(writer.appendFrame(frame, 4, 1024));
  EXPECT_TRUE(writer.flush()) << "a refused frame leaves the writer usable";
  writer.discard();
  EXPECT_TRUE(fs::is_empty(dir.path() / kArchiveFolder / "2024-06-17"));
}

}  // namespace
}  // namespace quorvanta::media
