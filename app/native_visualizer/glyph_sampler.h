// Sampling glyphs into points on a pixel grid: the outline of each
// character's glyph is scan-converted with five sub-scanlines and thirds of
// a pixel, filtered, and every stride-th pixel heavy enough becomes a
// point. What the font cannot serve is left for an image. No Qt here: a job
// runs on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::visualizer {

class OutlineFont;

struct GlyphBox {
  double baseOff = 0;  // baseline minus top
  std::string glyph;   // the character, UTF-8
  double height = 0;
  double left = 0;
  double top = 0;
  double width = 0;
};

struct SampleJob {
  std::vector<std::uint8_t> fontBytes;  // empty: no font
  double fontSize = 0;                  // pixels, 6 significant digits
  double density = 1;                   // device pixels per logical pixel
  int stride = 2;                       // grid step in device pixels
  double width = 0;                     // of the layout, logical pixels
  double height = 0;
  std::vector<std::optional<GlyphBox>> boxes;  // none for a space
};

struct SampleResult {
  std::vector<double> coords;  // x, y alternating, logical pixels
  std::vector<int> offsets;    // first point of each character, then the total
  std::vector<int> fallback;   // characters to sample from an image
};

// The grid points (column, row) of one glyph in a cell of w × h device
// pixels; the outline is scaled by k with the origin at (ox, by).
std::vector<std::pair<int, int>> sampleGlyph(const OutlineFont& font, std::uint32_t glyph, int w,
                                             int h, int stride, double k, double ox, double by);

// parsed: the job's font already parsed (reused by the caller), else the
// job parses its bytes.
SampleResult runSampleJob(const SampleJob& job, const OutlineFont* parsed = nullptr);

// The number rounded to six significant digits.
double sixSignificantDigits(double value);

}  // namespace qv::visualizer
