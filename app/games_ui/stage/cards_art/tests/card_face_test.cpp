/*
 * Checks card faces, cue marks and dice by what they paint. Drawing goes through record(), which
 * returns the paint operations, and the tests compare their device-space boxes, colours and pens
 * with values worked out by hand. Where antialiasing itself is the question, a real image is
 * rendered and its pixels are counted. The retro body goes through installed art hooks, so that
 * test uses a fixture which resets the style registry around it.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string>

#include "games_ui/stage/cards_art/card_face.h"
#include "games_ui/stage/cards_art/die_painter.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;
using S = LiquidStyle;

constexpr Argb kLead = 0xFF07050D;

// The inner scope ends the painter before the operations are read, so the recording is complete by
// then.
template <class Fn>
std::vector<PaintOp> record(Fn&& draw) {
  RecordingDevice device;
  {
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  return device.ops();
}

// Measured on the device path, so any transform the painter had at the time is included.
QRectF box(const PaintOp& op) {
  return op.devicePath().boundingRect();
}

void expectBox(const QRectF& got, const QRectF& want, double eps = 1e-6) {
  EXPECT_NEAR(got.left(), want.left(), eps);
  EXPECT_NEAR(got.top(), want.top(), eps);
  EXPECT_NEAR(got.width(), want.width(), eps);
  EXPECT_NEAR(got.height(), want.height(), eps);
}

// The body is the shorter side less 3.75 at each edge: 15 leaves 7.5, which is under 12 and draws
// nothing, while 20 leaves 12.5.
TEST(CardFace, DrawsNothingBelowTwelveAcross) {
  const FacePainter face{Pack::ofStyle(S::glass), "heart", PackCue::mine};
  EXPECT_TRUE(record([&](QPainter& p) { face.paint(p, QSizeF(15, 40)); }).empty());
  const std::vector<PaintOp> ops = record([&](QPainter& p) { face.paint(p, QSizeF(20, 40)); });
  ASSERT_FALSE(ops.empty());
  // No shadow: the body comes first and fills the 12.5 square.
  expectBox(box(ops[0]), QRectF(3.75, 13.75, 12.5, 12.5));
}

TEST(CardFace, BodyAndRimTakeTheCueAndTheStyle) {
  struct Case {
    S style;
    PackCue cue;
    // With neither flag set, the rim is expected in the cue's own colour.
    bool stainedRim, textRim;
  };
  const Case cases[] = {
      {S::glass, PackCue::opp, false, false},    {S::paper, PackCue::good, false, true},
      {S::stained, PackCue::mine, true, false},  {S::stained, PackCue::bad, true, false},
      {S::neon, PackCue::neutral, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)) + " " + std::to_string(int(c.cue)));
    const Pack pack = Pack::ofStyle(c.style);
    const PackPalette& pal = *pack.palette;
    const std::vector<PaintOp> ops = record([&](QPainter& p) {
      FacePainter{pack, "star", c.cue}.paint(p, QSizeF(120, 100));
    });
    // The shorter side of 100 less 7.5 gives 92.5, centred across the 120: (120 − 92.5) / 2 =
    // 13.75.
    const QRectF r(13.75, 3.75, 92.5, 92.5);
    const Argb cue = cueColour(pal, c.cue);
    const Argb fill = lerpArgb(pal.raised, cue, pal.dark() ? 0.20 : 0.16);
    const Argb top = lighten(fill, pal.dark() ? 0.06 : 0.35);
    // The body: a vertical gradient from `top` to `fill`.
    ASSERT_FALSE(ops.empty());
    const QGradient* body = ops[0].brush.gradient();
    // Has to be an ASSERT, as the next lines dereference the gradient; a solid brush has none.
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->stops().front().second.rgba(), top);
    EXPECT_EQ(body->stops().back().second.rgba(), fill);
    const Argb rim = c.stainedRim ? kLead : c.textRim ? pal.text : cue;
    const QPainterPath outline = liquidPath(r, *pack.lang);
    // Searches all operations, so the rim's place in the order is left open. Only the RGB part is
    // compared, so a translucent rim matches as well.
    const bool rimmed = std::any_of(ops.begin(), ops.end(), [&](const PaintOp& op) {
      return op.strokes() && op.path == outline &&
             op.pen.color().rgb() == QColor::fromRgba(rim).rgb();
    });
    EXPECT_TRUE(rimmed);
  }
}

// Installed packs live in shared state, so it is reset before the test, against leftovers, and
// after it, so that later tests do not find this art.
class InstalledArt : public ::testing::Test {
 protected:
  void SetUp() override { StylePacks::resetForTest(); }
  void TearDown() override { StylePacks::resetForTest(); }
};

// The retro body is the retro pack's to draw: it gets the face's look.
TEST_F(InstalledArt, RetroFaceBodyHasATextRim) {
  struct Recorder : InterimArt {
    // Mutable because the hook it is filled from is const.
    mutable std::vector<LiquidLook> looks;
    void paintRetro(QPainter&, const QPainterPath&, const LiquidLang&, const LiquidLook& look,
                    bool) const override {
      looks.push_back(look);
    }
  };
  struct Retro : CatalogPack {
    Retro() : CatalogPack("retro_handheld") {}
    std::optional<LiquidSpec> liquid() const override {
      LiquidSpec s;
      s.style = S::retro;
      return s;
    }
    std::vector<Argb> fxColors() const override { return {}; }
  };
  auto art = std::make_unique<Recorder>();
  // The raw pointer is taken before ownership moves into the registry; it is used only within the
  // test body, before TearDown resets the registry.
  const Recorder* recorder = art.get();
  ASSERT_TRUE(StylePacks::install(std::make_unique<Retro>(), std::move(art)));
  const Pack pack = Pack::ofStyle(S::retro);
  record([&](QPainter& p) { FacePainter{pack, "key", PackCue::opp}.paint(p, QSizeF(60, 60)); });
  // Exactly one call is required before the entry is read, so a body painted twice fails too.
  ASSERT_EQ(recorder->looks.size(), 1u);
  EXPECT_EQ(recorder->looks[0].rimColor, pack.palette->text);
  EXPECT_EQ(recorder->looks[0].accent, pack.palette->secondary);
  EXPECT_FALSE(recorder->looks[0].elevated);
}

// The art square is 0.66 × 112.5 = 74.25 wide; its centre (60, 62.25) less half of that gives the
// corner (22.875, 25.125).
TEST(CardFace, GlyphSitsInTheMiddleALittleLow) {
  const Pack pack = Pack::ofStyle(S::paper);
  const std::vector<PaintOp> ops = record([&](QPainter& p) {
    FacePainter{pack, "gem", PackCue::bad}.paint(p, QSizeF(120, 120));
  });
  // R is 112.5 wide from 3.75; the art square 74.25 wide centred 2.25 low,
  // from (22.875, 25.125). Paper fills the gem, (0.08, 0.2)–(0.92, 0.9) of
  // it, with the tint: the bad ink mixed 30 % toward white.
  const Argb tint = lighten(cueInk(*pack.palette, PackCue::bad), 0.3);
  // Looked up by colour because the face's body and the glyph's black shadow are painted earlier;
  // the first fill in exactly the tint is the gem itself.
  const auto gem = std::find_if(ops.begin(), ops.end(), [&](const PaintOp& op) {
    return op.fills() && op.brush.color().rgba() == tint;
  });
  ASSERT_NE(gem, ops.end());
  expectBox(box(*gem),
            QRectF(22.875 + 0.08 * 74.25, 25.125 + 0.2 * 74.25, 0.84 * 74.25, 0.7 * 74.25));
}

// Runs each cue at k = 10 in a style with round marks and one with square marks, so the expected
// boxes read as multiples of k around (50, 40).
TEST(CueMark, EachCueHasItsShape) {
  constexpr double k = 10;
  const QPointF at(50, 40);
  for (const S style : {S::glass, S::neon}) {
    const bool square = style == S::neon;
    SCOPED_TRACE(std::string(nameOf(style)));
    const Pack pack = Pack::ofStyle(style);
    const auto mark = [&](PackCue cue) {
      return record([&](QPainter& p) { paintCueMark(p, pack, cue, at, k); });
    };
    const QColor halo = QColor::fromRgba(withAlpha(pack.palette->raised, 0.9));
    EXPECT_TRUE(mark(PackCue::neutral).empty());

    const std::vector<PaintOp> mine = mark(PackCue::mine);
    // The halo is painted first and reaches past the mark: radius 12 around 8 when round,
    // half-sides of 8.5 around 6 when square.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].brush.color(), halo);
    EXPECT_EQ(mine[1].brush.color().rgba(), pack.ink(PackCue::mine));
    expectBox(box(mine[0]), square ? QRectF(41.5, 31.5, 17, 17) : QRectF(38, 28, 24, 24));
    expectBox(box(mine[1]), square ? QRectF(44, 34, 12, 12) : QRectF(42, 32, 16, 16));

    const std::vector<PaintOp> opp = mark(PackCue::opp);  // filled, then ringed in the halo
    ASSERT_EQ(opp.size(), 2u);
    EXPECT_EQ(opp[0].brush.color().rgba(), pack.ink(PackCue::opp));
    expectBox(box(opp[0]), QRectF(39, 29, 22, 22));
    // Five elements are a start point and four lines, so the shape has four corners in both
    // styles, and its outline returns to the start.
    EXPECT_EQ(opp[0].path.elementCount(), 5);
    EXPECT_EQ(opp[1].pen.color(), halo);
    EXPECT_DOUBLE_EQ(opp[1].pen.widthF(), 1);

    struct Strokes {
      PackCue cue;
      QLineF a, b;
    };
    // The good cue is an upright cross reaching 10 from the centre, the bad one a diagonal cross
    // reaching 8 along each axis.
    for (const Strokes& s : {Strokes{PackCue::good, {40, 40, 60, 40}, {50, 30, 50, 50}},
                             Strokes{PackCue::bad, {42, 32, 58, 48}, {58, 32, 42, 48}}}) {
      const std::vector<PaintOp> ops = mark(s.cue);
      ASSERT_EQ(ops.size(), 2u);
      // The order counts: the horizontal or falling stroke has to be recorded before the other
      // one.
      for (int i = 0; i < 2; ++i) {
        const QLineF want = i == 0 ? s.a : s.b;
        EXPECT_EQ(QPointF(ops[i].path.elementAt(0)), want.p1());
        EXPECT_EQ(QPointF(ops[i].path.elementAt(1)), want.p2());
        EXPECT_DOUBLE_EQ(ops[i].pen.widthF(), 4.5);  // max(0.45 k, 1.6)
        EXPECT_EQ(ops[i].pen.capStyle(), square ? Qt::FlatCap : Qt::RoundCap);
        EXPECT_EQ(ops[i].pen.color().rgba(), pack.ink(s.cue));
      }
    }
  }
  // A tiny mark keeps a 1.6 stroke.
  const std::vector<PaintOp> tiny =
      record([&](QPainter& p) { paintCueMark(p, Pack::ofStyle(S::clay), PackCue::good, at, 2); });
  // At k = 2 the proportional width would be 0.45 × 2 = 0.9, so the lower limit decides.
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_DOUBLE_EQ(tiny[0].pen.widthF(), 1.6);
}

TEST(CueMark, IsAliasedOnRetroOnly) {
  const auto partlyCovered = [](S style) {
    // The mark is diagonal and its centre is off the pixel grid, so with antialiasing on, its
    // edges must leave partly covered pixels.
    const QImage image = testing::renderImage(QSize(40, 40), [&](QPainter& p) {
      paintCueMark(p, Pack::ofStyle(style), PackCue::bad, QPointF(20.3, 19.6), 7);
    });
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        // Fully clear and fully opaque pixels are skipped; what is left are soft edges, of which
        // retro may have none.
        const int a = qAlpha(image.pixel(x, y));
        if (a != 0 && a != 255) ++n;
      }
    return n;
  };
  EXPECT_EQ(partlyCovered(S::retro), 0);
  EXPECT_GT(partlyCovered(S::paper), 0);
}

// Die faces on ink: each pip is a bleed disc and then a disc in the ink.
std::vector<QRectF> pipsOf(const DiePainter& die, QSizeF size) {
  const Argb ink = die.pack.ink(die.cue);
  std::vector<QRectF> out;
  // The full RGBA value is compared, so the bleed disc, which differs from the plain ink, drops
  // out and one box per pip remains.
  for (const PaintOp& op : record([&](QPainter& p) { die.paint(p, size); }))
    if (op.fills() && op.brush.color().rgba() == ink) out.push_back(box(op));
  return out;
}

TEST(Die, PipsFollowTheFaceTable) {
  const Pack pack = Pack::ofStyle(S::ink);
  struct Case {
    int face;
    std::vector<QPointF> centres;
  };
  const std::vector<Case> cases = {
      {1, {{0.5, 0.5}}},
      {2, {{0.3, 0.3}, {0.7, 0.7}}},
      {3, {{0.28, 0.28}, {0.5, 0.5}, {0.72, 0.72}}},
      {4, {{0.3, 0.3}, {0.7, 0.3}, {0.3, 0.7}, {0.7, 0.7}}},
      {5, {{0.28, 0.28}, {0.72, 0.28}, {0.5, 0.5}, {0.28, 0.72}, {0.72, 0.72}}},
      {6, {{0.3, 0.26}, {0.7, 0.26}, {0.3, 0.5}, {0.7, 0.5}, {0.3, 0.74}, {0.7, 0.74}}},
      {0, {{0.5, 0.5}}},  // outside 1 … 6: the nearest face
      {9, {{0.3, 0.26}, {0.7, 0.26}, {0.3, 0.5}, {0.7, 0.5}, {0.3, 0.74}, {0.7, 0.74}}},
  };
  // 150 × 100: the die square is 100 wide from x 25, shrunk by 2.75.
  const double left = 27.75, top = 2.75, w = 94.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    const std::vector<QRectF> pips =
        pipsOf(DiePainter{pack, c.face, PackCue::opp, false}, QSizeF(150, 100));
    ASSERT_EQ(pips.size(), c.centres.size());
    // A lone pip is larger: a radius of 14.175 here, against 9.9225 on the other faces.
    const double r = (c.centres.size() == 1 ? 0.15 : 0.105) * w;
    // Compared index by index, so the order in which the pips are painted is part of the
    // expectation.
    for (std::size_t i = 0; i < pips.size(); ++i) {
      EXPECT_NEAR(pips[i].center().x(), left + c.centres[i].x() * w, 1e-6) << i;
      EXPECT_NEAR(pips[i].center().y(), top + c.centres[i].y() * w, 1e-6) << i;
      EXPECT_NEAR(pips[i].width(), 2 * r, 1e-6) << i;
    }
  }
}

TEST(Die, MarkedDiceShowTheCheckBadge) {
  for (const S style : {S::paper, S::neon}) {
    SCOPED_TRACE(std::string(nameOf(style)));
    const Pack pack = Pack::ofStyle(style);
    const PackPalette& pal = *pack.palette;
    // The tick moves away from the background: lighter on a dark palette, darker on a light one.
    const Argb tick = pal.dark() ? lighten(pal.good, 0.12) : darken(pal.good, 0.20);
    const auto ticks = [&](bool marked) {
      std::vector<PaintOp> out;
      for (const PaintOp& op : record([&](QPainter& p) {
             // A size of 105.5 less 2.75 on either side leaves a die exactly 100 wide, which keeps
             // the badge's numbers round.
             DiePainter{pack, 4, PackCue::mine, marked}.paint(p, QSizeF(105.5, 105.5));
           }))
        if (op.strokes() && op.pen.color().rgba() == tick) out.push_back(op);
      return out;
    };
    // Shows that nothing else on an unmarked die is stroked in the tick's colour, so the single
    // match below can only come from the badge.
    EXPECT_TRUE(ticks(false).empty());
    const std::vector<PaintOp> marked = ticks(true);
    ASSERT_EQ(marked.size(), 1u);
    // w = 100 from 2.75: the badge at 17 in, k = 9.
    const PaintOp& t = marked[0];
    // Elements 0 and 2 are the two ends of the tick around the badge's centre at 2.75 + 17 =
    // 19.75; the bend between them is not checked.
    EXPECT_EQ(QPointF(t.path.elementAt(0)), QPointF(19.75 - 9, 19.75));
    EXPECT_EQ(QPointF(t.path.elementAt(2)), QPointF(19.75 + 9, 19.75 - 6.3));
    EXPECT_DOUBLE_EQ(t.pen.widthF(), 4.5);
    // Round in both styles, unlike the cue marks, which have flat caps on neon.
    EXPECT_EQ(t.pen.capStyle(), Qt::RoundCap);
  }
  // Guards the palette values themselves: the shift has to change the perceived grey in the
  // intended direction, which a colour already at black or white could not do.
  EXPECT_LT(qGray(darken(PackPalette::of(S::paper).good, 0.2)),
            qGray(PackPalette::of(S::paper).good));
  EXPECT_GT(qGray(lighten(PackPalette::of(S::neon).good, 0.12)),
            qGray(PackPalette::of(S::neon).good));
}

TEST(Die, RetroPipsAreSquaresOfRoundedSize) {
  const Pack pack = Pack::ofStyle(S::retro);
  const PackPalette& pal = *pack.palette;
  struct Case {
    // The negative centre tells rounding halves away from zero apart from floor(x + 0.5), which
    // would turn −5.5 into −5.
    double r;
    QPointF centre;
    QRectF square;
  };
  const Case cases[] = {
      {3, {10, 10}, {8, 8, 5, 5}},    // 1.7 × 3 = 5.1 → 5; 7.5 → 8
      {0.5, {10, 10}, {9, 9, 2, 2}},  // never below 2
      {3, {-3, 4}, {-6, 2, 5, 5}},    // −5.5 → −6, 1.5 → 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    const std::vector<PaintOp> ops = record([&](QPainter& p) {
      // Calls pip directly with a centre and radius, so no die body or layout enters the
      // recording.
      DiePainter{pack, 1, PackCue::mine, false}.pip(p, c.centre, pack.ink(PackCue::mine), c.r);
    });
    ASSERT_EQ(ops.size(), 2u);
    // The shadow is recorded first, one unit right and down, so the pip covers all of it but an
    // edge.
    EXPECT_EQ(box(ops[0]), c.square.translated(1, 1));
    EXPECT_EQ(ops[0].brush.color().rgba(), withAlpha(pal.text, 0.5));
    EXPECT_EQ(box(ops[1]), c.square);
    EXPECT_EQ(ops[1].brush.color().rgba(), pack.ink(PackCue::mine));
  }
}

TEST(Die, SunsetPipIsCutAboveItsBar) {
  const Pack pack = Pack::ofStyle(S::sunset);
  const std::vector<PaintOp> ops = record([&](QPainter& p) {
    DiePainter{pack, 1, PackCue::good, false}.pip(p, {50, 50}, pack.ink(PackCue::good), 10);
  });
  // A disc of radius 10 loses what lies below 50 + 5.5, leaving a height of 15.5; the separate bar
  // fills 58 to 60, with a gap between them.
  ASSERT_EQ(ops.size(), 2u);
  // The disc keeps what lies above 0.55 r below its centre.
  expectBox(box(ops[0]), QRectF(40, 40, 20, 15.5), 2e-3);
  // The probes lie just above and below the cut at 55.5 and near the left edge, so a wrong cut or
  // a disc that is too narrow fails even if the box fits.
  EXPECT_TRUE(ops[0].path.contains(QPointF(50, 54.5)));
  EXPECT_FALSE(ops[0].path.contains(QPointF(50, 56)));
  EXPECT_TRUE(ops[0].path.contains(QPointF(42, 50)));
  expectBox(box(ops[1]), QRectF(40, 58, 20, 2));
}

}  // namespace
}  // namespace qv::stage
