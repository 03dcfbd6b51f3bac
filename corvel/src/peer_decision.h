#pragma once
// The encoder decision of a peer session: frame length, bit rate, in-band
// FEC, expected loss, DTX and redundancy, from the loss the peer reports
// for our audio, the round-trip time and what the application said of the
// link. See corvel/README.md, "Encoder decision".
#include <cstdint>

#include "corvel/corvel_ffi.h"

namespace corvel::peer {

struct LinkFacts {
  uint32_t linkClass = 3;  // 0 wired, 1 wifi, 2 cellular, 3 unknown
  bool expensive = false, constrained = false;
  uint32_t fecMode = 0;  // 0 from the loss, 1 always, 2 never
  uint32_t redMode = 0;  // the same for redundancy
};

LeanDecisionNative decide(double lossFraction, uint64_t srttUs, const LinkFacts& link);
bool sameDecision(const LeanDecisionNative& a, const LeanDecisionNative& b);

// Smooths the receiver reports of the peer: cumulative frames received and
// lost of our audio.
class LossEstimate {
 public:
  // True when the estimate moved.
  bool onReport(uint64_t received, uint64_t lost);
  double fraction() const noexcept { return fraction_; }

 private:
  uint64_t received_ = 0, lost_ = 0;
  double fraction_ = 0;
};

}  // namespace corvel::peer
