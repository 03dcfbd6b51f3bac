/*
 * Checks how a game piece moves, at two levels. The pure functions are asked for a pose at a
 * chosen time and compared with the style's look, turned into transforms, or painted against
 * reference pictures. The widget tests mount pieces on a stage rig, start beats through a
 * controller, and step a scheduler by hand to find the exact millisecond at which an impact or an
 * end callback comes. Such a test drains the rig first, since a piece's first frame has to pass
 * before its beats are timed.
 */
#include "games_ui/stage/ui/pieces/piece_fx.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>

#include <cmath>
#include <numbers>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// The builder handed to each piece: it gets the pose's state and returns the content for it, so a
// hit shows as different text.
QWidget* plate(QWidget* parent, const PieceState& state) {
  auto* label = new QLabel(state.hit ? "hit" : "piece", parent);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("background: #3a6; color: white; border-radius: 8px;");
  return label;
}

struct PieceRig {
  explicit PieceRig(std::string pack = "glass") : rig(std::move(pack)) {
    // The time of the last flash is shared by all pieces and so outlives a test. Setting it far in
    // the past lets the first flash of the next test through.
    PieceFx::lastFlashMs() = -100000;
  }
  PieceFx* piece(PieceFxController& c, QRect at, std::optional<PieceArrive> arrive = {}) {
    auto* p = new PieceFx(c, plate, std::move(arrive));
    // The board becomes the parent and owns the piece, so tests keep only a plain pointer.
    p->setParent(rig.board);
    p->setGeometry(at);
    p->show();
    return p;
  }
  testing::StageRig rig;
};

TEST(PieceFrame, ArrivalLandingAndFlightByStyle) {
  const PieceLook& glass = PieceLook::of(LiquidStyle::glass);
  PieceFrameInputs in{.beat = PieceBeat::arrive, .t = 0, .style = LiquidStyle::glass, .k = 1,
                     .mine = true, .spin = 0.5, .start = QPointF(0, 140), .direction = {}};
  PieceFrame p = piecePose(in);
  EXPECT_EQ(p.offset, QPointF(0, 140));
  EXPECT_DOUBLE_EQ(p.sx, glass.lift);
  EXPECT_DOUBLE_EQ(p.lift, 1);
  // The landing: squashed by squash × k, glowing fully, spin rocking at 0.
  in.t = 0.46;
  p = piecePose(in);
  EXPECT_NEAR(p.sy, 1 - glass.squash, 1e-9);
  // The piece widens by nine tenths of what it loses in height: a squash of 0.1 would give 0.9
  // high and 1.09 wide.
  EXPECT_NEAR(p.sx, 1 + 0.9 * glass.squash, 1e-9);
  EXPECT_NEAR(p.glow, 1, 1e-9);
  EXPECT_NEAR(p.rotZ, 0, 1e-9);
  // In flight: ghosts trail, the piece spins, and retro does not.
  in.t = 0.35;
  p = piecePose(in);
  EXPECT_FALSE(p.ghosts.empty());
  EXPECT_LE(p.ghosts.size(), static_cast<std::size_t>(glass.ghosts));
  EXPECT_GT(std::abs(p.rotZ), 0);
  in.style = LiquidStyle::retro;
  EXPECT_EQ(piecePose(in).rotZ, 0);
  in.style = LiquidStyle::origami;
  EXPECT_EQ(piecePose(in).rotZ, 0);
  EXPECT_GT(piecePose(in).rotY, 0);
}

TEST(PieceFrame, BlueprintNeverTurnsAboutZ) {
  PieceFrame pose;
  pose.rotZ = 1.2;
  const QTransform blue = pieceTransform(pose, {80, 80}, LiquidStyle::blueprint);
  // The pose holds nothing but the z turn, so once blueprint drops it no transform is left; neon
  // keeps it.
  EXPECT_TRUE(blue.isIdentity());
  EXPECT_FALSE(pieceTransform(pose, {80, 80}, LiquidStyle::neon).isIdentity());
  // The perspective shows in a turn about y: the near edge grows.
  PieceFrame turned;
  turned.rotY = 0.6;
  const QTransform t = pieceTransform(turned, {80, 80}, LiquidStyle::neon);
  // An affine transform has 0 in m13, so any other value there proves a perspective term.
  EXPECT_NE(t.m13(), 0.0);
}

TEST(PieceFrame, DefeatsFadeOutAndRetroInFourSteps) {
  struct Case {
    LiquidStyle style;
    double t, opacity;
  };
  const Case cases[] = {
      {LiquidStyle::glass, 1, 0},        {LiquidStyle::neon, 1, 0},
      {LiquidStyle::retro, 1, 0},        {LiquidStyle::glass, 0.3, 1},
      {LiquidStyle::retro, 0.3, 1},
  };
  for (const Case& c : cases) {
    PieceFrameInputs in{.beat = PieceBeat::defeat, .t = c.t, .style = c.style, .k = 1};
    EXPECT_NEAR(piecePose(in).opacity, c.opacity, 1e-9) << static_cast<int>(c.style) << " " << c.t;
  }
  // Retro's opacity only takes the values of quarter steps.
  for (double t = 0.3; t <= 1; t += 0.01) {
    PieceFrameInputs in{.beat = PieceBeat::defeat, .t = t, .style = LiquidStyle::retro, .k = 1};
    const double o = piecePose(in).opacity;
    // Four times a quarter step is a whole number: 0.75 gives 3, while a smooth 0.8 would give 3.2
    // and fail.
    EXPECT_NEAR(o * 4, std::round(o * 4), 1e-9) << t;
  }
  PieceFrameInputs hurt{.beat = PieceBeat::hurt, .t = 0.5, .style = LiquidStyle::glass, .k = 1};
  EXPECT_TRUE(piecePose(hurt).state.hit);
  hurt.t = 0.6;
  EXPECT_FALSE(piecePose(hurt).state.hit);
}

TEST(PieceFrame, FlipTurnsTheNewSideTheRightWayRound) {
  PieceFrameInputs in{.beat = PieceBeat::flip, .t = 0.25, .style = LiquidStyle::glass, .k = 1};
  const PieceFrame first = piecePose(in);
  EXPECT_TRUE(first.state.firstHalf);
  EXPECT_TRUE(first.state.flipping);
  EXPECT_GT(first.rotY, 0);
  in.t = 0.75;
  const PieceFrame second = piecePose(in);
  EXPECT_FALSE(second.state.firstHalf);
  // The sign change at the middle brings the new side in from the opposite angle, so it unwinds to
  // 0 instead of ending mirrored.
  EXPECT_LT(second.rotY, 0);
  in.t = 1;
  EXPECT_NEAR(piecePose(in).rotY, 0, 1e-9);
}

TEST(PiecePose, RendersMatchTheirReferences) {
  struct Case {
    const char* name;
    PieceFrameInputs in;
  };
  const Case cases[] = {
      {"piece_glass_flight", {.beat = PieceBeat::arrive, .t = 0.3, .style = LiquidStyle::glass,
                              .k = 1, .mine = true, .spin = 0.25, .start = QPointF(0, 140)}},
      {"piece_neon_landing", {.beat = PieceBeat::arrive, .t = 0.5, .style = LiquidStyle::neon,
                              .k = 1, .mine = false, .start = QPointF(40, -140)}},
      {"piece_paper_flight", {.beat = PieceBeat::arrive, .t = 0.2, .style = LiquidStyle::paper,
                              .k = 1, .mine = true, .start = QPointF(0, 140)}},
      {"piece_candy_lunge", {.beat = PieceBeat::lunge, .t = 0.4, .style = LiquidStyle::candy,
                             .k = 1, .mine = true, .direction = QPointF(0, -1)}},
      {"piece_origami_flip", {.beat = PieceBeat::flip, .t = 0.3, .style = LiquidStyle::origami,
                              .k = 1}},
  };
  const QSizeF piece(70, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PieceFrame pose = piecePose(c.in);
    const QImage image = testing::renderImage({200, 420}, [&](QPainter& p) {
      // Centres the piece in the picture: 65 + 35 = 100 across and 165 + 45 = 210 down. A start
      // 140 below puts its lower edge at 395, still inside the 420.
      p.translate(65, 165);
      paintPieceUnder(p, piece, pose, c.in.style, c.in.mine);
      // Combined with the translation already set, not replacing it. What lies under the piece is
      // painted before this, so it does not take on the piece's own transform.
      p.setWorldTransform(pieceTransform(pose, piece, c.in.style), true);
      p.setOpacity(pose.opacity);
      const PackPalette& pal = PackPalette::of(c.in.style);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(pal.raised));
      p.drawRoundedRect(QRectF(QPointF(0, 0), piece).adjusted(6, 6, -6, -6), 10, 10);
    });
    const auto result = testing::compareGolden(image, QV_GOLDEN_DIR, c.name, 6);
    EXPECT_TRUE(result.ok) << result.message;
  }
}

TEST(PieceFx, TheFlashGateIsSharedAndOpensAgainAfter450ms) {
  PieceRig r;
  PieceFxController a, b, c;
  PieceFx* pa = r.piece(a, {20, 20, 60, 60});
  PieceFx* pb = r.piece(b, {100, 20, 60, 60});
  PieceFx* pc = r.piece(c, {180, 20, 60, 60});
  r.rig.drain();
  a.hurt(true);
  EXPECT_TRUE(pa->flashAllowed());
  r.rig.scheduler.advance(200ms);
  // A refused flash must not restart the wait. If this one did, only 250 ms would have passed when
  // the third piece is hurt, and its flash would be refused too.
  b.hurt(false);
  EXPECT_FALSE(pb->flashAllowed());
  EXPECT_EQ(pb->impacts(), 1);  // it still waves
  r.rig.scheduler.advance(250ms);
  c.hurt(true);
  EXPECT_TRUE(pc->flashAllowed());
}

TEST(PieceFx, AnArrivalLandsAt322msHoldsAndSettlesToItsPlainPose) {
  PieceRig r;
  PieceFxController mine, theirs;
  PieceArrive own;
  PieceArrive other;
  other.mine = false;
  PieceFx* p = r.piece(mine, {100, 100, 60, 60}, own);
  PieceFx* q = r.piece(theirs, {200, 100, 60, 60}, other);
  EXPECT_TRUE(p->hidden());
  r.rig.drain();  // the first frame: the flight starts
  EXPECT_FALSE(p->hidden());
  EXPECT_EQ(p->beat(), PieceBeat::arrive);
  // Without an origin: 140 below for one's own, 140 above and 40 right for theirs.
  EXPECT_EQ(p->startOffset(), QPointF(0, 140));
  EXPECT_EQ(q->startOffset(), QPointF(40, -140));
  r.rig.scheduler.advance(321ms);
  EXPECT_EQ(p->impacts(), 0);
  r.rig.scheduler.advance(1ms);
  EXPECT_EQ(p->impacts(), 1);
  // After the landing come a 32 ms hold and the remaining 378 ms of a 700 ms flight, 732 ms in
  // all. This stops 1 ms short of that, with the beat still running.
  r.rig.scheduler.advance(32ms + 377ms);
  EXPECT_EQ(p->beat(), PieceBeat::arrive);
  r.rig.scheduler.advance(1ms);
  EXPECT_FALSE(p->beat().has_value());
  const PieceFrame rest = p->pose();
  EXPECT_EQ(rest.offset, QPointF());
  EXPECT_EQ(rest.opacity, 1);
}

TEST(PieceFx, LungesFlipsAndDefeatsOnAndOffTheStage) {
  // Unattached: nothing is called.
  int impacts = 0;
  {
    PieceFxController loose;
    loose.lunge({0, 0}, true, [&] { ++impacts; });
    EXPECT_EQ(impacts, 0);
  }
  // Attached off the stage: the strike lands at once.
  {
    PieceFxController c;
    QWidget host;
    // Declared after its parent, the piece is destroyed first and leaves the host's children, so
    // the host does not delete an object on the stack.
    PieceFx piece(c, plate, std::nullopt, &host);
    c.lunge({0, 0}, true, [&] { ++impacts; });
    EXPECT_EQ(impacts, 1);
    int done = 0;
    c.defeat(true, [&] { ++done; });
    EXPECT_EQ(done, 1);
  }
  // On the stage the strike comes 38 % into the lunge.
  PieceRig r;
  PieceFxController c;
  PieceFx* p = r.piece(c, {100, 100, 60, 60});
  r.rig.drain();
  c.lunge({130, 0}, true, [&] { ++impacts; });
  // The count is still 1 from the strike off the stage. The strike falls between 212 and 213 ms,
  // as 38 % of a lunge of about 560 ms is 212.8 ms.
  r.rig.scheduler.advance(212ms);
  EXPECT_EQ(impacts, 1);
  r.rig.scheduler.advance(1ms);
  EXPECT_EQ(impacts, 2);
  r.rig.scheduler.advance(400ms);
  EXPECT_FALSE(p->beat().has_value());
  // A defeat keeps its faded end.
  int defeated = 0;
  c.defeat(true, [&] { ++defeated; });
  r.rig.scheduler.advance(800ms);
  EXPECT_EQ(defeated, 1);
  // A lunge clears its beat when it ends, but a defeat keeps it, otherwise the piece would return
  // to its plain, opaque pose.
  EXPECT_EQ(p->beat(), PieceBeat::defeat);
  EXPECT_NEAR(p->pose().opacity, 0, 1e-9);
}

TEST(PieceFx, AFlipUnderReducedMotionDoesNothingAtAll) {
  PieceRig r;
  r.rig.settings.rm = true;
  r.rig.settings.notify();
  PieceFxController c;
  PieceFx* p = r.piece(c, {100, 100, 60, 60});
  r.rig.drain();
  int done = 0;
  c.flip(true, [&] { ++done; });
  r.rig.scheduler.advance(600ms);
  // The callback still comes, so a caller waiting for the flip can go on although nothing moved.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(p->beat().has_value());
  EXPECT_EQ(p->impacts(), 0);
}

TEST(PieceFx, GrabOfAPieceMidFlight) {
  PieceRig r("neon");
  PieceFxController c;
  PieceArrive a;
  a.spin = 0.25;
  PieceFx* p = r.piece(c, {170, 120, 60, 60}, a);
  r.rig.drain();
  // At 240 of 700 ms the piece is about a third of the way in, before the landing at 322 ms, so
  // the picture shows it in flight.
  r.rig.scheduler.advance(240ms);
  ASSERT_EQ(p->beat(), PieceBeat::arrive);
  // Saving an image does not create missing folders, so the folder is made first.
  QDir().mkpath(QV_SCREENS_DIR);
  EXPECT_TRUE(r.rig.view->grab().toImage().save(QString(QV_SCREENS_DIR) + "/piece_arrival_neon.png"));
}

}  // namespace
}  // namespace qv::stage
