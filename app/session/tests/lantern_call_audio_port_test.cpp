/*
 * Checks LanternCallAudioPort from capture start to playout statistics, against a fake capture
 * control, a fake playout queue and a fake audio core. Time is virtual: the port's waits and ticks
 * move only when a test advances the scheduler, so exact milliseconds can be asserted. Captured
 * audio is fed in as raw drain records and watched on the captured stream, while playout is judged
 * by the slots, gains and batch sizes that reach the fakes. The diagnostic log, call tuning and
 * voice settings are process-wide, so tests that read them clear or reset them around the call.
 */
#include "session/lantern_call_audio_port.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "session/tests/task_outcome.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "audio/drive_mode.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/testing/null_audio_core_v2.h"
#include "audio/voice_signals.h"
#include "base/platform_channel_error.h"
#include "base/virtual_scheduler.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "session/media_session.h"

namespace qv::session {
namespace {

using testing::Outcome;
using testing::runCatching;

using Millis = std::chrono::milliseconds;

// The errors queue is a script: each start takes the next code and fails with it, and an empty
// queue means success. Starts are counted before the failure, so failed attempts are included.
class FakeControl final : public CallAudioControl {
 public:
  QCoro::Task<bool> requestMicrophonePermission() override { co_return granted; }
  QCoro::Task<> startCapture() override {
    ++starts;
    if (!errors.empty()) {
      const auto code = errors.front();
      errors.pop_front();
      throw base::PlatformChannelError::answered(code, "busy");
    }
    co_return;
  }
  QCoro::Task<> stopCapture() override {
    ++stops;
    co_return;
  }
  bool granted = true;
  std::deque<std::string> errors;
  int starts = 0, stops = 0;
};

// The gains map belongs to the fixture because the bridge owns this queue, and a test can still
// read it after handing the queue over. A release erases the entry, so an empty map means that
// every slot with a gain was released.
class FakeQueue final : public audio::EncodedAudioFrameQueue {
 public:
  explicit FakeQueue(std::map<int, double>& gains) : gains_(gains) {}
  std::int32_t releaseSource(int slot) override {
    gains_.erase(slot);
    return 1;
  }
  bool setSourceGain(int slot, double gain) override {
    gains_[slot] = gain;
    return true;
  }
  bool selectAnalysisSourceSlot(std::optional<int>) override { return true; }

 private:
  std::map<int, double>& gains_;
};

class Core final : public audio::testing::NullAudioCoreV2 {
 public:
  // Turns down just the one export named in missing, to stand for a core that lacks it.
  bool supports(const char* name) const override { return missing != name; }
  std::string missing;
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t slot, std::span<const std::uint8_t> batch) override {
    // Keeps the slot and the batch size only; the bytes themselves are not checked.
    enqueued.emplace_back(slot, batch.size());
    return static_cast<std::int32_t>(batch.size());
  }
  std::optional<std::int32_t> readEncodedFramesV2(audio::EncodedDrainBuffer& buffer) override {
    // Empty reads count too, which is how a test measures how often the port polls.
    ++reads;
    const auto n = static_cast<std::int32_t>(pending.size());
    // Hands over everything pending in one read and has no bounds check, so a test must not queue
    // more than the drain buffer holds.
    std::memcpy(buffer.data(), pending.data(), pending.size());
    pending.clear();
    return n;
  }
  std::optional<audio::AudioBufferStats> bufferStats(std::uint32_t) override { return stats; }
  std::optional<audio::AudioBufferStats> stats;
  int sendWakeFd() override { return wakeFd; }
  // With -1 there is no descriptor to wait on, and the tests drain by the five-millisecond tick
  // instead.
  int wakeFd = -1;
  int reads = 0;

  // One drain record: sequence, position, flag, marker, kind, channels, packet.
  void addRecord(std::uint64_t seq, std::uint8_t kind, std::vector<std::uint8_t> packet) {
    // Four length bytes and twenty header bytes come before the packet, and the length does not
    // count itself. Packet {1, 2, 3} makes 27 bytes with a length of 23. Numbers are
    // little-endian; sequence 2 gets position 2 * 960 = 1920.
    std::vector<std::uint8_t> r(24 + packet.size(), 0);
    const auto length = static_cast<std::uint32_t>(20 + packet.size());
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 8; ++i) r[4 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
    for (int i = 0; i < 8; ++i) r[12 + i] = static_cast<std::uint8_t>((seq * 960) >> (8 * i));
    r[20] = 2;  // flag
    // Only the record with sequence 0 carries the marker.
    r[21] = seq == 0 ? 1 : 0;
    r[22] = kind;
    r[23] = 1;
    std::copy(packet.begin(), packet.end(), r.begin() + 24);
    pending.insert(pending.end(), r.begin(), r.end());
  }

  std::vector<std::uint8_t> pending;
  std::vector<std::pair<std::uint32_t, std::size_t>> enqueued;
};

// Order matters here: the port refers to the members above it, so it is declared last and
// destroyed first. gains likewise has to outlive the bridge that holds the queue.
struct Fixture {
  base::VirtualScheduler scheduler;
  FakeControl control;
  std::map<int, double> gains;
  audio::EncodedAudioFrameQueueBridge bridge{std::make_unique<FakeQueue>(gains)};
  Core core;
  LanternCallAudioPort port{control, &bridge, &core, nullptr, scheduler, scheduler.clock()};

  Outcome start() {
    Outcome run;
    runCatching(port.start(), run);
    return run;
  }
};

TEST(LanternCallAudioPort, CaptureStartFailures) {
  {
    Fixture f;
    f.control.granted = false;
    auto run = f.start();
    f.scheduler.advance(Millis(0));
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.failure, "Microphone permission was denied.");
    // A denied permission ends the start before the device is touched.
    EXPECT_EQ(f.control.starts, 0);
  }
  {
    Fixture f;
    f.control.errors = {"no_input_device"};
    auto run = f.start();
    // Advancing by zero is enough for the failure to show, so a missing microphone is not put
    // through the retry waits.
    f.scheduler.advance(Millis(0));
    EXPECT_EQ(run.failure, "No microphone found. Connect a microphone or headset and try again.");
  }
}

TEST(LanternCallAudioPort, ABusyDeviceIsRetriedWithGrowingWaits) {
  Fixture f;
  // The log is shared by the whole process; a line left by another test could satisfy the search
  // below.
  room_media::CallDiagLog::instance().clear();
  f.control.errors = {"audio_backend_error", "audio_backend_error"};
  Outcome run;
  runCatching(f.port.start(), run);
  EXPECT_EQ(f.control.starts, 1);
  // The waits are 400 ms and then 800 ms. Each is checked one millisecond early and then on time,
  // which puts the third attempt at 400 + 800 = 1200 ms, the figure in the log line.
  f.scheduler.advance(Millis(399));
  EXPECT_EQ(f.control.starts, 1);
  f.scheduler.advance(Millis(1));
  EXPECT_EQ(f.control.starts, 2);
  f.scheduler.advance(Millis(799));
  EXPECT_EQ(f.control.starts, 2);
  f.scheduler.advance(Millis(1));
  EXPECT_EQ(f.control.starts, 3);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.failure, "");
  bool ok = false;
  for (const auto& line : room_media::CallDiagLog::instance().lines())
    if (line.find("audio.startCapture.ok attempt=3 ms=1200") != std::string::npos) ok = true;
  EXPECT_TRUE(ok);
  QCoro::waitFor(f.port.stop());
  EXPECT_EQ(f.control.stops, 1);
}

TEST(LanternCallAudioPort, DrainsKindOneRecordsEveryFiveMilliseconds) {
  Fixture f;
  auto run = f.start();
  ASSERT_TRUE(run.done);
  std::vector<MeshOpusFrame> frames;
  auto sub = f.port.captured().subscribe([&](const MeshOpusFrame& m) { frames.push_back(m); });
  f.core.addRecord(0, 1, {1, 2, 3});
  f.core.addRecord(1, 3, {9});  // another kind: not a voice frame
  f.core.addRecord(2, 1, {4});
  f.scheduler.advance(Millis(5));
  // Three records went in and the one of kind 3 was dropped. The second frame still has sequence
  // 2, so the numbers are passed on as read and not counted anew.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].packet, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(frames[0].marker, 1);
  EXPECT_EQ(frames[0].flag, 2);
  EXPECT_EQ(frames[1].sequence, 2u);
  EXPECT_EQ(frames[1].samplePosition, 1920u);
  EXPECT_TRUE(f.port.captureBufferHeld());
  QCoro::waitFor(f.port.stop());
  EXPECT_FALSE(f.port.captureBufferHeld());
}

TEST(LanternCallAudioPort, TheEncodersWakeDrainsEveryFrameInOrderAndNothingPollsWhileQuiet) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  Fixture f;
  f.core.wakeFd = fd;
  auto run = f.start();
  ASSERT_TRUE(run.done);
  std::vector<std::uint64_t> sequences;
  auto sub =
      f.port.captured().subscribe([&](const MeshOpusFrame& m) { sequences.push_back(m.sequence); });
  // An eventfd write must be eight bytes. The descriptor is served by the real Qt event loop, not
  // by virtual time, so the loop is turned by hand; the limit of 100 turns makes a lost wake fail
  // a check instead of hanging the test.
  const auto wake = [&](std::size_t until) {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    for (int i = 0; i < 100 && sequences.size() < until; ++i)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  };

  // A second of nobody talking: the slow drain only, not 200 polls.
  f.scheduler.advance(Millis(1000));
  // With a wake descriptor the port polls at kQuietCaptureTick only, so the number of reads in one
  // virtual second is 1000 divided by that tick.
  EXPECT_EQ(f.core.reads, 1000 / LanternCallAudioPort::kQuietCaptureTick.count());

  f.core.addRecord(0, 1, {1});
  f.core.addRecord(1, 1, {2});
  wake(2);
  f.core.addRecord(2, 1, {3});
  wake(3);
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 1, 2}));
  // What no wake announced still goes, at the slow drain.
  f.core.addRecord(3, 1, {4});
  f.scheduler.advance(LanternCallAudioPort::kQuietCaptureTick);
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  QCoro::waitFor(f.port.stop());
  // After stop neither a write to the descriptor nor a second of timer ticks may read the core
  // again, although a record is waiting.
  const int readsAtStop = f.core.reads;
  f.core.addRecord(4, 1, {5});
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  f.scheduler.advance(Millis(1000));
  EXPECT_EQ(f.core.reads, readsAtStop);
  ::close(fd);
}

TEST(LanternCallAudioPort, SlotsGainsAndStaging) {
  Fixture f;
  auto run = f.start();
  ASSERT_TRUE(run.done);
  // Muted before the peer's first frame: the slot gets the gain.
  EXPECT_FALSE(f.port.setGain("p0", 0.0));
  MeshOpusFrame frame{{1, 2}, 1, 960, 0, 0, 1};
  // Nine peers ask for eight slots, handed out from 0 upwards. The frame of the ninth is dropped,
  // hence eight batches.
  for (int i = 0; i < 9; ++i) f.port.playFrame("p" + std::to_string(i), frame);
  EXPECT_EQ(f.port.slotOf("p0"), 0);
  EXPECT_EQ(f.gains.at(0), 0.0);
  EXPECT_EQ(f.gains.at(1), 1.0);
  EXPECT_FALSE(f.port.slotOf("p8"));  // a ninth peer has no slot
  EXPECT_EQ(f.core.enqueued.size(), 8u);
  // A two-byte packet makes a batch of 34, so 32 bytes go in front of the packet. The staging size
  // further down follows the same sum: 5000 + 32 = 5032.
  EXPECT_EQ(f.core.enqueued[3], (std::pair<std::uint32_t, std::size_t>{3, 34}));

  f.port.peerGone("p3");
  f.port.playFrame("p8", frame);
  EXPECT_EQ(f.port.slotOf("p8"), 3);  // the freed slot
  // A returning peer starts again at full level.
  EXPECT_TRUE(f.port.setGain("p8", 0.5));
  f.port.peerGone("p8");
  f.port.playFrame("p8", frame);
  // The 0.5 set above went with the peer; on return it has the same slot but the default gain.
  EXPECT_EQ(f.gains.at(3), 1.0);

  EXPECT_EQ(f.port.stagingSize(), 4096u);
  MeshOpusFrame big{std::vector<std::uint8_t>(5000, 7), 2, 1920, 0, 0, 1};
  f.port.playFrame("p1", big);
  // The staging buffer starts at 4096 bytes and grows to what the large frame needs.
  EXPECT_EQ(f.port.stagingSize(), 5032u);
  QCoro::waitFor(f.port.stop());
  EXPECT_TRUE(f.gains.empty());  // every slot released
}

TEST(LanternCallAudioPort, APeerThatLeavesIsForgottenByTheVoiceSettings) {
  auto& fx = audio::VoiceFxCallFlag::instance();
  auto& drive = audio::DriveModeSettings::instance();
  Fixture f;
  // These settings outlive a call, so a start has to clear what an earlier one left for the same
  // peer.
  fx.setRemote("bob", audio::VoiceFxKind::tonal);  // left from an earlier call
  ASSERT_TRUE(f.start().done);
  EXPECT_TRUE(fx.inCall());
  EXPECT_EQ(fx.remote("bob"), audio::VoiceFxKind::none);
  fx.setRemote("bob", audio::VoiceFxKind::tonal);
  drive.setRemoteMic("bob", true);
  ASSERT_TRUE(f.port.allocate("bob"));
  f.port.peerGone("bob");
  EXPECT_EQ(fx.remote("bob"), audio::VoiceFxKind::none);
  EXPECT_FALSE(drive.remoteMic("bob"));
  // Set for someone who never had a slot, so that clearing by slot alone would miss it.
  drive.setRemoteMic("ann", true);
  QCoro::waitFor(f.port.stop());
  // Detached at stop: nothing of the call stays in the settings.
  EXPECT_FALSE(drive.remoteMic("ann"));
  // Resets the shared flag for the tests that follow.
  fx.setInCall(false);
}

TEST(LanternCallAudioPort, LeanWireOnlyWithTheFourExports) {
  Fixture f;
  auto run = f.start();
  ASSERT_TRUE(run.done);
  // One absent export is enough to refuse; once it is back, the same call succeeds without a new
  // start.
  f.core.missing = "quorvanta_audio_set_encoder_profile";
  EXPECT_FALSE(QCoro::waitFor(f.port.enableLeanWire([](auto...) {})));
  f.core.missing.clear();
  EXPECT_TRUE(QCoro::waitFor(f.port.enableLeanWire([](auto...) {})));
  EXPECT_TRUE(f.port.leanWireOn());
  // Captured audio no longer goes to the stream.
  std::vector<MeshOpusFrame> frames;
  auto sub = f.port.captured().subscribe([&](const MeshOpusFrame& m) { frames.push_back(m); });
  // The same kind of record reached subscribers in the drain test; with the lean wire on it must
  // not.
  f.core.addRecord(0, 1, {1, 2, 3});
  f.scheduler.advance(Millis(5));
  EXPECT_TRUE(frames.empty());
  QCoro::waitFor(f.port.stop());
  EXPECT_FALSE(f.port.leanWireOn());
  // Stop switches the lean wire off, and without a running call it cannot be switched on again.
  EXPECT_FALSE(QCoro::waitFor(f.port.enableLeanWire([](auto...) {})));
}

TEST(LanternCallAudioPort, QualityPreference) {
  // Only plain "opus" is raised, and only when the second argument is true; "opus_studio" stays as
  // it is.
  EXPECT_EQ(LanternCallAudioPort::qualityPreference("opus", true), "opus_high");
  EXPECT_EQ(LanternCallAudioPort::qualityPreference("opus_studio", true), "opus_studio");
  EXPECT_EQ(LanternCallAudioPort::qualityPreference("opus", false), "opus");
}

TEST(LanternCallAudioPort, OnceASecondPlayoutLines) {
  Fixture f;
  auto run = f.start();
  ASSERT_TRUE(run.done);
  f.port.playFrame("p0", MeshOpusFrame{{1}, 1, 960, 0, 0, 1});
  audio::AudioBufferStats s;
  // Fractions show that the log rounds to the nearest whole number: 60.4 becomes 60 and 3.6
  // becomes 4.
  s.bufferedMs = 60.4;
  s.targetMs = 60;
  s.jitterMs = 3.6;
  f.core.stats = s;
  auto& diag = room_media::CallDiagLog::instance();
  const auto count = [&](const std::string& part) {
    int n = 0;
    for (const auto& line : diag.lines()) n += line.find(part) != std::string::npos;
    return n;
  };
  diag.clear();
  // Nine seconds pass without a playout line, and the tenth brings the first.
  f.scheduler.advance(Millis(9000));
  EXPECT_EQ(count(" playout "), 0);
  f.scheduler.advance(Millis(1000));  // the tenth tick
  EXPECT_EQ(count("playout slot=0 buffered=60ms target=60ms jitter=4ms underruns=0"), 1);
  EXPECT_EQ(room_media::CallTuning::instance().liveStats(),
            "buffer 60 ms (target 60), jitter 4 ms, underruns 0, concealed 0");
  // The counter is a running total and the stall line gives its growth since the last tick. From 0
  // to 2 it logs += 2; at the next tick the total is still 2, so nothing is logged.
  f.core.stats->underruns = 2;
  f.scheduler.advance(Millis(1000));
  EXPECT_EQ(count("playout.stall slot=0 underruns+=2 concealed+=0"), 1);
  f.scheduler.advance(Millis(1000));  // no new underruns: quiet again
  EXPECT_EQ(count("playout.stall"), 1);
  QCoro::waitFor(f.port.stop());
  // The live text is shared by the process, so stop has to empty it or it would describe a call
  // that has ended.
  EXPECT_EQ(room_media::CallTuning::instance().liveStats(), "");
}

}  // namespace
}  // namespace qv::session
