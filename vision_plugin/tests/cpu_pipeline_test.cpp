// The processor pipeline: geometry, filters, background and classification,
// on frames small enough that every tracking pixel is one frame pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tracker/cpu_pipeline.h"
#include "tracker/image_math.h"
#include "vision_test_support.h"

namespace qv::vision {
namespace {

using testing::Disc;
using testing::kGrey;
using testing::kRed;
using testing::makeFrame;
using testing::Rgb;

// Runs the processor pipeline on tiny in-memory frames and checks its sums and its image. The
// geometry tests call the helpers for tracking size, crop window, samples per side and the crop's
// text key directly. The remaining tests share a fixture that feeds a frame to process, takes the
// sums with takeResult and, where pixels matter, copies the image with readSmall. The pipeline
// keeps its background from one frame to the next, so in the motion and stable tests the order of
// the steps decides the result.
TEST(TrackingGeometry, SizesCropAndSamplesFollowTheParameters) {
  struct Case {
    const char* name;
    int32_t widthParam, frameW, frameH;
    float zoom, panX, panY;
    TrackSize track;
    double size, left, centerX;
    int32_t samples;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = static_cast<float>(nan);
  // Worked through: 640 / 112 gives 5.71 frame pixels per tracking pixel, and half of that rounded
  // up is 3 samples. At zoom 4 the crop is 0.25 wide, starts at 0.5 - 0.125 = 0.375 and has 1.43
  // frame pixels per tracking pixel, so 1 sample. At zoom 2 a pan of 0.9 would run past the right
  // edge, so the centre is held at 0.75.
  const Case cases[] = {
      {"defaults at 640x480", 112, 640, 480, 1, 0.5f, 0.5f, {112, 84}, 1, 0, 0.5, 3},
      {"zoom 4", 112, 640, 480, 4, 0.5f, 0.5f, {112, 84}, 0.25, 0.375, 0.5, 1},
      {"zoom 0.5 acts as 1", 112, 640, 480, 0.5f, 0.5f, 0.5f, {112, 84}, 1, 0, 0.5, 3},
      {"pan clamps to the frame", 112, 640, 480, 2, 0.9f, 0.5f, {112, 84}, 0.5, 0.5, 0.75, 2},
      {"1080p", 112, 1920, 1080, 1, 0.5f, 0.5f, {112, 63}, 1, 0, 0.5, 9},
      {"narrow width acts as 32", 4, 640, 480, 1, 0.5f, 0.5f, {32, 24}, 1, 0, 0.5, 10},
      {"supersampling stops at 32", 32, 16384, 16384, 1, 0.5f, 0.5f, {32, 32}, 1, 0, 0.5, 32},
      {"tracking width is bounded", 1 << 30, 640, 480, 1, 0.5f, 0.5f, {4096, 3072}, 1, 0, 0.5, 1},
      {"tracking height is bounded", 640, 1, 16384, 1, 0.5f, 0.5f, {640, 4096}, 1, 0, 0.5, 1},
      {"NaN zoom and pan stay inside", 112, 640, 480, fnan, fnan, fnan, {112, 84}, 1, 0, 0.5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackSize t = trackingSize(c.widthParam, c.frameW, c.frameH);
    EXPECT_EQ(t.width, c.track.width);
    EXPECT_EQ(t.height, c.track.height);
    const CropWindow crop = cropWindow(c.zoom, c.panX, c.panY);
    EXPECT_DOUBLE_EQ(crop.size, c.size);
    EXPECT_DOUBLE_EQ(crop.left, c.left);
    EXPECT_DOUBLE_EQ(crop.centerX, c.centerX);
    EXPECT_EQ(samplesPerSide(c.frameW, crop.size, t.width), c.samples);
  }
}

TEST(TrackingGeometry, CropKeyIsFourDecimalsWhateverTheLocale) {
  CropWindow crop = cropWindow(2, 0.9f, 0.3f);
  char key[kCropKeyCapacity];
  const size_t n = formatCropKey(crop, key);
  // The middle field is the top edge, 0.3 - 0.5 / 2 = 0.05; pan 0.9 is held at 0.75, which puts
  // the left edge at 0.5.
  EXPECT_EQ(std::string(key, n), "0.5000,0.0500,0.5000");
}

// A pipeline fed frames of 32 x 24 with tracking width 32: one sample per
// pixel at its centre, so the image holds the frame's bytes exactly.
class PixelPipeline : public ::testing::Test {
 protected:
  static constexpr int kW = 32;
  static constexpr int kH = 24;

  // Skin removal, contrast and isolation alter the image's bytes, so they are neutral here and a
  // test turns on just the one it is about.
  PixelPipeline() {
    params = defaultParams();
    params.width = kW;
    params.skin = 0;
    params.contrast = 1;
    params.iso = 0;
  }

  // Processes one frame and takes its sums at once. Since the pipeline lives as long as the
  // fixture, a second call sees the background left by the first.
  PipelineSums run(const std::vector<uint8_t>& frame, double timeMs = 1000) {
    pipeline.process({frame.data(), kW, kH, kW * 4, 0}, params, BalanceGains{}, timeMs, timeMs);
    PipelineSums sums;
    EXPECT_TRUE(pipeline.takeResult(sums, 0));
    return sums;
  }

  std::vector<uint8_t> small() {
    std::vector<uint8_t> out;
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_TRUE(pipeline.readSmall(out, w, h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    return out;
  }

  QvvisParams params;
  CpuPipeline pipeline;
};

// The largest float not above v, so that "v >= bound" holds exactly.
float floatAtOrBelow(double v) {
  // The cast may round up, past v; one step towards zero then brings it back below. This holds for
  // v above 0.
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, 0.0f);
  return f;
}

// The hue is 43 / 255 x 60 = 10.1 degrees, so its distance to 352 is 18.1 across the wrap: inside
// a tolerance of 18.5, outside 17.5. The edge rows raise a bound by one float step to move the
// same colour from just in to just out.
TEST_F(PixelPipeline, ClassificationBoundsAreInclusiveAndHueWraps) {
  const Rgb orange{255, 43, 0};  // hue about 10.1 degrees, lightness exactly 0.5
  const Hsl hsl = toHsl(255 / 255.0, 43 / 255.0, 0);
  const float satEdge = floatAtOrBelow(hsl.s);
  const float lminEdge = 0.5f;
  struct Case {
    const char* name;
    float hue, tol, satMin, lmin;
    int on;
    bool coloured;
  };
  const Case cases[] = {
      {"352 and 10 are 18 degrees apart", 352, 18.5f, 0.24f, 0.17f, 1, true},
      {"just outside the wrapped window", 352, 17.5f, 0.24f, 0.17f, 1, false},
      {"slot off", 10, 29, 0.24f, 0.17f, 0, false},
      {"saturation exactly satMin", 10, 29, satEdge, 0.17f, 1, true},
      {"saturation just below satMin", 10, 29, std::nextafter(satEdge, 2.0f), 0.17f, 1, false},
      {"lightness exactly lmin", 10, 29, 0.24f, lminEdge, 1, true},
      {"lightness just below lmin", 10, 29, 0.24f, std::nextafter(lminEdge, 2.0f), 1, false},
  };
  const auto frame = makeFrame(kW, kH, orange);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params.slots[0] = {c.on, c.hue, c.tol, c.lmin, 0.9f};
    params.satMin = c.satMin;
    const PipelineSums sums = run(frame);
    // The frame is one flat colour, so the mass is all 768 pixels or none.
    EXPECT_EQ(sums.mass[0], c.coloured ? float(kW * kH) : 0.0f);
  }
}

TEST_F(PixelPipeline, IsolationBlacksOutEverythingButSlotZerosColour) {
  params.slots[1] = {1, 120, 29, 0.17f, 0.7f};
  // Left half red, right half green.
  auto frame = makeFrame(kW, kH, Rgb{40, 200, 40}, {});
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = kRed.r;
      p[1] = kRed.g;
      p[2] = kRed.b;
    }
  for (int iso : {0, 1}) {
    SCOPED_TRACE(iso ? "isolation on" : "isolation off");
    params.iso = iso;
    const PipelineSums sums = run(frame);
    EXPECT_EQ(sums.mass[0], float(kW * kH / 2));
    // With isolation the green half is black by the time slot 1 counts it, so its mass drops from
    // 384 to 0 although the slot is still on.
    EXPECT_EQ(sums.mass[1], iso ? 0.0f : float(kW * kH / 2));
    const auto img = small();
    const uint8_t* green = &img[(5 * kW + kW - 3) * 4];
    EXPECT_EQ(green[1], iso ? 0 : 200);
  }
}

TEST_F(PixelPipeline, SkinTonesFadeTowardsGrey) {
  const auto frame = makeFrame(kW, kH, Rgb{224, 172, 140});
  for (float skin : {0.0f, 1.0f}) {
    params.skin = skin;
    run(frame);
    const auto img = small();
    EXPECT_EQ(img[0], skin > 0 ? 128 : 224) << "skin " << skin;
  }
}

TEST_F(PixelPipeline, MotionMaskRestartsOnACropChange) {
  params.mode = QVVIS_MODE_MOTION;
  const auto left = makeFrame(kW, kH, kGrey, {{8, 12, 4, kRed}});
  const auto right = makeFrame(kW, kH, kGrey, {{24, 12, 4, kRed}});
  struct Step {
    const char* name;
    const std::vector<uint8_t>* frame;
    float zoom, panX;
    bool moved;
  };
  // At zoom 1.25 the crop is 0.8 wide and spans x = 3.2 to 28.8, so both balls stay in view. The
  // final pan moves the left edge to 0.10004, which still prints as 0.1000; the key stays the same
  // and the background survives.
  const Step steps[] = {
      {"first frame seeds the background", &left, 1, 0.5f, false},
      {"the ball moves", &right, 1, 0.5f, true},
      {"a new crop restarts the background", &right, 1.25f, 0.5f, false},
      {"the restart copied the image", &right, 1.25f, 0.5f, false},
      {"motion is seen again", &left, 1.25f, 0.5f, true},
      {"a pan below the key's precision keeps it", &left, 1.25f, 0.50004f, true},
  };
  double t = 1000;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    params.zoom = s.zoom;
    params.panX = s.panX;
    t += 33;
    const PipelineSums sums = run(*s.frame, t);
    EXPECT_EQ(sums.mode, QVVIS_MODE_MOTION);
    if (s.moved) {
      EXPECT_GT(sums.mass[0], 10.0f);
    } else {
      EXPECT_EQ(sums.mass[0], 0.0f);
    }
    EXPECT_EQ(sums.mass[1], 0.0f);
  }
}

TEST_F(PixelPipeline, StableBackgroundFadesWhatDoesNotMove) {
  params.stable = 1;
  const auto still = makeFrame(kW, kH, kGrey, {{8, 12, 4, kRed}});
  const auto moved = makeFrame(kW, kH, kGrey, {{24, 12, 4, kRed}});
  run(still, 1000);  // restart: the whole image fades
  // Byte offset of red at the ball's centre, column 8 of row 12; 128 means it has faded to grey.
  EXPECT_EQ(small()[(12 * kW + 8) * 4], 128);
  EXPECT_EQ(run(still, 1033).mass[0], 0.0f);
  EXPECT_EQ(small()[(12 * kW + 8) * 4], 128);
  const PipelineSums sums = run(moved, 1066);
  const auto img = small();
  EXPECT_EQ(img[(12 * kW + 24) * 4], kRed.r);  // the moved ball keeps its colour
  EXPECT_GT(sums.mass[0], 10.0f);
}

TEST_F(PixelPipeline, SumsAreHandedOutOnceWithTheirFrame) {
  std::vector<uint8_t> out;
  int32_t w = 0;
  int32_t h = 0;
  EXPECT_FALSE(pipeline.readSmall(out, w, h));
  PipelineSums sums;
  EXPECT_FALSE(pipeline.takeResult(sums, 0));

  params.zoom = 2;
  const auto frame = makeFrame(kW, kH, kGrey, {{16, 12, 3, kRed}});
  pipeline.process({frame.data(), kW, kH, kW * 4, 0}, params, BalanceGains{}, 500, 480);
  ASSERT_TRUE(pipeline.takeResult(sums, 0));
  EXPECT_FALSE(pipeline.takeResult(sums, 0));
  EXPECT_EQ(sums.timeMs, 500);
  EXPECT_EQ(sums.frameTimeMs, 480);
  EXPECT_EQ(sums.trackWidth, kW);
  EXPECT_EQ(sums.crop.size, 0.5);
  EXPECT_EQ(sums.crop.left, 0.25);
  // The centroid sits at the ball, in fractions of the crop.
  ASSERT_GT(sums.mass[0], 0.0f);
  // Position sums divided by mass give the centroid: x = 16 lies (16 - 8) / 16 = 0.5 into a crop
  // that spans 8 to 24.
  EXPECT_NEAR(sums.massX[0] / sums.mass[0], 0.5, 0.02);
  EXPECT_NEAR(sums.massY[0] / sums.mass[0], 0.5, 0.02);
}

TEST_F(PixelPipeline, BgraFramesReadRedFromTheThirdByte) {
  const auto frame = makeFrame(kW, kH, kGrey, {{16, 12, 5, kRed}}, 1);
  pipeline.process({frame.data(), kW, kH, kW * 4, 1}, params, BalanceGains{}, 1000, 1000);
  PipelineSums sums;
  ASSERT_TRUE(pipeline.takeResult(sums, 0));
  // The disc covers about 79 pixels. Read in the other byte order, its red and blue would change
  // places and slot 0 would not see a red ball.
  EXPECT_GT(sums.mass[0], 40.0f);
}

}  // namespace
}  // namespace qv::vision
