// The DVR's Opus path: the writer's segment rules, the ingest thread, the
// reader's decoding to exact timeline positions and the read worker's
// requests, epochs, chain following and reports.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvr/dvr_ingest_worker.h"
#include "dvr/dvr_read_worker.h"
#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive_writer.h"
#include "dvr/opus_dvr_reader.h"
#include "engine/playout_session.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::waitFor;

// The values go in by position: folder, window, byte budget, segment length, pre-skip and ring
// size. The segment length of 240,000 samples is 5 s at 48 kHz and matches the length handed to
// the writers below; the default window of 600 s leaves room for everything these tests write, so
// nothing is trimmed unless a test narrows it.
DvrStoreConfig storeConfig(const TempDir& dir, uint64_t windowSamples = 48000ull * 600) {
  return DvrStoreConfig{dir.path() / "dvr", windowSamples, 1 << 30, 240000, 3840, 4096};
}

// The samples depend on the absolute position and not on the block, so audio decoded later can be
// compared with the chirp at the same position, however it was cut into blocks.
PcmBlock chirpBlock(uint64_t start, uint32_t frames) {
  PcmBlock b;
  b.startSample = start;
  b.frameCount = frames;
  testing::fillChirp(b.frames, start, frames);
  return b;
}

// Feeds one unbroken run: each block starts where the last one ended, and the final one is
// shorter. For example, 1,000,000 frames in blocks of 2,048 give 488 full blocks and one of 576.
// `block` must be above zero or the loop would not advance. A failed assertion leaves this helper
// but not the calling test.
void writeChirp(OpusArchiveWriter& writer, uint64_t start, uint64_t frames, uint32_t block) {
  for (uint64_t done = 0; done < frames;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(block, frames - done));
    ASSERT_TRUE(writer.write(chirpBlock(start + done, n), false));
    done += n;
  }
}

// Reads back from disk what the store has written, so the callers first close the writer or stop
// the worker that owns the open segment. Tests index the result as a timeline, oldest segment
// first.
std::vector<testing::SegmentContents> segments(const TempDir& dir) {
  std::vector<testing::SegmentContents> out;
  for (const auto& f : testing::segmentFiles(dir.path() / "dvr")) {
    out.push_back(testing::readSegmentContents(f));
  }
  return out;
}

// Decodes everything from `point` on and compares it with the chirp.
struct Decoded {
  uint64_t first = 0;
  uint64_t frames = 0;
  bool contiguous = true;
  double correlation = 0;
};
// Reads until the reader reports the end of the segment. A failed open is recorded as a test
// failure but does not stop the read loop.
Decoded decodeFrom(OpusDvrReader& reader, const SeekPoint& point) {
  Decoded d;
  EXPECT_TRUE(reader.open(point));
  PcmBlock block;
  std::vector<float> got, want;
  // Starting from the target makes `contiguous` cover the first block too: a block that begins
  // late or early clears it just as a hole in the middle does.
  uint64_t next = point.targetSample;
  // Stays at this value when nothing was delivered, so an empty read cannot pass for one that
  // began at sample 0.
  d.first = UINT64_MAX;
  while (reader.read(block)) {
    EXPECT_LE(block.frameCount, kMaxBlockFrames);
    if (d.first == UINT64_MAX) d.first = block.startSample;
    if (block.startSample != next) d.contiguous = false;
    next = block.startSample + block.frameCount;
    d.frames += block.frameCount;
    for (uint32_t i = 0; i < block.frameCount; ++i) {
      // Frames are interleaved stereo, so index 2 * i takes the first channel alone.
      got.push_back(block.frames[2 * i]);
      want.push_back(testing::chirpSample(block.startSample + i));
    }
  }
  d.correlation = testing::correlation(got, want);
  return d;
}

TEST(OpusArchiveWriter, AContinuousStreamRollsAFreshSegmentEveryFiveSeconds) {
  TempDir dir;
  DvrSegmentStore store(storeConfig(dir));
  OpusArchiveWriter writer(store, 240000);
  ASSERT_TRUE(writer.open());
  // The total is 723,870 frames: three full segments, then four whole packets and 30 frames over.
  // The blocks of 480 are half a packet, so the writer has to gather input across calls.
  writeChirp(writer, 0, 3 * 240000 + 960 * 4 + 30, 480);
  ASSERT_TRUE(writer.close());

  const auto segs = segments(dir);
  ASSERT_EQ(segs.size(), 4u);
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(segs[s].valid);
    EXPECT_EQ(segs[s].startSample, s * 240000);
    // 240,000 / 960 = 250 audio packets, plus the drain packet that closes the segment.
    ASSERT_EQ(segs[s].records.size(), 251u);
    EXPECT_EQ(segs[s].records[249].advance, 960u);
    EXPECT_EQ(segs[s].records[250].advance, 0u) << "the drain packet";
    // The drain packet sits at the segment's end and moves the timeline by nothing, so the next
    // segment can start at the same position, such as 240,000 for the first two.
    EXPECT_EQ(segs[s].records[250].position, (s + 1) * 240000);
  }
  // Closing with 30 frames buffered: a packet of advance 30, then the drain.
  const auto& last = segs[3];
  ASSERT_EQ(last.records.size(), 6u);
  EXPECT_EQ(last.records[4].advance, 30u);
  EXPECT_EQ(last.records[5].advance, 0u);
  EXPECT_EQ(store.liveEdgeSample(), 3 * 240000 + 960 * 4 + 30u);
  EXPECT_EQ(last.preSkip, segs[0].preSkip);
}

TEST(OpusArchiveWriter, GapsAndDiscontinuitiesEndTheSegmentAndOverlapsAreRefused) {
  // The first block covers 0 to 2,000, so a second start of 2,000 joins on, 3,000 leaves a hole
  // and 1,999 reaches back one sample. The discontinuity flag must split the stream even where the
  // positions would join.
  struct Case {
    const char* name;
    uint64_t secondStart;
    bool discontinuity;
    bool accepted;
    size_t segments;
  };
  const std::vector<Case> cases = {
      {"continuous", 2000, false, true, 1},
      {"gap of 1,000 samples", 3000, false, true, 2},
      {"discontinuity", 2000, true, true, 2},
      {"overlap", 1999, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DvrSegmentStore store(storeConfig(dir));
    OpusArchiveWriter writer(store, 240000);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write(chirpBlock(0, 2000), false));
    EXPECT_EQ(writer.write(chirpBlock(c.secondStart, 2000), c.discontinuity), c.accepted);
    // Closing finishes the open segment so that its file can be read. It must also succeed after a
    // refused block, which leaves the audio already accepted in place as one segment.
    ASSERT_TRUE(writer.close());
    const auto segs = segments(dir);
    ASSERT_EQ(segs.size(), c.segments);
    if (c.segments == 2) {
      // The first ends with its partial frame (2,000 = 2 x 960 + 80) and a drain.
      ASSERT_EQ(segs[0].records.size(), 4u);
      EXPECT_EQ(segs[0].records[2].advance, 80u);
      EXPECT_EQ(segs[0].records[3].advance, 0u);
      EXPECT_EQ(segs[1].startSample, c.secondStart);
    }
  }
}

TEST(OpusDvrReader, DeliversTheTimelineFromTheTargetToTheSegmentEnd) {
  TempDir dir;
  DvrSegmentStore store(storeConfig(dir));
  OpusArchiveWriter writer(store, 240000);
  ASSERT_TRUE(writer.open());
  // Four full segments end at 960,000, and a fifth holds the remaining 40,000 samples.
  writeChirp(writer, 0, 1000000, 2048);
  ASSERT_TRUE(writer.close());
  OpusDvrReader reader(store);

  // 10 s behind a live edge of 1,000,000 lands in the segment holding 520,000.
  SeekPoint point;
  ASSERT_TRUE(store.seekBehind(1000000, 480000, point));
  EXPECT_EQ(point.startSample, 480000u);
  EXPECT_EQ(point.targetSample, 520000u);
  Decoded d = decodeFrom(reader, point);
  EXPECT_EQ(d.first, 520000u);
  // The reader ends with its segment at 720,000 although later audio is stored. Moving on to the
  // next segment is the read worker's task.
  EXPECT_EQ(d.frames, 720000u - 520000u);
  EXPECT_TRUE(d.contiguous);
  // Opus is lossy, so the test asks for a close match in shape and not for equal samples. A shift
  // in position would lower the correlation even if the block positions looked right.
  EXPECT_GE(d.correlation, 0.9);

  // From the start of the last, partial segment its very last samples come
  // out of the drain packet.
  ASSERT_TRUE(store.nextSegmentFrom(960000, point));
  d = decodeFrom(reader, point);
  EXPECT_EQ(d.first, 960000u);
  // 40,000 is 41 packets of 960 and 640 samples more, so the count also shows that the padding of
  // the last packet is cut off.
  EXPECT_EQ(d.frames, 40000u);
  EXPECT_GE(d.correlation, 0.9);

  // A target at the segment's end yields nothing.
  point.targetSample = point.endSample;
  // An empty range is not an error: the open succeeds and the first read reports the end.
  ASSERT_TRUE(reader.open(point));
  PcmBlock block;
  EXPECT_FALSE(reader.read(block));
  // A pre-skip that differs from the file's refuses the open.
  point.preSkip += 1;
  EXPECT_FALSE(reader.open(point));
}

// Packets are appended to the store directly, to get frames of 5,760 samples (120 ms) in place of
// the writer's 960.
TEST(OpusDvrReader, APacketOfMoreThanOneBlockIsDeliveredOverSeveralReads) {
  TempDir dir;
  DvrSegmentStore store(storeConfig(dir));
  // With no pre-skip the decoder's output is not shifted against the packet positions, so three
  // packets cover the timeline to its end and no drain packet is needed.
  ASSERT_TRUE(store.setPreSkip(0));
  ASSERT_TRUE(store.open());
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<int16_t> pcm(5760 * 2);
  uint8_t packet[4096];
  for (uint64_t at = 0; at < 3 * 5760; at += 5760) {
    testing::fillChirp(pcm.data(), at, 5760);
    const int n = opus_encode(enc, pcm.data(), 5760, packet, sizeof packet);
    ASSERT_GT(n, 0);
    // The last argument is the advance. Here it equals the frame size, so the whole packet counts
    // as timeline.
    ASSERT_TRUE(store.appendPacket(at, 5760, packet, static_cast<uint32_t>(n), 5760));
  }
  opus_encoder_destroy(enc);
  ASSERT_TRUE(store.close());

  OpusDvrReader reader(store);
  SeekPoint point;
  ASSERT_TRUE(store.nextSegmentFrom(0, point));
  point.targetSample = 1000;
  const Decoded d = decodeFrom(reader, point);
  EXPECT_EQ(d.first, 1000u);
  // 17,280 - 1,000 = 16,280 frames. The start inside the first packet and the rest of that packet
  // must both survive the split into blocks. Correlation is not checked, because without a
  // pre-skip the encoder's delay remains in the sound.
  EXPECT_EQ(d.frames, 3 * 5760u - 1000u);
  EXPECT_TRUE(d.contiguous);
}

TEST(DvrIngestWorker, WritesWhatWasQueuedBeforeItStopsAndReportsFailures) {
  TempDir dir;
  auto queue = std::make_unique<IngestQueue>();
  std::atomic<bool> discontinuity{false};
  std::mutex m;
  std::vector<std::string> errors;
  auto onError = [&](const char* text) {
    std::lock_guard lk(m);
    errors.emplace_back(text);
  };
  // Plays the producer: a block is filled in its slot first and handed to the worker by the
  // commit. A missing slot fails the test, so what a step pushes ahead of the worker has to fit in
  // the queue.
  auto push = [&](uint64_t start, uint32_t frames) {
    PcmBlock* slot = queue->writeSlot();
    ASSERT_NE(slot, nullptr);
    *slot = chirpBlock(start, frames);
    queue->commitWrite();
  };

  {
    DvrSegmentStore store(storeConfig(dir));
    OpusArchiveWriter writer(store, 240000);
    DvrIngestWorker worker(IngestInput{*queue, discontinuity}, writer, onError);
    // The blocks are queued before the thread exists, so the stop that follows has to drain them
    // and cannot just end the loop.
    for (int i = 0; i < 60; ++i) push(i * 2048ull, 2048);
    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.start()) << "one thread at a time";
    worker.stop();
    // 60 * 2,048 = 122,880 samples is less than one segment, and the live edge counts finished
    // segments. It can get here only if stopping also closes the writer.
    EXPECT_EQ(store.liveEdgeSample(), 60 * 2048u);
    EXPECT_TRUE(errors.empty());

    // A discontinuity starts a new segment at the next block.
    ASSERT_TRUE(worker.start());
    push(60 * 2048ull, 2048);
    while (!queue->empty()) std::this_thread::sleep_for(1ms);
    // The flag goes up once the queue is empty, so the block at 60 * 2,048 is not taken for the
    // first one after the break. The next block is pushed after the worker has cleared the flag,
    // which shows that it was noticed with no block waiting.
    discontinuity = true;
    while (discontinuity.load()) std::this_thread::sleep_for(1ms);
    push(70 * 2048ull, 2048);
    worker.stop();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(store.liveEdgeSample(), 71 * 2048u);
    EXPECT_EQ(segments(dir).back().startSample, 70 * 2048u);

    // An overlapping block ends ingest.
    push(71 * 2048ull, 2048);
    // The block before it ends at 72 * 2,048, so this one reaches back into audio already written
    // and the writer refuses it.
    push(71 * 2048ull + 100, 2048);
    ASSERT_TRUE(worker.start());
    worker.stop();
    EXPECT_EQ(errors, std::vector<std::string>{"archive_write_failed"});
  }

  // A store that cannot open its folder never starts.
  errors.clear();
  // A regular file stands where a parent folder is needed, so the DVR folder cannot be created.
  testing::writeBytes(dir.path() / "file", {1});
  DvrSegmentStore blocked(
      DvrStoreConfig{dir.path() / "file" / "dvr", 480000, 1 << 20, 240000, 3840, 4096});
  OpusArchiveWriter writer(blocked, 240000);
  DvrIngestWorker worker(IngestInput{*queue, discontinuity}, writer, onError);
  // Starting succeeds even here. The failed open comes back through the error callback, so a
  // caller must not take the return value as proof that the archive is open.
  ASSERT_TRUE(worker.start());
  worker.stop();
  EXPECT_EQ(errors, std::vector<std::string>{"archive_start_failed"});
}

// A live playout session, a DVR written from the chirp, and a consumer
// thread standing in for the program output.
class ReadWorkerTest : public ::testing::Test {
 protected:
  // The session is moved to live by hand, as no stream is played. The writer is opened here as
  // well, because the tests append audio right away.
  void SetUp() override {
    session_.setDecoder(&decoder_);
    ASSERT_TRUE(session_.start("https://h/p.m3u8", "st=1"));
    ASSERT_TRUE(session_.transition(kStateConnecting, kStateLive));
    ASSERT_TRUE(writer_.open());
  }
  // The worker stops first, since it fills the queue that the consumer empties and reads the store
  // that the writer closes. A test may have closed the writer already, so the result is not
  // checked.
  void TearDown() override {
    worker_.stop();
    stopConsumer();
    writer_.close();
  }

  void startConsumer() {
    consumer_ = std::thread([this] {
      while (!consumerStop_.load()) {
        if (PcmBlock* b = dvr_->front()) {
          // The lock guards the list that the test thread copies in seen(). The values are noted
          // before the pop, after which the slot may be filled again.
          std::lock_guard lk(m_);
          blocks_.push_back({b->startSample, b->epoch, b->frameCount});
          dvr_->pop();
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
  }
  // Can be called when no consumer was started: the thread is then not joinable and just the flag
  // is set.
  void stopConsumer() {
    consumerStop_ = true;
    if (consumer_.joinable()) consumer_.join();
  }
  std::vector<std::string> errors() {
    std::lock_guard lk(m_);
    return errors_;
  }
  struct Seen {
    uint64_t start, epoch;
    uint32_t frames;
  };
  // Returns a copy, so a wait condition can look through it while the consumer keeps adding
  // blocks.
  std::vector<Seen> seen() {
    std::lock_guard lk(m_);
    return blocks_;
  }

  // The order of the members matters. The worker holds references to the session and reader, and
  // its callbacks use the store, the mutex and the error list, so it is declared after them and
  // destroyed before them.
  TempDir dir_;
  DvrSegmentStore store_{storeConfig(dir_)};
  OpusArchiveWriter writer_{store_, 240000};
  OpusDvrReader reader_{store_};
  std::unique_ptr<LiveQueue> live_ = std::make_unique<LiveQueue>();
  std::unique_ptr<DvrQueue> dvr_ = std::make_unique<DvrQueue>();
  std::atomic<uint64_t> underruns_{0};
  PlatformPcmHlsDecoder decoder_{{}};
  PlayoutSession session_{*live_, *dvr_, underruns_};
  std::mutex m_;
  std::vector<std::string> errors_;
  std::vector<Seen> blocks_;
  // The first callback collects error reports under the mutex. The second gives the worker the
  // store's lookup for the next segment, which is how it follows the chain past the end of the one
  // it was asked for.
  DvrReadWorker worker_{session_, reader_,
                        [this](const char* t) {
                          std::lock_guard lk(m_);
                          errors_.emplace_back(t);
                        },
                        [this](uint64_t s, SeekPoint& p) { return store_.nextSegmentFrom(s, p); }};
  std::atomic<bool> consumerStop_{false};
  std::thread consumer_;
};

TEST_F(ReadWorkerTest, AFollowedRequestRewindsAfterThreeBlocksAndReadsOnTowardLive) {
  // One frame past a segment's end rolls it (with its drain packet).
  writeChirp(writer_, 0, 2 * 240000 + 960, 960);
  SeekPoint point;
  // The live edge is 480,000, because the 960 frames after it are in a segment still open. One
  // second back gives a target of 432,000, inside the second segment.
  ASSERT_TRUE(store_.seekBehind(store_.liveEdgeSample(), 48000, point));
  ASSERT_TRUE(worker_.request(point));
  // Nobody consumes yet: the queue fills (15 blocks) and the state switches.
  ASSERT_TRUE(waitFor([&] { return session_.state() == kStateRewound; }));
  EXPECT_EQ(session_.mixer.source.load(), kSourceDvr);
  const uint64_t epoch = session_.epochCounter();
  EXPECT_EQ(session_.mixer.epoch.load(), epoch);

  startConsumer();
  ASSERT_TRUE(waitFor([&] {
    auto s = seen();
    return !s.empty() && s.back().start + s.back().frames == 480000;
  }));
  // At the newest segment's end it waits; a new finished segment lets it on.
  writeChirp(writer_, 480960, 240000, 960);
  ASSERT_TRUE(waitFor([&] {
    auto s = seen();
    return !s.empty() && s.back().start + s.back().frames == 720000;
  }));
  const auto s = seen();
  EXPECT_EQ(s.front().start, 480000u - 48000u);
  // The run crosses the boundary at 480,000 without a hole or a repeated sample. Following the
  // chain also keeps the epoch, which changes with a new request and not with a new segment.
  for (size_t i = 1; i < s.size(); ++i) {
    ASSERT_EQ(s[i].start, s[i - 1].start + s[i - 1].frames) << i;
    ASSERT_EQ(s[i].epoch, epoch);
  }
  EXPECT_TRUE(errors().empty());

  // The worker is waiting at the newest segment's end here, so a quick stop shows that the wait
  // can be interrupted. Stopping it does not take the session out of the rewound state.
  const auto before = std::chrono::steady_clock::now();
  worker_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_EQ(session_.state(), kStateRewound);
}

TEST_F(ReadWorkerTest, ANewerRequestTakesOverWithANewEpochAndNoReport) {
  writeChirp(writer_, 0, 3 * 240000, 2048);
  // Nothing is written past 720,000, so no later frame would roll the third segment. It is
  // finished by hand to make it available for the lookup.
  ASSERT_TRUE(store_.finishSegmentLocked());
  SeekPoint first, second;
  ASSERT_TRUE(store_.nextSegmentFrom(0, first));
  ASSERT_TRUE(store_.nextSegmentFrom(480000, second));
  ASSERT_TRUE(worker_.request(first));
  ASSERT_TRUE(waitFor([&] { return session_.state() == kStateRewound; }));
  const uint64_t firstEpoch = session_.epochCounter();
  ASSERT_TRUE(worker_.request(second));
  // The consumer has not been started, so the new request must take over without waiting for the
  // old blocks to be played.
  ASSERT_TRUE(waitFor([&] { return session_.epochCounter() == firstEpoch + 1; }));
  startConsumer();
  ASSERT_TRUE(waitFor([&] {
    // Blocks of the first request may still be at the head of the queue and are passed over by
    // their epoch. The first block of the new epoch decides, and it must come from the second
    // request's segment.
    for (const auto& b : seen()) {
      if (b.epoch == firstEpoch + 1) return b.start >= 480000;
    }
    return false;
  }));
  EXPECT_TRUE(errors().empty());
}

TEST_F(ReadWorkerTest, ASegmentTrimmedAwayBeforeTheOpenFailsTheSession) {
  writeChirp(writer_, 0, 2 * 240000, 2048);
  ASSERT_TRUE(store_.finishSegmentLocked());
  SeekPoint point;
  // The point is taken while the first segment exists. The window then shrinks to one segment, and
  // the audio up to 720,000 pushes the first one out, leaving the point without its file.
  ASSERT_TRUE(store_.nextSegmentFrom(0, point));
  ASSERT_TRUE(store_.setWindow(240000));
  writeChirp(writer_, 480000, 240000, 2048);
  ASSERT_TRUE(store_.finishSegmentLocked());
  ASSERT_TRUE(worker_.request(point));
  ASSERT_TRUE(waitFor([&] { return !errors().empty(); }));
  EXPECT_EQ(errors(), std::vector<std::string>{"dvr_read_failed"});
  // The state is read without another wait, so the session has to be failed before the error is
  // reported.
  EXPECT_EQ(session_.state(), kStateFailed);
  EXPECT_EQ(session_.mixer.source.load(), kSourceNone);
}

TEST_F(ReadWorkerTest, ASegmentOfFewerThanThreeBlocksStillSwitchesPlayout) {
  writeChirp(writer_, 0, 1500, 1500);
  ASSERT_TRUE(writer_.close());  // packets of 960 and 540 and the drain: two blocks
  SeekPoint point;
  ASSERT_TRUE(store_.nextSegmentFrom(0, point));
  ASSERT_TRUE(worker_.request(point));
  // Two blocks do not reach the count of three that normally triggers the switch, so the end of
  // the segment has to trigger it. Otherwise the session would stay live with the blocks left in
  // the queue.
  ASSERT_TRUE(waitFor([&] { return session_.state() == kStateRewound; }));
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace quorvanta::media
