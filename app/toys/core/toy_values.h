// Small helpers every part of the toy engine shares: the clamping rules of
// signal values and levels, the display form of reals, and texts counted
// in UTF-16 units the way peers count them.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::toys {

// Not-a-number reads as 0; then clamped to lo..hi.
inline double clampOr0(double v, double lo, double hi) noexcept {
  if (std::isnan(v)) return 0.0;
  return v < lo ? lo : (v > hi ? hi : v);
}
// An output level: 0..1.
inline double clampLevel(double v) noexcept {
  return clampOr0(v, 0.0, 1.0);
}
// A signal value: -1..1.
inline double clampSignal(double v) noexcept {
  return clampOr0(v, -1.0, 1.0);
}

// The shortest text that reads back as the same double; an integral value
// keeps one decimal place ("1.0"), so it still reads as a real.
std::string formatReal(double v);

// UTF-16 code units of UTF-8 text (a malformed byte counts as one unit).
std::size_t utf16Length(std::string_view utf8) noexcept;
// The longest prefix of whole code points with at most `units` UTF-16 units.
std::string cutUtf16(std::string_view utf8, std::size_t units);

}  // namespace qv::toys
