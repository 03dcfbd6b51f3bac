// The AAC encoder and a recording session over a scripted decoded-room
// reader: frames and sample accounting, the lifecycle, and the error codes
// of each injected fault.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"
#include "archive/room_archive_recording.h"
#include "tests/media_test_support.h"

namespace quorvanta::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::waitFor;

struct Frames {
  std::vector<uint32_t> samples;
  bool refuse = false;
  // A static function with an untyped self pointer fits the encoder's plain callback type. The
  // count is stored before the answer is chosen, so a refused frame is listed as well.
  static bool handle(void* self, const uint8_t*, uint32_t length, uint32_t samples) {
    auto* f = static_cast<Frames*>(self);
    f->samples.push_back(samples);
    return length > 0 && !f->refuse;
  }
  uint64_t total() const {
    uint64_t t = 0;
    for (auto s : samples) t += s;
    return t;
  }
};

// The phase comes from the absolute position, so blocks made by separate calls join without a jump
// in the wave.
std::vector<int16_t> tone(uint64_t first, uint32_t n) {
  std::vector<int16_t> s(n);
  for (uint32_t i = 0; i < n; ++i) {
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (first + i) / 48000.0));
  }
  return s;
}

TEST(RoomAacEncoder, OpensOnlyForMono48kWithAHandler) {
  Frames f;
  struct Case {
    uint32_t rate, channels, bitrate;
    AacFrameHandler handler;
    bool opens;
  };
  for (const Case c :
       {Case{44100, 1, 128000, &Frames::handle, false},
        Case{48000, 2, 128000, &Frames::handle, false}, Case{48000, 1, 0, &Frames::handle, false},
        Case{48000, 1, 128000, nullptr, false}, Case{48000, 1, 128000, &Frames::handle, true}}) {
    PlatformRoomAacEncoder e;
    EXPECT_EQ(e.open(c.rate, c.channels, c.bitrate, c.handler, &f), c.opens) << c.rate;
    if (c.opens) {
      EXPECT_FALSE(e.open(48000, 1, 128000, &Frames::handle, &f)) << "twice";
    }
  }
  // Closing an encoder that was never opened counts as success.
  PlatformRoomAacEncoder never;
  EXPECT_TRUE(never.close());
}

TEST(RoomAacEncoder, FramesMatchInputFramesAndReportTheRealSamples) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> blocks;  // position, count
    std::vector<uint32_t> frames;
  };
  // Counts are the real input samples, without the padding of a short frame: 1500 samples give
  // 1024 and 476. In the gap case, positions 1024 to 2047 are missing and come out as one silent
  // frame. The first block sets the origin, so starting at 96000 adds no silence before it.
  const std::vector<Case> cases = {
      {"300 samples", {{0, 300}}, {300}},
      {"three whole frames", {{0, 1024}, {1024, 2048}}, {1024, 1024, 1024}},
      {"a gap becomes silence", {{0, 1024}, {2048, 1024}}, {1024, 1024, 1024}},
      {"a later origin", {{96000, 1500}}, {1024, 476}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frames f;
    PlatformRoomAacEncoder e;
    ASSERT_TRUE(e.open(48000, 1, 128000, &Frames::handle, &f));
    for (auto [position, count] : c.blocks) {
      const auto pcm = tone(position, count);
      ASSERT_TRUE(e.encode(pcm.data(), count, position));
    }
    ASSERT_TRUE(e.flush());
    EXPECT_EQ(f.samples, c.frames);
    EXPECT_EQ(e.pendingSamples(), 0u);
    // After a flush the stream goes on with a fresh codec instance.
    const uint64_t next = c.blocks.back().first + c.blocks.back().second;
    const auto more = tone(next, 2048);
    ASSERT_TRUE(e.encode(more.data(), 2048, next));
    ASSERT_TRUE(e.close());
    // The 2048 further samples make exactly two frames. A codec restart that reported its own
    // delay as an extra frame would break this count.
    EXPECT_EQ(f.samples.size(), c.frames.size() + 2);
  }
}

TEST(RoomAacEncoder, ABlockBeforeTheNextPositionIsRefusedAndTheStreamGoesOn) {
  Frames f;
  PlatformRoomAacEncoder e;
  ASSERT_TRUE(e.open(48000, 1, 128000, &Frames::handle, &f));
  auto pcm = tone(0, 1024);
  // This block covers positions 1000 to 2023, so the next free one is 2024. A block at 1500 would
  // overlap; its refusal must not move the expected position, or the block at 2024 would fail too.
  ASSERT_TRUE(e.encode(pcm.data(), 1024, 1000));
  EXPECT_FALSE(e.encode(pcm.data(), 1024, 1500));
  EXPECT_TRUE(e.encode(pcm.data(), 1024, 2024));
  EXPECT_FALSE(e.encode(nullptr, 10, 5000));
  f.refuse = true;
  EXPECT_FALSE(e.flush()) << "a refusing handler fails the flush";
}

// Readers standing in for the plug-in's tap, scripted per test.
std::atomic<int> gMode{0};
// gNext is the position in the stream, which SetUp starts at 48000, while gDelivered counts
// samples from zero. They are atomic because the tests poll the count while a session is reading.
std::atomic<uint64_t> gNext{0};
std::atomic<uint64_t> gDelivered{0};
enum Mode { kTone = 0, kUnavailable = 1, kBroken = 2, kBackwards = 3 };

// Returns the number of samples written and sets the position of the first one. A negative result
// is a fault: the session reports -2 as error 1 and -1 as error 2.
int32_t scriptedReader(int16_t* samples, int32_t count, uint64_t* position) {
  switch (gMode.load()) {
    case kUnavailable:
      return -2;
    case kBroken:
      // The fault waits until 20 blocks, 9600 samples, have been delivered, so there is good audio
      // to finalize before it.
      if (gDelivered.load() >= 20 * 480) return -1;
      break;
    case kBackwards:
      // By now the stream has reached 48000 + 9600 = 57600, so position 100 lies far behind it.
      if (gDelivered.load() >= 20 * 480) {
        *position = 100;
        std::fill(samples, samples + 480, int16_t{1});
        return 480;
      }
      break;
    default:
      break;
  }
  // Some 20 times real time, in blocks of 480.
  std::this_thread::sleep_for(500us);
  const uint32_t n = std::min<int32_t>(480, count);
  const auto pcm = tone(gNext.load(), n);
  std::copy(pcm.begin(), pcm.end(), samples);
  *position = gNext.fetch_add(n);
  gDelivered.fetch_add(n);
  return static_cast<int32_t>(n);
}

class RecordingSession : public ::testing::Test {
 protected:
  // The reader's state is global and outlives a test, so it has to be reset before each one.
  void SetUp() override {
    gMode = kTone;
    gNext = 48000;
    gDelivered = 0;
  }
  std::unique_ptr<RoomArchiveSession> session() {
    RoomArchiveMetadata m;
    m.roomId = "room-1";
    m.peerId = "local-1";
    m.peerName = "Ann";
    m.sessionId = "s1";
    return RoomArchiveSession::create(dir_.path(), m, &scriptedReader, 200);
  }
  // Returns the first entry, which is enough because a test records a single session into its own
  // temporary folder.
  fs::path dayFolder() const {
    for (const auto& e : fs::directory_iterator(dir_.path() / kArchiveFolder)) return e.path();
    return {};
  }
  std::string json() const {
    const auto b = testing::readBytes(dayFolder() / "call_1.json");
    return {b.begin(), b.end()};
  }

  // As a fixture member, the folder outlives the sessions local to a test body, which may still
  // write their final metadata while being destroyed.
  TempDir dir_;
};

TEST_F(RecordingSession, RecordsOnceWithSnapshotsAndKeepsItsFilesAfterStop) {
  auto s = session();
  ASSERT_TRUE(s->start());
  EXPECT_FALSE(s->start());
  ASSERT_TRUE(waitFor([] { return gDelivered.load() > 48000; }));
  // 30001 is refused where 10000 is accepted, so a snapshot has an upper limit on its argument.
  // The accepted one must leave a non-zero durable offset on disk while recording goes on.
  EXPECT_FALSE(s->snapshot(30001));
  ASSERT_TRUE(s->snapshot(10000));
  EXPECT_EQ(json().find("\"durableOffsetPerChannel\":0,"), std::string::npos) << json();
  s->stop(false);
  EXPECT_EQ(s->error(), 0);
  EXPECT_FALSE(s->snapshot(10)) << "stopped";
  EXPECT_FALSE(s->start()) << "a session records once";
  EXPECT_TRUE(fs::exists(dayFolder() / "call_1.aac"));
  EXPECT_NE(json().find("\"interrupted\":false}"), std::string::npos);
  EXPECT_EQ(json().find("\"finalizedAtMs\":null"), std::string::npos);
}

// The inner scope ends the session without a call to stop, so the destructor has to finish the
// file before the metadata is read below.
TEST_F(RecordingSession, DestroyingARunningSessionFinalizesItAsInterrupted) {
  {
    auto s = session();
    ASSERT_TRUE(s->start());
    ASSERT_TRUE(waitFor([] { return gDelivered.load() > 4800; }));
  }
  EXPECT_NE(json().find("\"interrupted\":true}"), std::string::npos) << json();
}

TEST_F(RecordingSession, EachFaultReportsItsErrorCodeAndTheFirstOneWins) {
  struct Case {
    const char* name;
    Mode mode;
    bool removeFolder;
    int32_t error;
  };
  // Errors 1 to 3 appear while the session runs, and 4 appears at stop. In the last case the
  // missing folder also breaks the finalize, but the earlier 3 must stay.
  const std::vector<Case> cases = {
      {"voice core missing", kUnavailable, false, 1},
      {"tap failure", kBroken, false, 2},
      {"position going back", kBackwards, false, 3},
      {"folder gone before finalize", kTone, true, 4},
      {"write failure, then finalize failure", kBackwards, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh count: with 9600 samples left over from the case before, the reader
    // would fail at its first call.
    SetUp();
    TempDir dir;
    RoomArchiveMetadata m;
    m.roomId = "r";
    m.peerId = "p";
    m.sessionId = "s";
    gMode = c.mode;
    auto s = RoomArchiveSession::create(dir.path(), m, &scriptedReader, 200);
    ASSERT_TRUE(s->start());
    // This mode has no reader fault to wait for, so the test waits for some audio before it takes
    // the folder away.
    if (c.mode == kTone) {
      ASSERT_TRUE(waitFor([] { return gDelivered.load() > 9600; }));
    }
    if (c.removeFolder) fs::remove_all(dir.path() / kArchiveFolder);
    if (c.mode != kTone) {
      ASSERT_TRUE(waitFor([&] { return s->error() != 0; }));
    }
    // In the error 4 case nothing has failed yet at this point, so the snapshot is not tried
    // there.
    if (c.error != 4) {
      EXPECT_FALSE(s->snapshot(1000)) << "no durable point after a failure";
    }
    s->stop(false);
    EXPECT_EQ(s->error(), c.error);
  }
}

TEST_F(RecordingSession, AfterATapFailureStopStillFinalizesWhatWasQueued) {
  gMode = kBroken;
  auto s = session();
  ASSERT_TRUE(s->start());
  ASSERT_TRUE(waitFor([&] { return s->error() == 2; }));
  s->stop(false);
  EXPECT_EQ(json().find("\"finalizedAtMs\":null"), std::string::npos);
  // These are the 20 blocks of 480 samples delivered before the reader began to fail; blocks still
  // queued at that moment are encoded, not dropped.
  EXPECT_NE(json().find("\"totalSamplesPerChannel\":9600,"), std::string::npos) << json();
}

// A recorder that cannot keep up.
struct SlowPort final : RoomAacArchivePort {
  bool start() override { return true; }
  bool push(const int16_t*, uint32_t, uint64_t) override {
    std::this_thread::sleep_for(20ms);
    return true;
  }
  bool flush() override { return true; }
  bool stop(bool) override { return true; }
  void abort() override {}
};

TEST(ArchiveWorker, BlocksBeyondThirtyOneQueuedAreDroppedAndCounted) {
  SlowPort port;
  // Declared after the port it refers to, so the worker is destroyed first.
  ArchiveWorker worker(port, [](const char*) {});
  ASSERT_TRUE(worker.start());
  const std::vector<int16_t> block(480, 1);
  for (int i = 0; i < 40; ++i) worker.queue(block.data(), 480, i * 480ull);
  // Each push takes 20 ms, so the worker is still on its first block while the loop queues all 40.
  // With 31 places, 9 blocks are dropped, or 8 if the worker had already taken one out of the
  // queue.
  EXPECT_GE(worker.overruns(), 8u);
  EXPECT_LE(worker.overruns(), 9u);
  worker.stop(false);
}

}  // namespace
}  // namespace quorvanta::media
