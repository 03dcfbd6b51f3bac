// GPU time of a stretch of work (GL_TIME_ELAPSED), for profiling. Queries
// do not nest; each timer measures one begin/end at a time.
#pragma once

#include <cstdint>

namespace qv::gfx {

class GpuTimer {
 public:
  GpuTimer();
  ~GpuTimer();
  GpuTimer(GpuTimer&& other) noexcept;
  GpuTimer& operator=(GpuTimer&& other) noexcept;
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;

  void begin();
  void end();
  // Waits for the driver's answer: nanoseconds between begin and end.
  std::uint64_t wait();

 private:
  std::uint32_t query_ = 0;
};

}  // namespace qv::gfx
