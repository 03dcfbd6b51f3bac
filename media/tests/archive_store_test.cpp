// Listing, export, delete and cleanup of the archive through the C
// interface, over recordings written by the archive writer.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "archive/room_archive_files.h"
#include "exports/quorvanta_media.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// The first call, without a buffer, returns the size needed including the terminating zero. The
// second fills the buffer and returns the length without it, hence the resize to need - 1.
std::string listing(const TempDir& dir) {
  const int32_t need = qv_room_archive_list_json(dir.str().c_str(), nullptr, 0);
  EXPECT_GT(need, 0);
  std::string out(static_cast<size_t>(need), '\0');
  EXPECT_EQ(qv_room_archive_list_json(dir.str().c_str(), out.data(), need), need - 1);
  out.resize(need - 1);
  return out;
}

// A finalized recording of `frames` frames; frame i has payload bytes i.
RoomArchiveMetadata record(const TempDir& dir, const std::vector<uint32_t>& samples,
                           const std::string& peerName = "Ann",
                           uint64_t startedAt = 1718668800000) {
  RoomArchiveMetadata m;
  m.roomId = "room-1";
  m.peerId = "local-1";
  m.peerName = peerName;
  m.sessionId = "s1";
  m.startedAtMs = startedAt;
  RoomAacArchiveWriter writer(dir.path(), m);
  EXPECT_TRUE(writer.start());
  for (size_t i = 0; i < samples.size(); ++i) {
    // The cast wraps the frame number at 256, so frame 256 has payload byte 0 again. With its
    // 7-byte header, each frame takes 107 bytes in the file.
    std::vector<uint8_t> payload(100, static_cast<uint8_t>(i));
    EXPECT_TRUE(writer.appendFrame(payload.data(), 100, samples[i]));
  }
  EXPECT_TRUE(writer.finalize(false));
  return writer.metadata();
}

TEST(ArchiveListing, AnEmptyArchiveListsAsTwoBytes) {
  TempDir dir;
  const std::string keep = dir.str();
  const char* root = keep.c_str();
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Two characters and the terminating zero need 3 bytes. A buffer of 2 gets the needed size back
  // and stays untouched, which the x shows; a buffer of 3 is filled and gives the length 2.
  EXPECT_EQ(qv_room_archive_list_json(root, nullptr, 0), 3);
  EXPECT_EQ(qv_room_archive_list_json(root, buf, 2), 3);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(qv_room_archive_list_json(root, buf, 3), 2);
  EXPECT_EQ(std::string(buf), "[]");
  // A null root, a relative one and one with invalid UTF-8 give -1, the same inputs that
  // absolutePathFromUtf8 refuses.
  EXPECT_EQ(qv_room_archive_list_json(nullptr, buf, 8), -1);
  EXPECT_EQ(qv_room_archive_list_json("relative", buf, 8), -1);
  EXPECT_EQ(qv_room_archive_list_json("/tmp/\xff", buf, 8), -1);
}

TEST(ArchiveListing, ListsOnlyConsistentRecordingsWithTheirMetadata) {
  TempDir dir;
  const RoomArchiveMetadata m = record(dir, {1024, 1024});
  const fs::path day = dir.path() / kArchiveFolder / m.dateFolder;
  const std::string json = listing(dir);
  // A reverse search limited to position 0 tests for a prefix, so this fixes the order of the
  // fields as well as their values.
  EXPECT_EQ(json.rfind("[{\"id\":\"call_1\",\"recordingId\":\"call_1\",\"roomId\":\"room-1\","
                       "\"peerId\":\"local-1\",\"peerName\":\"Ann\",\"sessionId\":\"s1\","
                       "\"dateFolder\":\"2024-06-18\",\"channelCount\":1,\"sampleRate\":48000,"
                       "\"codec\":\"aac\",\"bitrate\":128000,\"startedAtMs\":1718668800000,",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find("\"totalSamplesPerChannel\":2048,\"durableOffsetPerChannel\":2048,"
                      "\"byteLength\":214,\"interrupted\":false}]"),
            std::string::npos)
      << json;

  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit;
    bool listed;
    const char* expect;
  };
  const auto raw = readBytes(day / "call_1.json");
  const std::string original(raw.begin(), raw.end());
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    // If the text to replace is missing, find gives npos and replace throws, so a case cannot pass
    // without having made its edit.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The date inside the metadata must match its folder, and a sample rate and channel count must
  // be present, or the recording is hidden. A missing bitrate is listed as 0. An escaped newline
  // is read and written back as a space, and an escaped slash as a plain one.
  const std::vector<Case> cases = {
      {"another date folder", [&](std::string s) { return replace(s, "2024-06-18", "2024-06-19"); },
       false, nullptr},
      {"no sample rate", [&](std::string s) { return replace(s, "\"sampleRate\"", "\"rate\""); },
       false, nullptr},
      {"no channel count",
       [&](std::string s) { return replace(s, "\"channelCount\"", "\"channels\""); }, false,
       nullptr},
      {"no bitrate", [&](std::string s) { return replace(s, "\"bitrate\"", "\"bits\""); }, true,
       "\"bitrate\":0,"},
      {"spaces around a colon",
       [&](std::string s) { return replace(s, "\"byteLength\":214", "\"byteLength\" : 214"); },
       true, "\"byteLength\":214,"},
      {"escaped name", [&](std::string s) { return replace(s, "\"Ann\"", "\"A\\nn\\/\""); }, true,
       "\"peerName\":\"A n/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case edits the original text, so the changes do not add up.
    const std::string edited = c.edit(original);
    writeBytes(day / "call_1.json", std::vector<uint8_t>(edited.begin(), edited.end()));
    const std::string got = listing(dir);
    EXPECT_EQ(got != "[]", c.listed) << got;
    if (c.expect != nullptr) {
      EXPECT_NE(got.find(c.expect), std::string::npos) << got;
    }
  }
  writeBytes(day / "call_1.json", std::vector<uint8_t>(original.begin(), original.end()));

  // A copy under another name lists with the id inside it; a missing index
  // hides the recording.
  fs::copy_file(day / "call_1.json", day / "copy.json");
  const std::string both = listing(dir);
  // The first and last places of the id differ, so it is listed twice. Both entries rely on
  // call_1.idx, and removing that file empties the list.
  EXPECT_NE(both.find("\"id\":\"call_1\""), both.rfind("\"id\":\"call_1\"")) << both;
  fs::remove(day / "call_1.idx");
  EXPECT_EQ(listing(dir), "[]");
}

class ArchiveExport : public ::testing::Test {
 protected:
  // 600 frames of 1024 samples make 614400 samples, the durable offset that the tests pass in.
  void SetUp() override { m_ = record(dir_, std::vector<uint32_t>(600, 1024)); }

  int32_t exportRange(uint64_t start, uint64_t count, uint64_t durable, uint32_t capacity,
                      std::vector<uint8_t>& out) {
    out.assign(capacity, 0);
    const int32_t n =
        qv_room_archive_export_range(root_.c_str(), m_.recordingId.c_str(), m_.dateFolder.c_str(),
                                     start, count, durable, out.data(), capacity);
    // Zero and -1 both leave the vector empty, so tests tell them apart by the returned value.
    out.resize(n > 0 ? n : 0);
    return n;
  }

  TempDir dir_;
  // Members are initialized in the order of declaration, so dir_ has to stay above root_.
  std::string root_ = dir_.str();
  RoomArchiveMetadata m_;
};

TEST_F(ArchiveExport, ConsecutiveRangesCopyWholeFramesOnce) {
  std::vector<uint8_t> out;
  // 262144 samples are 256 frames of 1024, each 107 bytes with its header. The last range holds
  // the other 614400 - 524288 = 90112 samples, or 88 frames.
  ASSERT_EQ(exportRange(0, 262144, 614400, 1048576, out), 256 * 107);
  EXPECT_EQ(out[7], 0) << "frame 0's payload";
  EXPECT_EQ(out[255 * 107 + 7], 255);
  ASSERT_EQ(exportRange(262144, 262144, 614400, 1048576, out), 256 * 107);
  EXPECT_EQ(out[7], 0) << "frame 256 (payload byte 256 % 256)";
  ASSERT_EQ(exportRange(524288, 90112, 614400, 1048576, out), 88 * 107);
}

// The results separate two kinds of refusal: 0 when a well-formed request yields nothing, and -1
// for arguments that are not accepted, such as a null id or a capacity above 1048576.
TEST_F(ArchiveExport, RefusesPartialResultsAndDurabilityBeyondTheIndex) {
  std::vector<uint8_t> out;
  EXPECT_EQ(exportRange(0, 262144, 614400, 256 * 107 - 1, out), 0) << "would not fit";
  EXPECT_EQ(exportRange(0, 1024, 614401, 1048576, out), 0) << "durable beyond the index";
  EXPECT_EQ(exportRange(614400, 0, 614400, 1048576, out), 0) << "nothing selected";
  // Start and count are judged together: 10 + 614400 passes the durable offset by 10 samples.
  EXPECT_EQ(exportRange(10, 614400, 614400, 1048576, out), 0) << "count past durable";
  EXPECT_EQ(exportRange(0, 1024, 614400, 1048577, out), -1) << "capacity over 1 MiB";
  EXPECT_EQ(qv_room_archive_export_range(root_.c_str(), "call_9", m_.dateFolder.c_str(), 0, 1024,
                                         1024, out.data(), 16),
            0)
      << "no such recording";
  std::vector<uint8_t> buffer(16);
  EXPECT_EQ(qv_room_archive_export_range(root_.c_str(), nullptr, m_.dateFolder.c_str(), 0, 1, 1,
                                         buffer.data(), 16),
            -1);
  // A frame whose header was damaged fails the whole range.
  const fs::path aac = dir_.path() / kArchiveFolder / m_.dateFolder / "call_1.aac";
  auto bytes = readBytes(aac);
  // This is byte 3 of frame 3's header. Flipping 0x40 clears the channel bit of a mono header, so
  // the frame no longer matches. The range from sample 262144 starts at frame 256 and does not
  // touch the damage.
  bytes[107 * 3 + 3] ^= 0x40;
  writeBytes(aac, bytes);
  EXPECT_EQ(exportRange(0, 262144, 614400, 1048576, out), 0);
  EXPECT_GT(exportRange(262144, 1024, 614400, 1048576, out), 0);
}

TEST(ArchiveExportAfterSnapshots, FramesOffTheChunkGridAreCopiedByTheRangeHoldingTheirStart) {
  TempDir dir;
  // A flush after 300 samples leaves every later frame off the 1,024 grid.
  std::vector<uint32_t> samples = {300};
  for (int i = 0; i < 600; ++i) samples.push_back(1024);
  const RoomArchiveMetadata m = record(dir, samples);
  const std::string root = dir.str();
  uint64_t total = 0;
  std::vector<uint8_t> joined, chunk(1048576);
  const uint64_t durable = 300 + 600 * 1024;
  // Frame starts lie at 300 + 1024k, so a frame begins at 261420 and ends at 262444, across the
  // first boundary. The first range holds its start and copies it; the second begins with the next
  // frame. Copying by overlap would give it twice, and copying only frames that fit would lose it.
  for (uint64_t start = 0; start < durable; start += 262144) {
    const uint64_t count = std::min<uint64_t>(262144, durable - start);
    const int32_t n = qv_room_archive_export_range(root.c_str(), "call_1", m.dateFolder.c_str(),
                                                   start, count, durable, chunk.data(), 1048576);
    ASSERT_GT(n, 0);
    joined.insert(joined.end(), chunk.begin(), chunk.begin() + n);
    total += n;
  }
  EXPECT_EQ(total, 601u * 107u) << "every frame exactly once";
  EXPECT_EQ(joined, readBytes(dir.path() / kArchiveFolder / m.dateFolder / "call_1.aac"));
}

TEST(ArchiveDelete, RemovesOneRecordingOnce) {
  TempDir dir;
  const RoomArchiveMetadata m = record(dir, {1024});
  const std::string root = dir.str();
  EXPECT_EQ(qv_room_archive_delete(root.c_str(), "call_2", m.dateFolder.c_str()), 0);
  // Names that would lead out of the archive folder do not have the form of an id or a date, and
  // give 0 like a recording that does not exist.
  EXPECT_EQ(qv_room_archive_delete(root.c_str(), "../x", m.dateFolder.c_str()), 0);
  EXPECT_EQ(qv_room_archive_delete(root.c_str(), "call_1", "../.."), 0);
  EXPECT_EQ(qv_room_archive_delete(root.c_str(), "call_1", m.dateFolder.c_str()), 1);
  EXPECT_EQ(qv_room_archive_delete(root.c_str(), "call_1", m.dateFolder.c_str()), 0);
  EXPECT_EQ(listing(dir), "[]");
}

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone. Years
// count from 1900 and months from 0.
int64_t utcMs(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

TEST(ArchiveCleanup, RemovesDateFoldersOlderThanTheDaysKept) {
  struct Case {
    uint32_t keepDays;
    std::vector<std::string> kept;
    uint32_t removed;
  };
  const std::vector<std::string> folders = {"2025-03-10", "2025-03-09", "2025-03-07", "2025-03-11",
                                            "2024-13-01", "1969-12-31", "3001-01-01", "notadate"};
  // With 0 days kept, today's folder and tomorrow's stay. 1969-12-31 and 3001-01-01 go, although
  // the second lies in the future. A count of 3651 removes nothing, not even 1969-12-31, so it
  // does not act as a longer window.
  const std::vector<Case> cases = {
      {0, {"2025-03-10", "2025-03-11", "notadate"}, 5},
      {2, {"2025-03-10", "2025-03-09", "2025-03-11", "notadate"}, 4},
      {3651,
       {"2025-03-10", "2025-03-09", "2025-03-07", "2025-03-11", "2024-13-01", "1969-12-31",
        "3001-01-01", "notadate"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keepDays);
    TempDir dir;
    // The inner folder makes each date folder non-empty, so the cleanup has to remove whole trees.
    for (const auto& f : folders) fs::create_directories(dir.path() / kArchiveFolder / f / "x");
    const uint64_t now = utcMs(2025, 3, 10) + 3600 * 1000;
    EXPECT_EQ(qv_room_archive_cleanup(dir.str().c_str(), now, c.keepDays), c.removed);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path() / kArchiveFolder)) {
      left.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    auto expected = c.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
  // 2024-13-01 rolls over to 2025-01-01.
  TempDir dir;
  fs::create_directories(dir.path() / kArchiveFolder / "2024-13-01");
  // A folder exactly as old as the days kept stays; it goes a day later, at an age of 3 days.
  EXPECT_EQ(qv_room_archive_cleanup(dir.str().c_str(), utcMs(2025, 1, 3), 2), 0);
  EXPECT_EQ(qv_room_archive_cleanup(dir.str().c_str(), utcMs(2025, 1, 4), 2), 1);
}

}  // namespace
}  // namespace quorvanta::media
