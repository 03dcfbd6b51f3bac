#pragma once
// Between the voice core and the peer links: drains the encoded packets the
// encoder queued and hands each to the call's range sender, numbered by
// capture time; queues each received frame into the peer's receive slot
// with a gap-aware playout sequence. One 65,536-byte capture buffer and one
// 1,307-byte receive buffer, allocated once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "audio/audio_core_v2.h"
#include "audio/encoded_frame_reader.h"
#include "base/clock.h"
#include "room_media/lean/audio_tier_ladder.h"
#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::room_media {

enum class LeanEnqueue { accepted, dropped, unavailable, oversize };

class LeanCaptureFailure : public std::runtime_error {
 public:
  explicit LeanCaptureFailure(const std::string& underlying)
      : std::runtime_error("LeanCaptureFailure: the native capture queue is unavailable (" +
                           underlying + ")") {}
  static LeanCaptureFailure code(std::int64_t code) {
    return LeanCaptureFailure("code " + std::to_string(code));
  }
};

class LeanAudioLane {
 public:
  static constexpr std::size_t kReceiveBufferSize = 1307;
  static constexpr std::size_t kMaxPayload = 1275;
  static constexpr std::int64_t kSourceBase = std::int64_t{1} << 20;
  static constexpr std::int64_t kDiscontinuityGap = 25;
  static constexpr std::int64_t kClockRebaseMs = 10000;

  // (frame number, bytes, offset, length, frame ms 20 or 40, voiced); the
  // bytes are the lane's capture buffer, valid only during the call.
  using RangeSender = std::function<void(std::int64_t, std::span<const std::uint8_t>, std::size_t,
                                         std::size_t, int, bool)>;
  using SlotAllocator = std::function<std::optional<std::uint32_t>(const std::string& sourceId)>;

  LeanAudioLane(audio::AudioCoreV2& core, SlotAllocator allocate, const base::Clock& clock);
  ~LeanAudioLane();

  // The four exports the lane needs.
  bool supported() const;
  // The plug-in's lean wire mode; false when it refuses.
  bool setWireNow(bool on);
  bool wireOn() const noexcept { return wireOn_; }

  // Audio packets handed over (the shutoff not counted). Throws LeanCaptureFailure.
  int drainCaptureTo(const RangeSender& send);
  LeanEnqueue enqueueFrame(const std::string& sourceId, const LeanInboundFrame& frame);
  void forget(const std::string& sourceId) { sources_.erase(sourceId); }
  void dispose();
  bool disposed() const noexcept { return disposed_; }

  // The tier text of a rung: "Standard", "High (96 kbps)", "Studio (160 kbps)".
  static std::string tierText(AudioRung rung, bool boost);

 private:
  struct SourceState {
    LeanSeqMapper mapper{kSourceBase};
    std::optional<std::int64_t> highest;
  };
  std::uint64_t laneClockMs();

  audio::AudioCoreV2& core_;
  SlotAllocator allocate_;
  const base::Clock& clock_;
  bool wireOn_ = false;
  bool disposed_ = false;
  bool shutoffSent_ = false;
  std::unique_ptr<audio::EncodedDrainBuffer> capture_;
  std::unique_ptr<std::uint8_t[]> receive_;
  audio::EncodedFrameReader reader_;
  std::unordered_map<std::string, SourceState> sources_;
  std::int64_t clockBaseMs_ = 0;
  std::optional<std::int64_t> stopwatchStartMs_;
};

}  // namespace qv::room_media
