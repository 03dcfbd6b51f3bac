// A first-in-first-out queue of at most N values in fixed storage: pushes
// and pops never allocate, and an entry in the middle can be removed.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace qvv {

template <class T, std::size_t N>
class BoundedRing {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }
  static constexpr std::size_t capacity() { return N; }

  // Index 0 is the oldest entry.
  T& at(std::size_t index) { return slots_[(head_ + index) % N]; }
  const T& at(std::size_t index) const { return slots_[(head_ + index) % N]; }
  T& front() { return at(0); }

  // The caller checks full() first.
  void push_back(T value) {
    slots_[(head_ + count_) % N] = std::move(value);
    ++count_;
  }
  // Moves the oldest entry out.
  T pop_front() {
    T value = std::move(slots_[head_]);
    head_ = (head_ + 1) % N;
    --count_;
    return value;
  }
  // Removes the entry at index, keeping the order of the others; the
  // removed value is handed back so its storage can be freed later.
  T erase(std::size_t index) {
    T removed = std::move(at(index));
    for (std::size_t i = index; i + 1 < count_; ++i) at(i) = std::move(at(i + 1));
    --count_;
    return removed;
  }

 private:
  std::array<T, N> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace qvv
