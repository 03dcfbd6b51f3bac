/*
 * Pins down the retro pack's drawing in three layers: the pixel primitives, the composed shape
 * built from them, and the backdrop that caches its layers. Most tests paint into a recording
 * device inside a block, so that the painter has ended before the operations are read. The hard
 * strokes are instead compared pixel by pixel on real images with what a plain Qt pen gives. The
 * backdrop tests drive a clock by hand and watch the painter's record counters to see when a layer
 * is drawn anew.
 */
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

// Keeps the order of the operations, so a test can match the results by index.
std::vector<QRectF> boundsOf(const std::vector<PaintOp>& ops) {
  std::vector<QRectF> out;
  for (const auto& op : ops) out.push_back(op.devicePath().boundingRect());
  return out;
}

TEST(RetroPrimitives, NotchedRectangles) {
  struct Case {
    QRectF rect;
    double step;
    QRectF bounds;
    double notch;
  };
  // In the last row the edges are rounded, not the size: left 0.4 goes to 0, top 0.6 to 1, right
  // 30.6 to 31 and bottom 31.0 stays, giving 31 by 30. A quarter of 30 is 7.5, which is cut to 7
  // and wins over the step of 8.
  const Case cases[] = {
      {{10, 10, 1, 20}, 4, {10, 10, 2, 20}, 1},        // 1 px wide acts as 2
      {{0, 0, 2, 2}, 4, {0, 0, 2, 2}, 1},              // 1 px notches at least
      {{0, 0, 100, 40}, 4, {0, 0, 100, 40}, 4},        // the step
      {{0, 0, 100, 10}, 4, {0, 0, 100, 10}, 2},        // a quarter of the shorter side
      {{0.4, 0.6, 30.2, 30.4}, 8, {0, 1, 31, 30}, 7},  // edges rounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notch);
    const QPainterPath p = retroPath(c.rect, c.step);
    EXPECT_EQ(p.boundingRect(), c.bounds);
    // The outline starts on the top edge just past the left notch, so the first element shows the
    // notch size directly.
    const QPointF first = p.elementAt(0);
    EXPECT_EQ(first, QPointF(c.bounds.left() + c.notch, c.bounds.top()));
    // A point 0.4 px in from the corner lies inside even the smallest notch of 1 px, so it must be
    // outside the shape.
    EXPECT_FALSE(p.contains(c.bounds.topLeft() + QPointF(0.4, 0.4)));
  }
}

TEST(RetroPrimitives, SnapsToEvenNumbersAndCheckersLineUpByPosition) {
  // Halves go away from zero: 3 / 2 is 1.5 and becomes 2, giving 4, and -1 / 2 becomes -1, giving
  // -2. For 4.9 the half is 2.45, which goes down to 2 and gives 4.
  EXPECT_EQ(snap2(3), 4);
  EXPECT_EQ(snap2(1), 2);
  EXPECT_EQ(snap2(-1), -2);
  EXPECT_EQ(snap2(4.9), 4);
  // Two checkers side by side form one board: the cell at x = 6 of the
  // second is the colour its place on the first board would have had.
  std::vector<QRectF> whole, a, b;
  // The cells are appended to the vector passed in. A 12 by 4 board has 6 by 2 places of 2 px and
  // fills every other one, hence the 6 checked below.
  retroCheckerRects(QRectF(0, 0, 12, 4), 2, whole);
  retroCheckerRects(QRectF(0, 0, 6, 4), 2, a);
  retroCheckerRects(QRectF(6, 0, 6, 4), 2, b);
  a.insert(a.end(), b.begin(), b.end());
  // The two halves are joined one after the other while the whole board comes in its own order, so
  // both lists are sorted before comparing.
  auto key = [](const QRectF& r) { return std::pair(r.x(), r.y()); };
  std::sort(whole.begin(), whole.end(), [&](auto& l, auto& r) { return key(l) < key(r); });
  std::sort(a.begin(), a.end(), [&](auto& l, auto& r) { return key(l) < key(r); });
  EXPECT_EQ(a, whole);
  EXPECT_EQ(whole.size(), 6u);
  // The last column and row are cut at the rectangle.
  std::vector<QRectF> odd;
  retroCheckerRects(QRectF(0, 0, 3, 3), 2, odd);
  EXPECT_EQ(odd, (std::vector<QRectF>{{0, 0, 2, 2}, {2, 2, 1, 1}}));
}

TEST(RetroPrimitives, PixelBlocksSitOnTheTwoPixelGrid) {
  RecordingDevice device;
  {
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    // It is the block's corner that is snapped: for a 4 px block 5 - 2 is 3 and moves to 4, while
    // 6 - 2 is already 4, so both centres give the same block. At 6 px, 5 - 3 is 2 and stays.
    retroBit(p, {5, 5}, kRetroPlum, 0.5);
    // Opacity above 1 is held at 1, and the two calls after this one, at 0 and below, draw
    // nothing. That leaves two fills from four calls.
    retroBit(p, {6, 6}, kRetroPlum, 2);
    retroBit(p, {6, 6}, kRetroPlum, 0);
    retroBit(p, {6, 6}, kRetroPlum, -1);
    EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing));  // put back
  }
  const auto fills = device.fills();
  ASSERT_EQ(fills.size(), 2u);
  for (const auto& op : fills) {
    EXPECT_EQ(op.devicePath().boundingRect(), QRectF(4, 4, 4, 4));
    EXPECT_FALSE(op.antialiased);
  }
  EXPECT_EQ(fills[0].brush.color(), qcolor(kRetroPlum, 0.5));
  EXPECT_EQ(fills[1].brush.color(), qcolor(kRetroPlum, 1));
  EXPECT_EQ(retroBitRect({5, 5}, 6), QRectF(2, 2, 6, 6));
}

TEST(RetroPrimitives, ShakesInFifteenStepsASecondDownToNothing) {
  struct Case {
    double t;
    double want;
  };
  // The step is the whole part of 15 t. The sign flips on every step and the size shrinks by step
  // / 4.05, where 4.05 is 0.27 s times 15. At 0.269 the step is 4, so the offset is 4 × (1 - 4 /
  // 4.05), about 0.05, and from 0.27 on it is exactly 0. The added 1e-9 puts a time safely past
  // its step boundary.
  for (const Case c : {Case{0, 4}, Case{0.05, 4}, Case{1.0 / 15 + 1e-9, -4 * (1 - 1 / 4.05)},
                       Case{2.0 / 15 + 1e-9, 4 * (1 - 2 / 4.05)}, Case{0.269, 4 * (1 - 4 / 4.05)},
                       Case{0.27, 0}, Case{1, 0}}) {
    EXPECT_NEAR(retroShake(c.t), c.want, 1e-9) << c.t;
  }
  // The optional arguments are the starting offset and the length in milliseconds, while the time
  // itself is in seconds.
  EXPECT_EQ(retroShake(0, 8, 460), 8);
  EXPECT_EQ(retroShake(0.46, 8, 460), 0);
}

TEST(RetroPrimitives, SegmentedBars) {
  struct Case {
    double width;
    double v;
    int lit;
  };
  // A 60 px track has 54 px left after an inset of 3 on each side, room for nine segments at a
  // pitch of 6. Half of nine is 4.5 and lights 5, and any value above zero lights at least one.
  // Values outside 0 to 1 are held to that range.
  for (const Case c : {Case{60, 1, 9}, Case{60, 1.7, 9}, Case{60, 0.001, 1}, Case{60, 0.5, 5},
                       Case{60, 0, 0}, Case{60, -0.2, 0}, Case{14, 1, 1}, Case{13, 1, 0}}) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.v);
    const QRectF track(10, 10, c.width, 12);
    EXPECT_EQ(retroBarLit(track, c.v), c.lit);
    RecordingDevice device;
    {
      QPainter p(&device);
      paintRetroBar(p, track, kRetroGreen, c.v);
    }
    const auto segments = boundsOf(device.fills());
    // The painted segments must agree with retroBarLit, so the count and the drawing cannot drift
    // apart unnoticed.
    ASSERT_EQ(static_cast<int>(segments.size()), c.lit);
    for (int k = 0; k < c.lit; ++k)
      EXPECT_EQ(segments[static_cast<std::size_t>(k)], QRectF(13 + 6 * k, 13, 4, 6));
  }
  // A track under 2 px high after the inset draws nothing.
  EXPECT_EQ(retroBarLit(QRectF(0, 0, 60, 7), 1), 0);
}

// How many pixels of two pictures differ.
int differing(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return n;
}

TEST(RetroPrimitives, HardStrokesOnTheRasterCoverWhatThePenWould) {
  struct Case {
    QRectF rect;
    double step, width, alpha;
  };
  // The translucent cases matter most: a pixel covered by two pieces of the same stroke would come
  // out darker than under the pen, so a perfect match also shows that the pieces do not overlap.
  for (const Case c : {Case{{10, 10, 60, 40}, 4, 2, 1}, Case{{10, 10, 60, 40}, 4, 4, 0.5},
                       Case{{11, 9, 9, 13}, 4, 4, 0.6}, Case{{10, 10, 80, 80}, 8, 2, 0.3}}) {
    SCOPED_TRACE(c.rect.width());
    const QPainterPath path = retroPath(c.rect, c.step);
    // Both images are filled before use because a new QImage has undefined contents. Filling one
    // does not touch the other, as Qt separates shared pixels on the first write.
    QImage hard(100, 100, QImage::Format_ARGB32_Premultiplied), pen = hard;
    hard.fill(Qt::white);
    pen.fill(Qt::white);
    {
      QPainter p(&hard);
      HardPaint(p).stroke(path, kRetroPlum, c.alpha, c.width);
    }
    {
      QPainter p(&pen);
      p.setPen(
          QPen(qcolor(kRetroPlum, c.alpha), c.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.drawPath(path);
    }
    EXPECT_EQ(differing(hard, pen), 0);
  }
  for (const QLineF l : {QLineF(10, 50, 90, 50), QLineF(10, 10, 90, 90)}) {
    QImage hard(100, 100, QImage::Format_ARGB32_Premultiplied), pen = hard;
    hard.fill(Qt::white);
    pen.fill(Qt::white);
    {
      QPainter p(&hard);
      HardPaint(p).line(l.p1(), l.p2(), kRetroGreen, 0.5, 6);
    }
    {
      QPainter p(&pen);
      p.setPen(QPen(qcolor(kRetroGreen, 0.5), 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.drawLine(l);
    }
    // Edge pixels of a slanted line may round the other way.
    EXPECT_LE(differing(hard, pen), l.dy() == 0 ? 0 : 40);
  }
}

// Tally of one painted shape by part, so that tests can state which parts are present without
// fixing their exact geometry.
struct ShapeParts {
  int shadow = 0, fill = 0, highlight = 0, shade = 0, rims = 0, innerRims = 0;
  double rimWidth = 0;
  bool antialiased = false;
};

// Paints the shape once and sorts each operation by outline, colour and position. Use rectangles
// with whole coordinates: retroPath rounds its edges, and the fill is recognised by having exactly
// the bounds of r.
ShapeParts shapeParts(const QRectF& r, LiquidLook look, bool fill = true) {
  RecordingDevice device;
  {
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    paintRetro(p, retroPath(r, 4), LiquidLang::of(LiquidStyle::retro), look, fill);
  }
  ShapeParts parts;
  for (const auto& op : device.ops()) {
    parts.antialiased |= op.antialiased;
    const QRectF b = op.devicePath().boundingRect();
    if (op.strokes()) {
      // An outline more than 1 px narrower than the shape is the inner rim, anything else the
      // outer one.
      if (b.width() < r.width() - 1) {
        ++parts.innerRims;
      } else {
        ++parts.rims;
        parts.rimWidth = op.pen.widthF();
      }
    } else if (op.brush.color().rgb() == QColor::fromRgba(kRetroInk).rgb() &&
               b.top() >= r.top() + 4) {
      ++parts.shadow;
    } else if (b.height() == 2 && b.top() == r.top() + 1) {
      ++parts.highlight;
    } else if (b == r) {
      ++parts.fill;
    } else {
      ++parts.shade;
    }
  }
  return parts;
}

TEST(RetroShape, PartsBySizeAndEmphasis) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::retro);
  LiquidLook look{.fill = pal.raised,
                  .rimColor = pal.text,
                  .accent = pal.primary,
                  .good = pal.good,
                  .bad = pal.bad};
  // Parts appear with size: 10 px has shadow, fill and rim, 20 px adds highlight and shade, and 30
  // px adds the inner rim when the look is emphasised.
  const ShapeParts small = shapeParts({0, 0, 10, 10}, look);
  EXPECT_GT(small.shadow, 0);
  EXPECT_EQ(small.fill, 1);
  EXPECT_EQ(small.highlight, 0);
  EXPECT_EQ(small.shade, 0);
  EXPECT_EQ(small.rims, 1);
  EXPECT_EQ(small.rimWidth, 2);
  EXPECT_FALSE(small.antialiased);

  // The look is changed in place and stays selected for all the cases below, including the
  // disabled one.
  look.selected = true;
  const ShapeParts medium = shapeParts({0, 0, 20, 20}, look);
  EXPECT_EQ(medium.highlight, 1);
  EXPECT_GT(medium.shade, 0);
  EXPECT_EQ(medium.innerRims, 0);
  EXPECT_EQ(medium.rimWidth, 4);  // doubled when emphasised

  EXPECT_EQ(shapeParts({0, 0, 30, 30}, look).innerRims, 1);
  // With the fill turned off the inner rim goes as well.
  EXPECT_EQ(shapeParts({0, 0, 30, 30}, look, false).innerRims, 0);

  look.disabled = true;
  const ShapeParts dim = shapeParts({0, 0, 30, 30}, look);
  EXPECT_EQ(dim.shadow, 0);  // no shadow when disabled

  RecordingDevice device;
  {
    QPainter p(&device);
    paintRetro(p, retroPath({0, 0, 5, 40}, 4), LiquidLang::of(LiquidStyle::retro), look);
  }
  EXPECT_TRUE(device.ops().empty());  // under 6 px across
}

TEST(RetroShape, RimIsDarkenedTowardTheInkUnlessEmphasised) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::retro);
  LiquidLook look{.fill = pal.raised,
                  .rimColor = pal.primary,
                  .accent = pal.secondary,
                  .good = pal.good,
                  .bad = pal.bad};
  // Paints without fill and reads the first stroke, which at 20 px is the outer rim. If nothing
  // were stroked, at would throw and fail the test instead of reading past the end.
  auto rimOf = [&](const LiquidLook& l) {
    RecordingDevice device;
    {
      QPainter p(&device);
      paintRetro(p, retroPath({0, 0, 20, 20}, 4), LiquidLang::of(LiquidStyle::retro), l, false);
    }
    return device.strokes().at(0).pen.color();
  };
  // The plain rim is the rim colour moved 0.78 of the way to the ink. A win takes the good colour
  // unchanged instead, so neither the darkening nor the given rim colour shows.
  EXPECT_EQ(rimOf(look), qcolor(lerpArgb(pal.primary, kRetroInk, 0.78)));
  look.win = true;
  EXPECT_EQ(rimOf(look), qcolor(pal.good));
}

// The base and dither layers as the painter records them.
struct Backdrop {
  // Passes the addresses of members to each other, so the declaration order below matters: the
  // governor and the clock come before the drive, and the drive before the painter that uses it.
  explicit Backdrop(StageQuality q = StageQuality::full, Argb tint = kTransparent)
      : drive(&flashes), painter(drive, tint, &clock, q, 3) {}
  // The image is thrown away; the tests read the painter's counters afterwards, not the pixels.
  void paint(QSizeF size = {320, 180}) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    painter.paint(p, size);
  }
  fx::FlashGovernor flashes;
  base::ValueNotifier<double> clock{0.0};
  AmbientDrive drive;
  RetroBackdropPainter painter;
};

TEST(RetroBackdrop, AFortyPixelFieldHasFiveGridLinesEachWay) {
  RecordingDevice device({40, 40});
  {
    QPainter p(&device);
    RetroBackdropPainter::paintBase(p, {40, 40}, StageQuality::full, kTransparent);
  }
  int vertical = 0, horizontal = 0;
  for (const auto& op : device.fills()) {
    // Grid lines are found by their colour, ink at 0.035, and then by being 1 px thick and as long
    // as the field. Lite quality must not contain that colour at all.
    if (op.brush.color() != qcolor(kRetroInk, 0.035)) continue;
    const QRectF b = op.devicePath().boundingRect();
    if (b.width() == 1 && b.height() == 40) ++vertical;
    if (b.height() == 1 && b.width() == 40) ++horizontal;
  }
  EXPECT_EQ(vertical, 5);
  EXPECT_EQ(horizontal, 5);

  RecordingDevice lite({40, 40});
  {
    QPainter p(&lite);
    RetroBackdropPainter::paintBase(p, {40, 40}, StageQuality::lite, withAlpha(kRetroAmber, 0.2));
  }
  for (const auto& op : lite.fills()) EXPECT_NE(op.brush.color(), qcolor(kRetroInk, 0.035));
  // The tint over everything, last.
  EXPECT_EQ(lite.fills().back().brush.color(), qcolor(kRetroAmber, 0.2));
  EXPECT_EQ(lite.fills().back().devicePath().boundingRect(), QRectF(0, 0, 40, 40));
}

TEST(RetroBackdrop, DitherCellsStayTowardTheEdges) {
  // Lite quality uses larger cells, 12 px in place of 8, which means fewer of them to fill.
  for (const auto& [quality, cell] :
       {std::pair{StageQuality::full, 8.0}, std::pair{StageQuality::lite, 12.0}}) {
    RecordingDevice device({320, 180});
    {
      QPainter p(&device);
      AmbientFrame frame;
      frame.density = 1;
      frame.strength = 1;
      RetroBackdropPainter::paintAmbient(p, {320, 180}, 0, frame, quality, 3);
    }
    const auto cells = device.fills();
    ASSERT_FALSE(cells.empty());
    for (const auto& op : cells) {
      const QRectF b = op.devicePath().boundingRect();
      EXPECT_EQ(b.width(), cell);
      EXPECT_EQ(op.brush.color(), qcolor(kWhite, 0.06));
      // Nothing within 0.55 of the centre in normalised units.
      const double fx = (b.left() / 320 - 0.5) / 0.5, fy = (b.top() / 180 - 0.5) / 0.5;
      EXPECT_GT(std::hypot(fx, fy), 0.55);
    }
  }
}

TEST(RetroBackdrop, BaseOncePerSizeAndDitherAtMostTwicePerAmbientSecond) {
  Backdrop b;
  b.paint();
  EXPECT_EQ(b.painter.baseRecords(), 1);
  EXPECT_EQ(b.painter.ambientRecords(), 1);
  // Ten seconds of frames at 60 Hz: the ambient clock runs at speed 1 (hero).
  for (int frame = 1; frame <= 600; ++frame) {
    b.clock.set(frame / 60.0);
    b.paint();
  }
  EXPECT_EQ(b.painter.baseRecords(), 1);
  // The drive starts from its rest time and not from zero, so that has to be taken off to get the
  // time elapsed.
  const double ambientSeconds = b.drive.time - AmbientDrive::kRestTime;
  EXPECT_NEAR(ambientSeconds, 10, 0.05);
  EXPECT_LE(b.painter.ambientRecords(), 1 + static_cast<int>(std::ceil(2 * ambientSeconds)));
  EXPECT_GE(b.painter.ambientRecords(), 19);
  // A new size makes the stored base unusable, so it is recorded a second time.
  b.paint({400, 200});
  EXPECT_EQ(b.painter.baseRecords(), 2);

  // A new tint records the base again; the same one does not.
  EXPECT_FALSE(b.painter.configure(kTransparent, &b.clock, StageQuality::full, 3));
  EXPECT_TRUE(b.painter.configure(withAlpha(kRetroGreen, 0.16), &b.clock, StageQuality::full, 3));
  b.paint({400, 200});
  EXPECT_EQ(b.painter.baseRecords(), 3);
}

TEST(RetroBackdrop, StillWithoutAClockAndNothingForAnEmptyArea) {
  Backdrop b;
  // Without a clock the drive has nothing to follow: the clock still ticks in the loop, but the
  // ambient time stays at rest and the dither is recorded just once.
  b.painter.configure(kTransparent, nullptr, StageQuality::full, 3);
  for (int frame = 0; frame < 120; ++frame) {
    b.clock.set(frame / 60.0);
    b.paint();
  }
  EXPECT_EQ(b.painter.ambientRecords(), 1);
  EXPECT_EQ(b.painter.ambientStep(), RetroBackdropPainter::stepOf(AmbientDrive::kRestTime));

  RecordingDevice device;
  {
    QPainter p(&device);
    // One zero side is enough to skip the painting, whichever side it is.
    b.painter.paint(p, {0, 100});
    b.painter.paint(p, {100, 0});
  }
  EXPECT_TRUE(device.ops().empty());
  // Steps are half seconds and wrap after 40 s, giving 80 of them: 39.9 × 2 is 79.8 and gives step
  // 79, while 40.2 × 2 is 80.4 and comes round to 0.
  EXPECT_EQ(RetroBackdropPainter::stepOf(40.2), 0);
  EXPECT_EQ(RetroBackdropPainter::stepOf(39.9), 79);
}

// Calm is fully transparent, so it leaves the base colours as they are. The tense and victory
// values are the same tints the base tests above pass in by hand.
TEST(RetroBackdrop, MoodTints) {
  EXPECT_EQ(retroMoodTint(StageMood::calm), kTransparent);
  EXPECT_EQ(retroMoodTint(StageMood::tense), withAlpha(kRetroAmber, 0.2));
  EXPECT_EQ(retroMoodTint(StageMood::victory), withAlpha(kRetroGreen, 0.16));
  EXPECT_EQ(retroMoodTint(StageMood::defeat), withAlpha(kRetroRed, 0.16));
}

}  // namespace
}  // namespace qv::stage
