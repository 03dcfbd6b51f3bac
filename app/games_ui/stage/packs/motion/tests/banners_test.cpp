/*
 * Checks the banner lettering of seven packs, mostly through the operations that reach the paint
 * device; the wipe test counts pixels instead. banner makes a spec, record runs a style's build
 * against a RecordingDevice at a given t, and count tallies the resulting operations by kind,
 * after which tests compare numbers, order, pens and clipping. Other tests call the styles' static
 * functions directly, at the ends of a curve or at a moment that tells two settings apart. No test
 * waits for a clock, since t is passed in as a number.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/packs/motion/candy_motion.h"
#include "games_ui/stage/packs/motion/cosmic_motion.h"
#include "games_ui/stage/packs/motion/glass_motion.h"
#include "games_ui/stage/packs/motion/holo_motion.h"
#include "games_ui/stage/packs/motion/ink_motion.h"
#include "games_ui/stage/packs/motion/neon_motion.h"
#include "games_ui/stage/packs/motion/paper_motion.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

using K = StageBannerKind;

// Gives a usable spec, so a test states only what it varies. The full argument stands for
// fullEffects, which is separate from StageQuality::full: a spec can have one without the other.
StageBannerSpec banner(K kind, StageQuality quality, bool full = true, std::string text = "WIN") {
  StageBannerSpec s;
  s.kind = kind;
  s.text = std::move(text);
  s.style.size = 32;
  s.style.weight = 900;
  s.style.colour = 0xFFEEEEFF;
  s.quality = quality;
  s.fullEffects = full;
  return s;
}

std::vector<PaintOp> record(const StageTextStyle& style, const StageBannerSpec& spec, double t,
                            QSize size = {400, 120}) {
  RecordingDevice device(size);
  QPainter p(&device);
  style.build(p, QRectF(QPointF(0, 0), QSizeF(size)), spec, t);
  // The painter has to finish before the device is read, and the device is local, so the
  // operations are returned by value.
  p.end();
  return device.ops();
}

int count(const std::vector<PaintOp>& ops, PaintOp::Kind kind) {
  return static_cast<int>(
      std::count_if(ops.begin(), ops.end(), [&](const PaintOp& o) { return o.kind == kind; }));
}

TEST(PackBanners, EntryDurations) {
  struct Row {
    const char* pack;
    const StageTextStyle* style;
    int finish, turn, other;
  };
  const Row rows[] = {
      {"neon", &NeonText::instance(), 700, 550, 420},
      {"glass", &GlassText::instance(), 900, 700, 560},
      {"paper", &PaperText::instance(), 800, 600, 480},
      {"candy", &CandyText::instance(), 900, 700, 600},
      {"cosmic", &CosmicText::instance(), 800, 600, 450},
      {"holo", &HoloText::instance(), 800, 650, 520},
      {"ink", &InkText::instance(), 1000, 750, 600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pack);
    struct Kind {
      K kind;
      int ms;
    };
    for (const Kind k : {Kind{K::win, r.finish}, Kind{K::lose, r.finish}, Kind{K::draw, r.finish},
                         Kind{K::yourTurn, r.turn}, Kind{K::theirTurn, r.turn},
                         Kind{K::round, r.other}, Kind{K::go, r.other}}) {
      StageBannerSpec spec = banner(k.kind, StageQuality::full);
      EXPECT_EQ(r.style->entry(spec).count(), k.ms);
      // Only this flag changes on the same spec, which shows that it overrides the kind: ink's
      // finish of 1000 ms becomes 150 as well.
      spec.reduced = true;
      EXPECT_EQ(r.style->entry(spec).count(), 150);
    }
  }
}

TEST(PackBanners, StartingScales) {
  struct Row {
    const char* what;
    double got, want;
  };
  // Times 0 and 1 are the ends of the curves, where the expected scale is a plain constant; both
  // styles must settle at natural size.
  const Row rows[] = {
      {"neon turn", NeonText::scaleAt(K::yourTurn, 0), 1.35},
      {"neon their turn", NeonText::scaleAt(K::theirTurn, 0), 1.35},
      {"neon win", NeonText::scaleAt(K::win, 0), 2.4},
      {"neon count", NeonText::scaleAt(K::count, 0), 2.4},
      {"neon settled", NeonText::scaleAt(K::win, 1), 1},
      {"cosmic turn", CosmicText::scaleAt(K::yourTurn, 0), 1.75},
      {"cosmic win", CosmicText::scaleAt(K::win, 0), 2.5},
      {"cosmic settled", CosmicText::scaleAt(K::win, 1), 1},
  };
  for (const Row& r : rows) EXPECT_NEAR(r.got, r.want, 1e-9) << r.what;
}

TEST(NeonBanner, GhostsAndScanLinesOnlyWhileTheGlitchLasts) {
  struct Row {
    const char* what;
    StageQuality quality;
    double t;
    int layers, texts;
  };
  // While the glitch lasts, the device sees one image and no text operation; once settled, it sees
  // the text itself. Minimal goes straight to text even at 0.4, and at t = 0 nothing of either
  // kind is drawn.
  const Row rows[] = {
      {"full, glitching", StageQuality::full, 0.4, 1, 0},
      {"lite, glitching", StageQuality::lite, 0.4, 1, 0},
      {"minimal, glitching", StageQuality::minimal, 0.4, 0, 1},
      {"full, settled", StageQuality::full, 1, 0, 1},
      {"full, hidden", StageQuality::full, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto ops = record(NeonText::instance(), banner(K::win, r.quality), r.t);
    EXPECT_EQ(count(ops, PaintOp::Kind::image), r.layers);
    EXPECT_EQ(count(ops, PaintOp::Kind::text), r.texts);
  }
  // The glitch dies down sooner without full effects.
  EXPECT_LE(NeonText::glitch(banner(K::win, StageQuality::full, false), 0.88), 0.04);
  // Same kind, quality and time as the check above, so fullEffects alone must move the value
  // across 0.04.
  EXPECT_GT(NeonText::glitch(banner(K::win, StageQuality::full, true), 0.88), 0.04);
}

TEST(PackBanners, AStyleWithoutASizeIsSetAt32) {
  // The casts give the list one element type; the three instances have different classes, and the
  // type could not be deduced otherwise.
  for (const StageTextStyle* style : {static_cast<const StageTextStyle*>(&NeonText::instance()),
                                      static_cast<const StageTextStyle*>(&CosmicText::instance()),
                                      static_cast<const StageTextStyle*>(&HoloText::instance())}) {
    StageBannerSpec spec = banner(K::win, StageQuality::minimal);
    spec.style.size = 0;
    const auto ops = record(*style, spec, 1);
    // Exactly one text operation is required first, or the loop below could pass without checking
    // anything.
    ASSERT_EQ(count(ops, PaintOp::Kind::text), 1);
    for (const PaintOp& o : ops) {
      if (o.kind == PaintOp::Kind::text) {
        EXPECT_EQ(o.font.pixelSize(), 32);
      }
    }
  }
  StageBannerSpec spec = banner(K::win, StageQuality::full);
  spec.style.size = 0;
  // The same fallback has to reach the streaks: 32 * 5 is 160 with full effects, and 32 * 3.5 is
  // 112 without.
  EXPECT_DOUBLE_EQ(CosmicText::trailsFor(spec, 0.2).streakLength, 32 * 5);
  spec.fullEffects = false;
  EXPECT_DOUBLE_EQ(CosmicText::trailsFor(spec, 0.2).streakLength, 32 * 3.5);
}

TEST(GlassBanner, GlossOnlyInTheSweep) {
  // sweep turns a time into a position, and glossAt answers with an empty optional where there is
  // no gloss, here up to 0.35 and again at the end.
  for (const double t : {0.0, 0.2, 0.35, 1.0})
    EXPECT_FALSE(GlassText::glossAt(GlassText::sweep(t))) << t;
  ASSERT_TRUE(GlassText::glossAt(GlassText::sweep(0.6)));
  EXPECT_NEAR(*GlassText::glossAt(0.5), 0.5, 1e-12);
  // Full and lite gloss on a layer mid-sweep; minimal never does.
  struct Row {
    StageQuality quality;
    int layers;
  };
  for (const Row r :
       {Row{StageQuality::full, 1}, Row{StageQuality::lite, 1}, Row{StageQuality::minimal, 0}}) {
    // The gloss is recognised by its image operation; the same banner at t = 1 must have none, so
    // the count cannot come from a layer that is there throughout.
    EXPECT_EQ(
        count(record(GlassText::instance(), banner(K::win, r.quality), 0.6), PaintOp::Kind::image),
        r.layers);
    EXPECT_EQ(
        count(record(GlassText::instance(), banner(K::win, r.quality), 1), PaintOp::Kind::image),
        0);
  }
}

TEST(GlassBanner, LiteSquashIsSmallerForTurns) {
  const auto [tx, ty] = GlassText::liteSquash(K::yourTurn, 0.15);
  const auto [wx, wy] = GlassText::liteSquash(K::win, 0.15);
  // Dividing the two stretches cancels the curve both share at t = 0.15 and leaves the ratio of
  // their strengths, 0.05 for a turn and 0.12 for a win.
  EXPECT_NEAR((ty - 1) / (wy - 1), 0.05 / 0.12, 1e-9);
  EXPECT_NEAR(1 - tx, 0.5 * (ty - 1), 1e-12);
  EXPECT_NEAR(GlassText::liteSquash(K::win, 1).second, 1, 1e-12);
  (void)wx;
}

TEST(PaperBanner, LetterTiltsAreFixedAndUprightAtSevenKPlusThree) {
  struct Row {
    int index;
    QString ch;
    double tilt;  // ((index + code unit) mod 7 − 3) × 0.035
  };
  // Each row adds index and code unit, takes the remainder by 7, subtracts 3 and multiplies by
  // 0.035. For 3 and Y that is 92, 1, -2 and -0.07. The rows reach all seven remainders, so both
  // extremes, -0.105 and 0.105, are covered.
  const Row rows[] = {
      {0, QStringLiteral("A"), -0.035},      // 65 mod 7 = 2
      {1, QStringLiteral("A"), 0},           // 66 = 7 × 9 + 3: upright
      {8, QStringLiteral("A"), 0},           // 73 = 7 × 10 + 3: upright
      {4, QStringLiteral("B"), -0.105},      // 70 mod 7 = 0
      {3, QStringLiteral("Y"), -0.07},       // 92 mod 7 = 1
      {6, QStringLiteral("D"), 0.035},       // 74 mod 7 = 4
      {0, QStringLiteral("\u00C9"), 0.07},   // 201 mod 7 = 5
      {1, QStringLiteral("\u00C9"), 0.105},  // 202 mod 7 = 6
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(PaperText::tilt(r.index, r.ch), r.tilt, 1e-12) << r.index;
  }
}

TEST(PaperBanner, OneCardPerCharacterOnlyAtFullQuality) {
  struct Row {
    StageQuality quality;
    int cards;
  };
  // The text has four characters but three cards are expected at full quality, because the space
  // gets none. Lite and minimal put the whole text on one.
  for (const Row r :
       {Row{StageQuality::full, 3}, Row{StageQuality::lite, 1}, Row{StageQuality::minimal, 1}}) {
    const auto ops = record(PaperText::instance(), banner(K::win, r.quality, true, "AB C"), 1);
    const int cards = static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) {
      return o.fills() && o.brush.color().rgba() == PaperText::kCard;
    }));
    EXPECT_EQ(cards, r.cards);
    for (const PaintOp& o : ops) {
      if (o.kind == PaintOp::Kind::text) {
        // The banner's own colour is 0xFFEEEEFF, so this also shows that the paper style does not
        // use it for the words.
        EXPECT_EQ(o.pen.color().rgba(), PaperText::kInk);
      }
    }
  }
  // Edge-on at the start of its flip: nothing of a letter shows before.
  EXPECT_EQ(count(record(PaperText::instance(), banner(K::win, StageQuality::full), 0),
                  PaintOp::Kind::text),
            0);
}

TEST(PaperBanner, FlipStandsEdgeOnThenFacesTheViewer) {
  const QTransform start = PaperText::flip(0);
  // Edge-on: every point of the card lands on the horizontal axis.
  EXPECT_NEAR(start.map(QPointF(10, 20)).y(), 0, 1e-6);
  const QTransform end = PaperText::flip(1);
  EXPECT_NEAR(end.map(QPointF(10, 20)).x(), 10, 1e-6);
  EXPECT_NEAR(end.map(QPointF(10, 20)).y(), 20, 1e-6);
  // Perspective: mid-flip, the card's top and bottom differ in width.
  const QTransform mid = PaperText::flip(0.4);
  // Both points have x = 10 and differ only in y; a plain vertical squash would map them to the
  // same x, so a difference proves the perspective.
  const double top = mid.map(QPointF(10, -20)).x(), bottom = mid.map(QPointF(10, 20)).x();
  EXPECT_GT(std::abs(top - bottom), 0.01);
}

TEST(CandyBanner, OneShadowAndLessWobbleForTurns) {
  const auto ops = record(CandyText::instance(), banner(K::win, StageQuality::minimal), 1);
  // Order matters as well as number: the shadow must come first, or it would cover the words, and
  // it sits 0.06 * 32 = 1.92 lower.
  ASSERT_EQ(count(ops, PaintOp::Kind::text), 2);
  EXPECT_EQ(ops[0].pen.color().rgba(), CandyText::kShadow);
  EXPECT_EQ(ops[1].pen.color().rgba(), 0xFFEEEEFFu);
  EXPECT_NEAR(ops[0].target.top() - ops[1].target.top(), 0.06 * 32, 1e-6);
  struct Row {
    const char* what;
    StageBannerSpec spec;
    double amp;
  };
  // Turns wobble at 0.6 of the strength of a win in both settings: 0.4 becomes 0.24 and 0.3
  // becomes 0.18.
  const Row rows[] = {
      {"win, full effects", banner(K::win, StageQuality::full, true), 0.4},
      {"win", banner(K::win, StageQuality::full, false), 0.3},
      {"turn, full effects", banner(K::yourTurn, StageQuality::full, true), 0.24},
      {"turn", banner(K::theirTurn, StageQuality::full, false), 0.18},
  };
  for (const Row& r : rows) EXPECT_NEAR(CandyText::amplitude(r.spec), r.amp, 1e-12) << r.what;
  // A letter falls from 1.1 × size above and lands; no squash at either end.
  const auto start = CandyText::jelly(0, 32, 0.4);
  // Negative dy is upwards, so at size 32 the letter starts 35.2 above its place, fully
  // transparent.
  EXPECT_NEAR(start.dy, -1.1 * 32, 1e-9);
  EXPECT_DOUBLE_EQ(start.opacity, 0);
  const auto end = CandyText::jelly(1, 32, 0.4);
  EXPECT_NEAR(end.dy, 0, 1e-9);
  EXPECT_NEAR(end.sx, 1, 1e-12);
  EXPECT_NEAR(end.sy, 1, 1e-12);
}

TEST(CosmicBanner, StreaksPerQualityAndGoneAtTheEnd) {
  struct Row {
    StageQuality quality;
    int streaks;
  };
  for (const Row r :
       {Row{StageQuality::full, 36}, Row{StageQuality::lite, 16}, Row{StageQuality::minimal, 0}}) {
    const auto ops = record(CosmicText::instance(), banner(K::win, r.quality), 0.2);
    const int lines = static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) {
      return o.kind == PaintOp::Kind::path && o.strokes();
    }));
    EXPECT_EQ(lines, r.streaks);
  }
  // At t = 0 the words are not drawn; at 1 the streaks are gone.
  EXPECT_EQ(count(record(CosmicText::instance(), banner(K::win, StageQuality::full), 0),
                  PaintOp::Kind::text),
            0);
  const auto end = record(CosmicText::instance(), banner(K::win, StageQuality::full), 1);
  EXPECT_EQ(count(end, PaintOp::Kind::path), 0);
  EXPECT_EQ(count(end, PaintOp::Kind::text), 1);
  // Streaks are the same on every paint.
  const auto a = record(CosmicText::instance(), banner(K::win, StageQuality::full), 0.3);
  const auto b = record(CosmicText::instance(), banner(K::win, StageQuality::full), 0.3);
  // Sizes are asserted first because the loop indexes b by a's length. Equal device paths rule out
  // fresh random positions on every paint.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].devicePath(), b[i].devicePath());
}

TEST(HoloBanner, OutlineRevealAndScanLineByQuality) {
  struct Row {
    const char* what;
    StageQuality quality;
    int outlines, scans, texts;
  };
  const Row rows[] = {
      {"full", StageQuality::full, 1, 1, 1},
      {"lite", StageQuality::lite, 1, 0, 1},
      {"minimal", StageQuality::minimal, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto ops = record(HoloText::instance(), banner(K::win, r.quality), 0.6);
    int outlines = 0, scans = 0;
    for (const PaintOp& o : ops) {
      if (o.kind != PaintOp::Kind::path || !o.strokes()) continue;
      // A path of two elements is a single straight line, one move and one line, and so the scan
      // line; any other stroked path counts as the outline.
      if (o.path.elementCount() == 2) {
        ++scans;
        EXPECT_EQ(o.pen.color().rgba(), withAlpha(HoloText::kOutline, 220 / 255.0));
        EXPECT_DOUBLE_EQ(o.pen.widthF(), 3);
      } else {
        ++outlines;
        EXPECT_DOUBLE_EQ(o.pen.widthF(), 1.4);
        EXPECT_EQ(o.pen.color().rgba(), HoloText::kOutline);
        EXPECT_TRUE(o.clipped);
      }
    }
    EXPECT_EQ(outlines, r.outlines);
    EXPECT_EQ(scans, r.scans);
    EXPECT_EQ(count(ops, PaintOp::Kind::text), r.texts);
  }
  // Revealed whole, nothing is clipped and the scan line has gone.
  for (const PaintOp& o : record(HoloText::instance(), banner(K::win, StageQuality::full), 1)) {
    EXPECT_FALSE(o.clipped);
    EXPECT_FALSE(o.kind == PaintOp::Kind::path && o.path.elementCount() == 2);
  }
}

TEST(InkBanner, BleedUnderlineAndBlackInk) {
  StageBannerSpec spec = banner(K::win, StageQuality::full);
  EXPECT_DOUBLE_EQ(InkText::bleedRadius(spec, 0), 12);
  EXPECT_DOUBLE_EQ(InkText::bleedRadius(spec, 1), 0);
  spec.fullEffects = false;
  EXPECT_DOUBLE_EQ(InkText::bleedRadius(spec, 0), 8);
  EXPECT_DOUBLE_EQ(InkText::bleedRadius(spec, 0.7), 4);
  EXPECT_TRUE(InkText::strokeAt(spec, 0.5));
  EXPECT_FALSE(InkText::strokeAt(banner(K::win, StageQuality::lite), 0.5));
  EXPECT_FALSE(InkText::strokeAt(banner(K::win, StageQuality::minimal), 0.5));
  StageBannerSpec bare = banner(K::win, StageQuality::minimal);
  // Colour 0 has no alpha either, so words drawn in it would be invisible; inkOf must put opaque
  // black in its place.
  bare.style.colour = 0;
  EXPECT_EQ(InkText::inkOf(bare), 0xFF000000u);
  const auto ops = record(InkText::instance(), bare, 1);
  ASSERT_EQ(count(ops, PaintOp::Kind::text), 1);
  EXPECT_EQ(ops[0].pen.color().rgba(), 0xFF000000u);
  // The underline follows the ink; none at lite.
  StageBannerSpec full = banner(K::win, StageQuality::full);
  full.style.colour = 0;
  const auto drawn = record(InkText::instance(), full, 1);
  const auto underline = std::find_if(
      drawn.begin(), drawn.end(), [](const PaintOp& o) { return o.kind == PaintOp::Kind::path; });
  // Stops the test here if no path was drawn, as the next check dereferences the iterator.
  ASSERT_NE(underline, drawn.end());
  EXPECT_EQ(underline->brush.color().rgba(), withAlpha(0xFF000000, 170 / 255.0));
  EXPECT_EQ(count(record(InkText::instance(), banner(K::win, StageQuality::lite), 1),
                  PaintOp::Kind::path),
            0);
}

TEST(InkBanner, UnderlineGrowsFromTheReadingStart) {
  const QSizeF box(200, 50);
  // Progress is the share of the box's width that is covered: on a box 200 wide, 0.5 covers 0 to
  // 100 from the left, or 100 to 200 with rtl.
  EXPECT_TRUE(BrushStroke{.progress = 0}.shape(box).isEmpty());
  const QRectF whole = BrushStroke{.progress = 1}.shape(box).boundingRect();
  EXPECT_NEAR(whole.left(), 0, 1e-9);
  EXPECT_NEAR(whole.right(), 200, 1e-9);
  const QRectF ltr = BrushStroke{.progress = 0.5}.shape(box).boundingRect();
  const QRectF rtl = BrushStroke{.progress = 0.5, .rtl = true}.shape(box).boundingRect();
  EXPECT_NEAR(ltr.left(), 0, 1e-9);
  EXPECT_NEAR(ltr.right(), 100, 1e-9);
  EXPECT_NEAR(rtl.left(), 100, 1e-9);
  EXPECT_NEAR(rtl.right(), 200, 1e-9);
}

// Ink in the left and right halves of the words' box.
std::pair<int, int> inkHalves(Qt::LayoutDirection direction, double t) {
  // Wide letters put ink in both halves, lite draws no underline that could be counted, and opaque
  // black lets the alpha test below read as coverage.
  StageBannerSpec spec = banner(K::win, StageQuality::lite, true, "WWWWWWWW");
  spec.style.colour = 0xFF000000;
  const QImage image = testing::renderImage(QSize(400, 80), [&](QPainter& p) {
    p.setLayoutDirection(direction);
    InkText::instance().build(p, QRectF(0, 0, 400, 80), spec, t);
  });
  const QRectF words = motion::TextBlock::of(QString::fromStdString(spec.text), spec.style)
                           .centredIn(QRectF(0, 0, 400, 80));
  // The middle fifth is the brush's soft edge.
  const double edge = 0.1 * words.width();
  int left = 0, right = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Pixels under about half opacity are left out, so that faint edges do not count as ink.
      if (qAlpha(image.pixel(x, y)) < 128) continue;
      if (x < words.center().x() - edge) ++left;
      if (x > words.center().x() + edge) ++right;
    }
  }
  return {left, right};
}

TEST(InkBanner, TheWipeRunsInReadingDirection) {
  // At t = 0.4 the wipe must have covered part of the starting half and nothing past the soft edge
  // in the other; turning the direction round must exchange the two counts' roles.
  const auto [ltrLeft, ltrRight] = inkHalves(Qt::LeftToRight, 0.4);
  EXPECT_GT(ltrLeft, 50);
  EXPECT_EQ(ltrRight, 0);
  const auto [rtlLeft, rtlRight] = inkHalves(Qt::RightToLeft, 0.4);
  EXPECT_EQ(rtlLeft, 0);
  EXPECT_GT(rtlRight, 50);
  // Wiped on whole by the end of the wipe.
  const auto [doneLeft, doneRight] = inkHalves(Qt::RightToLeft, 0.85);
  EXPECT_GT(doneLeft, 50);
  EXPECT_GT(doneRight, 50);
}

}  // namespace
}  // namespace qv::stage
