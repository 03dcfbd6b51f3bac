#pragma once
// Zero-filled arrays of plain values, from calloc. A large one comes as
// fresh pages that the kernel hands out zeroed, so it is resident only
// where it has been written: rings of receive slots that nobody uses cost
// no memory, where new T[n]() writes every page at construction.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace qv::voice {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using ZeroedBuffer = std::unique_ptr<T[], FreeDeleter>;

template <class T>
ZeroedBuffer<T> zeroedBuffer(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "all-zero bytes must be a value of T");
  void* p = std::calloc(count, sizeof(T));
  if (!p) throw std::bad_alloc();
  return ZeroedBuffer<T>(static_cast<T*>(p));
}

// The same, empty when there is no memory for it.
template <class T>
ZeroedBuffer<T> tryZeroedBuffer(size_t count) noexcept {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "all-zero bytes must be a value of T");
  return ZeroedBuffer<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

}  // namespace qv::voice
