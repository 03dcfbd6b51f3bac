/*
 * Settings and audio meet here across two threads. Control calls build a complete settings record
 * under settingsLock_, and push() places it in a ring whose two atomic counters hand it to the
 * processing thread without a lock. Each process call first offers the raw input to the room-tone
 * and calibration recorders, then picks up the newest queued record, then runs the audio in place
 * through both processors, block by block. prepare() has to succeed before process calls do
 * anything, and current_ stays the control side's base for the next change.
 */
#include "voice_core/voice_dsp_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "voice_dsp/voice_processor.h"

namespace qv::voice {

// Scaling by 32768 and dropping the fraction returns an untouched 16-bit sample exactly: -3
// becomes -3/32768 and comes back as -3. Full scale 1.0 gives 32768, which does not fit and clamps
// to 32767.
int16_t unitToS16Truncated(float v) noexcept {
  const double s = std::trunc(static_cast<double>(v) * 32768.0);
  // The negated comparison is also true for NaN, which becomes 0 here; otherwise it would reach
  // the integer cast, where its result is undefined.
  if (!(s > -32768.0)) return s != s ? 0 : -32768;
  if (s > 32767.0) return 32767;
  return static_cast<int16_t>(s);
}

VoiceDspManager::VoiceDspManager(RoomToneStore& store)
    : main_(VoiceProcessor::create()),
      finishing_(VoiceProcessor::create()),
      roomTone_(store),
      current_(voiceDspStartupSettings()),
      calibration_(store, [this](VoiceDspSettings& record, float& noiseAmount) {
        // settingsLock_ is not recursive, so this callback must not run on a thread that already
        // holds it. Both values are copied under one lock and so belong together.
        std::lock_guard lk(settingsLock_);
        record = current_;
        noiseAmount = noiseAmount_;
      }) {}

VoiceDspManager::~VoiceDspManager() {
  VoiceProcessor::destroy(main_);
  VoiceProcessor::destroy(finishing_);
}

namespace {
std::atomic<VoiceDspManager*> gBuiltDspManager{nullptr};
}  // namespace

VoiceDspManager* VoiceDspManager::instance() noexcept {
  static const std::unique_ptr<VoiceDspManager> manager = []() -> std::unique_ptr<VoiceDspManager> {
    std::unique_ptr<VoiceDspManager> m(new (std::nothrow)
                                           VoiceDspManager(RoomToneStore::instance()));
    // A failed build is remembered too: the static is initialised once, so later calls keep
    // returning null without a retry.
    if (m && !m->valid()) m.reset();
    gBuiltDspManager.store(m.get(), std::memory_order_release);
    return m;
  }();
  return manager.get();
}

VoiceDspManager* VoiceDspManager::instanceIfBuilt() noexcept {
  return gBuiltDspManager.load(std::memory_order_acquire);
}

bool VoiceDspManager::prepare(uint32_t rate) noexcept {
  if (!valid() || rate < 16000 || rate > 96000) return false;
  std::lock_guard lk(settingsLock_);
  // Stored directly: a processor in mid-crossfade would ignore applySettings
  // and be rebuilt from the older record.
  main_->storeSettings(current_);
  finishing_->storeSettings(current_);
  main_->prepare(rate, 0);
  finishing_->prepare(rate, 1);
  // The rate goes out before the flag, so a thread that sees prepared() as true also reads a
  // nonzero rate().
  rate_.store(rate, std::memory_order_release);
  prepared_.store(true, std::memory_order_release);
  return true;
}

void VoiceDspManager::applyQueued() noexcept {
  // Records stay queued while either processor is busy, and a later process call tries again. Both
  // are checked so that they switch to the same record together.
  if (main_->isBusy() || finishing_->isBusy()) return;
  const uint64_t r = readCount_.load(std::memory_order_relaxed);
  const uint64_t w = writeCount_.load(std::memory_order_acquire);
  if (r == w) return;
  // Only the newest record counts; copy it out before freeing its slot.
  taken_ = slots_[(w - 1) % kQueueSlots];
  // Moving straight to w skips older records: with r = 3 and w = 6, slot 5 is taken and 3 and 4
  // are dropped. The release store lets push() reuse the slots only after the copy is done.
  readCount_.store(w, std::memory_order_release);
  main_->applySettings(taken_);
  finishing_->applySettings(taken_);
}

namespace {
bool silent(const int16_t* samples, uint32_t n) noexcept {
  int any = 0;
  for (uint32_t i = 0; i < n; ++i) any |= samples[i];
  return any == 0;
}
}  // namespace

void VoiceDspManager::runBlock(float* block, uint32_t n) noexcept {
  float* ch[1] = {block};
  main_->process(ch, 1, static_cast<int>(n));
  finishing_->process(ch, 1, static_cast<int>(n));
}

bool VoiceDspManager::processF32(const float* input, float* output, uint32_t count) noexcept {
  if (!prepared() || input == nullptr || output == nullptr || count == 0) return false;
  // Recording comes before processing because output may be the same buffer as input and would
  // then hold processed audio.
  roomTone_.poll(rate());
  roomTone_.capture(input, count);
  roomTone_.finish();
  calibration_.captureTake(input, count, rate());
  applyQueued();
  // A count of 5000 runs as 2048, 2048 and 904 samples; scratch_ holds no more than kBlock.
  for (uint32_t off = 0; off < count; off += kBlock) {
    const uint32_t n = std::min(kBlock, count - off);
    std::memcpy(scratch_, input + off, n * sizeof(float));
    runBlock(scratch_, n);
    std::memcpy(output + off, scratch_, n * sizeof(float));
  }
  return true;
}

bool VoiceDspManager::processS16(int16_t* samples, uint32_t count) noexcept {
  if (!prepared() || samples == nullptr || count == 0) return false;
  roomTone_.poll(rate());
  calibration_.captureTake(samples, count, rate());
  roomTone_.capture(samples, count);
  roomTone_.finish();
  applyQueued();
  for (uint32_t off = 0; off < count; off += kBlock) {
    const uint32_t n = std::min(kBlock, count - off);
    if (main_->isResting() && finishing_->isResting() && silent(samples + off, n)) {
      // Silence passes both unchanged; they only turn their rings.
      std::fill_n(scratch_, n, 0.0f);
      runBlock(scratch_, n);
      // The samples are already zero, so nothing is written back.
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) scratch_[i] = samples[off + i] / 32768.0f;
    runBlock(scratch_, n);
    for (uint32_t i = 0; i < n; ++i) samples[off + i] = unitToS16Truncated(scratch_[i]);
  }
  return true;
}

bool VoiceDspManager::push(const VoiceDspSettings& record) {
  const uint64_t w = writeCount_.load(std::memory_order_relaxed);
  const uint64_t r = readCount_.load(std::memory_order_acquire);
  // A full ring rejects the record instead of overwriting a slot the reader may be copying.
  // current_ is then left alone, so it keeps matching the last record accepted.
  if (w - r >= kQueueSlots) return false;
  slots_[w % kQueueSlots] = record;
  // Published only once the slot is complete.
  writeCount_.store(w + 1, std::memory_order_release);
  current_ = record;
  return true;
}

// The new record replaces the whole of current_, including values set earlier by setRefine(),
// while noiseAmount_ keeps its value.
bool VoiceDspManager::setProfile(uint32_t version, const float* values, uint32_t valueCount,
                                 const float* noise, uint32_t noiseCount,
                                 float loudBaselineThreshold, float loudBaselineRatio) {
  if (version != 1 || values == nullptr || noise == nullptr || valueCount != kVoiceDspValueCount ||
      noiseCount != kVoiceDspNoiseBins) {
    return false;
  }
  VoiceDspSettings record;
  std::memcpy(record.values, values, sizeof(record.values));
  std::memcpy(record.noise, noise, sizeof(record.noise));
  record.loudBaselineThreshold = loudBaselineThreshold;
  record.loudBaselineRatio = loudBaselineRatio;
  if (!voiceDspSettingsWithinLimits(record)) return false;
  std::lock_guard lk(settingsLock_);
  return push(record);
}

bool VoiceDspManager::setRefine(float trim, float assist, float loud, float clarity, float noise) {
  // Clamping would not stop NaN, since its comparisons are false and it would pass through.
  for (float v : {trim, assist, loud, clarity, noise}) {
    if (!std::isfinite(v)) return false;
  }
  std::lock_guard lk(settingsLock_);
  VoiceDspSettings r = current_;
  r.values[kOutputGainDb] = std::clamp(trim, -18.0f, 36.0f);
  r.values[kLiftDb] = std::clamp(assist, 0.0f, 18.0f);
  const double l = std::clamp(loud, 0.0f, 40.0f);
  // Threshold and ratio are derived from the profile's baselines, not from their present values,
  // so repeated calls do not accumulate. With loud 25, threshold baseline -20 and ratio baseline
  // 3, the results are -14 dB and 2.
  r.values[kCompThresholdDb] =
      static_cast<float>(std::clamp(12.0 * (1.0 - l / 50.0) + r.loudBaselineThreshold, -60.0, 0.0));
  r.values[kCompRatio] = static_cast<float>(1.0 + (r.loudBaselineRatio - 1.0) * l / 50.0);
  r.values[kClarityAmount] = std::clamp(clarity, 0.0f, 100.0f);
  noiseAmount_ = std::clamp(noise, 0.0f, 100.0f);
  double printSum = 0.0;
  for (float n : r.noise) {
    if (n > 0.0f) printSum += n;
  }
  // The summed noise print sets the minimum depth: -80 dB or less gives 12, -40 dB or more gives
  // 24 - 4 = 20. The noise control then moves from there towards 24. A sum of 1e-6 is -60 dB, so v
  // is 16, and a noise amount of 50 gives 20.
  const double d = printSum > 0.0 ? 10.0 * std::log10(printSum) : -80.0;
  const double v = 12.0 + 8.0 * std::clamp((d + 80.0) / 40.0, 0.0, 1.0);
  r.values[kDenoiseDepthDb] = static_cast<float>(v + (24.0 - v) * noiseAmount_ / 100.0);
  r.values[kDenoiseOn] = 1.0f;
  r.values[kDenoiseMix] = 1.0f;
  r.values[kCompOn] = 1.0f;
  r.values[kClarityOn] = 1.0f;
  return push(r);
}

VoiceDspSettings VoiceDspManager::currentSettings() const {
  std::lock_guard lk(settingsLock_);
  return current_;
}

float VoiceDspManager::noiseAmount() const {
  std::lock_guard lk(settingsLock_);
  return noiseAmount_;
}

bool VoiceDspManager::retakeRoomTone() noexcept {
  if (!prepared() || rate() == 0) return false;
  roomTone_.requestRetake();
  calibration_.startNoiseRefresh();
  return true;
}

// Undoes both halves of retakeRoomTone(), the capture request and the calibration's noise refresh.
void VoiceDspManager::cancelRoomToneRetake() noexcept {
  roomTone_.cancel();
  calibration_.cancel();
}

bool VoiceDspManager::beginCalibrationRoomTone() noexcept {
  if (!prepared() || rate() == 0) return false;
  roomTone_.requestCalibration();
  return true;
}

bool VoiceDspManager::commitCalibrationRoomTone() noexcept {
  return roomTone_.commit();
}

void VoiceDspManager::discardCalibrationRoomTone() noexcept {
  roomTone_.discard();
}

}  // namespace qv::voice
