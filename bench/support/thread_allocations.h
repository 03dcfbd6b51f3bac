// Counts the heap allocations made by the calling thread while `counting`
// is set. Include in exactly one source file of a benchmark: it replaces the
// global operator new and delete of the whole program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace qv::bench {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;

}  // namespace qv::bench

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (qv::bench::counting) ++qv::bench::allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
