// The archive's values without Qt: error texts, export names, the listing
// parser, and the listing and export loops over a scripted binding.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "listening/archive/archive_entry.h"
#include "listening/archive/archive_export_file_name.h"
#include "listening/archive/archive_folders.h"
#include "listening/archive/archive_values.h"
#include "listening/archive/native_archive_api.h"

namespace qv::listening {
namespace {

namespace fs = std::filesystem;

// Checks the archive's plain functions, with the native library replaced by a table of C functions
// whose answers are scripted. Those functions carry no context pointer, so the scripts live in
// static members, and a test that uses them sets its answers and puts the call counter back to 0
// first. The file name and folder tests steer the code through environment variables, which belong
// to the whole process.
TEST(ArchiveValues, NativeCodesMapToFailuresWithTheirSentences) {
  EXPECT_FALSE(archiveFailureForCode(0));
  const std::vector<std::pair<int32_t, const char*>> cases = {
      {1, "Recording failed: no microphone audio reached the recorder. Nothing is being saved."},
      {2, "Recording failed: microphone audio was interrupted. Nothing more is being saved."},
      {3, "Recording failed: the take could not be written to storage."},
      {4, "Recording failed: the take could not be finalized."},
      {9, "Recording failed."},
      {-1, "Recording failed."}};
  // 9 and -1 have no sentence of their own: a nonzero code must still give a failure, with the
  // general text.
  for (auto [code, message] : cases) {
    ASSERT_TRUE(archiveFailureForCode(code)) << code;
    EXPECT_EQ(ArchiveRecordingFailed(*archiveFailureForCode(code)).message(), message);
  }
  EXPECT_EQ(ArchiveRecordingFailed(ArchiveFailureReason::writeFailed).toString(),
            "ArchiveRecordingFailed(ArchiveFailureReason.writeFailed)");
}

TEST(ArchiveExportFileName, TrimsReplacesUnsafeCharactersAndStampsLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  // One second before midnight in UTC, so the two hours added by Berlin's summer time change the
  // date as well as the hour.
  const int64_t at = 1718668799000;  // 2024-06-17 23:59:59 UTC
  // Trimming covers Unicode spaces too: the last name starts with an em space (E2 80 83) and ends
  // with a no-break space (C2 A0). A tab inside a name becomes an underscore like the other unsafe
  // characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ann", "Ann-snapshot-20240617-235959.aac"},
      {"   ", "recording-snapshot-20240617-235959.aac"},
      {"  a/b\\c:d*e?f\"g<h>i|j\tk  ", "a_b_c_d_e_f_g_h_i_j_k-snapshot-20240617-235959.aac"},
      {"\xE2\x80\x83Zoë\xC2\xA0", "Zoë-snapshot-20240617-235959.aac"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(archiveExportFileName(name, at), expected);
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(archiveExportFileName("Ann", at), "Ann-snapshot-20240618-015959.aac") << "local time";
  unsetenv("TZ");
  tzset();
}

TEST(ArchiveListingParser, ReadsTheKnownKeysAndRefusesWrongKinds) {
  // The bare 7 is skipped, which leaves two entries. 96000.9 is cut to 96000 samples, and at 48000
  // a second that makes 2000 ms. The last entry has both ids, and recordingId wins.
  const auto entries = parseArchiveListing(
      R"([{"id":"call_2","dateFolder":"2024-06-18","durableOffsetPerChannel":96000.9,)"
      R"("sampleRate":48000,"startedAtMs":5,"peerName":"Ann"},7,)"
      R"({"recordingId":"call_3","id":"x","sampleRate":0,"durableOffsetPerChannel":10}])");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "call_2") << "id when recordingId is absent";
  EXPECT_FALSE(entries[0].recordingId);
  EXPECT_EQ(entries[0].durableSamples, 96000) << "numbers are truncated";
  EXPECT_EQ(entries[0].durationMs(), 2000);
  EXPECT_EQ(entries[1].id, "call_3");
  EXPECT_EQ(entries[1].durationMs(), 0) << "no positive rate";

  // A known key with the wrong kind of value refuses the whole listing, while an element that is
  // no object is only passed over.
  for (const char* bad : {R"([{"roomId":7}])", R"([{"peerName":true}])",
                          R"([{"sampleRate":"48000"}])", R"([{"byteLength":[1]}])"}) {
    EXPECT_THROW(parseArchiveListing(bad), ArchiveStateError) << bad;
  }
  for (const char* bad : {R"({"a":1})", "[", ""}) {
    EXPECT_THROW(parseArchiveListing(bad), ArchiveFormatError) << bad;
  }
  // The byte FF never occurs in valid UTF-8; it comes back as U+FFFD, which is EF BF BD.
  const auto damaged = parseArchiveListing("[{\"peerName\":\"A\xff\"}]");
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(*damaged[0].peerName, "A\xEF\xBF\xBD") << "one bad name hides nothing else";
}

// A scripted stand-in for the library's listing and export functions.
struct Script {
  static inline std::vector<std::string> listings;
  static inline int listCalls = 0;
  static inline std::vector<int32_t> chunkSizes;
  static inline int exportCalls = 0;

  static int32_t list(const char*, char* out, uint32_t capacity) {
    // Past its end the script repeats the last text.
    const std::string& text = listings[std::min<size_t>(listCalls++, listings.size() - 1)];
    // A missing or small buffer gets the size needed with the closing zero, and nothing is copied;
    // a copy returns the length without it. For "[]" that is 3, then 2, so the caller can tell
    // them apart by its capacity.
    if (out == nullptr || capacity < text.size() + 1) return static_cast<int32_t>(text.size() + 1);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
  }
  static uint32_t cleanup(const char*, uint64_t, uint32_t) { return 0; }
  static int32_t exportRange(const char*, const char*, const char*, uint64_t, uint64_t, uint64_t,
                             uint8_t* out, uint32_t capacity) {
    const int32_t n = chunkSizes[std::min<size_t>(exportCalls++, chunkSizes.size() - 1)];
    // An answer longer than the buffer is only claimed, never written.
    if (n > 0) std::memset(out, 'a', std::min<size_t>(static_cast<size_t>(n), capacity));
    return n;
  }
};

NativeArchiveApi scriptedApi() {
  NativeArchiveApi api;
  api.listJson = &Script::list;
  api.cleanup = &Script::cleanup;
  api.exportRange = &Script::exportRange;
  return api;
}

TEST(NativeArchiveListing, ASizeQueryThatGrewBeforeTheCopyIsAskedAgain) {
  const NativeArchiveApi api = scriptedApi();
  // The text each call sees: the first copy finds it longer than its size.
  const std::string one = R"([{"id":"call_1"}])";
  Script::listings = {"[]", one, one, one};
  Script::listCalls = 0;
  EXPECT_EQ(listNative(api, "/root").size(), 1u);
  // Each text is one byte longer than the one before, so a buffer sized by one answer is too small
  // at the next call. The list must outlast the attempts: once the last text repeats, it would fit
  // and nothing would be thrown.
  Script::listings = {"[]", "[ ]", "[  ]", "[   ]", "[    ]", "[     ]", "[      ]"};
  Script::listCalls = 0;
  EXPECT_THROW(listNative(api, "/root"), ArchiveStateError) << "growing at every attempt";
}

TEST(NativeArchiveExport, ChunksFailOnEmptyAnswersExceptAShortLastOne) {
  const NativeArchiveApi api = scriptedApi();
  const fs::path target = fs::temp_directory_path() / ("qv-export-" + std::to_string(getpid()));
  struct Case {
    const char* name;
    uint64_t durable;
    std::vector<int32_t> chunks;
    bool ok;
    uint64_t bytes;
  };
  // The cases fit ranges of 262144 samples: 600000 makes three, the last of 75712, and 262144 * 2
  // + 300 also makes three, the last of only 300, where an empty answer is accepted.
  const std::vector<Case> cases = {
      {"three chunks", 600000, {1000, 1000, 500}, true, 2500},
      {"empty first chunk", 600000, {0}, false, 0},
      {"empty later chunk", 600000, {1000, 0, 500}, false, 0},
      {"short empty last chunk", 262144 * 2 + 300, {1000, 1000, 0}, true, 2000},
      {"answer too long", 300, {1048577}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script::chunkSizes = c.chunks;
    Script::exportCalls = 0;
    // A file left by the case before would spoil the check that a failed export leaves none.
    fs::remove(target);
    if (c.ok) {
      exportNative(api, "/root", "call_1", "2024-06-18", c.durable, target.string());
      EXPECT_EQ(fs::file_size(target), c.bytes);
    } else {
      EXPECT_THROW(exportNative(api, "/root", "call_1", "2024-06-18", c.durable, target.string()),
                   ArchiveStateError);
      EXPECT_FALSE(fs::exists(target)) << "no partial file stays";
    }
  }
  fs::remove(target);
}

TEST(ArchiveFolders, TheRootIsPrivateUnderTheDataFolder) {
  char base[] = "/tmp/qv-archive-root-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  setenv("XDG_DATA_HOME", base, 1);
  const std::string root = archiveRootFolder();
  EXPECT_EQ(root, std::string(base) + "/Quorvanta");
  // Exactly 0700. A folder that does not exist has no permission bits, so this also shows that the
  // call created it.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(archiveExportsFolder(root), root + "/exports");
  // The XDG rules have a relative path ignored, so the root falls back to HOME.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", base, 1);
  EXPECT_EQ(archiveRootFolder(), std::string(base) + "/.local/share/Quorvanta");
  fs::remove_all(base);
}

}  // namespace
}  // namespace qv::listening
