#pragma once

#include <atomic>
#include <cstdint>

namespace qv::voice {

// Finds a steady sinusoid (the signature of acoustic howling) or a long, very
// loud passage, in windows of 1,024 samples.
class ToneDetector {
 public:
  static constexpr uint32_t kWindow = 1024;

  explicit ToneDetector(double rate = 48000.0) : rate_(rate) {}

  // x on the ±1 scale. True when the window this sample completes reports a
  // detection.
  bool feed(double x);
  void reset();

  // True right after the sample that completed a window.
  bool windowDone() const { return windowDone_; }
  bool tonal() const { return tonal_; }
  double frequency() const { return frequency_; }
  double rms() const { return rms_; }
  double tonalSeconds() const { return tonalSeconds_; }
  double loudSeconds() const { return loudSeconds_; }
  uint64_t windows() const { return windows_; }
  double rate() const { return rate_; }

 private:
  void finishWindow();

  double rate_;
  double x1_ = 0.0;
  double x2_ = 0.0;
  double cross_ = 0.0;   // Σ(x[n]+x[n−2])·x[n−1]
  double energy_ = 0.0;  // Σx[n]²
  double prev_ = 0.0;    // Σx[n−1]²
  double outer_ = 0.0;   // Σ(x[n]+x[n−2])²
  uint32_t count_ = 0;
  bool windowDone_ = false;
  bool tonal_ = false;
  double frequency_ = 0.0;
  double rms_ = 0.0;
  double tonalSeconds_ = 0.0;
  double loudSeconds_ = 0.0;
  uint64_t windows_ = 0;
};

// Places up to three notch filters on howling frequencies, ducks while a howl
// grows and mutes when a howl survives its notches. 48 kHz, 16-bit frames.
class HowlSuppressor {
 public:
  static constexpr int kMaxNotches = 3;

  HowlSuppressor() = default;

  void process(int16_t* samples, uint32_t n);
  void reset();
  void addNotch(double frequency);

  uint32_t howlEvents() const { return howlEvents_.load(std::memory_order_relaxed); }
  int notchCount() const { return notchCount_; }
  double notchFrequency(int i) const { return notches_[i].frequency; }
  bool muted() const { return muted_; }
  // Readable from other threads: notches placed or muted.
  bool active() const { return active_.load(std::memory_order_relaxed); }
  bool releasing() const { return releasing_; }
  double duckGain() const { return duck_; }
  double notchMix() const { return mix_; }
  double outputGain() const { return gain_; }
  double releaseHold() const { return releaseHold_; }

 private:
  struct Notch {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    double frequency = 0.0;
  };
  bool nearNotch(double f, double fraction) const;
  void countEvent() { howlEvents_.fetch_add(1, std::memory_order_relaxed); }
  void onInputWindow(double windowSeconds);
  void onOutputWindow();

  static constexpr double kRate = 48000.0;
  ToneDetector input_{kRate};
  ToneDetector output_{kRate};
  Notch notches_[kMaxNotches];
  int notchCount_ = 0;
  double mix_ = 0.0;
  double gain_ = 1.0;
  bool muted_ = false;
  bool releasing_ = false;
  double duck_ = 1.0;
  double duckTarget_ = 1.0;
  double sinceCleared_ = 1e9;
  double sinceNotch_ = 1e9;
  double withoutTone_ = 1e9;
  double duckRelease_ = 0.0;
  double releaseHold_ = 10.0;
  double lastRms_ = 0.0;
  int growth_ = 0;
  std::atomic<uint32_t> howlEvents_{0};
  std::atomic<bool> active_{false};
};

}  // namespace qv::voice
