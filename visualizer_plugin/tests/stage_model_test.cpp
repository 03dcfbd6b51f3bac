// The stage's CPU model without the GPU: camera and sizes, the frame
// driver's steps and reports, background records and their cross-fades.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/field_presets.h"
#include "visualizer_plugin/stage/frame_driver.h"

namespace qvv {
namespace {

// A stage without a GPU. The quality defaults must be applied before the viewport is configured,
// since the render scale and scene size depend on the lite setting. The fixed seed makes the
// random draws repeat from run to run.
struct StageFixture {
  StageState state;
  StageFixture(bool lite = false, double w = 800, double h = 600, double ratio = 1) {
    state.random = {42, 0, 0};
    applyQualityDefaults(state, lite);
    configureViewport(state, w, h, ratio);
  }
};

// ---- Camera, viewport and sizes ----

TEST(StageCamera, ViewportsRenderScalesAndSceneSizes) {
  struct Row {
    bool lite;
    double w, h, ratio;
    double renderScale;
    int sceneW, sceneH;
  };
  // The scene sizes equal 0.65 of the viewport, or 0.55 when lite: 800 × 0.65 = 520 and 800 × 0.55
  // = 440. At 1920 the width stops at 960 or 720 and the height keeps the shape. Ratio 2 is held
  // to 1.75 or 1.25, while 0 and negative ratios count as 1. The pixel ratio does not alter the
  // scene size.
  const std::vector<Row> table = {
      {false, 0, 0, 1, 1, 1, 1},           {false, 800, 600, 2, 1.75, 520, 390},
      {true, 800, 600, 2, 1.25, 440, 330}, {false, 800, 600, 0, 1, 520, 390},
      {false, 800, 600, -3, 1, 520, 390},  {false, 1920, 1080, 1, 1, 960, 540},
      {true, 1920, 1080, 1, 1, 720, 405},  {false, 1280, 720, 1, 1, 832, 468},
      {true, 1280, 720, 1, 1, 704, 396},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + (row.lite ? " lite" : ""));
    StageFixture f(row.lite, row.w, row.h, row.ratio);
    // The 0 × 0 row is the one that matters here: a size of at least 1 keeps later divisions by
    // width and height defined.
    EXPECT_GE(f.state.width, 1);
    EXPECT_GE(f.state.height, 1);
    EXPECT_DOUBLE_EQ(f.state.camera.renderScale, row.renderScale);
    EXPECT_EQ(f.state.sceneWidth, row.sceneW);
    EXPECT_EQ(f.state.sceneHeight, row.sceneH);
  }
  // A later resize keeps the configure's render scale.
  StageFixture f(false, 800, 600, 2);
  // The ratio 3 passed here has no effect. The target is 1000 × 1.75 = 1750 by 500 × 1.75 = 875,
  // and only the aspect follows the new size.
  resizeViewport(f.state, 1000, 500, 3);
  EXPECT_DOUBLE_EQ(f.state.camera.renderScale, 1.75);
  EXPECT_EQ(renderTargetSize(f.state), (std::pair<int, int>{1750, 875}));
  EXPECT_DOUBLE_EQ(f.state.camera.aspect, 2.0);
}

TEST(StageCamera, WorldHeightAndTheOriginAtTheViewCentre) {
  StageFixture f(false, 1280, 720, 1);
  // The height seen at the plane z = 0 is 2 × 60 × tan(22.5°) = 49.7056, for a field of view of 45
  // degrees at distance 60. The width is that times the aspect.
  EXPECT_NEAR(f.state.look.worldSize[1], 49.71, 0.005);
  EXPECT_NEAR(f.state.look.worldSize[0], 49.7056 * 1280 / 720, 0.01);
  const auto p = projectionMatrix(f.state);
  const auto v = viewMatrix(f.state);
  // clip = P · V · (x, y, 0, 1), column-major.
  const auto project = [&](double x, double y) {
    double view[4] = {0, 0, 0, 0};
    const double in[4] = {x, y, 0, 1};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) view[r] += v[c * 4 + r] * in[c];
    }
    double clip[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) clip[r] += p[c * 4 + r] * view[c];
    }
    // Dividing by the fourth component is the perspective step; without it the corner would not
    // land on 1.
    return std::pair<double, double>{clip[0] / clip[3], clip[1] / clip[3]};
  };
  const auto centre = project(0, 0);
  EXPECT_NEAR(centre.first, 0, 1e-9);
  EXPECT_NEAR(centre.second, 0, 1e-9);
  // The view's top-right corner at the plane is the clip corner.
  const auto corner = project(f.state.look.worldSize[0] / 2, f.state.look.worldSize[1] / 2);
  EXPECT_NEAR(corner.first, 1, 1e-5);
  EXPECT_NEAR(corner.second, 1, 1e-5);
}

TEST(StageCamera, SentenceEntrySubsamplesEvenlyInSixtyFourBits) {
  StageFixture f(true, 800, 600, 1);  // budget 28000
  // 1024 × 1024 points, with 1024 consecutive points to a character, so the character index tells
  // where in the list a particle was taken from.
  std::vector<qvv_text_point> points(1048576);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {float(i % 1000), -float(i % 7), static_cast<std::int32_t>(i / 1024)};
  }
  const SentenceEntry e = buildSentenceEntry(f.state, points.data(), points.size(), 1024);
  ASSERT_EQ(e.particleCount(), 28000u);
  // Particle i takes point floor(count × i / n), which for the last particle
  // (1,048,576 × 27,999 overflows 32 bits) is near the end.
  const std::size_t last = std::size_t{1048576} * 27999 / 28000;
  EXPECT_EQ(e.charIndex.back(), float(last / 1024));
  const ViewExtent x = stageViewExtent(f.state);
  // Positions hold three floats per particle, so the last particle's x is at 3 × 27999. Pixels are
  // turned into world units by the view extent.
  EXPECT_FLOAT_EQ(e.positions[3 * 27999], float((last % 1000) * x.unitsPerPixelX));
  for (float k : e.kind) ASSERT_TRUE(k >= 0 && k <= 3);
  for (float s : e.sizes) ASSERT_TRUE(s >= 1.2f && s < 4.6f);
}

// ---- Frame driver ----

struct Phases : FrameSteps {
  // Only the first phase stores its step, one entry for each frame that runs the phases. A hidden
  // frame adds none, so back() is the step of the last frame drawn.
  std::vector<double> steps;
  int draws = 0;
  void phase1(double dt) override { steps.push_back(dt); }
  void phase2(double) override {}
  void phase3(double) override {}
  void phase4(double) override {}
  void phase5(double) override {}
  void phase6(double) override {}
  void phase7(double) override {}
  void phase8(double) override {}
  void phase9(double) override {}
  void phase10() override { ++draws; }
};

// Clears every pending event and not just the frame rates it returns, so a test that also needs
// other events must read them first.
std::vector<double> fpsReports(StageState& state) {
  std::vector<double> out;
  for (const PendingWorkerEvent& e : state.pendingWorkerEvents) {
    if (e.label == "fps") out.push_back(e.value);
  }
  state.pendingWorkerEvents.clear();
  return out;
}

TEST(FrameDriver, FirstCallRunsWithZeroAndStepsAreCappedAfterAStall) {
  StageFixture f;
  Phases phases;
  FrameDriver driver(f.state, phases);
  double value = 0;
  auto timeline = Timeline::create(f.state.timelines);
  // A linear tween to 100 over 100 seconds, so the value reads directly as the timeline seconds
  // that have passed.
  timeline->addTween(&value, {{&value, 100}}, 100, kLinear, false);
  // There is no earlier call to measure from, so the first step is 0 whatever the clock says.
  EXPECT_EQ(driver.driveFrame(5.0), 1);
  EXPECT_EQ(phases.steps.back(), 0);
  EXPECT_EQ(value, 0);
  driver.driveFrame(5.05);
  EXPECT_NEAR(phases.steps.back(), 0.05, 1e-12);
  // The timelines take this 0.05 s whole, although a long stall counts as only 0.033 s. Their
  // limit is therefore not a plain cap at 0.033: a stall is replaced by that step.
  EXPECT_NEAR(value, 0.05, 1e-6);
  // A 2-second stall: timelines 0.033 s, phases 0.1 s.
  driver.driveFrame(7.05);
  EXPECT_NEAR(phases.steps.back(), 0.1, 1e-12);
  // 0.05 from the frame before plus 0.033 for the stall.
  EXPECT_NEAR(value, 0.083, 1e-6);
  EXPECT_EQ(phases.draws, 3);
}

TEST(FrameDriver, ReportsTheFrameRateEveryHalfSecondAndNotWhileHidden) {
  StageFixture f;
  Phases phases;
  FrameDriver driver(f.state, phases);
  std::vector<double> reports;
  for (int i = 0; i <= 60; ++i) {
    driver.driveFrame(1.0 + i / 60.0);
    // Read after each frame, so that reports are collected in order as they appear.
    for (double r : fpsReports(f.state)) reports.push_back(r);
  }
  // At the first frame at or after each half second: 31 frames over 0.5 s
  // (the window starts with the first), then 30.
  ASSERT_EQ(reports.size(), 2u);
  // 31 frames / 0.5 s = 62, then 30 / 0.5 s = 60. The first window counts the frame that opens it.
  EXPECT_EQ(reports[0], 62);
  EXPECT_EQ(reports[1], 60);

  // Hidden: no phases, no reports, timelines still run.
  double value = 0;
  Timeline::create(f.state.timelines)->addTween(&value, {{&value, 1}}, 1, kLinear, false);
  f.state.hidden = true;
  // 120 hidden frames cover two seconds, enough for the one-second tween to finish although no
  // phase runs.
  for (int i = 1; i <= 120; ++i) EXPECT_EQ(driver.driveFrame(2.0 + i / 60.0), 0);
  EXPECT_TRUE(fpsReports(f.state).empty());
  EXPECT_NEAR(value, 1, 1e-9);
  f.state.hidden = false;
  // Half a second after the last hidden frame, so the phases get their cap of 0.1 s.
  driver.driveFrame(4.5);
  EXPECT_NEAR(phases.steps.back(), 0.1, 1e-12);
  // The window starts again with the first frame drawn: the hidden time
  // does not pull the next report down.
  std::vector<double> after;
  for (int i = 1; i <= 30; ++i) {
    driver.driveFrame(4.5 + i / 60.0);
    for (double r : fpsReports(f.state)) after.push_back(r);
  }
  ASSERT_EQ(after.size(), 1u);
  // The frame at 4.5 opens the new window, so 31 frames fall into it again, as at the start.
  EXPECT_EQ(after[0], 62);
}

// ---- Backgrounds ----

std::vector<std::string> labels(StageState& state) {
  std::vector<std::string> out;
  for (const PendingWorkerEvent& e : state.pendingWorkerEvents) {
    if (e.label == "background-label") out.push_back(e.text);
  }
  // Emptying the list here means that the next call counts only the labels announced since this
  // one.
  state.pendingWorkerEvents.clear();
  return out;
}

// Moves the timelines directly in steps of 0.05 s without the frame driver, so neither its stall
// handling nor the phases take part. The last step may run slightly past the requested time.
void runTimelines(StageState& state, double seconds) {
  for (double t = 0; t < seconds; t += 0.05) advanceAll(state.timelines, 0.05);
}

TEST(Background, SameSeedSameRecordAndThePresetMultipliers) {
  // With -1 for preset, flow style and direction all three are drawn from the seed, so equal
  // records show that the seed alone decides them.
  const BackgroundRecord a = buildBackgroundRecord(99, -1, -1, -1);
  const BackgroundRecord b = buildBackgroundRecord(99, -1, -1, -1);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.timeScale, b.timeScale);
  EXPECT_EQ(a.warpStrength, b.warpStrength);

  // Volatile multiplies by 0, which counts as 1: the flow style's values
  // with the record's own random factors.
  const BackgroundRecord v = buildBackgroundRecord(5, 1, 3, 0);
  const FlowStyle& cells = flowStyles()[3];
  // The lower bounds catch a multiplier of 0 taken literally, which would bring the speed and warp
  // to 0. The 1e-12 only allows for rounding.
  EXPECT_GE(v.timeScale, 0.8 * cells.timeScale - 1e-12);
  EXPECT_LE(v.timeScale, 1.2 * cells.timeScale + 1e-12);
  EXPECT_GE(v.warpStrength, 0.85 * cells.warpStrength - 1e-12);
  EXPECT_LE(v.warpStrength, 1.15 * cells.warpStrength + 1e-12);
  EXPECT_EQ(v.label, "Volatile \xC2\xB7 Turbulent cells \xC2\xB7 East");

  const BackgroundRecord bio = buildBackgroundRecord(5, 2, 0, 2);
  EXPECT_DOUBLE_EQ(bio.params[kFeed], 0.0545);
  EXPECT_DOUBLE_EQ(bio.params[kKill], 0.062);
  EXPECT_DOUBLE_EQ(bio.params[kReaction], 0.9);
  EXPECT_EQ(bio.engine, 2);

  // Contemplative halves the warp: the factor (0.85 to 1.15) times 0.5.
  const BackgroundRecord calm = buildBackgroundRecord(5, 0, 0, 0);
  // Without the halving even the smallest factor, 0.85, would exceed the allowed 1.15 × 0.5 =
  // 0.575, so the check fails for any seed if the preset's multiplier is lost.
  EXPECT_LE(calm.warpStrength, 1.15 * flowStyles()[0].warpStrength * 0.5 + 1e-12);
}

TEST(Background, RandomPresetsCoverTheTable) {
  std::vector<int> seen(kPresetCount, 0);
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    ++seen[static_cast<std::size_t>(buildBackgroundRecord(seed, -1, -1, -1).preset)];
  }
  // Over 3000 consecutive seeds each preset has to turn up more than 50 times, so an entry that is
  // left out or hardly ever drawn fails.
  for (int n : seen) EXPECT_GT(n, 50);
}

TEST(Background, CommandsAnnounceLabelsAndCrossFadeTheEngines) {
  StageFixture f;
  StageState& s = f.state;
  chooseBackground(s, 12, 1, 4);
  auto l = labels(s);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "Bose-Einstein Vortex Lattice \xC2\xB7 Ribbons \xC2\xB7 West");
  // During the fade engine A is still the old background and B the new one. Once it ends, A holds
  // the new engine and the crossfade is back at 0, ready for the next change.
  EXPECT_EQ(s.look.engineA, 8);
  EXPECT_EQ(s.look.engineB, 12);
  runTimelines(s, 3.6);
  EXPECT_EQ(s.look.engineA, 12);
  EXPECT_EQ(s.look.crossfade, 0);
  EXPECT_NEAR(s.look.params[kMotes], 0.7, 1e-6);

  pinBackgroundPreset(s, 7);
  l = labels(s);
  ASSERT_EQ(l.size(), 1u);
  // Only the start of the label is compared: pinning fixes the preset, and the test leaves the
  // style and direction shown with it open.
  EXPECT_EQ(l[0].rfind("Heavy Mist \xC2\xB7 ", 0), 0u);
  EXPECT_EQ(s.presetChoice, 7);
  EXPECT_EQ(s.flowStyleChoice, 1);  // command 7 leaves the stored style alone
  runTimelines(s, 3.6);

  // Next background uses the stored choices and moves the colours.
  nextBackground(s);
  l = labels(s);
  ASSERT_EQ(l.size(), 1u);
  // The preset comes from the pin, while Ribbons and West come from the choice made before it,
  // which the pin did not overwrite.
  EXPECT_EQ(l[0], "Heavy Mist \xC2\xB7 Ribbons \xC2\xB7 West");
  EXPECT_EQ(s.text.paletteIndex, 0);
  // The palette index starts at -1, so the first step gives 0 and this one 1, the set whose top
  // colour is checked after the fade.
  nextBackground(s);
  EXPECT_EQ(labels(s).size(), 1u);
  runTimelines(s, 2.1);
  EXPECT_NEAR(s.look.colorTop[0], 0x56 / 255.0, 1e-6);  // colour set 1

  // (−1, −1, −1) clears every stored choice.
  chooseBackground(s, -1, -1, -1);
  EXPECT_EQ(s.presetChoice, -1);
  EXPECT_EQ(s.flowStyleChoice, -1);
  EXPECT_EQ(s.directionChoice, -1);
  EXPECT_EQ(labels(s).size(), 1u);
}

TEST(Background, CyclingOffMakesNextBackgroundDoNothing) {
  StageFixture f;
  StageState& s = f.state;
  s.backgroundCycling = false;
  // A copy and not a reference, otherwise the look would be compared with itself.
  const Look before = s.look;
  const std::size_t timelines = s.timelines.size();
  nextBackground(s);
  EXPECT_TRUE(labels(s).empty());
  EXPECT_EQ(s.text.paletteIndex, -1);
  EXPECT_EQ(s.timelines.size(), timelines);
  // A change could also arrive as a fade, so time is run on before the colours and parameters are
  // compared.
  runTimelines(s, 3);
  EXPECT_EQ(s.look.colorTop, before.colorTop);
  EXPECT_EQ(s.look.params, before.params);
}

TEST(Background, WithoutTheGpuSimulationReactionAndMotesFadeToZero) {
  StageFixture f;
  f.state.gpuSimulation = false;
  // Starts above zero so that the fade down is a real change and not a value that was 0 all along.
  f.state.look.params[kReaction] = 0.4;
  chooseBackground(f.state, 2, 0, 0);  // Biological: reaction 0.9, motes 0.1
  runTimelines(f.state, 3.6);
  EXPECT_EQ(f.state.look.params[kReaction], 0);
  EXPECT_EQ(f.state.look.params[kMotes], 0);
  // The feed still reaches the preset's own value: only reaction and motes are held at zero
  // without the simulation.
  EXPECT_NEAR(f.state.look.params[kFeed], 0.0545, 1e-6);
}

TEST(Background, FlowAndVoiceCoupling) {
  StageFixture f;
  StageState& s = f.state;
  s.look.timeScale = 0.1;
  s.look.flowDirection = {1, 0};
  s.voice = {0.5, 0.4, 0.7, 0.9, 4, 1.0};
  s.look.shockwaveTime = 0;
  stepFlowAndVoice(s, 0.1);
  // 0.1 s × time scale 0.1 × (1 + 1.2 × 0.4) = 0.0148. The flow points along x, so the y drift of
  // 0.0148 × 0.3 = 0.00444 comes from the voice alone.
  const double step = 0.1 * 0.1 * (1 + 1.2 * 0.4);
  EXPECT_NEAR(s.look.time, step, 1e-12);
  EXPECT_NEAR(s.look.advection[0], step, 1e-12);
  EXPECT_NEAR(s.look.advection[1], step * (0.5 * 0.4 * 1.5), 1e-12);
  // The shockwave clock runs 1.6 times as fast as real time: 0.1 s adds 0.16.
  EXPECT_NEAR(s.look.shockwaveTime, 0.16, 1e-12);
  EXPECT_NEAR(s.look.vocalEnergy, 0.5 * (0.7 + 0.3 * 0.4), 1e-12);
  EXPECT_EQ(s.look.vocalHeat, 0.4);
  EXPECT_EQ(s.look.pitchMemory, 0.7);
  EXPECT_EQ(s.look.speechDensity, 0.9);
  s.voice.variationIndex = 1;
  s.tuning.couplingOption = 2;
  stepFlowAndVoice(s, 0.1);
  // Variation index 1 with coupling option 2 shifts the pitch memory by a sine term: 0.7 + 0.05 ×
  // 0.8415 ≈ 0.742.
  EXPECT_NEAR(s.look.pitchMemory, 0.7 + 0.1 * 0.5 * std::sin(1.0), 1e-12);
  EXPECT_EQ(s.look.couplingMode, 2);
  // A negative time marks a shockwave that is not running, and the step must leave it exactly as
  // it is.
  s.look.shockwaveTime = -10;
  stepFlowAndVoice(s, 0.1);
  EXPECT_EQ(s.look.shockwaveTime, -10);  // idle stays idle
}

}  // namespace
}  // namespace qvv
