/*
 * Runs the image stage on the processor: each frame is filtered to tracking size, compared with a
 * running background if needed, turned into a four-channel mask and reduced to weighted position
 * sums. In motion mode the background step writes the mask; in colour mode the classifier does,
 * reading the faded or plain image that the background step selected. The background, its reset
 * flag and the last update time carry over between frames. Results wait in a single place until
 * they are taken.
 */
#include "tracker/cpu_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::vision {

namespace {

// Skin tones: Cb 77..127 and Cr 133..173 on the byte scale, each edge
// softened by 0.025.
constexpr double kSkinSoft = 0.025;
constexpr double kCbLow = 77.0 / 255.0;
constexpr double kCbHigh = 127.0 / 255.0;
constexpr double kCrLow = 133.0 / 255.0;
constexpr double kCrHigh = 173.0 / 255.0;

// Product of soft windows on Cb, Cr and luma, so failing one of them is enough to bring the weight
// to 0. A neutral mid grey has cb = cr = 0.5, barely above the softened lower Cr edge at about
// 0.497, and gets a weight of only about 0.006.
double skinWeight(double r, double g, double b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = 0.5 + 0.564 * (b - y);
  const double cr = 0.5 + 0.713 * (r - y);
  return smoothstep(kCbLow - kSkinSoft, kCbLow + kSkinSoft, cb) *
         (1.0 - smoothstep(kCbHigh - kSkinSoft, kCbHigh + kSkinSoft, cb)) *
         smoothstep(kCrLow - kSkinSoft, kCrLow + kSkinSoft, cr) *
         (1.0 - smoothstep(kCrHigh - kSkinSoft, kCrHigh + kSkinSoft, cr)) *
         smoothstep(0.08, 0.20, y);
}

// round(clamp(c, 0, 1) x 255): the byte of the 8-bit quantised value.
uint8_t quantiseByte(double c) {
  return static_cast<uint8_t>(std::round(clampSafe(c, 0.0, 1.0) * 255.0));
}

// Written so that a NaN fails the comparison and yields the floor.
double maxSafe(double a, double floor) {
  return a >= floor ? a : floor;
}

}  // namespace

std::unique_ptr<Pipeline> makeCpuPipeline() {
  return std::make_unique<CpuPipeline>();
}

CpuPipeline::CpuPipeline() = default;

// Drops all picture history, since the old background no longer matches pixel for pixel. With the
// source set to none, readSmall has nothing to give until process selects an image again.
void CpuPipeline::resize(const FrameView& frame, TrackSize track) {
  frameWidth_ = frame.width;
  frameHeight_ = frame.height;
  track_ = track;
  const size_t n = static_cast<size_t>(track.width) * static_cast<size_t>(track.height);
  image_.assign(n * 3, 0.0);
  faded_.assign(n * 3, 0.0);
  background_[0].assign(n * 3, 0.0);
  background_[1].assign(n * 3, 0.0);
  mask_.assign(n * 4, 0);
  backgroundIndex_ = 0;
  backgroundReset_ = true;
  source_ = Source::none;
}

void CpuPipeline::process(const FrameView& frame, const QvvisParams& params,
                          const BalanceGains& gains, double timeMs, double frameTimeMs) {
  const TrackSize track = trackingSize(params.width, frame.width, frame.height);
  if (frame.width != frameWidth_ || frame.height != frameHeight_ || track.width != track_.width ||
      track.height != track_.height)
    resize(frame, track);

  const CropWindow crop = cropWindow(params.zoom, params.panX, params.panY);
  char key[kCropKeyCapacity];
  // The key holds four decimals, so a pan or zoom change too small to alter them keeps the learned
  // background.
  const size_t keyLength = formatCropKey(crop, key);
  if (keyLength != cropKeyLength_ || std::memcmp(key, cropKey_.data(), keyLength) != 0) {
    std::memcpy(cropKey_.data(), key, keyLength);
    cropKeyLength_ = keyLength;
    backgroundReset_ = true;  // a new crop shows another background
  }

  filter(frame, params, gains, crop);
  // Both mask writers set only the entries that match or that they own, so leftovers from the
  // previous frame would be counted without this clearing.
  std::fill(mask_.begin(), mask_.end(), uint8_t{0});
  const bool motion = isMotionMode(params.mode);
  if (motion || params.stable > 0) {
    updateBackground(params, timeMs);
  } else {
    // No background is learned in this branch. Marking it for reset makes a later switch to motion
    // or fading start from that frame instead of a stale picture.
    backgroundReset_ = true;
    lastUpdateMs_ = 0;
    source_ = Source::image;
  }
  // Runs after the background step because source() depends on the choice made there.
  if (!motion) classify(params);

  PipelineSums& s = sums_;
  reduce(s);
  s.timeMs = timeMs;
  s.frameTimeMs = frameTimeMs;
  s.frameWidth = frame.width;
  s.frameHeight = frame.height;
  s.trackWidth = track_.width;
  s.trackHeight = track_.height;
  s.mode = motion ? QVVIS_MODE_MOTION : QVVIS_MODE_COLOR;
  s.crop = crop;
  sumsReady_ = true;
}

void CpuPipeline::filter(const FrameView& frame, const QvvisParams& params,
                         const BalanceGains& gains, const CropWindow& crop) {
  const int32_t tw = track_.width;
  const int32_t th = track_.height;
  const int32_t a = samplesPerSide(frame.width, crop.size, tw);
  sampler_.prepare(frame.width, frame.height, crop, tw, th, a);
  const double g[3] = {static_cast<double>(gains.gain) * gains.r,
                       static_cast<double>(gains.gain) * gains.g,
                       static_cast<double>(gains.gain) * gains.b};
  const double skin = params.skin;
  const double contrast = params.contrast;
  const bool isolate = params.iso != 0 && params.slots[0].on != 0;
  const double m = params.isoMargin;
  const double isoHue = params.slots[0].hue / 360.0;
  const double isoTol = params.slots[0].tol / 360.0;
  const double lmin = params.slots[0].lmin;
  const double lmax = params.slots[0].lmax;
  const double satMin = params.satMin;

  double* out = image_.data();
  for (int32_t i = 0; i < th; ++i) {
    for (int32_t j = 0; j < tw; ++j, out += 3) {
      double c[3];
      sampler_.sample(frame.pixels, frame.stride, frame.format, g, i, j, c);
      // Skin is pulled towards mid grey before contrast and isolation, which lowers its saturation
      // and so its chance of passing the colour tests.
      if (skin > 0) {
        const double w = skinWeight(c[0], c[1], c[2]) * skin;
        for (double& v : c) v += (0.5 - v) * w;
      }
      // Contrast pivots on 0.5: at 0.75, a value of 1.0 becomes 0.875 and 0.0 becomes 0.125.
      for (double& v : c) v = clampSafe((v - 0.5) * contrast + 0.5, 0.0, 1.0);
      if (isolate) {
        const Hsl hsl = toHsl(c[0], c[1], c[2]);
        const double dh = hueDistance(hsl.h / 360.0, isoHue);
        // Pixels outside the first slot's hue, lightness and saturation windows fade to black. The
        // added 0.0001 keeps the two edges of each smoothstep apart when the margin is 0, where
        // equal edges would divide by zero.
        const double k = (1.0 - smoothstep(isoTol, isoTol * (1.0 + m) + 0.0001, dh)) *
                         smoothstep(lmin - m - 0.0001, lmin, hsl.l) *
                         (1.0 - smoothstep(lmax, lmax + m + 0.0001, hsl.l)) *
                         smoothstep(satMin - m - 0.0001, satMin, hsl.s);
        for (double& v : c) v *= k;
      }
      // Storing only multiples of 1/255 is what lets readSmall recover the exact bytes later.
      for (int k = 0; k < 3; ++k) out[k] = quantise8(c[k]);
    }
  }
}

void CpuPipeline::updateBackground(const QvvisParams& params, double timeMs) {
  const std::vector<double>& bg = background_[static_cast<size_t>(backgroundIndex_)];
  std::vector<double>& next = background_[static_cast<size_t>(1 - backgroundIndex_)];
  const double thresh = params.motionThresh;
  const double stable = params.stable;
  const bool fade = stable > 0;
  // Right after a reset there is no valid background to compare with, so that frame leaves the
  // motion mask empty.
  const bool motionMask = isMotionMode(params.mode) && !backgroundReset_;
  const double dt = lastUpdateMs_ != 0 ? (timeMs - lastUpdateMs_) / 1000.0 : 0.0;
  // Exponential smoothing by elapsed time, independent of the frame rate: 100 ms at a bgTau of 1.4
  // s gives about 0.069. After a reset, 1.0 replaces the old background with the current image.
  const double alpha = backgroundReset_ ? 1.0 : 1.0 - std::exp(-dt / maxSafe(params.bgTau, 0.05));
  const size_t n = image_.size() / 3;
  for (size_t p = 0; p < n; ++p) {
    const double* img = &image_[p * 3];
    const double* b = &bg[p * 3];
    if (fade || motionMask) {
      const double dr = img[0] - b[0];
      const double dg = img[1] - b[1];
      const double db = img[2] - b[2];
      const double d = std::sqrt(dr * dr + dg * dg + db * db);
      // Colour distance up to the threshold counts as still and from twice the threshold as fully
      // moved; with 0.09, a distance of 0.135 gives 0.5.
      const double moved = smoothstep(thresh, 2.0 * thresh, d);
      if (fade) {
        // After a reset the whole picture is treated as still and fades. With stable at 0.5, a
        // still channel of 1.0 becomes 0.75, while a fully moved one keeps its value.
        const double x = backgroundReset_ ? 0.0 : moved;
        for (int k = 0; k < 3; ++k)
          faded_[p * 3 + k] = quantise8(img[k] + (0.5 - img[k]) * (1.0 - x) * stable);
      }
      if (motionMask) mask_[p * 4] = quantiseByte(moved);
    }
    // The background follows the filtered image, never the faded one.
    for (int k = 0; k < 3; ++k) next[p * 3 + k] = b[k] + (img[k] - b[k]) * alpha;
  }
  // The buffer just written becomes the background that the next frame reads.
  backgroundIndex_ = 1 - backgroundIndex_;
  lastUpdateMs_ = timeMs;
  backgroundReset_ = false;
  source_ = fade ? Source::faded : Source::image;
}

void CpuPipeline::classify(const QvvisParams& params) {
  struct SlotWindow {
    double hue;
    double tol;  // -1 when the slot is off
    double lmin;
    double lmax;
  };
  SlotWindow slots[4];
  for (int k = 0; k < 4; ++k) {
    const QvvisSlot& s = params.slots[k];
    // A negative tolerance marks a slot that is off, which the test below rejects before looking
    // at hue.
    slots[k] = {s.hue / 360.0, s.on ? s.tol / 360.0 : -1.0, s.lmin, s.lmax};
  }
  const double satMin = params.satMin;
  const std::vector<double>& src = source();
  const size_t n = src.size() / 3;
  for (size_t p = 0; p < n; ++p) {
    const Hsl hsl = toHsl(src[p * 3], src[p * 3 + 1], src[p * 3 + 2]);
    // The negated form also skips a NaN saturation.
    if (!(hsl.s >= satMin)) continue;
    const double h = hsl.h / 360.0;
    for (int k = 0; k < 4; ++k) {
      const SlotWindow& w = slots[k];
      const bool hueOk = w.tol >= 0 && hueDistance(h, w.hue) <= w.tol;
      // Slots are tested independently, so one pixel may count for several of them.
      if (hueOk && hsl.l >= w.lmin && hsl.l <= w.lmax) mask_[p * 4 + static_cast<size_t>(k)] = 255;
    }
  }
}

// Adds up mask weight and weight times position per channel, with positions as fractions of the
// tracking image taken at pixel centres. In a 112-pixel row the first column lies at 0.5 / 112,
// about 0.0045. The sums are not divided here; massX / mass gives the mean x, and an empty channel
// has a mass of 0.
void CpuPipeline::reduce(PipelineSums& sums) const {
  float mass[4] = {0, 0, 0, 0};
  float massX[4] = {0, 0, 0, 0};
  float massY[4] = {0, 0, 0, 0};
  const int32_t tw = track_.width;
  const int32_t th = track_.height;
  const uint8_t* m = mask_.data();
  for (int32_t i = 0; i < th; ++i) {
    const double y = (i + 0.5) / th;
    for (int32_t j = 0; j < tw; ++j, m += 4) {
      if ((m[0] | m[1] | m[2] | m[3]) == 0) continue;  // adds exactly 0
      const double x = (j + 0.5) / tw;
      for (int k = 0; k < 4; ++k) {
        const double v = byteUnit(m[k]);
        mass[k] += static_cast<float>(v);
        massX[k] += static_cast<float>(v * x);
        massY[k] += static_cast<float>(v * y);
      }
    }
  }
  std::memcpy(sums.mass, mass, sizeof mass);
  std::memcpy(sums.massX, massX, sizeof massX);
  std::memcpy(sums.massY, massY, sizeof massY);
}

const std::vector<double>& CpuPipeline::source() const {
  return source_ == Source::faded ? faded_ : image_;
}

// Hands out a result once. It never waits, because process has finished the sums before returning,
// and an untaken result is overwritten by the next frame.
bool CpuPipeline::takeResult(PipelineSums& out, double /*timeoutMs*/) {
  if (!sumsReady_) return false;
  out = sums_;
  sumsReady_ = false;
  return true;
}

// Copies the image the mask stage worked from, faded if fading was on, as opaque RGBA. On false
// the outputs are left untouched.
bool CpuPipeline::readSmall(std::vector<uint8_t>& out, int32_t& width, int32_t& height) {
  if (source_ == Source::none || track_.width == 0) return false;
  const std::vector<double>& src = source();
  const size_t n = src.size() / 3;
  out.resize(n * 4);
  for (size_t p = 0; p < n; ++p) {
    // Source values are quantised k / 255: adding 0.5 and truncating gives k.
    for (int k = 0; k < 3; ++k)
      out[p * 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(src[p * 3 + k] * 255 + 0.5);
    out[p * 4 + 3] = 255;
  }
  width = track_.width;
  height = track_.height;
  return true;
}

}  // namespace qv::vision
