#pragma once
// Zero-filled arrays of plain values. A large one is fresh pages from the
// kernel, zeroed by it and resident only where they have been written:
// rings of receive slots that nobody uses cost no memory, where new T[n]()
// writes every page at construction. (calloc gave the same only while the
// allocator had no freed block of that size to hand back, which it then
// cleared page by page.)
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace qv::voice {

// From this size on, a buffer is a mapping of its own.
inline constexpr size_t kZeroedMappingBytes = size_t{256} * 1024;

struct FreeDeleter {
  size_t mappedBytes = 0;  // 0: from calloc
  void operator()(void* p) const noexcept {
    if (mappedBytes != 0) {
      ::munmap(p, mappedBytes);
    } else {
      std::free(p);
    }
  }
};

template <class T>
using ZeroedBuffer = std::unique_ptr<T[], FreeDeleter>;

// Empty when there is no memory for it.
template <class T>
ZeroedBuffer<T> tryZeroedBuffer(size_t count) noexcept {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "all-zero bytes must be a value of T");
  if (count > SIZE_MAX / sizeof(T)) return {};
  const size_t bytes = count * sizeof(T);
  if (bytes >= kZeroedMappingBytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    return ZeroedBuffer<T>(static_cast<T*>(p), FreeDeleter{bytes});
  }
  return ZeroedBuffer<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

template <class T>
ZeroedBuffer<T> zeroedBuffer(size_t count) {
  ZeroedBuffer<T> buffer = tryZeroedBuffer<T>(count);
  if (!buffer && count != 0) throw std::bad_alloc();
  return buffer;
}

}  // namespace qv::voice
