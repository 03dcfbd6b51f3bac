#pragma once
// The one random generator of every game: a 32-bit xorshift (13, 17, 5).
// Hosts, guests and stored snapshots rely on it bit for bit, so its steps
// and the order in which a game draws from it are part of the game's
// contract.
#include <cstdint>
#include <utility>
#include <vector>

namespace qv::games {

class SeededRandom {
 public:
  static constexpr std::uint32_t kZeroSeedState = 0x9E3779B9u;

  // The low 32 bits of the seed; a seed whose low bits are all zero starts
  // from kZeroSeedState instead.
  explicit SeededRandom(std::int64_t seed = 0) noexcept
      : state_(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed))) {
    if (state_ == 0) state_ = kZeroSeedState;
  }

  std::uint32_t state() const noexcept { return state_; }
  // Keeps the low 32 bits as they are (zero included).
  void setState(std::int64_t value) noexcept {
    state_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  }

  std::uint32_t nextUint32() noexcept {
    std::uint32_t x = state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state_ = x;
    return x;
  }

  // [0, max). Throws ArgumentError ("max", "must be > 0") for max <= 0,
  // before drawing.
  int nextInt(int max);
  double nextDouble() noexcept { return nextUint32() / 4294967296.0; }
  bool nextBool() noexcept { return (nextUint32() & 1u) != 0; }

  // Fisher-Yates from the end: one draw per element but the first.
  template <class T>
  std::vector<T>& shuffle(std::vector<T>& list) noexcept {
    for (std::size_t i = list.size(); i-- > 1;) {
      std::size_t j = nextUint32() % (i + 1);
      using std::swap;
      swap(list[i], list[j]);
    }
    return list;
  }

 private:
  std::uint32_t state_;
};

}  // namespace qv::games
