/*
 * Runs the retro handheld drawing functions against a recording paint device and checks what was
 * recorded: how many fills and strokes, where they land on the pixel grid, their colours,
 * opacities and pen widths. A test passes a draw callback to record(), then reduces the result
 * with filled(), which picks fills by colour, or measures returned paths with length(). Many tests
 * walk a table of cases placed just before and after a step, because these effects move in coarse
 * steps rather than smoothly. The streak label test works on real pixels instead, comparing a
 * direct raster drawing with a replayed QPicture.
 */
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <memory>

#include <set>

#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::RecordingDevice;

const PackPalette& pal() {
  return PackPalette::of(LiquidStyle::retro);
}

// A recording that can be handed back from a helper.
class Recorded {
 public:
  // A paint device cannot be copied, so it lives on the heap and the wrapper moves out of record()
  // by handing over the pointer.
  explicit Recorded(QSize size) : device_(std::make_unique<RecordingDevice>(size)) {}
  RecordingDevice& device() { return *device_; }
  // This reference points into the device, so the Recorded must outlive it; fills() and strokes()
  // return copies and may be taken from a temporary.
  const std::vector<testing::PaintOp>& ops() const { return device_->ops(); }
  std::vector<testing::PaintOp> fills() const { return device_->fills(); }
  std::vector<testing::PaintOp> strokes() const { return device_->strokes(); }

 private:
  std::unique_ptr<RecordingDevice> device_;
};

template <class Draw>
Recorded record(Draw&& draw) {
  Recorded device({600, 600});
  {
    // The inner scope ends the painter before the device is handed back and read.
    QPainter p(&device.device());
    // Smoothing starts switched on, so an operation recorded without it shows that the drawing
    // code turned it off itself.
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  return device;
}

// Fills in one colour, as device rectangles.
std::vector<QRectF> filled(const Recorded& d, Argb colour) {
  // The comparison uses rgb(), which ignores alpha, so a faded fill still counts as its colour.
  // Drawing order is kept, which lets callers take front() as the first cell drawn.
  std::vector<QRectF> out;
  for (const auto& op : d.fills())
    if (op.brush.color().rgb() == qcolor(colour).rgb())
      out.push_back(op.devicePath().boundingRect());
  return out;
}

// Adds up the separate contours, so a mark made of two strokes gives their joint length.
double length(const QPainterPath& p) {
  const ContourMeasure m(p);
  double total = 0;
  for (const auto& c : m.contours()) total += c.length();
  return total;
}

TEST(RetroSprites, RowsShownAndCells) {
  const auto rows = retroGlyphRows(HeroGlyph::cross);
  // The expected counts come from the glyph's own rows, so the test holds if the sprite is redrawn
  // with other cells.
  int lit = 0, litTop3 = 0;
  for (int i = 0; i < 7; ++i)
    for (const char c : rows[static_cast<std::size_t>(i)]) {
      lit += c == '#';
      if (i < 3) litTop3 += c == '#';
    }
  struct Case {
    std::optional<int> shown;
    int cells;
  };
  // Zero rows draw nothing, no value means the whole sprite, and 12 is more than the seven rows
  // there are and must stop at the last one.
  for (const Case c : {Case{0, 0}, Case{std::nullopt, lit}, Case{3, litTop3}, Case{12, lit}}) {
    const auto d = record([&](QPainter& p) {
      retroBitmap(p, rows, {100, 100}, pal().primary, 4, 1, c.shown);
    });
    EXPECT_EQ(static_cast<int>(filled(d, pal().primary).size()), c.cells);
    // Every cell has its shadow, shifted by max(cell / 2, 2).
    EXPECT_EQ(filled(d, kRetroInk).size(), filled(d, pal().primary).size());
  }
  const auto d = record([&](QPainter& p) { retroBitmap(p, rows, {101, 99}, pal().primary, 4); });
  const auto cells = filled(d, pal().primary);
  const auto shadow = filled(d, kRetroInk);
  // 7 × 4 = 28 wide around 101: the corner snaps to 88 (from 87).
  EXPECT_EQ(cells.front().topLeft(), QPointF(88, 86));
  // The shadow sits max(4 / 2, 2) = 2 px right of and below the cell at (88, 86). The 86 comes
  // from 99 − 14 = 85, snapped to the even grid like the x.
  EXPECT_EQ(shadow.front().topLeft(), QPointF(90, 88));
  for (const auto& op : d.ops()) EXPECT_FALSE(op.antialiased);

  EXPECT_EQ(retroGlyphCell(10), 2);
  EXPECT_EQ(retroGlyphCell(40), 8);
  const auto full = record([&](QPainter& p) {
    retroGlyph(p, HeroGlyph::cross, {100, 100}, pal().good, 10, 1, 1);
  });
  EXPECT_EQ(static_cast<int>(filled(full, pal().good).size()), lit);
  const auto some = record([&](QPainter& p) {
    retroGlyph(p, HeroGlyph::cross, {100, 100}, pal().good, 10, 1, 0.4);
  });
  EXPECT_EQ(filled(some, pal().good).size(), static_cast<std::size_t>(litTop3));  // ceil(2.8) rows
}

TEST(RetroHero, RingCounts) {
  struct Case {
    int streak;
    bool good;
    double intensity;
    int rings;
  };
  // For a good beat without a streak the count follows intensity: 0.2 gives 1, 0.5 gives 2 and 1
  // gives 3. A bad beat stays at one ring even at 1.6, and gets its second with a streak of 3, not
  // of 2.
  for (const Case c :
       {Case{3, true, 1, 3}, Case{0, true, 1, 3}, Case{0, true, 0.2, 1}, Case{0, true, 0.5, 2},
        Case{0, false, 1.6, 1}, Case{3, false, 1, 2}, Case{2, false, 1, 1}}) {
    EXPECT_EQ(retroRingCount(c.streak, c.good, c.intensity), c.rings)
        << c.streak << " " << c.good << " " << c.intensity;
  }
}

TEST(RetroHero, RingsLiveInSixStepsBetweenTheirWindows) {
  // Ring i shows for ages from 0.13 i + 0.8 / 6 to 0.13 i + 0.8.
  auto rings = [](double age) {
    return record([&](QPainter& p) {
             retroRings(p, {300, 300}, 3, true, true, false, 40, age, 1, pal().good);
           })
        .strokes();
  };
  struct Case {
    double age;
    int rings;
  };
  // The ages straddle the window edges. Ring 1 opens at 0.13 + 0.133 = 0.263, so 0.27 shows two;
  // ring 2 opens at 0.393, so 0.41 shows three. Ring 0 closes at 0.8, ring 1 at 0.93 and ring 2 at
  // 1.06, which takes the count back down to none at 1.07.
  for (const Case c : {Case{0.1, 0}, Case{0.14, 1}, Case{0.27, 2}, Case{0.41, 3}, Case{0.79, 3},
                       Case{0.81, 2}, Case{0.94, 1}, Case{1.05, 1}, Case{1.07, 0}}) {
    EXPECT_EQ(static_cast<int>(rings(c.age).size()), c.rings) << c.age;
  }
  // One ring alone: five sizes over its life, thick then thin, fading.
  std::set<double> sides;
  // A sixth of the 0.8 life lasts about 0.13, so steps of 0.01 land in each sixth. The first sixth
  // draws nothing, which leaves five distinct widths; the set drops the repeats within a step.
  for (double age = 0; age < 1; age += 0.01) {
    const auto one = record([&](QPainter& p) {
                       retroRings(p, {300, 300}, 0, true, true, false, 40, age, 0, pal().good);
                     }).strokes();
    ASSERT_LE(one.size(), 1u);
    if (!one.empty()) sides.insert(one[0].devicePath().boundingRect().width());
  }
  EXPECT_EQ(sides.size(), 5u);
  const auto thick = rings(0.2), thin = rings(0.7);
  EXPECT_EQ(thick.at(0).pen.widthF(), 4);
  EXPECT_EQ(thin.back().pen.widthF(), 2);
  // At 0.2 the first ring is a quarter through its life, held at the step 1/6, so its opacity is
  // (5 / 6) × 0.8, about 0.67.
  EXPECT_EQ(thick.at(0).pen.color(), qcolor(pal().good, (1 - 1.0 / 6) * 0.8));
}

// The defaults describe a local, counted beat without a streak; tests change just the flag they
// are about.
HeroPlate plateOf(bool good, int streak = 0, bool counted = true, bool remote = false) {
  HeroPlate p;
  p.beat.glyph = HeroGlyph::check;
  p.beat.good = good;
  p.beat.counted = counted;
  p.streak = streak;
  p.remote = remote;
  p.size = 64;
  return p;
}

TEST(RetroHero, PlateAppearsInQuarterStepsWithItsRimSolid) {
  const HeroPlate plate = plateOf(true);
  // An appearance of 0.24 is still below the first quarter, so nothing at all may be drawn, not
  // even the rim.
  EXPECT_TRUE(record([&](QPainter& p) {
                retroPlateBody(p, plate, {200, 200}, pal().good, 64, 1, 1, 0.24, 1, 0);
              })
                  .ops()
                  .empty());
  // 0.3 is held at 0.25. The 80 px body centred on (201, 199) would start at (161, 159), and its
  // corner snaps to (162, 160).
  const auto d = record([&](QPainter& p) {
    retroPlateBody(p, plate, {201, 199}, pal().good, 64, 1, 1, 0.3, 1, 0);
  });
  // The checks sit inside conditions, so without these flags a plate that drew no body or rim
  // would pass unnoticed.
  bool body = false, rim = false;
  for (const auto& op : d.ops()) {
    const QRectF b = op.devicePath().boundingRect();
    if (op.fills() && b == QRectF(162, 160, 80, 80)) {
      body = true;
      EXPECT_EQ(op.brush.color(), qcolor(kRetroCream, 0.25));
    }
    // The rim is picked out by its width and top edge, since other strokes may be recorded too.
    // Its opacity is 1 while the body is still at 0.25.
    if (op.strokes() && b.width() == 80 && b.top() == 160) {
      rim = true;
      EXPECT_EQ(op.pen.color(), qcolor(pal().good, 1));  // the win rim, doubled
      EXPECT_EQ(op.pen.widthF(), 4);
    }
  }
  EXPECT_TRUE(body);
  EXPECT_TRUE(rim);
  // A bad beat's rim is the lose colour.
  const auto bad = record([&](QPainter& p) {
    retroPlateBody(p, plateOf(false), {200, 200}, pal().bad, 64, 1, 1, 1, 1, 0.5);
  });
  EXPECT_FALSE(filled(bad, pal().bad).empty());  // the flash and the glyph
  bool redRim = false;
  for (const auto& op : bad.strokes()) redRim |= op.pen.color() == qcolor(pal().bad, 1);
  EXPECT_TRUE(redRim);
}

// On a raster image the label is drawn from glyphs laid out once; they give
// the pixels of its text drawn as text, which a recording replayed draws.
TEST(RetroHero, TheStreakLabelsGlyphsGiveItsTextsPixels) {
  // Covers labels of one and two digits.
  for (const int streak : {2, 7, 12, 99}) {
    const HeroPlate plate = plateOf(true, streak);
    auto plateOn = [&](QPainter& p) {
      // These painters do not come from record(), so the hint is set here, alike for both targets.
      p.setRenderHint(QPainter::Antialiasing);
      retroPlateBody(p, plate, {200.5, 150}, pal().good, 64, 1, 1, 1, 1, 0);
    };
    auto blank = [] {
      QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      return image;
    };
    QImage direct = blank();
    {
      QPainter p(&direct);
      plateOn(p);
    }
    // A QPicture is not a raster image, so painting on it takes the text route; replaying it then
    // rasterises that text onto a blank image of the same size and format.
    QPicture recorded;
    {
      // The painter has to end before play(), as a picture is complete only once its painter is
      // finished.
      QPainter p(&recorded);
      plateOn(p);
    }
    QImage replayed = blank();
    {
      QPainter p(&replayed);
      recorded.play(&p);
    }
    // The plate ends at y = 190; below it only the label is drawn.
    const QRect below(0, 192, 400, 108);
    // The plate is 80 px tall around y = 150 and so ends at 190; starting the crop at 192 keeps
    // its edge out of the comparison.
    const QImage label = direct.copy(below);
    // Two blank crops would also compare as equal, so the label must first be shown to have left
    // some pixels.
    bool inked = false;
    for (int y = 0; y < label.height() && !inked; ++y) {
      for (int x = 0; x < label.width() && !inked; ++x) inked = qAlpha(label.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(inked) << streak;
    EXPECT_EQ(testing::worstDifference(label, replayed.copy(below)), 0) << streak;
  }
}

TEST(RetroHero, StreakLabelOnlyForOwnCountedGoodStreaks) {
  struct Case {
    HeroPlate plate;
    bool label;
  };
  // The second, third and fourth rows each break one condition of the first: the beat is bad, not
  // counted, or remote. The last two find the shortest streak that gets a label, which is 2.
  const Case cases[] = {
      {plateOf(true, 3), true},         {plateOf(false, 3), false},
      {plateOf(true, 3, false), false}, {plateOf(true, 3, true, true), false},
      {plateOf(true, 1), false},        {plateOf(true, 2), true},
  };
  for (const Case& c : cases) {
    const auto d = record([&](QPainter& p) {
      retroPlateBody(p, c.plate, {200, 200}, pal().good, 64, 1, 1, 1, 1, 0);
    });
    int texts = 0;
    for (const auto& op : d.ops()) {
      if (op.kind != testing::PaintOp::Kind::text) continue;
      ++texts;
      EXPECT_EQ(op.text, QStringLiteral("x%1").arg(c.plate.streak));
      EXPECT_EQ(op.font.pixelSize(), 16);
    }
    EXPECT_EQ(texts, c.label ? 1 : 0) << c.plate.streak;
  }
  // Font sizes move in steps: between plate sizes 92 and 93 the label jumps from 16 to 24 px.
  EXPECT_EQ(retroStreakFontSize(92), 16);
  EXPECT_EQ(retroStreakFontSize(93), 24);
  EXPECT_EQ(retroStreakFontSize(124), 32);
}

TEST(RetroHero, ChargeBracketsCloseInFourSteps) {
  struct Case {
    double size, p, side;
  };
  // Progress is held at quarters, so 0.24 still leaves the brackets at the full 100; they span 82
  // at one half and 66 when closed.
  for (const Case c : {Case{100, 0, 100}, Case{100, 0.24, 100}, Case{100, 0.5, 82},
                       Case{100, 1, 66}, Case{20, 1, 14}}) {
    const double size = c.size, p = c.p, side = c.side;
    const auto d = record([&](QPainter& p2) {
      retroCharge(p2, {300, 300}, pal().good, size, 0.5, p);
    });
    const auto bars = filled(d, pal().good);
    // Four corner brackets of two arms each.
    ASSERT_EQ(bars.size(), 8u);
    // A null rectangle adds nothing to a union, so this grows into the outer bounds of the bars.
    // In the 20 px case these close to 14, where two 8 px arms along one side overlap.
    QRectF all;
    for (const auto& b : bars) {
      all = all.united(b);
      EXPECT_GE(std::max(b.width(), b.height()), 8);  // arms of at least 8 px
    }
    EXPECT_EQ(all.width(), side) << size << " " << p;
    EXPECT_EQ(d.fills().front().brush.color(), qcolor(pal().good, 0.5));
  }
}

TEST(RetroCards, BackOfAFortyPixelCard) {
  const QRectF rect(0, 0, 40, 50);
  const auto d = record([&](QPainter& p) { retroCardBack(p, rect, rect.center(), pal(), 40); });
  // The checker is the primary colour lightened by 0.22 towards white, which lets filled() tell it
  // from the plate drawn in plain primary.
  const auto checker = filled(d, lerpArgb(pal().primary, kWhite, 0.22));
  ASSERT_FALSE(checker.empty());
  // The union of the dots gives the inset of the pattern from the card's edge.
  QRectF dots;
  for (const auto& r : checker) {
    dots = dots.united(r);
    EXPECT_EQ(r.width(), 2);
  }
  EXPECT_EQ(dots.left(), 6);  // max(4.8, 6)
  EXPECT_EQ(dots.top(), 6);
  const auto plates = filled(d, pal().primary);
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].size(), QSizeF(18, 22));
  const auto sprite = filled(d, pal().raised);
  ASSERT_FALSE(sprite.empty());
  for (const auto& r : sprite) EXPECT_EQ(r.size(), QSizeF(2, 2));
}

TEST(RetroCards, FaceDrawsTheIconThroughTheCardPainterAndAnUnderline) {
  const QRectF rect(10, 10, 80, 100);
  QRectF asked;
  Argb c1 = 0, c2 = 0;
  const auto d = record([&](QPainter& p) {
    // The callback takes the place of the icon painter: it draws nothing and keeps the rectangle
    // and colours it was asked for.
    retroCardFace(p, rect, rect.center(), "heart", pal().primary, pal(), 80,
                  [&](const QRectF& r, Argb a, Argb b, double) {
                    asked = r;
                    c1 = a;
                    c2 = b;
                  });
  });
  // For an 80 px card the icon is 44.8 wide and centred 2.4 above the middle, at y = 57.6.
  EXPECT_NEAR(asked.width(), 0.56 * 80, 1e-9);
  EXPECT_NEAR(asked.center().y(), rect.center().y() - 0.03 * 80, 1e-9);
  EXPECT_EQ(c1, pal().primary);
  EXPECT_EQ(c2, pal().primary);
  QRectF line;
  for (const auto& r : filled(d, pal().text)) line = line.united(r);
  // The underline may be drawn in pieces, so their union is compared. 32.4 rounds to 32 and 99.6
  // to 100, measured from the card's centre x of 50 and its bottom at 110.
  EXPECT_EQ(line, QRectF(std::round(50 - 17.6), std::round(110 - 10.4), 36, 4));
}

TEST(RetroPieces, ShadowDropsFurtherOnceMoreThanHalfLifted) {
  QPainterPath piece;
  piece.addRect(0, 0, 20, 20);
  // The drop is 4 px at 0.4 and 8 px at 0.6, and a lift of 2 does not push it further; the
  // sideways shift stays at 4.
  for (const auto& [liftOf, down] :
       {std::pair{0.4, 4.0}, std::pair{0.6, 8.0}, std::pair{2.0, 8.0}}) {
    // Before C++20 a lambda cannot capture a structured binding, so the value is copied into a
    // plain variable.
    const double lift = liftOf;
    const auto d = record([&](QPainter& p) { retroPieceShadow(p, piece, lift); });
    ASSERT_EQ(d.fills().size(), 1u);
    EXPECT_EQ(d.fills()[0].devicePath().boundingRect(), QRectF(4, down, 20, 20)) << lift;
    EXPECT_EQ(d.fills()[0].brush.color(), qcolor(kRetroInk, 0.28));
  }
}

TEST(RetroMarks, DrawInVisibleSteps) {
  EXPECT_EQ(retroMarkWidth(100), 6);  // snap2(6.6)
  // In proportion to the 6.6 above, 20 would give about 1.3, yet the stroke stays at 4.
  EXPECT_EQ(retroMarkWidth(20), 4);
  const QPointF c(100, 100);
  const double full = length(retroMarkPath('O', c, 30, 1));
  // Both 0.5 and 0.53 come to 8 sixteenths (0.53 × 16 = 8.48), hence the same half length. The
  // tolerance allows for measuring a curve.
  EXPECT_NEAR(length(retroMarkPath('O', c, 30, 0.5)), full / 2, 0.01);
  EXPECT_NEAR(length(retroMarkPath('O', c, 30, 0.53)), full / 2, 0.01);  // in sixteenths
  EXPECT_TRUE(retroMarkPath('O', c, 30, 0).isEmpty());

  const ContourMeasure done(retroMarkPath('X', c, 30, 1));
  ASSERT_EQ(done.contours().size(), 2u);
  // The finished first stair is the yardstick for the shares below.
  const double stair = done.contours()[0].length();
  struct Case {
    double t;
    double first, second;  // shares of a stair drawn
  };
  // n = 10 steps of 6: each stair is cut in twentieths.
  for (const Case k : {Case{0.3, 0.5, 0}, Case{0.45, 0.8, 0}, Case{0.55, 1, 0.25},
                       Case{0.65, 1, 0.5}, Case{0.85, 1, 1}}) {
    const ContourMeasure m(retroMarkPath('X', c, 30, k.t));
    // A stair not yet begun is left out of the path rather than added with zero length, so the
    // second contour may be read only when its share is above zero.
    ASSERT_EQ(m.contours().size(), k.second > 0 ? 2u : 1u) << k.t;
    EXPECT_NEAR(m.contours()[0].length(), k.first * stair, 1e-6) << k.t;
    if (k.second > 0) {
      EXPECT_NEAR(m.contours()[1].length(), k.second * stair, 1e-6) << k.t;
    }
  }
  // The two stairs mirror each other inside the cell.
  const QRectF box = retroMarkPath('X', c, 30, 1).boundingRect();
  EXPECT_EQ(box, QRectF(73, 73, 54, 54));
}

TEST(RetroMarks, StrikeInTenEasedSteps) {
  const QPointF from(10, 10), to(210, 10);
  // The first of ten steps begins at 0.1, so at 0.05 the head has not left the start. 0.99 is
  // still in the ninth step, and the end is reached exactly at 1.
  EXPECT_EQ(retroStrikeHead(from, to, 0.05), from);
  EXPECT_EQ(retroStrikeHead(from, to, 1), to);
  EXPECT_NE(retroStrikeHead(from, to, 0.99), to);
  EXPECT_TRUE(
      record([&](QPainter& p) { retroStrike(p, from, to, pal().good, 0.05); }).ops().empty());
  const auto d = record([&](QPainter& p) { retroStrike(p, from, to, pal().good, 1); });
  // The dark stroke is recorded first and is 4 px wider, so the coloured one lies over it with a 2
  // px edge on either side.
  ASSERT_EQ(d.strokes().size(), 2u);
  EXPECT_EQ(d.strokes()[0].pen.widthF(), 10);
  EXPECT_EQ(d.strokes()[0].pen.color(), qcolor(kRetroInk, 0.35));
  EXPECT_EQ(d.strokes()[1].pen.widthF(), 6);
  EXPECT_EQ(d.strokes()[1].pen.capStyle(), Qt::FlatCap);
  EXPECT_FALSE(d.strokes()[1].antialiased);
}

TEST(RetroWaves, RingToAThirdOfASecondAndSparksToSixTenths) {
  struct Case {
    double age;
    bool lite;
    bool ring;
    int sparks;
  };
  // Wave age runs in fifteenths of a second: 0.32 s is reached at 1/3 s,
  // 0.55 s at 0.6 s.
  for (const Case c : {Case{0, false, true, 18}, Case{0.3, false, true, 18},
                       Case{1.0 / 3 + 1e-6, false, false, 18}, Case{0.59, false, false, 18},
                       Case{0.6, false, false, 0}, Case{0.1, true, true, 9}}) {
    const auto d = record([&](QPainter& p) {
      retroWaveFx(p, {300, 300}, 4, pal(), c.lite, 40, c.age, 1);
    });
    EXPECT_EQ(d.strokes().size(), c.ring ? 1u : 0u) << c.age;
    EXPECT_EQ(static_cast<int>(d.fills().size()), c.sparks) << c.age;
    if (c.ring) {
      // The test repeats the stepping, with 1e-6 against products that fall just short of a whole
      // number. At 0.3 s, e is 0.267 / 0.32 = 0.83, so the full ring has faded to about 0.15.
      const double e = std::floor(15 * c.age + 1e-6) / 15 / 0.32;
      EXPECT_EQ(d.strokes()[0].pen.color(), qcolor(pal().primary, (1 - e) * (c.lite ? 0.7 : 0.9)));
    }
  }
  EXPECT_EQ(retroSparkCount(false, 1), 18);
  EXPECT_EQ(retroSparkCount(true, 1), 9);
  // Sparks move along the eight directions only.
  const auto d = record([&](QPainter& p) {
    retroWaveFx(p, {300, 300}, 9, pal(), false, 40, 0.4, 1);
  });
  for (const auto& op : d.fills()) {
    const QPointF at = op.devicePath().boundingRect().center() - QPointF(300, 300);
    const double angle = std::atan2(at.y(), at.x());
    // The remainder is the signed distance to the nearest multiple of 45 degrees. The 0.12 radians
    // allowed are about 7 degrees, well short of the 22.5 that lie halfway between two directions.
    EXPECT_NEAR(std::remainder(angle, 3.14159265358979 / 4), 0, 0.12);
  }
}

}  // namespace
}  // namespace qv::stage
