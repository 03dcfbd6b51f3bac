#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace qv::voice {

// Flushes denormals to zero while alive and restores the caller's floating-point
// control state afterwards: decaying filters would otherwise crawl through
// denormal arithmetic on the audio thread.
class DenormalScope {
 public:
#if defined(__SSE__)
  DenormalScope() noexcept : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | kFlushBits);
  }
  ~DenormalScope() {
    _mm_setcsr(saved_);
  }
#else
  DenormalScope() noexcept = default;
#endif
  DenormalScope(const DenormalScope&) = delete;
  DenormalScope& operator=(const DenormalScope&) = delete;

 private:
#if defined(__SSE__)
  static constexpr unsigned kFlushBits = 0x8040;  // FTZ | DAZ
  unsigned saved_;
#endif
};

}  // namespace qv::voice
