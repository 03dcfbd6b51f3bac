// The stage's GPU passes on Mesa: programs, the picture's bounds, particles
// where they are placed, the simulation gates and the pipeline caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/visualizer.h"
#include "visualizer_plugin/tests/gl_rig.h"

namespace qvv {
namespace {

using testing::EngineRig;
using testing::Frame;
using testing::GlRig;

// The fixed seed makes runs repeatable; passing false for gpu keeps the stage from simulating on
// the GPU even where the device could.
StageOptions options(double w, double h, bool gpu = true) {
  StageOptions o;
  o.width = w;
  o.height = h;
  o.fixedSeed = true;
  o.seed = 7;
  o.allowGpuSimulation = gpu;
  return o;
}

TEST(GpuStage, EveryProgramCompilesAndLinks) {
  GlRig rig;
  ASSERT_TRUE(rig.device);
  Visualizer stage(*rig.device);
  ASSERT_TRUE(stage.initialise(options(64, 48)));
  // Program numbers start at 1, so the last one is kProgramCount itself.
  for (int n = 1; n <= kProgramCount; ++n) EXPECT_TRUE(stage.gpu().programValid(n)) << n;
  EXPECT_TRUE(stage.state().gpuSimulation);
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

TEST(GpuStage, FixedSeedFramesStayBelowTheCompositeCeilingAndAreNotFlat) {
  EngineRig rig(320, 180);
  ASSERT_TRUE(rig.createEngine());
  const qvv_engine_config config{16, 0, 1, 1234};
  ASSERT_EQ(qvv_engine_configure(rig.engine, &config), 0);
  Frame frame;
  // Two seconds of stage time at 60 frames a second, from 10.0 to just under 12.0, so the picture
  // has had time to develop before it is judged.
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(rig.render(10.0 + i / 60.0), 1);
  }
  frame = rig.read();
  testing::maybeWriteFrame("stage_fixed_seed", frame.width, frame.height, frame.rgba);
  int highest = 0;
  std::set<std::uint32_t> colours;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const auto p = frame.at(x, y);
      highest = std::max({highest, int(p[0]), int(p[1]), int(p[2])});
      // Packs red, green and blue into one key, so (1, 2, 3) becomes 0x010203 and the set counts
      // distinct colours. Alpha is left out, as it has to be 255 everywhere.
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      ASSERT_EQ(p[3], 255);
    }
  }
  EXPECT_LE(highest, 217);
  // A flat frame would give one colour, and one with a plain gradient few; the ceiling above alone
  // would also pass a black picture.
  EXPECT_GT(colours.size(), 50u);
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

// A stage set up on a small target whose GPU passes the tests drive
// directly, without the CPU phases around them.
class StagePasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.device);
    ASSERT_TRUE(stage.initialise(options(320, 180)));
  }
  StageState& state() { return stage.state(); }
  GpuStage& gpu() { return stage.gpu(); }
  // Advances the GPU passes by a 60th of a second, draws and reads back. No CPU phase runs in
  // between, so what a test writes into the state is what the passes see. The format changes the
  // pass description only; the target stays the same.
  Frame draw(qv::gfx::PixelFormat format = qv::gfx::PixelFormat::rgba8) {
    gpu().update(1.0 / 60);
    OutputPass pass = rig.output();
    pass.format = format;
    gpu().drawOutput(pass);
    return rig.read();
  }
  // Four floats per texel, row after row, read straight from the field's current image.
  std::vector<float> chemistry() {
    std::vector<float> texels;
    qv::gfx::readPixelsFloat(gpu().chemistry().image, texels);
    return texels;
  }

  // The rig comes first because the stage is built on its device, and is destroyed after the stage
  // for the same reason.
  GlRig rig{320, 180};
  Visualizer stage{*rig.device};
};

TEST_F(StagePasses, SparksPlacedHighLeftAppearHighLeftInTheReadBackFrame) {
  // The background has light of its own, so the checks below compare each area with this frame and
  // not with black.
  const Frame before = draw();
  SparkPool& pool = state().fireworks.sparks;
  const double w = state().look.worldSize[0];
  const double h = state().look.worldSize[1];
  // Each spark sits within 2 percent of the world's width and height around the spot, which is
  // about 6 by 4 pixels at 320 by 180. All of them therefore fall inside the 20 pixel square
  // measured below.
  for (std::size_t i = 0; i < 200; ++i) {
    // Around world (−0.3 W, +0.3 H): the view's upper left.
    pool.position[i * 3] = static_cast<float>(-0.3 * w + 0.02 * w * std::sin(double(i)));
    pool.position[i * 3 + 1] = static_cast<float>(0.3 * h + 0.02 * h * std::cos(double(i)));
    pool.color[i * 3] = 1;
    pool.color[i * 3 + 1] = 0.6f;
    pool.color[i * 3 + 2] = 0.2f;
    pool.size[i] = 2;
    pool.brightness[i] = 0.9f;
    pool.temperature[i] = 1;
    // Life equal to the maximum puts a spark at the very start of its life.
    pool.life[i] = pool.maxLife[i] = 5;
    pool.phase[i] = float(i);
  }
  const Frame after = draw();
  testing::maybeWriteFrame("sparks_high_left", after.width, after.height, after.rgba);
  EXPECT_EQ(gpu().counters().sparksDrawn, 200u);
  // The spot is at pixel (0.2 W, 0.2 H) from the top left.
  const double lit = after.mean(0, 54, 26, 74, 46) - before.mean(0, 54, 26, 74, 46);
  // The diagonally opposite spot, around pixel (256, 144). The small tolerance leaves room for the
  // background moving between the two frames.
  const double elsewhere = after.mean(0, 246, 134, 266, 154) - before.mean(0, 246, 134, 266, 154);
  EXPECT_GT(lit, 40);
  EXPECT_LT(std::abs(elsewhere), 3);
  // Around pixel (64, 144), where the sparks would land if the picture were upside down.
  const double lowLeft = after.mean(0, 54, 134, 74, 154) - before.mean(0, 54, 134, 74, 154);
  EXPECT_LT(std::abs(lowLeft), 3);  // not mirrored
}

TEST_F(StagePasses, MotesAreNeitherSimulatedNorDrawnWhileGated) {
  // All three ways to open the gate are shut: no motes asked for, no touch, and a voice energy of
  // 0.02, which is still too quiet. The row with 0.03 below is loud enough.
  state().look.params[kMotes] = 0;
  state().voice.energy = 0.02;
  // The counter only grows, so the test compares it with its value here and not with zero.
  const auto steps = gpu().counters().moteSteps;
  for (int i = 0; i < 5; ++i) draw();
  EXPECT_EQ(gpu().counters().moteSteps, steps);
  EXPECT_EQ(gpu().counters().motesDrawn, 0u);
  EXPECT_FALSE(gpu().motesActive());
  struct Row {
    const char* why;
    double motes;
    double energy;
    int touches;
  };
  // Each row sets all three inputs and raises just one, which shows that any one of them is enough
  // to open the gate.
  for (const Row& row :
       {Row{"motes up", 0.5, 0, 0}, Row{"someone speaks", 0, 0.03, 0}, Row{"a touch", 0, 0, 1}}) {
    SCOPED_TRACE(row.why);
    state().look.params[kMotes] = row.motes;
    state().voice.energy = row.energy;
    state().fireworks.touchCount = row.touches;
    const auto before = gpu().counters().moteSteps;
    draw();
    draw();
    EXPECT_GT(gpu().counters().moteSteps, before);
    EXPECT_GT(gpu().counters().motesDrawn, 0u);
  }
}

TEST_F(StagePasses, ChemistryFreezesWithoutReactionUnlessTouchModeZeroSeedsIt) {
  state().look.params[kReaction] = 0;
  state().touchEffectIndex = 2;
  const std::vector<float> frozen = chemistry();
  for (int i = 0; i < 4; ++i) draw();
  // Exact equality is intended: a single simulation step would alter some texel.
  EXPECT_EQ(chemistry(), frozen);
  // Reaction is still 0 here, so the change in the field comes from the touch mode alone.
  state().touchEffectIndex = 0;
  draw();
  EXPECT_NE(chemistry(), frozen);
}

// Lite at a software rasteriser's lowest details halves the chemistry grid
// and carries its field over (each texel the mean of the four it covers);
// above that detail the grid is whole again.
TEST_F(StagePasses, LiteAtLowDetailHalvesTheChemistryGridAndKeepsItsField) {
  state().look.params[kReaction] = 0;  // frozen: only the resizes touch the field
  state().touchEffectIndex = 2;
  state().lite = true;
  // The full side, read once at the start; the halved grid is measured against it throughout.
  const int side = state().chemistrySide;
  draw();
  ASSERT_EQ(gpu().chemistry().width, side);
  const std::vector<float> full = chemistry();

  setDetail(state(), kHalfGridDetail / 2);
  draw();
  ASSERT_EQ(gpu().chemistry().width, side / 2);
  EXPECT_EQ(gpu().counters().chemistryResizes, 1u);
  const std::vector<float> half = chemistry();
  ASSERT_EQ(half.size(), full.size() / 4);
  double worst = 0;
  const int h = side / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < h; ++x) {
      for (int c = 0; c < 2; ++c) {
        // Texel (x, y) of the half grid covers (2x, 2y) to (2x + 1, 2y + 1) of the full one, so
        // (3, 1) is the mean of columns 6 and 7 in rows 2 and 3. Only the first two of the four
        // channels are compared.
        const auto at = [&](int fx, int fy) { return full[(std::size_t(fy) * side + fx) * 4 + c]; };
        const double mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                             at(2 * x + 1, 2 * y + 1)) /
                            4;
        // Keeps the largest error, so one misplaced texel fails the test even when the average is
        // right.
        worst = std::max(worst, std::abs(half[(std::size_t(y) * h + x) * 4 + c] - mean));
      }
    }
  }
  EXPECT_LT(worst, 0.01);

  draw();  // the same detail: no resize more
  EXPECT_EQ(gpu().counters().chemistryResizes, 1u);
  // Each row breaks one of the two conditions, lite or low detail, and expects the whole grid. It
  // then restores both, so the next row starts from the half grid again and its growth is a real
  // change.
  for (const auto& [why, lite, detail] :
       {std::tuple{"whole detail", true, 1.0}, std::tuple{"not lite", false, 0.1}}) {
    SCOPED_TRACE(why);
    state().lite = lite;
    setDetail(state(), detail);
    draw();
    EXPECT_EQ(gpu().chemistry().width, side);
    state().lite = true;
    setDetail(state(), 0.1);
    draw();
    EXPECT_EQ(gpu().chemistry().width, side / 2);
  }
}

// Lite at the lowest steps draws the field with an octave fewer and puts
// that octave's average in its place: the frame keeps its level and its
// structure.
TEST_F(StagePasses, LiteAtTheLowestStepsKeepsTheFieldsLevelWithAnOctaveFewer) {
  state().lite = true;
  // Returns the mean brightness of the frame and its standard deviation, which serves as the
  // measure of structure.
  const auto look = [&](double detail) {
    setDetail(state(), detail);
    const Frame frame = draw();
    double sum = 0, squares = 0;
    const int n = frame.width * frame.height;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const auto p = frame.at(x, y);
        const double v = (p[0] + p[1] + p[2]) / 3.0;
        sum += v;
        squares += v * v;
      }
    }
    const double mean = sum / n;
    // The variance is the mean of the squares less the square of the mean. Rounding can push it
    // just below zero on an even picture, so it is clamped before the root.
    return std::pair{mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
  };
  EXPECT_EQ(backgroundOctaves(state()).drawn, 3);
  const auto [mean, spread] = look(kFewerOctavesDetail);
  const auto [fewerMean, fewerSpread] = look(kFewerOctavesDetail / 2);
  EXPECT_EQ(backgroundOctaves(state()).drawn, 2);
  EXPECT_GT(backgroundOctaves(state()).leftOutMean, 0);
  EXPECT_NEAR(fewerMean, mean, 0.04 * mean);
  // The level alone would also hold if the field were replaced by its average; the spread shows
  // that a pattern is left. The mean may move by 4 percent, from 50 to between 48 and 52.
  EXPECT_GT(fewerSpread, 0.5 * spread);
}

TEST_F(StagePasses, OneUpdateRunsAtMostThreeSteps) {
  state().look.params[kReaction] = 0.5;
  const auto before = gpu().counters().chemistrySteps;
  gpu().update(2.0);
  EXPECT_EQ(gpu().counters().chemistrySteps - before, 12u);  // three steps of four passes
  // The part of the two seconds that was not simulated is dropped: a later update with no time to
  // spend does not catch up.
  gpu().update(0);
  EXPECT_EQ(gpu().counters().chemistrySteps - before, 12u);
}

TEST_F(StagePasses, SwitchingTheOutputFormatRebuildsOnlyThatSlot) {
  using qv::gfx::PixelFormat;
  draw(PixelFormat::rgba8);
  draw(PixelFormat::rgba8);
  // Slot 1 belongs to rgba8 and slot 0 to bgra8. The second draw in the same format finds its
  // pipeline already built.
  EXPECT_EQ(gpu().counters().outputBuilds[1], 1u);
  EXPECT_EQ(gpu().counters().outputBuilds[0], 0u);
  draw(PixelFormat::bgra8);
  draw(PixelFormat::rgba8);
  draw(PixelFormat::bgra8);
  // Three more draws alternate between the formats, yet each slot still counts one build, so
  // neither format throws the other's pipeline out.
  EXPECT_EQ(gpu().counters().outputBuilds[1], 1u);
  EXPECT_EQ(gpu().counters().outputBuilds[0], 1u);
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

TEST_F(StagePasses, AChangedTextLayerRewritesItsBufferOnce) {
  // The inflow layer is number 1 in the buffers and counters checked below.
  TextLayer& layer = state().text.inflow;
  for (int i = 0; i < 100; ++i) {
    layer.positions[static_cast<std::size_t>(i) * 3] = float(i % 10) - 5;
    layer.sizes[static_cast<std::size_t>(i)] = 2;
    layer.charDuration[static_cast<std::size_t>(i)] = 2;
  }
  layer.particleCount = 100;
  layer.active = true;
  layer.changed = true;
  layer.uProgress = 0.5;
  const auto before = gpu().textBuffer(1).updates();
  draw();
  draw();
  // The first draw uploads the layer and clears its changed flag, so the second has nothing to
  // write. Code that edits a layer must set the flag again or the edit stays unseen.
  EXPECT_EQ(gpu().textBuffer(1).updates(), before + 1);
  EXPECT_FALSE(layer.changed);
  EXPECT_EQ(gpu().counters().textDrawn[1], 100u);
  layer.changed = true;
  draw();
  EXPECT_EQ(gpu().textBuffer(1).updates(), before + 2);
  layer.active = false;
  draw();
  // The particle count is still 100; being inactive is enough to leave the layer out.
  EXPECT_EQ(gpu().counters().textDrawn[1], 0u);
}

// Bright pixels redder than blue around the centre (the night sky is blue).
int warmth(const Frame& f, int radius) {
  // Looks at a square of twice the radius: for 30 in a 320 by 180 frame, columns 130 to 189 and
  // rows 60 to 119. The radius must not pass half the frame's smaller side.
  int n = 0;
  for (int y = f.height / 2 - radius; y < f.height / 2 + radius; ++y) {
    for (int x = f.width / 2 - radius; x < f.width / 2 + radius; ++x) {
      const auto p = f.at(x, y);
      if (p[0] > 150 && p[0] > p[2]) ++n;
    }
  }
  return n;
}

TEST(StageFireworks, AReactionBlastAtTheCentreLightsWarmPixelsThereWithinTwoSeconds) {
  EngineRig rig(320, 180);
  ASSERT_TRUE(rig.createEngine());
  const qvv_engine_config config{16, 0, 1, 99};
  qvv_engine_configure(rig.engine, &config);
  ASSERT_EQ(rig.send(testing::resize(320, 180, 1)), 1);
  ASSERT_EQ(rig.render(5.0), 1);
  const int before = warmth(rig.read(), 30);
  // No warm pixel may be there beforehand, or the count after the blast would prove nothing.
  EXPECT_EQ(before, 0);
  // Seed 90: kind 0 and pattern 0, the warm "Void Singularity Embers".
  ASSERT_EQ(
      rig.send(
          testing::Command(kReactionBlast).at(8, 160.0f).at(12, 90.0f).at(16, std::int64_t{90})),
      1);
  int best = 0;
  Frame brightest;
  for (int i = 1; i <= 120; ++i) {
    ASSERT_EQ(rig.render(5.0 + i / 60.0), 1);
    // Reads back every tenth frame, twelve times in all, and keeps the warmest. The test asks that
    // the blast glows at some point, not at a given frame.
    if (i % 10 == 0) {
      Frame f = rig.read();
      const int w = warmth(f, 30);
      if (w > best) {
        best = w;
        brightest = std::move(f);
      }
    }
  }
  testing::maybeWriteFrame("reaction_blast", brightest.width, brightest.height, brightest.rgba);
  EXPECT_GT(best, 50);
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

TEST(GpuStageWithoutSimulation, ForcedOffTheStageStillDraws) {
  GlRig rig(160, 90);
  Visualizer stage(*rig.device);
  ASSERT_TRUE(stage.initialise(options(160, 90, false)));
  EXPECT_FALSE(stage.state().gpuSimulation);
  EXPECT_EQ(stage.runFrame(1.0, rig.output()), 1);
  // Would open the motes' gate on a stage with GPU simulation; here the step counter has to stay
  // at zero all the same.
  stage.state().look.params[kMotes] = 1;
  EXPECT_EQ(stage.runFrame(1.1, rig.output()), 1);
  EXPECT_EQ(stage.gpu().counters().moteSteps, 0u);
  EXPECT_EQ(stage.gpu().counters().chemistrySteps, 0u);
  // Mean blue over the whole frame: the picture must still be there without the simulated parts.
  EXPECT_GT(rig.read().mean(2, 0, 0, 160, 90), 5);
}

}  // namespace
}  // namespace qvv
