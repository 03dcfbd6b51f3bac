#include "games_ui/stage/ui/motion/motion_painters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGradient>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "base/virtual_clock.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDevice;

struct MotionRig {
  explicit MotionRig(LiquidStyle style = LiquidStyle::neon,
                     StageQuality quality = StageQuality::full) {
    field.configure(style, quality, false, 3);
  }
  ~MotionRig() { PlacementTune::level().set(PlacementIntensity::hero); }
  // Runs the stage clock to `t` in frames of 50 ms, as a painter would.
  void runTo(double t) {
    for (double v = clock.value(); v < t - 1e-9;) {
      v = std::min(t, v + 0.05);
      clock.set(v);
      field.advance();
    }
  }
  void syncModel() { field.sync(model); }
  std::vector<testing::PaintOp> under(QSize size = {400, 300}) {
    RecordingDevice device(size);
    QPainter p(&device);
    underPainter.paint(p, QSizeF(size));
    p.end();
    return device.ops();
  }
  std::vector<testing::PaintOp> over(QSize size = {400, 300}) {
    RecordingDevice device(size);
    QPainter p(&device);
    overPainter.paint(p, QSizeF(size));
    p.end();
    return device.ops();
  }

  base::VirtualClock wall;
  base::ValueNotifier<double> clock{0.0};
  base::ValueNotifier<Offset> parallax{};
  fx::FlashGovernor flashes;
  MotionField field{clock, parallax, wall, &flashes};
  StageModel model{wall};
  MotionUnderPainter underPainter{field};
  MotionOverPainter overPainter{field};
};

int gradientFills(const std::vector<testing::PaintOp>& ops) {
  int n = 0;
  for (const auto& op : ops) n += op.brush.gradient() != nullptr ? 1 : 0;
  return n;
}

TEST(MotionPainters, NothingIsDrawnWithoutAStyleUnderReducedMotionAtMinimalOrOnAnEmptyStage) {
  struct Case {
    const char* what;
    std::optional<LiquidStyle> style;
    StageQuality quality;
    bool reduced;
    QSize size;
  };
  const Case cases[] = {{"flat", std::nullopt, StageQuality::full, false, {400, 300}},
                        {"reduced", LiquidStyle::neon, StageQuality::full, true, {400, 300}},
                        {"minimal", LiquidStyle::neon, StageQuality::minimal, false, {400, 300}},
                        {"empty", LiquidStyle::neon, StageQuality::full, false, {0, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MotionRig rig;
    rig.field.configure(c.style, c.quality, c.reduced, 3);
    rig.field.pointer(Offset{0.5, 0.5}, true);
    rig.runTo(1);
    EXPECT_TRUE(rig.under(c.size).empty());
    EXPECT_TRUE(rig.over(c.size).empty());
  }
}

// Paints only what `painter.damage()` names, frame after frame, as a
// repaint under the damage's system clip, beside a full paint of each
// frame by `reference`; both must agree to the byte. `step` moves the
// field before each frame. Counts the partial and whole repaints.
template <class Painter>
std::pair<int, int> repaintDamageAlone(MotionRig& rig, Painter& painter, Painter& reference,
                                       const std::function<void(int)>& step) {
  const QSize size(320, 200);
  QImage screen(size, QImage::Format_ARGB32_Premultiplied);
  auto full = [&](Painter& p, QImage& image) {
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    p.paint(canvas, QSizeF(size));
  };
  (void)painter.damage(QSizeF(size));
  full(painter, screen);
  int partial = 0, whole = 0;
  for (int frame = 0; frame < 90; ++frame) {
    step(frame);
    rig.clock.set(rig.clock.value() + 0.016);
    const std::optional<QRegion> damage = painter.damage(QSizeF(size));
    if (!damage) {
      ++whole;
      full(painter, screen);
    } else if (!damage->isEmpty()) {
      ++partial;
      // A widget's repaint clips its painter by the system clip.
      screen.paintEngine()->setSystemClip(*damage);
      {
        QPainter p(&screen);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(screen.rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.paint(p, QSizeF(size));
      }
      screen.paintEngine()->setSystemClip(QRegion());
    }
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    full(reference, expected);
    EXPECT_EQ(testing::worstDifference(screen, expected), 0) << "frame " << frame;
    if (testing::worstDifference(screen, expected) != 0) break;
  }
  return {partial, whole};
}

// Under the board most frames name only the motes, the glow's steps the
// whole stage. Every mote shape's own reach (strokes, sprites and fills)
// is held to what it draws, at a win's rings too; ink's large scaled blobs
// under the damage's clip are laid as unclipped.
TEST(MotionPainters, RepaintingTheDamageAloneDrawsTheWholeFrame) {
  struct Case {
    LiquidStyle style;
    bool win;
  };
  using S = LiquidStyle;
  for (const Case c :
       {Case{S::neon, false}, Case{S::glass, false}, Case{S::paper, false}, Case{S::ink, false},
        Case{S::candy, false}, Case{S::cosmic, true}, Case{S::holo, false}, Case{S::retro, false},
        Case{S::stained, false}, Case{S::clay, false}, Case{S::blueprint, false},
        Case{S::sunset, false}, Case{S::origami, false}}) {
    SCOPED_TRACE(int(c.style));
    MotionRig rig(c.style);
    rig.model.myTurn = true;
    rig.syncModel();
    rig.runTo(2);
    MotionUnderPainter reference(rig.field);
    const auto [partial, whole] =
        repaintDamageAlone(rig, rig.underPainter, reference, [&](int frame) {
          if (c.win && frame == 30) {
            rig.model.outcome = StageOutcome::win;
            rig.syncModel();
          }
        });
    EXPECT_GT(partial, whole);
    EXPECT_GT(whole, 0);
  }
}

// Over the board the breathing edge bands, a pointer's glow moving and
// fading and a hit's ring damage their own rectangles; an outcome's tint
// the whole stage.
TEST(MotionPainters, RepaintingTheOverlaysDamageAloneDrawsTheWholeFrame) {
  struct Case {
    const char* what;
    bool myTurn, pointer, hits;
    std::optional<StageOutcome> outcomeAt45;
  };
  const Case cases[] = {{"bands", true, false, false, std::nullopt},
                        {"pointer and hits", false, true, true, std::nullopt},
                        {"all, then a loss", true, true, true, StageOutcome::lose}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MotionRig rig;
    rig.model.myTurn = c.myTurn;
    rig.syncModel();
    rig.runTo(2);
    MotionOverPainter reference(rig.field);
    const auto [partial, whole] =
        repaintDamageAlone(rig, rig.overPainter, reference, [&](int frame) {
          if (c.pointer && frame < 40) {
            rig.field.pointer(Offset{0.2 + 0.01 * frame, 0.3}, frame % 10 < 5);
          }
          if (c.hits && frame % 25 == 3) rig.field.onHit({StageEvent::move, false});
          if (c.outcomeAt45 && frame == 45) {
            rig.model.phase = StagePhase::finished;
            rig.model.outcome = *c.outcomeAt45;
            rig.syncModel();
          }
          rig.wall.advance(16ms);
        });
    EXPECT_GT(partial, 0);
    EXPECT_EQ(whole > 0, c.outcomeAt45.has_value());
  }
}

TEST(MotionPainters, MyTurnGlowsInThePrimaryWithEdgeBandsAndAPulseWhenTheTurnPasses) {
  MotionRig rig;
  const PackPalette& pal = PackPalette::of(LiquidStyle::neon);
  rig.model.myTurn = true;
  rig.syncModel();
  rig.runTo(3);
  (void)rig.under();
  EXPECT_EQ(rig.underPainter.glowColour(), pal.primary);
  EXPECT_EQ(gradientFills(rig.over()), 4);  // the bands

  // The turn passes: the secondary glow, brighter for 0.9 s.
  rig.model.myTurn = false;
  rig.syncModel();
  rig.runTo(3.45);
  (void)rig.under();
  const double pulsed = rig.underPainter.glowOpacity();
  rig.runTo(8);
  (void)rig.under();
  EXPECT_EQ(rig.underPainter.glowColour(), pal.secondary);
  EXPECT_LT(rig.underPainter.glowOpacity(), pulsed);
  EXPECT_EQ(gradientFills(rig.over()), 0);

  // Nobody holds the turn: the bands stay while playing, with no pulse.
  rig.model.openTurn = true;
  rig.syncModel();
  EXPECT_NEAR(rig.field.turnAt, 3.0, 1e-9);
  rig.runTo(11);
  EXPECT_EQ(gradientFills(rig.over()), 4);
}

TEST(MotionPainters, AWinSpreadsTwoRingsOnlyWhileTheLightsAreOn) {
  struct Case {
    double at;  // seconds after the win
    bool lights;
    int rings;
  };
  const Case cases[] = {
      {0.5, true, 1}, {1.5, true, 2}, {2.7, true, 1}, {3.6, true, 0}, {1.5, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    MotionRig rig(LiquidStyle::candy);  // filled motes: every stroke is a ring
    rig.runTo(10);
    rig.model.phase = StagePhase::finished;
    rig.model.outcome = StageOutcome::win;
    rig.syncModel();
    rig.flashes.enabled = c.lights;
    rig.runTo(10 + c.at);
    int rings = 0;
    for (const auto& op : rig.under()) {
      rings += op.kind == testing::PaintOp::Kind::path && op.strokes() && !op.fills() ? 1 : 0;
    }
    EXPECT_EQ(rings, c.rings);
  }
}

TEST(MotionPainters, ALossDimsTheMotesAndDarkensTheEdges) {
  auto moteAlpha = [](MotionRig& rig) {
    double sum = 0;
    const auto ops = rig.under();
    for (std::size_t i = 1; i < ops.size(); ++i) sum += ops[i].brush.color().alphaF();
    return sum;
  };
  MotionRig calm(LiquidStyle::candy), lost(LiquidStyle::candy);
  calm.runTo(20);
  lost.model.phase = StagePhase::finished;
  lost.model.outcome = StageOutcome::lose;
  lost.syncModel();
  lost.runTo(20);
  EXPECT_NEAR(moteAlpha(lost), moteAlpha(calm) * 0.5, moteAlpha(calm) * 0.02);

  const QImage image = testing::renderImage(
      {400, 300}, [&](QPainter& p) { lost.overPainter.paint(p, QSizeF(400, 300)); });
  EXPECT_EQ(qAlpha(image.pixel(200, 150)), 0);
  EXPECT_NEAR(qAlpha(image.pixel(2, 2)), 0.24 * 255, 3);
  EXPECT_EQ(qRed(image.pixel(2, 2)), 0);
}

TEST(MotionPainters, RetroBreathesInNineLevelsAndItsPixelsSitOnAFourPixelGrid) {
  MotionRig rig(LiquidStyle::retro);
  std::set<int> levels;
  for (int i = 0; i < 300; ++i) {
    rig.runTo(i * 0.01);
    const auto ops = rig.under();
    levels.insert(static_cast<int>(std::lround(rig.underPainter.glowOpacity() * 1e6)));
    for (std::size_t j = 1; j < ops.size(); ++j) {
      const QPointF c = ops[j].devicePath().boundingRect().center();
      EXPECT_NEAR(std::fmod(c.x(), 4.0), 0, 1e-6);
      EXPECT_NEAR(std::fmod(c.y(), 4.0), 0, 1e-6);
    }
  }
  EXPECT_EQ(levels.size(), 9u);
}

TEST(MotionPainters, PointerGlowAndHitRingLeaveByTheWallClockWhenTheStageClockStandsStill) {
  MotionRig rig;
  rig.runTo(1);
  rig.field.pointer(Offset{0.3, 0.3}, true);
  rig.field.onHit({StageEvent::move, false});
  rig.runTo(1.3);  // then the clock stands still (a hit-stop, a quiet spell)
  auto glowAndRing = [&rig] {
    int glows = 0, rings = 0;
    for (const auto& op : rig.over()) {
      glows += op.fills() && op.brush.gradient() != nullptr ? 1 : 0;
      rings += op.strokes() ? 1 : 0;
    }
    return std::pair{glows, rings};
  };
  EXPECT_EQ(glowAndRing(), (std::pair{1, 1}));
  rig.wall.advance(1200ms);
  EXPECT_EQ(glowAndRing(), (std::pair{1, 0}));
  rig.wall.advance(1300ms);
  EXPECT_EQ(glowAndRing(), (std::pair{0, 0}));
}

TEST(MotionPainters, TheMotesDrawnFollowTheStrength) {
  struct Case {
    StageQuality quality;
    PlacementIntensity level;
    int motes;
  };
  const Case cases[] = {{StageQuality::full, PlacementIntensity::hero, 26},
                        {StageQuality::lite, PlacementIntensity::hero, 16},
                        {StageQuality::lite, PlacementIntensity::calm, 11}};
  for (const Case& c : cases) {
    MotionRig rig(LiquidStyle::neon, c.quality);
    PlacementTune::level().set(c.level);
    rig.runTo(2);
    (void)rig.under();
    EXPECT_EQ(rig.underPainter.motesDrawn(), c.motes);
  }
}

// A ring mote's outline is the stroker's, element for element, for every
// pen a mote or a caller might give: rings far smaller than the pen, a
// circle of no size, places far off, caps and joins of every kind.
TEST(MotionPainters, ARingsOutlineIsTheStrokersOwn) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> place(-2000, 2000), radius(0.02, 60), width(0.05, 10);
  const Qt::PenJoinStyle joins[] = {Qt::BevelJoin, Qt::MiterJoin, Qt::RoundJoin};
  const Qt::PenCapStyle caps[] = {Qt::FlatCap, Qt::SquareCap, Qt::RoundCap};
  QPainterPath outline;
  for (int i = 0; i < 3000; ++i) {
    const QPointF at(place(random), place(random));
    const double r = i % 5 == 0 ? std::floor(radius(random) / 10) : radius(random);
    QPen pen(QColor(200, 100, 50, 90), i % 3 == 0 ? 1.2 : width(random));
    pen.setJoinStyle(joins[i % 3]);
    pen.setCapStyle(caps[(i / 3) % 3]);
    if (i % 17 == 0) pen.setStyle(Qt::DashLine);  // left to the stroker
    QPainterPath circle;
    circle.addEllipse(at, r, r);
    const QPainterPath qt = QPainterPathStroker(pen).createStroke(circle);
    const QPainterPath& ours = moteRingOutline(circle, pen, outline);
    ASSERT_EQ(ours.elementCount(), qt.elementCount()) << "r " << r << " pen " << pen.widthF();
    EXPECT_EQ(ours.fillRule(), qt.fillRule());
    for (int k = 0; k < qt.elementCount(); ++k) {
      const QPainterPath::Element a = ours.elementAt(k), b = qt.elementAt(k);
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.type == b.type)
          << "element " << k << ", r " << r << " pen " << pen.widthF();
    }
  }
}

// The motes' discs and rings (glass's rings and highlights, cosmic's
// twinkles, sunset's stars) are Qt's ellipses to the byte, in a full paint,
// moved by a widget's offset and under scattered damage.
TEST(MotionPainters, TheMotesDiscsAndRingsAreQtsEllipses) {
  const QSize size(400, 300);
  const QRegion damage =
      QRegion(0, 0, 400, 40) + QRegion(30, 100, 150, 120) + QRegion(250, 180, 3, 90);
  for (const LiquidStyle style : {LiquidStyle::glass, LiquidStyle::cosmic, LiquidStyle::sunset}) {
    MotionRig rig(style);
    for (const double t : {1.0, 2.35, 4.1}) {
      rig.runTo(t);
      struct Where {
        QRegion clip;
        QPoint offset;
      };
      for (const Where& where :
           {Where{}, Where{QRegion(), QPoint(7, 3)}, Where{damage, QPoint()}}) {
        // Named copies, not a structured binding: the lambda captures them.
        const QRegion& clip = where.clip;
        const QPoint offset = where.offset;
        auto paint = [&](bool qt) {
          QImage image(size + QSize(offset.x(), offset.y()), QImage::Format_ARGB32_Premultiplied);
          image.fill(QColor(40, 20, 90));
          image.paintEngine()->setSystemClip(clip);
          RasterFill::setEnabled(!qt);
          {
            QPainter p(&image);
            p.translate(offset);
            rig.underPainter.paint(p, QSizeF(size));
          }
          RasterFill::setEnabled(true);
          image.paintEngine()->setSystemClip(QRegion());
          return image;
        };
        EXPECT_EQ(testing::worstDifference(paint(false), paint(true)), 0)
            << int(style) << " at " << t << " clip " << clip.rectCount();
      }
    }
    EXPECT_GT(rig.underPainter.motesDrawn(), 0);
  }
}

// A sheet of the field per style: my turn, a pointer, a hit ring, and the
// after-win rings and vignette below.
TEST(MotionPainters, SheetOfEveryStyle) {
  constexpr int kW = 240, kH = 150;
  QImage sheet(kW * kLiquidStyleCount / 2 + kW, kH * 4, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::black);
  QPainter p(&sheet);
  for (int i = 0; i < kLiquidStyleCount; ++i) {
    const auto style = LiquidStyle(i);
    for (int row = 0; row < 2; ++row) {
      MotionRig rig(style);
      rig.model.myTurn = row == 0;
      if (row == 1) {
        rig.model.phase = StagePhase::finished;
        rig.model.outcome = StageOutcome::win;
      }
      rig.syncModel();
      rig.field.pointer(Offset{0.3, 0.4}, true);
      rig.runTo(1.0);
      rig.field.onHit({StageEvent::move, false});
      rig.runTo(1.25);
      const int x = (i % 7) * kW, y = ((i / 7) * 2 + row) * kH;
      p.save();
      p.translate(x, y);
      p.fillRect(QRect(0, 0, kW, kH), QColor::fromRgba(PackPalette::of(style).background));
      p.setClipRect(QRect(0, 0, kW, kH));
      rig.underPainter.paint(p, QSizeF(kW, kH));
      rig.overPainter.paint(p, QSizeF(kW, kH));
      p.restore();
    }
  }
  p.end();
  QDir().mkpath(QV_SCREENS_DIR);
  EXPECT_TRUE(sheet.save(QStringLiteral(QV_SCREENS_DIR "/stage-motion-field.png")));
}

}  // namespace
}  // namespace qv::stage

namespace qv::stage {
namespace {

// The kept glow against Qt's radial gradient drawn at the same opacity, on
// even and odd sizes, at low and high levels: within two levels (Qt rounds
// its gradient table and the opacity each once) and less than one apart on
// average (its blend at an opacity truncates).
TEST(MotionPainters, TheGlowPictureIsQtsRadialGradientAtItsOpacity) {
  const Argb colour = 0xFF36E2F4;
  for (const auto& [size, radius, level] :
       {std::tuple{QSize(400, 300), 234.0, 22}, std::tuple{QSize(401, 257), 300.0, 77},
        std::tuple{QSize(120, 90), 36.0, 255}}) {
    GlowPicture glow;
    glow.draw(size, colour, radius, level);
    QImage full(size, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    {
      QPainter p(&full);
      const QPointF c(size.width() / 2.0, size.height() / 2.0);
      QRadialGradient g(c, radius);
      g.setColorAt(0, QColor::fromRgba(colour));
      g.setColorAt(1, QColor(qRed(colour), qGreen(colour), qBlue(colour), 0));
      p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), g);
    }
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
      QPainter p(&expected);
      p.setOpacity(level / 255.0);
      p.drawImage(0, 0, full);
    }
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        const QRgb a = glow.image().pixel(x, y), b = expected.pixel(x, y);
        worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                          std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        sum += qAlpha(a) - qAlpha(b);
      }
    }
    EXPECT_LE(worst, 2) << size.width() << "x" << size.height() << " level " << level;
    EXPECT_LT(std::abs(sum / (size.width() * size.height())), 1.0) << level;
  }
}

// The glow is filled in runs of one level: every pixel is still the level
// its own distance gives, where the runs' ends fall on the guess and where
// they do not (a radius inside the stage leaves its corners clear; level 1
// is one run a row, 255 many short ones), on even and odd sizes.
TEST(MotionPainters, TheGlowPicturesRunsAreItsPixelsOwnLevels) {
  const Argb colour = 0xFFF4A236;
  for (const auto& [size, radius, level] :
       {std::tuple{QSize(1280, 720), 732.0, 41}, std::tuple{QSize(401, 257), 120.0, 255},
        std::tuple{QSize(64, 3), 20.0, 1}, std::tuple{QSize(1, 1), 6.0, 77},
        std::tuple{QSize(333, 200), 1e4, 200}}) {
    GlowPicture glow;
    glow.draw(size, colour, radius, level);
    const int w = size.width(), h = size.height();
    const float scale = static_cast<float>(level), inv = static_cast<float>(1.0 / radius);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // A pixel's distance is its mirror's in the top left quadrant.
        const int qx = std::min(x, w - 1 - x), qy = std::min(y, h - 1 - y);
        const double dx = qx + 0.5 - w / 2.0, dy = qy + 0.5 - h / 2.0;
        const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        const float v = scale * (1.0f - d * inv);
        const int a = v <= 0 ? 0 : static_cast<int>(v + 0.5f);
        const QRgb want = qRgba((qRed(colour) * a + 127) / 255, (qGreen(colour) * a + 127) / 255,
                                (qBlue(colour) * a + 127) / 255, a);
        wrong += glow.image().pixel(x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0) << w << "x" << h << " radius " << radius << " level " << level;
  }
}

// The kept band pictures lay down the pixels the four gradient fills give
// (within a level),
// at fractional depths and an offset painter, and are drawn afresh only
// for another level, colour or size.
TEST(MotionPainters, TheEdgeBandPicturesAreTheGradientFills) {
  const Argb colour = 0xFF7C4DFF;
  for (const auto& row : {std::pair{QSizeF(1280, 720), 86.4}, std::pair{QSizeF(401, 257), 30.84},
                          std::pair{QSizeF(120.5, 90), 10.8}}) {
    // Named copies, not a structured binding: the lambdas below capture them.
    const QSizeF size = row.first;
    const double depth = row.second;
    for (const int level : {3, 28, 56}) {
      const QSize pixels(int(std::ceil(size.width())) + 6, int(std::ceil(size.height())) + 6);
      auto draw = [&](bool direct) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(20, 60, 90, 200));
        QPainter p(&image);
        p.translate(3, 5);
        if (direct) {
          const double W = size.width(), H = size.height(), h = depth;
          const QColor band = qcolor(colour, level / 255.0), clear = qcolor(colour, 0.0);
          auto fill = [&](QPointF from, QPointF to, const QRectF& r) {
            QLinearGradient g(from, to);
            g.setColorAt(0, band);
            g.setColorAt(1, clear);
            p.fillRect(r, g);
          };
          fill({0, 0}, {0, h}, QRectF(0, 0, W, h));
          fill({0, H}, {0, H - h}, QRectF(0, H - h, W, h));
          fill({0, 0}, {h, 0}, QRectF(0, 0, h, H));
          fill({W, 0}, {W - h, 0}, QRectF(W - h, 0, h, H));
        } else {
          EdgeBands bands;
          bands.paint(p, size, depth, colour, level);
        }
        return image;
      };
      // A picture laid down rounds its blend within a level of the fill's.
      EXPECT_LE(testing::worstDifference(draw(true), draw(false)), 1)
          << size.width() << " depth " << depth << " level " << level;
    }
  }
  EdgeBands bands;
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  for (const int level : {10, 10, 10, 11, 11}) bands.paint(p, QSizeF(200, 100), 12, colour, level);
  EXPECT_EQ(bands.draws(), 2);
  bands.paint(p, QSizeF(200, 101), 12, colour, 11);
  EXPECT_EQ(bands.draws(), 3);
}

// Laid straight into an image's rows, the bands are what Qt lays from
// their pictures, which it does under a clip of the painter's own (one
// that cuts nothing).
TEST(MotionPainters, TheEdgeBandsLaidByRowsAreQtsLaysOfTheirPictures) {
  const Argb colour = 0xFF7C4DFF;
  struct Case {
    QSizeF size;
    double depth;
    int level;
    QRegion clip;  // the system clip, empty for none
  };
  const QRegion scattered = QRegion(5, 0, 300, 40) + QRegion(700, 200, 101, 600) +
                            QRegion(0, 690, 1283, 3) + QRegion(90, 300, 2, 2);
  const std::vector<Case> cases = {
      {QSizeF(1280, 720), 86.4, 56, {}},
      {QSizeF(1280, 720), 86.4, 3, {}},
      {QSizeF(1280, 720), 86.4, 28, QRegion(40, 10, 600, 500)},
      {QSizeF(1280, 720), 86.4, 28, scattered},
      {QSizeF(401, 257), 30.84, 56, {}},
      {QSizeF(120.5, 90), 10.8, 28, QRegion(0, 0, 61, 93) + QRegion(100, 50, 30, 10)},
  };
  for (const Case& c : cases) {
    const QSize pixels(int(std::ceil(c.size.width())) + 6, int(std::ceil(c.size.height())) + 6);
    // A backdrop whose every channel varies.
    QImage backdrop(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
      for (int x = 0; x < pixels.width(); ++x) {
        backdrop.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256, 200));
      }
    }
    auto paint = [&](QImage& image, bool qt) {
      // A widget's repaint clips its painter by the system clip.
      image.paintEngine()->setSystemClip(c.clip);
      {
        QPainter p(&image);
        if (qt) p.setClipRect(image.rect());
        p.translate(3, 5);
        EdgeBands bands;
        bands.paint(p, c.size, c.depth, colour, c.level);
        // Twice: the second lays the kept pictures.
        bands.paint(p, c.size, c.depth, colour, c.level);
      }
      image.paintEngine()->setSystemClip(QRegion());
    };
    QImage rows = backdrop, expected = backdrop;
    paint(rows, false);
    paint(expected, true);
    EXPECT_EQ(testing::worstDifference(rows, expected), 0)
        << c.size.width() << " level " << c.level << " clip " << c.clip.rectCount();
    EXPECT_NE(rows, backdrop);
  }
}

}  // namespace
}  // namespace qv::stage
