/*
 * Checks how waves, strikes and glows are painted, how they age out, and how much of the stage
 * they touch. A PlacementFx holds the live effects on a virtual clock; a test starts some,
 * advances the scheduler, then paints that state through a new painter and looks at the recorded
 * operations or the pixels. Painting can change the state too, as reduced motion drops live waves
 * and strikes, so the order of advancing, painting and asking matters. The layer tests add the
 * frame ticker and the repaints of a shown window.
 */
#include "games_ui/stage/ui/placement_fx_painter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGradient>

#include "base/ui/frame_ticker.h"
#include "base/ui/testing/shown_window.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/placement_fx_layer.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::PaintOp;
using testing::RecordingDevice;

struct FxRig {
  // The intensity is shared by the whole process, so a level set in one test would leak into the
  // next. The rig puts back hero, the level that tests which set none rely on.
  ~FxRig() { PlacementTune::level().set(PlacementIntensity::hero); }
  // Each call paints with a new painter, so two calls can differ only through `fx`, the clock and
  // the arguments.
  std::vector<PaintOp> record(std::optional<LiquidStyle> style, bool reduced = false,
                              bool lite = false) {
    RecordingDevice device({400, 300});
    QPainter p(&device);
    PlacementFxPainter(fx, style, reduced, lite).paint(p, QSizeF(400, 300));
    // Ends the painter before the operations are read, so the list is complete.
    p.end();
    return device.ops();
  }
  int lit(std::optional<LiquidStyle> style, bool lite = false) {
    const QImage image = testing::renderImage({400, 300}, [&](QPainter& p) {
      PlacementFxPainter(fx, style, false, lite).paint(p, QSizeF(400, 300));
    });
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return n;
  }
  // Declared before `fx`, which takes its clock on construction.
  base::VirtualScheduler scheduler;
  PlacementFx fx{scheduler.clock()};
};

// The wave's own flash: a radial fill with three stops.
int flashes(const std::vector<PaintOp>& ops) {
  int n = 0;
  for (const PaintOp& op : ops) {
    // A brush without a gradient gives null here, so the null test below has to come first.
    const QGradient* g = op.brush.gradient();
    n += g != nullptr && g->type() == QGradient::RadialGradient && g->stops().size() == 3 ? 1 : 0;
  }
  return n;
}

// Ages one wave by 120 ms in each style and tells the branches apart by two numbers: how many
// flashes were drawn, and whether anything more than a single operation was.
TEST(PlacementFxPainter, EveryStyleOfItsOwnDrawsItsWaveAndTheRestGoThroughTheirArt) {
  struct Case {
    std::optional<LiquidStyle> style;
    // True when the style paints more for its wave than the flash alone.
    bool ownWave;
  };
  const Case cases[] = {{LiquidStyle::neon, true},    {LiquidStyle::glass, true},
                        {LiquidStyle::candy, true},   {LiquidStyle::paper, true},
                        {LiquidStyle::cosmic, false}, {LiquidStyle::retro, false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style ? std::string(nameOf(*c.style)) : "none");
    FxRig rig;
    rig.fx.wave({200, 150}, {200, 150}, 50);
    rig.scheduler.advance(120ms);
    const auto ops = rig.record(c.style);
    // Without own art only the flash shows (retro and no style: nothing).
    const bool flash = c.style && c.style != LiquidStyle::retro;
    EXPECT_EQ(flashes(ops), flash ? 1 : 0);
    // Cosmic expects a flash and no wave of its own, so its flash is the one operation allowed.
    EXPECT_EQ(ops.size() > 1u, c.ownWave);
  }
}

TEST(PlacementFxPainter, CalmDropsTheFlashButKeepsTheWave) {
  FxRig rig;
  // The rig already exists, so its destructor undoes this level.
  PlacementTune::level().set(PlacementIntensity::calm);
  rig.fx.wave({200, 150}, {200, 150}, 50);
  rig.scheduler.advance(100ms);
  const auto ops = rig.record(LiquidStyle::neon);
  EXPECT_EQ(flashes(ops), 0);
  // Guards against the flash being absent merely because nothing was drawn.
  EXPECT_GT(ops.size(), 10u);
}

TEST(PlacementFxPainter, LiteScalesEveryAlphaButTheStrikeCoreAndUsesTheLiteCounts) {
  // Burst lines are told from the other strokes by their square cap.
  auto burstLines = [](const std::vector<PaintOp>& ops) {
    int n = 0;
    for (const PaintOp& op : ops) n += op.strokes() && op.pen.capStyle() == Qt::SquareCap ? 1 : 0;
    return n;
  };
  FxRig rig;
  rig.fx.wave({200, 150}, {200, 150}, 50);
  rig.scheduler.advance(300ms);  // past the spokes, within the burst lines
  // Whole-number arithmetic: 24 * 11 is 264, and 264 / 10 gives 26, the 26.4 lines cut to a whole
  // count.
  EXPECT_EQ(burstLines(rig.record(LiquidStyle::neon)), 24 * 11 / 10);     // 24 × (0.6 + 0.5)
  EXPECT_EQ(burstLines(rig.record(LiquidStyle::neon, false, true)), 15);  // 14 × 1.1, rounded

  // A rig of its own, so that no wave strokes mix with the strike's lines.
  FxRig strike;
  strike.fx.strike({50, 50}, {350, 50});
  // Well before 1800 ms, where the strike starts to fade, so the alphas below are the unfaded
  // ones.
  strike.scheduler.advance(700ms);
  for (const bool lite : {false, true}) {
    // Lite multiplies by 0.65, so the outer line goes from 0.1 to 0.065 and the middle one from
    // 0.2 to 0.13, while the core stays at 0.95 in both passes.
    const double a = lite ? 0.65 : 1.0;
    const auto ops = strike.record(LiquidStyle::neon, false, lite);
    std::vector<std::pair<double, double>> lines;  // width, alpha
    for (const PaintOp& op : ops) {
      if (op.strokes()) lines.emplace_back(op.pen.widthF(), op.pen.color().alphaF());
    }
    // The lines come in paint order, from the 16 wide outer one to the 5 wide core on top. The
    // count is asserted because the indexing below would run past a shorter list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, 16);
    EXPECT_NEAR(lines[0].second, 0.1 * a, 0.005);
    EXPECT_NEAR(lines[1].second, 0.2 * a, 0.005);
    EXPECT_EQ(lines[2].first, 5);
    EXPECT_NEAR(lines[2].second, 0.95, 0.005);
  }
}

// While fading, the strike arrives as one image with an opacity, so its overlapping lines fade
// together instead of showing through each other.
TEST(PlacementFxPainter, TheStrikeFadesAsOneLayerFrom1800MsAndIsGoneAfter2600) {
  FxRig rig;
  rig.fx.strike({50, 50}, {350, 250});
  rig.scheduler.advance(2200ms);
  auto ops = rig.record(LiquidStyle::glass);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, PaintOp::Kind::image);
  // Halfway through the fade: (2200 - 1800) / (2600 - 1800) = 0.5.
  EXPECT_NEAR(ops[0].opacity, 0.5, 1e-6);
  rig.scheduler.advance(400ms);
  // At exactly 2600 ms the strike is still held; one millisecond later it is gone.
  EXPECT_TRUE(rig.fx.strikeFrom());
  rig.scheduler.advance(1ms);
  EXPECT_TRUE(rig.record(LiquidStyle::glass).empty());
  EXPECT_FALSE(rig.fx.strikeFrom());
}

TEST(PlacementFxPainter, ReducedMotionDrawsNothingAndDropsWhatWasLive) {
  FxRig rig;
  rig.fx.wave({100, 100}, {100, 100}, 40);
  rig.fx.strike({0, 0}, {100, 0});
  // Glows are the part that must outlive the reduced paint, so one is put in beside the wave and
  // the strike.
  rig.fx.glows.push_back({{0, 0}, {10, 10}, 1});
  EXPECT_TRUE(rig.record(LiquidStyle::neon, true).empty());
  EXPECT_TRUE(rig.fx.waves().empty());
  EXPECT_FALSE(rig.fx.strikeFrom());
  // Only the waves and the strike are dropped. The glow and the last point stay, though the
  // reduced paint drew nothing for them.
  EXPECT_EQ(rig.fx.glows.size(), 1u);
  EXPECT_TRUE(rig.fx.lastPoint());
  // Reduced motion off again: the strike does not come back.
  const auto ops = rig.record(LiquidStyle::neon);
  EXPECT_EQ(ops.size(), 3u);  // the glow's three lines
}

// Paints the same moment twice and compares the shapes. Scatter drawn from fresh random numbers on
// each paint would make the pieces jump from frame to frame.
TEST(PlacementFxPainter, ScatterStaysPutWhileTheWaveKeepsItsPlace) {
  FxRig rig;
  rig.fx.wave({200, 150}, {200, 150}, 50);
  rig.scheduler.advance(200ms);
  const auto a = rig.record(LiquidStyle::candy);
  const auto b = rig.record(LiquidStyle::candy);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].devicePath(), b[i].devicePath());
}

TEST(PlacementFxLayer, TicksOnlyWhileSomethingLives) {
  base::VirtualScheduler scheduler;
  PlacementFx fx(scheduler.clock());
  {
    // The layer lives in an inner scope so that `fx`, which outlives it, can be checked after it
    // is gone.
    PlacementFxLayer layer(fx, LiquidStyle::neon, false, false, scheduler, scheduler.clock());
    layer.resize(200, 200);
    layer.show();
    EXPECT_TRUE(fx.attached);
    // Showing the layer is not enough to start the ticker; the wave below does that.
    EXPECT_FALSE(layer.ticker().running());
    fx.wave({10, 10}, {10, 10}, 20);
    EXPECT_TRUE(layer.ticker().running());
    const int tick = fx.tick();
    scheduler.advance(160ms);
    // 160 ms holds ten steps of 16 ms; asking for nine leaves room for where the first one falls.
    EXPECT_GE(fx.tick(), tick + 9);
    scheduler.advance(1400ms);
    EXPECT_FALSE(layer.ticker().running());
    // No timer may be left behind, or an idle layer would keep waking the loop.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
  }
  EXPECT_FALSE(fx.attached);
}

// A wave damages only what it can draw: every pixel a paint lights, at
// every age of every style drawn here, big and small, at each intensity
// (the neon spokes grow with it) and with a strike, lies within the reach,
// and once the wave stops drawing the reach is empty. The packs' art and
// the glow lines reach the whole layer.
TEST(PlacementFxPainter, AWavesReachHoldsEveryPixelItPaints) {
  struct Case {
    LiquidStyle style;
    double size;
    PlacementIntensity level;
    bool strike;
  };
  // The strike is paired with a calm neon and a hero candy wave, so a reach must also cover both
  // kinds of effect at once.
  const Case cases[] = {{LiquidStyle::neon, 40, PlacementIntensity::wild, false},
                        {LiquidStyle::neon, 140, PlacementIntensity::calm, true},
                        {LiquidStyle::glass, 40, PlacementIntensity::hero, false},
                        {LiquidStyle::glass, 120, PlacementIntensity::wild, false},
                        {LiquidStyle::candy, 40, PlacementIntensity::wild, false},
                        {LiquidStyle::candy, 130, PlacementIntensity::hero, true},
                        {LiquidStyle::paper, 40, PlacementIntensity::hero, false},
                        {LiquidStyle::paper, 140, PlacementIntensity::wild, false}};
  const QSize size(900, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)) + " " + std::to_string(c.size));
    FxRig rig;
    PlacementTune::level().set(c.level);
    rig.fx.wave({450, 420}, {450, 420}, c.size);
    if (c.strike) rig.fx.strike({300, 200}, {600, 260});
    int lit = 0;
    // The last paint is at 2688 ms and the clock ends at 2704 ms, past the strike's end at 2600
    // ms, so the final check finds nothing live.
    for (int ms = 0; ms <= 2700; ms += 16) {
      // Asked before the paint and at the same clock time, as the region has to be known before
      // anything is drawn into it.
      const auto reach = PlacementFxPainter(rig.fx, c.style, false, false).reach();
      // An absent reach means the whole layer, which would make the pixel check pointless, so it
      // must be present here.
      ASSERT_TRUE(reach);
      const QImage image = testing::renderImage(size, [&](QPainter& p) {
        PlacementFxPainter(rig.fx, c.style, false, false).paint(p, QSizeF(size));
      });
      for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          if (qAlpha(row[x]) == 0) continue;
          ++lit;
          // Stops at the first stray pixel instead of reporting thousands of them.
          ASSERT_TRUE(reach->contains(QPoint(x, y))) << x << "," << y << " at " << ms << " ms";
        }
      }
      rig.scheduler.advance(16ms);
    }
    // Without a lit pixel the loop above would have passed without testing anything.
    EXPECT_GT(lit, 0);
    // Empty, not absent: an absent reach would ask for the whole layer.
    EXPECT_TRUE(PlacementFxPainter(rig.fx, c.style, false, false).reach()->isEmpty());
  }
  FxRig rig;
  rig.fx.wave({200, 150}, {200, 150}, 50);
  EXPECT_FALSE(PlacementFxPainter(rig.fx, LiquidStyle::cosmic, false, false).reach());
  // Takes the wave away, so that the glow alone accounts for the absent reach below.
  rig.fx.clear();
  rig.fx.glows.push_back({{10, 10}, {90, 10}, 1});
  EXPECT_FALSE(PlacementFxPainter(rig.fx, LiquidStyle::neon, false, false).reach());
}

// Shown over an opaque stage, the layer repaints its waves' damage and
// what another layer's damage touches; what shows stays a full paint of
// each frame, and a frame repaints a small part of the stage.
TEST(PlacementFxLayer, AShownLayerRepaintingItsDamageShowsTheWholeFrame) {
  base::VirtualScheduler scheduler;
  PlacementFx fx(scheduler.clock());
  ui::testing::OpaqueWindow stage({1280, 720});
  // The stage is the layer's parent and deletes it, and both `fx` and the scheduler were made
  // earlier and so outlive it.
  auto* layer = new PlacementFxLayer(fx, LiquidStyle::neon, false, false, scheduler,
                                     scheduler.clock(), &stage);
  layer->setGeometry(stage.rect());
  ui::testing::RepaintedPixels repainted;
  ASSERT_TRUE(ui::testing::showExposed(stage));
  ui::testing::repaintDamage(stage);
  ASSERT_FALSE(ui::testing::shownPixels(stage).isNull());
  // Installed after the first full paint, so only repaints caused by later damage are counted.
  layer->installEventFilter(&repainted);
  fx.wave({200, 200}, {200, 200}, 60);
  // 125 frames of 16 ms make 2000 ms. The second wave starts at frame 20, or 320 ms, and has the
  // rest of that time to end.
  for (int frame = 0; frame < 125; ++frame) {
    if (frame == 20) fx.wave({650, 450}, {650, 450}, 40);
    // Another layer's damage across the first wave's box.
    if (frame % 7 == 3) stage.update(QRect(150, 150 + frame, 300, 24));
    scheduler.advance(16ms);
    ui::testing::repaintDamage(stage);
    QImage full(stage.size(), QImage::Format_RGB32);
    // The reference paint passes through the same event filter, so counting stops around it.
    repainted.counting = false;
    stage.render(&full);
    repainted.counting = true;
    // Compares the shown pixels, built up from partial repaints, with a full paint of the same
    // moment. Damage that was too small would leave stale pixels and a difference above zero.
    ASSERT_EQ(testing::worstDifference(ui::testing::shownPixels(stage), full), 0)
        << "frame " << frame;
  }
  EXPECT_FALSE(layer->ticker().running());
  EXPECT_GT(repainted.pixels, 0);
  // On average less than a quarter of the stage per frame: 125 * 1280 * 720 / 4 is 28,800,000
  // pixels.
  EXPECT_LT(repainted.pixels, 125L * stage.width() * stage.height() / 4);
}

// Every wave branch built here at three ages, and the strike drawing in and
// fading, over each style's background.
TEST(PlacementFxPainter, SheetOfWavesAndTheStrike) {
  constexpr int kW = 200, kH = 160;
  const std::pair<const char*, LiquidStyle> styles[] = {{"neon", LiquidStyle::neon},
                                                        {"glass", LiquidStyle::glass},
                                                        {"candy", LiquidStyle::candy},
                                                        {"paper", LiquidStyle::paper}};
  const int ages[] = {60, 200, 450, 900};
  // Four columns of 200 by five rows of 160: a row for each style's wave and a last one for the
  // strike.
  QImage sheet(kW * 4, kH * 5, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::black);
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      // A new rig for each cell, so that its wave has exactly the age of its column.
      FxRig rig;
      rig.fx.wave({kW / 2.0, kH / 2.0}, {kW / 2.0, kH / 2.0}, 36);
      rig.scheduler.advance(std::chrono::milliseconds(ages[col]));
      p.save();
      p.translate(col * kW, row * kH);
      // Keeps a wave that outgrows its cell out of its neighbours.
      p.setClipRect(QRect(0, 0, kW, kH));
      p.fillRect(QRect(0, 0, kW, kH),
                 QColor::fromRgba(PackPalette::of(styles[row].second).background));
      PlacementFxPainter(rig.fx, styles[row].second, false, false).paint(p, QSizeF(kW, kH));
      p.restore();
    }
  }
  // The last two ages fall between 1800 and 2600 ms, within the fade.
  const int strikeAges[] = {200, 700, 2000, 2400};
  for (int col = 0; col < 4; ++col) {
    FxRig rig;
    rig.fx.strike({20, kH - 30.0}, {kW - 20.0, 30});
    rig.scheduler.advance(std::chrono::milliseconds(strikeAges[col]));
    p.save();
    p.translate(col * kW, 4 * kH);
    p.setClipRect(QRect(0, 0, kW, kH));
    p.fillRect(QRect(0, 0, kW, kH),
               QColor::fromRgba(PackPalette::of(LiquidStyle::neon).background));
    PlacementFxPainter(rig.fx, LiquidStyle::neon, false, false).paint(p, QSizeF(kW, kH));
    p.restore();
  }
  // The painter must let go of the sheet before it is saved.
  p.end();
  QDir().mkpath(QV_SCREENS_DIR);
  // The sheet is only written for looking at; the test fails if it cannot be saved, not if the
  // picture changes.
  EXPECT_TRUE(sheet.save(QStringLiteral(QV_SCREENS_DIR "/stage-placement-waves.png")));
}

}  // namespace
}  // namespace qv::stage
