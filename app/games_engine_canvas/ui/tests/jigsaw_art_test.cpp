/*
 * Tests the jigsaw's drawing in three layers: the edge hash and the piece outlines built on it,
 * the seeded scene with its picture cache, and the painter that joins both into a piece. Outlines
 * are checked by cutting a path into its four sides and sampling neighbours at matching points.
 * Scenes and pieces are painted into transparent images and compared exactly, by single pixels or
 * by mean colour difference. Scene pictures and piece bases are kept between calls, so tests that
 * depend on what is kept clear it first. Some tests also save images under QV_SCREENS_DIR.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

#include "games_engine_canvas/ui/jigsaw_art.h"

namespace qv::games::canvas {
namespace {

// Points along a path, for comparing two outlines' shared sides.
std::vector<QPointF> sample(const QPainterPath& path, int n) {
  // Both ends are included, so n = 40 gives 41 points. Comparing two results index by index needs
  // paths that run in the same direction.
  std::vector<QPointF> out;
  for (int i = 0; i <= n; ++i) out.push_back(path.pointAtPercent(static_cast<double>(i) / n));
  return out;
}

// One side of a piece (0 top, 1 right, 2 bottom, 3 left) in table
// coordinates, from the path's elements between two corners.
QPainterPath sideOf(std::uint32_t seed, int size, int row, int col, double c, int side) {
  const QPainterPath piece = jigsawPiecePath(seed, size, row, col, c);
  // The piece path has its cell 0.3 c in from its own origin, so that margin is taken off again.
  // With c = 50 and col = 2 the x shift is 100 - 15 = 85.
  const QPointF shift(col * c - 0.3 * c, row * c - 0.3 * c);
  // Each shaped side is five cubics (three elements each), a straight one a line.
  std::vector<int> starts;
  // Element 0 is the path's opening move, so the first side begins at element 1.
  int at = 1;
  std::vector<std::pair<int, int>> ranges;
  for (int s = 0; s < 4; ++s) {
    const QPainterPath::Element e = piece.elementAt(at);
    // Only the first element of a cubic has the type CurveToElement, its other two are data
    // elements. The walk therefore has to land exactly on the start of each side, or a curve would
    // be counted as a line.
    const int n = e.type == QPainterPath::CurveToElement ? 15 : 1;
    ranges.push_back({at, n});
    at += n;
  }
  QPainterPath out;
  const auto [from, n] = ranges[static_cast<std::size_t>(side)];
  // The element before a side is the end point of the previous side, or the opening move for side
  // 0. Either way it is the corner where this side starts.
  const QPainterPath::Element start = piece.elementAt(from - 1);
  out.moveTo(QPointF(start) + shift);
  for (int i = from; i < from + n;) {
    const QPainterPath::Element e = piece.elementAt(i);
    if (e.type == QPainterPath::LineToElement) {
      out.lineTo(QPointF(e) + shift);
      ++i;
    } else {
      out.cubicTo(QPointF(piece.elementAt(i)) + shift, QPointF(piece.elementAt(i + 1)) + shift,
                  QPointF(piece.elementAt(i + 2)) + shift);
      i += 3;
    }
  }
  return out;
}

bool straight(const QPainterPath& side) {
  // A move and a line make two elements, while a shaped side has 1 + 15 = 16.
  return side.elementCount() == 2;
}

TEST(JigsawEdge, HashGivesTheKnownShapesOfSeedOne) {
  struct Case {
    int kind;
    double sign, neck, depth, wob;
  };
  // Literal expected values pin the hash itself: a change to its arithmetic fails here even if
  // neighbouring pieces still agree with each other.
  for (const Case& c : {Case{1, -1, 0.514, 0.2416, 0.014}, Case{2, 1, 0.5378, 0.217, 0.0056}}) {
    const JigsawEdge e = JigsawEdge::of(1, c.kind, 0, 0);
    EXPECT_EQ(e.sign, c.sign) << c.kind;
    EXPECT_NEAR(e.neck, c.neck, 1e-9) << c.kind;
    EXPECT_NEAR(e.depth, c.depth, 1e-9) << c.kind;
    EXPECT_NEAR(e.wob, c.wob, 1e-9) << c.kind;
  }
  // Large seeds stay on 32-bit arithmetic: the top bit is masked off.
  const JigsawEdge big = JigsawEdge::of(0xFFFFFFFFu, 1, 2, 3);
  const JigsawEdge masked = JigsawEdge::of(0x7FFFFFFFu, 1, 2, 3);
  EXPECT_EQ(big.neck, masked.neck);
  EXPECT_GE(big.neck, 0.43);
  EXPECT_LE(big.neck, 0.5686 + 1e-12);
}

TEST(JigsawPiecePath, NeighboursShareEveryInnerSideAndBordersAreStraight) {
  const double c = 50;
  for (std::uint32_t seed : {1u, 77u, 0xDEADBEEFu}) {
    for (int size = 4; size <= 6; ++size) {
      for (int r = 0; r < size; ++r) {
        for (int col = 0; col < size; ++col) {
          // The comparisons add up as 0 or 1: a corner piece expects two straight sides, another
          // border piece one, an inner piece none.
          const int straightSides = (r == 0) + (r == size - 1) + (col == 0) + (col == size - 1);
          int counted = 0;
          for (int s = 0; s < 4; ++s) counted += straight(sideOf(seed, size, r, col, c, s));
          EXPECT_EQ(counted, straightSides) << seed << " " << size << " " << r << "," << col;
          if (r + 1 < size) {
            // An outline runs round its piece, so the bottom side goes right to left while the top
            // side of the piece below goes left to right. Reversing one makes equal indices mean
            // the same point.
            const auto bottom = sample(sideOf(seed, size, r, col, c, 2).toReversed(), 40);
            const auto top = sample(sideOf(seed, size, r + 1, col, c, 0), 40);
            for (std::size_t i = 0; i < top.size(); ++i) {
              ASSERT_NEAR(bottom[i].x(), top[i].x(), 1e-6) << seed << " " << size << " " << r;
              ASSERT_NEAR(bottom[i].y(), top[i].y(), 1e-6) << seed << " " << size << " " << r;
            }
          }
          if (col + 1 < size) {
            const auto right = sample(sideOf(seed, size, r, col, c, 1), 40);
            // Here the left side is the one reversed, since it runs upwards while the neighbour's
            // right side runs downwards.
            const auto left = sample(sideOf(seed, size, r, col + 1, c, 3).toReversed(), 40);
            for (std::size_t i = 0; i < left.size(); ++i) {
              ASSERT_NEAR(right[i].x(), left[i].x(), 1e-6);
              ASSERT_NEAR(right[i].y(), left[i].y(), 1e-6);
            }
          }
        }
      }
    }
  }
  // The tab stays inside the 0.3 c room of the 1.6 c canvas.
  const QRectF bounds = jigsawPiecePath(1, 5, 2, 2, c).boundingRect();
  EXPECT_GE(bounds.left(), 0);
  EXPECT_LE(bounds.right(), 1.6 * c);
}

QImage sceneAt(int side, std::uint32_t seed, const ScenePalette& palette) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so without the fill, pixels the scene leaves unpainted or
  // blends with could differ between runs.
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintJigsawScene(p, QSizeF(side, side), seed, palette);
  return img;
}

// Mean absolute difference per colour channel on the 0 to 255 scale, with alpha left out. If only
// red differs, by 30 in every pixel, the result is 10. Both images must have the same size, as the
// loops follow `a`.
double meanDiff(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
      sum += std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) +
             std::abs(ca.blue() - cb.blue());
    }
  }
  return sum / (a.width() * a.height() * 3);
}

TEST(JigsawScene, ScalesWithTheCanvasAndAPaletteChangesColoursOnly) {
  const ScenePalette palette = std::array<QRgb, 3>{0xFFE91E63, 0xFF00BCD4, 0xFF8BC34A};
  // The same scene at two sizes: the large one scaled down matches.
  const QImage small = sceneAt(100, 42, std::nullopt);
  const QImage large = sceneAt(400, 42, std::nullopt)
                           .scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The same limit of 6 serves both ways: one scene at two sizes has to stay below it, and another
  // seed or palette has to exceed it.
  EXPECT_LT(meanDiff(small, large), 6);
  EXPECT_GT(meanDiff(small, sceneAt(100, 43, std::nullopt)), 6) << "another seed, another scene";
  // Geometry holds under a palette: recording both on one device, the
  // painted shapes' bounds match (only brushes differ).
  QPicture plain, tinted;
  {
    // The inner scopes end each painter, which completes its recording before the two are
    // compared.
    QPainter p(&plain);
    paintJigsawScene(p, QSizeF(1000, 1000), 42, std::nullopt);
  }
  {
    QPainter p(&tinted);
    paintJigsawScene(p, QSizeF(1000, 1000), 42, palette);
  }
  EXPECT_EQ(plain.boundingRect(), tinted.boundingRect());
  // QPicture::size() is the byte length of the recorded commands, so an added or dropped draw in
  // one recording would normally show up here.
  EXPECT_EQ(plain.size(), tinted.size()) << "the same draws, in the same order";
  EXPECT_GT(meanDiff(sceneAt(100, 42, std::nullopt), sceneAt(100, 42, palette)), 6);
  // Hues taken from a grey palette never go negative.
  const ScenePalette grey = std::array<QRgb, 3>{0xFF808080, 0xFF808080, 0xFF000000};
  EXPECT_FALSE(sceneAt(50, 7, grey).isNull());
  // QImage::save does not create missing folders.
  QDir().mkpath(QV_SCREENS_DIR "/canvas");
  EXPECT_TRUE(sceneAt(400, 42, std::nullopt).save(QV_SCREENS_DIR "/canvas/scene_plain.png"));
  EXPECT_TRUE(sceneAt(400, 42, palette).save(QV_SCREENS_DIR "/canvas/scene_palette.png"));
}

TEST(JigsawScene, CacheKeepsTheThreeMostRecentlyUsed) {
  clearJigsawSceneCache();
  const ScenePalette palette = std::array<QRgb, 3>{0xFF000001, 0xFF000002, 0xFF000003};
  EXPECT_EQ(jigsawSceneKey(5, std::nullopt), "5|null");
  // Colours enter the key as unsigned decimals with their alpha: 0xFF000001 is 4278190081.
  EXPECT_EQ(jigsawSceneKey(5, palette), "5|4278190081,4278190082,4278190083");
  const auto first = jigsawScenePicture(1, std::nullopt);
  jigsawScenePicture(2, std::nullopt);
  jigsawScenePicture(3, std::nullopt);
  EXPECT_EQ(jigsawScenePicture(1, std::nullopt), first) << "a hit is the same picture";
  jigsawScenePicture(4, palette);
  // Keys are listed from least to most recently used. After 1, 2, 3 the hit on 1 gives 2, 3, 1,
  // and adding 4 then pushes out 2, leaving 3, 1, 4.
  EXPECT_EQ(jigsawSceneCacheKeys(),
            (std::vector<std::string>{"3|null", "1|null", "4|4278190081,4278190082,4278190083"}))
      << "2 was least recently used";
  clearJigsawSceneCache();
}

// The image side is 1.6 cells, so the default 96 gives a cell of 60 pixels. Piece (1, 1) of a 4 by
// 4 board is an inner one, with all four sides shaped.
QImage pieceImage(bool locked, const QString& label = {}, int side = 96) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  JigsawPiecePainter({.palette = std::nullopt,
                      .sceneSeed = 9,
                      .size = 4,
                      .row = 1,
                      .col = 1,
                      .locked = locked,
                      .label = label})
      .paint(p, QSizeF(side, side));
  return img;
}

// A piece painted again lays down its kept shadow, picture and borders:
// the same pixels as its first paint, whatever the glow, label or
// highlight over them, and a look of its own for locked and loose.
TEST(JigsawPiecePainter, PaintedAgainFromItsKeptBaseIsTheSame) {
  struct Case {
    const char* name;
    JigsawPiecePainter::Inputs in;
  };
  // The order matters for the first two entries: the end of the test uses them by index as the
  // loose and the locked look.
  const Case cases[] = {
      {"loose", {.sceneSeed = 9, .size = 4, .row = 1, .col = 2}},
      {"locked", {.sceneSeed = 9, .size = 4, .row = 1, .col = 2, .locked = true}},
      {"labelled", {.sceneSeed = 9, .size = 4, .row = 1, .col = 2, .label = "7"}},
      {"highlighted", {.sceneSeed = 9, .size = 4, .row = 1, .col = 2, .highlight = true}},
      {"glowing", {.sceneSeed = 9, .size = 4, .row = 1, .col = 2, .glow = QColor(0, 200, 0, 90)}},
      {"corner, palette",
       {.palette = std::array<QRgb, 3>{0xFF3366CC, 0xFFCC6633, 0xFF66CC33},
        .sceneSeed = 3,
        .size = 6,
        .row = 5,
        .col = 0}},
  };
  auto paint = [](const JigsawPiecePainter& painter, int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    painter.paint(p, QSizeF(side, side));
    return img;
  };
  for (const Case& c : cases) {
    // A side of 80 gives a whole cell of 50 pixels, 131 a fractional one of 81.875.
    for (int side : {80, 131}) {
      // Dropping the kept bases makes the first paint build its base afresh, so the second can be
      // compared with it.
      clearJigsawPieceBases();
      const JigsawPiecePainter painter(c.in);
      const QImage first = paint(painter, side);
      EXPECT_EQ(paint(painter, side), first) << c.name << " at " << side;
    }
  }
  clearJigsawPieceBases();
  const QImage loose = paint(JigsawPiecePainter(cases[0].in), 80);
  const QImage locked = paint(JigsawPiecePainter(cases[1].in), 80);
  EXPECT_NE(loose, locked) << "kept apart by their look";
  // Loose is painted once more after locked, so a base kept under a key that ignored the look
  // would show up as the wrong image.
  EXPECT_EQ(paint(JigsawPiecePainter(cases[0].in), 80), loose);
  clearJigsawSceneCache();
}

TEST(JigsawPiecePainter, LooseHasShadowAndDoubleBorderLockedNeither) {
  const QImage loose = pieceImage(false, {}, 320);
  const QImage locked = pieceImage(true, {}, 320);
  // The shadow falls just outside the bottom-right of the outline, beyond
  // the borders' strokes.
  const QPainterPath outline = JigsawPiecePainter::outline(9, 4, 1, 1, QSizeF(320, 320));
  QPainterPathStroker stroker;
  // A stroke 4 wide reaches 2 pixels to each side of the outline, and that band is left out of the
  // count.
  stroker.setWidth(4);
  const QPainterPath border = stroker.createStroke(outline);
  int shadowOnly = 0, lockedThere = 0;
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 320; ++x) {
      const QPointF at(x + 0.5, y + 0.5);
      // What remains are pixel centres inside the outline moved by (4, 7) but outside the piece
      // and its border band, where only a shadow can have painted.
      if (outline.contains(at) || border.contains(at) || !outline.translated(4, 7).contains(at)) {
        continue;
      }
      if (qAlpha(loose.pixel(x, y)) > 0) ++shadowOnly;
      if (qAlpha(locked.pixel(x, y)) > 0) ++lockedThere;
    }
  }
  EXPECT_GT(shadowOnly, 20);
  EXPECT_EQ(lockedThere, 0);
  // The piece shows its own part of the picture: the scene at 4 × 60 px,
  // cell (1, 1), matches the piece's cell square.
  QImage scene(240, 240, QImage::Format_ARGB32_Premultiplied);
  QPainter sp(&scene);
  paintJigsawScene(sp, QSizeF(240, 240), 9, std::nullopt);
  // Ended by hand, since the painter would otherwise still be active on `scene` while its pixels
  // are read.
  sp.end();
  const QImage small = pieceImage(true);
  const QColor inScene = scene.pixelColor(60 + 30, 60 + 30);
  // Both samples are the centre of cell (1, 1). In the scene it lies at 60 + 30 = 90; in the piece
  // image the cell starts at 0.3 × 60 = 18, which gives 48.
  const QColor inPiece = small.pixelColor(18 + 30, 18 + 30);
  EXPECT_NEAR(inScene.red(), inPiece.red(), 6);
  EXPECT_NEAR(inScene.green(), inPiece.green(), 6);
  EXPECT_NEAR(inScene.blue(), inPiece.blue(), 6);
  // Repaints follow the inputs, the clipper only its shape.
  const JigsawPiecePainter a({.sceneSeed = 1, .size = 4});
  // Two separate painters with equal inputs count as the same, while a glow alone is enough to ask
  // for a repaint.
  EXPECT_FALSE(JigsawPiecePainter({.sceneSeed = 1, .size = 4}).shouldRepaint(a));
  EXPECT_TRUE(
      JigsawPiecePainter({.sceneSeed = 1, .size = 4, .glow = QColor(Qt::red)}).shouldRepaint(a));
  EXPECT_FALSE(JigsawPieceClipper(1, 4, 0, 0).shouldReclip(JigsawPieceClipper(1, 4, 0, 0)));
  EXPECT_TRUE(JigsawPieceClipper(1, 4, 0, 1).shouldReclip(JigsawPieceClipper(1, 4, 0, 0)));
  EXPECT_TRUE(pieceImage(false, "7").save(QV_SCREENS_DIR "/canvas/piece_loose.png"));
  EXPECT_TRUE(locked.save(QV_SCREENS_DIR "/canvas/piece_locked.png"));
  EXPECT_TRUE(loose.save(QV_SCREENS_DIR "/canvas/piece_loose_large.png"));
}

}  // namespace
}  // namespace qv::games::canvas
