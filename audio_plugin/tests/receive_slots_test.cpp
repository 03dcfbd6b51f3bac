/*
 * Drives the receive side of a voice core: encoded packets go in by slot, and decoded frames,
 * mixed blocks, taps and counters are read back. Plain batches are decoded in arrival order, while
 * whisper records carry sequence numbers and pass through reordering, waiting and concealment
 * first. A manual clock replaces real time, so a wait expires exactly when a test advances the
 * clock and then runs the decode scheduler. Opus output is compared sample for sample with a
 * separate reference decoder, which also shows whether a decoder's state was disturbed. Raw PCM
 * frames encode their sequence number in their sample value, so a played frame can be identified.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"

namespace qv::voice {
namespace {

using testing::appendWhisper;
using testing::packetBatch;
using testing::rawPcmPayload;
using testing::TestDecoder;
using testing::TestEncoder;
using testing::whisperBatch;
using testing::WhisperRecord;

// Time in milliseconds that moves only when a test advances it. The static function matches a
// plain callback with a context pointer. Advancing is a load followed by a store, so one thread at
// a time may do it.
struct ManualClock {
  std::atomic<double> now{1000.0};
  static double read(void* self) { return static_cast<ManualClock*>(self)->now.load(); }
  void advance(double ms) { now.store(now.load() + ms); }
};

// One decoded frame as taken from a slot. Without a side channel, the side samples stay at zero
// and the descriptor says so.
struct Frame {
  std::vector<int16_t> mid;
  std::vector<int16_t> side;
  FrameDescriptor d;
};

class VoiceReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_unique<VoiceCore>();
    // The core keeps using the address of the clock member. The clock is declared before the core,
    // so it is destroyed after it.
    core->setClock(&ManualClock::read, &clock);
    // Enqueueing is refused with -1 while nothing runs, so the flag is set here instead of
    // starting a real playout.
    core->playoutRunning.store(true);
  }

  // Takes the decoded frames of a slot in ring order, as the render does.
  std::vector<Frame> takeFrames(int slot) {
    std::vector<Frame> frames;
    ReceiveSlot& s = core->slot(slot);
    FrameDescriptor d{};
    while (s.nextFrame(d)) {
      Frame f;
      f.d = d;
      // The descriptor tells the frame length before the samples are copied out, so both buffers
      // must be sized from it first. Mono frames pass a null side pointer.
      f.mid.resize(d.samples);
      f.side.resize(d.samples);
      s.takeFrame(d, f.mid.data(), d.sidePresent ? f.side.data() : nullptr);
      frames.push_back(std::move(f));
    }
    return frames;
  }

  static std::vector<int16_t> concatMid(const std::vector<Frame>& frames) {
    std::vector<int16_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.mid.begin(), f.mid.end());
    return all;
  }

  // A raw PCM frame whose samples identify its sequence number.
  static WhisperRecord rawFrame(uint64_t seq) { return rawFrame(seq, seq); }
  // The sequence number decides order, while the value sets the constant sample level, value /
  // 1000 of full scale. The value must stay below 1000, or the level leaves the 16-bit range.
  static WhisperRecord rawFrame(uint64_t seq, uint64_t value) {
    WhisperRecord r;
    r.sequence = seq;
    r.capturePosition = seq * 960;
    r.codec = 3;
    r.payload = rawPcmPayload(960, static_cast<float>(value) / 1000.0f, 0.0f, 1);
    return r;
  }

  static int16_t rawValue(uint64_t seq) {
    // The level that a raw frame should decode to: sequence 10 gives 0.01 * 32768 = 327.68,
    // rounded to 328.
    return static_cast<int16_t>(std::lrint(static_cast<float>(seq) / 1000.0f * 32768.0f));
  }

  int32_t enqueue(int slot, const std::vector<WhisperRecord>& records) {
    const auto batch = whisperBatch(records);
    return core->enqueueWhisperFrames(slot, batch.data(), static_cast<int32_t>(batch.size()));
  }

  ManualClock clock;
  std::unique_ptr<VoiceCore> core;
};

std::vector<std::vector<uint8_t>> speechPackets(uint32_t frames, int bitrate = 32000,
                                                int frameSamples = 960) {
  // One encoder makes all packets, so each depends on the ones before it and a decoder must see
  // them in order to reproduce the same samples.
  TestEncoder enc(bitrate, true, 20);
  const auto pcm = testing::speechLike(frames * frameSamples);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t f = 0; f < frames; ++f) {
    packets.push_back(enc.encode(pcm.data() + static_cast<size_t>(f) * frameSamples, frameSamples));
  }
  return packets;
}

// ---- Plain packet batches ----

TEST_F(VoiceReceive, PlainBatchValidation) {
  const auto packets = speechPackets(65);
  auto batchOf = [&](size_t n) {
    return packetBatch(std::vector<std::vector<uint8_t>>(packets.begin(), packets.begin() + n));
  };
  std::vector<uint8_t> invalidToc = {0x03, 0x00};  // code 3 with no frames
  std::vector<uint8_t> stereoPacket;
  {
    TestEncoder stereo(64000, false, 0, 2);
    // 1920 values are read as 960 interleaved left and right pairs, one 20 ms stereo frame.
    const auto pcm = testing::sine(440.0, 1920, 48000);
    stereoPacket = stereo.encode(pcm.data(), 960);
  }
  auto truncated = batchOf(2);
  truncated.pop_back();
  auto zeroLength = batchOf(1);
  // A good packet followed by a record of length 0: one bad record must refuse the whole batch.
  zeroLength.insert(zeroLength.end(), {0, 0, 0, 0});
  // The length is little-endian, 0x04FC = 1276. The batch really holds that many bytes, so it is
  // refused for the length itself and not for running past its end.
  std::vector<uint8_t> tooLong = {0xFC, 0x04, 0, 0};  // declares 1,276 bytes
  tooLong.resize(4 + 1276, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> batch;
    int32_t expected;  // 0 = accepted (length)
  };
  const Case cases[] = {
      {"64 packets", batchOf(64), 0},
      {"65 packets", batchOf(65), -1},
      {"zero length", zeroLength, -1},
      {"length 1276", tooLong, -1},
      {"runs past the end", truncated, -1},
      {"invalid packet", packetBatch({packets[0], invalidToc}), -1},
      {"mixed channels", packetBatch({packets[0], stereoPacket}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t rc =
        core->enqueueEncodedFrames(2, c.batch.data(), static_cast<int32_t>(c.batch.size()));
    EXPECT_EQ(rc, c.expected == 0 ? static_cast<int32_t>(c.batch.size()) : c.expected);
    // Clears the slot, so that the 64 frames accepted in the first case do not take up the room of
    // the next ones.
    core->releaseSource(2);
  }
  const auto ok = batchOf(1);
  EXPECT_EQ(core->enqueueEncodedFrames(8, ok.data(), static_cast<int32_t>(ok.size())), -1)
      << "the auxiliary slot takes whisper frames only";
  core->playoutRunning.store(false);
  EXPECT_EQ(core->enqueueEncodedFrames(0, ok.data(), static_cast<int32_t>(ok.size())), -1)
      << "refused while nothing runs";
}

TEST_F(VoiceReceive, PlainBatchThatDoesNotFitLeavesNoTrace) {
  const auto packets = speechPackets(65);
  TestDecoder reference;
  std::vector<int16_t> expected;
  for (const auto& p : packets) {
    // 5760 samples are 120 ms at 48 kHz, the longest duration one Opus packet can have, so the
    // buffer fits any packet.
    const auto pcm = reference.decode(&p, 5760, false);
    expected.insert(expected.end(), pcm.begin(), pcm.end());
  }
  std::vector<Frame> played;
  // 63 frames leave room for one more 20 ms frame only.
  for (size_t i = 0; i < 63; i += 9) {
    const auto b = packetBatch(std::vector<std::vector<uint8_t>>(
        packets.begin() + i, packets.begin() + std::min<size_t>(i + 9, 63)));
    ASSERT_GT(core->enqueueEncodedFrames(0, b.data(), static_cast<int32_t>(b.size())), 0);
  }
  const auto lastTwo = packetBatch({packets[63], packets[64]});
  // Zero means that there is no room now and the same batch may be offered again, unlike -1 for a
  // malformed batch. With 63 frames waiting, two more would make 65.
  EXPECT_EQ(core->enqueueEncodedFrames(0, lastTwo.data(), static_cast<int32_t>(lastTwo.size())), 0);
  // The counter goes up by one for the refused batch, not by its two packets.
  EXPECT_EQ(core->receiveDrops(), 1u);
  played = takeFrames(0);
  EXPECT_EQ(core->enqueueEncodedFrames(0, lastTwo.data(), static_cast<int32_t>(lastTwo.size())),
            static_cast<int32_t>(lastTwo.size()));
  const auto rest = takeFrames(0);
  played.insert(played.end(), rest.begin(), rest.end());
  // An Opus decoder predicts from its past, so decoding even the first packet of the refused batch
  // would change the samples of the second attempt.
  EXPECT_EQ(concatMid(played), expected) << "the refused batch must not advance the decoder";
}

TEST_F(VoiceReceive, StereoBatchesSplitIntoMidAndSideAndReportTheChannelChange) {
  TestEncoder stereoEnc(96000, false, 0, 2);
  std::vector<float> pcm(2 * 960 * 4);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // The channels differ in frequency, level and sign, so swapped channels or a wrong sign in mid
    // or side cannot go unnoticed.
    pcm[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    pcm[2 * i + 1] = static_cast<float>(-0.3 * std::sin(2 * M_PI * 660.0 * i / 48000.0));
  }
  std::vector<std::vector<uint8_t>> stereo;
  for (int f = 0; f < 4; ++f) stereo.push_back(stereoEnc.encode(pcm.data() + f * 1920, 960));
  const auto mono = speechPackets(2);

  ::testing::internal::CaptureStderr();
  const auto monoBatch = packetBatch(mono);
  ASSERT_GT(core->enqueueEncodedFrames(1, monoBatch.data(), static_cast<int32_t>(monoBatch.size())),
            0);
  // The same slot now turns from mono to stereo in the middle of its stream.
  const auto stereoBatch = packetBatch(stereo);
  ASSERT_GT(
      core->enqueueEncodedFrames(1, stereoBatch.data(), static_cast<int32_t>(stereoBatch.size())),
      0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("audio.rx channels=2 slot=1\n"), std::string::npos) << log;

  int32_t lastChannels = 0, stereoFrames = 0, changes = 0, active = 0;
  core->rxStereo(&lastChannels, &stereoFrames, &changes, &active);
  EXPECT_EQ(lastChannels, 2);
  EXPECT_EQ(stereoFrames, 4);
  EXPECT_EQ(changes, 2) << "unknown -> mono -> stereo";

  // This decoder has not seen the mono packets, so the slot must also decode the stereo part from
  // a fresh state to match it.
  TestDecoder reference(2);
  const auto frames = takeFrames(1);
  ASSERT_EQ(frames.size(), 6u);
  for (size_t f = 0; f < stereo.size(); ++f) {
    // The first two frames in the ring are the mono ones, so stereo packet f is frame 2 + f.
    const Frame& got = frames[2 + f];
    ASSERT_TRUE(got.d.sidePresent);
    const auto lr = reference.decode(&stereo[f], 5760, false);
    for (size_t i = 0; i < got.mid.size(); ++i) {
      const int l = lr[2 * i];
      const int r = lr[2 * i + 1];
      // The sum is formed in int because two 16-bit samples can exceed 16 bits. Division rounds
      // toward zero: 3 and -6 give a mid of -3 / 2 = -1 and a side of 9 / 2 = 4, where a shift
      // would give a mid of -2.
      ASSERT_EQ(got.mid[i], (l + r) / 2) << i;
      ASSERT_EQ(got.side[i], (l - r) / 2) << i;
    }
  }
}

// ---- Whisper frames ----

TEST_F(VoiceReceive, WhisperFramesPlayInSequenceOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> arrivals;  // batches, 1 ms apart
    double waitAfterMs;
    std::vector<uint64_t> played;
    uint64_t lost;
  };
  const Case cases[] = {
      {"reordered within the wait", {{10, 12}, {11}}, 0, {10, 11, 12}, 0},
      {"missing frame given up after the wait", {{10, 12}}, 60, {10, 12}, 1},
      {"missing frame still awaited", {{10, 12}}, 59, {10}, 0},
      {"more than 8 waiting",
       {{10, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
       0,
       {10, 12, 13, 14, 15, 16, 17, 18, 19, 20},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& batch : c.arrivals) {
      std::vector<WhisperRecord> records;
      for (uint64_t seq : batch) records.push_back(rawFrame(seq));
      ASSERT_GT(enqueue(3, records), 0);
      clock.advance(1);
    }
    // The loop above already advanced 1 ms after the last batch, so subtracting it leaves exactly
    // the stated wait since that arrival. A gap is still held at 59 ms and given up at 60 ms.
    clock.advance(c.waitAfterMs - 1);
    // No further packet arrives to trigger decoding, so the scheduler must notice the expired wait
    // by itself. In the last case no time has passed, and frame 11 is given up because nine
    // frames, 12 to 20, are waiting.
    core->runDecodeScheduler();
    std::vector<uint64_t> played;
    for (const auto& f : takeFrames(3)) {
      ASSERT_EQ(f.mid.size(), 960u);
      // Turns the level back into a sequence number: 328 / 32.768 = 10.01, which rounds to 10. The
      // next check catches levels that merely round to a valid number.
      played.push_back(static_cast<uint64_t>(std::lrint(f.mid[0] / 32.768)));
      EXPECT_EQ(f.mid[0], rawValue(played.back()));
    }
    EXPECT_EQ(played, c.played);
    EXPECT_EQ(core->queueCounters(3).lost, c.lost);
    core->releaseSource(3);
  }
}

TEST_F(VoiceReceive, WhisperRefusesUnusableRecordsAndCountsLateAndDuplicate) {
  WhisperRecord codec2 = rawFrame(1);
  codec2.codec = 2;
  WhisperRecord threeChannels = rawFrame(1);
  threeChannels.channels = 3;
  // Unusable records are counted and skipped, and the call still succeeds, unlike a plain batch,
  // where one bad packet refuses everything.
  ASSERT_GT(enqueue(4, {codec2, threeChannels}), 0);
  EXPECT_EQ(core->queueCounters(4).refused, 2u);
  EXPECT_TRUE(takeFrames(4).empty());

  ASSERT_GT(enqueue(4, {rawFrame(5), rawFrame(6)}), 0);
  // After 5 and 6 have been played out, 6 repeats the last one, 4 is older than it, the first 7 is
  // new and the second 7 repeats again. That leaves the three frames 5, 6 and 7.
  ASSERT_GT(enqueue(4, {rawFrame(6), rawFrame(4), rawFrame(7), rawFrame(7)}), 0);
  const auto counters = core->queueCounters(4);
  EXPECT_EQ(counters.duplicate, 2u) << "each the last popped one";
  EXPECT_EQ(counters.late, 1u);
  EXPECT_EQ(takeFrames(4).size(), 3u);
}

TEST_F(VoiceReceive, RawPcmThatFailsToDecodePlaysSilence) {
  WhisperRecord bad = rawFrame(1);
  bad.channels = 2;
  // An odd byte count cannot hold whole 16-bit or float samples for two channels. The frame still
  // takes its 960 samples of time as silence, so later audio is not pulled forward, and it counts
  // as lost.
  bad.payload.assign(1921, 0);
  ASSERT_GT(enqueue(5, {bad}), 0);
  const auto frames = takeFrames(5);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].mid, std::vector<int16_t>(960, 0));
  EXPECT_TRUE(frames[0].d.sidePresent);
  EXPECT_EQ(core->queueCounters(5).lost, 1u);
}

TEST_F(VoiceReceive, FrameFloorFollowsLongFramesWithoutTheLeanWire) {
  for (const int frameSamples : {960, 1920}) {
    SCOPED_TRACE(frameSamples);
    const auto packets = speechPackets(1, 32000, frameSamples);
    WhisperRecord r;
    r.payload = packets[0];
    ASSERT_GT(enqueue(6, {r}), 0);
    VoiceReceiveStats stats{};
    ASSERT_TRUE(core->receiveStats(6, stats));
    // A 40 ms frame (1920 samples) raises the floor to 60 ms, while a 20 ms frame leaves it at
    // zero.
    EXPECT_FLOAT_EQ(stats.frameFloorMs, frameSamples == 1920 ? 60.0f : 0.0f);
    EXPECT_DOUBLE_EQ(stats.frameMs, frameSamples / 48.0);
    core->releaseSource(6);
  }
}

// Speech through the whisper path with reordering, losses, late and repeated
// frames must decode exactly as an in-order decoder that conceals the same
// gaps: packet-loss concealment, then in-band FEC from the frame after a gap
// of up to six, and at most six concealed frames for longer gaps.
TEST_F(VoiceReceive, OpusSpeechIsReorderedConcealedAndRecoveredByFec) {
  constexpr uint64_t kFrames = 120;
  const auto packets = speechPackets(kFrames);
  for (const auto& p : packets) ASSERT_GT(p.size(), 2u) << "test speech must keep talking";

  const std::set<uint64_t> neverSent = {7, 20, 21, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
  const std::set<uint64_t> swapped = {60, 80};  // each arrives after its successor
  const uint64_t lateFrame = 90;                // arrives 200 ms late
  const uint64_t repeated = 100;                // sent twice

  auto record = [&](uint64_t seq) {
    WhisperRecord r;
    r.sequence = seq;
    r.capturePosition = seq * 960;
    r.payload = packets[seq];
    return r;
  };
  std::vector<uint64_t> order;
  for (uint64_t seq = 0; seq < kFrames; ++seq) {
    if (neverSent.count(seq) || seq == lateFrame) continue;
    if (swapped.count(seq)) continue;
    order.push_back(seq);
    // The swapped frame follows its successor, so the order runs 59, 61, 60, 62. At sequence 0 the
    // subtraction wraps to a huge number that is not in the set.
    if (swapped.count(seq - 1)) order.push_back(seq - 1);
    // Both conditions hold at 100, so the order there is 100, 90, 100: the late frame comes ten 20
    // ms steps after its turn, and the repeat is still recognised behind it.
    if (seq == lateFrame + 10) order.push_back(lateFrame);
    if (seq == repeated) order.push_back(repeated);
  }
  std::vector<Frame> played;
  for (uint64_t seq : order) {
    ASSERT_GT(enqueue(0, {record(seq)}), 0);
    clock.advance(20);
    core->runDecodeScheduler();
    const auto frames = takeFrames(0);
    played.insert(played.end(), frames.begin(), frames.end());
  }

  // The in-order reference.
  TestDecoder reference;
  std::vector<int16_t> expected;
  uint64_t plc = 0;
  uint64_t fec = 0;
  uint64_t lost = 0;
  auto add = [&](const std::vector<int16_t>& pcm) {
    expected.insert(expected.end(), pcm.begin(), pcm.end());
  };
  uint64_t gap = 0;
  for (uint64_t seq = 0; seq < kFrames; ++seq) {
    if (neverSent.count(seq) || seq == lateFrame) {
      ++gap;
      continue;
    }
    if (gap > 0) {
      lost += gap;
      // A gap of 1 is one FEC frame; a gap of 2 is one PLC frame and one FEC frame; a gap of 10 is
      // six PLC frames without FEC, because i stops at 6 and does not reach the gap length.
      const uint64_t fill = std::min<uint64_t>(gap, 6);
      for (uint64_t i = 1; i <= fill; ++i) {
        if (i == gap) {
          // FEC data for a lost frame travels in the packet after it, so that packet is decoded
          // twice: here for the gap, and then normally for its own audio.
          add(reference.decode(&packets[seq], 960, true));
          ++fec;
        } else {
          add(reference.decode(nullptr, 960, false));
          ++plc;
        }
      }
      gap = 0;
    }
    add(reference.decode(&packets[seq], 5760, false));
  }
  EXPECT_EQ(concatMid(played), expected);
  const auto counters = core->queueCounters(0);
  // 14 frames are lost: 7, the pair 20 and 21, the ten from 40, and the late 90. Three of them
  // come back by FEC and seven by PLC.
  EXPECT_EQ(counters.lost, lost);
  EXPECT_EQ(counters.fecFrames, fec);
  EXPECT_EQ(counters.plcFrames, plc);
  EXPECT_EQ(counters.late, 1u);
  EXPECT_EQ(counters.duplicate, 1u);
  EXPECT_EQ(plc, 6u + 1u) << "a 10-frame gap fills six, the 2-frame gap one plus FEC";

  VoiceBufferStats stats{};
  ASSERT_TRUE(core->bufferStats(0, stats));
  // Concealed counts every lost frame, also the four of the long gap for which nothing was
  // generated.
  EXPECT_EQ(stats.concealed, lost);
  EXPECT_EQ(stats.fecFrames, fec);
  EXPECT_EQ(stats.plcFrames, plc);
}

TEST_F(VoiceReceive, PlayoutPrimesAtTheSlotsConfiguredDelay) {
  struct Case {
    bool configure;
    float targetMs;
    uint32_t primeFrames;
  };
  // Slots start at 40 ms target and 100 ms maximum, so they prime at 100 ms.
  const Case cases[] = {{false, 40.0f, 5}, {true, 200.0f, 10}};
  std::vector<int16_t> out(960);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetMs);
    if (c.configure) {
      ASSERT_TRUE(core->setBufferConfig(0, c.targetMs, 600.0f, false));
    }
    uint64_t seq = 0;
    // Stops one frame short of the priming depth: 4 frames of 20 ms for 100 ms, or 9 for 200 ms.
    // Sequences start at 100 so that the first real sample cannot be mistaken for silence.
    for (; seq + 1 < c.primeFrames; ++seq) ASSERT_GT(enqueue(0, {rawFrame(seq + 100)}), 0);
    core->mixBlock(out.data(), 960, nullptr);
    EXPECT_EQ(out[0], 0);
    ASSERT_GT(enqueue(0, {rawFrame(seq + 100)}), 0);
    // The silent block above must not use up a waiting frame, so playout starts with the very
    // first one.
    core->mixBlock(out.data(), 960, nullptr);
    EXPECT_EQ(out[0], rawValue(100));
    VoiceBufferStats stats{};
    ASSERT_TRUE(core->bufferStats(0, stats));
    EXPECT_FLOAT_EQ(stats.targetMs, c.targetMs);
    EXPECT_EQ(core->releaseSource(0), 1);
  }
}

TEST_F(VoiceReceive, SlotGainShapesPlayoutButNotTheRoomTap) {
  ASSERT_TRUE(core->setSourceGain(0, 0.0f));
  // Refused gains leave the earlier gain of 0 in force, which the silent mix below confirms.
  EXPECT_FALSE(core->setSourceGain(0, 1.5f));
  EXPECT_FALSE(core->setSourceGain(0, NAN));
  // Five frames reach the 100 ms at which a slot starts to play; with fewer, the mix would be
  // silent whatever the gain.
  for (uint64_t seq = 0; seq < 5; ++seq) ASSERT_GT(enqueue(0, {rawFrame(seq, 300)}), 0);
  std::vector<int16_t> out(960);
  core->mixBlock(out.data(), 960, nullptr);
  EXPECT_EQ(out[500], 0);
  std::vector<int16_t> tapped(960);
  uint64_t position = 0;
  EXPECT_EQ(core->readDecodedRoom(0, tapped.data(), 960, &position), 960);
  EXPECT_EQ(tapped[500], rawValue(300));
}

TEST_F(VoiceReceive, AnalysisTapCarriesOnlyTheChosenSourceAfterTheSwitch) {
  ASSERT_GT(enqueue(1, {rawFrame(1)}), 0);
  ASSERT_TRUE(core->setAnalysisSourceSlot(2));
  ASSERT_GT(enqueue(1, {rawFrame(2)}), 0);
  ASSERT_GT(enqueue(2, {rawFrame(3)}), 0);
  std::vector<int16_t> got(2048);
  uint64_t position = 0;
  // The first argument picks the tap, not a slot. 2048 samples are asked for and 960 arrive: the
  // slot 1 frames from before and after the switch are both absent.
  ASSERT_EQ(core->readDecodedRoom(1, got.data(), 2048, &position), 960);
  EXPECT_EQ(got[0], rawValue(3));
  EXPECT_FALSE(core->setAnalysisSourceSlot(9));
  EXPECT_EQ(core->releaseSource(2), 1);
  EXPECT_EQ(core->analysisSourceSlot(), -1) << "releasing the analysed source ends the analysis";
}

TEST_F(VoiceReceive, DecodePathAllocatesNothingOnceWarm) {
  const auto packets = speechPackets(40);
  std::vector<int16_t> out(960);
  std::vector<std::vector<uint8_t>> batches;
  for (uint64_t seq = 0; seq < packets.size(); ++seq) {
    WhisperRecord r;
    r.sequence = seq;
    r.payload = packets[seq];
    // Batches are built in advance, since building them allocates and would be counted against the
    // decode path.
    batches.push_back(whisperBatch({r}));
  }
  auto step = [&](size_t i) {
    core->enqueueWhisperFrames(0, batches[i].data(), static_cast<int32_t>(batches[i].size()));
    clock.advance(20);
    core->runDecodeScheduler();
    core->mixBlock(out.data(), 960, nullptr);
  };
  for (size_t i = 0; i < 10; ++i) step(i);
  if (!testing::AllocationCounter::available()) GTEST_SKIP() << "no allocation hook here";
  testing::AllocationCounter::start();
  for (size_t i = 10; i < batches.size(); ++i) {
    // Skips 14, 21, 28 and 35, which leaves single gaps for the decoder to conceal.
    if (i % 7 == 0) continue;  // losses take the concealment path
    step(i);
  }
  EXPECT_EQ(testing::AllocationCounter::stop(), 0u);
  // Shows that the concealment path really ran, since otherwise the zero above would say nothing
  // about it.
  EXPECT_GT(core->queueCounters(0).plcFrames + core->queueCounters(0).fecFrames, 0u);
}

}  // namespace
}  // namespace qv::voice
