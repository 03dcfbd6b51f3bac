/*
 * Replaces the C allocation functions of the executable with wrappers that count a call and pass
 * it on to glibc's __libc_ functions. Counting happens only between start and stop and only for
 * the thread that called them. With QV_NO_ALLOC_HOOK the wrappers are left out and stop returns 0
 * whatever was allocated, so callers ask available() first.
 */
#include "tests/alloc_counter.h"

#include <cstddef>

#if !defined(QV_NO_ALLOC_HOOK)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#endif

namespace {

thread_local bool tCounting = false;
thread_local uint64_t tCount = 0;

inline void note() {
  if (tCounting) ++tCount;
}

}  // namespace

namespace qv::voice::testing {

bool AllocationCounter::available() {
#if defined(QV_NO_ALLOC_HOOK)
  return false;
#else
  return true;
#endif
}

void AllocationCounter::start() {
  tCount = 0;
  tCounting = true;
}

uint64_t AllocationCounter::stop() {
  tCounting = false;
  return tCount;
}

}  // namespace qv::voice::testing

#if !defined(QV_NO_ALLOC_HOOK)
extern "C" {

void* malloc(size_t n) noexcept {
  note();
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) noexcept {
  note();
  return __libc_calloc(n, size);
}

// Each call counts once, even one that shrinks the block or leaves it in place.
void* realloc(void* p, size_t n) noexcept {
  note();
  return __libc_realloc(p, n);
}

// Releasing memory is not counted.
void free(void* p) noexcept {
  __libc_free(p);
}

void* aligned_alloc(size_t alignment, size_t n) noexcept {
  note();
  return __libc_memalign(alignment, n);
}

void* memalign(size_t alignment, size_t n) noexcept {
  note();
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  note();
  void* p = __libc_memalign(alignment, n);
  // The error is the return value, and *out keeps its old value on failure.
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"
#endif
