// The DVR directory: byte layouts, what a damaged directory loads as, the
// ring's bounds and its rollback, and the seek lookups.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "dvr/dvr_files.h"
#include "dvr/dvr_segment_store.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// The store does not decode packets, so any bytes will do. Three of them make a record of 17
// bytes, which the size checks below build on.
const uint8_t kPacket[3] = {1, 2, 3};

// The segment length comes before the window in these parameters, while DvrStoreConfig takes the
// window first. The defaults give segments of three 960-sample packets and limits wide enough that
// nothing is trimmed in a short test.
DvrStoreConfig config(const TempDir& dir, uint64_t duration = 2880, uint64_t window = 960 * 100,
                      uint64_t budget = 1 << 20, uint32_t ring = 4096) {
  return DvrStoreConfig{dir.path() / "dvr", window, budget, duration, 312, ring};
}

// Appends whole segments of `packets` 960-sample packets from `start`.
void appendSegments(DvrSegmentStore& store, uint64_t start, int segments, int packets) {
  uint64_t at = start;
  for (int s = 0; s < segments; ++s) {
    for (int p = 0; p < packets; ++p, at += 960) {
      ASSERT_TRUE(store.appendPacket(at, 960, kPacket, sizeof kPacket, 960));
    }
    ASSERT_TRUE(store.finishSegmentLocked());
  }
}

// Collects names in a set, since a directory is listed in no fixed order. Comparing the whole set
// also catches files that should have been removed.
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Takes ints so that characters and byte values above 127 can stand in one list without casts.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Pins the layout on disk. A change of field order or width would make directories that are
// already stored unreadable, even if writer and reader still agreed with each other.
TEST(DvrFiles, SegmentHeaderRecordAndIndexAreByteExact) {
  TempDir dir;
  const fs::path seg = dir.path() / "s";
  std::FILE* f = std::fopen(seg.c_str(), "wb");
  // Each byte of the start sample differs, so a wrong byte order or a shortened field shows up.
  ASSERT_TRUE(writeSegmentHeader(f, 312, 0x0102030405060708ull));
  const uint8_t packet[2] = {0xAA, 0xBB};
  ASSERT_TRUE(writeSegmentRecord(f, 240000, 960, 960, packet, 2));
  // The writes are buffered, so the file is closed before its bytes are compared.
  std::fclose(f);
  EXPECT_EQ(readBytes(seg),
            hex({'Q', 'V', 'O',  'P', 'U', 'S', '2',  0, 2,    0, 0, 0, 0x80, 0xBB, 0,    0,
                 2,   0,   0x38, 1,   0,   0,   8,    7, 6,    5, 4, 3, 2,    1,    0x80, 0xA9,
                 3,   0,   0,    0,   0,   0,   0xC0, 3, 0xC0, 3, 2, 0, 0xAA, 0xBB}));

  DvrSegmentEntry ring[2];
  ring[0].id = 7;
  ring[0].startSample = 0;
  ring[0].endSample = 240000;
  ring[0].byteSize = 0x1234;
  ring[0].preSkip = 312;
  std::strcpy(ring[0].fileName, "segment-7.qvopus");
  // The ring has two slots with one in use. The second has no name, which would fail the write if
  // the slot were not left out.
  ASSERT_TRUE(writeRollingIndex(dir.path(), SegmentRingView{ring, 2, 0, 1}));
  std::vector<uint8_t> expected = {'Q', 'V', 'I', 'D', 'X', '0', '1', 0, 2, 0, 0, 0, 1, 0, 0, 0};
  for (const auto& b :
       hex({7, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0,    0, 0, 0x80, 0xA9, 3,
            0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0x38, 1, 0, 0,    16,   0})) {
    expected.push_back(b);
  }
  // The name follows the fixed part of the entry with no terminating zero.
  for (char c : std::string("segment-7.qvopus")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(readBytes(dir.path() / "rolling.index"), expected);
  // The index is built under a temporary name, and none of it may stay behind after a successful
  // write.
  EXPECT_FALSE(fs::exists(dir.path() / "rolling.index.tmp"));

  // The largest id still names a file below the 48-character limit.
  EXPECT_EQ(segmentFileName(UINT64_MAX).size(), 35u);
}

TEST(DvrFiles, AnEntryWithoutANameFailsTheWholeIndexWrite) {
  TempDir dir;
  DvrSegmentEntry ring[1];
  ring[0].id = 1;
  // One bad entry stops the write as a whole. An index that left the entry out would look complete
  // while a segment was missing from it.
  EXPECT_FALSE(writeRollingIndex(dir.path(), SegmentRingView{ring, 1, 0, 1}));
  EXPECT_FALSE(fs::exists(dir.path() / "rolling.index"));
}

// Three finished segments (ids 1..3, 2,880 samples each) and their index.
struct StoredDirectory {
  TempDir dir;
  // Built from `dir`, so it has to stay declared after it.
  fs::path path = dir.path() / "dvr";

  // The store is closed and gone when the constructor ends, so a test can damage the files without
  // an open store writing over them. Constructors cannot use the ASSERT macros, hence EXPECT.
  StoredDirectory() {
    DvrSegmentStore store(config(dir));
    EXPECT_TRUE(store.open());
    appendSegments(store, 0, 3, 3);
    EXPECT_TRUE(store.close());
  }
  fs::path index() const { return path / "rolling.index"; }
  std::vector<uint8_t> indexBytes() const { return readBytes(index()); }
  // Offset of entry i in the index (all names here are 16 characters).
  static size_t entry(int i) { return 16 + static_cast<size_t>(i) * (38 + 16); }
  // Overwrites eight bytes, lowest first, and leaves the length of the index unchanged. The value
  // 5,761 is 0x1681, so it is stored as 0x81, 0x16 and six zeros.
  void patch64(size_t at, uint64_t v) const {
    auto b = indexBytes();
    for (int k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    writeBytes(index(), b);
  }
  // The index gets the new size too, so file and index still agree on it and the loader must look
  // at the records to find the damage. Ids count from 1 and entries from 0: segment 2 has its size
  // at 16 + 54 + 24 = 94.
  void truncateSegment(int id, size_t keep) const {
    const fs::path f = path / segmentFileName(id);
    auto b = readBytes(f);
    b.resize(keep);
    writeBytes(f, b);
    patch64(entry(id - 1) + 24, keep);  // byte size
  }
};

// The load has to succeed for damaged input as well: damage shows as fewer entries, not as a
// failure. The order is that of the index.
std::vector<uint64_t> loadedIds(const fs::path& dir) {
  std::vector<DvrSegmentEntry> entries;
  EXPECT_TRUE(loadRollingIndex(dir, entries));
  std::vector<uint64_t> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

TEST(DvrFiles, DamagedIndexesAndSegmentsLoadAsTheirGoodPartAndTheSweepLeavesOnlyThat) {
  // Damage has two reaches. An index whose structure does not add up gives no entries, while a bad
  // segment costs its own entry and leaves its neighbours. A repeated id keeps the first entry and
  // drops the later one.
  struct Case {
    const char* name;
    std::function<void(const StoredDirectory&)> damage;
    std::vector<uint64_t> ids;
  };
  const std::vector<Case> cases = {
      {"intact", [](const StoredDirectory&) {}, {1, 2, 3}},
      {"extra byte after the last entry",
       [](const StoredDirectory& d) {
         // The entries themselves are intact here. The length has to match exactly, so one byte
         // too many rejects the whole index.
         auto b = d.indexBytes();
         b.push_back(0);
         writeBytes(d.index(), b);
       },
       {}},
      {"entry count 0",
       [](const StoredDirectory& d) {
         auto b = d.indexBytes();
         // Cutting the entries off as well keeps the file consistent with its count, so this is an
         // index that is empty and not one with bytes left over.
         b.resize(16);
         b[12] = 0;
         writeBytes(d.index(), b);
       },
       {}},
      {"wrong version",
       [](const StoredDirectory& d) {
         auto b = d.indexBytes();
         b[8] = 3;
         writeBytes(d.index(), b);
       },
       {}},
      {"cut inside an entry",
       [](const StoredDirectory& d) {
         auto b = d.indexBytes();
         // The missing bytes are the end of the last name. The two entries before it are complete,
         // yet they are not kept.
         b.resize(b.size() - 5);
         writeBytes(d.index(), b);
       },
       {}},
      {"entry 3 named after segment 2",
       [](const StoredDirectory& d) {
         auto b = d.indexBytes();
         // 38 bytes of fixed fields and the 8 characters of "segment-" come before the digit. The
         // file it now names exists, so it is the mismatch with id 3 that has to be caught.
         b[StoredDirectory::entry(2) + 38 + 8] = '2';
         writeBytes(d.index(), b);
       },
       {}},
      {"duplicate id",
       [](const StoredDirectory& d) {
         auto b = d.indexBytes();
         b[StoredDirectory::entry(1)] = 1;  // id 2 -> 1, name too
         b[StoredDirectory::entry(1) + 38 + 8] = '1';
         writeBytes(d.index(), b);
       },
       {1, 3}},
      {"segment holding only its header",
       [](const StoredDirectory& d) { d.truncateSegment(2, 30); },
       {1, 3}},
      {"short last record",
       [](const StoredDirectory& d) { d.truncateSegment(2, 30 + 17 * 3 - 1); },
       {1, 3}},
      {"end sample past the last record",
       [](const StoredDirectory& d) { d.patch64(StoredDirectory::entry(1) + 16, 5761); },
       {1, 3}},
      {"missing segment file",
       [](const StoredDirectory& d) { fs::remove(d.path / "segment-1.qvopus"); },
       {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredDirectory d;
    // Two of these names are not the store's own and must survive the sweep. The two ending in
    // .tmp are leftovers of unfinished writes and must go.
    writeBytes(d.path / "notes.txt", {1});
    writeBytes(d.path / "segment-9.opus", {1});
    writeBytes(d.path / "segment-4.qvopus.tmp", {1});
    writeBytes(d.path / "rolling.index.tmp", {1});
    c.damage(d);
    // Checked before the store opens, because opening sweeps the directory and would hide what the
    // damaged state loads as.
    EXPECT_EQ(loadedIds(d.path), c.ids);

    DvrSegmentStore store(config(d.dir));
    ASSERT_TRUE(store.open());
    std::set<std::string> expected = {"rolling.index", "notes.txt", "segment-9.opus"};
    for (uint64_t id : c.ids) expected.insert(segmentFileName(id));
    EXPECT_EQ(filesIn(d.path), expected);
    // Segment n ends at n * 2,880, so losing an earlier segment does not move the edge: ids 1 and
    // 3 still give 8,640.
    EXPECT_EQ(store.liveEdgeSample(), c.ids.empty() ? 0u : c.ids.back() * 2880);
    ASSERT_TRUE(store.close());
    // What the store kept has to load the same way again, so that one restart settles the
    // directory and the next finds nothing more to drop.
    EXPECT_EQ(loadedIds(d.path), c.ids);
  }
}

TEST(DvrStore, PacketsChainWithinSegmentsAndGapsStartNewFiles) {
  TempDir dir;
  DvrSegmentStore store(config(dir));
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(store.appendPacket(0, 960, kPacket, 3, 960));
  // The refused calls here and below must leave the open segment as it was, since the packets
  // after them are expected to be stored normally.
  EXPECT_FALSE(store.appendPacket(0, 960, kPacket, 3, 960)) << "below the newest end";
  EXPECT_FALSE(store.appendPacket(960, 960, kPacket, 0, 960)) << "empty packet";
  EXPECT_FALSE(store.appendPacket(960, 5761, kPacket, 3, 960)) << "frame size";
  EXPECT_FALSE(store.appendPacket(960, 960, kPacket, 3, 961)) << "advance above frame size";
  // A gap of 960 finishes the open segment and starts a file at the gap's end.
  ASSERT_TRUE(store.appendPacket(1920, 960, kPacket, 3, 65535));
  // The packet at 1,920 is in a segment still open, so the edge stays at the end of the first one
  // until that segment is finished.
  EXPECT_EQ(store.liveEdgeSample(), 960u);
  ASSERT_TRUE(store.finishSegmentLocked());
  EXPECT_EQ(store.liveEdgeSample(), 2880u);
  // The duration runs from the oldest start to the newest end and includes the gap: 2,880 samples,
  // though the two packets hold 1,920 samples of audio.
  EXPECT_EQ(store.durationSamples(), 2880u);
  const auto second = testing::readSegmentContents(dir.path() / "dvr" / "segment-2.qvopus");
  ASSERT_TRUE(second.valid);
  EXPECT_EQ(second.startSample, 1920u);
  EXPECT_EQ(second.preSkip, 312u);
  ASSERT_EQ(second.records.size(), 1u);
  // The advance was passed as 65,535 and is stored as the full frame of 960, whereas 961 was
  // refused above.
  EXPECT_EQ(second.records[0].advance, 960u);

  // Drain-only segments carry no audio and leave no entry.
  ASSERT_TRUE(store.appendPacket(2880, 960, kPacket, 3, 0));
  // Finishing succeeds although no segment comes of it, so a caller cannot conclude from the
  // result that the live edge has moved.
  ASSERT_TRUE(store.finishSegmentLocked());
  EXPECT_EQ(store.liveEdgeSample(), 2880u);
  EXPECT_FALSE(fs::exists(dir.path() / "dvr" / "segment-3.qvopus"));
  EXPECT_FALSE(fs::exists(dir.path() / "dvr" / "segment-3.qvopus.tmp"));
}

// A restart of the same broadcast reopens the store on another thread
// while the listening screen reads its window: the stored window stays
// what readers see while it loads, never an empty one in between.
TEST(DvrStore, ReopeningKeepsThePublishedWindowWhileItLoads) {
  TempDir dir;
  DvrSegmentStore store(config(dir));
  ASSERT_TRUE(store.open());
  appendSegments(store, 0, 3, 3);
  const uint64_t edge = store.liveEdgeSample();
  const uint64_t duration = store.durationSamples();
  ASSERT_EQ(edge, 3u * 2880u);
  ASSERT_TRUE(store.close());
  std::atomic<bool> done{false};
  std::atomic<int> seenOther{0};
  // Reads both values in a tight loop while the main thread reopens the store. A single reading
  // that differs, even a brief zero, is counted.
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      if (store.liveEdgeSample() != edge || store.durationSamples() != duration) {
        seenOther.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
  // The moment of loading is short, so it is repeated many times to give the reader a chance to
  // fall into it.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.close());
  }
  done.store(true, std::memory_order_release);
  // Joining makes the reader's count visible here, which is why relaxed increments are enough.
  reader.join();
  EXPECT_EQ(seenOther.load(), 0);
  EXPECT_EQ(store.liveEdgeSample(), edge);
}

TEST(DvrStore, OpenChecksTheWindowAgainstTheSegmentDuration) {
  TempDir dir;
  EXPECT_TRUE(DvrSegmentStore(config(dir, 240000, 240000)).open());
  // The window has to hold at least one whole segment, and here it is one sample short.
  EXPECT_FALSE(DvrSegmentStore(config(dir, 240001, 240000)).open());
  EXPECT_TRUE(DvrSegmentStore(config(dir, 240000, 180 * 2880000ull)).open()) << "2,160 segments";
  DvrSegmentStore store(config(dir, 240000, 240000 * 10));
  // The same lower limit applies to a later change, and the window can be set on a store that has
  // not been opened.
  EXPECT_FALSE(store.setWindow(239999));
  EXPECT_TRUE(store.setWindow(240000));
  EXPECT_EQ(store.windowSamples(), 240000u);
}

TEST(DvrStore, TrimKeepsTheWindowTheBudgetAndTheRingSize) {
  // Each case makes one limit the tightest and leaves the others wide. Removal starts with the
  // oldest segment. A budget of 80 bytes is below the 81 of a single segment, so even the newest
  // goes, and finishing it still counts as a success.
  struct Case {
    const char* name;
    uint64_t window;
    uint64_t budget;
    uint32_t ring;
    std::vector<uint64_t> kept;
  };
  // Segments of 2,880 samples and 30 + 3 * 17 = 81 bytes each.
  const std::vector<Case> cases = {
      {"window of two segments", 2 * 2880, 1 << 20, 4096, {4, 5}},
      {"budget of three segments", 960 * 100, 3 * 81, 4096, {3, 4, 5}},
      {"budget below one segment", 960 * 100, 80, 4096, {}},
      {"ring of four", 960 * 100, 1 << 20, 4, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DvrSegmentStore store(config(dir, 2880, c.window, c.budget, c.ring));
    ASSERT_TRUE(store.open());
    appendSegments(store, 0, 5, 3);
    EXPECT_EQ(store.totalBytes(), c.kept.size() * 81);
    // The kept segments join without gaps, so the duration is their number times 2,880.
    EXPECT_EQ(store.durationSamples(), c.kept.size() * 2880);
    std::set<std::string> expected = {"rolling.index"};
    for (uint64_t id : c.kept) expected.insert(segmentFileName(id));
    EXPECT_EQ(filesIn(dir.path() / "dvr"), expected);
  }
}

TEST(DvrStore, AFailedIndexWriteRollsTheRingBackAndDropsTheNewSegment) {
  TempDir dir;
  // The window holds two segments, so finishing a third also trims the first. The rollback then
  // has two changes to undo.
  DvrSegmentStore store(config(dir, 2880, 2 * 2880));
  ASSERT_TRUE(store.open());
  appendSegments(store, 0, 2, 3);
  const uint64_t edge = store.liveEdgeSample();
  const uint64_t bytes = store.totalBytes();
  // A folder where the index's temporary file must go makes the write fail.
  fs::create_directory(dir.path() / "dvr" / "rolling.index.tmp");
  // The packets are still accepted, since the index is written when the segment is finished and
  // the failure appears there.
  for (int p = 0; p < 3; ++p) {
    ASSERT_TRUE(store.appendPacket(5760 + p * 960, 960, kPacket, 3, 960));
  }
  EXPECT_FALSE(store.finishSegmentLocked());
  // Edge, bytes and duration all return to the values of the two old segments, so readers do not
  // see audio that the index on disk does not list.
  EXPECT_EQ(store.liveEdgeSample(), edge);
  EXPECT_EQ(store.totalBytes(), bytes);
  EXPECT_EQ(store.durationSamples(), 2 * 2880u);
  EXPECT_FALSE(fs::exists(dir.path() / "dvr" / "segment-3.qvopus"));
  SeekPoint p;
  ASSERT_TRUE(store.nextSegmentFrom(0, p));
  EXPECT_EQ(p.id, 1u) << "the segment trimmed for the failed one is back";

  fs::remove(dir.path() / "dvr" / "rolling.index.tmp");
  // The edge is back at 5,760, so the same stretch can be written again. The dropped segment used
  // up no id, and the new one becomes 3.
  appendSegments(store, 5760, 1, 3);
  ASSERT_TRUE(store.nextSegmentFrom(5760, p));
  EXPECT_EQ(p.id, 3u);
  EXPECT_EQ(loadedIds(dir.path() / "dvr"), (std::vector<uint64_t>{2, 3}));
}

TEST(DvrStore, SeekBehindResolvesTheSegmentAndTheFirstSample) {
  // `behind` counts back from the live edge. The result names the segment to open and the first
  // sample to play in it. Distances that reach past the oldest audio are pulled in to its start.
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // start, end
    uint64_t liveEdge;
    uint64_t behind;
    bool found;
    uint64_t startSample;
    uint64_t target;
  };
  // Going 50,000 back from 144,000 gives 94,000, in the segment starting at 48,000. Going 500,000
  // back from 96,000 would pass below zero and must give 0, not a wrapped number. In the gap case
  // 108,000 - 58,000 = 50,000 belongs to no segment; the answer is the segment before the gap with
  // its end, 48,000, as the target, so it has nothing left to play.
  const std::vector<Case> cases = {
      {"empty ring", {}, 0, 0, false, 0, 0},
      {"inside the middle segment",
       {{0, 48000}, {48000, 96000}, {96000, 144000}},
       144000,
       50000,
       true,
       48000,
       94000},
      {"zero behind plays the last second",
       {{0, 48000}, {48000, 96000}, {96000, 144000}},
       144000,
       0,
       true,
       96000,
       96000},
      {"zero behind over half a second", {{0, 11520}, {11520, 23040}}, 23040, 0, true, 0, 0},
      {"beyond the ring", {{0, 48000}, {48000, 96000}}, 96000, 500000, true, 0, 0},
      {"beyond the timeline start",
       {{48000, 96000}, {96000, 144000}},
       144000,
       200000,
       true,
       48000,
       48000},
      {"inside a gap", {{0, 48000}, {60000, 108000}}, 108000, 58000, true, 0, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The segment length equals the longest range in the cases, so each pair of start and end
    // becomes one segment.
    DvrSegmentStore store(config(dir, 48000, 48000 * 100));
    ASSERT_TRUE(store.open());
    for (auto [start, end] : c.segments) {
      for (uint64_t at = start; at < end; at += 960) {
        ASSERT_TRUE(store.appendPacket(at, 960, kPacket, 3, 960));
      }
      ASSERT_TRUE(store.finishSegmentLocked());
    }
    SeekPoint p;
    ASSERT_EQ(store.seekBehind(c.liveEdge, c.behind, p), c.found);
    if (!c.found) continue;
    EXPECT_EQ(p.startSample, c.startSample);
    EXPECT_EQ(p.targetSample, c.target);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(store.readSegment(p, bytes));
    // The point carries the size of the whole file, and reading by it must return exactly that
    // much. A segment of 50 packets has 30 + 50 * 17 = 880 bytes.
    EXPECT_EQ(bytes.size(), p.byteSize);
  }
}

}  // namespace
}  // namespace quorvanta::media
