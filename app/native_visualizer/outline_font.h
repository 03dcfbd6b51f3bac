// A small reader of TrueType fonts with quadratic outlines ("glyf"): the
// glyph of a code point, the face's vertical metrics and advance widths,
// and a glyph's outline flattened into straight segments under an affine
// transform. It reads the bytes in place and never renders. No Qt here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace qv::visualizer {

class OutlineFont {
 public:
  // None for anything it cannot read: truncated or inconsistent data, a
  // missing table, no usable character map.
  static std::optional<OutlineFont> tryParse(std::span<const std::uint8_t> data);

  double unitsPerEm() const { return unitsPerEm_; }
  double ascent() const { return ascent_; }    // positive upwards
  double descent() const { return descent_; }  // positive downwards
  // 0 when the map has no entry.
  std::uint32_t glyphId(std::uint32_t codePoint) const;
  double advanceWidth(std::uint32_t glyph) const;
  // Appends x0, y0, x1, y1 per segment, each point (x, y) in font units
  // becoming (a·x + c·y + e, b·x + d·y + f). A glyph whose data runs past
  // the font adds nothing.
  void outline(std::uint32_t glyph, std::vector<double>& segments, double a, double b, double c,
               double d, double e, double f, int depth = 0) const;

 private:
  OutlineFont() = default;
  void outlineUnchecked(std::uint32_t glyph, std::vector<double>& segments, double a, double b,
                        double c, double d, double e, double f, int depth) const;

  std::span<const std::uint8_t> data_;
  double unitsPerEm_ = 0;
  double ascent_ = 0;
  double descent_ = 0;
  std::size_t hmtx_ = 0;
  std::uint32_t hMetrics_ = 0;
  std::size_t loca_ = 0;
  std::size_t glyf_ = 0;
  bool longOffsets_ = false;
  std::unordered_map<std::uint32_t, std::uint32_t> cmap_;
};

}  // namespace qv::visualizer
