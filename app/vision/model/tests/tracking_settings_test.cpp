/*
 * Checks how the tracking and camera settings are read from JSON, written back and edited. Reading
 * is forgiving: a bad value costs only its own field, and numbers outside the bounds are pulled
 * in. The edit methods differ in this, as copyWith and applyAutotune take numbers unclamped, while
 * the crop is kept inside the frame. Many expected values are the defaults themselves, such as
 * satMin 0.24 and width 112, so changing a default means changing these tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "vision/model/tracking_settings.h"

namespace qv::tracking {
namespace {

// Throws on malformed text, so a typing error in a test document fails the test and is not taken
// for a default.
Json parse(const char* text) {
  return Json::parse(text);
}

TEST(BallParamsRead, NonObjectsAndEmptyObjectsGiveTheDefaults) {
  for (const char* text : {"\"text\"", "[1,2]", "null", "{}", "7"}) {
    EXPECT_EQ(BallParams::fromJson(parse(text)), BallParams{}) << text;
  }
}

// Both fields are checked in each row; the one a row does not name must keep its default.
struct NumberCase {
  const char* json;
  double satMin;
  std::int32_t width;
};

// The rows cover a clamp at either end, wrong types, and rounding after the clamp: 113.5 becomes
// 114, 112.49 becomes 112 and 1e9 becomes 640.
TEST(BallParamsRead, NumbersAreClampedRoundedOrDefaulted) {
  const NumberCase cases[] = {
      {R"({"satMin": 2})", 0.95, 112},
      {R"({"satMin": -1})", 0, 112},
      {R"({"satMin": "0.5"})", 0.24, 112},
      {R"({"satMin": true})", 0.24, 112},
      {R"({"satMin": 0.5, "width": 113.5})", 0.5, 114},
      {R"({"width": 112.5})", 0.24, 113},
      {R"({"width": 112.49})", 0.24, 112},
      {R"({"width": 10})", 0.24, 32},
      {R"({"width": 1e9})", 0.24, 640},
      {R"({"width": null})", 0.24, 112},
  };
  for (const auto& c : cases) {
    const BallParams p = BallParams::fromJson(parse(c.json));
    EXPECT_DOUBLE_EQ(p.satMin, c.satMin) << c.json;
    EXPECT_EQ(p.width, c.width) << c.json;
  }
}

// The document is built in memory because JSON text has no way to write infinity or NaN. Infinity
// gives the default and not the upper bound.
TEST(BallParamsRead, NonFiniteNumbersGiveTheDefault) {
  for (double v :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    Json doc = {{"satMin", v}, {"width", v}};
    const BallParams p = BallParams::fromJson(doc);
    EXPECT_DOUBLE_EQ(p.satMin, 0.24);
    EXPECT_EQ(p.width, 112);
  }
}

TEST(NumberRule, IntegersRoundHalvesAwayFromZero) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {-2.4, -2}};
  for (const auto& c : cases) {
    const Json v = c.in;
    EXPECT_EQ(readInteger(&v, 0, -10, 10), c.out) << c.in;
  }
}

// The mode is matched by exact case, and anything but "motion" means ball. A switch accepts only a
// JSON boolean.
TEST(BallParamsRead, ModeAndSwitches) {
  EXPECT_EQ(BallParams::fromJson(parse(R"({"mode": "motion"})")).mode, TrackMode::motion);
  EXPECT_EQ(BallParams::fromJson(parse(R"({"mode": "MOTION"})")).mode, TrackMode::ball);
  EXPECT_EQ(BallParams::fromJson(parse(R"({"mode": 1})")).mode, TrackMode::ball);
  const BallParams p =
      BallParams::fromJson(parse(R"({"iso": false, "keepSmall": 0, "scaleAuto": true})"));
  EXPECT_FALSE(p.iso);
  EXPECT_TRUE(p.keepSmall);  // 0 is no boolean
  EXPECT_TRUE(p.scaleAuto);
}

// Slot 0 takes what it is given, clamped, and fills the rest from default slot 0. Entry 1 is a
// number, and entries 2 and 3 are missing, so each takes the default of its own position.
TEST(BallParamsRead, SlotsFallBackByPosition) {
  const BallParams p =
      BallParams::fromJson(parse(R"({"slots": [{"on": false, "hue": -5, "tol": 1}, 3]})"));
  const auto d = BallParams::defaultSlots();
  EXPECT_FALSE(p.slots[0].on);
  EXPECT_DOUBLE_EQ(p.slots[0].hue, 0);
  EXPECT_DOUBLE_EQ(p.slots[0].tol, 2);
  EXPECT_DOUBLE_EQ(p.slots[0].lmin, d[0].lmin);
  EXPECT_EQ(p.slots[1], d[1]);  // not an object
  EXPECT_EQ(p.slots[2], d[2]);
  EXPECT_EQ(p.slots[3], d[3]);
  // An object with numeric keys is no array, so the whole list falls back.
  EXPECT_EQ(BallParams::fromJson(parse(R"({"slots": {"0": {}}})")).slots, d);
}

// The key order is part of the stored form, so a new field has to be added to this list at the
// place where toJson writes it.
TEST(BallParamsJson, WritesTheKeyOrderAndReadsBack) {
  BallParams p = BallParams{}.copyWith([](BallParams& e) {
    e.mode = TrackMode::motion;
    e.zoom = 2.5;
    e.width = 200;
  });
  const Json j = p.toJson();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "v",        "mode",     "satMin",    "slots",     "contrast",    "motionThresh",
      "bgTau",    "width",    "iso",       "isoMargin", "holdMs",      "spot",
      "skin",     "stable",   "zoom",      "panX",      "panY",        "keepSmall",
      "abOn",     "abTarget", "abTau",     "outOn",     "scaleAuto",   "strokePx",
      "smoothMs", "slew",     "minActive", "maxSpeed",  "stillHoldMs", "fadeMs"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["v"], 1);
  EXPECT_EQ(j["mode"], "motion");
  // width must come out as 200 and not 200.0, unlike the other numbers.
  EXPECT_TRUE(j["width"].is_number_integer());
  EXPECT_EQ(j["slots"][0].dump(), R"({"on":true,"hue":352.0,"tol":29.0,"lmin":0.17,"lmax":0.7})");
  // Equality holds because the edited values lie inside the read bounds; a value outside would
  // come back clamped.
  EXPECT_EQ(BallParams::fromJson(j), p);
}

TEST(CameraSettingsJson, ReadsBoundsAndWritesNulls) {
  const CameraSettings d;
  EXPECT_EQ(CameraSettings::fromJson(parse("[]")), d);
  // Width 100 rises to 160, 1079.5 rounds to 1080 and fps 240 drops to 120. The string mirror and
  // the numeric lockAuto are no booleans, so mirror stays unset and lockAuto false.
  const CameraSettings s =
      CameraSettings::fromJson(parse(R"({"cameraId": "cam-1", "width": 100, "height": 1079.5,
                                         "fps": 240, "mirror": "yes", "lockAuto": 1})"));
  EXPECT_EQ(s.cameraId, "cam-1");
  EXPECT_EQ(s.width, 160);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.fps, 120);
  EXPECT_FALSE(s.mirror.has_value());
  EXPECT_FALSE(s.lockAuto);
  EXPECT_EQ(
      d.toJson().dump(),
      R"({"cameraId":null,"width":640,"height":480,"fps":30,"mirror":null,"lockAuto":false})");
  // Only the named members change; cameraId carries over from s.
  const CameraSettings m = s.copyWith({.fps = 60, .mirror = true});
  EXPECT_EQ(m.cameraId, "cam-1");
  EXPECT_EQ(m.fps, 60);
  EXPECT_EQ(CameraSettings::fromJson(m.toJson()), m);
  EXPECT_EQ(m.copyWith({}).mirror, true);  // a set mirror is not cleared
}

// The expected window lists cx, cy, size, left and top in that order.
struct CropCase {
  double zoom, panX, panY;
  CropWindow expected;
};

// At zoom 2 the centre must stay between 0.25 and 0.75, so 0.1 and 0.9 move to these ends. At zoom
// 1 the window is the whole frame and only the centre 0.5 fits.
TEST(BallParamsCrop, KeepsTheWindowInsideTheFrame) {
  const CropCase cases[] = {
      {2, 0.1, 0.9, {0.25, 0.75, 0.5, 0, 0.5}},
      {1, 0.1, 0.9, {0.5, 0.5, 1, 0, 0}},
      {0.5, 0.3, 0.3, {0.5, 0.5, 1, 0, 0}},  // below 1 counts as 1
      {4, 0.5, 0.5, {0.5, 0.5, 0.25, 0.375, 0.375}},
  };
  for (const auto& c : cases) {
    // copyWith stores the raw values, so crop itself has to correct them; withCrop would have done
    // it beforehand.
    const CropWindow w = BallParams{}
                             .copyWith([&](BallParams& p) {
                               p.zoom = c.zoom;
                               p.panX = c.panX;
                               p.panY = c.panY;
                             })
                             .crop();
    EXPECT_DOUBLE_EQ(w.cx, c.expected.cx) << c.zoom;
    EXPECT_DOUBLE_EQ(w.cy, c.expected.cy) << c.zoom;
    EXPECT_DOUBLE_EQ(w.size, c.expected.size) << c.zoom;
    EXPECT_DOUBLE_EQ(w.left, c.expected.left) << c.zoom;
    EXPECT_DOUBLE_EQ(w.top, c.expected.top) << c.zoom;
  }
  // Zoom stops at 8, where half the window is 0.0625, and the corrected centre is stored in the
  // pan.
  const BallParams p = BallParams{}.withCrop(10, 0.01, 0.99);
  EXPECT_DOUBLE_EQ(p.zoom, 8);
  EXPECT_DOUBLE_EQ(p.panX, 0.0625);
  EXPECT_DOUBLE_EQ(p.panY, 0.9375);
}

TEST(BallParamsEdit, WithSlotIgnoresIndicesOutside) {
  const ColorSlot blue{true, 240, 10, 0.1, 0.9};
  EXPECT_EQ(BallParams{}.withSlot(2, blue).slots[2], blue);
  EXPECT_EQ(BallParams{}.withSlot(4, blue), BallParams{});
  EXPECT_EQ(BallParams{}.withSlot(-1, blue), BallParams{});
  EXPECT_EQ(blue.copyWith({.hue = 400}).hue, 400);  // not clamped
}

// The base starts with slot 0 off and a pan that does not fit zoom 2, so both the switching on and
// the pan correction show.
TEST(BallParamsAutotune, TakesNumbersAsTheyAreAndCropsTheZoom) {
  const BallParams base =
      BallParams{}.withSlot(0, ColorSlot{false, 10, 20, 0.2, 0.6}).copyWith([](BallParams& p) {
        p.panX = 0.9;
        p.panY = 0.1;
      });
  const BallParams p = base.applyAutotune(
      parse(R"({"hue": 30, "zoom": 2, "sat_min": 3, "width": 90.5, "tol": "x", "pan_y": 0.6,
                "motion_thresh": 0.2, "bg_tau": 2, "skin": 0.5, "stable": 0.25,
                "stroke_px": 90, "iso_margin": 0.1, "hold_ms": 300, "contrast": 1.5})"));
  EXPECT_TRUE(p.slots[0].on);
  EXPECT_DOUBLE_EQ(p.slots[0].hue, 30);
  EXPECT_DOUBLE_EQ(p.slots[0].tol, 20);  // not a number: kept
  EXPECT_DOUBLE_EQ(p.satMin, 3);         // not clamped
  EXPECT_EQ(p.width, 91);
  EXPECT_DOUBLE_EQ(p.zoom, 2);
  EXPECT_DOUBLE_EQ(p.panX, 0.75);  // the current pan, clamped into the frame
  EXPECT_DOUBLE_EQ(p.panY, 0.6);
  EXPECT_DOUBLE_EQ(p.motionThresh, 0.2);
  EXPECT_DOUBLE_EQ(p.bgTau, 2);
  EXPECT_DOUBLE_EQ(p.skin, 0.5);
  EXPECT_DOUBLE_EQ(p.stable, 0.25);
  EXPECT_DOUBLE_EQ(p.strokePx, 90);
  EXPECT_DOUBLE_EQ(p.isoMargin, 0.1);
  EXPECT_DOUBLE_EQ(p.holdMs, 300);
  EXPECT_DOUBLE_EQ(p.contrast, 1.5);

  // pan_x without zoom is ignored, yet slot 0 is still switched on.
  const BallParams unzoomed = base.applyAutotune(parse(R"({"pan_x": 0.2})"));
  EXPECT_DOUBLE_EQ(unzoomed.panX, 0.9);  // no zoom: the pan stays
  EXPECT_TRUE(unzoomed.slots[0].on);
}

// The lower edge of a band belongs to it. Hues outside the circle wrap first: -30 counts as 330,
// 725 as 5 and -400 as 320.
TEST(ColorSlotName, NamesTheHueBands) {
  const struct {
    double hue;
    const char* name;
  } cases[] = {{14.9, "red"}, {15, "orange"}, {44.9, "orange"}, {45, "yellow"}, {70, "green"},
               {165, "cyan"}, {195, "blue"},  {255, "purple"},  {290, "pink"},  {334.9, "pink"},
               {335, "red"},  {360, "red"},   {-30, "pink"},    {725, "red"},   {-400, "pink"}};
  for (const auto& c : cases) {
    EXPECT_EQ((ColorSlot{true, c.hue, 29, 0, 1}.name()), c.name) << c.hue;
  }
}

}  // namespace
}  // namespace qv::tracking
