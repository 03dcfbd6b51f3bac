// The audio end of a fast call: microphone permission and capture (retried
// while the device is busy), a drain of the voice core's encoded frames
// into the captured stream (woken by the encoder where the voice core
// offers it, otherwise every 5 ms), one receive slot per peer with its
// gain, and playback of the peers' frames into those slots.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/drive_mode.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "room_media/lean/lean_audio_lane.h"

namespace qv::audio {
class EncodedAudioFrameQueueBridge;
}  // namespace qv::audio
namespace qv::base {
class QtFdWake;
}
namespace qv::persistence {
class AppPersistence;
}

namespace qv::session {

class MurmurlinkAudioPlayback;

// One encoded 20 ms voice frame of the call.
struct MeshOpusFrame {
  std::vector<std::uint8_t> packet;
  std::uint64_t sequence = 0;
  std::uint64_t samplePosition = 0;
  std::uint8_t flag = 0;
  std::uint8_t marker = 0;
  std::uint8_t channels = 1;
  bool operator==(const MeshOpusFrame&) const = default;
};

// What the port needs of the audio plug-in's control channel.
class CallAudioControl {
 public:
  virtual ~CallAudioControl() = default;
  virtual QCoro::Task<bool> requestMicrophonePermission() = 0;
  // Throws base::PlatformChannelError.
  virtual QCoro::Task<> startCapture() = 0;
  virtual QCoro::Task<> stopCapture() = 0;
};

class LanternCallAudioPort {
 public:
  static constexpr int kSlots = 8;
  static constexpr std::chrono::milliseconds kCaptureTick{5};
  // With the encoder's wake: a slow drain for what does not wake it (the
  // send ring holds 1.28 s of frames).
  static constexpr std::chrono::milliseconds kQuietCaptureTick{250};
  static constexpr std::chrono::milliseconds kRetryStep{400};
  static constexpr std::chrono::milliseconds kRetryCap{2000};
  static constexpr std::chrono::milliseconds kRetryFor{180000};
  static constexpr std::chrono::milliseconds kStatsTick{1000};

  LanternCallAudioPort(CallAudioControl& control, audio::EncodedAudioFrameQueueBridge* bridge,
                       audio::AudioCoreV2* core, MurmurlinkAudioPlayback* playback,
                       base::Scheduler& scheduler, const base::Clock& clock);
  ~LanternCallAudioPort();
  // The plain store the voice settings and the call tuning load from, once
  // per run; none skips the loads.
  void setSettingsStore(std::shared_ptr<persistence::AppPersistence> store) {
    store_ = std::move(store);
  }

  // Throws MurmurlinkMediaFailure or the channel's error.
  QCoro::Task<> start();
  QCoro::Task<> stop();
  base::Broadcast<MeshOpusFrame>& captured() { return captured_; }

  void playFrame(const std::string& peerId, const MeshOpusFrame& frame);
  // Throws what the bridge's slot release throws, after forgetting the peer.
  void peerGone(const std::string& peerId);
  // True when the peer's slot took the gain. A gain for a peer without a
  // slot is kept and applied when the slot is given, so a peer muted early
  // does not play at full level.
  bool setGain(const std::string& peerId, double gain);
  // The peer's slot, given on first need; none with all eight held.
  std::optional<int> allocate(const std::string& peerId);

  // From now on captured audio goes to `send` through the lean lane; false
  // without a voice core offering the lane's four exports, or when stopped.
  QCoro::Task<bool> enableLeanWire(room_media::LeanAudioLane::RangeSender send);
  void playLeanFrame(const std::string& peerId, const room_media::LeanInboundFrame& frame);
  std::optional<bool> resetLeanPeer(const std::string& peerId);
  bool leanWireOn() const noexcept { return static_cast<bool>(leanSend_); }
  // Passed to the lane when there is one.
  void applyEncoderDecision(const lean::EncoderDecision& decision);
  void setAudioRung(room_media::AudioRung rung, bool boost, bool stereoAllowed);
  // Accepted; music rooms need nothing of the port.
  void setMusicClass(bool) {}

  // The quality tag for the lean lane: the user's choice, raised to
  // "opus_high" while stereo capture is selected (unless already studio).
  static std::string qualityPreference(const std::string& chosen, bool stereoSelected);
  std::string qualityPreference() const;

  // Drive mode: passed to the native drive mode while running; the
  // listener by the peer's slot.
  void setDriveNative(std::unique_ptr<audio::DriveModeNative> native);
  void setParams(double floorDb, double holdMs, double hpfHz);
  void setSender(bool on);
  void setListener(const std::string& peerId, bool on);

  // For tests and diagnostics.
  std::optional<int> slotOf(const std::string& peerId) const;
  std::size_t stagingSize() const noexcept { return stagingSize_; }
  bool captureBufferHeld() const noexcept { return capture_ != nullptr; }
  bool stopped() const noexcept { return stopped_; }

 private:
  // The drive-mode settings drive the port through this while it runs.
  class DriveLink final : public audio::DriveModePort {
   public:
    explicit DriveLink(LanternCallAudioPort& port) : port_(port) {}
    void setDriveSender(bool on) override { port_.setSender(on); }
    void setDriveParams(double floorDb, double holdMs, double hpfHz) override {
      port_.setParams(floorDb, holdMs, hpfHz);
    }
    void setDriveListener(const std::string& peerId, bool on) override {
      port_.setListener(peerId, on);
    }

   private:
    LanternCallAudioPort& port_;
  };
  void detachDrive();
  DriveLink driveLink_{*this};
  bool driveAttached_ = false;

  void readCapture();
  void sampleStats();
  struct SlotCounts {
    std::uint32_t underruns = 0;
    std::uint32_t concealed = 0;
  };
  std::map<int, SlotCounts> seen_;
  std::int64_t statsTicks_ = 0;
  base::TimerHandle statsTimer_;

  CallAudioControl& control_;
  audio::EncodedAudioFrameQueueBridge* bridge_;
  audio::AudioCoreV2* core_;
  MurmurlinkAudioPlayback* playback_;
  std::shared_ptr<persistence::AppPersistence> store_;
  std::unique_ptr<audio::DriveModeNative> drive_;
  std::unique_ptr<room_media::LeanAudioLane> lane_;
  room_media::LeanAudioLane::RangeSender leanSend_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  base::Broadcast<MeshOpusFrame> captured_;
  std::vector<std::pair<std::string, int>> slots_;  // in the order given
  std::map<std::string, double> gains_;
  std::unique_ptr<audio::EncodedDrainBuffer> capture_;
  std::unique_ptr<std::uint8_t[]> staging_;
  std::size_t stagingSize_ = 0;
  bool reading_ = false;
  bool stopped_ = false;
  bool stopping_ = false;
  base::TimerHandle captureTimer_;
  std::unique_ptr<base::QtFdWake> captureWake_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::session
