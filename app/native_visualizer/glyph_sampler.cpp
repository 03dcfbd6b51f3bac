/*
 * Turns a job's characters into points centred on the layout, with y growing upwards. runSampleJob
 * chooses the font, maps each box's text to a glyph and has sampleGlyph scan it once per distinct
 * cell, then shifts the cell's grid points to the box's place. sampleGlyph flattens the outline,
 * finds where five lines per pixel row cross it, and fills between crossings by nonzero winding.
 * Boxes whose text has no glyph are listed by index, and their range in the offsets stays empty.
 */
#include "native_visualizer/glyph_sampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "native_visualizer/outline_font.h"

namespace qv::visualizer {

namespace {

// The one code point of a UTF-8 text, or none.
std::optional<std::uint32_t> singleCodePoint(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n;
  std::uint32_t cp;
  if (s[0] < 0x80) {
    n = 1, cp = s[0];
  } else if ((s[0] & 0xE0) == 0xC0) {
    n = 2, cp = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    n = 3, cp = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    n = 4, cp = s[0] & 0x07;
  } else {
    return std::nullopt;
  }
  // The size must equal what the lead byte announces, so a letter followed by a combining mark
  // gives none and its box goes to the fallback list.
  if (text.size() != n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
    cp = cp << 6 | (s[i] & 0x3F);
  }
  return cp;
}

// The weights sum to 27. A third counts at most 10 (two sixths, five sub-scanlines), so full
// coverage weighs 270.
constexpr int kKernel[7] = {1, 3, 6, 7, 6, 3, 1};

}  // namespace

double sixSignificantDigits(double v) {
  // Zero and non-finite values have no usable logarithm, so they go back unchanged.
  if (v == 0 || !std::isfinite(v)) return v;
  const int exponent = static_cast<int>(std::floor(std::log10(std::abs(v))));
  // For 1234.5678 the exponent is 3 and the scale 100; 123456.78 rounds to 123457, giving 1234.57.
  const double scale = std::pow(10.0, 5 - exponent);
  return std::round(v * scale) / scale;
}

std::vector<std::pair<int, int>> sampleGlyph(const OutlineFont& font, std::uint32_t glyph, int w,
                                             int h, int stride, double k, double ox, double by) {
  std::vector<std::pair<int, int>> points;
  // The origin snaps to a third of a pixel across and the baseline to a whole pixel down: an ox of
  // 10.4 becomes 31 / 3, about 10.33.
  const double oxSnapped = std::round(3 * ox) / 3;
  const double bySnapped = std::floor(by + 0.5);
  std::vector<double> seg;
  // The negative k flips the font's upward y axis into rows that count downwards.
  font.outline(glyph, seg, k, 0, 0, -k, oxSnapped, bySnapped);
  if (seg.size() < 2 || w <= 0 || h <= 0 || stride <= 0) return points;
  double ymin = seg[1], ymax = seg[1];
  for (std::size_t i = 0; i + 3 < seg.size(); i += 4) {
    ymin = std::min({ymin, seg[i + 1], seg[i + 3]});
    ymax = std::max({ymax, seg[i + 1], seg[i + 3]});
  }
  // The first row is a multiple of stride, so every glyph uses the same grid: ymin 7.4 with stride
  // 2 starts at row 6.
  const int r0 = std::max(0, stride * static_cast<int>(std::trunc(std::floor(ymin) / stride)));
  const int r1 = std::min(h - 1, static_cast<int>(std::floor(ymax)));
  const int subpixels = 6 * w;
  std::vector<int> counters(static_cast<std::size_t>(subpixels) + 1);
  std::vector<int> thirds(static_cast<std::size_t>(3 * w));
  std::vector<std::size_t> rowSegments;
  std::vector<std::pair<double, int>> crossings;
  for (int y = r0; y <= r1; y += stride) {
    rowSegments.clear();
    for (std::size_t i = 0; i + 3 < seg.size(); i += 4) {
      const double lo = std::min(seg[i + 1], seg[i + 3]);
      const double hi = std::max(seg[i + 1], seg[i + 3]);
      if (lo < y + 1 && hi >= y) rowSegments.push_back(i);
    }
    if (rowSegments.empty()) continue;
    std::fill(counters.begin(), counters.end(), 0);
    for (int sub = 0; sub < 5; ++sub) {
      const double line = y + (sub + 0.5) / 5;
      crossings.clear();
      for (std::size_t i : rowSegments) {
        const double x0 = seg[i], y0 = seg[i + 1], x1 = seg[i + 2], y1 = seg[i + 3];
        // The half-open tests count a vertex on the line for only one of two segments passing
        // through it. Horizontal segments never match, which keeps the division below from
        // dividing by zero.
        const bool down = y0 <= line && line < y1;
        const bool up = y1 <= line && line < y0;
        if (!down && !up) continue;
        const double x = x0 + (line - y0) * (x1 - x0) / (y1 - y0);
        crossings.emplace_back(x, y0 < y1 ? 1 : -1);
      }
      std::sort(crossings.begin(), crossings.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      int winding = 0;
      for (std::size_t c = 0; c + 1 < crossings.size(); ++c) {
        winding += crossings[c].second;
        if (winding == 0) continue;
        // A sixth of a pixel is filled when its centre lies in the span: a crossing at x = 1.1
        // gives ceil(6.1) = 7, as sixth 6 has its centre at 1.083.
        const int from = std::max(0, static_cast<int>(std::ceil(6 * crossings[c].first - 0.5)));
        const int to =
            std::min(subpixels, static_cast<int>(std::ceil(6 * crossings[c + 1].first - 0.5)));
        for (int m = from; m < to; ++m) ++counters[static_cast<std::size_t>(m)];
      }
    }
    for (int j = 0; j < 3 * w; ++j) {
      thirds[static_cast<std::size_t>(j)] =
          counters[static_cast<std::size_t>(2 * j)] + counters[static_cast<std::size_t>(2 * j + 1)];
    }
    for (int x = 0; x < w; x += stride) {
      int weight = 0;
      // The window runs from -2 to 4 so that its centre, t = 1, is the middle third of pixel x.
      for (int t = -2; t <= 4; ++t) {
        const int j = 3 * x + t;
        if (j >= 0 && j < 3 * w) weight += thirds[static_cast<std::size_t>(j)] * kKernel[t + 2];
      }
      // A covered middle third alone weighs 10 × 7 = 70 and passes, while one at the edge of the
      // window weighs 10 and does not.
      if (weight > 33) points.emplace_back(x, y);
    }
  }
  return points;
}

SampleResult runSampleJob(const SampleJob& job, const OutlineFont* parsed) {
  SampleResult result;
  const std::size_t n = job.boxes.size();
  std::optional<OutlineFont> own;
  if (!parsed && !job.fontBytes.empty()) {
    own = OutlineFont::tryParse(job.fontBytes);
    if (own) parsed = &*own;
  }
  if (!parsed) {
    result.offsets.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (job.boxes[i]) result.fallback.push_back(static_cast<int>(i));
    }
    return result;
  }
  const double p = job.fontSize;
  const double d = job.density;
  const double k = p * d / parsed->unitsPerEm();
  std::map<std::tuple<std::string, int, int, double>, std::vector<std::pair<int, int>>> cells;
  for (std::size_t i = 0; i < n; ++i) {
    // Recorded before the box is looked at, so skipped boxes still get an offset and character i
    // owns the points from offsets[i] to offsets[i + 1].
    result.offsets.push_back(static_cast<int>(result.coords.size() / 2));
    const std::optional<GlyphBox>& box = job.boxes[i];
    if (!box) continue;
    const std::optional<std::uint32_t> cp = singleCodePoint(box->glyph);
    const std::uint32_t glyph = cp ? parsed->glyphId(*cp) : 0;
    if (glyph == 0) {
      result.fallback.push_back(static_cast<int>(i));
      continue;
    }
    // The cell is padded by the font size on all four sides to catch ink outside the box; the
    // padding is taken off again in the coordinates below.
    const int w = static_cast<int>(std::ceil((box->width + 2 * p) * d));
    const int h = static_cast<int>(std::ceil((box->height + 2 * p) * d));
    // left and top are not in the key because they only shift the finished points, so a repeated
    // character is scanned once.
    const auto key = std::make_tuple(box->glyph, w, h, box->baseOff);
    auto it = cells.find(key);
    if (it == cells.end()) {
      it = cells
               .emplace(key, sampleGlyph(*parsed, glyph, w, h, job.stride, k, p * d,
                                         (box->baseOff + p) * d))
               .first;
    }
    for (const auto& [gx, gy] : it->second) {
      // The half addresses the pixel's centre: left 10, p 16, width 100, density 2 and gx 40 give
      // 10 - 16 - 50 + 20.25 = -35.75.
      result.coords.push_back(box->left - p - job.width / 2 + (gx + 0.5) / d);
      result.coords.push_back(job.height / 2 - box->top + p - (gy + 0.5) / d);
    }
  }
  result.offsets.push_back(static_cast<int>(result.coords.size() / 2));
  return result;
}

}  // namespace qv::visualizer
