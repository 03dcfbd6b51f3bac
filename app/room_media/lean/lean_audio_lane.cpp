/*
 * Moves encoded audio both ways between the voice core and the call, and keeps the encoder
 * settings in step with the rung, the tuning and the controller's decisions. Outgoing packets are
 * read in one batch and passed one by one to the sender; incoming frames get a slot, a sequence
 * from their source's mapper and a frame header before they are queued. setWireNow switches the
 * whole lane: most setting changes and the capture drain do nothing while the wire is off. The
 * capture and receive buffers are shared by all calls, so each call overwrites what the last one
 * left.
 */
#include "room_media/lean/lean_audio_lane.h"

#include "audio/audio_errors.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/murmurlink_frame_codec.h"

#include <algorithm>
#include <cmath>

namespace qv::room_media {

LeanLaneEncoding leanLaneEncoding(int decisionKbps, std::optional<int> overlayKbps,
                                  std::optional<int> userKbps, bool stereoAllowed, AudioRung rung) {
  // Stereo is decided before the bounds apply. With stereo allowed on high, 110 stays 110 with two
  // channels and 150 becomes 128; a mono decision of 32 rises to 64.
  const int effective = overlayKbps.value_or(userKbps.value_or(decisionKbps));
  const bool stereo = stereoAllowed && effective >= 96;
  const int low = stereo ? 96 : 64;
  const int high = rung == AudioRung::studio ? 192 : 128;
  return {std::clamp(effective, low, high), stereo ? 2 : 1};
}

LeanAudioLane::LeanAudioLane(audio::AudioCoreV2& core, SlotAllocator allocate,
                             const base::Clock& clock, CallTuning& tuning)
    : core_(core), allocate_(std::move(allocate)), clock_(clock), tuning_(tuning) {}

void LeanAudioLane::applyJitter() {
  if (!core_.supports("quorvanta_audio_set_buffer_config")) return;
  JitterMode mode = tuning_.effectiveJitter();
  // The roomy start replaces only the automatic mode, so a mode chosen in the tuning wins over it.
  if (roomy_ && mode == JitterMode::automatic) mode = JitterMode::autoRoomy;
  const JitterModeInfo& info = jitterInfo(mode);
  const bool ok = core_.setBufferConfig(audio::kEverySlot, info.targetMs, info.maxMs, info.strict);
  callDiag("tuning.jitter", std::string(info.name) + " target=" + std::to_string(info.targetMs) +
                                " max=" + std::to_string(info.maxMs) +
                                " strict=" + (info.strict ? "true" : "false") +
                                " ok=" + (ok ? "true" : "false"));
}

void LeanAudioLane::apply(const lean::EncoderDecision& decision) {
  if (!lastDecision_ || !(*lastDecision_ == decision))
    callDiag("audio.decision",
             std::to_string(decision.frameMs) + " ms " + std::to_string(decision.kbps) +
                 " kbps fec=" + (decision.fec ? "true" : "false") + " loss%=" +
                 std::to_string(decision.loss) + " dtx=" + (decision.dtx ? "true" : "false") +
                 " red=" + (decision.red ? "true" : "false"));
  // Kept so that applyDecision can run again when the tuning or the stereo permission changes,
  // without a new decision from the controller.
  lastDecision_ = decision;
  applyDecision();
}

void LeanAudioLane::applyDecision() {
  if (!lastDecision_) return;
  const auto encoding = leanLaneEncoding(static_cast<int>(lastDecision_->kbps), tuning_.fixKbps(),
                                         tuning_.kbps(), stereoAllowed_, rung_);
  // appliedChannels_ starts at 0, which no encoding uses, so the first decision sets the channels;
  // later ones reach the core only when the count changes.
  if (encoding.channels != appliedChannels_) {
    const bool ok = core_.setEncoderChannels(static_cast<std::uint32_t>(encoding.channels));
    appliedChannels_ = encoding.channels;
    callDiag("audio.decision", "channels wanted=" + std::to_string(encoding.channels) +
                                   " ok=" + (ok ? "true" : "false"));
  }
  // This only records and logs the bitrate; the value itself travels through the adaptation sink
  // below.
  if (encoding.kbps != lastKbps_) {
    lastKbps_ = encoding.kbps;
    callDiag("audio.decision",
             "music applied " + std::to_string(encoding.kbps) + " kbps (controller " +
                 std::to_string(lastDecision_->kbps) +
                 ", floor 64) channels wanted=" + std::to_string(encoding.channels) +
                 " encoding=" + std::to_string(core_.encodedChannels()));
  }
  if (fecSink_) fecSink_(2);
  // Redundancy is also asked for from 1% loss on, even when the decision has both red and fec off.
  if (adaptation_)
    adaptation_({encoding.kbps, lastDecision_->loss,
                 lastDecision_->red || lastDecision_->fec || lastDecision_->loss >= 1});
}

void LeanAudioLane::setRung(AudioRung rung, bool boost, bool stereoAllowed) {
  // rung_ must be stored first, because applyDecision reads it for the bitrate ceiling.
  const AudioRung previous = std::exchange(rung_, rung);
  const bool allowed = stereoAllowed && (rung == AudioRung::high || rung == AudioRung::studio);
  if (allowed != stereoAllowed_) {
    stereoAllowed_ = allowed;
    if (wireOn_ && !disposed_) applyDecision();
  }
  if (wireOn_ && !disposed_ && previous != rung) {
    bool ok = true;
    // Turning the wire on already sets the music profile, so a later rung change normally leaves
    // the encoder profile alone.
    const bool change = !musicProfile_;
    if (change) {
      ok = core_.setEncoderProfile(audio::AudioEncoderProfile::music);
      notifyProfile();
    }
    musicProfile_ = true;
    callDiag("audio.tier", std::string(audioRungName(rung)) + (boost ? " boost" : "") +
                               " profile ok=" + (ok ? "true" : "false"));
    callDiag("e2e.profile", std::string("tier ") + audioRungName(rung) + " hot: encoder profile " +
                                (change ? "legacy -> music" : "unchanged") +
                                ", codec opus, no restart");
  }
  publishTier(boost);
}

void LeanAudioLane::publishTier(bool boost) {
  if (!wireOn_ || disposed_) return;
  setQualityText(tierText(rung_, boost));
}

void LeanAudioLane::setQualityText(std::string text) {
  if (text == qualityText_) return;
  qualityText_ = std::move(text);
  if (around_.activeQuality) around_.activeQuality(qualityText_);
}

void LeanAudioLane::notifyProfile() {
  if (wireOn_ && !disposed_ && around_.speechRoute) around_.speechRoute();
}

void LeanAudioLane::startRoomy() {
  roomyTimer_.cancel();
  // Any tuning the user or the fix overlay has set rules the roomy start out. Without a scheduler
  // it is skipped too, since nothing would end it.
  const bool defaults = tuning_.jitter() == JitterMode::automatic && !tuning_.kbps() &&
                        !tuning_.frameMs() && !tuning_.fixActive();
  if (!defaults || !around_.scheduler) {
    roomy_ = false;
    return;
  }
  roomy_ = true;
  callDiag("tuning.roomyStart", "for 10s");
  roomyTimer_ = around_.scheduler->after(kRoomyStart, [this] {
    roomy_ = false;
    if (!wireOn_ || disposed_) return;
    callDiag("tuning.roomyStart", "done, back to the normal setting");
    applyJitter();
  });
}

void LeanAudioLane::onTuningChanged() {
  if (!wireOn_ || disposed_) return;
  applyJitter();
  applyDecision();
  callDiag(tuning_.describe());
}

// Disposal calls into the core and the surroundings' callbacks, so what they refer to must outlive
// the lane.
LeanAudioLane::~LeanAudioLane() {
  dispose();
}

bool LeanAudioLane::supported() const {
  return core_.supports("quorvanta_audio_set_lean_wire") &&
         core_.supports("quorvanta_audio_read_encoded_frames_v2") &&
         core_.supports("quorvanta_audio_enqueue_whisper_frames_for_source") &&
         core_.supports("quorvanta_audio_set_encoder_profile");
}

bool LeanAudioLane::setWireNow(bool on) {
  // True here means nothing was refused, not that the wire is on: an unsupported core or a
  // disposed lane also lands here. Ask wireOn() for the state.
  if (!supported() || on == wireOn_ || disposed_) return true;
  if (on) {
    if (!core_.setLeanWire(true)) return false;
    const std::string preference = around_.qualityPreference ? around_.qualityPreference() : "";
    // An absent or unknown preference starts at standard64.
    rung_ = preference == "opus_studio" ? AudioRung::studio
            : preference == "opus_high" ? AudioRung::high
                                        : AudioRung::standard64;
    core_.setEncoderProfile(audio::AudioEncoderProfile::music);
    musicProfile_ = true;
    // Set before the calls below, because notifyProfile and publishTier return early while the
    // wire is off.
    wireOn_ = true;
    notifyProfile();
    publishTier(false);
    tuningSub_ = tuning_.listen([this] { onTuningChanged(); });
    // Must come before applyJitter, which reads the roomy_ flag set here.
    startRoomy();
    applyJitter();
    if (around_.adaptationStart) around_.adaptationStart();
    return true;
  }
  // Cleared first, so a tuning change or timer that fires during the teardown finds the wire off
  // and does nothing.
  wireOn_ = false;
  roomyTimer_.cancel();
  roomy_ = false;
  tuningSub_ = {};
  // Goes around publishTier, which would already return because wireOn_ is false.
  setQualityText("");
  if (around_.adaptationStop) around_.adaptationStop();
  core_.setFrameMs(audio::AudioFrameMs::ms20);
  core_.setEncoderProfile(audio::AudioEncoderProfile::legacy);
  musicProfile_ = false;
  if (fecSink_) fecSink_(0);
  core_.setLeanWire(false);
  if (around_.speechRoute) around_.speechRoute();
  return true;
}

int LeanAudioLane::drainCaptureTo(const RangeSender& send) {
  if (!wireOn_ || disposed_) return 0;
  if (!capture_) capture_ = std::make_unique<audio::EncodedDrainBuffer>();
  std::optional<std::int32_t> result;
  try {
    result = core_.readEncodedFramesV2(*capture_);
  } catch (const LeanCaptureFailure&) {
    // Passed on as it is; the handler below would also catch it and wrap its message a second
    // time.
    throw;
  } catch (const std::exception& e) {
    throw LeanCaptureFailure(e.what());
  }
  // A missing result, a negative code or a size beyond the buffer all count as failure; a missing
  // result is reported as code -1.
  if (!result || *result < 0 || static_cast<std::size_t>(*result) > capture_->size())
    throw LeanCaptureFailure::code(result.value_or(-1));
  if (*result == 0) return 0;
  const std::span<const std::uint8_t> view(capture_->data(), capture_->size());
  int count = 0;
  try {
    reader_.start(view, static_cast<std::size_t>(*result));
    while (reader_.moveNext()) {
      // 960 samples are 20 ms at 48 kHz, so position 2880 is frame 3 and a 40 ms packet moves the
      // number by 2.
      const std::int64_t frame = static_cast<std::int64_t>(reader_.capturePosition / 960);
      if (reader_.flags & 0x04) {
        // One shutoff per silence: repeats are skipped until an audio packet clears the flag.
        if (shutoffSent_) continue;
        shutoffSent_ = true;
        send(frame, kLeanShutoffPacket, 0, 1, 20, false);
      } else if (reader_.payloadLength != 0 && reader_.format == 1) {
        shutoffSent_ = false;
        // The length is cut to what the buffer holds before the header is read, which keeps
        // subspan within range.
        const int ms =
            reader_.payloadOffset < view.size()
                ? leanSendFrameMs(view.subspan(
                      reader_.payloadOffset,
                      std::min(reader_.payloadLength, view.size() - reader_.payloadOffset)))
                : 20;
        const bool voiced = reader_.kind >= 1 && reader_.kind <= 3;
        send(frame, view, reader_.payloadOffset, reader_.payloadLength, ms, voiced);
        ++count;
      }
    }
  } catch (const audio::AudioFormatError& e) {
    // Packets ahead of the malformed one have already been sent when this is thrown.
    throw LeanCaptureFailure(e.what());
  }
  return count;
}

std::uint64_t LeanAudioLane::laneClockMs() {
  const std::int64_t mono = clock_.monotonicMs();
  // Wall time carried forward by the monotonic clock, so a wall clock change shows only at the
  // next rebase. Anchored at 1000 with base 5000000, monotonic 4000 gives 5003000; at 11001 the
  // anchor is taken anew.
  if (!stopwatchStartMs_ || mono - *stopwatchStartMs_ > kClockRebaseMs) {
    clockBaseMs_ = clock_.nowMs();
    stopwatchStartMs_ = mono;
  }
  return static_cast<std::uint64_t>(clockBaseMs_ + (mono - *stopwatchStartMs_));
}

LeanEnqueue LeanAudioLane::enqueueFrame(const std::string& sourceId,
                                        const LeanInboundFrame& frame) {
  if (disposed_) return LeanEnqueue::unavailable;
  // Checked before a slot is allocated. The limit leaves 32 bytes of the receive buffer for the
  // length prefix and the frame header.
  if (frame.length > kMaxPayload) return LeanEnqueue::oversize;
  const auto slot = allocate_ ? allocate_(sourceId) : std::nullopt;
  if (!slot) return LeanEnqueue::unavailable;
  auto it = sources_.find(sourceId);
  if (it == sources_.end()) {
    it = sources_.emplace(sourceId, SourceState{}).first;
    applyJitter();  // the new slot gets the current settings
  }
  SourceState& source = it->second;
  const std::span<const std::uint8_t> payload = frame.payload();
  const bool shutoff = isLeanShutoff(payload, 0, frame.length);
  // A shutoff marks a break, so the silence after it is not counted as loss; an empty frame only
  // advances the mapper.
  const int kind = shutoff ? 1 : frame.length == 0 ? 2 : frame.frameClass();
  const auto mapped = source.mapper.mapChecked(frame.frameNumber, frame.frameMs, kind);
  // Done before the drop below, so a restart caused by an empty frame still marks the next audible
  // one as a discontinuity.
  if (mapped.restarted) source.highest.reset();
  if (!mapped.sequence) return LeanEnqueue::dropped;
  std::int64_t ahead = 0;
  // With highest at 100, frame 125 still continues the stream and frame 126 is a jump. Late frames
  // give a negative distance and do not count as one.
  const bool jump = !source.highest ||
                    __builtin_sub_overflow(frame.frameNumber, *source.highest, &ahead) ||
                    ahead > kDiscontinuityGap;
  if (!source.highest || frame.frameNumber > *source.highest) source.highest = frame.frameNumber;
  if (!receive_) receive_ = std::make_unique<std::uint8_t[]>(kReceiveBufferSize);
  const std::span<std::uint8_t> buffer(receive_.get(), kReceiveBufferSize);
  // Frame numbers come from the peer: the capture position wraps rather
  // than overflowing.
  const std::uint64_t capture = static_cast<std::uint64_t>(frame.frameNumber) * 960u;
  // Bit 0x04 of an Opus packet's first byte is its stereo flag; shutoff and empty frames have no
  // such header and count as mono.
  const int channels = (!shutoff && frame.length > 0 && (payload[0] & 0x04)) ? 2 : 1;
  const std::size_t body = MurmurlinkFrameCodec::writeFrame(
      buffer, capture, channels, MurmurlinkCodec::opusCelt, jump ? 1 : 0, laneClockMs(),
      shutoff ? std::span<const std::uint8_t>() : payload,
      static_cast<std::uint64_t>(*mapped.sequence), frame.voiced && !shutoff ? 1 : 0);
  const auto length = static_cast<std::uint32_t>(body);
  // Length prefix in little-endian order, not counting its own four bytes: a body of 300 is
  // written as 0x2C 0x01 0x00 0x00, and 304 bytes are queued.
  buffer[0] = static_cast<std::uint8_t>(length & 0xFF);
  buffer[1] = static_cast<std::uint8_t>(length >> 8 & 0xFF);
  buffer[2] = static_cast<std::uint8_t>(length >> 16 & 0xFF);
  buffer[3] = static_cast<std::uint8_t>(length >> 24 & 0xFF);
  const auto result = core_.enqueueWhisperFramesForSource(*slot, buffer.first(body + 4));
  // The mapper has already moved on by now, so offering the same frame again is treated as a
  // duplicate and dropped.
  if (!result || *result < 1) return LeanEnqueue::unavailable;
  return LeanEnqueue::accepted;
}

void LeanAudioLane::dispose() {
  if (disposed_) return;
  // Must run before disposed_ is set, since setWireNow does nothing on a disposed lane.
  if (wireOn_) setWireNow(false);
  // These run even if the wire was already off, and a second time if it was on, so both callbacks
  // must accept repeated calls.
  if (around_.speechRoute) around_.speechRoute();
  if (around_.adaptationStop) around_.adaptationStop();
  disposed_ = true;
  roomyTimer_.cancel();
  tuningSub_ = {};
  capture_.reset();
  receive_.reset();
}

// Built from the rung and the boost flag alone; boost changes the text only on high.
std::string LeanAudioLane::tierText(AudioRung rung, bool boost) {
  std::string text = audioRungLabel(rung);
  if (rung == AudioRung::studio) text += " (160 kbps)";
  if (rung == AudioRung::high) text += boost ? " (128 kbps)" : " (96 kbps)";
  return text;
}

}  // namespace qv::room_media
