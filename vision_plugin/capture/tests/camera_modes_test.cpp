/*
 * Checks how a capture mode is picked from what a camera offers, and how GStreamer caps text
 * becomes that list of modes. chooseMode is tested by the index it returns and modeCost by exact
 * figures, where the lowest cost wins. The caps tests check the order of the expanded modes too,
 * because equal costs are settled by position in the list.
 */
#include "capture/camera_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::vision {
namespace {

CameraMode mode(int w, int h, int fps, const char* code = "YUY2") {
  CameraMode m;
  m.width = w;
  m.height = h;
  m.fpsNum = fps;
  // Rate 0 becomes the fraction 0/0, which stands for an unknown rate in the cost table.
  m.fpsDen = fps == 0 ? 0 : 1;
  m.code = code;
  return m;
}

TEST(CameraModeChoice, CostTable) {
  const CaptureRequest hd{"", 1280, 720, 30};
  struct Case {
    const char* what;
    std::vector<CameraMode> modes;
    CaptureRequest request;
    // Index into modes, or -1 when there is nothing to choose from.
    int chosen;
  };
  const Case cases[] = {
      {"exact raw beats a smaller mode and the same size in MJPG",
       {mode(640, 480, 30), mode(1280, 720, 30), mode(1280, 720, 30, "MJPG")},
       hd,
       1},
      {"half the rate beats a quarter of the area",
       {mode(1280, 720, 15), mode(640, 360, 30)},
       hd,
       0},
      {"equal costs keep the earlier mode",
       {mode(1280, 720, 30, "NV12"), mode(1280, 720, 30)},
       hd,
       0},
      {"a faster rate is a small bonus", {mode(1280, 720, 30), mode(1280, 720, 60)}, hd, 1},
      {"modes without a size are skipped", {mode(0, 720, 30), mode(640, 480, 30)}, hd, 1},
      {"an unknown rate counts as 0", {mode(1280, 720, 0), mode(1280, 720, 20)}, hd, 1},
      {"a request without a size takes the first",
       {mode(640, 480, 30), mode(1280, 720, 30)},
       {"", 0, 0, 30},
       0},
      {"no modes", {}, hd, -1},
  };
  // The second case, for instance, compares 10.0 for half the rate with 13.863 for a quarter of
  // the area, so index 0 wins.
  for (const Case& c : cases) EXPECT_EQ(chooseMode(c.modes, c.request), c.chosen) << c.what;

  // The size figures equal ten times the natural logarithm of the area ratio: 921600 / 307200 = 3
  // gives 10.986 here, and the ratio of 4 for 640x360 gives 13.863.
  EXPECT_NEAR(modeCost(mode(640, 480, 30), hd), 10.986, 0.001);
  EXPECT_DOUBLE_EQ(modeCost(mode(1280, 720, 30), hd), 0.0);
  // The MJPG surcharge is small: it decides between equal sizes but does not outweigh a wrong size
  // or half the rate.
  EXPECT_DOUBLE_EQ(modeCost(mode(1280, 720, 30, "MJPG"), hd), 0.3);
  EXPECT_DOUBLE_EQ(modeCost(mode(1280, 720, 15), hd), 10.0);
  EXPECT_NEAR(modeCost(mode(640, 360, 30), hd), 13.863, 0.001);
  EXPECT_DOUBLE_EQ(modeCost(mode(1280, 720, 90), hd), -0.1);  // the bonus stops at 30 fps
}

TEST(CameraModeCaps, FormatCodes) {
  struct Case {
    const char* format;
    const char* code;
  };
  // RGB layouts share the code "?", while a name that is not known passes through unchanged.
  const Case cases[] = {{"YUY2", "YUY2"}, {"NV12", "NV12"}, {"I420", "I420"}, {"UYVY", "UYVY"},
                        {"BGRx", "?"},    {"RGB", "?"},     {"BGRA", "?"},    {"NOPE", "NOPE"}};
  for (const Case& c : cases) EXPECT_EQ(rawFormatCode(c.format), c.code) << c.format;

  const auto jpeg = modesFromCapsText("image/jpeg,width=1280,height=720,framerate=30/1");
  ASSERT_EQ(jpeg.size(), 1u);
  EXPECT_EQ(jpeg[0].code, "MJPG");
  EXPECT_EQ(jpeg[0].rate(), 30.0);
}

TEST(CameraModeCaps, ListsAndRangesExpandInCapsOrder) {
  const auto listed = modesFromCapsText(
      "video/x-raw,format={YUY2,BGRx},width=640,height=480,framerate={30/1,15/2}; "
      "video/x-raw(memory:DMABuf),format=NV12,width=640,height=480,framerate=30/1; "
      "video/x-h264,width=1920,height=1080,framerate=30/1");
  ASSERT_EQ(listed.size(), 4u);  // DMABuf and H.264 are not ours to read
  // Two formats times two rates make the four modes. The rate changes fastest, so both YUY2
  // entries come before the first BGRx one.
  EXPECT_EQ(listed[0].code, "YUY2");
  EXPECT_EQ(listed[0].rate(), 30.0);
  EXPECT_EQ(listed[1].rate(), 7.5);
  EXPECT_EQ(listed[2].code, "?");
  // The fixed caps of a mode are what the capture's filter is set to.
  EXPECT_NE(listed[1].caps.find("framerate=(fraction)15/2"), std::string::npos) << listed[1].caps;
  EXPECT_NE(listed[2].caps.find("format=(string)BGRx"), std::string::npos) << listed[2].caps;

  const auto ranged = modesFromCapsText(
      "video/x-raw,format=YUY2,width=[320,1280],height=[240,720],framerate=[15/1,30/1]");
  std::vector<std::string> sizes;
  std::vector<double> rates;
  for (const CameraMode& m : ranged) {
    const std::string s = std::to_string(m.width) + "x" + std::to_string(m.height);
    // A size repeats once for each of its rates, so neighbours are merged. The rates are collected
    // only while the first size is current, which gives one full set.
    if (sizes.empty() || sizes.back() != s) sizes.push_back(s);
    if (sizes.size() == 1) rates.push_back(m.rate());
  }
  // Sizes come largest first, and both ends of the range are included.
  EXPECT_EQ(sizes, (std::vector<std::string>{"1280x720", "960x540", "800x600", "640x480", "640x360",
                                             "352x288", "320x240"}));
  EXPECT_EQ(rates, (std::vector<double>{30, 25, 24, 20, 15}));

  // An odd range end is offered too, and a step rules sizes out.
  const auto odd = modesFromCapsText(
      "video/x-raw,format=NV12,width=[16,1000,8],height=[16,700,4],"
      "framerate=[1/1,12/1]");
  ASSERT_FALSE(odd.empty());
  // Both ends fit their steps: (1000 - 16) / 8 = 123 and (700 - 16) / 4 = 171.
  EXPECT_EQ(odd[0].width, 1000);
  EXPECT_EQ(odd[0].height, 700);
  EXPECT_EQ(odd[0].rate(), 12.0);
  for (const CameraMode& m : odd) EXPECT_EQ((m.width - 16) % 8, 0) << m.width;
}

}  // namespace
}  // namespace qv::vision
