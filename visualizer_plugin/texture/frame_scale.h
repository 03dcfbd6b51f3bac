// Enlarges a small frame to the size its view shows it at, on the render
// thread: a software rasteriser's lower steps draw a fraction of the view,
// and a view that scaled it on the main thread paid a smooth transform of
// every shown pixel (with Qt's pool threads woken for it) at every frame.
#pragma once

#include <cstdint>
#include <vector>

namespace qvv {

// The working rows of one enlargement; kept by the caller so a frame
// allocates nothing once the sizes hold.
struct ScaleRows {
  std::vector<std::int32_t> x0;
  std::vector<std::uint16_t> fx;
  std::vector<std::uint8_t> upper, lower;
  int upperRow = -1, lowerRow = -1;
};

// Bilinear enlargement of a picture of four 8-bit channels a pixel (any
// order, each channel on its own), sampled at pixel centres with the edges
// clamped: what a painter's smooth transform draws, within two levels (the
// weights are in 1/256, rounded once along a row and once down a column). The
// destination is at least the source's size on both sides.
void enlargeBilinear(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                     std::uint8_t* out, int width, int height, ScaleRows& rows);

}  // namespace qvv
