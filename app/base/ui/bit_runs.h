// Runs of bits in a bitmap of 64-bit words; shared by the span loops'
// sources, not part of their interface.
#pragma once

namespace qv::ui::bits {

// Sets bits [from, to] (from ≤ to) of the bitmap `words`.
template <class Word>
inline void setRun(Word* words, int from, int to) noexcept {
  static_assert(sizeof(Word) == 8);
  const int wa = from >> 6, wb = to >> 6;
  const Word low = ~Word{0} << (from & 63);
  const Word high = ~Word{0} >> (63 - (to & 63));
  if (wa == wb) {
    words[wa] |= low & high;
    return;
  }
  words[wa] |= low;
  for (int w = wa + 1; w < wb; ++w) words[w] = ~Word{0};
  words[wb] |= high;
}

}  // namespace qv::ui::bits
