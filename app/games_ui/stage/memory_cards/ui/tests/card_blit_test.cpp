#include <gtest/gtest.h>

#include <QMatrix4x4>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "games_ui/stage/memory_cards/ui/card_blit.h"
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"

namespace qv::stage {
namespace {

constexpr double kTurn = std::numbers::pi;
constexpr QSize kSide(90, 120);

// A real side: the glass face of a gem, transparent round its inset.
QImage sideImage(double ratio) {
  QImage image((QSizeF(kSide) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  MemoryCardPainter::of(LiquidStyle::glass, true, "gem", MemoryCardState::matched, 0, true, 1)
      .paint(p, QSizeF(kSide));
  return image;
}

// The card's pose as the card builds it: perspective, shift, tilt, scale
// and the turn about y, about the card's centre.
QTransform cardPose(double angle, double tilt, double scale, QPointF shift) {
  QMatrix4x4 m;
  m(3, 2) = 0.0011f;
  m.translate(float(shift.x()), float(shift.y()));
  m.rotate(float(tilt * 180 / kTurn), 0, 0, 1);
  m.scale(float(scale), float(scale), 1);
  m.rotate(float(angle * 180 / kTurn), 0, 1, 0);
  if (angle > kTurn / 2) m.rotate(180, 0, 1, 0);
  const QPointF c(kSide.width() / 2.0, kSide.height() / 2.0);
  return QTransform::fromTranslate(-c.x(), -c.y()) * m.toTransform() *
         QTransform::fromTranslate(c.x(), c.y());
}

struct BothDrawings {
  QImage qt, ours;
};

BothDrawings drawBothWays(const QImage& side, const QTransform& t, double opacity, double ratio,
                          QPoint offset) {
  BothDrawings out;
  for (QImage* target : {&out.qt, &out.ours}) {
    *target = QImage((QSizeF(200, 220) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    target->setDevicePixelRatio(ratio);
    target->fill(QColor(30, 40, 60));
    QPainter p(target);
    p.translate(offset);
    p.setTransform(t, true);
    p.setOpacity(opacity);
    if (target == &out.qt) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QPointF(0, 0), side);
    } else {
      drawCardImage(p, side, target->rect());
    }
  }
  return out;
}

int worstChannel(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      worst = std::max(
          {worst, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
           std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
    }
  }
  return worst;
}

TEST(CardBlit, EveryPoseWithinTwoLevelsOfQtsSmoothDrawing) {
  struct Case {
    const char* name;
    double angle, tilt, scale;
    QPointF shift;
    double opacity, ratio;
    QPoint offset;
  };
  const Case cases[] = {
      {"wind-up", -0.08, 0, 1.02, {0, 0}, 1, 1, {40, 40}},
      {"early turn", 0.6, 0, 1.05, {0, -2.5}, 1, 1, {40, 40}},
      {"edge on", 1.45, 0, 1.07, {0, -3}, 1, 1, {40, 40}},
      {"past half-way", 2.1, 0, 1.06, {0, -2}, 1, 1, {40, 40}},
      {"overshoot", kTurn + 0.04, 0, 1, {0, 0}, 1, 1, {40, 40}},
      // The last of a settling turn: laid down as a whole-pixel move.
      {"settling", kTurn + 3e-5, 0, 1.00003, {0, -0.0007}, 1, 1, {40, 40}},
      {"settling at 2x", kTurn - 2e-5, 0, 1.00002, {0.0005, 0}, 1, 2, {40, 40}},
      {"shake", kTurn, 0.04, 1, {2.7, 0}, 1, 1, {40, 40}},
      {"breathing", 0, 0, 1.012, {0, 0}, 1, 1, {40, 40}},
      {"entrance", 0, 0, 0.8, {0, 0}, 0.45, 1, {40, 40}},
      {"half-pixel shift", 0, 0, 1, {0.5, 0.25}, 1, 1, {40, 40}},
      {"turning at 2x", 0.9, 0, 1.04, {0, -1}, 1, 2, {40, 40}},
      {"clipped at the edge", 0.7, 0, 1.05, {0, 0}, 1, 1, {140, 130}},
  };
  for (const Case& c : cases) {
    const QImage side = sideImage(c.ratio);
    const BothDrawings d = drawBothWays(side, cardPose(c.angle, c.tilt, c.scale, c.shift),
                                        c.opacity, c.ratio, c.offset);
    EXPECT_LE(worstChannel(d.qt, d.ours), 2) << c.name;
    EXPECT_NE(d.ours, drawBothWays(side, QTransform(), 0, c.ratio, c.offset).ours) << c.name;
  }
}

TEST(CardBlit, WholePixelMovesAreExactAndACornerBehindTheEyeFallsBack) {
  const QImage side = sideImage(1);
  // At rest, face up: turned by π twice, leaving float dust.
  const BothDrawings rest = drawBothWays(side, cardPose(kTurn, 0, 1, {0, 0}), 1, 1, {31, 17});
  EXPECT_EQ(rest.qt, rest.ours);
  QImage out;
  QRect box;
  QTransform behind(1, 0, -0.02, 0, 1, 0, 0, 0, 1);
  EXPECT_FALSE(warpCardImage(side, behind, QRect(0, 0, 400, 400), out, box));
  // Wholly outside the limit: drawable, nothing to draw.
  EXPECT_TRUE(
      warpCardImage(side, QTransform::fromTranslate(500.5, 0), QRect(0, 0, 400, 400), out, box));
  EXPECT_TRUE(box.isEmpty());
}

// Premultiplied noise, so that a pixel read from the wrong column shows.
QImage noiseImage(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  std::uint32_t seed = 12345;
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      line[x] = qPremultiply(seed);
    }
  }
  return image;
}

// A turning card's pose for the warp tests: turned by `angle`, scaled and
// moved by `offset`.
struct WarpPose {
  const char* name;
  double angle, scale;
  QPoint offset;
  QTransform map() const {
    return cardPose(angle, 0, scale, {0, 0}) * QTransform::fromTranslate(offset.x(), offset.y());
  }
};

TEST(CardBlit, EightPixelLoopsAreTheFourPixelLoops) {
  // Scales about one read neighbouring columns in order, a little less
  // skip some, far less spread past what two loads of eight hold.
  const WarpPose cases[] = {
      {"face on, breathing", 0, 1.012, {40, 40}},
      {"settling", kTurn + 0.02, 1.0, {40, 40}},
      {"narrowing", 0.25, 0.97, {40, 40}},
      {"early turn", 0.6, 1.05, {40, 40}},
      {"shrunk by half", 0, 0.55, {40, 40}},
      {"eight columns over fifteen", 0, 0.47, {40, 40}},
      {"eight columns over sixteen", 0.1, 0.45, {40, 40}},
      {"shrunk more", 0.3, 0.35, {40, 40}},
      {"edge on", 1.45, 1.07, {40, 40}},
      {"cut by the limit", 0.7, 1.05, {-60, 130}},
  };
  for (const QImage& side : {sideImage(1), noiseImage(kSide)}) {
    for (const WarpPose& c : cases) {
      SCOPED_TRACE(c.name);
      const QTransform map = c.map();
      QImage wide, narrow;
      QRect wideBox, narrowBox;
      const QRect limit(0, 0, 200, 220);
      ASSERT_TRUE(warpCardImage(side, map, limit, wide, wideBox));
      setWideCardLoops(false);
      ASSERT_TRUE(warpCardImage(side, map, limit, narrow, narrowBox));
      setWideCardLoops(true);
      ASSERT_EQ(wideBox, narrowBox);
      ASSERT_FALSE(wideBox.isEmpty());
      const QRect box(QPoint(0, 0), wideBox.size());
      EXPECT_EQ(wide.copy(box), narrow.copy(box));
    }
  }
}

// Noise of another seed, for what a warp must not leave or read.
QImage otherNoise(QSize size, std::uint32_t seed) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 22695477u + 1u;
      line[x] = qPremultiply(seed | 0x80000000u);
    }
  }
  return image;
}

TEST(CardBlit, AWarpWritesItsWholeBoxAndReadsNoRowItHasNotMixed) {
  // Each warp follows one of another picture at the same pose into a
  // picture already holding noise: a pixel left unwritten, or a mixed row
  // read before it is made, shows as the earlier picture's or the noise's.
  const WarpPose cases[] = {
      {"face on, breathing", 0, 1.012, {40, 40}},
      {"early turn", 0.6, 1.05, {40, 40}},
      {"edge on", 1.45, 1.07, {40, 40}},
      {"shrunk", 0.3, 0.35, {40, 40}},
      {"grown", 0.4, 1.4, {40, 40}},
      {"cut at the top", 0.7, 1.05, {40, -70}},
      {"cut at the bottom", 0.7, 1.05, {40, 150}},
      {"cut at the left", 0.2, 1.0, {-50, 40}},
  };
  const QImage sides[] = {sideImage(1), noiseImage(kSide)};
  const QRect limit(0, 0, 200, 220);
  for (const bool wide : {true, false}) {
    setWideCardLoops(wide);
    for (const QImage& side : sides) {
      for (const WarpPose& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (wide ? ", eight at a time" : ""));
        const QTransform map = c.map();
        QImage outs[2];
        QRect boxes[2];
        for (int k = 0; k < 2; ++k) {
          QImage before;
          QRect ignored;
          ASSERT_TRUE(
              warpCardImage(otherNoise(kSide, 7u + std::uint32_t(k)), map, limit, before, ignored));
          outs[k] = otherNoise(QSize(220, 240), 99u + std::uint32_t(k));
          ASSERT_TRUE(warpCardImage(side, map, limit, outs[k], boxes[k]));
        }
        ASSERT_EQ(boxes[0], boxes[1]);
        ASSERT_FALSE(boxes[0].isEmpty());
        const QRect box(QPoint(0, 0), boxes[0].size());
        EXPECT_EQ(outs[0].copy(box), outs[1].copy(box));
      }
    }
  }
  setWideCardLoops(true);
}

// Our drawing of `side` through the card's pose, on the test's backdrop.
QImage drawnOurs(const QImage& side, const QTransform& t, QPoint offset) {
  QImage target((QSizeF(200, 220) * side.devicePixelRatio()).toSize(),
                QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(side.devicePixelRatio());
  target.fill(QColor(30, 40, 60));
  QPainter p(&target);
  p.translate(offset);
  p.setTransform(t, true);
  drawCardImage(p, side, target.rect());
  return target;
}

TEST(CardBlit, KeptWarpsLayTheBytesOfFreshOnes) {
  const QImage gem = sideImage(1);
  QImage sameGem = gem.copy();  // the same pixels, another picture
  QImage touched = gem.copy();  // one pixel apart, low in the picture
  touched.setPixel(kSide.width() / 2, kSide.height() - 3, qRgba(200, 10, 10, 255));
  QImage heart(kSide, QImage::Format_ARGB32_Premultiplied);
  heart.fill(Qt::transparent);
  {
    QPainter p(&heart);
    MemoryCardPainter::of(LiquidStyle::glass, true, "heart", MemoryCardState::matched, 0, true, 1)
        .paint(p, QSizeF(kSide));
  }
  const QImage noise = noiseImage(kSide);
  const QImage gem2x = sideImage(2);
  struct Step {
    const char* name;
    const QImage* side;
    double angle, scale;
    QPointF shift;
    QPoint offset;
  };
  // In order: each step may find what an earlier one kept.
  const Step steps[] = {
      {"first", &gem, 0.6, 1.05, {0, 0}, {40, 40}},
      {"the same again", &gem, 0.6, 1.05, {0, 0}, {40, 40}},
      {"another picture of the same pixels", &sameGem, 0.6, 1.05, {0, 0}, {40, 40}},
      {"another face at that pose", &heart, 0.6, 1.05, {0, 0}, {40, 40}},
      {"noise at that pose", &noise, 0.6, 1.05, {0, 0}, {40, 40}},
      {"one pixel changed", &touched, 0.6, 1.05, {0, 0}, {40, 40}},
      {"moved down by whole rows", &gem, 0.6, 1.05, {0, 0}, {40, 47}},
      {"moved across by whole columns", &gem, 0.6, 1.05, {0, 0}, {45, 40}},
      {"moved down by a third", &gem, 0.6, 1.05, {0, 0.33}, {40, 40}},
      {"turned on a little", &gem, 0.61, 1.05, {0, 0}, {40, 40}},
      {"breathing", &gem, 0, 1.012, {0, 0}, {40, 40}},
      // The same columns and box, each column read a fifth of a row lower.
      {"breathing, moved down by a fifth", &gem, 0, 1.012, {0, 0.2}, {40, 40}},
      {"shrunk", &gem, 0.3, 0.35, {0, 0}, {40, 40}},
      {"edge on", &gem, 1.45, 1.07, {0, 0}, {40, 40}},
      {"cut by the limit", &gem, 0.6, 1.05, {0, 0}, {140, 130}},
      {"back to the first", &gem, 0.6, 1.05, {0, 0}, {40, 40}},
      {"at 2x", &gem2x, 0.6, 1.05, {0, 0}, {40, 40}},
      {"at 2x again", &gem2x, 0.6, 1.05, {0, 0}, {40, 40}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const QTransform pose = cardPose(s.angle, 0, s.scale, s.shift);
    const QImage kept = drawnOurs(*s.side, pose, s.offset);
    setKeptCardWarps(false);
    const QImage fresh = drawnOurs(*s.side, pose, s.offset);
    setKeptCardWarps(true);
    EXPECT_EQ(kept, fresh);
  }
}

}  // namespace
}  // namespace qv::stage
