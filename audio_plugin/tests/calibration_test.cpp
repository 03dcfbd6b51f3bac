/*
 * Tests the voice calibration from recorded takes to a finished profile. TakeSynth generates the
 * sound, and the CalibrationTest fixture feeds it through the DSP manager as live audio. The calls
 * have a fixed order: prepare, then each take begun and fed in turn from 0 to 5, then the fit,
 * which runs in the background and is polled until it is ready. Separate tests cover the quantile,
 * the parallel job runner and the memory behind the take slots.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "voice_core/calibration.h"
#include "voice_core/room_tone_store.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {
namespace {

constexpr uint32_t kRate = 16000;

// Synthetic takes: room noise, voiced speech-like sound, whisper, sibilant
// bursts spoken and whispered, loud speech.
struct TakeSynth {
  // The fixed start value makes each new TakeSynth produce the same noise, which lets a test
  // record identical takes twice.
  unsigned seed = 99;
  double hiss = 0.0, hissState = 0.0;
  double noise() {
    seed = seed * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves a 24-bit number, scaled to the range from -1 up to just below
    // 1. For example, 8388608 (half of 2^24) gives 0.
    return (seed >> 8) / double(1 << 24) * 2.0 - 1.0;
  }
  float sample(int take, std::size_t i) {
    const double t = double(i) / kRate;
    const double room = 0.0008 * noise();
    // Swings between 0 and 1 four times a second, like the rhythm of syllables.
    const double syllable = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
    // True for the first 150 ms of every half second: at t = 0.6 the remainder is 0.1 and the
    // burst is on, at t = 0.7 it is off.
    const bool burst = std::fmod(t, 0.5) < 0.15;
    // Voiced: a 140 Hz buzz with a few harmonics.
    double voiced = 0.0;
    for (int h = 1; h <= 6; ++h) voiced += std::sin(2.0 * std::numbers::pi * 140.0 * h * t) / h;
    // Sibilance: noise through a first-order high-pass.
    const double white = noise();
    // The difference of neighbouring noise samples cancels slow changes and keeps the fast ones.
    const double high = white - hissState;
    hissState = white;
    // Every take lies on the same faint room noise. Take 5, the default case, is the voiced sound
    // of take 1 at 0.3 instead of 0.08, almost four times as loud.
    switch (take) {
      case 0:
        return static_cast<float>(room);
      case 1:
        return static_cast<float>(room + 0.08 * syllable * voiced);
      case 2:
        return static_cast<float>(room + 0.01 * syllable * white);
      case 3:
        return static_cast<float>(room + (burst ? 0.1 * high : 0.05 * syllable * voiced));
      case 4:
        return static_cast<float>(room + (burst ? 0.02 * high : 0.006 * syllable * white));
      default:
        return static_cast<float>(room + 0.3 * syllable * voiced);
    }
  }
};

class CalibrationTest : public ::testing::Test {
 protected:
  // Declared before dsp, which is built with it, and so destroyed after it.
  RoomToneStore store;
  std::unique_ptr<VoiceDspManager> dsp = std::make_unique<VoiceDspManager>(store);

  // Sends whole blocks of 320 frames, 20 ms at kRate, so frames should be a multiple of 320. The
  // caller owns position, which lets the signal run on over several calls.
  void feed(std::size_t frames, int take, TakeSynth& synth, std::size_t& position) {
    std::vector<float> block(320);
    for (std::size_t done = 0; done < frames; done += block.size()) {
      for (float& v : block) v = synth.sample(take, position++);
      ASSERT_TRUE(dsp->processF32(block.data(), block.data(), 320));
    }
  }
  void recordTakes() {
    TakeSynth synth;
    for (int t = 0; t < 6; ++t) {
      ASSERT_TRUE(dsp->beginCalibrationTake(t)) << t;
      std::size_t position = 0;
      // Take 0 lasts 4 s, or 200 blocks, and the others 8 s, or 400 blocks. No call ends a take:
      // it must count as done once these frames are in.
      feed((t == 0 ? 4 : 8) * kRate, t, synth, position);
      ASSERT_EQ(dsp->calibrationTakeFrames(), (t == 0 ? 4u : 8u) * kRate);
      ASSERT_EQ(dsp->calibration().takesDone(), uint32_t(t + 1));
    }
  }
  // Gives up after 100 seconds and then returns kRunning, which fails the caller's comparison with
  // kReady.
  int32_t waitForFit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (dsp->calibrationFitStatus() == Calibration::kRunning &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dsp->calibrationFitStatus();
  }
  VoiceDspSettings fit(unsigned threads) {
    dsp->calibration().setReplayThreads(threads);
    // These checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(dsp->startCalibrationFit());
    EXPECT_EQ(waitForFit(), Calibration::kReady);
    VoiceDspSettings r;
    EXPECT_TRUE(dsp->calibrationProfile(r.values, 70, r.noise, 257, &r.loudBaselineThreshold,
                                        &r.loudBaselineRatio));
    return r;
  }
};

TEST(CalibrationQuantile, RankOfTheFloorOfNq) {
  EXPECT_EQ(quantile({}, 0.5), -160.0);
  // With five values the rank is floor(5 * 0.5) = 2, and index 2 of the sorted 1 to 5 is 3.
  // Likewise 0.1 gives index 0 and 0.99 gives index 4.
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 0.5), 3.0);
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 0.1), 1.0);
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 0.99), 5.0);
  // Here floor(5 * 1.0) is 5, one past the end, so the last value is expected.
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 1.0), 5.0);
}

TEST(CalibrationReplay, EveryJobRunsOnceAndFailuresSurface) {
  for (unsigned threads : {1u, 3u, 8u}) {
    // 37 jobs do not divide evenly among 3 or 8 threads.
    std::vector<std::atomic<int>> hits(37);
    runReplay(37, threads, [&](int j) { hits[j].fetch_add(1); });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    // An exception thrown inside a job must reach the caller of runReplay, whichever thread ran
    // the job.
    EXPECT_THROW(runReplay(10, threads,
                           [](int j) {
                             if (j == 4) throw std::runtime_error("x");
                           }),
                 std::runtime_error);
  }
}

// Bytes of [p, p + bytes) that are in memory.
std::size_t residentBytes(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // mincore takes whole pages, so the start is rounded down and the end up. With 4096-byte pages,
  // 100 bytes at address 5000 become the range 4096 to 8192, one page.
  const auto begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
  std::vector<unsigned char> in((end - begin) / page);
  // On failure everything counts as resident, so a test for little memory fails and does not pass
  // by accident.
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return bytes;
  std::size_t n = 0;
  // Only the lowest bit of each entry tells whether the page is resident.
  for (unsigned char c : in) n += (c & 1) ? page : 0;
  return n;
}

TEST(CalibrationMemory, TheTakeSlotsAreResidentOnlyWhereATakeWrote) {
  RoomToneStore store;
  Calibration calibration(store, [](VoiceDspSettings&, float&) {});
  ASSERT_TRUE(calibration.valid());
  const std::size_t all = sizeof(float) * Calibration::kTakes * Calibration::kSlotSamples;
  // Measured before the read below, which could itself bring a page into memory.
  EXPECT_LT(residentBytes(calibration.takeSlot(0), all), all / 16);
  // A slot reads as silence before a take is recorded into it.
  EXPECT_EQ(calibration.takeSlot(5)[Calibration::kSlotSamples - 1], 0.0f);
}

TEST_F(CalibrationTest, TakesAreRecordedStrictlyInOrder) {
  EXPECT_FALSE(dsp->beginCalibrationTake(0));  // not prepared
  ASSERT_TRUE(dsp->prepare(kRate));
  TakeSynth synth;
  std::size_t pos = 0;
  ASSERT_TRUE(dsp->beginCalibrationTake(0));
  feed(4 * kRate, 0, synth, pos);
  ASSERT_TRUE(dsp->beginCalibrationTake(1));
  feed(8 * kRate, 1, synth, pos);
  // Takes 0 and 1 are done, so only 2 may follow; 3 skips one and 6 is past the last take.
  EXPECT_FALSE(dsp->beginCalibrationTake(3));
  EXPECT_FALSE(dsp->beginCalibrationTake(6));
  EXPECT_TRUE(dsp->beginCalibrationTake(2));
  EXPECT_FALSE(dsp->beginCalibrationTake(2));  // already armed
  EXPECT_FALSE(dsp->startCalibrationFit());    // a take is armed, five not done
  // The take holds the input as it arrived, clamped.
  std::vector<float> loud(320, 3.0f);
  ASSERT_TRUE(dsp->processF32(loud.data(), loud.data(), 320));
  EXPECT_EQ(dsp->calibration().takeSlot(2)[10], 1.25f);
  // Cancelling drops the whole series, including the two finished takes, so only take 0 can begin
  // afterwards.
  dsp->cancelRoomToneRetake();
  EXPECT_EQ(dsp->calibration().takesDone(), 0u);
  EXPECT_EQ(dsp->calibrationTakeFrames(), 0u);
  EXPECT_FALSE(dsp->beginCalibrationTake(1));
  EXPECT_TRUE(dsp->beginCalibrationTake(0));
}

TEST_F(CalibrationTest, SixTakesFitAProfileTheManagerAcceptsWithAnyThreadCount) {
  ASSERT_TRUE(dsp->prepare(kRate));
  recordTakes();
  EXPECT_FALSE(dsp->calibrationProfile(nullptr, 70, nullptr, 257, nullptr, nullptr));
  dsp->calibration().setReplayThreads(8);
  ASSERT_TRUE(dsp->startCalibrationFit());
  EXPECT_FALSE(dsp->startCalibrationFit());  // one fit at a time
  // Beginning a new series while the fit runs is refused at once, never waited out.
  const auto before = std::chrono::steady_clock::now();
  // A quick fit may already be over, and take 0 would then be accepted and start a new series.
  if (dsp->calibrationFitStatus() == Calibration::kRunning) {
    EXPECT_FALSE(dsp->beginCalibrationTake(0));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  }
  ASSERT_EQ(waitForFit(), Calibration::kReady);
  VoiceDspSettings eight;
  ASSERT_TRUE(dsp->calibrationProfile(eight.values, 70, eight.noise, 257,
                                      &eight.loudBaselineThreshold, &eight.loudBaselineRatio));
  float scratch[70];
  // One value short of 70, so the call must refuse although the fit is ready.
  EXPECT_FALSE(dsp->calibrationProfile(scratch, 69, eight.noise, 257, &eight.loudBaselineThreshold,
                                       &eight.loudBaselineRatio));
  EXPECT_FALSE(dsp->startCalibrationFit());  // a finished fit needs take 0 again

  // The manager must accept what its own fit produced.
  EXPECT_TRUE(dsp->setProfile(1, eight.values, 70, eight.noise, 257, eight.loudBaselineThreshold,
                              eight.loudBaselineRatio));
  EXPECT_EQ(eight.values[kDenoiseOn], 1.0f);
  EXPECT_EQ(eight.values[kDeessMode], 1.0f);
  EXPECT_EQ(eight.values[kHighPassOrder], 2.0f);
  EXPECT_GT(eight.noise[10], 0.0f);
  EXPECT_EQ(eight.noise[200], 0.0f);
  EXPECT_TRUE(eight.values[kDeessHz] == 4500.0f || eight.values[kDeessHz] == 6000.0f);
  EXPECT_GE(eight.loudBaselineRatio, 3.0f);
  EXPECT_LE(eight.loudBaselineRatio, 5.0f);

  // The same takes again, replayed on one thread.
  recordTakes();
  const VoiceDspSettings one = fit(1);
  // Compared exactly, without tolerance: the number of threads must not change a single bit that
  // matters to equality, so results may not depend on the order in which jobs finish.
  for (int i = 0; i < kVoiceDspValueCount; ++i) EXPECT_EQ(one.values[i], eight.values[i]) << i;
  for (int k = 0; k < 257; ++k) ASSERT_EQ(one.noise[k], eight.noise[k]) << k;
  EXPECT_EQ(one.loudBaselineThreshold, eight.loudBaselineThreshold);
  EXPECT_EQ(one.loudBaselineRatio, eight.loudBaselineRatio);
}

TEST_F(CalibrationTest, NoiseRefreshDerivesThePrintFromTheRetakenTone) {
  ASSERT_TRUE(dsp->prepare(kRate));
  ASSERT_TRUE(dsp->retakeRoomTone());
  EXPECT_EQ(dsp->calibrationFitStatus(), Calibration::kRunning);
  TakeSynth synth;
  std::size_t pos = 0;
  // This is 80320 frames, or 251 blocks: five seconds and one block more.
  feed(5 * kRate + 320, 0, synth, pos);
  ASSERT_EQ(waitForFit(), Calibration::kReady);
  VoiceDspSettings r;
  ASSERT_TRUE(dsp->calibrationProfile(r.values, 70, r.noise, 257, &r.loudBaselineThreshold,
                                      &r.loudBaselineRatio));
  EXPECT_GT(r.noise[20], 0.0f);
  EXPECT_EQ(r.values[kGateMode], 0.0f);
  // The room noise peaks at 0.0008, about -62 dB, so a floor taken from it lies well below -50.
  EXPECT_LT(r.values[kFloorDb], -50.0f);
  EXPECT_TRUE(
      dsp->setProfile(1, r.values, 70, r.noise, 257, r.loudBaselineThreshold, r.loudBaselineRatio));
}

TEST_F(CalibrationTest, CancelledRefreshEndsIdle) {
  ASSERT_TRUE(dsp->prepare(kRate));
  ASSERT_TRUE(dsp->retakeRoomTone());
  dsp->cancelRoomToneRetake();
  // The status is final only once the worker has stopped.
  dsp->calibration().waitForWorker();
  EXPECT_EQ(dsp->calibrationFitStatus(), Calibration::kIdle);
}

}  // namespace
}  // namespace qv::voice
