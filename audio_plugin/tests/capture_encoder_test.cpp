/*
 * Drives the capture side of VoiceCore from microphone samples to drained records. The fixture's
 * start prepares a core, capture pushes device blocks and encodes after each one, and drainV1 and
 * drainV2 empty the send ring in the two stream versions. Only the last test runs the real encoder
 * thread. Each test gets its own core, but the VoiceDspManager and the RoomToneStore are shared by
 * the whole process, so tests that start work there must end it.
 */
#include <gtest/gtest.h>
#include <opus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {
namespace {

using testing::DrainedRecord;
using testing::estimateFrequency;
using testing::parseV2;
using testing::sine;
using testing::TestDecoder;

// A core as the device host starts it, but with the encoder driven on the
// test thread (encodeReady) so that every step is deterministic.
class VoiceCapture : public ::testing::Test {
 protected:
  void start(int deviceRate) {
    // Replaces any earlier core, so a test can call start again in a loop and begin afresh.
    core = std::make_unique<VoiceCore>();
    ASSERT_TRUE(core->captureResampler(0).configure(deviceRate, 48000));
    ASSERT_TRUE(core->captureResampler(1).configure(deviceRate, 48000));
    ASSERT_TRUE(core->createEncoder());
    ASSERT_TRUE(core->ensureLocalDecoder());
    core->resetSendState(false);
    // The device host prepares the voice DSP whenever it starts capture.
    ASSERT_TRUE(VoiceDspManager::instance()->prepare(48000));
    core->captureMuted.store(false);
    core->captureRunning.store(true);
  }

  // Pushes float samples in device blocks and lets the encoder catch up.
  void capture(const std::vector<float>& samples, size_t block) {
    for (size_t done = 0; done < samples.size(); done += block) {
      // The last block may be shorter than the others.
      core->pushCaptureMono(samples.data() + done, std::min(block, samples.size() - done));
      core->encodeReady();
    }
  }

  std::vector<DrainedRecord> drainV2() {
    std::vector<DrainedRecord> records;
    std::vector<uint8_t> buffer(65536);
    // The result is the number of bytes written; a negative one means nothing could be drained.
    const int32_t n = core->drainV2(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_GE(n, 0);
    EXPECT_TRUE(parseV2(buffer.data(), n, records));
    return records;
  }

  // Version-1 stream as [u32 length][bytes] items.
  std::vector<std::vector<uint8_t>> drainV1() {
    std::vector<std::vector<uint8_t>> items;
    std::vector<uint8_t> buffer(65536);
    const int32_t n = core->drainV1(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_GE(n, 0);
    // Each item is a little-endian length followed by that many bytes: 3, 0, 0, 0 announces three
    // bytes, and the next item begins 7 bytes further on.
    for (int32_t pos = 0; pos + 4 <= n;) {
      const uint32_t l = buffer[pos] | (buffer[pos + 1] << 8) | (buffer[pos + 2] << 16) |
                         (static_cast<uint32_t>(buffer[pos + 3]) << 24);
      // The top byte was cast to unsigned first, since shifting it by 24 as an int could overflow.
      items.emplace_back(buffer.begin() + pos + 4, buffer.begin() + pos + 4 + l);
      pos += 4 + static_cast<int32_t>(l);
    }
    return items;
  }

  std::unique_ptr<VoiceCore> core;
};

TEST_F(VoiceCapture, SineAt44k1ComesOutAsOpusOfTheSameFrequency) {
  start(44100);
  const auto tone = sine(440.0, 44100 * 2, 44100, 0.3f);  // 2 s
  std::vector<DrainedRecord> records;
  // Drains after every fifth of a second: 8820 samples in 20 blocks of 441, about ten packets. Two
  // seconds make more packets than the ring's 64 places.
  for (size_t done = 0; done < tone.size(); done += 44100 / 5) {
    capture(std::vector<float>(tone.begin() + done, tone.begin() + done + 44100 / 5), 441);
    const auto got = drainV2();
    records.insert(records.end(), got.begin(), got.end());
  }
  // Two seconds are 100 frames of 20 ms; one may still be incomplete because of the resampler.
  ASSERT_GE(records.size(), 99u);
  TestDecoder decoder;
  std::vector<float> decoded;
  for (size_t i = 0; i < records.size(); ++i) {
    const DrainedRecord& r = records[i];
    EXPECT_EQ(r.sequence, i);
    // Positions count samples at 48 kHz, 960 for each 20 ms frame, whatever the device rate is.
    EXPECT_EQ(r.capturePosition, i * 960);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.flags & kFlagDiscontinuity, i == 0 ? kFlagDiscontinuity : 0);
    ASSERT_FALSE(r.packet.empty());
    ASSERT_EQ(opus_packet_get_nb_samples(r.packet.data(), static_cast<opus_int32>(r.packet.size()),
                                         48000),
              960);
    // The kind of the first frame is left open.
    if (i > 0) {
      EXPECT_EQ(r.kind, kKindVoiced);
    }
    // 5760 samples are 120 ms, the longest an Opus packet can be at 48 kHz.
    for (int16_t s : decoder.decode(&r.packet, 5760, false)) decoded.push_back(s / 32768.0f);
  }
  // Leaves out the first 200 ms, 9600 samples, so the start of the stream does not disturb the
  // estimate.
  const uint32_t skip = 48000 / 5;
  EXPECT_NEAR(
      estimateFrequency(decoded.data() + skip, static_cast<uint32_t>(decoded.size()) - skip, 48000),
      440.0, 1.0);
  const VoiceEncoderStats stats = core->encoderStats();
  EXPECT_EQ(stats.packets, records.size());
  EXPECT_EQ(stats.frameMs, 20);
  EXPECT_EQ(stats.bitrate, 64000) << "the encoder never runs below 64 kbit/s";
}

TEST_F(VoiceCapture, TheEncoderWakesTheDrainForWhatIsSentNotForEveryMutedFrame) {
  start(48000);
  const int fd = VoiceCore::sendWakeFd();
  ASSERT_GE(fd, 0);
  std::uint64_t unread = 0;
  // The descriptor belongs to the class and not to one core, so wakes from earlier tests are read
  // away before counting.
  [[maybe_unused]] const ssize_t earlier = ::read(fd, &unread, sizeof unread);  // other cores

  core->captureMuted.store(true);
  uint32_t wakes = core->sendWakes();
  // 9600 samples are ten frames, all of them muted.
  capture(std::vector<float>(960 * 10, 0.2f), 480);
  EXPECT_EQ(core->sendWakes() - wakes, 1u) << "the first muted entry only";
  EXPECT_EQ(drainV2().size(), 10u) << "the rest still drains";
  ASSERT_EQ(::read(fd, &unread, sizeof unread), static_cast<ssize_t>(sizeof unread));
  EXPECT_EQ(unread, 1u);

  core->captureMuted.store(false);
  // A new baseline, because sendWakes keeps counting over the life of the core.
  wakes = core->sendWakes();
  capture(sine(440.0, 960 * 10, 48000, 0.3f), 480);
  const auto records = drainV2();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(core->sendWakes() - wakes, records.size()) << "every sent frame wakes";
}

TEST_F(VoiceCapture, MutedCaptureYieldsWithheldRecordsOnlyForVersion2) {
  start(48000);
  core->captureMuted.store(true);
  capture(std::vector<float>(960 * 10, 0.2f), 480);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 10u);
  for (const auto& r : records) {
    EXPECT_EQ(r.kind, kKindWithheld);
    EXPECT_TRUE(r.flags & kFlagWithheld);
    EXPECT_TRUE(r.packet.empty()) << "24 bytes each";
  }
  // The same ten frames again, now for a version-1 drain, which returns nothing and yet empties
  // the ring.
  capture(std::vector<float>(960 * 10, 0.2f), 480);
  EXPECT_TRUE(drainV1().empty());
  EXPECT_EQ(core->sendEntriesWaiting(), 0u) << "version 1 consumes what it does not want";
}

TEST_F(VoiceCapture, LongSilenceSendsOneMarkerThenVoiceResumesWithDiscontinuity) {
  start(48000);
  std::vector<std::vector<uint8_t>> items;
  // One second is 50 frames, which fits the ring's 64 entries. Draining only at the end would lose
  // frames.
  for (int second = 0; second < 7; ++second) {
    capture(std::vector<float>(48000, 0.0f), 960);
    const auto got = drainV1();
    items.insert(items.end(), got.begin(), got.end());
  }
  ASSERT_FALSE(items.empty());
  size_t markers = 0;
  for (const auto& item : items) {
    // The end of sending is marked by an item of the single byte 0xFF.
    if (item == std::vector<uint8_t>{0xFF}) ++markers;
  }
  EXPECT_EQ(markers, 1u);
  // The marker comes last, so nothing was sent after it although the silence went on.
  EXPECT_EQ(items.back(), std::vector<uint8_t>{0xFF});
  EXPECT_LT(items.size(), 7u * 50u) << "withheld frames after the fade send nothing";

  // One voiced frame after the marker must be sent at once and flagged, because the receiver has a
  // gap before it.
  capture(sine(300.0, 960, 48000, 0.3f), 960);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, kKindVoiced);
  EXPECT_TRUE(records[0].flags & kFlagDiscontinuity);
}

TEST_F(VoiceCapture, DrainReportsTheRoomItNeedsAndKeepsTheEntry) {
  start(48000);
  capture(sine(300.0, 960, 48000, 0.3f), 960);
  ASSERT_EQ(core->sendEntriesWaiting(), 1u);
  std::vector<uint8_t> buffer(65536);
  // Too little room is answered with -(needed + 1): an entry of 100 bytes gives -101, and the next
  // line but one turns that back into 100.
  const int32_t probe = core->drainV2(buffer.data(), 24);
  ASSERT_LT(probe, -25) << "a voiced packet does not fit into 24 bytes";
  const int32_t needed = -probe - 1;
  // Even one byte too few must leave the entry in the ring.
  EXPECT_EQ(core->drainV2(buffer.data(), needed - 1), -(needed + 1));
  EXPECT_EQ(core->sendEntriesWaiting(), 1u);
  EXPECT_EQ(core->drainV2(buffer.data(), needed), needed);
  EXPECT_EQ(core->sendEntriesWaiting(), 0u);
  // The offset of one keeps -1 free to mean a call that cannot work at all, such as a null buffer
  // or no room.
  EXPECT_EQ(core->drainV2(nullptr, 10), -1);
  EXPECT_EQ(core->drainV2(buffer.data(), 0), -1);
  EXPECT_EQ(core->drainV1(buffer.data(), 0), -1);
}

TEST_F(VoiceCapture, LeanWirePairsFramesUntilAVersion1DrainRuns) {
  start(48000);
  core->setLeanWire(true);
  EncoderSettings s;
  s.frameMs = 40;
  core->applyEncoderSettings(s);
  std::vector<float> voicedThenQuiet = sine(300.0, 960, 48000, 0.3f);
  // One voiced frame followed by three almost silent ones. They pair as 0 with 1 and 2 with 3,
  // which gives two packets of 1920 samples, or 40 ms.
  voicedThenQuiet.resize(4 * 960, 0.001f);
  capture(voicedThenQuiet, 960);
  auto records = drainV2();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, kKindVoiced) << "voiced when either frame is";
  for (const auto& r : records) {
    EXPECT_EQ(opus_packet_get_nb_samples(r.packet.data(), static_cast<opus_int32>(r.packet.size()),
                                         48000),
              1920);
  }
  // The second packet begins at frame 2, position 1920.
  EXPECT_EQ(records[1].capturePosition, 2u * 960);
  EXPECT_EQ(core->encoderStats().frameMs, 40);

  std::vector<uint8_t> buffer(64);
  // The drain returns nothing, but the call alone ends the pairing, so the next two frames come
  // out as two 20 ms packets.
  EXPECT_EQ(core->drainV1(buffer.data(), 64), 0);
  capture(sine(300.0, 2 * 960, 48000, 0.3f), 960);
  records = drainV2();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(opus_packet_get_nb_samples(r.packet.data(), static_cast<opus_int32>(r.packet.size()),
                                         48000),
              960);
  }
}

TEST_F(VoiceCapture, FullSendRingKeepsTheOldestAndCountsTheRest) {
  start(48000);
  // Nothing is drained meanwhile, so the first 64 of 70 frames fill the ring and the newest 6 are
  // dropped. The last one kept has sequence 63.
  capture(sine(300.0, 70 * 960, 48000, 0.3f), 960);
  EXPECT_EQ(core->sendEntriesWaiting(), 64u);
  EXPECT_EQ(core->sendDrops(), 6u);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records.front().sequence, 0u);
  EXPECT_EQ(records.back().sequence, 63u);
}

TEST_F(VoiceCapture, UnmuteMidFrameZeroesTheEarlierPartAndMarksADiscontinuity) {
  start(48000);
  // Raw samples from the first frame on: bypass set before the send state starts.
  core->setVoiceDspBypass(1);
  core->resetSendState(false);
  ASSERT_TRUE(core->setArchiveSource(1));  // the sent voice goes to the room tap
  core->captureMuted.store(true);
  // Half a frame is captured muted and the other half unmuted, so the change falls in the middle
  // of a single frame.
  capture(std::vector<float>(480, 0.5f), 480);
  core->captureMuted.store(false);
  capture(std::vector<float>(480, 0.5f), 480);
  std::vector<int16_t> tapped(2048);
  uint64_t position = 0;
  // There is room for 2048 samples, so a result of 960 shows that just one frame was tapped.
  ASSERT_EQ(core->readDecodedRoom(0, tapped.data(), 2048, &position), 960);
  EXPECT_EQ(tapped[0], 0);
  EXPECT_EQ(tapped[479], 0);
  // 0.5 * 32768 = 16384: the unmuted half arrives unchanged, while the muted half is zero.
  EXPECT_EQ(tapped[480], 16384);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].flags & kFlagDiscontinuity);
}

TEST_F(VoiceCapture, ChannelMaskZeroIsHeardOnlyThroughTheUnprocessedPath) {
  start(48000);
  ASSERT_TRUE(core->setArchiveSource(1));
  std::vector<float> stereo(2 * 960);
  for (size_t i = 0; i < 960; ++i) {
    stereo[2 * i] = 0.2f;
    stereo[2 * i + 1] = 0.1f;
  }
  // An empty mask selects neither channel.
  core->setInputChannels(0, false);
  core->pushCaptureMultichannel(stereo.data(), 2, 960);
  std::vector<int16_t> tapped(960);
  uint64_t position = 0;
  ASSERT_EQ(core->readDecodedRoom(0, tapped.data(), 960, &position), 960);
  // Processed channel silent; the unprocessed mix of both at -3 dB.
  EXPECT_NEAR(tapped[900], std::lrint(0.3 * 32768.0 * 0.70710677), 2);
}

TEST_F(VoiceCapture, StereoS16NeedsA48kDeviceAndLevelStartsAtTheFloor) {
  start(44100);
  float peak = 0.0f;
  float rms = 0.0f;
  // Nothing has been captured yet, so both levels are at their lowest value.
  ASSERT_TRUE(core->inputLevelDb(&peak, &rms));
  EXPECT_FLOAT_EQ(peak, -120.0f);
  EXPECT_FLOAT_EQ(rms, -120.0f);
  const int16_t frames[4] = {1, 2, 3, 4};
  // Refused only because this core was started for 44.1 kHz.
  EXPECT_EQ(core->pushCaptureStereoS16(frames, 2), -1);
  EXPECT_FALSE(core->inputLevelDb(nullptr, &rms));
}

TEST_F(VoiceCapture, NonFiniteSamplesAreSilence) {
  start(48000);
  std::vector<float> frame(960, std::numeric_limits<float>::quiet_NaN());
  frame[10] = std::numeric_limits<float>::infinity();
  capture(frame, 960);
  // An ordinary frame follows, to show that the NaN samples left nothing behind in filters or
  // encoder that would spoil later audio.
  capture(sine(300.0, 960, 48000, 0.3f), 960);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, kKindQuiet);
  EXPECT_EQ(records[1].kind, kKindVoiced);
  float peak = 0.0f;
  float rms = 0.0f;
  core->inputLevelDb(&peak, &rms);
  EXPECT_TRUE(std::isfinite(peak) && std::isfinite(rms));
}

TEST_F(VoiceCapture, CaptureEncodeAndDrainAllocateNothingOnceWarm) {
  start(44100);
  const auto tone = sine(440.0, 44100, 44100, 0.3f);
  std::vector<uint8_t> buffer(65536);
  auto second = [&] {
    for (size_t done = 0; done < tone.size(); done += 441) {
      core->pushCaptureMono(tone.data() + done, 441);
      core->encodeReady();
      core->drainV2(buffer.data(), 65536);
    }
  };
  // The first pass lets buffers grow to their working size; only the second is counted.
  second();
  // Without the hook the count would be 0 in any case and the test would prove nothing.
  if (!testing::AllocationCounter::available()) GTEST_SKIP() << "no allocation hook here";
  // The counter sees only this thread, which is enough because capture, encoding and draining all
  // run on it here.
  testing::AllocationCounter::start();
  second();
  EXPECT_EQ(testing::AllocationCounter::stop(), 0u);
  // Guards against an empty success: two seconds give about 100 packets, so the passes did encode.
  EXPECT_GT(core->encoderStats().packets, 90u);
}

// ---- A muted microphone ----

// Muted frames are withheld, but whatever still listens to the microphone
// gets them: the room-tone retake records it, and with something playing
// the echo canceller keeps following it.
TEST_F(VoiceCapture, MutedCaptureStillFeedsTheRoomToneRetake) {
  start(48000);
  core->captureMuted.store(true);
  VoiceDspManager* dsp = VoiceDspManager::instance();
  // The store is shared by the process, so the test compares with its count from before.
  const uint64_t before = RoomToneStore::instance().publications();
  ASSERT_TRUE(dsp->retakeRoomTone());
  // Five seconds and one more frame of 960 samples, all muted.
  capture(std::vector<float>(5 * 48000 + 960, 0.05f), 480);
  EXPECT_EQ(RoomToneStore::instance().publications(), before + 1);
  // The manager outlives this test, so whatever the retake set going is cancelled and waited for
  // before the next test uses it.
  dsp->cancelRoomToneRetake();
  dsp->calibration().waitForWorker();
}

TEST_F(VoiceCapture, MutedCaptureReachesTheEchoCancellerOnlyWhileSomethingPlays) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing);
    start(48000);
    core->setAecMode(1);
    core->captureMuted.store(true);
    core->playoutRunning.store(true);
    // Half a second of far-end audio, as much as the queue takes.
    uint32_t queued = 0;
    // The condition includes playing, so the silent run queues nothing.
    for (uint32_t f = 0; playing && f < 25; ++f) {
      testing::WhisperRecord r;
      r.sequence = f;
      r.capturePosition = f * 960ull;
      r.codec = 3;
      r.channels = 1;
      r.payload = testing::rawPcmPayload(960, 0.2f, 0.0f, 1);
      const auto batch = testing::whisperBatch({r});
      // The queue may refuse some of the batches; only accepted ones count.
      if (core->enqueueWhisperFrames(0, batch.data(), static_cast<int32_t>(batch.size())) > 0)
        ++queued;
    }
    ASSERT_EQ(queued > 0, playing);
    std::vector<int16_t> out(960);
    for (int frame = 0; frame < 20; ++frame) {
      // Playout comes before capture in each round, so the far-end audio is known when the
      // microphone frame arrives.
      core->renderMonoS16(out.data(), 960);
      capture(std::vector<float>(960, 0.05f), 480);
    }
    EXPECT_EQ(core->remotePlaying(), playing);
    EXPECT_EQ(core->echoCanceller().ran(), playing);
    // Muted frames leave their records in both runs; only the work of the echo canceller differs.
    EXPECT_EQ(drainV2().size(), 20u);
  }
}

// The encoder thread sleeps until something changes: a frame held back to
// be paired is encoded as soon as it will not be paired any more.
TEST_F(VoiceCapture, EncoderThreadEncodesAHeldFrameOnceItIsNoLongerPaired) {
  struct Case {
    const char* name;
    void (*release)(VoiceCore&);
  };
  // Three changes that each end pairing, and each must wake the sleeping thread by itself.
  const Case cases[] = {
      {"lean wire off", [](VoiceCore& c) { c.setLeanWire(false); }},
      {"20 ms frames",
       [](VoiceCore& c) {
         EncoderSettings s;
         s.frameMs = 20;
         c.applyEncoderSettings(s);
       }},
      {"a version-1 drain",
       [](VoiceCore& c) {
         uint8_t buffer[64];
         c.drainV1(buffer, sizeof buffer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(48000);
    core->setLeanWire(true);
    EncoderSettings s;
    s.frameMs = 40;
    core->applyEncoderSettings(s);
    ASSERT_TRUE(core->startEncoderThread());
    // A single 20 ms frame is half of a 40 ms packet, so the thread keeps it and waits for a
    // partner.
    core->pushCaptureMono(sine(300.0, 960, 48000, 0.3f).data(), 960);
    // Lets the thread find the frame and hold it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Shows that the frame really is held, otherwise the release below would prove nothing.
    EXPECT_EQ(core->sendEntriesWaiting(), 0u);
    c.release(*core);
    // Polls up to 10000 times, 1 ms apart, so a slow machine gets at least ten seconds while a
    // quick one goes on at once.
    for (int i = 0; i < 10000 && core->sendEntriesWaiting() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(core->sendEntriesWaiting(), 1u);
    // The thread is joined in every round, because the next start destroys this core.
    core->captureRunning.store(false);
    core->joinEncoderThread();
  }
}

}  // namespace
}  // namespace qv::voice
