/*
 * Checks the moving board scenes from the bottom up: first the seeded random doubles and the fade
 * curves, then what the scenes do with them. Scenes are built through sceneFor and painted at
 * fixed times, so nothing here depends on a running clock. Element counts are read from a scene
 * after one paint on a recording device, while pictures are compared as whole images. The last
 * test leaves the scenes out and holds the row loops' thin outline against QPainter's own ellipse.
 */
#include "games_ui/stage/ambient/ui/ambient_scenes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <optional>

#include "base/ui/span_rows.h"

#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

TEST(AmbientRand, SeededDoublesOfFiftyThreeBits) {
  // Goldens from a separate implementation on unbounded integers.
  const std::vector<double> a = ambientRand(5, 1, 3);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_DOUBLE_EQ(a[0], 0.16106221385057806);
  EXPECT_DOUBLE_EQ(a[1], 0.050086839424602014);
  EXPECT_DOUBLE_EQ(a[2], 0.2308220951632356);
  // A negative seed has to give doubles in [0, 1) as well.
  const std::vector<double> b = ambientRand(-3, 4, 2);
  EXPECT_DOUBLE_EQ(b[0], 0.967429216092048);
  EXPECT_DOUBLE_EQ(b[1], 0.847668105300972);
  // Vector equality is exact, so a repeated call must give the same bits, not just near values.
  EXPECT_EQ(ambientRand(5, 1, 3), a);
}

TEST(AmbientShapes, SmoothCentreWeightAndLifeFade) {
  struct Case {
    double value, want;
  };
  // The 0.6 to 1.8 case shows x being scaled first: (1.2 - 0.6) / 1.2 is 0.5, where a smoothstep
  // is also 0.5. The life fade is lopsided: half up at 0.06, but half gone at 0.92, which is 0.08
  // before the end.
  const Case cases[] = {
      {ambientSmooth(0, 1, -1), 0},
      {ambientSmooth(0, 1, 0.5), 0.5},
      {ambientSmooth(0, 1, 2), 1},
      {ambientSmooth(0.6, 1.8, 1.2), 0.5},
      {centreWeight(200, 150, 400, 300), 0.3},  // over the board
      {centreWeight(0, 0, 400, 300), 1.0},      // a corner
      {lifeFade(0), 0},
      {lifeFade(0.5), 1},
      {lifeFade(0.06), 0.5},
      {lifeFade(0.92), 0.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.value, c.want, 1e-12);
}

// Builds a new scene for the call, so no count carries over from another density. The cast is
// unchecked and holds only for the four styles whose scene derives from CountedScene; a style that
// gets NoScene must not be passed.
SceneCounts countsAt(LiquidStyle style, double density) {
  auto scene = sceneFor(style, 7);
  testing::RecordingDevice device(QSize(640, 360));
  QPainter p(&device);
  AmbientEnv env;
  env.density = density;
  scene->paint(p, QSizeF(640, 360), env, 12.5);
  p.end();
  return static_cast<CountedScene&>(*scene).counts();
}

TEST(AmbientScenes, ElementCountsFollowTheDensityUpToTheirCaps) {
  struct Case {
    double density;
    SceneCounts neon, glass, candy, paper;
  };
  // The wanted counts scale from the first row and round: at 0.2975, 10 sparks give 2.975, so 3,
  // and 18 bubbles give 5.36, so 5. At 4.0 the 40 sparks are cut to kSparks, 13. Kinds left out of
  // an initialiser are 0, so a scene that counted another scene's kind would fail too.
  const Case cases[] = {
      {1.0, {.sparks = 10}, {.bubbles = 18}, {.gummies = 7, .sprinkles = 21}, {.motes = 20}},
      // Minimal quality at standard intensity: the gummies keep their floor.
      {0.2975, {.sparks = 3}, {.bubbles = 5}, {.gummies = 3, .sprinkles = 6}, {.motes = 6}},
      {4.0, {.sparks = 13}, {.bubbles = 23}, {.gummies = 9, .sprinkles = 27}, {.motes = 25}},
      {0.0, {}, {}, {.gummies = 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    EXPECT_EQ(countsAt(LiquidStyle::neon, c.density), c.neon);
    EXPECT_EQ(countsAt(LiquidStyle::glass, c.density), c.glass);
    EXPECT_EQ(countsAt(LiquidStyle::candy, c.density), c.candy);
    EXPECT_EQ(countsAt(LiquidStyle::paper, c.density), c.paper);
  }
}

TEST(AmbientScenes, GummiesKeepTheirSeededPlacesAwayFromTheBoard) {
  for (std::int64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    const CandyScene scene(seed), again(seed), other(seed + 1);
    bool differs = false;
    for (int k = 0; k < CandyScene::kGummies; ++k) {
      const QPointF at = scene.gummyHome(k);
      EXPECT_EQ(at, again.gummyHome(k));
      // One gummy in another place is enough; single homes may coincide between neighbouring
      // seeds.
      differs = differs || at != other.gummyHome(k);
      // Homes are fractions of the stage, so a 1 × 1 stage gives their weight directly. 0.95 is
      // close to the full weight of the edges and far from the 0.3 over the board.
      EXPECT_GE(centreWeight(at.x(), at.y(), 1, 1), 0.95);
      EXPECT_GE(at.x(), 0.04);
      EXPECT_LE(at.x(), 0.96);
      EXPECT_GE(at.y(), 0.05);
      EXPECT_LE(at.y(), 0.95);
    }
    EXPECT_TRUE(differs);
  }
}

TEST(AmbientScenes, EveryPaintOfATimeIsTheSamePictureAndTimeMovesIt) {
  for (const LiquidStyle style :
       {LiquidStyle::neon, LiquidStyle::glass, LiquidStyle::candy, LiquidStyle::paper}) {
    SCOPED_TRACE(static_cast<int>(style));
    auto scene = sceneFor(style, 3);
    AmbientEnv env;
    env.primary = 0xFF19E3FF;
    env.secondary = 0xFFFF3DA6;
    env.good = 0xFF38E8C6;
    // The scene is shared by the calls, so state left behind by one paint would show up in the
    // next. The fill matters because a new QImage holds uninitialised pixels, which could make
    // equal paints differ.
    auto at = [&](double t) {
      QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::black);
      QPainter p(&image);
      scene->paint(p, QSizeF(320, 180), env, t);
      return image;
    };
    EXPECT_EQ(at(7.3), at(7.3));
    EXPECT_NE(at(7.3), at(19.0));
  }
  EXPECT_FALSE(hasScene(LiquidStyle::ink));
  EXPECT_NE(dynamic_cast<NoScene*>(sceneFor(LiquidStyle::clay, 1).get()), nullptr);
}

// The glass bubbles' rims go through the row loops' hairlines, taken for
// Qt's own one-pixel ellipse outline: the same bytes at the bubbles' sizes
// and any sub-pixel centre.
TEST(AmbientScenes, GlassBubbleRimsAreQtsEllipseOutlines) {
  QPen pen(QColor(25, 227, 255, 43), 1);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  // An uneven, opaque ground makes a blending difference visible at more than one colour. The
  // factors keep the channels within a byte: 63 × 3 is 189 and 63 × 4 is 252.
  const auto backdrop = [] {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) image.setPixel(x, y, qRgba(x * 3, y * 4, (x * y) % 200, 255));
    }
    return image;
  };
  for (const double r : {2.0, 3.1, 4.45, 6.5}) {
    for (const QPointF c : {QPointF(31, 30), QPointF(30.5, 31.25), QPointF(32.13, 29.87)}) {
      SCOPED_TRACE(::testing::Message() << r << " at " << c.x() << ", " << c.y());
      QImage qt = backdrop(), rows = backdrop();
      {
        QPainter p(&qt);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen);
        p.drawEllipse(c, r, r);
      }
      QPainter p(&rows);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath rim;
      rim.addEllipse(c, r, r);
      const std::optional<ui::SpanCanvas> canvas = ui::SpanCanvas::of(p);
      // The row loops may decline a painter or a path; the assertion stops there, before a bare
      // backdrop is compared with a drawn rim.
      ASSERT_TRUE(canvas && ui::SpanRows::hairlinePath(*canvas, rim, pen));
      p.end();
      EXPECT_EQ(rows, qt);
    }
  }
}

}  // namespace
}  // namespace qv::stage
