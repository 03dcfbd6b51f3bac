/*
 * Checks the clay style's felt artwork, from stitches, bits and surface finishes to plates, cards,
 * waves and the ambient stage. Shape and colour tests run a paint function through recorded(),
 * which draws into a recording device, and then count or measure the operations it caught. Pixel
 * tests paint one thing by two routes into images and compare them, either byte for byte or within
 * one or two levels per channel. The placement level, the fast-fill switch and the global thread
 * pool are shared by the process, so a test that changes one sets it again before it ends.
 */
#include "games_ui/stage/packs/hooks/clay_felt_art.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>
#include <QRegion>
#include <QThreadPool>

#include <array>
#include <memory>

#include <cmath>

#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

const PackPalette& clay() {
  return PackPalette::of(LiquidStyle::clay);
}

// A recording that can be handed back from a helper.
class ClayRecorded {
 public:
  explicit ClayRecorded(QSize size) : device_(std::make_unique<RecordingDevice>(size)) {}
  RecordingDevice& device() { return *device_; }
  const std::vector<testing::PaintOp>& ops() const { return device_->ops(); }
  std::vector<testing::PaintOp> fills() const { return device_->fills(); }
  std::vector<testing::PaintOp> strokes() const { return device_->strokes(); }

 private:
  // Held by pointer so that moving the wrapper out of recorded() leaves the device itself where it
  // is. The accessors dereference it unchecked, so a moved-from recording must not be read.
  std::unique_ptr<RecordingDevice> device_;
};

template <class Draw>
ClayRecorded recorded(Draw&& draw, QSize size = {600, 400}) {
  ClayRecorded device(size);
  {
    // The inner scope ends the painter before the recording is returned; a painter must not stay
    // active on a device that is being handed away.
    QPainter p(&device.device());
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  return device;
}

int count(const ClayRecorded& d, const std::function<bool(const PaintOp&)>& pick) {
  int n = 0;
  for (const auto& op : d.ops()) n += pick(op) ? 1 : 0;
  return n;
}

// QColor::rgb() reports an opaque alpha, so this compares red, green and blue alone. A translucent
// fill still matches its palette colour, and tests that care about opacity compare whole QColor
// values instead.
bool colourIs(const QColor& c, Argb colour) {
  return c.rgb() == qcolor(colour).rgb();
}

TEST(ClayStitches, EveryContourGetsItsOwnSeparateStitches) {
  QPainterPath two;
  two.moveTo(0, 0);
  two.lineTo(20, 0);
  two.moveTo(0, 10);
  two.lineTo(7, 10);
  const ContourMeasure m(clayDashed(two, 4, 3));
  // 20 px: stitches at 0, 7, 14 (the last cut at 18); 7 px: one at 0.
  ASSERT_EQ(m.contours().size(), 4u);
  // Contours 0 to 2 come from the long line and contour 3 from the short one, since the dash
  // pattern starts afresh at each moveTo. The stitch at 14 ends at 18, inside the 20 px line, so
  // it keeps its full length of 4.
  EXPECT_EQ(m.contours()[0].length(), 4);
  EXPECT_EQ(m.contours()[2].length(), 4);
  EXPECT_EQ(m.contours()[3].points.front(), QPointF(0, 10));
  // A stitch length of zero gives an empty path.
  EXPECT_TRUE(clayDashed(two, 0, 3).isEmpty());
}

// The felt's bits fill their threads' kept outlines where Qt would stroke
// them: the same bytes at every sixteenth of a pixel they are laid at.
TEST(ClayStitches, FillingTheThreadsOutlineGivesTheStrokesBytes) {
  QPainterPath rings;
  rings.setFillRule(Qt::WindingFill);
  for (int j = 1; j <= 3; ++j) rings.addEllipse(QPointF(0, 0), j * 20.0, j * 20.0);
  QPainterPath circle;
  circle.addEllipse(QPointF(0, 0), 57.4, 57.4);
  const struct {
    const char* name;
    QPainterPath stitches;
  } cases[] = {
      {"dashed circle", clayDashed(circle, 4, 3)},
      {"dashed rounded outline", clayDashed(clayOutline(QRectF(-90, -40, 180, 80)), 4, 3)},
      {"rings", rings},
  };
  const QColor colours[] = {qcolor(kClayBitColours[0], 0.1), qcolor(kClayBitColours[3], 0.025),
                            qcolor(kClayBitColours[1], 1.0)};
  for (const auto& c : cases) {
    const QPainterPath outline = clayThreadOutline(c.stitches);
    // k takes 0, 3, 6, 9, 12 and 15. As x moves forward y moves back, so k = 3 lays the shape at
    // (100.1875, 70.75) and the two fractions differ at every step.
    for (int k = 0; k < 16; k += 3) {
      const QPointF at(100 + k / 16.0, 70 + (15 - k) / 16.0);
      for (const QColor& colour : colours) {
        auto draw = [&](bool filled) {
          QImage image(200, 140, QImage::Format_ARGB32_Premultiplied);
          image.fill(Qt::transparent);
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          p.translate(at);
          if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPath(outline);
          } else {
            // This pen has to describe the same stroke that clayThreadOutline() turns into a
            // fillable shape: 1.3 wide with round caps and joins. Changing the thread on one side
            // alone breaks the byte equality.
            p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(c.stitches);
          }
          return image;
        };
        EXPECT_TRUE(draw(true) == draw(false)) << c.name << " at " << k << "/16";
      }
    }
  }
}

TEST(ClayStitches, TheFlattenedOutlineGivesTheOutlinesBytes) {
  QPainterPath circle;
  circle.addEllipse(QPointF(0, 0), 57.4, 57.4);
  QPainterPath small;
  // A plain small circle joins the two stitch outlines, so that flattening is also tried on a
  // tightly curved shape that is not a thread.
  small.addEllipse(QPointF(0, 0), 3.1, 3.1);
  const QPainterPath outlines[] = {
      clayThreadOutline(clayDashed(circle, 4, 3)),
      clayThreadOutline(clayDashed(clayOutline(QRectF(-90, -40, 180, 80)), 4, 3)),
      small,
  };
  for (const QPainterPath& outline : outlines) {
    const QPainterPath flat = clayFlattened(outline);
    for (int k = 0; k < 16; ++k) {
      // 7 and 16 share no factor, so (k * 7) % 16 visits all sixteen fractions once while k does.
      // At k = 3 the shape sits at 3/16 across and 5/16 down, which varies both axes without
      // running all 256 pairs.
      const QPointF at(100 + k / 16.0, 70 + ((k * 7) % 16) / 16.0);
      auto fill = [&](const QPainterPath& path) {
        QImage image(200, 140, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(at);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 40, 20, 200));
        p.drawPath(path);
        return image;
      };
      EXPECT_TRUE(fill(flat) == fill(outline)) << outline.elementCount() << " at " << k << "/16";
    }
  }
}

// clayDashedCircle() takes a centre and radius, where clayDashed() has to be given a path. Both
// must yield the same path elements in the same order, so either can stand in for the other.
TEST(ClayStitches, ACircleCutWithoutAMeasureHasTheSameStitches) {
  const struct {
    QPointF centre;
    double radius, on, off;
  } circles[] = {{{0, 0}, 29, 6, 4},
                 {{310.5, 122.25}, 45.3, 6, 4},
                 {{50, 60}, 92, 6, 4},
                 {{5, 5}, 3, 4, 3},
                 {{0, 0}, 400, 5, 3.5}};
  // The circumferences are not whole multiples of the stitch period, so the seam is tested too.
  // Radius 29 is about 182.2 px round; with 6 on and 4 off the last stitch starts at 180 and has
  // only about 2.2 px left.
  for (const auto& c : circles) {
    QPainterPath circle = windingPath();
    circle.addEllipse(c.centre, c.radius, c.radius);
    const QPainterPath measured = clayDashed(circle, c.on, c.off);
    const QPainterPath& cut = clayDashedCircle(c.centre, c.radius, c.on, c.off);
    // Stops the test on a differing count, because the loop below reads both paths with the same
    // index.
    ASSERT_EQ(cut.elementCount(), measured.elementCount()) << c.radius;
    for (int i = 0; i < cut.elementCount(); ++i) {
      EXPECT_EQ(cut.elementAt(i).type, measured.elementAt(i).type) << c.radius << " " << i;
      EXPECT_NEAR(cut.elementAt(i).x, measured.elementAt(i).x, 1e-9) << c.radius << " " << i;
      EXPECT_NEAR(cut.elementAt(i).y, measured.elementAt(i).y, 1e-9) << c.radius << " " << i;
    }
  }
  // A circle of radius zero has no stitches.
  EXPECT_TRUE(clayDashedCircle({0, 0}, 0, 6, 4).isEmpty());
}

TEST(ClayBits, ButtonsEveryFifthAndDotsOfThreeSizes) {
  for (int i = 0; i < 15; ++i) {
    const auto d = recorded([&](QPainter& p) {
      clayBit(p, i, {50, 50}, clay().primary, 0.8, 0.3);
    });
    // The index alone decides the kind of bit: i % 5 == 4 is a button painted with three fills,
    // anything else a dot painted with one.
    const bool button = i == 4 || i == 9 || i == 14;
    EXPECT_EQ(d.fills().size(), button ? 3u : 1u) << i;
    const double r = d.fills()[0].devicePath().boundingRect().width() / 2;
    // Dot radii cycle through 3.2, 4.0 and 4.8 by i % 3, so i = 5 gives 3.2 + 0.8 * 2 = 4.8. A
    // button has radius 5.2 whatever its index.
    EXPECT_NEAR(r, button ? 5.2 : 3.2 + 0.8 * (i % 3), 1e-6) << i;
    EXPECT_EQ(d.fills()[0].brush.color(), qcolor(clay().primary, 0.8));
    if (button) {
      EXPECT_EQ(d.fills()[1].brush.color(), qcolor(kClayDark, 0.44));
    }
  }
  // Index 4 would be a button, yet at zero opacity not one of its three fills is issued.
  EXPECT_TRUE(recorded([](QPainter& p) { clayBit(p, 4, {50, 50}, kWhite, 0, 0); }).ops().empty());
}

// The fibres, dent and seam of one surface.
struct Finish {
  int light = 0, dark = 0, dents = 0, seams = 0;
  double seamAlpha = 0;
};

// Paints one finish and sorts its operations by their pens and brushes: strokes exactly 1 px wide
// are fibres, radial gradient fills are dents, and round-capped strokes of at least 1.4 px that
// are not white are seams. Changing a width or cap in the painter therefore moves its strokes to
// another count here. With several seam strokes, seamAlpha holds the last one's.
Finish finishOf(QRectF rect, LiquidLook look, bool fill = true) {
  const QPainterPath path = clayOutline(rect);
  const auto d = recorded([&](QPainter& p) { paintClayFinish(p, path, rect, look, fill); });
  Finish f;
  for (const auto& op : d.ops()) {
    if (op.strokes() && op.pen.widthF() == 1) {
      if (colourIs(op.pen.color(), kWhite)) ++f.light;
      if (colourIs(op.pen.color(), kClayFibre)) ++f.dark;
      // Fibres must be drawn under a clip, and this check runs for every surface that passes
      // through the helper.
      EXPECT_TRUE(op.clipped);
    } else if (op.fills() && op.brush.style() == Qt::RadialGradientPattern) {
      ++f.dents;
    } else if (op.strokes() && op.pen.capStyle() == Qt::RoundCap && op.pen.widthF() >= 1.4 &&
               !colourIs(op.pen.color(), kWhite)) {
      ++f.seams;
      f.seamAlpha = op.pen.color().alphaF();
    }
  }
  return f;
}

TEST(ClayFinish, FibresByAreaSeamsFromTwentyFourPixels) {
  const LiquidLook look{.fill = clay().raised, .rimColor = clay().text, .accent = clay().primary};
  struct Case {
    QRectF rect;
    int fibres;
    bool seam;
  };
  // The fibre count grows far more slowly than the area at the extremes: 400 x 300 has 300 times
  // the area of 20 x 20 but only nine times the fibres, 90 against 10.
  for (const Case c : {Case{{0, 0, 20, 20}, 10, false}, Case{{0, 0, 120, 60}, 21, true},
                       Case{{0, 0, 400, 300}, 90, true}}) {
    const Finish f = finishOf(c.rect, look);
    EXPECT_EQ(f.light + f.dark, c.fibres) << c.rect.width();
    // Light and dark fibres share the total and light takes the odd one: 21 fibres are 11 light
    // and 10 dark.
    EXPECT_EQ(f.light, (c.fibres + 1) / 2);
    EXPECT_EQ(f.seams > 0, c.seam) << c.rect.width();
    EXPECT_EQ(f.dents, 0);
  }
  EXPECT_EQ(clayFibreCount(120, 60), 21);

  LiquidLook pressed = look;
  pressed.press = 0.5;
  // The dent belongs to the press: the same look at rest gave none above.
  EXPECT_EQ(finishOf({0, 0, 120, 60}, pressed).dents, 1);

  LiquidLook off = look;
  off.disabled = true;
  const Finish dim = finishOf({0, 0, 120, 60}, off);
  EXPECT_EQ(dim.light + dim.dark, 0);
  EXPECT_GT(dim.seams, 0);
  // The seam stays on a disabled surface but fades to 0.62 * 0.45 = 0.279, while the fibres go
  // altogether.
  EXPECT_NEAR(dim.seamAlpha, 0.62 * 0.45, 0.005);
  // Without the fill only the seam.
  const Finish bare = finishOf({0, 0, 120, 60}, look, false);
  EXPECT_EQ(bare.light + bare.dark, 0);
  EXPECT_GT(bare.seams, 0);
}

TEST(ClayFinish, TheSamePatternForTheSameSize) {
  const LiquidLook look{.fill = clay().raised, .rimColor = clay().text};
  auto fibres = [&](QRectF r) {
    std::vector<QLineF> out;
    const auto d =
        recorded([&](QPainter& p) { paintClayFinish(p, clayOutline(r), r, look, true); });
    for (const auto& op : d.strokes())
      if (op.pen.widthF() == 1) {
        const QPainterPath dp = op.devicePath();
        // Taking the surface's corner away leaves each fibre's position within the surface, so two
        // surfaces at different places can be compared directly. Elements 0 and 1 of the path are
        // the two ends of the line.
        out.emplace_back(QPointF(dp.elementAt(0)) - r.topLeft(),
                         QPointF(dp.elementAt(1)) - r.topLeft());
      }
    return out;
  };
  EXPECT_EQ(fibres({0, 0, 90, 50}), fibres({30, 40, 90, 50}));
  // One pixel of extra height is enough to give another pattern, so the pattern follows the size
  // and not the position.
  EXPECT_NE(fibres({0, 0, 90, 50}), fibres({0, 0, 90, 51}));
}

TEST(ClayHero, PlatePoseAndSeam) {
  const LgPose start = clayPlatePose(true, 0);
  EXPECT_EQ(start.sx, 0);
  double sag = 0, at = 0;
  for (double t = 0; t < 3; t += 0.001) {
    // With the flag true the pose works through its scales and never shifts the plate; with it
    // false the plate sags through dy. The loop samples three seconds in 1 ms steps and keeps the
    // deepest sag with its time.
    EXPECT_EQ(clayPlatePose(true, t).dy, 0);
    const double dy = clayPlatePose(false, t).dy;
    if (dy > sag) {
      sag = dy;
      at = t;
    }
  }
  EXPECT_NEAR(sag, 4.23, 0.01);
  EXPECT_NEAR(at, 0.376, 0.01);
  const LgPose settled = clayPlatePose(true, 3);
  EXPECT_NEAR(settled.sx, 1, 1e-4);
  EXPECT_NEAR(settled.sy, 1, 1e-4);
  // Squash and stretch in antiphase.
  const LgPose mid = clayPlatePose(true, 0.4);
  // What one axis gains the other loses: if sx were 1.1 here, sy would have to be 0.9.
  EXPECT_NEAR(mid.sx + mid.sy, 2, 1e-9);

  const LiquidLang& lang = LiquidLang::of(LiquidStyle::clay);
  // A plate 29 px wide gets no seam, even at full opacity; the next one, at 30 px, gets exactly
  // one stroke.
  EXPECT_TRUE(recorded([&](QPainter& p) {
                clayPlateSeam(p, {50, 50}, clay().good, lang, 29, 80, 1);
              })
                  .ops()
                  .empty());
  const auto d = recorded([&](QPainter& p) {
    clayPlateSeam(p, {50, 50}, clay().good, lang, 30, 80, 0.5);
  });
  ASSERT_EQ(d.strokes().size(), 1u);
  // The stroke carries three quarters of the opacity passed in: 0.5 * 0.75 = 0.375.
  EXPECT_EQ(d.strokes()[0].pen.color(), qcolor(clay().good, 0.375));
  EXPECT_NEAR(d.strokes()[0].devicePath().boundingRect().width(), 16, 0.5);
}

TEST(ClayCards, ThreadButtonAndDisc) {
  EXPECT_EQ(clayThread(clay()), lerpArgb(clay().primary, clay().surface, 0.35));
  const auto back = recorded([&](QPainter& p) { clayCardBack(p, {100, 100}, clay(), 100); });
  // The four holes identify the button on the card's back. Opacity is ignored in the match, so the
  // holes are found however strongly they are painted.
  EXPECT_EQ(count(back,
                  [](const PaintOp& op) {
                    return op.fills() && colourIs(op.brush.color(), kClayButtonHole);
                  }),
            4);
  EXPECT_EQ(
      count(back,
            [](const PaintOp& op) { return op.fills() && colourIs(op.brush.color(), kWhite); }),
      4);
  const auto face = recorded([&](QPainter& p) {
    clayCardFaceDeco(p, {50, 50, 100, 120}, {100, 110}, clay().secondary, clay(), 100);
  });
  ASSERT_FALSE(face.fills().empty());
  // The disc has to be the first fill, below the rest of the decoration, and the thread the last
  // stroke. Reordering the painter's steps would break these lookups by position.
  EXPECT_EQ(face.fills()[0].brush.color(), qcolor(clay().secondary, 0.12));
  EXPECT_NEAR(face.fills()[0].devicePath().boundingRect().width(), 68, 1e-6);
  EXPECT_TRUE(colourIs(face.strokes().back().pen.color(), clayThread(clay())));
}

TEST(ClayWaves, BitsByEffectsAndIntensity) {
  struct Case {
    bool lite;
    double k;
    int bits;
  };
  for (const Case c : {Case{false, 1, 11}, Case{true, 1, 7}, Case{false, 0.45, 8},
                       Case{true, 0.45, 5}, Case{false, 1.45, 14}}) {
    // The count depends on both arguments: full effects give 8, 11 and 14 bits at intensities
    // 0.45, 1 and 1.45, and lite effects give 5 and 7 at the first two.
    EXPECT_EQ(clayWaveBits(c.lite, c.k), c.bits);
    const auto d = recorded([&](QPainter& p) {
      clayWave(p, {300, 200}, 2, clay(), c.lite, 50, 0.7, c.lite ? 0.65 : 1, c.k);
    });
    // At 0.7 s the ring is gone; every bit is a dot or a button.
    EXPECT_TRUE(d.strokes().empty());
    // Bits at indices 4, 9 and 14 are buttons, as in the ClayBits test. A wave of 11 bits reaches
    // indices 4 and 9, so it has two buttons; each adds two fills beyond a dot's one, which makes
    // 11 + 2 * 2 = 15 fills.
    const int buttons = c.bits > 14 ? 3 : c.bits > 9 ? 2 : c.bits > 4 ? 1 : 0;
    EXPECT_EQ(static_cast<int>(d.fills().size()), c.bits + 2 * buttons);
  }
  const auto ring = recorded([&](QPainter& p) {
    clayWave(p, {300, 200}, 2, clay(), true, 50, 0.3, 0.65, 1);
  });
  ASSERT_FALSE(ring.strokes().empty());
  // At 0.3 s the ring is still visible and its alpha is the product 0.7 * 0.5 * 0.65 = 0.2275, the
  // last factor being the opacity passed to the call.
  EXPECT_EQ(ring.strokes().back().pen.color(), qcolor(clay().primary, 0.7 * 0.5 * 0.65));
  // By 0.9 s the whole wave is over, bits included, and nothing at all is painted.
  EXPECT_TRUE(recorded([&](QPainter& p) {
                clayWave(p, {300, 200}, 2, clay(), false, 50, 0.9, 1, 1);
              })
                  .ops()
                  .empty());
}

struct Ambient {
  fx::FlashGovernor flashes;
  // The drive is given the governor's address, so flashes must stay declared before it: members
  // are built in order and destroyed in reverse.
  AmbientDrive drive{&flashes};
  base::ValueNotifier<double> clock{0.0};
  ClayRecorded paint(StageQuality q, QSize size = {640, 360}, bool moving = true) {
    return recorded(
        [&](QPainter& p) {
          // A new painter is made for each frame while the clock and drive live on in the fixture.
          // A null clock stands for reduced motion.
          ClayAmbientPainter(moving ? &clock : nullptr, q, drive).paint(p, size);
        },
        size);
  }
};

// Buttons are discs with four holes; pills rounded bars; discs rings.
int bitsIn(const ClayRecorded& d) {
  // Counts fills in one of the bit colours. A button's dark fill and other details are not in that
  // list, so a bit made of several fills still counts once.
  int bits = 0;
  for (const auto& op : d.fills()) {
    const QColor c = op.brush.color();
    for (const Argb b : kClayBitColours) bits += colourIs(c, b) ? 1 : 0;
  }
  return bits;
}

TEST(ClayAmbient, BitsByIntensityAndQuality) {
  const PlacementIntensity levels[] = {PlacementIntensity::calm, PlacementIntensity::standard,
                                       PlacementIntensity::hero, PlacementIntensity::wild};
  const struct {
    StageQuality quality;
    int bits[4];
  } rows[] = {{StageQuality::full, {5, 7, 8, 10}},
              {StageQuality::lite, {3, 5, 5, 7}},
              {StageQuality::minimal, {2, 2, 3, 4}}};
  for (const auto& row : rows) {
    for (int l = 0; l < 4; ++l) {
      // The level is global, so it is set before the painter runs, and each case gets a fresh
      // fixture so that no drive state carries over.
      PlacementTune::level().set(levels[l]);
      Ambient a;
      a.clock.set(1);
      EXPECT_EQ(bitsIn(a.paint(row.quality)), row.bits[l])
          << static_cast<int>(row.quality) << " " << l;
    }
  }
  // Leaves the shared level at hero for whatever test runs next. The loop uses EXPECT rather than
  // ASSERT, so a mismatch above cannot skip this line.
  PlacementTune::level().set(PlacementIntensity::hero);
}

TEST(ClayAmbient, MinimalIsAStillPictureOfBitsAloneAndAnEmptyStagePaintsNothing) {
  Ambient a;
  a.clock.set(0);
  const auto full = a.paint(StageQuality::full);
  const int weave = count(
      full, [](const PaintOp& op) { return op.fills() && colourIs(op.brush.color(), kClayWeave); });
  // Lines start at 7 and repeat every 14 px: 46 of them reach x = 637 and 26 reach y = 357, and
  // one more either way would fall outside the stage.
  EXPECT_EQ(weave, 46 + 26);  // x = 7, 21, … below 640; y = 7, 21, … below 360
  // The stitched border 14 px in.
  EXPECT_EQ(count(full,
                  [](const PaintOp& op) {
                    // The expected box is the stage less 14 px on each side: 640 - 28 = 612 and
                    // 360 - 28 = 332. toAlignedRect() rounds outwards, which absorbs fractions of
                    // a pixel at the ends of the stitches.
                    return op.strokes() && colourIs(op.pen.color(), kClayBorder) &&
                           op.devicePath().boundingRect().toAlignedRect() ==
                               QRect(14, 14, 612, 332);
                  }),
            1);

  Ambient m;
  std::vector<QRectF> first;
  for (const double t : {0.0, 5.0, 30.0}) {
    m.clock.set(t);
    const auto d = m.paint(StageQuality::minimal);
    EXPECT_EQ(count(d,
                    [](const PaintOp& op) {
                      return op.fills() && colourIs(op.brush.color(), kClayWeave);
                    }),
              0);
    std::vector<QRectF> now;
    for (const auto& op : d.fills()) now.push_back(op.devicePath().boundingRect());
    // The picture at 0 s becomes the reference, and those at 5 s and 30 s must have every fill in
    // the same box.
    if (first.empty()) first = now;
    EXPECT_EQ(now, first) << t;  // the ambient time stands still
  }
  // Reduced motion: no clock, no drift either.
  Ambient r;
  r.clock.set(3);
  const auto still = r.paint(StageQuality::full, {640, 360}, false);
  r.clock.set(9);
  EXPECT_EQ(r.paint(StageQuality::full, {640, 360}, false).ops().size(), still.ops().size());

  // A stage with either side zero is skipped before anything is drawn.
  EXPECT_TRUE(a.paint(StageQuality::full, {0, 360}).ops().empty());
  EXPECT_TRUE(a.paint(StageQuality::full, {640, 0}).ops().empty());
}

// The largest difference of any channel between two images of one size
// and format.
int levelsApart(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* pa = a.constScanLine(y);
    const uchar* pb = b.constScanLine(y);
    // In the 32-bit formats used here each byte is one channel, so a walk over the bytes compares
    // alpha as well as colour. The bytes are promoted to int before the subtraction, so a negative
    // difference survives until std::abs.
    for (qsizetype i = 0; i < a.bytesPerLine(); ++i) most = std::max(most, std::abs(pa[i] - pb[i]));
  }
  return most;
}

// Qt's own drawing of `draw` (recorded into a picture, another engine, so
// nothing is kept, and played back on the raster engine), then `draw` on
// the raster engine the first time and again.
template <class Draw>
std::array<QImage, 3> threeWays(QSize size, double ratio, QPointF shift, Draw&& draw) {
  QPicture picture;
  {
    // This painter must be finished before the picture can be played back, hence its own scope.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  std::array<QImage, 3> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The image is sized in device pixels and then told its ratio, so the drawing keeps logical
    // coordinates: 160 x 90 at ratio 2 becomes 320 x 180 pixels.
    out[i] = QImage((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    out[i].setDevicePixelRatio(ratio);
    out[i].fill(QColor(0xE8, 0xD8, 0xC0));
    QPainter p(&out[i]);
    p.setRenderHint(QPainter::Antialiasing);
    // The shift applies equally to the played picture and to the direct drawings, so kept pictures
    // are also tried at fractions of a pixel.
    p.translate(shift);
    if (i == 0)
      picture.play(&p);
    else
      draw(p);
  }
  return out;
}

TEST(ClayFinish, KeptPicturesGiveTheDrawingsPixels) {
  const LiquidLook rest{.fill = clay().raised, .rimColor = clay().text, .accent = clay().primary};
  LiquidLook selected = rest;
  selected.selected = true;
  LiquidLook disabled = rest;
  disabled.disabled = true;
  LiquidLook pressed = rest;
  pressed.press = 0.8;
  const struct {
    QRectF rect;
    const LiquidLook* look;
    bool fill;
    QPointF shift;
    double ratio;
  } cases[] = {
      {{10, 10, 120, 60}, &rest, true, {0, 0}, 1},
      {{10, 10, 120, 60}, &rest, true, {0.37, 0.71}, 1},
      {{10.5, 12.25, 90, 50}, &selected, true, {0, 0}, 1},
      {{10, 10, 120, 60}, &disabled, true, {0, 0}, 1},
      {{10, 10, 120, 60}, &rest, false, {0, 0}, 1},
      {{10, 10, 120, 60}, &rest, true, {0.5, 0}, 2},
      {{10, 10, 20, 20}, &rest, true, {0, 0}, 1},
      {{10, 10, 120, 60}, &pressed, true, {0, 0}, 1},
  };
  for (const auto& c : cases) {
    const auto drawn = threeWays({160, 90}, c.ratio, c.shift, [&](QPainter& p) {
      paintClayFinish(p, clayOutline(c.rect), c.rect, *c.look, c.fill);
    });
    // Index 1 is the first direct drawing and index 2 the repeat, which may take what the first
    // one kept. Both are held against Qt's own result, not against each other.
    for (const std::size_t i : {1u, 2u})
      EXPECT_LE(levelsApart(drawn[i], drawn[0]), 2)
          << i << ": " << c.rect.x() << " " << c.shift.x() << " " << c.ratio;
  }
}

// The wave's ring is stroked stitch by stitch through a mask on the raster
// engine; stitches meet at the circle's seam and share smoothed edge pixels
// with their neighbours, where one fill of the path sums their coverage.
TEST(ClayWave, RingStitchesGiveThePathsPixels) {
  const struct {
    double size, age;
    QPointF shift;
    double ratio;
  } cases[] = {
      {30, 0, {0, 0}, 1},        {30, 0.05, {0.3, 0.6}, 1}, {64, 0.2, {0, 0}, 1},
      {90, 0.4, {0.5, 0.25}, 1}, {30, 0.02, {0, 0}, 2},     {50, 0.3, {0.25, 0}, 2},
      {64, 0.56, {0, 0}, 1},     {64, 0.58, {0, 0}, 2},
  };
  for (const auto& c : cases) {
    const auto drawn = threeWays({240, 240}, c.ratio, c.shift, [&](QPainter& p) {
      // The centre is off the pixel grid even when the shift is zero, so stitch edges fall on
      // partly covered pixels.
      clayWave(p, {120.3, 119.7}, 3, clay(), false, c.size, c.age, 1, 1);
    });
    for (const std::size_t i : {1u, 2u})
      EXPECT_LE(levelsApart(drawn[i], drawn[0]), 1)
          << i << ": " << c.size << " " << c.age << " " << c.ratio;
  }
}

TEST(ClayAmbient, StitchPicturesStayWithinTwoLevelsOfTheDrawing) {
  for (const double ratio : {1.0, 2.0}) {
    // Each side has its own clock and drive, so painting one cannot advance the other. The layers
    // outlive the time loop, which lets later frames use pictures made by earlier ones, and start
    // empty for each pixel ratio.
    Ambient kept, drawn;
    ClayAmbientLayers layers;
    for (const double t : {0.0, 0.35, 7.0, 7.02}) {
      kept.clock.set(t);
      drawn.clock.set(t);
      QImage images[2];
      for (int i = 0; i < 2; ++i) {
        images[i] =
            QImage((QSizeF(640, 360) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        images[i].setDevicePixelRatio(ratio);
        images[i].fill(QColor(0xE8, 0xD8, 0xC0));
        QPainter p(&images[i]);
        if (i == 0)
          ClayAmbientPainter(&kept.clock, StageQuality::full, kept.drive, &layers)
              .paint(p, {640, 360});
        else
          ClayAmbientPainter(&drawn.clock, StageQuality::full, drawn.drive).paint(p, {640, 360});
      }
      EXPECT_LE(levelsApart(images[0], images[1]), 2) << ratio << " " << t;
    }
    // Proves that kept pictures were really laid. Without this the comparison would also pass if
    // both sides drew every stitch directly.
    EXPECT_GT(layers.stitchPictures.draws(), 0);
  }
}

// Only the parts of the border's picture that hold stitches are laid each
// frame: every pixel outside them is clear, and on a large stage they are
// a small share of it (sizes whose edges fall inside a tile and on one).
TEST(ClayAmbient, TheBorderPartsHoldEveryStitch) {
  const struct {
    QSize size;
    double share;  // at most, of the stage
  } cases[] = {{{1280, 720}, 0.5}, {{640, 360}, 0.75}, {{301, 199}, 1.0}};
  for (const auto& [size, share] : cases) {
    SCOPED_TRACE(size.width());
    Ambient felt;
    ClayAmbientLayers layers;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    // One frame is enough to fill layers.border and layers.borderParts, which are all the rest of
    // the test reads.
    ClayAmbientPainter(&felt.clock, StageQuality::full, felt.drive, &layers).paint(p, QSizeF(size));
    p.end();
    const QImage& border = layers.border;
    ASSERT_EQ(border.size(), size);
    const QRegion parts = [&] {
      QRegion r;
      // Merging into a region removes overlaps, so the area summed below counts each pixel once.
      for (const QRect& part : layers.borderParts) r += part;
      return r;
    }();
    int stray = 0;
    for (int y = 0; y < border.height(); ++y) {
      for (int x = 0; x < border.width(); ++x) {
        // A clear pixel reads as 0, so any other value outside the parts is a piece of stitch that
        // would be missing from the frame.
        if (border.pixel(x, y) != 0 && !parts.contains(QPoint(x, y))) ++stray;
      }
    }
    EXPECT_EQ(stray, 0);
    qint64 area = 0;
    for (const QRect& part : parts) area += qint64(part.width()) * part.height();
    EXPECT_GT(area, 0);
    // At 1280 x 720 the parts must cover fewer than 460800 pixels. Even the smallest stage, with a
    // share of 1, has to leave something out because the comparison is strict.
    EXPECT_LT(double(area), share * size.width() * size.height());
  }
}

// The felt's own shapes at its own places and scales (the stage's bits
// with their kept stitch pictures and without, plate seams of settling
// sizes, bits, card backs) drawn with the fast fills and by Qt alone, over
// a ground whose every channel varies: the same bytes.
TEST(ClayShapes, TheFastFillsGiveQtsBytes) {
  const LiquidLang& lang = LiquidLang::of(LiquidStyle::clay);
  const auto ambient = [](double t, bool kept) {
    return [t, kept](QPainter& p, QSize size) {
      // Fixture and layers are built anew for each call, so the run with fast fills cannot reuse
      // pictures made by the run without them.
      Ambient a;
      a.clock.set(t);
      ClayAmbientLayers layers;
      ClayAmbientPainter(&a.clock, StageQuality::full, a.drive, kept ? &layers : nullptr)
          .paint(p, size);
    };
  };
  const auto seam = [&lang](QPointF centre, double w, double h, double scale) {
    return [=, &lang](QPainter& p, QSize) {
      // Moving first and scaling second makes the seam grow about its own centre; the other order
      // would scale the centre's position too.
      p.translate(centre);
      p.scale(scale, scale);
      clayPlateSeam(p, {0, 0}, clay().good, lang, w, h, 1);
    };
  };
  const auto bits = [](QPointF shift, double alpha) {
    return [=](QPainter& p, QSize) {
      // Ten bits in two rows of five, both buttons included. With no shift, i = 7 lands in column
      // 2 of row 1, at (140, 100).
      for (int i = 0; i < 10; ++i)
        clayBit(p, i, shift + QPointF(30 + 55 * (i % 5), 40 + 60 * (i / 5)), kClayBitColours[i % 5],
                alpha, 0);
    };
  };
  const struct {
    const char* name;
    QSize size;
    double ratio;
    std::function<void(QPainter&, QSize)> draw;
  } cases[] = {
      {"stage at 0 s", {1280, 720}, 1, ambient(0, true)},
      {"stage at 7.02 s", {1280, 720}, 1, ambient(7.02, true)},
      {"stage at 31.3 s, no pictures", {1280, 720}, 1, ambient(31.3, false)},
      {"small stage at 3.1 s", {640, 360}, 1, ambient(3.1, true)},
      {"stage at pixel ratio 2", {640, 360}, 2, ambient(5.5, true)},
      {"seam settled", {300, 200}, 1, seam({150.3, 100.7}, 100, 100, 1)},
      {"seam settling", {300, 200}, 1, seam({150, 100}, 100.37, 99.61, 1)},
      {"wide seam", {300, 200}, 1, seam({150.5, 100.25}, 260, 130, 1)},
      {"small seam", {300, 200}, 1, seam({150, 100}, 31, 40, 1)},
      {"seam popping", {300, 200}, 1, seam({150.2, 99.9}, 100, 100, 1.37)},
      {"seam at pixel ratio 2", {300, 200}, 2, seam({150.3, 100.7}, 100, 100, 1)},
      {"bits", {300, 200}, 1, bits({0, 0}, 0.9)},
      {"bits between pixels", {300, 200}, 1, bits({0.31, 0.77}, 0.35)},
      {"card backs",
       {300, 200},
       1,
       [](QPainter& p, QSize) {
         clayCardBack(p, {60.4, 70.2}, clay(), 90);
         clayCardBack(p, {200, 100.5}, clay(), 150);
       }},
  };
  // The bits are drawn on this thread, where the fast fills are turned off.
  QThreadPool* pool = QThreadPool::globalInstance();
  // The pool belongs to the whole process, so its limit is remembered here and put back after the
  // last case.
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(0);
  for (const auto& c : cases) {
    QImage images[2];
    for (int i = 0; i < 2; ++i) {
      QImage& image = images[i];
      image = QImage(c.size * c.ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Colour and alpha change from pixel to pixel, so a blending error cannot hide on a flat
        // ground. Pixel (60, 30) gets red 44, green 74, blue 90 and alpha 225, premultiplied
        // because the image format expects it.
        for (int x = 0; x < image.width(); ++x)
          line[x] = qPremultiply(qRgba((x * 5) % 256, (y * 11) % 256, (x + y) % 256, 255 - y % 97));
      }
      // The first image is Qt alone and the second uses the fast fills; the switch has to be set
      // before the drawing starts.
      RasterFill::setEnabled(i == 1);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      c.draw(p, c.size);
    }
    // Turns the fast fills on again whatever the last pass used, so later code does not depend on
    // the loop's order.
    RasterFill::setEnabled(true);
    EXPECT_EQ(levelsApart(images[0], images[1]), 0) << c.name;
  }
  pool->setMaxThreadCount(threads);
}

}  // namespace
}  // namespace qv::stage
