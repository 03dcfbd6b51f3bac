// The auto-tune analysis on synthetic captures, its report format, and a
// whole recording through the tracker on stepped time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tracker/autotune.h"
#include "tracker/tracker.h"
#include "vision_test_support.h"

namespace qv::vision {
namespace autotune_test {
namespace {

using testing::kGrey;
using testing::Rgb;

// Checks how a recorded clip becomes a JSON report of proposed settings. Small RGBA scenes are
// painted in memory: a scene function draws discs on a grey buffer, the frames are collected with
// their timestamps, and the analysis turns them into text that is parsed back or compared byte for
// byte. Further tests cover the shared percentile, hue and skin routines and the report writer.
// The last test takes the longer way: frames are pushed into a live tracker on a stepped clock,
// and its report is fetched after the recording has ended.
constexpr int kWidth = 240;
constexpr int kHeight = 90;
// Red 230 is the maximum and the spread is 210, so the hue is (20 - 38) / 210 x 60 = -5.1 degrees,
// that is about 354.9. The next colour swaps green and blue and lands at +5.1, so the pair
// straddles the wrap at 0.
constexpr Rgb kHue355{230, 20, 38};
constexpr Rgb kHue5{230, 38, 20};

// Paints one disc whose colour may vary with the pixel.
using Paint = std::function<Rgb(int x, int y)>;

// Tests pixel centres, hence the 0.5, and leaves the fourth byte alone. Pixels outside the picture
// are never visited, so a disc may hang over the edge.
void disc(std::vector<uint8_t>& px, double cx, double cy, double r, const Paint& colour) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      if (dx * dx + dy * dy > r * r) continue;
      const Rgb c = colour(x, y);
      uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

Paint solid(Rgb c) {
  return [c](int, int) { return c; };
}

// `frames` captures 66 ms apart of a grey scene; `scene` paints frame f.
AutotuneCapture capture(int frames, const std::function<void(int, std::vector<uint8_t>&)>& scene) {
  AutotuneCapture c;
  c.width = kWidth;
  c.height = kHeight;
  c.frameWidth = 640;
  c.frameHeight = 240;
  c.scale = 640.0 / kWidth;
  for (int f = 0; f < frames; ++f) {
    // Filling with 255 makes the image opaque; the loop below then overwrites only the three
    // colour bytes.
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = kGrey.r;
      px[i + 1] = kGrey.g;
      px[i + 2] = kGrey.b;
    }
    scene(f, px);
    c.frames.push_back(std::move(px));
    c.timesMs.push_back(10000 + 66.0 * f);
  }
  return c;
}

// A ball swinging across at 1.5 Hz.
double swingX(int f) {
  // Stays within x = 50 to 190, so a ball of radius 9 is never cut off by the 240 wide picture.
  // One swing lasts 667 ms, about 10 frames at 66 ms.
  return 120 + 70 * std::sin(2 * std::numbers::pi * 1.5 * f * 0.066);
}

AutotuneCapture swingingBall(const Paint& colour, int frames = 40) {
  return capture(frames,
                 [&](int f, std::vector<uint8_t>& px) { disc(px, swingX(f), 45, 9, colour); });
}

using Json = nlohmann::ordered_json;

// Json is the ordered variant, so the keys come back in the order of the text. With the sorting
// variant, a wrongly ordered report would go unnoticed.
std::vector<std::string> keysOf(const Json& report) {
  std::vector<std::string> keys;
  for (const auto& item : report["settings"].items()) keys.push_back(item.key());
  return keys;
}

bool hasNote(const Json& report, const std::string& text) {
  for (const auto& n : report["notes"])
    if (n.get<std::string>() == text) return true;
  return false;
}

TEST(AutotuneAnalysis, OutcomesOfSyntheticCaptures) {
  struct Case {
    const char* name;
    AutotuneCapture capture;
    std::function<void(const std::string& text, const Json& report)> check;
  };
  const std::vector<Case> cases = {
      {"19 frames are too few", swingingBall(solid(kHue355), 19),
       [](const std::string& text, const Json&) {
         EXPECT_EQ(text,
                   "{\"ok\":false,\"notes\":[\"Only 19 frames captured; need at least "
                   "20.\"],\"settings\":{}}");
       }},
      {"a moving grey object is no coloured object", swingingBall(solid({140, 140, 140})),
       [](const std::string& text, const Json&) {
         EXPECT_EQ(text,
                   "{\"ok\":false,\"notes\":[\"noise floor 0.002 -> motion threshold 0.05\","
                   "\"No clearly colored moving object found. Move it more, bring it closer, "
                   "or crop tighter.\"],\"settings\":{}}");
       }},
      {"a red ball of hues around 355 and 5 degrees has a mean near 0",
       swingingBall([](int x, int) { return x % 2 ? kHue355 : kHue5; }),
       [](const std::string&, const Json& r) {
         EXPECT_TRUE(r["ok"].get<bool>());
         // An arithmetic mean of 354.9 and 5.1 would be 180, the opposite hue, so this only passes
         // when hues are averaged around the circle.
         EXPECT_LT(autotune::hueDistance(r["settings"]["hue"].get<double>(), 0), 2);
         EXPECT_EQ(r["settings"]["motion_thresh"].get<double>(), 0.05);
         // Every key, in ascending byte order: "bg_tau" first, "zoom" last.
         EXPECT_EQ(keysOf(r), (std::vector<std::string>{
                                  "bg_tau", "contrast", "hold_ms", "hue", "iso_margin", "lmax",
                                  "lmin", "motion_thresh", "pan_x", "pan_y", "sat_min", "skin",
                                  "stable", "stroke_px", "tol", "width", "zoom"}));
         // Two swing periods in seconds: 2 / 1.5 = 1.33.
         EXPECT_NEAR(r["settings"]["bg_tau"].get<double>(), 2 / 1.5, 0.05);
         // The ball's centre travels 140 capture pixels from end to end, and 140 x 640 / 240 = 373
         // frame pixels. Samples 66 ms apart need not hit the turning points, hence the wide
         // margin.
         EXPECT_NEAR(r["settings"]["stroke_px"].get<double>(), 140 * 640.0 / 240, 30);
         EXPECT_NEAR(r["settings"]["pan_y"].get<double>(), 0.5, 0.01);
         EXPECT_TRUE(hasNote(r, "object found in 100% of frames"));
         EXPECT_EQ(r["notes"].back().get<std::string>(),
                   "Tip: lock camera auto exposure/WB and use good light; detection is only as "
                   "good as the footage.");
       }},
      {"tied hue bins: the lower one wins",
       capture(30,
               [](int f, std::vector<uint8_t>& px) {
                 // Both discs have the same radius and are offset by whole pixels, so they cover
                 // equally many pixels in each frame and neither hue gets more weight. Their rows,
                 // 17 to 33 and 57 to 73, do not overlap.
                 disc(px, swingX(f) - 40, 25, 8, solid({30, 200, 44}));  // 125 degrees
                 disc(px, swingX(f) + 40, 65, 8, solid({44, 30, 200}));  // 245 degrees
               }),
       [](const std::string&, const Json& r) {
         EXPECT_NEAR(r["settings"]["hue"].get<double>(), 125, 1);
       }},
      {"under 20 detections: no crop or stroke, but a width",
       capture(30,
               [](int f, std::vector<uint8_t>& px) {
                 // Paints frames 0, 3 and so on up to 27, so 10 of 30 hold the ball: 33%, and
                 // below the 20 detections named in the title.
                 if (f % 3 == 0) disc(px, swingX(f), 45, 9, solid(kHue355));
               }),
       [](const std::string&, const Json& r) {
         EXPECT_TRUE(r["ok"].get<bool>());
         const Json& s = r["settings"];
         for (const char* key : {"zoom", "pan_x", "pan_y", "stroke_px", "bg_tau"})
           EXPECT_FALSE(s.contains(key)) << key;
         EXPECT_TRUE(s.contains("width"));
         EXPECT_TRUE(hasNote(r, "object found in 33% of frames"));
         EXPECT_TRUE(hasNote(r,
                             "Found in fewer than half the frames: lighting, speed or occlusion "
                             "may be limiting detection."));
       }},
      {"a skin-coloured ball is warned about", swingingBall(solid({224, 172, 140})),
       [](const std::string&, const Json& r) {
         EXPECT_TRUE(r["ok"].get<bool>());
         EXPECT_TRUE(hasNote(
             r, "Warning: the object color overlaps skin tones, so skin removal may erase it."));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = analyseCapture(c.capture);
    // With exceptions switched off, broken JSON gives a discarded value, so the assertion can
    // print the text instead of the parse throwing.
    const Json report = Json::parse(text, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << text;
    c.check(text, report);
  }
}

TEST(AutotuneAnalysis, SharedRoutines) {
  using autotune::hueDistance;
  using autotune::isSkinTone;
  using autotune::percentile;
  // Sorted, the values are 1 to 5; 0.5 x 5 = 2.5 is cut to index 2, which holds 3. The input need
  // not be sorted.
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 0.5), 3);
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 0), 1);
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 1), 5);  // index n is kept at n - 1
  EXPECT_EQ(percentile({7}, 0.9), 7);
  EXPECT_EQ(hueDistance(350, 10), 20);
  EXPECT_EQ(hueDistance(10, 350), 20);
  EXPECT_EQ(hueDistance(0, 720), 0);
  EXPECT_EQ(hueDistance(-30, 30), 60);
  EXPECT_EQ(hueDistance(0, 180), 180);
  EXPECT_TRUE(isSkinTone(224 / 255.0, 172 / 255.0, 140 / 255.0));
  EXPECT_FALSE(isSkinTone(230 / 255.0, 20 / 255.0, 30 / 255.0));
  EXPECT_FALSE(isSkinTone(0.1, 0.08, 0.06));  // skin-like but too dark
}

TEST(AutotuneReport, Format) {
  EXPECT_EQ(writeReport(false, {}, {}), "{\"ok\":false,\"notes\":[],\"settings\":{}}");
  // Settings go in unordered and come out sorted by key. Whole numbers carry no decimal point, and
  // 1/3 is rounded to six digits.
  EXPECT_EQ(writeReport(true, {"say \"hi\"", "a\\b", "tab\tstays"},
                        {{"zoom", 2},
                         {"motion_thresh", 0.05},
                         {"max_speed", 1250},
                         {"lmin", 0.17},
                         {"lmax", 0.7},
                         {"bg_tau", 1.0 / 3}}),
            "{\"ok\":true,\"notes\":[\"say \\\"hi\\\"\",\"a\\\\b\",\"tab\tstays\"],"
            "\"settings\":{\"bg_tau\":0.333333,\"lmax\":0.7,\"lmin\":0.17,\"max_speed\":1250,"
            "\"motion_thresh\":0.05,\"zoom\":2}}");
}

// Under a decimal-comma locale the report still is JSON with points. The
// locale is built from the locales package into a folder of the test's own.
TEST(AutotuneReport, StaysJsonUnderADecimalCommaLocale) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("qv_autotune_locale_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  std::system(command.c_str());
  ASSERT_TRUE(std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC"))
      << "localedef (package locales) made no de_DE.UTF-8";
  // glibc looks in LOCPATH for locales, so it has to be set before setlocale.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 0.05);
  EXPECT_STREQ(probe, "0,05");  // the locale is in force
  const std::string text = analyseCapture(swingingBall(solid(kHue355)));
  // Back to the C locale before the checks below, so a failed one cannot leave the decimal comma
  // behind for other tests in the process.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
  const Json report = Json::parse(text, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << text;
  EXPECT_TRUE(report["ok"].get<bool>());
  EXPECT_EQ(report["settings"]["motion_thresh"].get<double>(), 0.05);
  EXPECT_EQ(report["notes"][0].get<std::string>(), "noise floor 0.002 -> motion threshold 0.05");
}

// A 5000 ms recording of the synthetic ball through the tracker on stepped
// time, analysed by the real analysis.
TEST(AutotuneAnalysis, RecordingOfTheSyntheticBallProposesItsHue) {
  testing::ManualClock clock;
  testing::ResultWaiter::reset();
  TrackerOptions options;
  options.clock = &clock;
  auto tracker = Tracker::create(std::move(options));
  tracker->setCallback(&testing::ResultWaiter::callback);
  const Rgb ball{230, 20, 30};
  const double ballHue = toHsl(ball.r / 255.0, ball.g / 255.0, ball.b / 255.0).h;
  tracker->autotuneStart(5000);
  int64_t seq = 0;
  // A recording of 5000 ms takes about 150 frames of 33.3 ms; the limit of 400 only ends the loop
  // if the state never changes.
  for (int i = 0; i < 400 && tracker->autotuneState(nullptr) == QVVIS_AUTOTUNE_RECORDING; ++i) {
    const double x = 320 + 150 * std::sin(2 * std::numbers::pi * 1.5 * i / 30.0);
    const auto px = testing::makeFrame(640, 480, kGrey, {{x, 240, 30, ball}});
    clock.advance(1000.0 / 30);
    tracker->pushFrame(px.data(), 640, 480, 640 * 4, 0, clock.monotonicMs());
    // Waiting for each result before the next frame keeps the tracker in step with the manual
    // clock.
    ASSERT_TRUE(testing::ResultWaiter::waitFor(++seq));
  }
  bool ready = false;
  // The analysis takes real time, which the manual clock does not move, so this polls for at least
  // 20 s with 1 ms sleeps before giving up.
  for (int i = 0; i < 20000 && !ready; ++i) {
    ready = tracker->autotuneState(nullptr) == QVVIS_AUTOTUNE_READY;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(ready);
  // Called without a buffer, it returns the size needed; the second call fills the string and its
  // return value trims it to length.
  const int32_t needed = tracker->autotuneReport(nullptr, 0);
  ASSERT_GT(needed, 1);
  std::string text(static_cast<size_t>(needed), '\0');
  text.resize(static_cast<size_t>(
      tracker->autotuneReport(reinterpret_cast<uint8_t*>(text.data()), needed)));
  tracker->shutdown();
  const Json report = Json::parse(text, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << text;
  EXPECT_TRUE(report["ok"].get<bool>()) << text;
  EXPECT_LT(autotune::hueDistance(report["settings"]["hue"].get<double>(), ballHue), 5) << text;
  EXPECT_TRUE(report["settings"].contains("zoom")) << text;
}

}  // namespace
}  // namespace autotune_test
}  // namespace qv::vision
