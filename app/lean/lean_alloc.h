#pragma once
// Native memory handed to the transport library: zero-filled, counted
// while live, so tests can see that every path gave its blocks back.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::lean {

class CountingAllocator {
 public:
  static void* allocate(std::size_t bytes);  // zero-filled; throws std::bad_alloc
  static void release(void* block) noexcept;
  // Blocks allocated and not yet released, process-wide.
  static std::size_t count() noexcept;
};

inline void* leanCalloc(std::size_t bytes) {
  return CountingAllocator::allocate(bytes);
}
inline void leanFree(void* block) noexcept {
  CountingAllocator::release(block);
}

// A zero-terminated copy of the text in native memory.
char* leanCString(std::string_view text);

// One native block, released when it goes.
class LeanBlock {
 public:
  explicit LeanBlock(std::size_t bytes) : p_(static_cast<uint8_t*>(leanCalloc(bytes))) {}
  ~LeanBlock() { leanFree(p_); }
  LeanBlock(const LeanBlock&) = delete;
  LeanBlock& operator=(const LeanBlock&) = delete;
  uint8_t* get() const noexcept { return p_; }

 private:
  uint8_t* p_;
};

}  // namespace qv::lean
