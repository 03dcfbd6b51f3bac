#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <string>

#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/cards_art/layer.h"
#include "games_ui/stage/cards_art/pack_icon.h"
#include "games_ui/stage/cards_art/retro_pixels.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;
using S = LiquidStyle;

const PackPalette& paletteOf(S s) {
  return PackPalette::of(s);
}

std::vector<PaintOp> iconOps(S style, std::string_view name, QRectF rect, double alpha = 1) {
  RecordingDevice device;
  {
    QPainter p(&device);
    const PackPalette& pal = paletteOf(style);
    paintPackIcon(p, style, name, rect, lighten(pal.primary, 0.3), pal.primary, pal, alpha);
  }
  return device.ops();
}

// Fills whose colour is exactly `c`.
std::vector<PaintOp> fillsIn(const std::vector<PaintOp>& ops, Argb c) {
  std::vector<PaintOp> out;
  for (const PaintOp& op : ops)
    if (op.kind == PaintOp::Kind::path && op.fills() && op.brush.style() == Qt::SolidPattern &&
        op.brush.color().rgba() == c)
      out.push_back(op);
  return out;
}

QRectF deviceBox(const PaintOp& op) {
  return op.devicePath().boundingRect();
}

TEST(PackIcon, DrawsInTheLargestCentredSquareFromFourPixels) {
  for (int i = 0; i < kLiquidStyleCount; ++i) {
    const S style = S(i);
    SCOPED_TRACE(std::string(nameOf(style)));
    EXPECT_TRUE(iconOps(style, "gift", QRectF(0, 0, 3, 50)).empty());
    const std::vector<PaintOp> ops = iconOps(style, "gift", QRectF(0, 0, 4, 50));
    ASSERT_FALSE(ops.empty());
    if (style == S::retro || style == S::sunset) continue;  // pixels; a layer
    // The unit box lands on the 4 × 4 square centred in the rectangle: the
    // gift's body (0.15, 0.4)–(0.85, 0.88) is drawn there.
    const QRectF body(0.6, 23 + 1.6, 2.8, 1.92);
    EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [&](const PaintOp& op) {
      const QRectF b = deviceBox(op);
      return std::abs(b.left() - body.left()) < 1e-9 && std::abs(b.top() - body.top()) < 1e-9 &&
             std::abs(b.width() - body.width()) < 1e-9 &&
             std::abs(b.height() - body.height()) < 1e-9;
    }));
  }
}

TEST(PackIcon, FadesAsOneLayer) {
  const QRectF rect(10, 10, 48, 60);  // square (10, 16)–(58, 64)
  for (const S style : {S::neon, S::paper, S::retro}) {
    SCOPED_TRACE(std::string(nameOf(style)));
    const std::vector<PaintOp> half = iconOps(style, "star", rect, 0.5);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].kind, PaintOp::Kind::image);
    EXPECT_DOUBLE_EQ(half[0].opacity, 0.5);
    EXPECT_EQ(half[0].target, QRectF(6, 12, 56, 56));
    const std::vector<PaintOp> full = iconOps(style, "star", rect);
    EXPECT_TRUE(std::none_of(full.begin(), full.end(),
                             [](const PaintOp& op) { return op.kind == PaintOp::Kind::image; }));
  }
  // Where neon's glows overlap, the faded icon is still exactly half of
  // the opaque one: the passes were composited together, then faded.
  const PackPalette& pal = paletteOf(S::neon);
  const auto render = [&](double alpha) {
    return testing::renderImage(QSize(64, 64), [&](QPainter& p) {
      paintPackIcon(p, S::neon, "star", QRectF(8, 8, 48, 48), lighten(pal.primary, 0.3),
                    pal.primary, pal, alpha);
    });
  };
  const QImage opaque = render(1), faded = render(0.5);
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      worst = std::max(worst, std::abs(qAlpha(faded.pixel(x, y)) * 2 - qAlpha(opaque.pixel(x, y))));
  EXPECT_LE(worst, 3);
  EXPECT_GT(qAlpha(opaque.pixel(32, 34)), 0);
}

TEST(PackIcon, PainterUsesTheCueInkWithItsTint) {
  RecordingDevice device;
  const Pack pack = Pack::ofStyle(S::neon);
  {
    QPainter p(&device);
    IconPainter{pack, "heart", PackCue::good}.paint(p, QSizeF(48, 48));
  }
  const Argb ink = cueInk(*pack.palette, PackCue::good);
  // Neon: the glow in the tint at 0.10, the body in the ink at 0.16.
  ASSERT_FALSE(device.ops().empty());
  EXPECT_EQ(device.ops()[0].pen.color().rgba(), withAlpha(lighten(ink, 0.3), 0.10));
  EXPECT_EQ(fillsIn(device.ops(), withAlpha(ink, 0.16)).size(), 1u);
}

TEST(CosmicIcon, ShowsAtMostFortyStarsAndCoresForHoles) {
  const PackPalette& pal = paletteOf(S::cosmic);
  const Argb core = withAlpha(kWhite, 0.95);
  const auto cores = [&](const Glyph& g) {
    RecordingDevice device;
    {
      QPainter p(&device);
      paintGlyphIcon(p, S::cosmic, g, QRectF(0, 0, 100, 100), pal.primary, pal.primary, pal);
    }
    return fillsIn(device.ops(), core);
  };
  // Four rings of 13 points each: 52 samples, 40 stars.
  Glyph many;
  for (int i = 0; i < 4; ++i) many.fills.push_back(glyphs::circle(0.5, 0.5, 0.4));
  const std::vector<PaintOp> stars = cores(many);
  ASSERT_EQ(stars.size(), 40u);
  EXPECT_NEAR(deviceBox(stars[0]).width(), 2 * 1.7, 1e-6);  // every third is large
  EXPECT_NEAR(deviceBox(stars[1]).width(), 2 * 1.0, 1e-6);
  EXPECT_NEAR(deviceBox(stars[3]).width(), 2 * 1.7, 1e-6);
  // "key" has lines only: its stars run along them.
  std::size_t keySamples = 0;
  for (const QPainterPath& l : glyphOf("key").lines) keySamples += samplePath(l, 0.2).size();
  const std::vector<PaintOp> key = cores(glyphOf("key"));
  ASSERT_EQ(key.size(), keySamples);
  EXPECT_GE(key.size(), 13u);
  EXPECT_NEAR(deviceBox(key[0]).center().x(), 50, 1e-6);  // the ring starts at (0.5, 0.5)
  EXPECT_NEAR(deviceBox(key[0]).center().y(), 50, 1e-6);
  // The flower: 30 petal stars, then its centre as one core.
  const std::vector<PaintOp> flower = cores(glyphOf("flower"));
  ASSERT_EQ(flower.size(), 31u);
  EXPECT_NEAR(deviceBox(flower.back()).width(), 2 * 1.8, 1e-6);
  EXPECT_NEAR(deviceBox(flower.back()).center().x(), 50, 1e-6);
}

TEST(HoloIcon, SpokesAndSquaresComeFromTheFillsOnly) {
  const PackPalette& pal = paletteOf(S::holo);
  const auto ops = [&](std::string_view name) {
    RecordingDevice device;
    {
      QPainter p(&device);
      paintPackIcon(p, S::holo, name, QRectF(0, 0, 100, 100), pal.primary, pal.good, pal);
    }
    return device.ops();
  };
  const std::vector<PaintOp> key = ops("key");
  ASSERT_EQ(key.size(), 4u);  // its four lines, stroked
  for (const PaintOp& op : key) {
    EXPECT_FALSE(op.fills());
    EXPECT_DOUBLE_EQ(op.pen.widthF(), 1.3);
    EXPECT_EQ(op.pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(op.pen.joinStyle(), Qt::MiterJoin);
  }
  const std::size_t n = std::min<std::size_t>(samplePath(glyphOf("gem").fills[0], 0.22).size(), 24);
  ASSERT_GT(n, 2u);
  const std::vector<PaintOp> gem = ops("gem");
  const auto spokes = std::count_if(gem.begin(), gem.end(), [&](const PaintOp& op) {
    return op.strokes() && op.pen.color().rgba() == withAlpha(pal.good, 0.4);
  });
  EXPECT_EQ(std::size_t(spokes), (n + 1) / 2);
  EXPECT_EQ(fillsIn(gem, pal.primary).size(), n);
}

TEST(SunsetIcon, CutsThreeBandsOutOfItsOwnLayer) {
  // "gift" spans 0.28 … 0.88 down, so on 100 pixels the bands are
  // 80.8 + 1, 73 + 1.9 and 65.2 + 2.8.
  const PackPalette& pal = paletteOf(S::sunset);
  const QImage image = testing::renderImage(QSize(100, 100), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, 100, 100), QColor::fromRgba(pal.background));
    paintPackIcon(p, S::sunset, "gift", QRectF(0, 0, 100, 100), lighten(pal.primary, 0.3),
                  pal.primary, pal);
  });
  const QRgb background = image.pixel(2, 2);
  const auto distance = [&](int y) {
    const QRgb c = image.pixel(30, y);
    return std::max({std::abs(qRed(c) - qRed(background)), std::abs(qGreen(c) - qGreen(background)),
                     std::abs(qBlue(c) - qBlue(background))});
  };
  for (const int y : {66, 67, 73}) EXPECT_LE(distance(y), 2) << y;  // the backdrop shows through
  for (const int y : {60, 70, 77, 84}) EXPECT_GT(distance(y), 40) << y;
}

// Two overlapping pieces of one non-zero clip: the overlap stays inside,
// the edge is soft, and the outside is left alone.
TEST(SoftClip, KeepsOverlappingPiecesOfANonZeroClip) {
  QPainterPath clip = glyphs::rect(0, 0, 25, 20);
  clip.addPath(glyphs::rect(15, 0, 39.5, 20));
  const QImage image = testing::renderImage(QSize(48, 20), [&](QPainter& p) {
    p.fillRect(QRect(44, 0, 4, 20), Qt::blue);
    paintSoftClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(0, 0, 48, 20), Qt::red); });
  });
  EXPECT_EQ(image.pixel(5, 10), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(20, 10), qRgb(255, 0, 0));  // in both pieces
  EXPECT_NEAR(qAlpha(image.pixel(39, 10)), 128, 3);
  EXPECT_EQ(qAlpha(image.pixel(41, 10)), 0);
  EXPECT_EQ(image.pixel(45, 10), qRgb(0, 0, 255));
  // Elsewhere the clip is the engine's own, visible to painter tests.
  RecordingDevice device;
  {
    QPainter p(&device);
    paintSoftClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(0, 0, 4, 4), Qt::red); });
  }
  ASSERT_EQ(device.ops().size(), 1u);
  EXPECT_TRUE(device.ops()[0].clipped);
}

TEST(Dashed, RestartsOnEveryContour) {
  RecordingDevice device;
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(20, 0);
  path.moveTo(0, 10);
  path.lineTo(5, 10);
  {
    QPainter p(&device);
    paintDashed(p, path, QPen(Qt::red, 1), 3.5, 3);
  }
  ASSERT_EQ(device.ops().size(), 1u);
  const QPainterPath pieces = device.ops()[0].path;
  std::vector<QLineF> dashes;
  for (int i = 0; i < pieces.elementCount(); ++i)
    if (pieces.elementAt(i).isMoveTo())
      dashes.emplace_back(QPointF(pieces.elementAt(i)), QPointF(pieces.elementAt(i + 1)));
  const std::vector<QLineF> want = {
      {0, 0, 3.5, 0}, {6.5, 0, 10, 0}, {13, 0, 16.5, 0}, {19.5, 0, 20, 0}, {0, 10, 3.5, 10}};
  ASSERT_EQ(dashes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(dashes[i].x1(), want[i].x1(), 1e-9) << i;
    EXPECT_NEAR(dashes[i].x2(), want[i].x2(), 1e-9) << i;
    EXPECT_NEAR(dashes[i].y1(), want[i].y1(), 1e-9) << i;
  }
}

// Retro pixels.

RetroGrid gridOf(std::initializer_list<const char*> rows) {
  RetroGrid g{};
  int r = 0;
  for (const char* row : rows) {
    for (int c = 0; row[c] != 0 && c < kRetroCells; ++c)
      g[r][c] = row[c] == '#' ? kRetroBody : row[c] == 'o' ? kRetroAccent : kRetroEmpty;
    ++r;
  }
  return g;
}

std::vector<PaintOp> gridOps(const RetroGrid& grid, QRectF square) {
  RecordingDevice device;
  {
    QPainter p(&device);
    const PackPalette& pal = paletteOf(S::retro);
    paintRetroGrid(p, grid, square, pal.primary, pal);
  }
  return device.ops();
}

TEST(RetroIcon, PlacesTheBlockFromTheSquaresCentre) {
  struct Case {
    QRectF square;
    double p, x0, y0;
  };
  const Case cases[] = {
      {{0, 0, 30, 30}, 2, 3, 3},
      {{0, 0, 11, 11}, 1, -1, -1},  // 5.5 − 6 rounds away from zero
      {{0, 0, 48, 48}, 4, 0, 0},
      {{0.5, 0.5, 13, 13}, 1, 1, 1},
  };
  const RetroGrid one = gridOf({"#"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.square.width());
    const std::vector<PaintOp> ops = gridOps(one, c.square);
    ASSERT_EQ(ops.size(), 3u);  // shadow, pixel, highlight
    EXPECT_EQ(deviceBox(ops[0]), QRectF(c.x0 + c.p, c.y0 + c.p, c.p, c.p));
    EXPECT_EQ(deviceBox(ops[1]), QRectF(c.x0, c.y0, c.p, c.p));
    EXPECT_EQ(deviceBox(ops[2]), QRectF(c.x0, c.y0, c.p, std::max(0.34 * c.p, 1.0)));
  }
  // Through the icon entry: the square is centred in the rectangle.
  const std::vector<PaintOp> tall = iconOps(S::retro, "heart", QRectF(0, 0, 30, 60));
  const RetroGrid heart = retroPixels("heart");
  ASSERT_EQ(heart[1][1], kRetroBody);  // ".####..####." in grid row 1
  EXPECT_TRUE(std::any_of(tall.begin(), tall.end(), [](const PaintOp& op) {
    return deviceBox(op) == QRectF(3 + 2, 18 + 2, 2, 2);
  }));
}

TEST(RetroIcon, ShadowsAndHighlightsFollowTheNeighbours) {
  const PackPalette& pal = paletteOf(S::retro);
  const RetroGrid grid = gridOf({"##", "##", "", "", "", ".....o"});
  const std::vector<PaintOp> ops = gridOps(grid, QRectF(0, 0, 24, 24));  // p = 2 from (0, 0)
  const Argb shadow = withAlpha(pal.text, 0.55), body = pal.primary, accent = pal.text;
  const Argb strip = lighten(pal.primary, 0.45);
  struct Want {
    QRectF box;
    Argb colour;
  };
  const Want want[] = {
      // Shadows of the cells whose lower-right neighbour is dark.
      {{4, 2, 2, 2}, shadow},
      {{2, 4, 2, 2}, shadow},
      {{4, 4, 2, 2}, shadow},
      {{12, 12, 2, 2}, shadow},
      // Pixels; a strip unless both the left and the upper cell are lit.
      {{0, 0, 2, 2}, body},
      {{0, 0, 2, 1}, strip},
      {{2, 0, 2, 2}, body},
      {{2, 0, 2, 1}, strip},
      {{0, 2, 2, 2}, body},
      {{0, 2, 2, 1}, strip},
      {{2, 2, 2, 2}, body},
      {{10, 10, 2, 2}, accent},  // accents take no strip
  };
  ASSERT_EQ(ops.size(), std::size(want));
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(deviceBox(ops[i]), want[i].box) << i;
    EXPECT_EQ(ops[i].brush.color().rgba(), want[i].colour) << i;
  }
}

TEST(RetroIcon, PaintsAliasedPixelsWithAccentsInText) {
  const PackPalette& pal = paletteOf(S::retro);
  // p = 4: the strips are 1.36 high, yet no pixel is partly covered.
  const QImage image = testing::renderImage(QSize(48, 48), [&](QPainter& p) {
    paintPackIcon(p, S::retro, "flower", QRectF(0, 0, 48, 48), pal.primary, pal.primary, pal);
  });
  const int shadowAlpha = qRound(0.55 * 255);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const int a = qAlpha(image.pixel(x, y));
      ASSERT_TRUE(a == 0 || a == 255 || std::abs(a - shadowAlpha) <= 1) << x << "," << y;
    }
  // The flower's twelve "o" cells are the palette's text.
  EXPECT_EQ(fillsIn(iconOps(S::retro, "flower", QRectF(0, 0, 48, 48)), pal.text).size(), 12u);
}

RetroGrid fromRows(const char* const (&rows)[12]) {
  RetroGrid g{};
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
      g[r][c] = rows[r][c] == '#' ? kRetroBody : rows[r][c] == 'o' ? kRetroAccent : kRetroEmpty;
  return g;
}

std::string show(const RetroGrid& g) {
  std::string s;
  for (const auto& row : g) {
    for (const auto cell : row) s += cell == kRetroBody ? '#' : cell == kRetroAccent ? 'o' : '.';
    s += '\n';
  }
  return s;
}

TEST(RetroPixels, RasterisesTheRingOnceForEveryUnknownName) {
  // The default ring, radius 0.3, scaled to 0.45: cells whose centre lies
  // within 0.62 of a cell of the ring's samples.
  const char* const ring[12] = {
      "....####....", "..##....##..", ".##......##.", ".#........#.",
      "#..........#", "#..........#", "#..........#", "#..........#",
      ".#........#.", ".##......##.", "..##....##..", "....####....",
  };
  EXPECT_EQ(show(retroPixels("dragon")), show(fromRows(ring)));
  EXPECT_EQ(&retroPixels("dragon"), &retroPixels("Heart"));
  EXPECT_EQ(&retroPixels("heart"), &retroPixels("heart"));
  EXPECT_EQ(show(retroPixels("heart")), show(*handDrawnRetro("heart")));
}

// A strip as wide as the box, its top 4.7 cells down and its bottom 7.3:
// rows 4 and 7 have one of three sample rows inside.
Glyph strip() {
  Glyph g;
  g.fills.push_back(glyphs::rect(0, 0.5 - 1.3 / 10.8, 1, 0.5 + 1.3 / 10.8));
  return g;
}

TEST(RetroPixels, LightsCellsWithThreeOfNinePointsInside) {
  // Columns: the strip spans 0.6 … 11.4 cells, so column 0 has two of its
  // three sample columns inside and column 11 one.
  const char* const want[12] = {
      "............", "............", "............", "............",
      ".##########.", "############", "############", ".##########.",
      "............", "............", "............", "............",
  };
  EXPECT_EQ(show(rasteriseRetro(strip())), show(fromRows(want)));
}

TEST(RetroPixels, AccentsYieldWhenTheyWouldSwampTheShape) {
  // A detail across row 5 marks six of 44 lit cells: kept.
  Glyph marked = strip();
  const double y = 0.5 - 0.5 / 10.8;  // the centre line of row 5
  marked.details.push_back(glyphs::line({0.25, y}, {0.75, y}));
  const RetroGrid kept = rasteriseRetro(marked);
  EXPECT_EQ(show(kept).substr(13 * 5, 12), "###oooooo###");
  // A hole over the whole strip would mark every cell: all stay body.
  Glyph swamped = strip();
  swamped.holes.push_back(glyphs::rect(0, 0.3, 1, 0.7));
  EXPECT_EQ(show(rasteriseRetro(swamped)), show(rasteriseRetro(strip())));
  // A small hole in the middle: four accents.
  Glyph dotted = strip();
  dotted.holes.push_back(glyphs::circle(0.5, 0.5, 0.08));
  const RetroGrid dots = rasteriseRetro(dotted);
  int accents = 0;
  for (const auto& row : dots) accents += int(std::count(row.begin(), row.end(), kRetroAccent));
  EXPECT_EQ(accents, 4);
  EXPECT_EQ(dots[5][5], kRetroAccent);
  EXPECT_EQ(dots[6][6], kRetroAccent);
}

}  // namespace
}  // namespace qv::stage
