/*
 * Carries a call's encoded audio both ways between the audio core and the session. start() gets
 * permission, opens capture with retries, starts playback and then the timers; readCapture()
 * drains the encoder either into the lean lane, once enableLeanWire() has succeeded, or as frames
 * on captured_. Inbound audio is queued by source slot, which allocate() gives a peer when it
 * first needs one and peerGone() frees. stopped_ is the shared off switch: stop() sets it before
 * anything else is torn down, and the frame and timer methods then return at once.
 */
#include "session/lantern_call_audio_port.h"

#include <algorithm>
#include <cmath>

#include "audio/drive_mode.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/encoded_frame_reader.h"
#include "audio/input_channel_settings.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/platform_voice_loader.h"
#include "audio/voice_signals.h"
#include "base/platform_channel_error.h"
#include "base/qt_fd_wake.h"
#include "feature_api/hubs.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "room_media/core/call_tuning_loader.h"
#include "room_media/core/connection_fix_controller.h"
#include "room_media/lean/murmurlink_frame_codec.h"
#include "session/media_session.h"

namespace qv::session {

namespace {
// Smallest staging buffer playFrame allocates, so that ordinary packets of changing size do not
// cause a new allocation each time.
constexpr std::size_t kPortMinStaging = 4096;
}

LanternCallAudioPort::LanternCallAudioPort(CallAudioControl& control,
                                           audio::EncodedAudioFrameQueueBridge* bridge,
                                           audio::AudioCoreV2* core,
                                           MurmurlinkAudioPlayback* playback,
                                           base::Scheduler& scheduler, const base::Clock& clock)
    : control_(control),
      bridge_(bridge),
      core_(core),
      playback_(playback),
      scheduler_(scheduler),
      clock_(clock) {}

LanternCallAudioPort::~LanternCallAudioPort() {
  detachDrive();
}

// Runs from both stop() and the destructor; the flag makes the second call do nothing, and also
// covers a port whose start() never got as far as attaching.
void LanternCallAudioPort::detachDrive() {
  if (!driveAttached_) return;
  driveAttached_ = false;
  audio::DriveModeSettings::instance().detach(driveLink_);
}

std::string LanternCallAudioPort::qualityPreference(const std::string& chosen,
                                                    bool stereoSelected) {
  // Stereo raises any choice but "opus_studio" to "opus_high"; "opus_studio" is kept, and without
  // stereo the choice stands.
  if (stereoSelected && chosen != "opus_studio") return "opus_high";
  return chosen;
}

// Reads the settings afresh on each call, so the lane, which holds a callback to this, gets the
// current choice whenever it asks.
std::string LanternCallAudioPort::qualityPreference() const {
  return qualityPreference(audio::audioQualityPreference().value(),
                           audio::InputChannelSettings::instance().stereoSelected());
}

void LanternCallAudioPort::setDriveNative(std::unique_ptr<audio::DriveModeNative> native) {
  drive_ = std::move(native);
}

void LanternCallAudioPort::setParams(double floorDb, double holdMs, double hpfHz) {
  if (!stopped_ && drive_) drive_->setParams(floorDb, holdMs, hpfHz);
}

void LanternCallAudioPort::setSender(bool on) {
  if (!stopped_ && drive_) drive_->setSender(on);
}

void LanternCallAudioPort::setListener(const std::string& peerId, bool on) {
  const auto slot = slotOf(peerId);
  // Only looks the slot up and does not allocate one. A peer without a slot is passed over here,
  // and allocate() applies its listening state once it gets one.
  if (!stopped_ && drive_ && slot) drive_->setListener(static_cast<std::uint32_t>(*slot), on);
}

QCoro::Task<> LanternCallAudioPort::start() {
  // The port may be destroyed while this coroutine is suspended. The token is therefore checked
  // after the waits, before a member is touched again.
  auto alive = guard_.token();
  auto asking = control_.requestMicrophonePermission();
  const bool granted = co_await std::move(asking);
  if (!alive) co_return;
  if (!granted) throw MurmurlinkMediaFailure("Microphone permission was denied.");
  if (store_) {
    auto loading = audio::ensurePlatformVoiceLoaded(store_);
    co_await std::move(loading);
    if (!alive) co_return;
  }
  // Taken once before the first attempt, so elapsed covers the attempts themselves as well as the
  // waits between them.
  const std::int64_t begun = clock_.monotonicMs();
  for (int attempt = 1;; ++attempt) {
    std::optional<base::PlatformChannelError> error;
    try {
      auto starting = control_.startCapture();
      co_await std::move(starting);
    } catch (const base::PlatformChannelError& e) {
      // Copied out of the handler, since the wait before the next attempt is a co_await and cannot
      // stand inside a catch block.
      error = e;
    }
    if (!alive) co_return;
    const std::int64_t elapsed = clock_.monotonicMs() - begun;
    if (!error) {
      if (attempt > 1)
        room_media::CallDiagLog::instance().add(
            "audio.startCapture.ok",
            "attempt=" + std::to_string(attempt) + " ms=" + std::to_string(elapsed));
      break;
    }
    room_media::CallDiagLog::instance().add(
        "audio.startCapture.failed", "attempt=" + std::to_string(attempt) +
                                         " ms=" + std::to_string(elapsed) +
                                         " code=" + error->code() + " msg=" + error->message());
    // Not retried: the loop ends at once with a message meant for the user.
    if (error->code() == "no_input_device")
      throw MurmurlinkMediaFailure(
          "No microphone found. Connect a microphone or headset and try again.");
    // The device is busy for a while (another call, a driver reset): wait
    // longer each time, for up to three minutes.
    if (error->code() != "audio_backend_error" || stopped_ || elapsed >= kRetryFor.count())
      throw *error;
    // The wait grows by one kRetryStep per attempt (one step after the first failure, three after
    // the third) up to kRetryCap. The time limit is tested before the wait, so one last attempt
    // can begin after it has passed.
    co_await scheduler_.delay(std::min(kRetryStep * attempt, kRetryCap));
    if (!alive) co_return;
    // stop() may have run during the wait; another attempt would open the microphone again after
    // it was closed.
    if (stopped_) throw *error;
  }
  if (playback_) {
    auto starting = playback_->start();
    co_await std::move(starting);
    if (!alive) co_return;
  }
  if (store_) {
    auto loading = room_media::ensureCallTuningLoaded(store_);
    co_await std::move(loading);
    if (!alive) co_return;
  }
  // Attached only after the steps that can throw or be abandoned, so a failed start leaves no link
  // behind.
  audio::DriveModeSettings::instance().attach(driveLink_);
  driveAttached_ = true;
  // These objects are shared by the whole process and outlive the port, so they are reset here as
  // well as in stop().
  audio::VoiceFxCallFlag::instance().reset();
  audio::VoicePeerControl::instance().reset();
  audio::VoiceFxCallFlag::instance().setInCall(true);
  // Nobody talking writes nothing to drain: the encoder wakes the drain
  // when it has frames, instead of a poll 200 times a second.
  const int wakeFd = core_ ? core_->sendWakeFd() : -1;
  if (wakeFd >= 0)
    captureWake_ = std::make_unique<base::QtFdWake>(wakeFd, [this] { readCapture(); });
  captureTimer_ =
      scheduler_.every(captureWake_ ? kQuietCaptureTick : kCaptureTick, [this] { readCapture(); });
  statsTimer_ = scheduler_.every(kStatsTick, [this] { sampleStats(); });
}

void LanternCallAudioPort::sampleStats() {
  if (stopped_ || !core_) return;
  ++statsTicks_;
  std::vector<std::string> lines;
  std::optional<double> worstJitter;
  std::int64_t totalUnderruns = 0;
  auto& diag = room_media::CallDiagLog::instance();
  for (const auto& [peer, slot] : slots_) {
    const auto stats = core_->bufferStats(static_cast<std::uint32_t>(slot));
    if (!stats) continue;
    auto& seen = seen_[slot];
    // The core's counters are running totals, so the growth since the last tick is what counts. A
    // total that went down gives 0: with 40 seen and 3 now the result is 0, not -37, and a later 5
    // then gives 2.
    const std::int64_t underrunsUp =
        std::max<std::int64_t>(0, std::int64_t{stats->underruns} - seen.underruns);
    const std::int64_t concealedUp =
        std::max<std::int64_t>(0, std::int64_t{stats->concealed} - seen.concealed);
    seen = {stats->underruns, stats->concealed};
    // The first slot with stats sets the start value; with no such slot worstJitter stays none
    // rather than 0.
    worstJitter = std::max(worstJitter.value_or(stats->jitterMs), stats->jitterMs);
    totalUnderruns += underrunsUp;
    const auto buffered = std::to_string(std::lround(stats->bufferedMs));
    const auto target = std::to_string(std::lround(stats->targetMs));
    const auto jitter = std::to_string(std::lround(stats->jitterMs));
    lines.push_back("buffer " + buffered + " ms (target " + target + "), jitter " + jitter +
                    " ms, underruns " + std::to_string(stats->underruns) + ", concealed " +
                    std::to_string(stats->concealed) + (stats->inRoomTone ? ", IN ROOM TONE" : ""));
    const auto slotText = std::to_string(slot);
    // Up to 25 newly concealed in a tick without an underrun passes as normal and is logged only
    // on every tenth tick. One underrun, or 26 concealed, is logged at once as a stall.
    if (underrunsUp <= 0 && concealedUp <= 25) {
      if (statsTicks_ % 10 == 0)
        diag.add("playout",
                 "slot=" + slotText + " buffered=" + buffered + "ms target=" + target +
                     "ms jitter=" + jitter + "ms underruns=" + std::to_string(stats->underruns) +
                     " concealed=" + std::to_string(stats->concealed) + " fec=" +
                     std::to_string(stats->fecFrames) + " plc=" + std::to_string(stats->plcFrames));
    } else {
      diag.add("playout.stall", "slot=" + slotText + " underruns+=" + std::to_string(underrunsUp) +
                                    " concealed+=" + std::to_string(concealedUp) + " buffered=" +
                                    buffered + "ms target=" + target + "ms jitter=" + jitter +
                                    "ms capDrops=" + std::to_string(stats->capDrops) +
                                    (stats->inRoomTone ? " roomTone" : ""));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  // With no peers the text is empty, which replaces the lines of peers that have left.
  room_media::CallTuning::instance().setLiveStats(std::move(text));
  room_media::ConnectionFixController::instance().onPlayout(worstJitter,
                                                            static_cast<int>(totalUnderruns));
  auto& hub = feature::LinkStatsHub::instance();
  // Set only when the hub has no sink yet. The lambda captures nothing of this port, because the
  // hub can outlive it.
  if (!hub.diag())
    hub.setDiag([](const std::string& key, const std::string& detail) {
      room_media::CallDiagLog::instance().add(key, detail);
    });
  hub.reportAudio(static_cast<int>(totalUnderruns));
}

// Creates the lane on the first call and keeps it for later ones, which then only replace the
// sender. A false result leaves leanSend_ as it was, so after a failed first call readCapture()
// goes on emitting frames on captured_.
QCoro::Task<bool> LanternCallAudioPort::enableLeanWire(
    room_media::LeanAudioLane::RangeSender send) {
  if (!core_ || stopped_) co_return false;
  try {
    if (!lane_) {
      lane_ = std::make_unique<room_media::LeanAudioLane>(
          *core_,
          [this](const std::string& peer) -> std::optional<std::uint32_t> {
            // Shares the slot table with playFrame(), so a peer keeps one slot whichever way its
            // audio arrives. No free slot is passed on as none.
            const auto slot = allocate(peer);
            if (!slot) return std::nullopt;
            return static_cast<std::uint32_t>(*slot);
          },
          clock_);
      room_media::LeanAudioLane::Surroundings around;
      around.qualityPreference = [this] { return qualityPreference(); };
      around.scheduler = &scheduler_;
      lane_->setSurroundings(std::move(around));
    }
    if (!lane_->supported() || !lane_->setWireNow(true)) co_return false;
  } catch (...) {
    co_return false;
  }
  // Set last, after the lane has accepted the wire: readCapture() uses lane_ without a null check
  // whenever leanSend_ is set.
  leanSend_ = std::move(send);
  co_return true;
}

void LanternCallAudioPort::playLeanFrame(const std::string& peerId,
                                         const room_media::LeanInboundFrame& frame) {
  if (stopped_ || !lane_) return;
  try {
    lane_->enqueueFrame(peerId, frame);
  } catch (...) {
  }
}

void LanternCallAudioPort::applyEncoderDecision(const lean::EncoderDecision& decision) {
  if (stopped_ || !lane_) return;
  try {
    lane_->apply(decision);
  } catch (...) {
  }
}

void LanternCallAudioPort::setAudioRung(room_media::AudioRung rung, bool boost,
                                        bool stereoAllowed) {
  if (lane_) lane_->setRung(rung, boost, stereoAllowed);
}

// None means there is no lane; otherwise the result is true. Only the lane's state for the peer is
// dropped, while its slot and gain stay.
std::optional<bool> LanternCallAudioPort::resetLeanPeer(const std::string& peerId) {
  if (!lane_) return std::nullopt;
  lane_->forget(peerId);
  return true;
}

void LanternCallAudioPort::readCapture() {
  // reading_ stops re-entry: a subscriber of captured_ that leads back here would otherwise
  // overwrite the buffer still being walked.
  if (stopped_ || !core_ || reading_) return;
  if (leanSend_) {
    reading_ = true;
    try {
      lane_->drainCaptureTo(leanSend_);
    } catch (...) {
    }
    reading_ = false;
    return;
  }
  reading_ = true;
  try {
    // Allocated on the first read of this path, so a call that goes straight to the lean wire does
    // not need it.
    if (!capture_) capture_ = std::make_unique<audio::EncodedDrainBuffer>();  // zero-filled
    const auto count = core_->readEncodedFramesV2(*capture_).value_or(0);
    // A count of zero or below, or one larger than the buffer, is not parsed; the test comes
    // before the cast that would turn a negative count into a huge one.
    if (count >= 1 && static_cast<std::size_t>(count) <= capture_->size()) {
      audio::EncodedFrameReader reader;
      const std::span<const std::uint8_t> bytes(capture_->data(), capture_->size());
      reader.start(bytes, static_cast<std::size_t>(count));
      while (reader.moveNext()) {
        // Bytes 20..23 of a record: flag, marker, kind, channels.
        if (reader.format != 1) continue;
        MeshOpusFrame frame;
        const auto payload = reader.payload();
        // Copied, because the payload points into capture_, which the next read overwrites.
        frame.packet.assign(payload.begin(), payload.end());
        frame.sequence = reader.sequence;
        frame.samplePosition = reader.capturePosition;
        frame.flag = reader.kind;
        frame.marker = reader.flags;
        frame.channels = reader.channels;
        captured_.emit(frame);
      }
    }
  } catch (...) {
    // A malformed stream ends this read; frames already passed on stay.
  }
  reading_ = false;
  // stop() may have been called from a subscriber during the loop. It leaves capture_ alone while
  // reading_ is set, and the buffer is released here instead.
  if (stopped_) capture_.reset();
}

std::optional<int> LanternCallAudioPort::slotOf(const std::string& peerId) const {
  for (const auto& [id, slot] : slots_)
    if (id == peerId) return slot;
  return std::nullopt;
}

// Gives a peer its existing slot or the lowest free one: with 0 and 2 taken, a new peer gets 1.
// None when all kSlots are in use or the bridge refuses the gain.
std::optional<int> LanternCallAudioPort::allocate(const std::string& peerId) {
  if (auto slot = slotOf(peerId)) return slot;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (std::any_of(slots_.begin(), slots_.end(), [&](const auto& e) { return e.second == slot; }))
      continue;
    const auto gain = gains_.find(peerId);
    // A gain set before the peer had a slot is applied now. Otherwise 1.0 is written, so the slot
    // does not keep the gain of its previous holder.
    const double value = gain == gains_.end() ? 1.0 : gain->second;
    try {
      // Done before the slot is recorded: after a failure the slot is still free and the peer's
      // next frame tries again.
      if (bridge_ && !bridge_->setSourceGain(slot, value)) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
    slots_.emplace_back(peerId, slot);
    // Must follow the emplace, since setListener() finds the slot through slotOf().
    if (audio::DriveModeSettings::instance().listening(peerId)) setListener(peerId, true);
    return slot;
  }
  return std::nullopt;
}

void LanternCallAudioPort::playFrame(const std::string& peerId, const MeshOpusFrame& frame) {
  if (stopped_ || !core_) return;
  const auto slot = allocate(peerId);
  if (!slot) return;
  try {
    // The extra 32 bytes leave room for what is written besides the packet. A packet of 100 needs
    // 132 and gets the 4096 minimum; one of 5000 gets 5032.
    const std::size_t needed = frame.packet.size() + 32;
    if (stagingSize_ < needed) {
      staging_.reset();
      // Zeroed before the allocation: if that throws, the size must not claim a buffer that is
      // already gone, and the next frame allocates again.
      stagingSize_ = 0;
      const std::size_t size = std::max(needed, kPortMinStaging);
      staging_ = std::make_unique<std::uint8_t[]>(size);
      stagingSize_ = size;
    }
    std::span<std::uint8_t> buffer(staging_.get(), stagingSize_);
    const auto length = room_media::MurmurlinkFrameCodec::writeFrame(
        buffer, frame.samplePosition, frame.channels, room_media::MurmurlinkCodec::opusCelt,
        frame.marker, static_cast<std::uint64_t>(clock_.nowMs()), frame.packet, frame.sequence,
        frame.flag);
    const auto prefix = static_cast<std::uint32_t>(length);
    // The length goes in front, lowest byte first, and does not count its own four bytes: 300 is
    // written as 2C 01 00 00 and 304 bytes are queued.
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(prefix >> (8 * i));
    core_->enqueueWhisperFramesForSource(static_cast<std::uint32_t>(*slot),
                                         buffer.first(length + 4));
  } catch (...) {
    // The frame is dropped.
  }
}

// True means the gain is stored and, if there is a bridge, was accepted by it. For a peer without
// a slot the value is kept for allocate() and the result is false; NaN and infinity are refused
// and not kept.
bool LanternCallAudioPort::setGain(const std::string& peerId, double gain) {
  if (!std::isfinite(gain)) return false;
  const auto slot = slotOf(peerId);
  if (!slot) {
    gains_[peerId] = gain;
    return false;
  }
  try {
    if (bridge_ && !bridge_->setSourceGain(*slot, gain)) return false;
  } catch (...) {
    return false;
  }
  // Stored only after the bridge accepted it, so gains_ does not hold a value that was refused for
  // a peer with a slot.
  gains_[peerId] = gain;
  return true;
}

void LanternCallAudioPort::peerGone(const std::string& peerId) {
  // Looked up before the erase, since releasing the source at the end still needs the number.
  const auto slot = slotOf(peerId);
  std::erase_if(slots_, [&](const auto& e) { return e.first == peerId; });
  // A peer that comes back starts at 1.0 unless setGain() is called again.
  gains_.erase(peerId);
  audio::DriveModeSettings::instance().forgetPeer(peerId);
  audio::VoiceFxCallFlag::instance().forgetPeer(peerId);
  audio::VoicePeerControl::instance().forgetPeer(peerId);
  if (slot && bridge_) bridge_->releaseSource(*slot);
}

QCoro::Task<> LanternCallAudioPort::stop() {
  // A second call returns at once and does not wait for the first to finish.
  if (stopped_ || stopping_) co_return;
  stopping_ = true;
  stopped_ = true;
  // The timers and the wake call back into this object, so they go before the lane and the buffers
  // they use.
  captureTimer_ = {};
  captureWake_.reset();
  statsTimer_ = {};
  detachDrive();
  audio::VoiceFxCallFlag::instance().reset();
  audio::VoicePeerControl::instance().reset();
  room_media::CallTuning::instance().setLiveStats("");
  std::vector<std::string> peers;
  // The ids are copied first because peerGone() erases from slots_, which would invalidate both
  // this loop and a reference to an id stored there.
  for (const auto& [id, slot] : slots_) peers.push_back(id);
  for (const auto& id : peers) {
    try {
      peerGone(id);
    } catch (...) {
    }
  }
  // Cleared before the lane, keeping the rule that leanSend_ is set only while lane_ exists.
  leanSend_ = nullptr;
  if (lane_) {
    try {
      lane_->dispose();
    } catch (...) {
    }
    lane_.reset();
  }
  if (!reading_) capture_.reset();
  staging_.reset();
  stagingSize_ = 0;
  try {
    auto stopping = control_.stopCapture();
    co_await std::move(stopping);
  } catch (...) {
  }
  if (playback_) {
    try {
      auto stopping = playback_->stop();
      co_await std::move(stopping);
    } catch (...) {
    }
  }
}

}  // namespace qv::session
