/*
 * Checks the lane without a native core or real time: a scripted core plays capture records and
 * keeps every batch written to it, and the virtual clock moves only when a test advances it. On
 * the way out, records built by addRecord pass through drainCaptureTo to a sender that collects
 * them, which needs the wire switched on first. On the way in, enqueueFrame turns an accepted
 * frame into one record in the core's batches, with or without the wire. The remaining tests cover
 * the byte layout and refusals of the frame codec, and how rung, decision and tuning set bitrate,
 * channels, buffer target and quality text.
 */
#include "room_media/lean/lean_audio_lane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <set>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "room_media/lean/murmurlink_frame_codec.h"

namespace qv::room_media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A voice core that hands out scripted drains and keeps every batch.
struct RecordingCore final : audio::AudioCoreV2 {
  std::set<std::string> missing;
  // Each entry is the full content of one drain, handed out from the front. With none left the
  // core reports 0 bytes.
  std::deque<Bytes> drains;
  std::optional<std::int32_t> drainResult;  // overrides the length when set
  std::vector<std::pair<std::uint32_t, Bytes>> batches;
  // 1 means the core took the batch; a test sets 0 to play a refusal.
  std::int32_t enqueueAnswer = 1;
  std::vector<std::string> calls;

  bool supports(const char* name) const override { return !missing.count(name); }
  bool setFrameMs(audio::AudioFrameMs) override { return calls.push_back("frameMs"), true; }
  // Keeps every target, so a test can read the latest one and also see that no further one was
  // applied.
  std::vector<double> bufferTargets;
  bool setBufferConfig(std::uint32_t, double target, double, bool) override {
    bufferTargets.push_back(target);
    return true;
  }
  bool setEncoderProfile(audio::AudioEncoderProfile p) override {
    calls.push_back(p == audio::AudioEncoderProfile::music ? "music" : "legacy");
    return true;
  }
  // The comma operator records the call and then returns true.
  bool setLeanWire(bool on) override { return calls.push_back(on ? "wireOn" : "wireOff"), true; }
  bool setEncoderLoss(std::uint32_t, bool) override { return true; }
  bool setEncoderBitrate(std::uint32_t, std::uint32_t) override { return true; }
  std::int32_t encodedChannels() override { return 1; }
  bool setEncoderChannels(std::uint32_t) override { return true; }
  bool setRoomPermitted(bool) override { return true; }
  bool setArchiveSource(audio::AudioArchiveSource) override { return true; }
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t slot, std::span<const std::uint8_t> batch) override {
    // The batch is a view of memory the lane owns, so it is copied to be read after the call.
    batches.emplace_back(slot, Bytes(batch.begin(), batch.end()));
    return enqueueAnswer;
  }
  std::optional<std::int32_t> readEncodedFramesV2(audio::EncodedDrainBuffer& buffer) override {
    // A scripted result returns before the buffer is touched or a drain is used up.
    if (drainResult) return drainResult;
    if (drains.empty()) return 0;
    // Moved out before pop_front destroys the element.
    Bytes next = std::move(drains.front());
    drains.pop_front();
    // A scripted drain has to fit the buffer. The 50 empty records of the silence test take 50 *
    // 24 = 1200 bytes.
    std::memcpy(buffer.data(), next.data(), next.size());
    return static_cast<std::int32_t>(next.size());
  }
  std::optional<audio::AudioBufferStats> bufferStats(std::uint32_t) override { return {}; }
  std::optional<audio::AudioInputLevel> inputLevel() override { return {}; }
};

// One version-2 send record: u32 length, u64 sequence, u64 capture, kind,
// flags, format, channels, payload (little-endian).
void addRecord(Bytes& out, std::uint64_t capture, std::uint8_t kind, std::uint8_t flags,
               Bytes payload, std::uint8_t format = 1) {
  // The length leaves out its own four bytes: 8 + 8 + 4 = 20 plus the payload. A payload of two
  // bytes gives 22 and a record of 26.
  const std::uint32_t length = 20 + static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  // The sequence stays zero, because the frame numbers the tests expect come from the capture
  // position: 96000 / 960 = 100.
  for (int i = 0; i < 8; ++i) out.push_back(0);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(capture >> (8 * i)));
  out.insert(out.end(), {kind, flags, format, 1});
  out.insert(out.end(), payload.begin(), payload.end());
}

// Records written for the core carry their numbers high byte first, unlike the capture records
// built above. The shift binds tighter than the or, so each byte lands below the ones before it.
std::uint64_t bigEndian(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

struct Sent {
  std::int64_t frame;
  Bytes bytes;
  int ms;
  bool voiced;
};

// The lane keeps references to the core and the clock and its resolver reads slots, so all three
// are declared before it and outlive it.
struct Lane : ::testing::Test {
  RecordingCore core;
  base::VirtualClock clock;
  std::map<std::string, std::uint32_t> slots;
  LeanAudioLane lane{core,
                     [this](const std::string& id) -> std::optional<std::uint32_t> {
                       // A known id keeps its slot even when all eight are taken; only a new id is
                       // turned away then.
                       if (auto it = slots.find(id); it != slots.end()) return it->second;
                       if (slots.size() >= 8) return std::nullopt;
                       // The size is read before the insertion, so the first peer gets slot 0.
                       const auto slot = static_cast<std::uint32_t>(slots.size());
                       slots[id] = slot;
                       return slot;
                     },
                     clock};
  std::vector<Sent> sent;
  LeanAudioLane::RangeSender sender =
      [this](std::int64_t frame, std::span<const std::uint8_t> bytes, std::size_t offset,
             std::size_t length, int ms, bool voiced) {
        // Copied, because the span belongs to the drain that is still running.
        const auto part = bytes.subspan(offset, length);
        sent.push_back({frame, Bytes(part.begin(), part.end()), ms, voiced});
      };

  LeanEnqueue enqueue(const std::string& id, std::int64_t n, Bytes payload, bool voiced = true,
                      int ms = 20, std::uint8_t cls = 0) {
    LeanInboundFrame f;
    f.frameNumber = n;
    // The payload was passed by value and lives until this function returns, which is as long as
    // the frame needs the pointer.
    f.bytes = payload.data();
    f.length = payload.size();
    f.voiced = voiced;
    f.frameMs = static_cast<std::uint8_t>(ms);
    f.kind = cls;
    return lane.enqueueFrame(id, f);
  }
};

TEST_F(Lane, DrainSendsOneShutoffPerSilenceAndSkipsOtherRecords) {
  EXPECT_EQ(lane.drainCaptureTo(sender), 0);  // wire off
  ASSERT_TRUE(lane.setWireNow(true));
  Bytes silence;
  // 50 quiet records without payload, frames 100 to 149.
  for (int i = 0; i < 50; ++i) addRecord(silence, 960u * (100 + i), 4, 0x04, {});
  core.drains.push_back(silence);
  // The result counts audio packets only. The shutoff does go out, with the number of the first
  // silent record, yet the drain returns 0.
  EXPECT_EQ(lane.drainCaptureTo(sender), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Bytes{0xFF});
  EXPECT_EQ(sent[0].frame, 100);
  EXPECT_FALSE(sent[0].voiced);

  Bytes mixed;
  addRecord(mixed, 960u * 150, 1, 0, {0x01}, 7);     // not Opus: skipped, mark kept
  addRecord(mixed, 960u * 151, 0, 0, {});            // empty: skipped
  addRecord(mixed, 960u * 152, 4, 0x04, {});         // still silent
  addRecord(mixed, 960u * 153, 1, 0, {0x10, 0xAA});  // a 40 ms SILK packet re-arms
  addRecord(mixed, 960u * 155, 2, 0, {0xF8, 0xBB});  // hangover counts as voiced
  addRecord(mixed, 960u * 156, 4, 0x04, {});
  core.drains.push_back(mixed);
  // Three packets go out but only the two with audio count. The shutoff for frame 156 is allowed
  // again because audio came in between.
  EXPECT_EQ(lane.drainCaptureTo(sender), 2);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].frame, 153);
  EXPECT_EQ(sent[1].ms, 40);
  EXPECT_TRUE(sent[2].voiced);
  EXPECT_EQ(sent[3].bytes, Bytes{0xFF});
}

TEST_F(Lane, DrainFailuresAreCaptureFailures) {
  ASSERT_TRUE(lane.setWireNow(true));
  Bytes broken;
  addRecord(broken, 0, 1, 0, {0xF8, 1});
  // Two bytes are left where a length needs four.
  broken.insert(broken.end(), {9, 0});  // a truncated length after a good record
  core.drains.push_back(broken);
  try {
    lane.drainCaptureTo(sender);
    // Reached only when nothing was thrown. The catch is written out because the test compares the
    // message as well.
    FAIL();
  } catch (const LeanCaptureFailure& e) {
    EXPECT_STREQ(
        e.what(),
        "LeanCaptureFailure: the native capture queue is unavailable (Truncated record length)");
  }
  EXPECT_EQ(sent.size(), 1u);  // records before the bad one went out
  // A negative result and one that is too large fail the same way, and the scripted drains are not
  // looked at.
  for (std::int32_t bad : {-1, 65537}) {
    core.drainResult = bad;
    EXPECT_THROW(lane.drainCaptureTo(sender), LeanCaptureFailure);
  }
}

TEST_F(Lane, EnqueueWritesOneWhisperRecordInPlayOrder) {
  EXPECT_EQ(enqueue("a", 100, {0xFC, 1, 2}), LeanEnqueue::accepted);
  EXPECT_EQ(enqueue("a", 101, {0x78, 1, 2}), LeanEnqueue::accepted);
  EXPECT_EQ(enqueue("a", 104, {0x78, 1, 2}), LeanEnqueue::accepted);
  // The repeat is refused before anything reaches the core, which is why five calls leave four
  // batches.
  EXPECT_EQ(enqueue("a", 104, {0x78, 1, 2}), LeanEnqueue::dropped);
  EXPECT_EQ(enqueue("a", 200, {0xFF}), LeanEnqueue::accepted);  // a shutoff, then a jump
  ASSERT_EQ(core.batches.size(), 4u);
  const Bytes& first = core.batches[0].second;
  // Four bytes of prefix, a header of 28 and three of payload make 35.
  ASSERT_EQ(first.size(), 4u + 28 + 3);
  // The prefix holds the record length without itself, 28 + 3 = 31, low byte first.
  EXPECT_EQ(first[0], 31);
  EXPECT_EQ(bigEndian(first, 4), 1u << 20);  // sequence
  // Frame 100 times 960 samples.
  EXPECT_EQ(bigEndian(first, 12), 96000u);   // capture position
  EXPECT_EQ(first[4 + 24], 1);               // voiced
  EXPECT_EQ(first[4 + 25], 1);               // Opus
  EXPECT_EQ(first[4 + 26], 2);               // the stereo bit of 0xFC
  EXPECT_EQ(first[4 + 27], 1);               // the first frame is a discontinuity
  // 0x78 lacks the bit 0x04 that marks stereo in 0xFC, so this record says one channel.
  EXPECT_EQ(core.batches[1].second[4 + 26], 1);
  EXPECT_EQ(core.batches[1].second[4 + 27], 0);
  // Frames 102 and 103 never came, and their two numbers stay free for them.
  EXPECT_EQ(bigEndian(core.batches[2].second, 4), (1u << 20) + 4);
  const Bytes& shutoff = core.batches[3].second;
  EXPECT_EQ(shutoff.size(), 32u);  // no payload
  EXPECT_EQ(shutoff[4 + 24], 0);   // quiet
  EXPECT_EQ(shutoff[4 + 27], 1);   // 96 numbers ahead
  // Forgetting the peer drops its numbering, so frame 5 starts at the base again instead of
  // counting as older than frame 200.
  lane.forget("a");
  EXPECT_EQ(enqueue("a", 5, {0x78}), LeanEnqueue::accepted);
  EXPECT_EQ(bigEndian(core.batches.back().second, 4), 1u << 20);
}

TEST_F(Lane, EnqueueRefusalsAndExtremeFrameNumbers) {
  // 1275 bytes is the largest payload taken. The refused frame does not use up its number, since
  // frame 1 is accepted right after it.
  EXPECT_EQ(enqueue("a", 1, Bytes(1276, 0x78)), LeanEnqueue::oversize);
  EXPECT_EQ(enqueue("a", 1, Bytes(1275, 0x78)), LeanEnqueue::accepted);
  // Together with "a" these seven peers fill all eight slots, so the ninth gets none.
  for (int i = 1; i < 8; ++i)
    EXPECT_EQ(enqueue("p" + std::to_string(i), 1, {0x78}), LeanEnqueue::accepted);
  EXPECT_EQ(enqueue("ninth", 1, {0x78}), LeanEnqueue::unavailable);
  // A batch the core refuses is reported like a missing slot.
  core.enqueueAnswer = 0;
  EXPECT_EQ(enqueue("a", 2, {0x78}), LeanEnqueue::unavailable);
  core.enqueueAnswer = 1;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(enqueue("a", kMax, {0x78}), LeanEnqueue::accepted);
  EXPECT_EQ(core.batches.back().second[4 + 27], 1);  // restarted with the mark
  // Further back than the numbers can say: late, never wrapped into a new number.
  EXPECT_EQ(enqueue("a", kMin, {0x78}), LeanEnqueue::dropped);
  // After dispose even a known peer with a slot is refused.
  lane.dispose();
  EXPECT_EQ(enqueue("a", 3, {0x78}), LeanEnqueue::unavailable);
}

TEST(MurmurlinkFrameCodec, WritesTheRecordByteForByte) {
  // The filler shows which bytes the writer leaves alone.
  Bytes buffer(64, 0xEE);
  const Bytes payload{0xF8, 0xFF, 0xFE};
  // The result of 31 counts header and payload, not the four prefix bytes, which the caller has to
  // fill in.
  const auto length = MurmurlinkFrameCodec::writeFrame(buffer, 6720, 1, MurmurlinkCodec::opusCelt,
                                                       1, 1'700'000'000'000ull, payload, 7, 0);
  ASSERT_EQ(length, 31u);
  const Bytes expected{0xEE, 0xEE, 0xEE, 0xEE,                          // prefix: the caller's
                       0,    0,    0,    0,    0,    0,    0,    7,     // sequence
                       0,    0,    0,    0,    0,    0,    0x1A, 0x40,  // sample position
                       0,    0,    0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00,  // wall clock ms
                       0,    1,    1,    1,    0xF8, 0xFF, 0xFE, 0xEE};
  // 36 bytes are compared: prefix, record and one more, which must still hold the filler. The
  // position 6720 appears as 0x1A40.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 36), expected);

  // A shorter payloadLength takes the first bytes; an empty payload is 28.
  EXPECT_EQ(
      MurmurlinkFrameCodec::writeFrame(buffer, 0, 2, MurmurlinkCodec::flac, 0, 0, payload, 0, 4, 2),
      30u);
  // The payload starts at 4 + 28 = 32, so a length of 2 fills bytes 32 and 33. Byte 34 still holds
  // the last payload byte of the first call.
  EXPECT_EQ(buffer[33], 0xFF);
  EXPECT_EQ(buffer[34], 0xFE);  // untouched beyond n
  EXPECT_EQ(
      MurmurlinkFrameCodec::writeFrame(buffer, 0, 1, MurmurlinkCodec::opusCelt, 0, 0, {}, 0, 0),
      28u);
  // A length may be neither negative nor more than the three bytes the payload has.
  for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{4}})
    EXPECT_THROW(MurmurlinkFrameCodec::writeFrame(buffer, 0, 1, MurmurlinkCodec::opusCelt, 0, 0,
                                                  payload, 0, 0, bad),
                 std::out_of_range);
  // The payload may already lie inside the destination.
  Bytes inPlace(40, 0);
  // Offset 32 is where the writer puts the payload, so source and destination are the same bytes
  // and must survive the header being written in front of them.
  inPlace[32] = 9;
  inPlace[33] = 8;
  EXPECT_EQ(MurmurlinkFrameCodec::writeFrame(inPlace, 0, 1, MurmurlinkCodec::opusCelt, 0, 0,
                                             std::span(inPlace).subspan(32, 2), 1, 0),
            30u);
  EXPECT_EQ(inPlace[32], 9);
  EXPECT_EQ(inPlace[33], 8);
}

TEST(MurmurlinkFrameCodec, CodecWireIds) {
  // The ids 1 to 6 are the enum values themselves; 0 and whatever lies above 6 is refused.
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(static_cast<int>(murmurlinkCodecFromWireId(id)), id);
  for (const int id : {0, 7, 255}) {
    try {
      murmurlinkCodecFromWireId(id);
      // Records a failure without leaving the loop, so the remaining ids are still tried.
      ADD_FAILURE() << id;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported codec id: " + std::to_string(id));
    }
  }
}

TEST(MurmurlinkFrameCodec, RefusesBadHeadersAndShortBuffers) {
  Bytes buffer(40);
  const Bytes payload{1, 2};
  // This call is valid. Each one below changes a single argument, so the exception can only come
  // from that one.
  EXPECT_EQ(MurmurlinkFrameCodec::writeFrame(buffer, 1, 1, MurmurlinkCodec::opusCelt, 0, 2, payload,
                                             3, 1),
            30u);
  // One and two channels are accepted, three are not.
  EXPECT_THROW(MurmurlinkFrameCodec::writeFrame(buffer, 1, 3, MurmurlinkCodec::opusCelt, 0, 2,
                                                payload, 3, 1),
               std::invalid_argument);
  // The value goes into a single header byte, which ends at 255.
  EXPECT_THROW(MurmurlinkFrameCodec::writeFrame(buffer, 1, 1, MurmurlinkCodec::opusCelt, 256, 2,
                                                payload, 3, 1),
               std::invalid_argument);
  // 4 is still accepted, as the FLAC record in the earlier test shows; 5 is the first value
  // refused.
  EXPECT_THROW(MurmurlinkFrameCodec::writeFrame(buffer, 1, 1, MurmurlinkCodec::opusCelt, 0, 2,
                                                payload, 3, 5),
               std::invalid_argument);
  // 4 + 28 + 9 = 41 bytes do not fit into 40. Running out of room is out_of_range, while a bad
  // header value is invalid_argument.
  EXPECT_THROW(MurmurlinkFrameCodec::writeFrame(buffer, 1, 1, MurmurlinkCodec::opusCelt, 0, 2,
                                                Bytes(9), 3, 1),
               std::out_of_range);
  // The boost changes the text of the high rung only; Standard reads the same with it.
  EXPECT_EQ(LeanAudioLane::tierText(AudioRung::high, false), "High (96 kbps)");
  EXPECT_EQ(LeanAudioLane::tierText(AudioRung::high, true), "High (128 kbps)");
  EXPECT_EQ(LeanAudioLane::tierText(AudioRung::studio, false), "Studio (160 kbps)");
  EXPECT_EQ(LeanAudioLane::tierText(AudioRung::standard64, true), "Standard");
}

}  // namespace
}  // namespace qv::room_media

namespace qv::room_media {
namespace {

TEST(LeanLaneEncoding, ClampsAndChannels) {
  struct Case {
    int decision;
    std::optional<int> overlay, user;
    bool stereo;
    AudioRung rung;
    LeanLaneEncoding out;
  };
  // An overlay wins over the user's value, and that over the decision: 20, 96 and 48 give 96. The
  // result is at least 64 and a decision of 300 ends at 192 on studio and 128 on high. At 64 the
  // audio stays mono even where stereo is allowed.
  const Case cases[] = {
      {64, std::nullopt, 48, true, AudioRung::high, {64, 1}},
      {64, std::nullopt, 128, true, AudioRung::high, {128, 2}},
      {300, std::nullopt, std::nullopt, false, AudioRung::studio, {192, 1}},
      {300, std::nullopt, std::nullopt, false, AudioRung::high, {128, 1}},
      {20, 96, 48, true, AudioRung::studio, {96, 2}},
      {20, std::nullopt, std::nullopt, true, AudioRung::standard64, {64, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(leanLaneEncoding(c.decision, c.overlay, c.user, c.stereo, c.rung), c.out)
        << c.decision;
}

TEST_F(Lane, RungsDecisionsAndTierText) {
  CallTuning tuning;
  // A lane of its own, because the one in the fixture was made without a tuning the test could
  // change.
  LeanAudioLane own(
      core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock, tuning);
  std::vector<std::uint32_t> fec;
  std::vector<LeanAudioLane::AdaptationDecision> handed;
  own.setFecSink([&](std::uint32_t v) { fec.push_back(v); });
  own.setAdaptationSink([&](const LeanAudioLane::AdaptationDecision& d) { handed.push_back(d); });
  ASSERT_TRUE(own.setWireNow(true));
  EXPECT_EQ(own.qualityText(), "Standard");
  own.setRung(AudioRung::high, false, true);
  EXPECT_EQ(own.qualityText(), "High (96 kbps)");
  tuning.setOpusKbps(128);
  // The tuned 128 replaces the decided 48, and at that rate the allowed stereo is used.
  own.apply(lean::EncoderDecision{20, 48, false, 3, false, false});
  EXPECT_EQ(own.appliedKbps(), 128);
  EXPECT_EQ(own.appliedChannels(), 2);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].red);  // loss of 3 %
  // Exactly one value so far: neither switching the wire on nor setting the rung sent any.
  EXPECT_EQ(fec, std::vector<std::uint32_t>{2});
  own.setRung(AudioRung::high, true, true);
  EXPECT_EQ(own.qualityText(), "High (128 kbps)");
  // The new rung works on the last decision again, so the channels change without another apply.
  own.setRung(AudioRung::standard64, false, true);  // stereo no longer allowed
  EXPECT_EQ(own.appliedChannels(), 1);
  ASSERT_TRUE(own.setWireNow(false));
  EXPECT_EQ(own.qualityText(), "");
  // Switching the wire off takes the FEC value back to 0.
  EXPECT_EQ(fec.back(), 0u);
}

// Stands in for the app around the lane, counting its callbacks and keeping each published text.
// The callbacks capture this, so it has to outlive the lane and is declared before it in the
// tests.
struct LaneAround {
  std::string preference;
  std::vector<std::string> active;
  int speechRoutes = 0, starts = 0, stops = 0;
  LeanAudioLane::Surroundings make(base::Scheduler* scheduler) {
    LeanAudioLane::Surroundings a;
    a.qualityPreference = [this] { return preference; };
    a.activeQuality = [this](const std::string& t) { active.push_back(t); };
    a.speechRoute = [this] { ++speechRoutes; };
    a.adaptationStart = [this] { ++starts; };
    a.adaptationStop = [this] { ++stops; };
    a.scheduler = scheduler;
    return a;
  }
};

TEST_F(Lane, WireOnStartsAtThePreferredRung) {
  const std::pair<std::string, const char*> cases[] = {{"opus_studio", "Studio (160 kbps)"},
                                                       {"opus_high", "High (96 kbps)"},
                                                       {"opus", "Standard"},
                                                       {"", "Standard"}};
  for (const auto& [preference, text] : cases) {
    CallTuning tuning;
    LaneAround around{preference};
    LeanAudioLane own(
        core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock, tuning);
    // Set before the wire goes on, because that is when the preference is read.
    own.setSurroundings(around.make(nullptr));
    ASSERT_TRUE(own.setWireNow(true));
    // One text only: the lane starts at the preferred rung and does not publish Standard on the
    // way.
    EXPECT_EQ(around.active, std::vector<std::string>{text}) << preference;
    EXPECT_EQ(around.starts, 1);
    // The route may be asked for more than once, so only a minimum is checked.
    EXPECT_GE(around.speechRoutes, 1);
    ASSERT_TRUE(own.setWireNow(false));
    EXPECT_EQ(around.active.back(), "");
    EXPECT_EQ(around.stops, 1);
  }
}

TEST_F(Lane, RoomyStartForTenSecondsOnlyWithDefaultTuningAndTuningChangesFollow) {
  // Runs on the same clock as the lane, so advancing it moves both together.
  base::VirtualScheduler scheduler{clock};
  const double roomy = jitterInfo(JitterMode::autoRoomy).targetMs;
  const double normal = jitterInfo(JitterMode::automatic).targetMs;
  const double fixed = jitterInfo(JitterMode::fixed150).targetMs;
  CallTuning tuning;
  LaneAround around;
  LeanAudioLane own(
      core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock, tuning);
  own.setSurroundings(around.make(&scheduler));
  ASSERT_TRUE(own.setWireNow(true));
  EXPECT_TRUE(own.roomyStart());
  EXPECT_EQ(core.bufferTargets.back(), roomy);
  // 9999 ms is the last moment of the roomy start; one more millisecond ends it and applies the
  // normal target.
  scheduler.advance(base::Millis(9999));
  EXPECT_TRUE(own.roomyStart());
  scheduler.advance(base::Millis(1));
  EXPECT_FALSE(own.roomyStart());
  EXPECT_EQ(core.bufferTargets.back(), normal);

  // The listener applies a changed jitter mode and the decision at once.
  own.apply(lean::EncoderDecision{20, 64, false, 0, false, false});
  tuning.setJitter(JitterMode::fixed150);
  EXPECT_EQ(core.bufferTargets.back(), fixed);
  // The decision applied above is worked out again with the tuned value. 112 gets through although
  // the call runs at the Standard rung.
  tuning.setOpusKbps(112);
  EXPECT_EQ(own.appliedKbps(), 112);

  // A tuned call gets no roomy start; nothing follows the tuning once off.
  ASSERT_TRUE(own.setWireNow(false));
  ASSERT_TRUE(own.setWireNow(true));
  // The tuning still holds the fixed jitter mode and 112 kbps, so it is no longer the default one.
  EXPECT_FALSE(own.roomyStart());
  ASSERT_TRUE(own.setWireNow(false));
  // The count is taken with the wire already off, so a target applied later would show as a longer
  // list.
  const auto applied = core.bufferTargets.size();
  tuning.setJitter(JitterMode::fixed400);
  EXPECT_EQ(core.bufferTargets.size(), applied);
  own.dispose();
  // Nothing is compared here: the time passes so that a timer left on the scheduler would fire
  // after the dispose.
  scheduler.advance(base::Millis(20000));
}

}  // namespace
}  // namespace qv::room_media
