#include "peer_decision.h"

#include <algorithm>
#include <cmath>

namespace corvel::peer {

LeanDecisionNative decide(double loss, uint64_t srttUs, const LinkFacts& link) {
  const int pct = std::clamp(static_cast<int>(std::lround(loss * 100)), 0, 100);
  LeanDecisionNative d{};
  // Longer frames halve the packet rate when the path is lossy or slow.
  d.frame_ms = pct >= 15 || srttUs >= 300'000 ? 40 : 20;
  uint32_t kbps = pct >= 10 ? 24 : pct >= 3 ? 28 : 32;
  if (link.constrained || link.linkClass == 2) kbps = std::min<uint32_t>(kbps, 24);
  d.kbps = kbps;
  d.fec = link.fecMode == 1 ? 1 : link.fecMode == 2 ? 0 : pct >= 1;
  d.loss = static_cast<uint8_t>(pct);
  d.dtx = link.expensive || link.constrained;
  d.red = link.redMode == 1 ? 1 : link.redMode == 2 ? 0 : pct >= 10;
  return d;
}

bool sameDecision(const LeanDecisionNative& a, const LeanDecisionNative& b) {
  return a.frame_ms == b.frame_ms && a.kbps == b.kbps && a.fec == b.fec && a.loss == b.loss &&
         a.dtx == b.dtx && a.red == b.red;
}

bool LossEstimate::onReport(uint64_t received, uint64_t lost) {
  if (received < received_ || lost < lost_) {
    // A peer that started counting again.
    received_ = received;
    lost_ = lost;
    return false;
  }
  const uint64_t dr = received - received_, dl = lost - lost_;
  received_ = received;
  lost_ = lost;
  if (dr == 0 && dl == 0) return false;
  // Summed as doubles: a peer's counts near the top of the range would wrap
  // the sum and make the sample more than the whole.
  const double sample = double(dl) / (double(dr) + double(dl));
  const double before = fraction_;
  fraction_ = 0.6 * fraction_ + 0.4 * sample;
  if (fraction_ < 0.001) fraction_ = 0;
  return fraction_ != before;
}

}  // namespace corvel::peer
