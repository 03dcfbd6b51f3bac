#pragma once

// Arithmetic shared by the tracking pipelines and the auto-tune sampler:
// sizes, the crop window, HSL, smoothstep and the supersampled read of the
// frame. Colour values are 0..1.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvanta_vision.h"

namespace qv::vision {

// Pushed frames above this on a side are refused; tracking images are kept
// to kMaxTrackSide so that no parameter record makes the worker allocate
// without bound.
inline constexpr int32_t kMaxFrameSide = 16384;
inline constexpr int32_t kMaxTrackSide = 4096;
inline constexpr int32_t kMaxSamplesPerSide = 32;

// The part of the frame that is tracked, in fractions of the frame width
// (x) and height (y).
struct CropWindow {
  double left = 0;
  double top = 0;
  double size = 1;
  double zoom = 1;
  double centerX = 0.5;
  double centerY = 0.5;
};

// Automatic balance gains, all 1 when the balance is off.
struct BalanceGains {
  float gain = 1;
  float r = 1;
  float g = 1;
  float b = 1;
};

struct TrackSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct Hsl {
  double h = 0;  // degrees 0..360
  double s = 0;
  double l = 0;
};

inline bool isMotionMode(int32_t mode) {
  return mode == QVVIS_MODE_MOTION;
}

// clamp that maps NaN to lo, so bad parameters never reach an index.
inline double clampSafe(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

inline double smoothstep(double e0, double e1, double x) {
  const double t = clampSafe((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// 8-bit quantisation of the intermediate images.
inline double quantise8(double c) {
  return std::round(clampSafe(c, 0.0, 1.0) * 255.0) / 255.0;
}

// Circular distance of two hue fractions (0..1).
inline double hueDistance(double a, double c) {
  const double d = std::fabs(a - c);
  return d < 1.0 - d ? d : 1.0 - d;
}

Hsl toHsl(double r, double g, double b);

// byte / 255 from a table.
double byteUnit(uint8_t v);

// The values qvvis_default_params writes.
QvvisParams defaultParams();

TrackSize trackingSize(int32_t widthParam, int32_t frameWidth, int32_t frameHeight);
CropWindow cropWindow(float zoom, float panX, float panY);
int32_t samplesPerSide(int32_t frameWidth, double cropSize, int32_t outWidth);

// "%.4f,%.4f,%.4f" of left, top and size, independent of the locale;
// returns the length written (out holds at least kCropKeyCapacity bytes).
inline constexpr size_t kCropKeyCapacity = 96;
size_t formatCropKey(const CropWindow& crop, char* out);

// The area sample of the crop window at an output resolution: each output
// pixel averages A x A bilinear reads of the frame, each read multiplied by
// the gains and clamped to 0..1. The sample positions are kept between
// frames and remade only when an input changes.
class AreaSampler {
 public:
  void prepare(int32_t frameWidth, int32_t frameHeight, const CropWindow& crop, int32_t outWidth,
               int32_t outHeight, int32_t samples);
  // rgb of output pixel (row, col); gains[3] are the per-channel products.
  void sample(const uint8_t* pixels, int32_t stride, int32_t format, const double gains[3],
              int32_t row, int32_t col, double rgb[3]) const {
    if (format == QVVIS_FORMAT_BGRA)
      sampleAs<2, 0>(pixels, stride, gains, row, col, rgb);
    else
      sampleAs<0, 2>(pixels, stride, gains, row, col, rgb);
  }

 private:
  template <int R, int B>
  void sampleAs(const uint8_t* pixels, int32_t stride, const double gains[3], int32_t row,
                int32_t col, double rgb[3]) const;

  struct Tap {
    int64_t near = 0;  // byte offset (columns) or row index (rows)
    int64_t far = 0;
    double f = 0;
  };
  std::vector<Tap> cols_;
  std::vector<Tap> rows_;
  int32_t frameWidth_ = -1;
  int32_t frameHeight_ = -1;
  int32_t outWidth_ = -1;
  int32_t outHeight_ = -1;
  int32_t samples_ = 0;
  double left_ = -1;
  double top_ = -1;
  double size_ = -1;
};

}  // namespace qv::vision
