/*
 * Keeps the log sink in one atomic function pointer, so it can be swapped while other threads are
 * logging.
 */
#include "toys/native/native_log.h"

#include <atomic>
#include <cstdio>

namespace qv::toys {

namespace {
std::atomic<NativeLogSink> gSink{nullptr};
}  // namespace

void setNativeLogSink(NativeLogSink sink) noexcept {
  gSink.store(sink, std::memory_order_release);
}

void nativeLog(std::string_view line) noexcept {
  if (NativeLogSink sink = gSink.load(std::memory_order_acquire)) {
    sink(line);
    return;
  }
  // A view need not end in a NUL, so its length is passed explicitly.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace qv::toys
