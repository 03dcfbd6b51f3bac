/*
 * Detects acoustic feedback from the level history of captured audio and lets ramp_ act on the
 * frames. The mean energy of every 960 samples goes into a ring; when one is stored and no
 * detection is active, the recent level is checked against playout and two tests.
 */
#include "voice_core/capture_echo_guard.h"

#include <algorithm>
#include <cmath>

namespace qv::voice {

namespace {
double toDb(double energy) {
  return 10.0 * std::log10(energy + 1e-12);
}
}  // namespace

void CaptureEchoGuard::rest() {
  ramp_.rest();
  accCount_ = 0;
  accSum_ = 0.0;
  count_ = 0;
  next_ = 0;
}

// back = 0 is the newest entry. C++ remainders can be negative, so kHistory is added: with next_ =
// 0 the index -1 becomes kHistory - 1.
double CaptureEchoGuard::entryDb(int back) const {
  return toDb(entries_[((next_ - 1 - back) % kHistory + kHistory) % kHistory]);
}

double CaptureEchoGuard::meanDb(int from, int count) const {
  double e = 0.0;
  for (int b = from; b < from + count; ++b) {
    e += entries_[((next_ - 1 - b) % kHistory + kHistory) % kHistory];
  }
  return toDb(e / count);
}

// Wants a level that is now steady, at least 12 dB above an earlier quiet stretch, and reached
// without jumps: at -20 dB the stretch must be at -32 or lower.
bool CaptureEchoGuard::risingTest(double a) const {
  if (count_ < 12 || a < -28.0) return false;
  double lo = 1e9, hi = -1e9;
  for (int b = 0; b < 6; ++b) {
    lo = std::min(lo, entryDb(b));
    hi = std::max(hi, entryDb(b));
  }
  if (hi - lo > 3.0) return false;
  // The quiet stretch the level rose from.
  double quietest = 1e9;
  for (int start = 8; start + 2 < count_; ++start) quietest = std::min(quietest, meanDb(start, 3));
  if (quietest > a - 12.0) return false;
  // Feedback builds up gradually; a jump is someone speaking.
  const int span = std::min(20, count_ - 1);
  for (int b = 0; b < span; ++b) {
    if (std::fabs(entryDb(b) - entryDb(b + 1)) > 8.0) return false;
  }
  return a > ramp_.lastTriggerDb() + 3.0 || ramp_.sinceTrigger() >= 10.0;
}

bool CaptureEchoGuard::sustainedTest() const {
  if (count_ < 20) return false;
  double lo = 1e9, hi = -1e9;
  for (int b = 0; b < 20; ++b) {
    const double db = entryDb(b);
    if (db < -16.0) return false;
    lo = std::min(lo, db);
    hi = std::max(hi, db);
  }
  return hi - lo <= 3.0;
}

bool CaptureEchoGuard::process(int16_t* frame, uint32_t n, float playoutDb) {
  bool stored = false;
  for (uint32_t i = 0; i < n; ++i) {
    const double v = frame[i] / 32768.0;
    accSum_ += v * v;
    if (++accCount_ == 960) {
      entries_[next_] = accSum_ / 960.0;
      next_ = (next_ + 1) % kHistory;
      count_ = std::min(count_ + 1, kHistory);
      accSum_ = 0.0;
      accCount_ = 0;
      stored = true;
    }
  }
  bool fired = false;
  if (stored && !detected()) {
    const double a = meanDb(0, std::min(6, count_));
    // Playout must lie more than 15 dB below the captured level.
    if (playoutDb < a - 15.0 && (risingTest(a) || sustainedTest())) {
      ramp_.trigger(a);
      detections_.fetch_add(1, std::memory_order_relaxed);
      fired = true;
    }
  }
  ramp_.run(frame, n);
  return fired;
}

}  // namespace qv::voice
