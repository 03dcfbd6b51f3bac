#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "voice_core/zeroed_buffer.h"
#include "voice_dsp/voice_dsp_settings.h"

namespace qv::voice {

class RoomToneStore;

// What one replay of a take through a fresh main processor measured.
struct TakeAnalysis {
  std::vector<double> level, sibilanceLevel, sibilanceShare;
  std::vector<double> band[3];
  std::vector<std::vector<double>> bins;  // 257 series when the spectrum was collected
  double inputPeak = 0.0, outputPeak = 0.0;
  double p50 = -160.0, p10 = -160.0, p90 = -160.0;
};

// Value of rank min(floor(n q), n - 1) of the ascending series; -160 if empty.
double quantile(std::vector<double> series, double q);
TakeAnalysis analyzeTake(const float* samples, std::size_t count, uint32_t rate,
                         const VoiceDspSettings& settings, bool collectSpectrum);
// Runs jobs 0..n-1 on up to `threads` threads (the caller's included).
void runReplay(int n, unsigned threads, const std::function<void(int)>& job);

// The six calibration takes, their recording on the processing thread and
// the fit and noise-print refresh workers.
class Calibration {
 public:
  static constexpr int kTakes = 6;
  static constexpr uint32_t kSlotSamples = 768000;
  enum Status : int32_t { kIdle = 0, kRunning = 1, kReady = 2, kFailed = -1 };

  // Supplies the current record and noise amount under the settings lock.
  using SettingsSource = std::function<void(VoiceDspSettings&, float&)>;

  Calibration(RoomToneStore& store, SettingsSource settings);
  ~Calibration();
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  bool valid() const noexcept { return takes_ != nullptr; }

  // Control side.
  bool beginTake(uint32_t take, bool prepared) noexcept;
  uint32_t takeFrames() const noexcept { return takeFrames_.load(std::memory_order_acquire); }
  uint32_t takesDone() const noexcept { return takesDone_.load(std::memory_order_acquire); }
  bool startFit(uint32_t rate) noexcept;
  int32_t status() const noexcept { return status_.load(std::memory_order_acquire); }
  bool result(float* values, int32_t valueCount, float* noise, int32_t noiseCount, float* threshold,
              float* ratio) const noexcept;
  void startNoiseRefresh() noexcept;
  void cancel() noexcept;
  // 0: the machine's hardware threads.
  void setReplayThreads(unsigned n) noexcept { replayThreads_.store(n); }
  void waitForWorker() noexcept;

  // Processing side.
  bool taking() const noexcept { return armed_.load(std::memory_order_acquire) != 0; }
  void captureTake(const float* samples, uint32_t n, uint32_t rate) noexcept;
  void captureTake(const int16_t* samples, uint32_t n, uint32_t rate) noexcept;

  // Test access.
  float* takeSlot(int t) noexcept { return takes_.get() + std::size_t(t) * kSlotSamples; }

 private:
  template <typename Sample, typename Convert>
  void capture(const Sample* samples, uint32_t n, uint32_t rate, Convert convert) noexcept;
  void runFit(uint32_t rate);
  void runRefresh(uint64_t publications);
  unsigned threads() const noexcept;
  uint32_t takeLength(int t, uint32_t rate) const noexcept { return (t == 0 ? 4 : 8) * rate; }

  RoomToneStore& store_;
  SettingsSource settings_;
  // 18 MB, written only while a calibration records: resident only where
  // a take wrote.
  ZeroedBuffer<float> takes_;
  std::atomic<uint32_t> armed_{0};
  std::atomic<uint32_t> takeFrames_{0};
  std::atomic<uint32_t> takesDone_{0};
  std::atomic<int32_t> status_{kIdle};
  std::atomic<bool> cancel_{false};
  std::atomic<unsigned> replayThreads_{0};
  VoiceDspSettings result_;
  std::thread worker_;
};

}  // namespace qv::voice
