/*
 * Draws single memory cards with MemoryCardPainter and checks what reached the canvas. Most tests
 * paint into a RecordingDevice and pick strokes out of its list by colour and pen width, which is
 * how a badge, a pop ring or a burst ray is told apart. The tests of kept rings and of the face-up
 * and face-down pictures paint into QImages and compare pixels instead. The remaining checks call
 * the painter's own rules directly, such as popCount, popPoints, pair and shouldRepaint.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "games_ui/stage/memory_cards/ui/kept_ring.h"
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

constexpr QSize kCard(90, 120);

// The inner scope destroys the QPainter, which ends painting, before the device's list is read.
std::vector<PaintOp> record(const MemoryCardPainter& p, QSize size = kCard) {
  RecordingDevice device(size);
  {
    QPainter canvas(&device);
    p.paint(canvas, QSizeF(size));
  }
  return device.ops();
}

// Fixes the front side and the moon face, so a test varies only the look, state, pop age, effects
// and scale.
MemoryCardPainter face(LiquidStyle style, MemoryCardState state, double pop = 0, bool full = true,
                       double k = 1) {
  return MemoryCardPainter::of(style, true, "moon", state, pop, full, k);
}

// Alpha is masked out on both sides, so a faded stroke still matches its palette colour; tests
// that care about the fade read alphaF themselves.
bool sameColour(const QColor& c, Argb argb) {
  return (c.rgba() & 0xFFFFFF) == (argb & 0xFFFFFF);
}

// The body's drop shadow: faint black copies of the outline.
int shadows(const std::vector<PaintOp>& ops) {
  int n = 0;
  for (const auto& op : ops) {
    // A gradient or pattern brush has no single colour to judge by, so only solid fills can count
    // as shadow.
    if (!op.fills() || op.brush.style() != Qt::SolidPattern) continue;
    const QColor c = op.brush.color();
    if (c.red() == 0 && c.green() == 0 && c.blue() == 0 && c.alphaF() < 0.2) ++n;
  }
  return n;
}

// Matches keep their paint order, so front() is the first such stroke drawn and back() the one on
// top.
std::vector<PaintOp> strokesIn(const std::vector<PaintOp>& ops, Argb colour, double width) {
  std::vector<PaintOp> out;
  for (const auto& op : ops) {
    if (op.strokes() && sameColour(op.pen.color(), colour) &&
        std::abs(op.pen.widthF() - width) < 1e-6)
      out.push_back(op);
  }
  return out;
}

// With the 11 px that the body gives up in these tests, a side of 18 leaves 7 and draws nothing,
// while 19 leaves 8 and draws. Either side alone being too short is enough.
TEST(MemoryCardPainter, NothingUnderEightPixelsInside) {
  for (const QSize size : {QSize(18, 120), QSize(120, 18)}) {
    EXPECT_TRUE(record(face(LiquidStyle::neon, MemoryCardState::up), size).empty());
  }
  EXPECT_FALSE(record(face(LiquidStyle::neon, MemoryCardState::up), QSize(19, 19)).empty());
}

TEST(MemoryCardPainter, MatchedAndMismatchedFacesAcrossTheDrawnLooks) {
  for (const auto style :
       {LiquidStyle::neon, LiquidStyle::glass, LiquidStyle::paper, LiquidStyle::candy}) {
    SCOPED_TRACE(static_cast<int>(style));
    const PackPalette& pal = PackPalette::of(style);
    // For the 90 × 120 card s is 90 - 11 = 79, so the badge pen is 0.028 · 79 = 2.212. That stays
    // clear of the pop ring's 2.4, so strokesIn can tell the two apart even though both use the
    // good colour.
    const double s = std::min(kCard.width(), kCard.height()) - 11.0;
    const double badge = std::max(2.0, 0.028 * s);

    const auto matched = record(face(style, MemoryCardState::matched));
    // The mismatched card's shadow count is the yardstick: a matched card must have fewer, an
    // undecided one exactly as many.
    const int shadowed = shadows(record(face(style, MemoryCardState::mismatch)));
    const auto tick = strokesIn(matched, pal.good, badge);
    ASSERT_FALSE(tick.empty());
    // A tick is one bent line: a move and two line segments make three path elements.
    EXPECT_EQ(tick.back().path.elementCount(), 3);

    const auto mismatch = record(face(style, MemoryCardState::mismatch));
    EXPECT_GT(shadowed, shadows(matched));
    const auto cross = strokesIn(mismatch, pal.bad, badge);
    ASSERT_FALSE(cross.empty());
    // A cross is two separate lines, each a move and a segment, hence four elements.
    EXPECT_EQ(cross.back().path.elementCount(), 4);

    // An undecided face: no badge, and no pop even mid-way.
    const auto up = record(face(style, MemoryCardState::up, 0.5));
    EXPECT_EQ(shadows(up), shadowed);
    EXPECT_TRUE(strokesIn(up, pal.good, badge).empty());
    EXPECT_TRUE(strokesIn(up, pal.good, 2.4).empty());
  }
}

// The pop's ring: the good-coloured outline at width 2.4.
std::optional<PaintOp> ring(const std::vector<PaintOp>& ops, LiquidStyle style) {
  const auto r = strokesIn(ops, PackPalette::of(style).good, 2.4);
  if (r.empty()) return std::nullopt;
  return r.front();
}

TEST(MemoryCardPainter, PopRingGrowsFromAThirdPastTheEdgeAndFades) {
  const auto style = LiquidStyle::neon;
  const double bodyWidth = kCard.width() - 11.0;
  // The expected scales fit 0.3 + 0.75 · (1 - (1 - v)³). At v = 0.5 that is 0.3 + 0.75 · 0.875 =
  // 0.956, and near v = 1 it reaches 1.05, five percent beyond the body. The rows stop just short
  // of 0 and 1 because no ring is drawn at those ends.
  const struct {
    double v;
    double scale;
  } rows[] = {{0.001, 0.3}, {0.5, 0.3 + 0.75 * 0.875}, {0.999, 1.05}};
  for (const auto& row : rows) {
    const auto r = ring(record(face(style, MemoryCardState::matched, row.v)), style);
    ASSERT_TRUE(r) << row.v;
    // devicePath has the painter's transform applied, so its width over the body's 79 px gives the
    // scale that was really used.
    EXPECT_NEAR(r->devicePath().boundingRect().width() / bodyWidth, row.scale, 0.01) << row.v;
    // The fade is quadratic: halfway through, the alpha is 0.7 · 0.25 = 0.175.
    EXPECT_NEAR(r->pen.color().alphaF(), 0.7 * (1 - row.v) * (1 - row.v), 0.01);
  }
  // Not before it starts, nor once it is over.
  EXPECT_FALSE(ring(record(face(style, MemoryCardState::matched, 0)), style));
  EXPECT_FALSE(ring(record(face(style, MemoryCardState::matched, 1)), style));
  // Without full effects it is 35 % fainter.
  const auto lite = ring(record(face(style, MemoryCardState::matched, 0.5, false)), style);
  ASSERT_TRUE(lite);
  // 0.65 · 0.175 is about 0.114.
  EXPECT_NEAR(lite->pen.color().alphaF(), 0.65 * 0.7 * 0.25, 0.01);
}

// The worst channel difference between two images of one size.
int worstDifference(const QImage& a, const QImage& b) {
  // Four bytes are read per pixel, so both images must be 32-bit and of equal size. The bytes are
  // promoted to int before the subtraction, so a negative difference does not wrap.
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = a.constScanLine(y);
    const auto* q = b.constScanLine(y);
    for (int x = 0; x < 4 * a.width(); ++x) worst = std::max(worst, std::abs(p[x] - q[x]));
  }
  return worst;
}

// A pop drawn with its shortcuts (the ring laid from a kept picture, by
// the card that drew it and by the next one at the same age; particles
// inside the body's core drawn without the body's clip) shows exactly what
// stroking the ring in place and clipping every particle shows; ages,
// sizes, scales and looks in turn never take another's ring.
TEST(MemoryCardPainter, KeptRingsGiveTheStrokedRingsPixels) {
  const auto paint = [](const MemoryCardPainter& m, QSize size, double dpr, bool keep) {
    // The image has size · dpr real pixels but is painted in logical units, so the same card is
    // tried at one and at two pixels per unit.
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // This switch outlives the painter it is set for. It is therefore turned back on after
    // painting, or later tests would run without the shortcuts.
    setPopShortcuts(keep);
    {
      QPainter p(&image);
      m.paint(p, QSizeF(size));
    }
    setPopShortcuts(true);
    return image;
  };
  int kept = 0;
  for (const auto style :
       {LiquidStyle::glass, LiquidStyle::neon, LiquidStyle::paper, LiquidStyle::candy,
        LiquidStyle::retro, LiquidStyle::clay, LiquidStyle::ink, LiquidStyle::holo}) {
    for (const double v : {0.04, 0.3, 0.55, 0.9}) {
      for (const QSize size : {kCard, QSize(64, 82)}) {
        for (const double dpr : {1.0, 2.0}) {
          for (const bool full : {true, false}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(style) << " v " << v << " "
                                              << size.width() << " dpr " << dpr << " " << full);
            const auto m = face(style, MemoryCardState::matched, v, full);
            const QImage reference = paint(m, size, dpr, false);
            // The reference was drawn without shortcuts. Two passes at the same age let the second
            // one meet a ring the first may have kept, and neither may differ by even one channel
            // step.
            for (int card = 0; card < 2; ++card) {
              EXPECT_EQ(worstDifference(paint(m, size, dpr, true), reference), 0) << card;
            }
            ++kept;
          }
        }
      }
    }
  }
  // 8 looks, 4 ages, 2 sizes, 2 scales and 2 effect settings make 256 rounds; the count shows that
  // none was skipped.
  EXPECT_EQ(kept, 8 * 4 * 2 * 2 * 2);
}

// The burst must depend only on its inputs: the same card gives equal points on each call, while
// another face gives different ones. Without that, particles would jump about between two paints
// of one pop.
TEST(MemoryCardPainter, BurstIsTheSameEveryTimeAndCountsByIntensity) {
  const auto a = face(LiquidStyle::glass, MemoryCardState::matched, 0.4);
  EXPECT_EQ(a.popPoints(100, 0.4), a.popPoints(100, 0.4));
  const auto other = MemoryCardPainter::of(LiquidStyle::glass, true, "sun",
                                           MemoryCardState::matched, 0.4, true, 1);
  EXPECT_NE(a.popPoints(100, 0.4), other.popPoints(100, 0.4));
  const auto first = record(a), second = record(a);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].devicePath(), second[i].devicePath()) << i;
  }

  // 0.45 and 1.45 are the values kOf gives for calm and wild, so both ends of the strength range
  // are covered.
  EXPECT_EQ(MemoryCardPainter::popCount(LiquidStyle::neon, 0.45), 4);
  EXPECT_EQ(MemoryCardPainter::popCount(LiquidStyle::neon, 1.45), 10);
  EXPECT_EQ(MemoryCardPainter::popCount(LiquidStyle::candy, 1.45), 14);
  EXPECT_EQ(MemoryCardPainter::popCount(LiquidStyle::glass, 0.45), 4);
  // Neon draws its burst as rays, one per particle.
  const PackPalette& neon = PackPalette::of(LiquidStyle::neon);
  const auto rays = record(face(LiquidStyle::neon, MemoryCardState::matched, 0.3, true, 0.45));
  int n = 0;
  for (const auto& op : rays) {
    // A ray is a single line of two elements at width 1.6. The alpha limit keeps out opaque
    // strokes of the same width, and a ray may take any of three palette colours.
    if (op.strokes() && std::abs(op.pen.widthF() - 1.6) < 1e-6 && op.path.elementCount() == 2 &&
        op.pen.color().alphaF() < 0.99 &&
        (sameColour(op.pen.color(), neon.good) || sameColour(op.pen.color(), neon.primary) ||
         sameColour(op.pen.color(), neon.secondary)))
      ++n;
  }
  // Agrees with popCount for neon at 0.45.
  EXPECT_EQ(n, 4);
}

TEST(MemoryCardPainter, RetroStrokesAreHardEdged) {
  const auto retro = record(face(LiquidStyle::retro, MemoryCardState::matched, 0.5));
  // 79 is the card's short side less 11, so the width asked for is 2.212. The ring, which is also
  // on show at pop 0.5, has width 2.4 and is not picked up.
  const auto tick =
      strokesIn(retro, PackPalette::of(LiquidStyle::retro).good, std::max(2.0, 0.028 * 79));
  ASSERT_FALSE(tick.empty());
  EXPECT_EQ(tick.back().pen.capStyle(), Qt::FlatCap);
  EXPECT_EQ(tick.back().pen.joinStyle(), Qt::MiterJoin);
  const auto neon = record(face(LiquidStyle::neon, MemoryCardState::matched, 0.5));
  const auto soft =
      strokesIn(neon, PackPalette::of(LiquidStyle::neon).good, std::max(2.0, 0.028 * 79));
  ASSERT_FALSE(soft.empty());
  EXPECT_EQ(soft.back().pen.capStyle(), Qt::RoundCap);
}

TEST(MemoryCardPainter, FaceColoursAndRepaintRule) {
  const auto neon = face(LiquidStyle::neon, MemoryCardState::up);  // moon: index 2
  const PackPalette& p = PackPalette::of(LiquidStyle::neon);
  EXPECT_EQ(neon.pair(), std::make_pair(p.good, p.primary));
  const auto paper =
      MemoryCardPainter::of(LiquidStyle::paper, true, "star", MemoryCardState::up, 0, true, 1);
  const PackPalette& q = PackPalette::of(LiquidStyle::paper);
  // Paper gives its star the same colour twice, so the two halves of a pair need not differ.
  EXPECT_EQ(paper.pair(), std::make_pair(q.secondary, q.secondary));
  // An unknown face takes index 0.
  EXPECT_EQ(
      MemoryCardPainter::of(LiquidStyle::neon, true, "dragon", MemoryCardState::up, 0, true, 1)
          .faceIndex,
      0);

  // Pop age and motion scale do not count for shouldRepaint, so a running pop cannot rely on it to
  // be redrawn.
  auto next = neon;
  next.pop = 0.5;
  next.motionScale = 0.45;
  EXPECT_FALSE(next.shouldRepaint(neon));
  for (auto change : std::vector<std::function<void(MemoryCardPainter&)>>{
           [](MemoryCardPainter& m) { m.front = false; },
           [](MemoryCardPainter& m) { m.face = "sun"; },
           [](MemoryCardPainter& m) { m.state = MemoryCardState::matched; },
           [](MemoryCardPainter& m) { m.full = false; },
           [](MemoryCardPainter& m) { m.palette = &PackPalette::of(LiquidStyle::glass); },
       }) {
    // Each change is made to a fresh copy, so every listed field has to force a repaint by itself.
    auto m = neon;
    change(m);
    EXPECT_TRUE(m.shouldRepaint(neon));
  }
}

TEST(MemoryCardPainter, FaceUpAndFaceDownDrawOnePictureAndKeepIt) {
  // A card keeps its picture while only the way it lies changes: that
  // holds only while the two draw the same pixels, in every look.
  const auto drawn = [](const MemoryCardPainter& m) {
    QImage image(kCard, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    m.paint(canvas, QSizeF(kCard));
    // Painting is ended before the image is handed out, so no painter is still active on it.
    canvas.end();
    return image;
  };
  // Running to kLiquidStyleCount brings in a newly added look without touching this test; the cast
  // needs the enumerators to be numbered from 0 without gaps.
  for (int i = 0; i < kLiquidStyleCount; ++i) {
    const auto style = LiquidStyle(i);
    for (const bool front : {true, false}) {
      for (const bool full : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << "look " << i << (front ? " front" : " back") << (full ? " full" : ""));
        const auto up =
            MemoryCardPainter::of(style, front, "moon", MemoryCardState::up, 0, full, 1);
        const auto down =
            MemoryCardPainter::of(style, front, "moon", MemoryCardState::down, 0, full, 1);
        // The rule is asked in both directions, as a card may turn either way.
        EXPECT_FALSE(down.shouldRepaint(up));
        EXPECT_FALSE(up.shouldRepaint(down));
        EXPECT_EQ(drawn(up), drawn(down));
        if (!front) continue;
        for (const auto marked : {MemoryCardState::matched, MemoryCardState::mismatch}) {
          const auto m = MemoryCardPainter::of(style, front, "moon", marked, 0, full, 1);
          EXPECT_TRUE(m.shouldRepaint(down));
          EXPECT_TRUE(down.shouldRepaint(m));
          // A badge changes the pixels even at pop 0, so here the repaint is truly needed, unlike
          // between up and down.
          EXPECT_NE(drawn(m), drawn(down));
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::stage
