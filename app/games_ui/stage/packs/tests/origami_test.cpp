/*
 * Checks the origami look of the game stage from its folded-paper mesh up to its text, transitions
 * and particle recipes. Painting is judged in two ways: small effects are drawn into a recording
 * device and their operations counted and measured, while the mesh and backdrop are drawn into
 * images and compared pixel for pixel with a reference. Work that should be kept between frames is
 * checked through counters of builds and restyles, which add up over an object's life, so the
 * order of frames within those tests matters. Timings, colours and shapes are checked by calling
 * the functions directly with hand-worked values.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <set>

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/origami_art.h"
#include "games_ui/stage/packs/hooks/origami_hooks.h"
#include "games_ui/stage/packs/motion/origami_motion.h"
#include "games_ui/stage/packs/origami.h"
#include "games_ui/stage/packs/tests/own_picture.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;
constexpr double kPi = std::numbers::pi;

// Runs a draw callback against a recording device and hands back the operations it made. The inner
// scope ends the painter before the operations are read, and the result is returned by value
// because the device dies with this call.
template <class Draw>
std::vector<PaintOp> record(Draw&& draw, QSize size = {400, 300}) {
  RecordingDevice device(size);
  {
    QPainter p(&device);
    draw(p);
  }
  return device.ops();
}

// Each cell holds two facets, so 672 facets are 336 cells, which fits 24 columns by 14 rows. Lower
// quality means larger cells and therefore fewer facets over the same 1280 by 720 area.
TEST(OrigamiMesh, FacetCountsFollowTheCellOfEachQuality) {
  const struct {
    StageQuality quality;
    int facets;
  } cases[] = {{StageQuality::full, 672}, {StageQuality::lite, 340}, {StageQuality::minimal, 168}};
  for (const auto& c : cases) {
    OrigamiMesh mesh;
    ASSERT_TRUE(mesh.ensure({1280, 720}, c.quality, 5));
    EXPECT_EQ(mesh.facets(), c.facets);
    // A facet is three corners of x and y, six floats, and carries one colour per corner. The two
    // arrays must stay in step, since the tests below index both by facet number.
    EXPECT_EQ(mesh.positions().size(), 6u * std::size_t(c.facets));
    EXPECT_EQ(mesh.colors().size(), 3u * std::size_t(c.facets));
  }
}

TEST(OrigamiMesh, CellsAlternateTheirSplitAndWeightsGrowTowardTheEdges) {
  OrigamiMesh mesh;
  // 112 is two cells of 56 each way, so cell (1, 0) lies wholly inside the size. Its first facet
  // starts at float 12, after the two six-float facets of cell (0, 0).
  mesh.ensure({112, 112}, StageQuality::full, 0);
  const auto& p = mesh.positions();
  // Cell (0, 0) is even: its first facet runs corner to opposite corner.
  EXPECT_EQ((std::vector<float>(p.begin(), p.begin() + 6)),
            (std::vector<float>{0, 0, 56, 56, 0, 56}));
  // Cell (1, 0) is odd: split along the other diagonal.
  EXPECT_EQ((std::vector<float>(p.begin() + 12, p.begin() + 18)),
            (std::vector<float>{56, 0, 112, 0, 56, 56}));
  // Ten cells each way give the mesh a middle well away from its edges. The reference p into the
  // positions is not read again after this call, which lays the mesh out anew.
  mesh.ensure({560, 560}, StageQuality::full, 0);
  for (const float w : mesh.weights()) {
    EXPECT_GE(w, 0.3f);
    EXPECT_LE(w, 1.0f);
  }
  // The range check above would also pass if all weights were 1; this one proves that some facets
  // really are fainter.
  EXPECT_LT(*std::min_element(mesh.weights().begin(), mesh.weights().end()), 0.6f);
}

// Compares the mesh's own painting with a plain polygon-by-polygon drawing, over pixel ratios,
// whole and half-pixel shifts, clear and opaque grounds, and a clip. One mesh serves both times of
// a case, so the second pass also shows that colours left from the first are replaced.
TEST(OrigamiMesh, EachFrameRewritesOneColourPerFacetAndFillsExactlyTheFacets) {
  // On an image the engine's fills are taken once and blended along; on a
  // clipped painter the facets are drawn: the same pixels either way.
  const struct {
    StageQuality quality;
    double ratio;
    QPointF shift;
    QColor ground;
    bool clipped;
  } cases[] = {{StageQuality::full, 1, {0, 0}, Qt::transparent, false},
               {StageQuality::full, 2, {0, 0}, QColor(0xF4, 0xEE, 0xE2), false},
               {StageQuality::lite, 1, {3, 7}, QColor(0xF4, 0xEE, 0xE2), false},
               {StageQuality::minimal, 1.5, {0.5, 0}, Qt::transparent, false},
               {StageQuality::full, 1, {0, 0}, Qt::transparent, true}};
  for (const auto& c : cases) {
    OrigamiMesh mesh;
    mesh.ensure({640, 360}, c.quality, 9);
    for (const double time : {0.0, 13.0}) {
      // The image is sized in device pixels, so a ratio of 1.5 gives 960 by 540, while the ratio
      // set on it keeps the painter's coordinates at 640 by 360.
      QImage drawn((QSizeF(640, 360) * c.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      drawn.setDevicePixelRatio(c.ratio);
      drawn.fill(c.ground);
      // The copy takes over the pixel ratio and the ground, so both pictures start out equal;
      // painting on one then leaves the other alone.
      QImage expected = drawn;
      {
        QPainter p(&drawn);
        p.translate(c.shift);
        if (c.clipped) p.setClipRect(QRectF(0, 0, 640, 360));
        // Must come before the reference drawing: painting writes the facet colours for this time,
        // and the loop below reads them back from the mesh.
        mesh.paint(p, time, 1.0);
      }
      // The reference: every facet its own triangle in its own colour.
      {
        QPainter p(&expected);
        p.translate(c.shift);
        p.setPen(Qt::NoPen);
        const auto& pos = mesh.positions();
        for (std::size_t f = 0; f < mesh.colors().size() / 3; ++f) {
          const auto colour = mesh.colors()[3 * f];
          EXPECT_EQ(colour, mesh.colors()[3 * f + 1]);
          EXPECT_EQ(colour, mesh.colors()[3 * f + 2]);
          // The low 24 bits are the ink colour, the same for each facet; only the alpha in the top
          // byte varies. The limit of 16 out of 255 is a little over 6 %.
          EXPECT_EQ(colour & 0xFFFFFFu, 0x2B2430u);
          EXPECT_LE(colour >> 24, 16u);  // 2 % to 5 % of full, before weight and gain
          const QPointF corners[3] = {{pos[6 * f], pos[6 * f + 1]},
                                      {pos[6 * f + 2], pos[6 * f + 3]},
                                      {pos[6 * f + 4], pos[6 * f + 5]}};
          p.setBrush(QColor::fromRgba(colour));
          p.drawPolygon(corners, 3);
        }
        // The creases go over the facets, in that order, because both are translucent and blend
        // with what lies beneath.
        p.setPen(
            QPen(QColor::fromRgba(withAlpha(0xFF2B2430, 0.05)), 1, Qt::SolidLine, Qt::FlatCap));
        p.drawLines(mesh.creases().data(), int(mesh.creases().size()));
      }
      EXPECT_EQ(drawn, expected) << int(c.quality) << " " << c.ratio << " " << time;
    }
  }
  // The creases: a line per row and column edge, a diagonal per cell.
  OrigamiMesh mesh;
  mesh.ensure({640, 360}, StageQuality::full, 9);
  // 640 by 360 takes 13 columns and 8 rows of 56-unit cells, so the sum is 8 + 13 + 104 = 125
  // lines.
  EXPECT_EQ(mesh.creases().size(), std::size_t(8 + 13 + 8 * 13));
}

// The kept paper and facets, brought up to date where facets' colours
// changed, are the fresh drawing frame after frame: through small steps
// (few facets change), a jump (most do), another paper, another gain and
// another pixel ratio; the picture is made afresh only for a new paper or
// ratio.
TEST(OrigamiMesh, KeptFacetsAreTheFreshDrawingEveryFrame) {
  // One step of the sequence played on a single kept mesh. The builds field is the running total
  // expected after the frame, not the number made in it.
  struct Frame {
    double time, gain, ratio;
    QColor paper;
    int builds;
  };
  const QColor cream(0xF4, 0xEE, 0xE2), amber(0xF2, 0xDF, 0xC0);
  // Only the seventh and eighth frames raise the total: the seventh changes the paper, the eighth
  // the ratio. The sixth changes nothing but the gain and must get by with the picture already
  // kept.
  const Frame frames[] = {
      {0, 1, 1, cream, 1},        {0.016, 1, 1, cream, 1},    {0.032, 1, 1, cream, 1},
      {2.5, 1, 1, cream, 1},      {13, 1, 1, cream, 1},       {13, 0.7, 1, cream, 1},
      {13.016, 0.7, 1, amber, 2}, {13.032, 0.7, 2, amber, 3}, {20, 0.7, 2, amber, 3}};
  OrigamiMesh kept;
  kept.ensure({640, 360}, StageQuality::full, 9);
  for (const Frame& f : frames) {
    SCOPED_TRACE(::testing::Message() << f.time << " gain " << f.gain << " ratio " << f.ratio);
    const auto canvas = [&] {
      QImage image((QSizeF(640, 360) * f.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(f.ratio);
      image.fill(Qt::transparent);
      return image;
    };
    QImage drawn = canvas(), fresh = canvas();
    {
      QPainter p(&drawn);
      // The paper's colour serves as the key that tells one paper from another, and the callback
      // draws that paper. Key and callback have to change together, or a kept picture could show
      // the old paper.
      kept.paintOver(p, f.time, f.gain, std::uint64_t(f.paper.rgba()),
                     [&] { p.fillRect(QRectF(0, 0, 640, 360), f.paper); });
    }
    {
      // A new mesh for each frame has nothing kept from earlier ones, which makes it a fair
      // reference.
      OrigamiMesh mesh;
      mesh.ensure({640, 360}, StageQuality::full, 9);
      QPainter p(&fresh);
      p.fillRect(QRectF(0, 0, 640, 360), f.paper);
      mesh.paint(p, f.time, f.gain);
    }
    EXPECT_EQ(drawn, fresh);
    EXPECT_EQ(kept.keptBuilds(), f.builds);
  }
}

// The counter runs on through the frames: 400 by 300 is built once and serves three clock values,
// then the change of width to 500 brings the total to 2.
TEST(OrigamiBackdrop, BuildsNothingForAnEmptySizeAndRebuildsOnlyOnANewSize) {
  AmbientDrive drive;
  OrigamiBackdropPainter painter(StageMood::calm, std::nullopt, StageQuality::full, 3, drive);
  EXPECT_TRUE(record([&](QPainter& p) { painter.paint(p, {0, 300}); }).empty());
  EXPECT_TRUE(record([&](QPainter& p) { painter.paint(p, {300, 0}); }).empty());
  EXPECT_EQ(painter.mesh().builds(), 0);
  const struct {
    QSizeF size;
    std::optional<double> clock;
    int builds;
  } frames[] = {{{400, 300}, 1.0, 1},
                {{400, 300}, 1.016, 1},
                {{400, 300}, 2.0, 1},
                {{500, 300}, 2.1, 2},
                {{500, 300}, 2.2, 2}};
  for (const auto& f : frames) {
    // The inputs are renewed before each paint as a live view would do, showing that a new clock
    // value alone does not cost a rebuild.
    painter.setInputs(StageMood::calm, f.clock, StageQuality::full, 3, drive);
    (void)record([&](QPainter& p) { painter.paint(p, f.size); });
    EXPECT_EQ(painter.mesh().builds(), f.builds);
  }
}

// The expected colours follow the seed's magnitude modulo 4: 5 and -1 both give 1, -6 gives 2, the
// largest seed 3 and the smallest 0. The smallest seed matters because its magnitude does not fit
// in 64 signed bits.
TEST(OrigamiSeed, CraneColourAndPhaseStepsHoldForEveryWideSeed) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t seed;
    Argb crane;
  } cases[] = {{0, kOrigamiVermilion}, {5, kOrigamiIndigo},       {-1, kOrigamiIndigo},
               {-6, kOrigamiTeal},     {kMin, kOrigamiVermilion}, {kMax, 0xFFB7791F}};
  for (const auto& c : cases) {
    EXPECT_EQ(origamiCraneColour(c.seed), c.crane) << c.seed;
    for (int k = 0; k < 7; ++k) {
      for (int j = 0; j < 7; ++j) {
        // The offsets reach 7 * 6 + 13 * 6 = 120, so adding them to the largest seed would
        // overflow 64 bits; the check therefore works in 128.
        const int step = origamiPhaseStep(k, j, c.seed);
        // (7k + 13j + seed) mod 5, taken exactly.
        const __int128 exact = (__int128(7 * k + 13 * j) + __int128(c.seed)) % 5;
        // The remainder takes the sign of the dividend in C++, so it is lifted into 0 to 4. With k
        // and j at 0 and seed -6, -6 % 5 is -1, which becomes 4.
        EXPECT_EQ(step, int((exact + 5) % 5));
      }
    }
  }
}

// Either side under 12 is enough to draw nothing, and exactly 12 by 12 is drawn, so the limit
// itself is included.
TEST(OrigamiFacets, NothingUnderTwelvePixelsEitherWay) {
  LiquidLook look;
  look.rimColor = kOrigamiVermilion;
  const struct {
    QRectF box;
    bool drawn;
  } cases[] = {{{0, 0, 11.9, 40}, false}, {{0, 0, 40, 11.9}, false}, {{0, 0, 12, 12}, true}};
  for (const auto& c : cases) {
    const auto ops =
        record([&](QPainter& p) { paintOrigamiFacets(p, origamiPath(c.box, 3), look, 1); });
    EXPECT_EQ(!ops.empty(), c.drawn) << c.box.width();
    if (c.drawn) {
      EXPECT_EQ(ops.size(), 3u);  // sheen, fold, crease
    }
  }
}

// The last argument is the opacity: zero and below must leave no operations at all, not invisible
// ones.
TEST(OrigamiShard, DrawsNothingUnseenAndNeverVanishesEdgeOn) {
  EXPECT_TRUE(record([](QPainter& p) {
                paintOrigamiShard(p, {50, 50}, kOrigamiTeal, 10, 0, 0, 0);
              }).empty());
  EXPECT_TRUE(record([](QPainter& p) {
                paintOrigamiShard(p, {50, 50}, kOrigamiTeal, 10, 0, 0, -0.2);
              }).empty());
  const auto edgeOn = record([](QPainter& p) {
    paintOrigamiShard(p, {50, 50}, kOrigamiTeal, 10, 0, kPi / 2, 1);
  });
  ASSERT_EQ(edgeOn.size(), 2u);
  double width = 0;
  // The widest facet is measured in device space, so that any transform set on the painter for the
  // turn is included.
  for (const PaintOp& op : edgeOn) width = std::max(width, op.devicePath().boundingRect().width());
  // At a quarter turn the cosine is 0 and the shard would have no width; a floor of 0.12 on the
  // double size 20 leaves 2.4.
  EXPECT_NEAR(width, 0.12 * 20, 1e-6);
}

TEST(OrigamiCharge, SnapsInFourStepsToExactlyItsSizeWithTheCreaseGone) {
  const struct {
    // Progress is cut down to quarters. At 0.3 one quarter has passed, so the side is 1.6 - 0.6 *
    // 0.25 = 1.45 times 40, or 58, and the crease has 0.75 of its starting share left.
    double p, side, crease;
  } cases[] = {{0, 1.6 * 40, 0.5 * 64 * std::sqrt(2.0)},
               {0.3, 1.45 * 40, 0.5 * 58 * 0.75 * std::sqrt(2.0)},
               {1, 40, 0}};
  for (const auto& c : cases) {
    const auto ops = record([&](QPainter& p) {
      origamiCharge(p, {100, 100}, kOrigamiTeal, 40, c.p, 2, 0.8);
    });
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_NEAR(ops[0].path.boundingRect().width(), c.side, 1e-9) << c.p;
    const QRectF crease = ops[1].path.boundingRect();
    // The crease is a diagonal line, so the diagonal of its bounding box is its length.
    EXPECT_NEAR(std::hypot(crease.width(), crease.height()), c.crease, 1e-9) << c.p;
  }
}

TEST(OrigamiMarkO, TracesTheDiamondClockwiseFromItsTop) {
  const QPointF c(50, 50);
  // The diamond's corners lie 1.2 * r = 12 from the centre, which puts the top at (50, 38) and the
  // right at (62, 50); a side is 12 times the square root of 2.
  const double r = 10, side = 1.2 * r * std::sqrt(2.0);
  EXPECT_TRUE(origamiMarkO(c, r, 0).isEmpty());
  EXPECT_TRUE(origamiMarkO(c, r, -1).isEmpty());
  // Progress past 1 must be held at the full outline: the length below is four sides, not 1.7
  // times that.
  const QPainterPath full = origamiMarkO(c, r, 1.7);
  const ContourMeasure m(full);
  ASSERT_EQ(m.contours().size(), 1u);
  EXPECT_NEAR(m.contours()[0].length(), 4 * side, 1e-9);
  EXPECT_EQ(m.pointAt(0, 0), QPointF(50, 38));
  EXPECT_NEAR(m.pointAt(0, side).x(), 62, 1e-9);  // right after a quarter
  const QPainterPath quarter = origamiMarkO(c, r, 0.25);
  EXPECT_NEAR(ContourMeasure(quarter).contours()[0].length(), side, 1e-9);
}

TEST(OrigamiFold, MarksArriveNarrowAndPlatesOvershootBeforeSettling) {
  EXPECT_NEAR(origamiFoldX(0, 0), std::cos(1.15), 1e-9);
  EXPECT_DOUBLE_EQ(origamiFoldX(1, 0), 1);
  EXPECT_LT(origamiFoldX(1, 0.05), 1);
  double peak = 0;
  // Scans in steps of 0.001 and past 0.18, where the plate has settled, so the peak is caught
  // wherever it falls on the way.
  for (double t = 0; t <= 0.2; t += 0.001) peak = std::max(peak, origamiPlateOpen(t));
  EXPECT_NEAR(peak, 1.012, 0.002);
  EXPECT_DOUBLE_EQ(origamiPlateOpen(0.18), 1);
  EXPECT_DOUBLE_EQ(origamiPlateOpen(0), 0);
}

TEST(OrigamiWave, IsOverAfterOneSecond) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::origami);
  const auto ops = [&](double t, bool lite) {
    return record([&](QPainter& p) { origamiWave(p, {200, 150}, 2, pal, lite, 50, t, 1, 1); });
  };
  for (const double t : {1.0, 1.2}) EXPECT_TRUE(ops(t, false).empty()) << t;
  EXPECT_FALSE(ops(0.69, false).empty());  // every shard lives 0.7 s or more
  // Early on: two rings, four rays, and the shards.
  const auto early = ops(0.2, false);
  int rings = 0, rays = 0;
  for (const PaintOp& op : early) {
    // Rings and rays are told apart by pen colour, with the alpha left out because strokes may
    // fade over time.
    if (op.strokes() && op.pen.color().rgb() == QColor::fromRgba(pal.primary).rgb()) ++rings;
    if (op.strokes() && op.pen.color().rgb() == QColor::fromRgba(pal.text).rgb()) ++rays;
  }
  EXPECT_EQ(rings, 2);
  EXPECT_EQ(rays, 4);
  // Taking off the two rings and four rays leaves the shard facets, 26 here. The lite wave keeps
  // the same six strokes and drops to 9 shards.
  EXPECT_EQ(int(early.size()) - 6, 2 * 13);  // 13 shards at intensity 1, two facets each
  EXPECT_EQ(int(ops(0.2, true).size()) - 6, 2 * 9);
}

TEST(OrigamiJolt, SwingsAboutTheVerticalAxisThroughItsPerspective) {
  const PiecePose rest = origamiJolt(0, 1, 1);
  EXPECT_DOUBLE_EQ(rest.rotY, 0);
  // At one sixth the swing measures 0.3, scaled by the last two arguments: 0.3 * 1 * 1.2 here, and
  // 0.3 * 0.25 = 0.075 below.
  const PiecePose swing = origamiJolt(1.0 / 6, 1, 1.2);
  EXPECT_NEAR(swing.rotY, 0.3 * 1.2, 1e-12);
  EXPECT_DOUBLE_EQ(swing.perspective, 0.0018);
  EXPECT_NEAR(origamiJolt(1.0 / 6, 0.25, 1).rotY, 0.075, 1e-12);
}

// Strips open one after another, so the last one sets the end: for 7 strips it is fully open at 7
// / 8 = 0.875. Progress beyond 1 must not open a strip further.
TEST(OrigamiStrips, EachIsFullyOpenFromCountOverCountPlusOne) {
  for (const int count : {7, 5, 3}) {
    for (const double direction : {1.0, -1.0}) {
      const double open = double(count) / (count + 1);
      const OrigamiStripPainter at(direction, open, count, kOrigamiVermilion);
      const OrigamiStripPainter over(direction, 1.1, count, kOrigamiVermilion);
      for (int i = 0; i < count; ++i) {
        EXPECT_DOUBLE_EQ(at.openness(i), 1);
        EXPECT_DOUBLE_EQ(over.openness(i), 1);
      }
      // Before that the last strip is still opening, at the far side.
      const OrigamiStripPainter before(direction, open - 0.05, count, kOrigamiVermilion);
      EXPECT_LT(before.openness(count - 1), 1);
      EXPECT_DOUBLE_EQ(before.openness(0), 1);
      // Openness is indexed by the order of opening, slots by place from the left. With direction
      // -1 the order is mirrored, so strip 0 sits in the last slot.
      EXPECT_EQ(before.slotOf(0), direction > 0 ? 0 : count - 1);
      EXPECT_EQ(before.slotOf(count - 1), direction > 0 ? count - 1 : 0);
    }
  }
  // Early on only the first strip shows: at the left edge on my turn, at
  // the right edge on theirs.
  for (const double direction : {1.0, -1.0}) {
    const auto first = record([&](QPainter& p) {
      OrigamiStripPainter(direction, 0.1, 7, kOrigamiIndigo).paint(p, {700, 96});
    });
    ASSERT_EQ(first.size(), 1u);
    // Seven strips over 700 are 100 wide each, so the first is centred at 50, or at 650 when
    // coming from the right.
    EXPECT_NEAR(first[0].path.boundingRect().center().x(), direction > 0 ? 50 : 650, 1e-9);
  }
  const auto none = record([](QPainter& p) {
    OrigamiStripPainter(1, 0, 7, kOrigamiVermilion).paint(p, {400, 96});
  });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(OrigamiStripPainter::countOf(StageQuality::lite), 5);
  // The transition's progress: open by 0.3, away after 0.75.
  EXPECT_DOUBLE_EQ(origamiStripProgress(0), 0);
  EXPECT_DOUBLE_EQ(origamiStripProgress(0.5), 1);
  EXPECT_DOUBLE_EQ(origamiStripProgress(1), 0);
}

TEST(OrigamiText, EntriesAndRimsByKind) {
  using K = StageBannerKind;
  const struct {
    K kind;
    int ms;
    Argb rim;
  } cases[] = {{K::round, 420, kOrigamiVermilion},    {K::ready, 420, kOrigamiVermilion},
               {K::count, 420, kOrigamiVermilion},    {K::go, 420, kOrigamiVermilion},
               {K::yourTurn, 560, kOrigamiVermilion}, {K::theirTurn, 560, kOrigamiIndigo},
               {K::win, 760, kOrigamiTeal},           {K::lose, 760, kOrigamiRed},
               {K::draw, 760, kOrigamiIndigo}};
  for (const auto& c : cases) {
    StageBannerSpec spec;
    spec.kind = c.kind;
    EXPECT_EQ(OrigamiText::instance().entry(spec).count(), c.ms);
    EXPECT_EQ(OrigamiText::rim(c.kind), c.rim);
    // Reduced motion brings each kind down to the same 150 ms, however long its usual entry is.
    spec.reduced = true;
    EXPECT_EQ(OrigamiText::instance().entry(spec).count(), 150);
  }
}

TEST(OrigamiText, ASizelessStyleIsLaidOutAt32) {
  StageBannerSpec sized, sizeless;
  sized.text = sizeless.text = "1";
  sized.style.size = 32;
  sizeless.style.size = 0;
  const QRectF box(0, 0, 600, 200);
  const auto a = OrigamiText::sheetOf(box, sized);
  EXPECT_EQ(OrigamiText::sheetOf(box, sizeless).rect, a.rect);
  // One narrow letter: the sheet keeps its minimum width of 1.5 F.
  EXPECT_NEAR(a.rect.width(), 1.5 * 32 + 2 * (16 + 4), 1e-9);
  EXPECT_DOUBLE_EQ(a.scale, 1);
}

// The picture it hands an effect over it is what Qt's drawing of it
// gives, and a new one only when the clock moved; with a child shown, or
// for another pixel ratio, none.
TEST(OrigamiBackdropView, ItsOwnPictureIsWhatItDraws) {
  // The view is given pointers to the clock and the drive, so both are declared before it and
  // outlive it.
  AmbientDrive drive;
  base::ValueNotifier<double> clock{0};
  OrigamiBackdrop view({.styleSeed = 4, .clock = &clock, .ambient = &drive});
  testing::expectOwnPictureIsWhatItDraws(view, clock);
}

TEST(OrigamiBackdropView, KeepsItsMeshAcrossNewContextsOfTheSameSize) {
  base::ValueNotifier<double> clock(0);
  AmbientDrive drive;
  StageBuildCtx ctx{.styleSeed = 4, .clock = &clock, .ambient = &drive};
  OrigamiBackdrop view(ctx);
  view.resize(320, 200);
  (void)view.grab();
  // A new mood restyles the view once but leaves the mesh alone, as the mesh hangs on the size.
  // Changing only the height further down is enough for the second build.
  ctx.state.mood = StageMood::tense;
  view.setContext(ctx);
  clock.set(0.5);
  (void)view.grab();
  EXPECT_EQ(view.painter().mesh().builds(), 1);
  EXPECT_EQ(view.restyles(), 1);
  view.resize(320, 260);
  (void)view.grab();
  EXPECT_EQ(view.painter().mesh().builds(), 2);
}

TEST(OrigamiFx, TunesByRecipeName) {
  const StageFxCtx ctx{false};
  const auto confetti = origamiFx("confetti", ctx);
  const auto drift = origamiFx("drift", ctx);
  const auto ripple = origamiFx("ripple", ctx);
  // Stops the test here if a recipe is missing, since the lines below dereference all three.
  ASSERT_TRUE(confetti && drift && ripple);
  EXPECT_EQ(confetti->shape, FxShape::spark);
  EXPECT_DOUBLE_EQ(confetti->gravity, 150);
  // Compared with the context's own tuning rather than fixed numbers, so the check holds the
  // factor of 1.3 and not the base size.
  EXPECT_DOUBLE_EQ(confetti->size, ctx.tune("confetti")->size * 1.3);
  EXPECT_EQ(drift->shape, FxShape::spark);
  EXPECT_DOUBLE_EQ(drift->gravity, ctx.tune("drift")->gravity);
  EXPECT_EQ(ripple->shape, ctx.tune("ripple")->shape);
  EXPECT_DOUBLE_EQ(ripple->speed, ctx.tune("ripple")->speed * 0.9);
  EXPECT_FALSE(origamiFx("no such recipe", ctx));
}

}  // namespace
}  // namespace qv::stage
