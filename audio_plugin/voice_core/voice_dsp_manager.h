#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "voice_core/calibration.h"
#include "voice_core/room_tone_store.h"
#include "voice_dsp/voice_dsp_settings.h"

namespace qv::voice {

class VoiceProcessor;

// The voice enhancement DSP of the process: two processors (main, then
// finishing), the current settings record and a lock-free single-reader queue
// that carries settings changes to the processing thread, and the room-tone
// capture. Control calls may come from any thread; process calls from one
// thread at a time.
class VoiceDspManager {
 public:
  static constexpr int kQueueSlots = 64;
  static constexpr uint32_t kBlock = 2048;

  explicit VoiceDspManager(RoomToneStore& store);
  ~VoiceDspManager();
  VoiceDspManager(const VoiceDspManager&) = delete;
  VoiceDspManager& operator=(const VoiceDspManager&) = delete;

  // The process-wide manager; null when it could not be built.
  static VoiceDspManager* instance() noexcept;
  // The manager when instance() has built it already, else null: for
  // callers with nothing to do on a manager that never ran (building one
  // costs a room-tone load and the processors' tables).
  static VoiceDspManager* instanceIfBuilt() noexcept;

  // False when a processor could not be allocated.
  bool valid() const noexcept {
    return main_ != nullptr && finishing_ != nullptr && calibration_.valid();
  }

  bool prepare(uint32_t rate) noexcept;
  bool prepared() const noexcept { return prepared_.load(std::memory_order_acquire); }
  uint32_t rate() const noexcept { return rate_.load(std::memory_order_acquire); }

  // Processing thread. Input and output may be the same buffer.
  bool processF32(const float* input, float* output, uint32_t count) noexcept;
  bool processS16(int16_t* samples, uint32_t count) noexcept;
  // Processing thread: the room-tone capture or a calibration take records
  // what comes in, so input that is not sent still has to be handed over.
  bool recordsInput() const noexcept { return roomTone_.wantsInput() || calibration_.taking(); }

  // Control side: validated profile and the five Refine controls.
  bool setProfile(uint32_t version, const float* values, uint32_t valueCount, const float* noise,
                  uint32_t noiseCount, float loudBaselineThreshold, float loudBaselineRatio);
  bool setRefine(float trim, float assist, float loud, float clarity, float noise);
  VoiceDspSettings currentSettings() const;
  float noiseAmount() const;

  // Room-tone control.
  bool retakeRoomTone() noexcept;
  void cancelRoomToneRetake() noexcept;
  bool beginCalibrationRoomTone() noexcept;
  bool commitCalibrationRoomTone() noexcept;
  void discardCalibrationRoomTone() noexcept;

  // Calibration takes and the profile fit.
  bool beginCalibrationTake(uint32_t take) noexcept {
    return calibration_.beginTake(take, prepared() && rate() != 0);
  }
  uint32_t calibrationTakeFrames() const noexcept { return calibration_.takeFrames(); }
  bool startCalibrationFit() noexcept { return calibration_.startFit(rate()); }
  int32_t calibrationFitStatus() const noexcept { return calibration_.status(); }
  bool calibrationProfile(float* values, int32_t valueCount, float* noise, int32_t noiseCount,
                          float* threshold, float* ratio) const noexcept {
    return calibration_.result(values, valueCount, noise, noiseCount, threshold, ratio);
  }
  Calibration& calibration() noexcept { return calibration_; }

 private:
  bool push(const VoiceDspSettings& record);  // settings lock held
  void applyQueued() noexcept;
  void runBlock(float* block, uint32_t n) noexcept;

  VoiceProcessor* main_ = nullptr;
  VoiceProcessor* finishing_ = nullptr;
  RoomToneCapture roomTone_;

  mutable std::mutex settingsLock_;
  VoiceDspSettings current_;
  float noiseAmount_ = 0.0f;
  VoiceDspSettings slots_[kQueueSlots];
  std::atomic<uint64_t> writeCount_{0};
  std::atomic<uint64_t> readCount_{0};
  VoiceDspSettings taken_;  // processing thread's copy of the newest record

  std::atomic<bool> prepared_{false};
  std::atomic<uint32_t> rate_{0};
  float scratch_[kBlock];
  // Last: its destructor joins the worker, which reads the settings above.
  Calibration calibration_;
};

// Float on the unit scale back to 16 bits: truncation toward zero, clamped.
int16_t unitToS16Truncated(float v) noexcept;

}  // namespace qv::voice
