/*
 * Holds the arithmetic behind the image stage: colour conversion, default settings, tracking and
 * crop geometry, and the area sampler. Crop and size helpers bring out-of-range settings into
 * bounds first. The sampler then works in two steps: prepare turns the geometry into per-column
 * and per-row bilinear taps, and sampling averages a square grid of those taps for one output
 * pixel.
 */
#include "tracker/image_math.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace qv::vision {

namespace {

// Built at compile time so that the sampling loops look up a byte's value instead of dividing.
constexpr std::array<double, 256> kByteUnit = [] {
  std::array<double, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = i / 255.0;
  return t;
}();

int64_t clampIndex(int64_t v, int64_t hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

// Bilinear taps of one axis: position X in pixel units, clamped to the frame.
void tapAt(double x, int32_t extent, int64_t& near, int64_t& far, double& f) {
  // Subtracting 0.5 puts pixel centres on whole numbers. With an extent of 4, x = 0.5 gives X =
  // 1.5: taps 1 and 2, each weighing half. At x = 0 both taps clamp to pixel 0, which repeats the
  // edge.
  double X = static_cast<double>(extent) * x - 0.5;
  if (!(X > -1e9 && X < 1e9)) X = 0;  // NaN or absurd crops read the edge
  const double x0 = std::floor(X);
  f = X - x0;
  const auto i0 = static_cast<int64_t>(x0);
  near = clampIndex(i0, extent - 1);
  far = clampIndex(i0 + 1, extent - 1);
}

}  // namespace

Hsl toHsl(double r, double g, double b) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  Hsl out;
  out.l = (mx + mn) / 2.0;
  const double d = mx - mn;
  // Near-greys return early with only lightness set, as the hue divisions below need a non-zero
  // spread.
  if (d < 0.00001) return out;
  // The small addend keeps the divisor above zero at pure black or white.
  out.s = d / (1.0 - std::fabs(2.0 * out.l - 1.0) + 0.00001);
  double sector;
  if (mx == r) {
    // fmod keeps the sign of its input, so reds leaning to blue need the wrap: (1, 0, 0.5) gives
    // -0.5, then 5.5, hence 330 degrees.
    sector = std::fmod((g - b) / d, 6.0);
    if (sector < 0) sector += 6.0;
  } else if (mx == g) {
    sector = (b - r) / d + 2.0;
  } else {
    sector = (r - g) / d + 4.0;
  }
  out.h = 60.0 * sector;
  return out;
}

// Only the first slot starts switched on; the others differ from it in hue alone, so turning one
// on gives a usable window at once.
QvvisParams defaultParams() {
  QvvisParams p{};
  p.size = QVVIS_PARAMS_SIZE;
  p.mode = QVVIS_MODE_COLOR;
  p.satMin = 0.24f;
  const float hues[4] = {352, 120, 240, 360};
  for (int k = 0; k < 4; ++k) {
    p.slots[k].on = k == 0 ? 1 : 0;
    p.slots[k].hue = hues[k];
    p.slots[k].tol = 29;
    p.slots[k].lmin = 0.17f;
    p.slots[k].lmax = 0.7f;
  }
  p.contrast = 0.75f;
  p.motionThresh = 0.09f;
  p.bgTau = 1.4f;
  p.width = 112;
  p.iso = 1;
  p.isoMargin = 0;
  p.holdMs = 100;
  p.spot = 0.25f;
  p.skin = 1.0f;
  p.stable = 0;
  p.zoom = 1;
  p.panX = 0.5f;
  p.panY = 0.5f;
  p.keepSmall = 1;
  p.abOn = 1;
  p.abTarget = 0.31f;
  p.abTau = 4.1f;
  p.outOn = 1;
  p.scaleAuto = 0;
  p.strokePx = 70;
  p.smoothMs = 45;
  p.slew = 20;
  p.minActive = 0.08f;
  p.maxSpeed = 1250;
  p.stillHoldMs = 150;
  p.fadeMs = 50;
  return p;
}

// Height follows the frame's shape: a width of 112 on a 1280 x 720 frame gives 63 rows. Very flat
// frames still get one row.
TrackSize trackingSize(int32_t widthParam, int32_t frameWidth, int32_t frameHeight) {
  TrackSize t;
  t.width = std::clamp(widthParam, 32, kMaxTrackSide);
  const double h = static_cast<double>(t.width) * frameHeight / std::max(frameWidth, 1);
  t.height = static_cast<int32_t>(clampSafe(static_cast<double>(std::lround(h)), 1, kMaxTrackSide));
  return t;
}

CropWindow cropWindow(float zoom, float panX, float panY) {
  CropWindow c;
  // A zoom below 1 or NaN fails the comparison and shows the full frame.
  c.zoom = zoom >= 1.0f ? static_cast<double>(zoom) : 1.0;
  c.size = 1.0 / c.zoom;
  const double half = c.size * 0.5;
  // Keeps the window inside the frame. Zoom 2 with panX 0.9 has a half size of 0.25, so the centre
  // stops at 0.75 and left is 0.5. At zoom 1 the centre can only be 0.5 and panning has no effect.
  c.centerX = clampSafe(panX, half, 1.0 - half);
  c.centerY = clampSafe(panY, half, 1.0 - half);
  c.left = c.centerX - half;
  c.top = c.centerY - half;
  return c;
}

int32_t samplesPerSide(int32_t frameWidth, double cropSize, int32_t outWidth) {
  // One sample per two source pixels along a side, since each bilinear sample already blends two
  // neighbours. A full 1280-pixel frame onto 112 columns gives 5.7, rounded up to 6 before the
  // cap.
  const double a = std::ceil(frameWidth * cropSize / std::max(outWidth, 1) * 0.5);
  return static_cast<int32_t>(clampSafe(a, 1, kMaxSamplesPerSide));
}

// Writes left, top and size, such as 0.2500,0.2500,0.5000 for a centred zoom of 2. No terminating
// zero is added, so callers must use the returned length, and out must have room for
// kCropKeyCapacity characters.
size_t formatCropKey(const CropWindow& crop, char* out) {
  char* p = out;
  char* const end = out + kCropKeyCapacity;
  const double values[3] = {crop.left, crop.top, crop.size};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) *p++ = ',';
    p = std::to_chars(p, end - 1, values[i], std::chars_format::fixed, 4).ptr;
  }
  return static_cast<size_t>(p - out);
}

void AreaSampler::prepare(int32_t frameWidth, int32_t frameHeight, const CropWindow& crop,
                          int32_t outWidth, int32_t outHeight, int32_t samples) {
  // The tables depend on these values alone, so an unchanged geometry skips the rebuild and
  // calling this for every frame stays cheap.
  if (frameWidth == frameWidth_ && frameHeight == frameHeight_ && outWidth == outWidth_ &&
      outHeight == outHeight_ && samples == samples_ && crop.left == left_ && crop.top == top_ &&
      crop.size == size_)
    return;
  frameWidth_ = frameWidth;
  frameHeight_ = frameHeight;
  outWidth_ = outWidth;
  outHeight_ = outHeight;
  samples_ = samples;
  left_ = crop.left;
  top_ = crop.top;
  size_ = crop.size;
  const auto a = static_cast<size_t>(samples);
  cols_.resize(static_cast<size_t>(outWidth) * a);
  rows_.resize(static_cast<size_t>(outHeight) * a);
  for (int32_t j = 0; j < outWidth; ++j) {
    for (int32_t q = 0; q < samples; ++q) {
      // Spreads the samples evenly within output pixel j. With two columns and two samples, column
      // 0 reads at 0.125 and 0.375 of the crop.
      const double u = (((q + 0.5) / samples - 0.5) + j + 0.5) / outWidth;
      Tap& t = cols_[static_cast<size_t>(j) * a + static_cast<size_t>(q)];
      tapAt(crop.left + u * crop.size, frameWidth, t.near, t.far, t.f);
      // Column taps become byte offsets at four bytes per pixel; row taps stay row numbers and are
      // multiplied by the stride when sampling.
      t.near *= 4;
      t.far *= 4;
    }
  }
  for (int32_t i = 0; i < outHeight; ++i) {
    for (int32_t p = 0; p < samples; ++p) {
      const double v = (((p + 0.5) / samples - 0.5) + i + 0.5) / outHeight;
      Tap& t = rows_[static_cast<size_t>(i) * a + static_cast<size_t>(p)];
      tapAt(crop.top + v * crop.size, frameHeight, t.near, t.far, t.f);
    }
  }
}

double byteUnit(uint8_t v) {
  return kByteUnit[v];
}

// R and B are the byte positions of red and blue within a pixel; green is at 1 in both layouts.
template <int R, int B>
void AreaSampler::sampleAs(const uint8_t* pixels, int32_t stride, const double gains[3],
                           int32_t row, int32_t col, double rgb[3]) const {
  const auto a = static_cast<size_t>(samples_);
  const Tap* rowTaps = rows_.data() + static_cast<size_t>(row) * a;
  const Tap* colTaps = cols_.data() + static_cast<size_t>(col) * a;
  const double gr = gains[0];
  const double gg = gains[1];
  const double gb = gains[2];
  double sr = 0;
  double sg = 0;
  double sb = 0;
  auto blend = [](const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11,
                  int c, double fx, double fy, double gain) {
    const double v00 = kByteUnit[p00[c]];
    const double v10 = kByteUnit[p10[c]];
    const double v01 = kByteUnit[p01[c]];
    const double v11 = kByteUnit[p11[c]];
    const double top = v00 + (v10 - v00) * fx;
    const double bottom = v01 + (v11 - v01) * fx;
    // Gain and clamp apply to each sample before averaging, so an overexposed sample counts as 1
    // at most and cannot brighten its neighbours.
    const double v = (top + (bottom - top) * fy) * gain;
    return v < 0 ? 0.0 : (v > 1 ? 1.0 : v);
  };
  for (size_t p = 0; p < a; ++p) {
    const Tap& ty = rowTaps[p];
    const uint8_t* r0 = pixels + ty.near * stride;
    const uint8_t* r1 = pixels + ty.far * stride;
    for (size_t q = 0; q < a; ++q) {
      const Tap& tx = colTaps[q];
      const uint8_t* p00 = r0 + tx.near;
      const uint8_t* p10 = r0 + tx.far;
      const uint8_t* p01 = r1 + tx.near;
      const uint8_t* p11 = r1 + tx.far;
      sr += blend(p00, p10, p01, p11, R, tx.f, ty.f, gr);
      sg += blend(p00, p10, p01, p11, 1, tx.f, ty.f, gg);
      sb += blend(p00, p10, p01, p11, B, tx.f, ty.f, gb);
    }
  }
  const double n = static_cast<double>(a * a);
  rgb[0] = sr / n;
  rgb[1] = sg / n;
  rgb[2] = sb / n;
}

// The template body is visible only here, so both byte orders are instantiated for callers in
// other files to link against.
template void AreaSampler::sampleAs<0, 2>(const uint8_t*, int32_t, const double[3], int32_t,
                                          int32_t, double[3]) const;
template void AreaSampler::sampleAs<2, 0>(const uint8_t*, int32_t, const double[3], int32_t,
                                          int32_t, double[3]) const;

}  // namespace qv::vision
