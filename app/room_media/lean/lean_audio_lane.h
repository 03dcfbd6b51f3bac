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
#include "base/scheduler.h"
#include "base/subscription.h"
#include "lean/lean_codec_types.h"
#include "room_media/core/call_tuning.h"
#include "room_media/lean/audio_tier_ladder.h"
#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::room_media {

enum class LeanEnqueue { accepted, dropped, unavailable, oversize };

// What the lane makes of an encoder decision: the bounded bitrate and the
// channel count the encoder gets.
struct LeanLaneEncoding {
  int kbps = 64;
  int channels = 1;
  bool operator==(const LeanLaneEncoding&) const = default;
};
// kbps: the fix overlay's, else the user's, else the decision's; stereo
// needs stereo allowed and 96 kbps; bounded to 64 (96 stereo) .. 128 (192
// on studio).
LeanLaneEncoding leanLaneEncoding(int decisionKbps, std::optional<int> overlayKbps,
                                  std::optional<int> userKbps, bool stereoAllowed, AudioRung rung);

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

  // What the encoder adaptation is handed for every applied decision
  // (always 20 ms frames, fec off, dtx off).
  struct AdaptationDecision {
    int kbps = 0;
    std::uint8_t lossPercent = 0;
    bool red = false;
  };
  using AdaptationSink = std::function<void(const AdaptationDecision&)>;
  using FecSink = std::function<void(std::uint32_t)>;

  // What the lane reaches beyond the voice core; each may be absent.
  struct Surroundings {
    // The quality the user chose: "opus", "opus_high" or "opus_studio".
    std::function<std::string()> qualityPreference;
    // The active quality text, told when it changes ("" while the wire is off).
    std::function<void(const std::string&)> activeQuality;
    // The echo-canceller route policy, updated with the speech profile set.
    std::function<void()> speechRoute;
    // The encoder adaptation's start and stop.
    std::function<void()> adaptationStart;
    std::function<void()> adaptationStop;
    // The roomy start's timer; without one there is no roomy start.
    base::Scheduler* scheduler = nullptr;
  };
  static constexpr base::Millis kRoomyStart{10000};

  LeanAudioLane(audio::AudioCoreV2& core, SlotAllocator allocate, const base::Clock& clock,
                CallTuning& tuning = CallTuning::instance());

  // The class-wide FEC setting of the links and the encoder adaptation.
  void setFecSink(FecSink sink) { fecSink_ = std::move(sink); }
  void setAdaptationSink(AdaptationSink sink) { adaptation_ = std::move(sink); }
  // The effective jitter mode on every receive slot.
  void applyJitter();
  void apply(const lean::EncoderDecision& decision);
  void setRung(AudioRung rung, bool boost, bool stereoAllowed);
  void setRoomyStart(bool on) { roomy_ = on; }
  void setSurroundings(Surroundings surroundings) { around_ = std::move(surroundings); }
  bool roomyStart() const noexcept { return roomy_; }
  AudioRung rung() const noexcept { return rung_; }
  // The active quality text ("" while the wire is off).
  const std::string& qualityText() const noexcept { return qualityText_; }
  int appliedKbps() const noexcept { return lastKbps_; }
  int appliedChannels() const noexcept { return appliedChannels_; }
  ~LeanAudioLane();

  // The four exports the lane needs.
  bool supported() const;
  // The plug-in's lean wire mode and the lane's settings with it: on starts
  // at the rung of the quality preference, follows the call tuning and runs
  // the roomy start; false when the plug-in refuses.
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
  void applyDecision();
  void publishTier(bool boost);
  void setQualityText(std::string text);
  void notifyProfile();
  void startRoomy();
  void onTuningChanged();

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
  CallTuning& tuning_;
  FecSink fecSink_;
  AdaptationSink adaptation_;
  std::optional<lean::EncoderDecision> lastDecision_;
  AudioRung rung_ = AudioRung::standard64;
  bool stereoAllowed_ = false;
  bool roomy_ = false;
  bool musicProfile_ = false;
  int appliedChannels_ = 0;
  int lastKbps_ = 0;
  std::string qualityText_;
  Surroundings around_;
  base::Subscription tuningSub_;
  base::TimerHandle roomyTimer_;
};

}  // namespace qv::room_media
