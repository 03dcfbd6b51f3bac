// Object tracks, stroke analysis and the packet shaper.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tracker/image_math.h"
#include "tracker/output_stage.h"

namespace qv::vision {
namespace {

// One sighting of `mass` tracking pixels centred at camera pixel (x, y) of
// a 640 x 480 frame tracked at 112 x 84 without crop.
void sight(ObjectTrack& t, double tMs, double x, double y, const TrackConfig& config,
           double mass = 20) {
  // A default crop stands for the whole frame. The position goes in as a mass-weighted sum of
  // frame fractions: x = 320 with mass 20 is passed as 10, and 10 / 20 gives back 0.5.
  const CropWindow crop;
  updateTrack(t, mass, mass * x / 640.0, mass * y / 480.0, tMs, 640, 480, 112, 84, 1.3, crop,
              config);
}

// Zero mass is a frame in which nothing was seen; only time moves on.
void miss(ObjectTrack& t, double tMs, const TrackConfig& config) {
  updateTrack(t, 0, 0, 0, tMs, 640, 480, 112, 84, 1.3, CropWindow{}, config);
}

TrackConfig motionConfig(float holdMs = 100) {
  QvvisParams p = defaultParams();
  p.holdMs = holdMs;
  return motionTrackConfig(p, 640, 1.0);
}

// The limit itself still counts as present: 100 ms for colour, 400 ms for motion. Half a
// millisecond more drops presence, found state and speed together.
TEST(ObjectTracks, LostOnlyAfterMoreThanTheLossTime) {
  struct Case {
    const char* name;
    TrackConfig config;
    double gap;
    bool present;
  };
  const Case cases[] = {
      {"colour, exactly 100 ms", colorTrackConfig(), 100, true},
      {"colour, 100.5 ms", colorTrackConfig(), 100.5, false},
      {"motion, 400 ms", motionConfig(0), 400, true},
      {"motion, 400.5 ms", motionConfig(0), 400.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectTrack t;
    sight(t, 1000, 100, 100, c.config);
    sight(t, 1010, 110, 100, c.config);
    ASSERT_TRUE(t.found);
    ASSERT_GT(t.speed, 0);
    miss(t, 1010 + c.gap, c.config);
    EXPECT_EQ(t.present, c.present);
    EXPECT_EQ(t.found, c.present);
    EXPECT_EQ(t.speed > 0, c.present);
    EXPECT_EQ(t.history.size(), 2u);  // loss keeps the path
  }
}

TEST(ObjectTracks, HoldConfirmAndSpeedStartPerMode) {
  struct Step {
    double t, x;
    bool found;
    double confirmMs;
    bool moving;  // speed > 0
  };
  struct Case {
    const char* name;
    TrackConfig config;
    std::vector<Step> steps;
  };
  // With a hold of 100 ms, confirmMs counts down the rest: 100 at first sight, 60 after 40 ms, 0
  // at 1100 ms. The confirming sighting itself brings no speed yet.
  const Case cases[] = {
      {"colour: found at once, speed from the second sighting",
       colorTrackConfig(),
       {{1000, 100, true, 0, false}, {1033, 120, true, 0, true}}},
      {"motion: found after holdMs, speed from the sighting after that",
       motionConfig(100),
       {{1000, 100, false, 100, false},
        {1040, 110, false, 60, false},
        {1100, 120, true, 0, false},
        {1130, 130, true, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectTrack t;
    for (const Step& s : c.steps) {
      sight(t, s.t, s.x, 200, c.config);
      EXPECT_EQ(t.found, s.found) << "t " << s.t;
      EXPECT_DOUBLE_EQ(t.confirmMs, s.confirmMs) << "t " << s.t;
      EXPECT_EQ(t.speed > 0, s.moving) << "t " << s.t;
    }
  }
  // Speed: 20 px in 33 ms, weighted 0.4 on a start of 0.
  ObjectTrack t;
  sight(t, 1000, 100, 200, colorTrackConfig());
  sight(t, 1033, 120, 200, colorTrackConfig());
  EXPECT_NEAR(t.speed, 20 / 0.033 * 0.4, 1e-6);
  // Radius: the disc of the sighting's area in camera pixels, plus 10.
  EXPECT_NEAR(t.radius, std::sqrt(20 * (640.0 / 112) * (480.0 / 84) / std::numbers::pi) + 10, 1e-9);
}

TEST(ObjectTracks, OnlyMotionTracksRestartOnAJump) {
  // Motion: 640 px x spot 0.25 x crop 1 = 160 px.
  for (bool motion : {false, true}) {
    SCOPED_TRACE(motion ? "motion" : "colour");
    const TrackConfig config = motion ? motionConfig(0) : colorTrackConfig();
    ObjectTrack t;
    for (int i = 0; i < 5; ++i) sight(t, 1000 + 10 * i, 100 + i, 200, config);
    // Set by hand, since no stroke is analysed here; it shows whether the restart also forgets the
    // axis.
    t.axisKnown = true;
    sight(t, 1050, 300, 200, config);  // about 200 px away
    // The last position is x = 104, so the jump is 196 px, beyond the 160 px limit. Motion starts
    // a new path with just this sighting, while colour appends it as the sixth.
    EXPECT_EQ(t.history.size(), motion ? 1u : 6u);
    EXPECT_EQ(t.axisKnown, !motion);
    EXPECT_EQ(t.startMs, motion ? 1050 : 1000);
  }
}

TEST(ObjectTracks, HistoryKeepsTheLastSixSeconds) {
  ObjectTrack t;
  for (int i = 0; i <= 1000; ++i) sight(t, 1000 + 10.0 * i, 100, 100, colorTrackConfig());
  // The last sighting is at 11000 ms, so the oldest kept is at 5000, sample 400. Both ends count,
  // hence 601 and not 600.
  EXPECT_EQ(t.history.size(), 601u);
  EXPECT_EQ(t.history.front().tMs, 1000 + 10.0 * 400);
}

SampleHistory historyOf(const std::vector<TrackSample>& samples) {
  SampleHistory h;
  for (const TrackSample& s : samples) h.push_back(s);
  return h;
}

// x along a sine of the given frequency, sampled every `stepMs`.
SampleHistory sineHistory(double hz, double amplitude, int n, double stepMs = 20) {
  SampleHistory h;
  for (int i = 0; i < n; ++i) {
    const double t = i * stepMs;
    h.push_back({t, 320 + amplitude * std::sin(2 * std::numbers::pi * hz * t / 1000.0 + 0.3), 240});
  }
  return h;
}

TEST(StrokeAnalysis, ValidityAndFrequency) {
  struct Case {
    const char* name;
    SampleHistory history;
    bool analysed;
    bool valid;
    double hz;  // -1 unknown
  };
  // At 2 Hz with phase 0.3 the sine crosses its centre near 226, 476, 726 and 976 ms. Fifty
  // samples reach 980 ms and hold crossings in the same direction 500 ms apart; twenty end at 380
  // ms, after just one crossing. Amplitude 2.9 spans at most 5.8 px, below the 6 px limit.
  const Case cases[] = {
      {"9 samples give nothing", sineHistory(2, 50, 9), false, false, -1},
      {"a range below 6 px is not a stroke", sineHistory(2, 2.9, 50), true, false, -1},
      {"crossings 500 ms apart give 2 Hz", sineHistory(2, 50, 50), true, true, 2},
      {"one crossing gives no frequency", sineHistory(2, 50, 20), true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrokeAnalysis out;
    // An arbitrary marker that proves a refused analysis leaves the result alone.
    out.strokeHz = 123;
    bool known = false;
    double ax = 0;
    double ay = 0;
    ASSERT_EQ(analyseStroke(c.history, known, ax, ay, out), c.analysed);
    if (!c.analysed) {
      EXPECT_EQ(out.strokeHz, 123);  // untouched
      EXPECT_FALSE(known);
      continue;
    }
    EXPECT_EQ(out.valid, c.valid);
    if (c.hz < 0) {
      EXPECT_EQ(out.strokeHz, -1);
    } else {
      EXPECT_NEAR(out.strokeHz, c.hz, 0.01);
    }
    if (!c.valid) {
      for (double v : out.normalised) EXPECT_EQ(v, 0);
    }
  }
}

// A line has two directions, so the first analysis picks one and later ones follow the stored
// axis. Here y grows downwards, so (0, 1) is down. The angle ignores the choice: (-1, 0) reports 0
// and not 180, which keeps it from 0 to below 180.
TEST(StrokeAnalysis, AxisPointsLeftOrDownFirstThenKeepsItsDirection) {
  struct Case {
    const char* name;
    double dx, dy;  // direction of the path
    bool known;
    double prevX, prevY;
    double wantX, wantY;  // signs of the stored axis
    double deg;
  };
  const Case cases[] = {
      {"horizontal first axis points to smaller x", 1, 0, false, 0, 0, -1, 0, 0},
      {"vertical first axis points down", 0, 1, false, 0, 0, 0, 1, 90},
      {"a known axis keeps its direction", 1, 0, true, 0.9, 0.1, 1, 0, 0},
      {"a steep first axis points down", 1, 2, false, 0, 0, 1, 2,
       std::atan2(2.0, 1.0) * 180 / std::numbers::pi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrackSample> s;
    // Twelve samples are more than the nine that give nothing, and 11 steps of at least 8 px pass
    // the 6 px minimum.
    for (int i = 0; i < 12; ++i) s.push_back({i * 30.0, 300 + c.dx * 8 * i, 200 + c.dy * 8 * i});
    bool known = c.known;
    double ax = c.prevX;
    double ay = c.prevY;
    StrokeAnalysis out;
    ASSERT_TRUE(analyseStroke(historyOf(s), known, ax, ay, out));
    EXPECT_TRUE(known);
    EXPECT_NEAR(ax, c.wantX / std::hypot(c.wantX, c.wantY), 1e-9);
    EXPECT_NEAR(ay, c.wantY / std::hypot(c.wantX, c.wantY), 1e-9);
    EXPECT_NEAR(out.axisDeg, c.deg, 1e-9);
    EXPECT_GE(out.axisDeg, 0);
    EXPECT_LT(out.axisDeg, 180);
  }
}

// A found track that moved 100 px towards smaller x over 90 ms, with its
// stroke analysed: the output's target is the end of the stroke (1).
struct Stroke {
  ObjectTrack track;
  StrokeAnalysis analysis;
  QvvisParams params = defaultParams();

  Stroke() {
    for (int i = 0; i < 10; ++i)
      sight(track, 1000 + 10.0 * i, 300 - 100.0 * i / 9, 200, colorTrackConfig());
    // Has to follow the sightings, since it reads their history and stores the axis in the track.
    // The first axis points to smaller x, so the path ends on the positive side.
    analyseStroke(track.history, track.axisKnown, track.axisX, track.axisY, analysis);
    // No smoothing, so that the slew limit alone shapes the steps of the position.
    params.smoothMs = 0;
    params.strokePx = 70;
  }
};

TEST(PacketShaper, SlewLimitsEachStep) {
  struct Case {
    const char* name;
    double dt;  // 0: the shaper's first packet
    double pos;
  };
  // The position moves at most 20 per second, 0.02 per ms: 16 ms gives 0.32, and 200 ms would
  // allow 4 but stops at the target of 1. Steps under 1 ms are raised to 1 ms.
  const Case cases[] = {
      {"0.5 ms counts as 1 ms", 0.5, 0.02},
      {"1 ms", 1, 0.02},
      {"16 ms", 16, 0.32},
      {"first packet takes 16 ms", 0, 0.32},
      {"200 ms reaches 1", 200, 1},
      {"longer steps cap", 900, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stroke s;
    PacketShaper shaper;
    // A lastMs of 0 marks a shaper that has sent nothing yet.
    shaper.lastMs = c.dt == 0 ? 0 : 5000;
    const QvvisBallPacket p =
        shapePacket(shaper, s.params, s.track, 5000 + c.dt, 1.7e12, &s.analysis);
    EXPECT_EQ(p.active, 1);
    EXPECT_NEAR(p.pos, c.pos, 1e-6);
    EXPECT_EQ(p.seq, 0);
    EXPECT_EQ(p.t, 1.7e12);
  }
}

TEST(PacketShaper, StillOutputHoldsThenFades) {
  struct Case {
    const char* name;
    double hz;
    double elapsed;  // since the output last moved
    double strength;
  };
  // Grace max(stillHoldMs 150, 120 / f), then a linear fade over fadeMs 50.
  const Case cases[] = {
      {"held", -1, 150, 1},
      {"half faded", -1, 175, 0.5},
      {"faded out", -1, 200, 0},
      {"stays out", -1, 400, 0},
      {"slow strokes hold longer", 0.5, 240, 1},
      {"then fade", 0.5, 265, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stroke s;
    s.analysis.strokeHz = c.hz;
    PacketShaper shaper;
    const QvvisBallPacket moved = shapePacket(shaper, s.params, s.track, 2000, 0, &s.analysis);
    ASSERT_EQ(moved.active, 1);
    const QvvisBallPacket p =
        shapePacket(shaper, s.params, s.track, 2000 + c.elapsed, 0, &s.analysis);
    EXPECT_EQ(p.active, c.strength > 0 ? 1 : 0);
    // Amplitude and speed fade by the same factor from the first packet's values; the frequency
    // does not fade.
    EXPECT_NEAR(p.amp, moved.amp * c.strength, 1e-6);
    EXPECT_NEAR(p.speed, moved.speed * c.strength, 1e-6);
    EXPECT_FLOAT_EQ(p.freq, static_cast<float>(c.hz));
    EXPECT_EQ(p.seq, 1);
  }
}

TEST(PacketShaper, InactiveWithoutAStrokeAndIdleResetsThePosition) {
  Stroke s;
  PacketShaper shaper;
  ASSERT_EQ(shapePacket(shaper, s.params, s.track, 2000, 0, &s.analysis).active, 1);
  // No stroke result: inactive, frequency -1, the position glides back.
  QvvisBallPacket p = shapePacket(shaper, s.params, s.track, 2010, 0, nullptr);
  EXPECT_EQ(p.active, 0);
  EXPECT_EQ(p.amp, 0);
  EXPECT_EQ(p.freq, -1);
  EXPECT_NEAR(p.pos, 0.12, 1e-6);  // 0.32 - 20/s x 10 ms
  // Below minActive: inactive too.
  s.params.minActive = 2;
  EXPECT_EQ(shapePacket(shaper, s.params, s.track, 2020, 0, &s.analysis).active, 0);

  p = idlePacket(shaper, 99);
  // The counter went 0, 1, 2 through inactive packets too, so the idle packet is 3. Unlike the
  // glide above, it puts the position back to 0 at once.
  EXPECT_EQ(p.seq, 3);
  EXPECT_EQ(p.t, 99);
  EXPECT_EQ(p.active, 0);
  EXPECT_EQ(p.pos, 0);
  EXPECT_EQ(p.freq, -1);
  EXPECT_EQ(shaper.pos, 0);
}

TEST(PacketShaper, AutomaticScaleUsesTheNormalisedStroke) {
  Stroke s;
  s.params.scaleAuto = 1;
  PacketShaper shaper;
  const QvvisBallPacket p = shapePacket(shaper, s.params, s.track, 2000, 0, &s.analysis);
  EXPECT_EQ(p.active, 1);
  EXPECT_NEAR(p.amp, 1, 1e-6);  // the whole range lies within 800 ms
  // A stroke that is not valid never drives the output.
  for (double& v : s.analysis.normalised) v = 0;
  // Matches what the analysis leaves for an invalid stroke, zeros together with a cleared flag.
  s.analysis.valid = false;
  EXPECT_EQ(shapePacket(shaper, s.params, s.track, 2010, 0, &s.analysis).active, 0);
}

}  // namespace
}  // namespace qv::vision
