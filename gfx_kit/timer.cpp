/*
 * Owns one GL query object that brackets GPU work between begin and end, then yields its elapsed
 * time.
 */
#include "gfx_kit/timer.h"

#include <utility>

#include "gfx_kit/gl_api.h"

namespace qv::gfx {

GpuTimer::GpuTimer() {
  glGenQueries(1, &query_);
}

GpuTimer::~GpuTimer() {
  if (query_) glDeleteQueries(1, &query_);
}

// The source keeps 0, so its destructor deletes nothing.
GpuTimer::GpuTimer(GpuTimer&& other) noexcept : query_(std::exchange(other.query_, 0)) {}

GpuTimer& GpuTimer::operator=(GpuTimer&& other) noexcept {
  if (this != &other) {
    if (query_) glDeleteQueries(1, &query_);
    query_ = std::exchange(other.query_, 0);
  }
  return *this;
}

void GpuTimer::begin() {
  glBeginQuery(GL_TIME_ELAPSED, query_);
}

void GpuTimer::end() {
  glEndQuery(GL_TIME_ELAPSED);
}

std::uint64_t GpuTimer::wait() {
  GLuint64 ns = 0;
  // GL_QUERY_RESULT blocks until the GPU finishes, so call this after end().
  glGetQueryObjectui64v(query_, GL_QUERY_RESULT, &ns);
  return ns;
}

}  // namespace qv::gfx
