/*
 * Checks the blueprint banner, its turn transition and its effect recipes by calling them at fixed
 * progress values t between 0 and 1 and comparing the results with hand-written tables. Drawing is
 * not compared as pixels: draw() runs a paint callback on a RecordingDevice and returns the
 * recorded operations, whose pens, paths and clips the tests then read. banner() supplies one base
 * spec, so that a test varies just the fields it is about. Many expected lengths follow from its
 * font size of 40, called F below.
 */
#include "games_ui/stage/packs/motion/blueprint_motion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cmath>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

// The painter is ended before the operations are read, so that the recording is complete. They are
// returned by value and so outlive the local device.
std::vector<PaintOp> draw(const std::function<void(QPainter&)>& paint) {
  RecordingDevice device({600, 200});
  QPainter p(&device);
  paint(p);
  p.end();
  return device.ops();
}

// Turns an opacity into the 8-bit alpha that a pen colour reports. Input outside 0 to 1 is clamped
// first, and halves round away from zero: 0.5 gives 127.5 and so 128, while 1.2 gives 255.
int byte(double a) {
  return static_cast<int>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
}

StageBannerSpec banner(StageBannerKind kind, StageQuality quality) {
  StageBannerSpec spec;
  spec.kind = kind;
  spec.text = "VICTORY";
  spec.style.size = 40;
  spec.style.colour = 0xFFEAF6FF;
  spec.scheme.primary = 0xFF8FE3FF;
  spec.scheme.onSurface = 0xFFEAF6FF;
  spec.quality = quality;
  return spec;
}

TEST(BlueprintText, EntryLengthsByKind) {
  struct Case {
    StageBannerKind kind;
    bool reduced;
    int ms;
  };
  // The last row repeats the win with reduced motion: its 900 ms drop to 150, so the flag
  // overrides the length by kind.
  const Case cases[] = {
      {StageBannerKind::win, false, 900},      {StageBannerKind::draw, false, 900},
      {StageBannerKind::yourTurn, false, 650}, {StageBannerKind::theirTurn, false, 650},
      {StageBannerKind::go, false, 500},       {StageBannerKind::win, true, 150},
  };
  for (const Case& c : cases) {
    StageBannerSpec spec = banner(c.kind, StageQuality::full);
    spec.reduced = c.reduced;
    EXPECT_EQ(BlueprintText::instance().entry(spec).count(), c.ms) << int(c.kind);
  }
}

TEST(BlueprintText, BannerLayersFollowQualityAndKind) {
  struct Case {
    const char* name;
    StageBannerKind kind;
    StageQuality quality;
    double t;
    bool cursor, underline, frame;
  };
  // The first two rows differ only in t: at 0.3 the wipe still shows its cursor, at 0.55 the
  // cursor is gone while underline and frame stay. Among these rows the frame needs both full
  // quality and a win, and the underline is missing only at minimal.
  const Case cases[] = {
      {"full win mid-wipe", StageBannerKind::win, StageQuality::full, 0.3, true, true, true},
      {"full win wiped", StageBannerKind::win, StageQuality::full, 0.55, false, true, true},
      {"lite win", StageBannerKind::win, StageQuality::lite, 0.3, false, true, false},
      {"minimal win", StageBannerKind::win, StageQuality::minimal, 0.3, false, false, false},
      {"full turn", StageBannerKind::yourTurn, StageQuality::full, 0.3, true, true, false},
      {"full round", StageBannerKind::round, StageQuality::full, 0.3, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto painter = BlueprintText::painterFor(banner(c.kind, c.quality), c.t);
    EXPECT_EQ(painter.cursor, c.cursor);
    EXPECT_EQ(painter.underline, c.underline);
    EXPECT_EQ(painter.frame, c.frame);
    EXPECT_EQ(painter.fontSize, 40);
    EXPECT_EQ(painter.ink, 0xFFEAF6FFu);
    EXPECT_EQ(painter.accent, 0xFF8FE3FFu);
  }
}

TEST(BlueprintText, FrameClosesInThreeStepsAndShowsFromItsFirst) {
  struct Case {
    double t;
    int alpha;  // -1: no frame drawn
    double grow;
  };
  const double F = 40;
  // grow is how far the frame stands outside the words. With F = 40 it shrinks from 14.4 to about
  // 12.5 and then 8.8, while the frame becomes more opaque.
  const Case cases[] = {
      {0.7, -1, 0},
      {0.74, 0, F * 0.36},  // step 0: transparent
      {0.76, byte(0.3), F * (0.22 + 0.14 * 2 / 3.0)},
      {0.9, byte(0.9), F * 0.22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    blueprint::BannerPainter painter{.t = c.t,
                                     .reveal = 1,
                                     .fontSize = F,
                                     .ink = 0xFFEAF6FF,
                                     .accent = 0xFF8FE3FF,
                                     .frame = true};
    const auto ops = draw([&](QPainter& p) { painter.paint(p, QSizeF(200, 42)); });
    // An alpha of 0 still expects one recorded operation; only -1 expects none. This tells the
    // transparent first step from the time before the frame.
    if (c.alpha < 0) {
      EXPECT_TRUE(ops.empty());
      continue;
    }
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].pen.color().alpha(), c.alpha);
    EXPECT_EQ(ops[0].pen.widthF(), 2);
    // The path uses the coordinates of the words' box and grows on both sides: with a grow of 8.8
    // the left edge is at -8.8 and the width is 217.6.
    EXPECT_NEAR(ops[0].path.boundingRect().left(), -c.grow, 1e-9);
    EXPECT_NEAR(ops[0].path.boundingRect().width(), 200 + 2 * c.grow, 1e-9);
  }
}

TEST(BlueprintText, WordsAreWipedInUnderAHardEdgeInTheLetteringFace) {
  const StageBannerSpec spec = banner(StageBannerKind::win, StageQuality::full);
  const QRectF box(0, 0, 600, 200);
  // Words and padding are centred as one block in the 200 high box. At F = 40 the padding is 12
  // above and 20 below, the 32 in the check, so the words themselves sit 4 above the centre.
  const QRectF text = BlueprintText::textBox(box, spec);
  const StageTypeStyle lettering = BlueprintText::lettering(spec);
  EXPECT_EQ(lettering.family, QStringLiteral("GameBlueprint"));
  EXPECT_EQ(lettering.weight, 400);
  EXPECT_DOUBLE_EQ(lettering.letterSpacing, 3.2);
  // The padding: 0.3 F above, 0.5 F below the box of the words.
  EXPECT_NEAR(text.top() - (100 - (text.height() + 32) / 2), 12, 1e-9);
  for (const double t : {0.2, 0.6}) {
    SCOPED_TRACE(t);
    const auto ops = draw([&](QPainter& p) { BlueprintText::instance().build(p, box, spec, t); });
    const auto words = std::find_if(
        ops.begin(), ops.end(), [](const PaintOp& op) { return op.kind == PaintOp::Kind::text; });
    ASSERT_NE(words, ops.end());
    EXPECT_EQ(words->text, QStringLiteral("VICTORY"));
    // The clip's right edge follows R: at R = 0.25 a text box 200 wide would show its first 50.
    // Once R reaches 1 the clip must be gone altogether.
    const double R = BlueprintText::reveal(t);
    if (R < 1) {
      ASSERT_TRUE(words->clipped);
      EXPECT_NEAR(words->clip.boundingRect().right(), text.left() + R * text.width(), 0.5);
    } else {
      EXPECT_FALSE(words->clipped);
    }
  }
}

TEST(BlueprintTurnTransition, RailsLeadFromTheSideOfTheTurnWithChevronsBehindTheHead) {
  struct Case {
    int direction;
    bool minimal;
    std::size_t segments;
  };
  for (const Case c : {Case{1, false, 9}, Case{-1, false, 9}, Case{1, true, 2}}) {
    SCOPED_TRACE(c.direction);
    const blueprint::TurnPainter painter{
        .t = 0.3, .direction = c.direction, .color = 0xFF8FE3FF, .minimal = c.minimal};
    const auto ops = draw([&](QPainter& p) { painter.paint(p, QSizeF(400, 96)); });
    ASSERT_EQ(ops.size(), 1u);
    const QPainterPath& path = ops[0].path;
    std::size_t segments = 0;
    // isLineTo() adds 0 or 1, so this counts drawn segments and skips the moves that start them.
    for (int i = 0; i < path.elementCount(); ++i) segments += path.elementAt(i).isLineTo();
    EXPECT_EQ(segments, c.segments);
    // At t = 0.3 the head has used 0.3 / 0.45, or two thirds, of its travel time; the easing turns
    // that into a distance, mirrored for direction -1.
    const double a = ease(Easing::easeOutQuart, 0.3 / 0.45);
    const double head = c.direction > 0 ? a * 400 : (1 - a) * 400;
    // The first rail from the tail (not yet erased) to the head.
    EXPECT_NEAR(path.elementAt(0).x, c.direction > 0 ? 0 : 400, 1e-9);
    EXPECT_NEAR(path.elementAt(1).x, head, 1e-9);
    if (!c.minimal) {
      // Every chevron tip lies behind the head in the direction of travel.
      for (int i = 6; i < path.elementCount(); i += 2) {
        // Multiplying by the direction makes "behind" negative for both ways of travel. The loop
        // takes elements in pairs from index 6 and reads i + 1, so it relies on an even element
        // count.
        EXPECT_LT((path.elementAt(i + 1).x - head) * c.direction, 0);
      }
    }
    EXPECT_EQ(ops[0].pen.color().alpha(), byte(0.9));
  }
  // Half strength comes 0.06 after the start but 0.1 before the end, so the two fades are not
  // mirror images.
  EXPECT_DOUBLE_EQ(blueprintTurnEnvelope(0.06), 0.5);
  EXPECT_DOUBLE_EQ(blueprintTurnEnvelope(0.5), 1);
  EXPECT_NEAR(blueprintTurnEnvelope(0.9), 0.5, 1e-12);
}

TEST(BlueprintFx, TunesTheStockRecipesAndKnowsNoOthers) {
  struct Case {
    const char* name;
    // These four multiply the stock value. gravity and shape replace it instead, and an empty one
    // means that the stock value stays.
    double count, speed, life, size;
    std::optional<double> gravity;
    std::optional<FxShape> shape;
  };
  const Case cases[] = {
      {"ripple", 1, 1, 0.85, 0.8, {}, {}},
      {"ringburst", 1, 1, 0.85, 0.8, {}, {}},
      {"lineburst", 0.8, 1.05, 0.6, 0.8, {}, FxShape::spark},
      {"fireworks", 0.6, 0.9, 0.85, 0.8, 60, FxShape::spark},
      {"embers", 1, 0.9, 0.85, 0.9, {}, {}},
  };
  for (const bool full : {false, true}) {
    const StageFxCtx ctx{.full = full};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (full ? " full" : ""));
      const auto stock = FxRecipes::byName(c.name);
      const auto tuned = blueprintFx(c.name, ctx);
      ASSERT_TRUE(stock && tuned);
      // Both factors apply before the single rounding, and the result is held at 1 or more. For
      // lineburst a stock count of 10 would become 8, or 10.8 and so 11 with full effects.
      const double count = stock->count * c.count * (full ? 1.35 : 1);
      EXPECT_EQ(tuned->count, std::max(1, static_cast<int>(std::lround(count))));
      EXPECT_DOUBLE_EQ(tuned->speed, stock->speed * c.speed);
      EXPECT_EQ(tuned->life, static_cast<int>(std::lround(stock->life * c.life)));
      EXPECT_DOUBLE_EQ(tuned->size, stock->size * c.size);
      EXPECT_EQ(tuned->gravity, c.gravity.value_or(stock->gravity));
      EXPECT_EQ(tuned->shape, c.shape.value_or(stock->shape));
      EXPECT_EQ(tuned->drag, stock->drag);
    }
  }
  EXPECT_FALSE(blueprintFx("nonsense", StageFxCtx{}));
}

}  // namespace
}  // namespace qv::stage
