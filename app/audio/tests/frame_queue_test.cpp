#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/audio_errors.h"
#include "audio/encoded_audio_frame_queue.h"
#include "stub_library.h"

namespace qv::audio {
namespace {

using testing::StubLibrary;

// Records what the bridge lets through.
class RecordingQueue : public EncodedAudioFrameQueue {
 public:
  // The bridge takes ownership of this queue, so the log is passed in by reference and stays
  // readable by the test. releaseResult is what releaseSource will answer, which lets a test play
  // a refusing or an idle library.
  explicit RecordingQueue(std::vector<std::string>& log, std::int32_t releaseResult = 1)
      : log_(log), releaseResult_(releaseResult) {}
  std::int32_t releaseSource(int slot) override {
    log_.push_back("release " + std::to_string(slot));
    return releaseResult_;
  }
  bool setSourceGain(int slot, double gain) override {
    log_.push_back("gain " + std::to_string(slot) + " " + std::to_string(gain));
    return true;
  }
  bool selectAnalysisSourceSlot(std::optional<int> slot) override {
    log_.push_back("analysis " + (slot ? std::to_string(*slot) : std::string("none")));
    return true;
  }

 private:
  // Belongs to the test and must outlive the queue.
  std::vector<std::string>& log_;
  std::int32_t releaseResult_;
};

TEST(EncodedAudioFrameQueueBridge, ChecksArgumentsBeforeTheQueueSeesThem) {
  std::vector<std::string> log;
  EncodedAudioFrameQueueBridge bridge(std::make_unique<RecordingQueue>(log));
  // Comparisons with NaN are false, so a check written only as below 0 or above 1 would let it
  // through; it needs its own row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* error;  // null: passes
  };
  // Release and gain accept slots 0 to 7, while analysis also accepts 8 or no slot at all. A gain
  // on slot 8 is refused with the gain message, although 0.5 itself is in range.
  const Case cases[] = {
      {"release 7", [&] { bridge.releaseSource(7); }, nullptr},
      {"release 8", [&] { bridge.releaseSource(8); },
       "RangeError (sourceSlot): Invalid value: Not in inclusive range 0..7: 8"},
      {"release -1", [&] { bridge.releaseSource(-1); },
       "RangeError (sourceSlot): Invalid value: Not in inclusive range 0..7: -1"},
      {"gain 1.0", [&] { bridge.setSourceGain(0, 1.0); }, nullptr},
      {"gain 0", [&] { bridge.setSourceGain(7, 0.0); }, nullptr},
      {"gain 1.0000001", [&] { bridge.setSourceGain(0, 1.0000001); },
       "Source gain must be finite and between 0 and 1."},
      {"gain NaN", [&] { bridge.setSourceGain(0, nan); },
       "Source gain must be finite and between 0 and 1."},
      {"gain infinity", [&] { bridge.setSourceGain(0, INFINITY); },
       "Source gain must be finite and between 0 and 1."},
      {"gain on slot 8", [&] { bridge.setSourceGain(8, 0.5); },
       "Source gain must be finite and between 0 and 1."},
      {"analysis 8", [&] { bridge.selectAnalysisSourceSlot(8); }, nullptr},
      {"analysis none", [&] { bridge.selectAnalysisSourceSlot(std::nullopt); }, nullptr},
      {"analysis 9", [&] { bridge.selectAnalysisSourceSlot(9); },
       "RangeError (sourceSlot): Invalid value: Not in inclusive range 0..8: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(c.run());
      continue;
    }
    try {
      c.run();
      // Reached only when the call did not throw; without it a missing check would go unnoticed.
      ADD_FAILURE() << "passed";
    } catch (const AudioRangeError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // Only the five accepted calls appear, in order, so none of the seven refused ones reached the
  // queue. The gains have six decimals because std::to_string prints them that way.
  EXPECT_EQ(log, (std::vector<std::string>{"release 7", "gain 0 1.000000", "gain 7 0.000000",
                                           "analysis 8", "analysis none"}));
}

// The bridge throws only for a negative result: -1 becomes EncodedAudioQueueFailure, while 0
// passes quietly.
TEST(EncodedAudioFrameQueueBridge, ANegativeReleaseIsAFailureAndZeroIsNot) {
  std::vector<std::string> log;
  EncodedAudioFrameQueueBridge refusing(std::make_unique<RecordingQueue>(log, -1));
  try {
    refusing.releaseSource(2);
    ADD_FAILURE() << "no failure";
  } catch (const EncodedAudioQueueFailure& e) {
    EXPECT_STREQ(e.what(), "Native source playback queue is unavailable.");
  }
  EncodedAudioFrameQueueBridge idle(std::make_unique<RecordingQueue>(log, 0));
  EXPECT_NO_THROW(idle.releaseSource(2)) << "no voice core running";
}

// Counts what the scratch allocator frees.
int freedBlocks = 0;
// The counter is a global because these functions capture nothing. Only the free side counts, so
// the number tells how many blocks were given back.
NativeScratch::Allocator countingAllocator() {
  return {[](std::size_t bytes) { return std::calloc(1, bytes); },
          [](void* p) {
            ++freedBlocks;
            std::free(p);
          }};
}

TEST(EncodedAudioFrameQueueBridge, TheScratchIsFreedExactlyOnce) {
  std::vector<std::string> log;
  // The counter outlives a single test, so it starts from zero here.
  freedBlocks = 0;
  {
    EncodedAudioFrameQueueBridge bridge(std::make_unique<RecordingQueue>(log), countingAllocator());
    // Buffers 0 and 1 are separate blocks, which is why the release below frees two.
    ASSERT_NE(bridge.scratch().buffer(0, 4096), nullptr);
    ASSERT_NE(bridge.scratch().buffer(1, 64), nullptr);
    EXPECT_TRUE(bridge.release());
    EXPECT_EQ(freedBlocks, 2);
    EXPECT_FALSE(bridge.release()) << "the second release frees nothing";
    // After a release the scratch hands out null instead of allocating again, since nothing would
    // free a new block.
    EXPECT_EQ(bridge.scratch().buffer(0, 16), nullptr) << "nothing after the release";
  }
  EXPECT_EQ(freedBlocks, 2) << "a released bridge is not freed again when it goes";
  {
    EncodedAudioFrameQueueBridge dropped(std::make_unique<RecordingQueue>(log),
                                         countingAllocator());
    ASSERT_NE(dropped.scratch().buffer(0, 16), nullptr);
  }
  // Two from the first bridge and one from this one; here the destructor does the freeing.
  EXPECT_EQ(freedBlocks, 3) << "a bridge dropped without release frees its own";
}

TEST(DynamicEncodedAudioFrameQueue, NeedsAllFiveExports) {
  // Unlike the core binding, this queue is all or nothing: one missing export makes the factory
  // throw.
  EXPECT_THROW(
      DynamicEncodedAudioFrameQueue::fromLibrary(NativeLibrary::open(QV_STUB_PARTIAL_PATH)),
      NativeLibraryError)
      << "without quorvanta_audio_read_encoded_frames, although it is never called";

  StubLibrary stub(QV_STUB_REFUSING_PATH);
  auto queue =
      DynamicEncodedAudioFrameQueue::fromLibrary(NativeLibrary::open(QV_STUB_REFUSING_PATH));
  EXPECT_EQ(queue->releaseSource(3), -1);
  EXPECT_FALSE(queue->setSourceGain(1, 0.25));
  EXPECT_FALSE(queue->selectAnalysisSourceSlot(std::nullopt));
  EXPECT_FALSE(queue->setSourceGain(8, 0.25)) << "checked here, not sent";
  // Slot 8 left no trace because it was stopped before the native call. No slot travels as
  // 4294967295, which is -1 seen as an unsigned 32-bit number.
  EXPECT_EQ(stub.calls(), "release_source(3);source_gain(1,0.25);analysis_slot(4294967295);");
}

TEST(LazyEncodedAudioFrameQueue, BindsAtFirstUseAndRetriesAfterAFailure) {
  int opens = 0;
  bool available = false;
  // The opener captures available by reference, so setting it to true later changes what the next
  // attempt does.
  LazyEncodedAudioFrameQueue lazy([&] {
    ++opens;
    if (!available) throw NativeLibraryError("not there yet");
    return NativeLibrary::open(QV_STUB_REFUSING_PATH);
  });
  EXPECT_EQ(opens, 0) << "nothing opened before the first operation";
  EXPECT_THROW(lazy.releaseSource(1), NativeLibraryError);
  available = true;
  EXPECT_EQ(lazy.releaseSource(1), -1);
  EXPECT_FALSE(lazy.setSourceGain(1, 0.5));
  // The first open failed and was not remembered as final, the second worked, and the gain call
  // after it reused that binding without a third.
  EXPECT_EQ(opens, 2) << "bound once it worked";
}

}  // namespace
}  // namespace qv::audio
