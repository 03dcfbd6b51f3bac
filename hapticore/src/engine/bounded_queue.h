/*
 * Passes small values between threads through a ring of cells. A producer claims a position by
 * advancing enqueue_, fills the cell and publishes it through the cell's sequence number; a
 * consumer does the same with dequeue_ and then frees the cell for the next lap. Full and empty
 * are reported at once instead of waited for.
 */
#pragma once

// A bounded multi-producer multi-consumer queue with a fixed capacity (a
// power of two): every cell carries a sequence number, so push and pop are
// one compare-and-swap each and never lock or allocate.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::hapticore {

template <class T, size_t N>
class BoundedQueue {
  static_assert((N & (N - 1)) == 0, "capacity must be a power of two");
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BoundedQueue() {
    // A cell whose seq equals a push position is free for that push. With N = 4, cell 1 goes from
    // 1 to 2 when filled and to 5 when emptied, which is the next push position that maps to it.
    for (size_t i = 0; i < N; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  static constexpr size_t capacity() { return N; }

  bool tryPush(const T& value) {
    size_t pos = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & (N - 1)];
      const size_t seq = cell.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        // Winning the exchange makes this thread the cell's sole writer. On failure pos is
        // reloaded and the loop tries again.
        if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = value;
          // The release store pairs with the acquire load in tryPop, so a consumer that sees pos +
          // 1 also sees the value.
          cell.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = enqueue_.load(std::memory_order_relaxed);
      }
    }
  }

  bool tryPop(T& out) {
    size_t pos = dequeue_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & (N - 1)];
      const size_t seq = cell.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
      if (diff == 0) {
        if (dequeue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          out = cell.value;
          cell.seq.store(pos + N, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // empty
      } else {
        pos = dequeue_.load(std::memory_order_relaxed);
      }
    }
  }

  // A hint only: exact when nobody pushes or pops meanwhile.
  size_t sizeApprox() const {
    const size_t e = enqueue_.load(std::memory_order_acquire);
    const size_t d = dequeue_.load(std::memory_order_acquire);
    // The two loads are not one snapshot: pops between them can carry d past e, and the unsigned
    // difference would then wrap.
    return e >= d ? e - d : 0;
  }

 private:
  struct Cell {
    std::atomic<size_t> seq;
    T value;
  };
  // Separate cache lines keep producers and consumers from slowing each other through the two
  // counters.
  alignas(64) std::array<Cell, N> cells_;
  alignas(64) std::atomic<size_t> enqueue_{0};
  alignas(64) std::atomic<size_t> dequeue_{0};
};

}  // namespace qv::hapticore
