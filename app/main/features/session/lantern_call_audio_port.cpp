/*
 * Carries call audio both ways between the audio core and the call's peers. After start() has the
 * permission and a running capture, a timer drains encoded frames from the core and emits them. In
 * the other direction playFrame() gives each peer one of a fixed number of source slots, packs the
 * frame into a reused buffer and queues it for that slot. Gains are kept by peer id, so they can
 * be set before a slot exists. stop() sets the flag that reading and playing check, then frees the
 * slots and ends capture and playback.
 */
#include "main/features/session/lantern_call_audio_port.h"

#include <algorithm>
#include <cmath>

#include "audio/encoded_audio_frame_queue.h"
#include "audio/encoded_frame_reader.h"
#include "base/platform_channel_error.h"
#include "main/features/session/media_session.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/murmurlink_frame_codec.h"

namespace qv::session {

namespace {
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

LanternCallAudioPort::~LanternCallAudioPort() = default;

QCoro::Task<> LanternCallAudioPort::start() {
  // The token tells after each wait whether this object still exists. Members must not be touched
  // once it is false.
  auto alive = guard_.token();
  auto asking = control_.requestMicrophonePermission();
  const bool granted = co_await std::move(asking);
  if (!alive) co_return;
  if (!granted) throw MurmurlinkMediaFailure("Microphone permission was denied.");
  // Monotonic time keeps the retry limit independent of changes to the wall clock.
  const std::int64_t begun = clock_.monotonicMs();
  for (int attempt = 1;; ++attempt) {
    // The error is copied out because co_await is not allowed inside a catch handler, and the
    // retry has to wait.
    std::optional<base::PlatformChannelError> error;
    try {
      auto starting = control_.startCapture();
      co_await std::move(starting);
    } catch (const base::PlatformChannelError& e) {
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
    // Waiting does not help when there is no device, so this ends at once with a message for the
    // user.
    if (error->code() == "no_input_device")
      throw MurmurlinkMediaFailure(
          "No microphone found. Connect a microphone or headset and try again.");
    // The device is busy for a while (another call, a driver reset): wait
    // longer each time, for up to three minutes.
    if (error->code() != "audio_backend_error" || stopped_ || elapsed >= kRetryFor.count())
      throw *error;
    // The wait grows by one step per attempt, so it is one step, then two, then three, up to the
    // cap.
    co_await scheduler_.delay(std::min(kRetryStep * attempt, kRetryCap));
    if (!alive) co_return;
    // stop() may have run during the wait; the last error then ends the start instead of opening
    // the microphone again.
    if (stopped_) throw *error;
  }
  if (playback_) {
    auto starting = playback_->start();
    co_await std::move(starting);
    if (!alive) co_return;
  }
  // Reading begins only once capture, and playback if there is one, has started.
  captureTimer_ = scheduler_.every(kCaptureTick, [this] { readCapture(); });
}

void LanternCallAudioPort::readCapture() {
  // reading_ keeps a listener of captured_ from starting a second read while the buffer is still
  // being walked.
  if (stopped_ || !core_ || reading_) return;
  reading_ = true;
  try {
    if (!capture_) capture_ = std::make_unique<audio::EncodedDrainBuffer>();  // zero-filled
    const auto count = core_->readEncodedFramesV2(*capture_).value_or(0);
    // No result counts as 0. A count below 1 or above the buffer's size is not parsed at all.
    if (count >= 1 && static_cast<std::size_t>(count) <= capture_->size()) {
      audio::EncodedFrameReader reader;
      const std::span<const std::uint8_t> bytes(capture_->data(), capture_->size());
      reader.start(bytes, static_cast<std::size_t>(count));
      while (reader.moveNext()) {
        // Bytes 20..23 of a record: flag, marker, kind, channels.
        if (reader.format != 1) continue;
        MeshOpusFrame frame;
        const auto payload = reader.payload();
        // The payload is copied because the buffer it points into is used again by the next read.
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
  // A listener may have called stop() during the loop. stop() then leaves the buffer alone, and it
  // is released here.
  if (stopped_) capture_.reset();
}

std::optional<int> LanternCallAudioPort::slotOf(const std::string& peerId) const {
  for (const auto& [id, slot] : slots_)
    if (id == peerId) return slot;
  return std::nullopt;
}

// Returns the peer's slot, or takes the lowest free one: with 0 and 2 in use, a new peer gets 1.
// With all slots taken the result is nullopt and the caller drops the frame.
std::optional<int> LanternCallAudioPort::allocate(const std::string& peerId) {
  if (auto slot = slotOf(peerId)) return slot;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (std::any_of(slots_.begin(), slots_.end(), [&](const auto& e) { return e.second == slot; }))
      continue;
    // The gain is set before the slot is recorded, so a peer never holds a slot whose gain the
    // bridge refused. A gain stored earlier by setGain applies here; otherwise it is 1.0.
    const auto gain = gains_.find(peerId);
    const double value = gain == gains_.end() ? 1.0 : gain->second;
    try {
      if (bridge_ && !bridge_->setSourceGain(slot, value)) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
    slots_.emplace_back(peerId, slot);
    return slot;
  }
  return std::nullopt;
}

void LanternCallAudioPort::playFrame(const std::string& peerId, const MeshOpusFrame& frame) {
  if (stopped_ || !core_) return;
  const auto slot = allocate(peerId);
  if (!slot) return;
  try {
    const std::size_t needed = frame.packet.size() + 32;
    // The buffer only grows while the call runs. It is emptied and its size set to 0 first, so a
    // failed allocation cannot leave a size without memory behind it.
    if (stagingSize_ < needed) {
      staging_.reset();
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
    // Writes the length in the first four bytes, lowest byte first: 300 becomes 2C 01 00 00. The
    // prefix does not count itself, hence length + 4 below.
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(prefix >> (8 * i));
    core_->enqueueWhisperFramesForSource(static_cast<std::uint32_t>(*slot),
                                         buffer.first(length + 4));
  } catch (...) {
    // The frame is dropped.
  }
}

// True means the gain applies to a slot now. For a peer without a slot it is stored for allocate()
// and the result is false; a gain that is not finite is not stored.
bool LanternCallAudioPort::setGain(const std::string& peerId, double gain) {
  if (!std::isfinite(gain)) return false;
  const auto slot = slotOf(peerId);
  if (!slot) {
    gains_[peerId] = gain;
    return false;
  }
  try {
    // The gain is stored only after the bridge has taken it, so a refusal keeps the previous
    // value.
    if (bridge_ && !bridge_->setSourceGain(*slot, gain)) return false;
  } catch (...) {
    return false;
  }
  gains_[peerId] = gain;
  return true;
}

// Forgets the gain too, so a peer that comes back starts at 1.0. The slot is removed from the list
// before the bridge is called, so it is free here even if that call throws.
void LanternCallAudioPort::peerGone(const std::string& peerId) {
  const auto slot = slotOf(peerId);
  std::erase_if(slots_, [&](const auto& e) { return e.first == peerId; });
  gains_.erase(peerId);
  if (slot && bridge_) bridge_->releaseSource(*slot);
}

QCoro::Task<> LanternCallAudioPort::stop() {
  if (stopped_ || stopping_) co_return;
  stopping_ = true;
  // Set before the first wait, so reads and frames arriving while the stop is under way are
  // ignored.
  stopped_ = true;
  captureTimer_ = {};
  // The ids are copied first because peerGone() erases from slots_, which would break a loop over
  // it.
  std::vector<std::string> peers;
  for (const auto& [id, slot] : slots_) peers.push_back(id);
  for (const auto& id : peers) {
    try {
      peerGone(id);
    } catch (...) {
    }
  }
  // While a read is on the stack its buffer is still in use, and readCapture() releases it when it
  // ends.
  if (!reading_) capture_.reset();
  staging_.reset();
  stagingSize_ = 0;
  // A failure to stop capture is swallowed so that playback is still stopped.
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
