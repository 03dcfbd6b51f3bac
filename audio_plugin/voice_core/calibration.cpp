/*
 * Records six takes and derives voice processor settings from them by replaying the takes through
 * fresh processors and comparing the measured levels. beginTake arms a take on the control side,
 * captureTake fills it on the processing side, and after the sixth startFit launches a worker
 * whose stages build on values that earlier stages wrote. A second kind of worker waits for a
 * newly published room tone and renews mainly the noise print. The two sides meet in atomics:
 * counters are released after the samples they cover, and result_ is handed out once status is
 * kReady.
 */
#include "voice_core/calibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "voice_core/room_tone_store.h"
#include "voice_dsp/voice_processor.h"

namespace qv::voice {
namespace {

// Samples per replay step, and so per meter reading: at 48000 Hz a step is 5 ms, which makes 200
// readings a second.
constexpr int kBlock = 240;
constexpr int kSpectrumBins = 257;
constexpr double kCorners[] = {40, 50, 60, 70, 80, 90};
constexpr double kDeessFrequencies[] = {4500, 6000, 7500, 9000};
constexpr double kDeessQs[] = {2, 3, 4};

double clampd(double v, double lo, double hi) {
  return std::min(hi, std::max(lo, v));
}

// Switches off the stages that would colour a measurement but keeps the high-pass and equalizer
// values, so a caller that wants those out as well has to clear them itself.
VoiceDspSettings neutral(const VoiceDspSettings& r) {
  VoiceDspSettings s = r;
  for (int i : {kDenoiseOn, kDenoiseMix, kGateMode, kDeessMode, kDeessListen, kCompOn, kLiftDb,
                kOutputGainDb, kAutoLevelOn, kPlosiveOn, kDryMix})
    s.values[i] = 0.0f;
  return s;
}

// The noise print is the per-bin median of a room-tone replay.
VoiceDspSettings printProbe(const VoiceDspSettings& r) {
  VoiceDspSettings s = neutral(r);
  s.values[kDenoiseOn] = 1.0f;
  s.values[kDenoiseMix] = 0.0f;
  // The old print is emptied in the copy, so the new measurement does not depend on it.
  std::fill(std::begin(s.noise), std::end(s.noise), 0.0f);
  return s;
}

void setPrint(VoiceDspSettings& r, const TakeAnalysis& a) {
  // Clearing first leaves bins without a measured series at zero. An empty series gives -160 from
  // quantile, which the max below turns into 0.
  std::fill(std::begin(r.noise), std::end(r.noise), 0.0f);
  for (int b = 0; b <= 128 && b < static_cast<int>(a.bins.size()); ++b)
    r.noise[b] = static_cast<float>(std::max(0.0, quantile(a.bins[b], 0.5)));
}

// Dropping the readings near the room tone keeps pauses within a take from pulling down the low
// quantiles of the speech.
std::vector<double> above(const std::vector<double>& s, double limit) {
  std::vector<double> out;
  for (double v : s)
    if (v > limit) out.push_back(v);
  return out;
}

void set(VoiceDspSettings& r, int i, double v) {
  r.values[i] = static_cast<float>(v);
}

}  // namespace

// The series is taken by value because nth_element reorders it. With five values and q = 0.5 the
// rank is floor(2.5) = 2, the third smallest; the min with n - 1 keeps q = 1 inside the series.
double quantile(std::vector<double> series, double q) {
  if (series.empty()) return -160.0;
  const std::size_t n = series.size();
  const std::size_t rank = std::min(static_cast<std::size_t>(std::floor(n * q)), n - 1);
  std::nth_element(series.begin(), series.begin() + rank, series.end());
  return series[rank];
}

// A new processor per call means replays share no processor state, so runReplay can run several at
// once. Throws bad_alloc if no processor can be created.
TakeAnalysis analyzeTake(const float* samples, std::size_t count, uint32_t rate,
                         const VoiceDspSettings& settings, bool collectSpectrum) {
  struct Deleter {
    void operator()(VoiceProcessor* p) const { VoiceProcessor::destroy(p); }
  };
  std::unique_ptr<VoiceProcessor, Deleter> p(VoiceProcessor::create());
  if (!p) throw std::bad_alloc();
  p->applySettings(settings);
  p->prepare(rate, 0);
  TakeAnalysis a;
  if (collectSpectrum) a.bins.resize(kSpectrumBins);
  // Readings of blocks that start in the first 0.35 s are dropped, 70 blocks at 48000 Hz, while
  // the peaks count from the first sample. A take shorter than that leaves the series empty and
  // the percentiles at -160.
  const std::size_t skip = static_cast<std::size_t>(rate) * 35 / 100;
  float block[kBlock];
  float meters[VoiceProcessor::kMeterCount];
  float spectrum[kSpectrumBins];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, count - start));
    for (int i = 0; i < n; ++i) {
      const float v = samples[start + i];
      block[i] = std::isfinite(v) ? v : 0.0f;
      a.inputPeak = std::max(a.inputPeak, double(std::fabs(block[i])));
    }
    float* ch[1] = {block};
    p->process(ch, 1, n);
    // process works in place, so the block now holds the output; the input peak had to be taken
    // before the call.
    for (int i = 0; i < n; ++i) a.outputPeak = std::max(a.outputPeak, double(std::fabs(block[i])));
    p->readMeters(meters, collectSpectrum ? spectrum : nullptr);
    if (start < skip) continue;
    a.level.push_back(meters[8]);
    a.sibilanceLevel.push_back(meters[6]);
    a.sibilanceShare.push_back(meters[7]);
    for (int b = 0; b < 3; ++b) a.band[b].push_back(meters[10 + b]);
    if (collectSpectrum)
      for (int k = 0; k < kSpectrumBins; ++k) a.bins[k].push_back(spectrum[k]);
  }
  a.p50 = quantile(a.level, 0.5);
  a.p10 = quantile(a.level, 0.1);
  a.p90 = quantile(a.level, 0.9);
  return a;
}

// Threads draw job numbers from a shared counter, so a number is handed out once and jobs can
// write to their own result slot without a lock. After a failure no further jobs are drawn and one
// runtime_error is thrown at the end; with a single worker the job's own exception passes through
// unchanged.
void runReplay(int n, unsigned threads, const std::function<void(int)>& job) {
  if (n <= 0) return;
  const unsigned workers = std::min<unsigned>(std::max(1u, threads), static_cast<unsigned>(n));
  if (workers == 1) {
    for (int j = 0; j < n; ++j) job(j);
    return;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto loop = [&] {
    try {
      for (int j; !failed.load() && (j = next.fetch_add(1)) < n;) job(j);
    } catch (...) {
      // An exception that left a thread's function would terminate the process, so it is reduced
      // to a flag.
      failed.store(true);
    }
  };
  std::vector<std::thread> pool;
  bool startFailed = false;
  try {
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back(loop);
  } catch (...) {
    // Threads that did start must still be joined below, since destroying a joinable std::thread
    // terminates the process. The failed flag makes them stop early.
    startFailed = true;
    failed.store(true);
  }
  loop();
  for (std::thread& t : pool) t.join();
  if (failed.load() || startFailed) throw std::runtime_error("calibration replay failed");
}

Calibration::Calibration(RoomToneStore& store, SettingsSource settings)
    : store_(store),
      settings_(std::move(settings)),
      takes_(tryZeroedBuffer<float>(std::size_t(kTakes) * kSlotSamples)) {}

// The refresh worker polls cancel_, but a fit does not, so destruction during a fit waits until
// the fit has ended.
Calibration::~Calibration() {
  cancel_.store(true);
  if (worker_.joinable()) worker_.join();
}

unsigned Calibration::threads() const noexcept {
  const unsigned set = replayThreads_.load();
  if (set != 0) return set;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw < 2 ? 1 : hw;
}

// A thread that has finished stays joinable until joined, and assigning a new thread over it would
// terminate the process. Hence this call before worker_ is reused.
void Calibration::waitForWorker() noexcept {
  if (worker_.joinable()) worker_.join();
}

// Takes are accepted strictly in order: with two done, only take 2 can be armed. Take 0 opens a
// new round after a complete one and withdraws an earlier result; a round abandoned midway needs
// cancel() first, because take 0 does not match its count.
bool Calibration::beginTake(uint32_t take, bool prepared) noexcept {
  if (!prepared || take >= kTakes || !valid()) return false;
  if (take == 0) {
    // A running worker is never waited for on the caller's thread: refuse.
    if (status() == kRunning) return false;
    if (takesDone() == kTakes || status() != kIdle) {
      waitForWorker();
      status_.store(kIdle, std::memory_order_release);
    }
  }
  if (status() == kRunning) return false;
  if (take == 0 && takesDone() == kTakes) takesDone_.store(0, std::memory_order_release);
  uint32_t expected = 0;
  // armed_ holds the take number plus one so that 0 can mean nothing is recording. The exchange
  // fails while another take is still armed.
  if (take != takesDone() || !armed_.compare_exchange_strong(expected, take + 1)) return false;
  takeFrames_.store(0, std::memory_order_release);
  return true;
}

template <typename Sample, typename Convert>
void Calibration::capture(const Sample* samples, uint32_t n, uint32_t rate,
                          Convert convert) noexcept {
  const uint32_t armed = armed_.load(std::memory_order_acquire);
  if (armed == 0 || !valid()) return;
  const int t = static_cast<int>(armed) - 1;
  const uint32_t target = std::min(takeLength(t, rate), kSlotSamples);
  const uint32_t frames = takeFrames_.load(std::memory_order_relaxed);
  // Takes what still fits: with a target of 192000, 191900 recorded and 240 offered, 100 samples
  // are stored and the rest dropped. The inner min keeps the unsigned subtraction from wrapping if
  // the target falls below the recorded count.
  const uint32_t count = std::min(target - std::min(frames, target), n);
  float* slot = takeSlot(t) + frames;
  for (uint32_t i = 0; i < count; ++i) {
    const float v = convert(samples[i]);
    slot[i] = std::isfinite(v) ? std::clamp(v, -1.25f, 1.25f) : 0.0f;
  }
  takeFrames_.store(frames + count, std::memory_order_release);
  if (frames + count >= target) {
    // The count rises before the take is disarmed, so whoever sees taking() turn false also sees
    // the take as done.
    takesDone_.store(static_cast<uint32_t>(t + 1), std::memory_order_release);
    uint32_t expected = armed;
    // Fails without effect if cancel() has already disarmed the take.
    armed_.compare_exchange_strong(expected, 0);
  }
}

void Calibration::captureTake(const float* samples, uint32_t n, uint32_t rate) noexcept {
  capture(samples, n, rate, [](float v) { return v; });
}

void Calibration::captureTake(const int16_t* samples, uint32_t n, uint32_t rate) noexcept {
  capture(samples, n, rate, [](int16_t v) { return v / 32768.0f; });
}

// Needs a complete round, nothing armed and an idle status. After a ready or failed outcome a new
// round has to be recorded, since the ways back to idle also reset the take count.
bool Calibration::startFit(uint32_t rate) noexcept {
  if (!valid() || rate == 0 || takesDone() != kTakes || armed_.load() != 0) return false;
  int32_t expected = kIdle;
  // Claiming the running status before touching worker_ keeps two callers from both starting a
  // thread. The join that follows meets a worker that has already given its outcome.
  if (!status_.compare_exchange_strong(expected, kRunning)) return false;
  waitForWorker();
  try {
    worker_ = std::thread([this, rate] {
      try {
        runFit(rate);
      } catch (...) {
        status_.store(kFailed, std::memory_order_release);
      }
    });
  } catch (...) {
    status_.store(kFailed, std::memory_order_release);
    return false;
  }
  return true;
}

// r starts as the current settings and collects the findings, while trials run on copies. Take 0
// is room tone, 1 normal speech, 2 whisper, 3 and 4 sibilant speech and 5 loud speech. An
// exception ends in kFailed through the thread's handler.
void Calibration::runFit(uint32_t rate) {
  VoiceDspSettings r;
  float noiseAmount = 0.0f;
  settings_(r, noiseAmount);
  // The lift is zero while levels are measured and put back before the final trim.
  const float savedLift = r.values[kLiftDb];
  const unsigned nThreads = threads();
  const auto take = [&](int t) { return takeSlot(t); };
  const auto len = [&](int t) { return static_cast<std::size_t>(takeLength(t, rate)); };

  VoiceDspSettings s1 = neutral(r);
  s1.values[kHighPassOn] = 0.0f;
  s1.values[kEqOn] = 0.0f;

  // Baseline.
  std::vector<TakeAnalysis> a(6);
  runReplay(6, nThreads, [&](int j) { a[j] = analyzeTake(take(j), len(j), rate, s1, false); });
  // At 48000 Hz an 8 s take gives 1600 blocks less the 70 skipped, 1530 readings. At 8000 Hz it
  // has only 267 blocks, so the fit fails there.
  if (a[1].level.size() < 400 || a[2].level.size() < 400) {
    status_.store(kFailed, std::memory_order_release);
    return;
  }

  // High-pass corner: the largest that keeps speech and whisper and cuts room tone.
  std::vector<TakeAnalysis> b(18);
  // Job j covers corner j / 3 and take j % 3: job 7 is 60 Hz on normal speech.
  runReplay(18, nThreads, [&](int j) {
    VoiceDspSettings s = s1;
    s.values[kHighPassOn] = 1.0f;
    s.values[kHighPassHz] = static_cast<float>(kCorners[j / 3]);
    s.values[kEqOn] = 0.0f;
    b[j] = analyzeTake(take(j % 3), len(j % 3), rate, s, false);
  });
  double corner = 40.0;
  // Corners rise, so the last one that passes wins, and 40 Hz stays if none does. Passing means
  // the medians of speech and whisper lose less than 1 dB while room tone drops by more than 0.5
  // dB.
  for (int c = 0; c < 6; ++c) {
    const TakeAnalysis* bc = &b[c * 3];
    if (a[1].p50 - 1.0 < bc[1].p50 && a[2].p50 - 1.0 < bc[2].p50 && bc[0].p50 < a[0].p50 - 0.5)
      corner = kCorners[c];
  }
  set(r, kDcBlockOn, 1);
  set(r, kHighPassOn, 1);
  set(r, kHighPassHz, corner);
  set(r, kHighPassOrder, 2);
  set(r, kEqOn, 0);
  set(r, kEqGainDb, 0);
  set(r, kLiftDb, 0);
  set(r, kDeessDepthDb, std::min<double>(r.values[kDeessDepthDb], 1.0));
  set(r, kFloorDb, clampd(a[0].p50, -100, -20));

  // Noise print from the room tone.
  {
    const TakeAnalysis p = analyzeTake(take(0), len(0), rate, printProbe(r), true);
    setPrint(r, p);
    double sum = 0.0;
    for (int k = 0; k <= 128; ++k) sum += r.noise[k];
    // A print level from -80 to -40 dB maps to a depth of 12 to 20 dB, and the noise amount moves
    // that towards 24. At -60 dB the base is 16, and an amount of 50 gives 20. An empty print
    // counts as -80, avoiding the logarithm of zero.
    const double l = sum > 0.0 ? 10.0 * std::log10(sum) : -80.0;
    const double v = 12.0 + 8.0 * clampd((l + 80.0) / 40.0, 0.0, 1.0);
    set(r, kDenoiseOn, 1);
    set(r, kDenoiseMix, 1);
    set(r, kDenoiseDepthDb, v + (24.0 - v) * noiseAmount / 100.0);
  }

  // Whole-band gate between room tone and whisper.
  VoiceDspSettings s3 = neutral(r);
  s3.values[kDenoiseOn] = 1.0f;
  s3.values[kDenoiseDepthDb] = r.values[kDenoiseDepthDb];
  std::vector<TakeAnalysis> c(3);
  runReplay(3, nThreads, [&](int j) { c[j] = analyzeTake(take(j), len(j), rate, s3, false); });
  const double h = c[0].p90;
  {
    const std::vector<double> v = above(c[2].level, h + 3.0);
    const double av = quantile(v, 0.1);
    // The gate needs enough whisper readings, a clear gap and a steady room tone. With h = -60, av
    // = -48 and a room tone p10 of -66 the gap is 12 and the spread 6, so it is on, and the
    // threshold becomes min(-54, -58) = -58.
    if (v.size() >= 300 && av - h >= 8.0 && h - c[0].p10 < 12.0) {
      set(r, kGateMode, 1);
      set(r, kGateRatio, 1.2);
      set(r, kGateRangeDb, 2);
    } else {
      set(r, kGateMode, 0);
      set(r, kGateRatio, 1);
      set(r, kGateRangeDb, 0);
    }
    const double t = clampd(std::min(av - 6.0, h + 2.0), -100, -10);
    for (int i : {kGateThresholdDb, kGateLowThresholdDb, kGateMidThresholdDb, kGateHighThresholdDb})
      set(r, i, t);
  }

  // Band gate thresholds and ranges.
  {
    VoiceDspSettings s4 = s3;
    s4.values[kGateMode] = 2.0f;
    s4.values[kGateLowRangeDb] = s4.values[kGateMidRangeDb] = s4.values[kGateHighRangeDb] = 0.0f;
    std::vector<TakeAnalysis> d(2);
    runReplay(2, nThreads, [&](int j) {
      const int t = j == 0 ? 0 : 2;
      d[j] = analyzeTake(take(t), len(t), rate, s4, false);
    });
    // Applies the same gap rule to each band separately. Indices are formed by adding i, so the
    // low, mid and high entries must stay adjacent and in the order of the band meters.
    for (int i = 0; i < 3; ++i) {
      const double w = quantile(d[0].band[i], 0.9);
      const std::vector<double> u = above(d[1].band[i], w + 3.0);
      const double uq = quantile(u, 0.1);
      set(r, kGateLowThresholdDb + i, clampd(std::min(uq - 6.0, w + 2.0), -100, -10));
      set(r, kGateLowRangeDb + i, (u.size() >= 300 && uq - w >= 8.0) ? 2 : 0);
    }
  }

  // De-esser band: where sibilance stands out most against whisper.
  {
    std::vector<std::pair<double, double>> pairs;
    for (double f : kDeessFrequencies)
      if (f < 0.45 * rate)
        for (double q : kDeessQs) pairs.emplace_back(f, q);
    const int jobs = static_cast<int>(pairs.size()) * 3;
    std::vector<TakeAnalysis> e(jobs);
    runReplay(jobs, nThreads, [&](int j) {
      VoiceDspSettings s = r;
      s.values[kDeessMode] = 0.0f;
      s.values[kDeessHz] = static_cast<float>(pairs[j / 3].first);
      s.values[kDeessQ] = static_cast<float>(pairs[j / 3].second);
      s.values[kCompOn] = 0.0f;
      const int t = 2 + j % 3;
      e[j] = analyzeTake(take(t), len(t), rate, s, false);
    });
    double best = -1e9;
    int winner = -1;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const TakeAnalysis* ep = &e[p * 3];
      // The weaker of the two sibilant takes counts, so a band has to work for both. Shares of
      // 0.30 and 0.26 against a whisper share of 0.12 score 0.14.
      const double score =
          std::min(quantile(ep[2].sibilanceShare, 0.7), quantile(ep[1].sibilanceShare, 0.7)) -
          quantile(ep[0].sibilanceShare, 0.9);
      if (score > best) {
        best = score;
        winner = static_cast<int>(p);
      }
    }
    if (winner >= 0) {
      // The threshold lies 3 dB under the quieter sibilant median but at least 3 dB over loud
      // whisper: medians of -30 and -34 with whisper at -45 give max(-37, -42) = -37. A score up
      // to 0.06 gets the shallow depth.
      const TakeAnalysis* ep = &e[winner * 3];
      set(r, kDeessMode, 1);
      set(r, kDeessHz, pairs[winner].first);
      set(r, kDeessQ, pairs[winner].second);
      set(r, kDeessDepthDb, best <= 0.06 ? 1 : 3);
      set(r, kDeessThresholdDb,
          clampd(std::max(std::min(quantile(ep[2].sibilanceLevel, 0.5),
                                   quantile(ep[1].sibilanceLevel, 0.5)) -
                              3.0,
                          quantile(ep[0].sibilanceLevel, 0.9) + 3.0),
                 -90, -5));
      set(r, kDeessShare, clampd(quantile(ep[0].sibilanceShare, 0.9) + 0.04, 0.01, 0.9));
    }
  }

  // Loud baseline from normal, whispered and loud speech.
  {
    set(r, kLiftDb, 0);
    set(r, kOutputGainDb, 0);
    set(r, kAutoLevelOn, 0);
    VoiceDspSettings s5 = r;
    s5.values[kCompOn] = 0.0f;
    const int takesOf[3] = {1, 2, 5};
    std::vector<TakeAnalysis> f(3);
    runReplay(3, nThreads, [&](int j) {
      f[j] = analyzeTake(take(takesOf[j]), len(takesOf[j]), rate, s5, false);
    });
    const double t = clampd(quantile(f[0].level, 0.85) - 9.0, -60, -8);
    // Loud speech 12 dB above normal gives a ratio of 4, and no difference gives 3. The compressor
    // then uses a milder curve derived from this baseline, here 1 + 0.4 * 3 = 2.2.
    const double q = clampd((f[2].p90 - f[0].p90) / 12.0 + 3.0, 3, 5);
    r.loudBaselineThreshold = static_cast<float>(t);
    r.loudBaselineRatio = static_cast<float>(q);
    set(r, kCompOn, 1);
    set(r, kCompThresholdDb, t + 7.2);
    set(r, kCompRatio, 1.0 + 0.4 * (q - 1.0));
    set(r, kCompKneeDb, 9);
    set(r, kCompAttackMs, 3);
    set(r, kCompReleaseMs, 100);
    set(r, kCeilingDb, -0.3);
    set(r, kClipKneeDb, -1);
    set(r, kLiftFromDb, clampd(h + 6.0, -100, -12));
    set(r, kLiftToDb,
        std::min(0.0, std::max({f[0].p10 - 6.0, f[1].p90 + 3.0,
                                std::max(double(r.values[kLiftFromDb]) + 1.0, -80.0)})));
    r.values[kLiftDb] = savedLift;
  }

  // Trim natural speech to a -0.5 dBFS peak.
  {
    // Runs last because it measures the finished settings, with the output gain still at 0. A peak
    // of 0.5 is -6.02 dB and gets +5.52 dB; a practically silent output keeps 0.
    const TakeAnalysis t = analyzeTake(take(1), len(1), rate, r, false);
    if (t.outputPeak > 1e-8)
      set(r, kOutputGainDb, clampd(-0.5 - 20.0 * std::log10(t.outputPeak), -18, 10));
  }

  // Written before the release store, so a reader that sees kReady also sees the complete record.
  result_ = r;
  status_.store(kReady, std::memory_order_release);
}

// Counts must match exactly, and on refusal the outputs are left untouched.
bool Calibration::result(float* values, int32_t valueCount, float* noise, int32_t noiseCount,
                         float* threshold, float* ratio) const noexcept {
  if (!values || !noise || !threshold || !ratio || valueCount != kVoiceDspValueCount ||
      noiseCount != static_cast<int32_t>(kVoiceDspNoiseBins) || status() != kReady)
    return false;
  std::memcpy(values, result_.values, sizeof(result_.values));
  std::memcpy(noise, result_.noise, sizeof(result_.noise));
  *threshold = result_.loudBaselineThreshold;
  *ratio = result_.loudBaselineRatio;
  return true;
}

void Calibration::startNoiseRefresh() noexcept {
  if (status() == kRunning) return;
  status_.store(kRunning, std::memory_order_release);
  waitForWorker();
  // Cleared after the join, so the previous worker can still see its cancellation and the new one
  // does not stop on it.
  cancel_.store(false);
  // Read before the thread starts, so a room tone published while it is starting still counts as
  // new.
  const uint64_t publications = store_.publications();
  try {
    worker_ = std::thread([this, publications] {
      try {
        runRefresh(publications);
      } catch (...) {
        status_.store(kFailed, std::memory_order_release);
      }
    });
  } catch (...) {
    status_.store(kFailed, std::memory_order_release);
  }
}

void Calibration::runRefresh(uint64_t publications) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (store_.publications() == publications) {
    if (cancel_.load()) {
      status_.store(kIdle, std::memory_order_release);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      status_.store(kFailed, std::memory_order_release);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const uint32_t i = store_.pinCurrent();
  if (i == kRoomToneNone) {
    status_.store(kFailed, std::memory_order_release);
    return;
  }
  const uint32_t rate = store_.rate(i);
  // Copying lets the pin be dropped before the long analysis.
  std::vector<float> tone(store_.buffer(i), store_.buffer(i) + store_.length(i));
  store_.unpin(i);
  if (rate == 0) {
    status_.store(kFailed, std::memory_order_release);
    return;
  }
  // Settings are fetched after the wait, so changes made meanwhile are included.
  VoiceDspSettings r;
  float unused = 0.0f;
  settings_(r, unused);
  const TakeAnalysis a = analyzeTake(tone.data(), tone.size(), rate, printProbe(r), true);
  setPrint(r, a);
  set(r, kGateMode, 0);
  set(r, kLiftDb, 0);
  set(r, kDeessDepthDb, std::min<double>(r.values[kDeessDepthDb], 1.0));
  set(r, kFloorDb, clampd(a.p50, -100, -20));
  if (cancel_.load()) {
    status_.store(kIdle, std::memory_order_release);
    return;
  }
  result_ = r;
  status_.store(kReady, std::memory_order_release);
}

void Calibration::cancel() noexcept {
  cancel_.store(true);
  armed_.store(0, std::memory_order_release);
  takeFrames_.store(0, std::memory_order_release);
  takesDone_.store(0, std::memory_order_release);
  int32_t s = status();
  // Ready and failed outcomes are withdrawn, but a running status is left for the worker to end.
  while (s != kRunning && !status_.compare_exchange_weak(s, kIdle)) {
  }
}

}  // namespace qv::voice
