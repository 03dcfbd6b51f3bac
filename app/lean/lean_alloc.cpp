/*
 * Wraps calloc and free with one process-wide count of live blocks.
 */
#include "lean/lean_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::lean {
namespace {
std::atomic<std::size_t> live{0};
}

void* CountingAllocator::allocate(std::size_t bytes) {
  // calloc(0) may return null, which would look like exhausted memory, so an empty request takes
  // one byte.
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CountingAllocator::release(void* block) noexcept {
  if (!block) return;
  std::free(block);
  live.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t CountingAllocator::count() noexcept {
  return live.load(std::memory_order_relaxed);
}

char* leanCString(std::string_view text) {
  // The extra byte is already zero from calloc and ends the string.
  char* p = static_cast<char*>(leanCalloc(text.size() + 1));
  std::memcpy(p, text.data(), text.size());
  return p;
}

}  // namespace qv::lean
