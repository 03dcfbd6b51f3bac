/*
 * Enlarges a four-channel picture in two passes, first along a row and then between two rows.
 * tapOf turns an output position into a source index and a weight; the column taps are worked out
 * once per call and reused by widenRow for each source row. The main loop keeps two widened rows
 * in the caller's ScaleRows and blends them into each output line, so a source row is not widened
 * again for every line that uses it.
 */
#include "visualizer_plugin/texture/frame_scale.h"

#include <algorithm>
#include <cstring>

namespace qvv {

namespace {

// Position of an output pixel's centre in the source, in 1/256 of a source
// pixel, less half a pixel: the left (upper) sample and the weight of the
// next one.
struct Tap {
  int index;
  std::uint16_t weight;
};

// Going from 2 pixels to 4, the outputs get index 0 weight 0, index 0 weight 64, index 0 weight
// 192 and index 1 weight 0. Both ends clamp to weight 0, which tells callers not to read a next
// sample.
Tap tapOf(int at, int sourceSide, int side) {
  const std::int64_t pos =
      ((2 * static_cast<std::int64_t>(at) + 1) * sourceSide * 256) / (2 * side) - 128;
  if (pos <= 0) return {0, 0};
  const int index = static_cast<int>(pos >> 8);
  if (index >= sourceSide - 1) return {sourceSide - 1, 0};
  return {index, static_cast<std::uint16_t>(pos & 255)};
}

// One source row laid out at the output's width.
void widenRow(const std::uint8_t* row, const ScaleRows& rows, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, row + static_cast<std::size_t>(rows.x0[x]) * 4, 4);
    const std::uint32_t f = rows.fx[x];
    // Besides saving work, this keeps the last source pixel from reading past its row, as its
    // weight is 0.
    if (f == 0) {
      std::memcpy(out + static_cast<std::size_t>(x) * 4, &a, 4);
      continue;
    }
    std::memcpy(&b, row + (static_cast<std::size_t>(rows.x0[x]) + 1) * 4, 4);
    const std::uint32_t g = 256 - f;
    // Two channels at a time in the even and the odd bytes.
    const std::uint32_t even = (((a & 0x00FF00FF) * g + (b & 0x00FF00FF) * f + 0x00800080) >> 8);
    const std::uint32_t odd =
        ((((a >> 8) & 0x00FF00FF) * g + ((b >> 8) & 0x00FF00FF) * f + 0x00800080) >> 8);
    const std::uint32_t c = (even & 0x00FF00FF) | ((odd & 0x00FF00FF) << 8);
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &c, 4);
  }
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words16 = std::uint16_t __attribute__((vector_size(32)));

// out = (upper × (256 − f) + lower × f + 128) / 256, sixteen bytes a step.
void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint16_t f,
               std::size_t bytes, std::uint8_t* out) {
  const auto g = static_cast<std::uint16_t>(256 - f);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Bytes16 a;
    Bytes16 b;
    std::memcpy(&a, upper + i, 16);
    std::memcpy(&b, lower + i, 16);
    // The bytes are widened to 16 bits first; the same bound of 65408 keeps the sum from wrapping.
    const Words16 mixed =
        (__builtin_convertvector(a, Words16) * g + __builtin_convertvector(b, Words16) * f + 128) >>
        8;
    const Bytes16 c = __builtin_convertvector(mixed, Bytes16);
    std::memcpy(out + i, &c, 16);
  }
  // Widths that are not a multiple of four pixels leave a tail, rounded the same way as the vector
  // part.
  for (; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>((upper[i] * g + lower[i] * f + 128) >> 8);
}

}  // namespace

void enlargeBilinear(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                     std::uint8_t* out, int width, int height, ScaleRows& rows) {
  // An empty source or a smaller destination leaves the output untouched.
  if (sourceWidth < 1 || sourceHeight < 1 || width < sourceWidth || height < sourceHeight) return;
  rows.x0.resize(static_cast<std::size_t>(width));
  rows.fx.resize(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const Tap t = tapOf(x, sourceWidth, width);
    rows.x0[static_cast<std::size_t>(x)] = t.index;
    rows.fx[static_cast<std::size_t>(x)] = t.weight;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  rows.upper.resize(rowBytes);
  rows.lower.resize(rowBytes);
  // Rows kept from the last call may belong to another picture, so only their storage is reused.
  rows.upperRow = rows.lowerRow = -1;
  const std::size_t sourceRow = static_cast<std::size_t>(sourceWidth) * 4;
  for (int y = 0; y < height; ++y) {
    const Tap t = tapOf(y, sourceHeight, height);
    const int below = std::min(t.index + 1, sourceHeight - 1);
    // Rows move down one source row at a time: the lower becomes the upper.
    if (rows.upperRow != t.index) {
      if (rows.lowerRow == t.index) {
        // Swapping exchanges the buffers without copying pixels. The old upper row's number moves
        // along with it, so the lower row is seen as stale and widened when next needed.
        std::swap(rows.upper, rows.lower);
        std::swap(rows.upperRow, rows.lowerRow);
      } else {
        widenRow(source + static_cast<std::size_t>(t.index) * sourceRow, rows, width,
                 rows.upper.data());
        rows.upperRow = t.index;
      }
    }
    std::uint8_t* line = out + static_cast<std::size_t>(y) * rowBytes;
    if (t.weight == 0) {
      std::memcpy(line, rows.upper.data(), rowBytes);
      continue;
    }
    // Widened only once a line has a weight, so lines that fall on a source row cost one copy.
    if (rows.lowerRow != below) {
      widenRow(source + static_cast<std::size_t>(below) * sourceRow, rows, width,
               rows.lower.data());
      rows.lowerRow = below;
    }
    blendRows(rows.upper.data(), rows.lower.data(), t.weight, rowBytes, line);
  }
}

}  // namespace qvv
