/*
 * Resamples the crop window of a camera frame into a small opaque RGBA picture of fixed width for
 * the auto-tune recording. The height follows the whole frame's shape, and the caller's sampler
 * keeps its tap tables between calls.
 */
#include <algorithm>
#include <cmath>

#include "tracker/autotune.h"

namespace qv::vision {

// A 640 x 480 frame gives 240 x 480 / 640 = 180 rows; a frame width of 0 divides by 1 instead.
int32_t autotuneSampleHeight(int32_t frameWidth, int32_t frameHeight) {
  const double h =
      static_cast<double>(kAutotuneSampleWidth) * frameHeight / std::max(frameWidth, 1);
  return static_cast<int32_t>(clampSafe(static_cast<double>(std::lround(h)), 1, kMaxTrackSide));
}

void takeAutotuneSample(const FrameView& frame, const CropWindow& crop, const BalanceGains& gains,
                        AreaSampler& sampler, std::vector<uint8_t>& out) {
  const int32_t w = kAutotuneSampleWidth;
  const int32_t h = autotuneSampleHeight(frame.width, frame.height);
  // Must precede the sample calls, which read the tables built here.
  sampler.prepare(frame.width, frame.height, crop, w, h, samplesPerSide(frame.width, crop.size, w));
  const double g[3] = {static_cast<double>(gains.gain) * gains.r,
                       static_cast<double>(gains.gain) * gains.g,
                       static_cast<double>(gains.gain) * gains.b};
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* px = out.data();
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j, px += 4) {
      double c[3];
      sampler.sample(frame.pixels, frame.stride, frame.format, g, i, j, c);
      for (int k = 0; k < 3; ++k)
        px[k] = static_cast<uint8_t>(std::lround(clampSafe(c[k], 0.0, 1.0) * 255.0));
      px[3] = 255;
    }
  }
}

}  // namespace qv::vision
