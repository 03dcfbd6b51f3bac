/*
 * Animates a game piece through short beats such as arriving, lunging, being hurt or flipping.
 * PieceFxController forwards calls to the PieceFx widget, which starts a beat on its Tween; each
 * tick goes through sync(), which rebuilds the child view if its state changed and refreshes a
 * PieceEffect. That effect asks for the pose, computed by piecePose() from the beat, the progress
 * t and the style's row, then paints ghosts, shadow and glow and lays the widget's pixmap over
 * them. A generation counter retires callbacks of beats that were replaced, and a timestamp shared
 * by all pieces limits how often the strong stage effects fire.
 */
#include "games_ui/stage/ui/pieces/piece_fx.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "base/ui/paint_pool.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

constexpr double kPiecePi = std::numbers::pi;

double unit(double v) {
  return std::clamp(v, 0.0, 1.0);
}

EaseCurve curve(Easing e) {
  return EaseCurve::named(e);
}

}  // namespace

// The enum value is the row index, so a style inserted or moved in the enumeration needs its row
// at the same position here. The table is built once, on the first call.
const PieceLook& PieceLook::of(LiquidStyle style) {
  // In the order of the styles' enumeration.
  static const PieceLook rows[kLiquidStyleCount] = {
      {1.9, curve(Easing::easeInExpo), 0.1, 9, 15, 0, 0.12, 5, 6},                // neon
      {1.7, curve(Easing::easeInCubic), 0.12, 4.5, 9, 0.05, 0.5, 4, 10},          // glass
      {1.9, curve(Easing::easeInQuart), 0.08, 10, 13, 0, 0.1, 2, 4},              // paper
      {1.7, curve(Easing::easeInCubic), 0.07, 9, 10, 0, 0.08, 0, 8},              // ink
      {1.8, curve(Easing::easeInQuad), 0.22, 3.6, 18, 0.2, 0.6, 3, 12},           // candy
      {1.6, curve(Easing::easeInOutCubic), 0.09, 3.4, 7.5, 0.06, 0.6, 5, 10},     // cosmic
      {1.5, curve(Easing::easeInOutQuad), 0.03, 13, 22, 0, 0, 4, 4},              // holo
      {1.8, retroStep(4, curve(Easing::easeInCubic)), 0.06, 14, 12, 0, 0, 2, 4},  // retro
      {1.7, curve(Easing::easeInCubic), 0.07, 5, 8, 0, 0.2, 3, 8},                // stained
      {1.5, curve(Easing::easeInOutCubic), 0.15, 3.2, 10, 0.1, 0.35, 2, 8},       // clay
      {1.5, curve(Easing::easeOutQuart), 0.04, 14, 20, 0, 0, 4, 4},               // blueprint
      {1.6, curve(Easing::easeInOutCubic), 0.1, 4, 8, 0.03, 0.5, 5, 10},          // sunset
      {1.6, curve(Easing::easeOutCubic), 0.05, 14, 16, 0, 0.05, 0, 3},            // origami
  };
  return rows[static_cast<int>(style)];
}

// Pure function of its inputs: the same t gives the same pose, so sync() and the effect can each
// compute it. Offsets are in pixels from the piece's resting place, angles in radians, and k
// scales the strength of much of the motion.
PieceFrame piecePose(const PieceFrameInputs& in) {
  PieceFrame out;
  const PieceLook& look = PieceLook::of(in.style);
  const LiquidStyle st = in.style;
  const double t = in.t, k = in.k;
  const bool retro = st == LiquidStyle::retro, origami = st == LiquidStyle::origami;
  switch (in.beat) {
    case PieceBeat::arrive: {
      const double kA = std::clamp(k, 0.45, 1.3);
      const QPointF S = in.start;
      const double d = std::hypot(S.x(), S.y());
      // Unit vector from the start towards home. A start less than one pixel away has no usable
      // direction and would divide by almost zero, so it counts as upwards.
      const QPointF D = d < 1 ? QPointF(0, -1) : -S / d;
      // Size at the start of the flight. A lift of 1.9 with k = 1 gives 1.9; with k = 2 the clamp
      // to 1.3 gives 1 + 0.9 * 1.3 = 2.17.
      const double G = 1 + (look.lift - 1) * kA;
      // Height of the flight's bow, growing with distance but capped: 140 px with an arc of 0.5
      // gives 17.5 px, while 400 px with an arc of 0.6 just reaches the cap of 60.
      const double h = std::min(d * look.arc * 0.25, 60.0);
      // Path from S at u = 0 to home at u = 1. The sine term vanishes at both ends and raises the
      // middle, since negative y is up.
      auto P = [&](double u) { return S * (1 - u) + QPointF(0, -std::sin(kPiecePi * u) * h); };
      // Wind-up: the piece backs away from home and shrinks to 95 % of G, the size from which the
      // flight below goes on.
      if (t < 0.1) {
        const double w = ease(Easing::easeOut, t / 0.1);
        out.offset = S - D * look.pullBack * w;
        out.sx = out.sy = G * (1 - 0.05 * w);
        out.lift = 1;
      } else if (t < 0.46) {
        // Flight from t = 0.1 to the landing at 0.46, rescaled to 0..1 before the style's curve: t
        // = 0.28 enters the curve as 0.5.
        const double u = look.flight.transform((t - 0.1) / 0.36);
        out.offset = P(u);
        // The stretch fades out with u and E runs from 0.95 G to 1, so the piece lands at its
        // natural size.
        const double s = look.stretch * (1 - u);
        const double E = 0.95 * G + (1 - 0.95 * G) * u;
        out.sx = (1 - 0.5 * s) * E;
        out.sy = (1 + s) * E;
        out.lift = 1 - u;
        if (origami) {
          out.rotY = 1.15 * (1 - u);
        } else if (!retro) {
          out.rotZ = in.spin * 2 * kPiecePi * (1 - u);
        }
        // Ghosts trail by steps of 0.07 in path progress and fade as the piece nears home. At u =
        // 0.5 the first one sits at 0.43 with opacity 0.23 * 0.5 = 0.115.
        for (int i = 1; i <= look.ghosts; ++i) {
          const double v = unit(u - 0.07 * i);
          // At the very start the clamped ghost would lie on the piece itself, so it is left out.
          if (v >= u - 0.005) continue;
          out.ghosts.push_back({P(v), std::clamp(0.28 - 0.05 * i, 0.04, 0.3) * (1 - u)});
        }
      } else {
        // Seconds since the landing: the arrival runs 700 ms, hence the 0.7. Damping and wobble
        // are therefore rates per second and must be retuned if that duration changes in
        // startArrival().
        const double tau = (t - 0.46) * 0.7;
        const double e = std::exp(-look.damping * tau);
        const double theta = look.wobble * tau;
        // Damped squash, deepest at the impact: 0.1 with k = 1 starts at 0.9 of the height and
        // 1.09 of the width, then swings around 1.
        const double A = look.squash * k * std::cos(theta) * e;
        out.sy = 1 - A;
        out.sx = 1 + 0.9 * A;
        if (!retro && !origami) out.rotZ = in.spin * 0.06 * e * std::sin(theta);
        if (origami) out.rotY = 0.12 * e * std::sin(theta);
        if (st == LiquidStyle::paper) {
          out.offset = QPointF(0, 3 * k * std::exp(-14 * tau) * std::cos(60 * tau));
        }
        out.glow = std::exp(-5 * tau);
      }
      break;
    }
    case PieceBeat::lunge: {
      const double kL = std::clamp(k, 0.5, 1.3);
      const double R = (st == LiquidStyle::glass ? 20 : 26) * kL;
      double r = 0;
      if (t < 0.16) {
        r = -look.pullBack * ease(Easing::easeOut, t / 0.16);
        out.sx = out.sy = 1 - 0.04 * t / 0.16;
      } else if (t < 0.38) {
        // The strike runs from the wound-up position, -pullBack at w = 0, to the full reach R at w
        // = 1, so it joins the phases on both sides.
        const double w = look.flight.transform((t - 0.16) / 0.22);
        r = -look.pullBack + (R + look.pullBack) * w;
        out.sy = 1 + 0.5 * look.stretch * w;
        out.sx = 1 - 0.3 * look.stretch * w;
      } else {
        // Seconds since the impact, as the lunge lasts 560 ms. At zero c is 1, which keeps the
        // piece at R where the strike left it.
        const double tau = (t - 0.38) * 0.56;
        const double c = std::exp(-1.4 * look.damping * tau) * std::cos(look.wobble * tau);
        // The lower bound limits the swing behind the resting place to 0.4 of the reach.
        r = R * std::clamp(c, -0.4, 1.0);
        const double A = 0.5 * look.squash * c;
        out.sy = 1 - A;
        out.sx = 1 + A;
        out.glow = std::exp(-6 * (t - 0.38));
      }
      // The direction has unit length, so r is the distance in pixels; a negative r is behind the
      // resting place.
      out.offset = in.direction * r;
      break;
    }
    case PieceBeat::hurt:
    case PieceBeat::defeat: {
      const bool defeat = in.beat == PieceBeat::defeat;
      // Seconds into the beat, matching the 760 ms and 460 ms that hurt() passes to run().
      const double tau = (defeat ? 0.76 : 0.46) * t;
      const double e = std::exp((st == LiquidStyle::candy ? -5 : -9) * tau);
      // Both limits keep the hit state for about a quarter of a second: 0.35 * 760 = 266 ms and
      // 0.55 * 460 = 253 ms. When it ends, sync() sees a changed state and calls the builder
      // again.
      out.state.hit = defeat ? t < 0.35 : t < 0.55;
      const PackArt& art = artFor(st);
      switch (st) {
        case LiquidStyle::neon:
          out.offset.setX(-6 * k * std::exp(-16 * tau));
          break;
        case LiquidStyle::glass:
          out.sx = 1 + 0.06 * k * e * std::cos(20 * tau);
          // Height loses what width gains: a width of 1.06 goes with a height of 0.94.
          out.sy = 2 - out.sx;
          break;
        case LiquidStyle::paper:
        case LiquidStyle::blueprint:
          out.offset.setX(5 * k * e * std::cos(70 * tau));
          break;
        case LiquidStyle::ink:
        case LiquidStyle::holo: {
          const PiecePose& p = art.hurt(tau, k, e);
          out.offset = QPointF(p.dx, p.dy);
          out.sx = p.sx;
          out.sy = p.sy;
          break;
        }
        case LiquidStyle::candy: {
          const double A = 0.2 * k * e * std::cos(24 * tau);
          out.sx = 1 + A;
          out.sy = 1 - A;
          break;
        }
        case LiquidStyle::cosmic:
          out.sx = 1 + 0.05 * k * e * std::cos(12 * tau);
          out.sy = 2 - out.sx;
          break;
        case LiquidStyle::retro:
          out.offset.setX(art.retroShake(tau, 4 * k));
          break;
        case LiquidStyle::stained:
          out.offset.setX(4 * k * e * std::sin(9 * tau));
          break;
        case LiquidStyle::clay:
          out.sx = 1 + 0.1 * k * e * std::cos(11 * tau);
          out.sy = 1 - 0.12 * k * e * std::cos(11 * tau);
          break;
        case LiquidStyle::sunset:
          out.offset.setX(6 * k * e * std::sin(9 * tau));
          break;
        case LiquidStyle::origami:
          out.rotY = 0.35 * k * e * std::cos(28 * tau);
          break;
      }
      if (!defeat) break;
      // The exit starts at t = 0.3; until then u is 0 and the piece stays fully opaque.
      const double u = ease(Easing::easeIn, unit((t - 0.3) / 0.7));
      out.opacity = 1 - u;
      out.rotZ = 0;
      // These cases assign rather than add, so they replace what the recoil above put in the same
      // fields. Fields a case leaves alone keep the recoil, such as the sideways jolt of neon.
      switch (st) {
        case LiquidStyle::neon:
          // Collapses to a flat line; the lower bound keeps the height from reaching zero.
          out.sy = std::clamp(1 - u, 0.02, 1.0);
          out.sx = 1 + 0.25 * u;
          break;
        case LiquidStyle::glass:
        case LiquidStyle::stained:
        case LiquidStyle::blueprint:
          out.sx = out.sy = 1 + 0.1 * u;
          break;
        case LiquidStyle::paper:
          out.offset = QPointF(0, 26 * u);
          out.sx = out.sy = 1 - 0.25 * u;
          out.rotZ = (in.mine ? -1 : 1) * 0.35 * u;
          break;
        case LiquidStyle::ink:
        case LiquidStyle::cosmic:
        case LiquidStyle::holo: {
          // The hurt shows through the first 30 % of the beat.
          if (t <= 0.3) break;
          const PiecePose& p = art.defeat(in.mine, u);
          out.offset = QPointF(p.dx, p.dy);
          out.sx = p.sx;
          out.sy = p.sy;
          out.rotZ = p.rotation;
          break;
        }
        case LiquidStyle::candy:
          out.sx = out.sy = (1 + 0.15 * std::sin(kPiecePi * u)) * (1 - 0.6 * u);
          break;
        case LiquidStyle::retro: {
          // Quarter steps instead of a smooth fade: u = 0.6 gives n = 0.5, so 4 px down at half
          // opacity. The tiny addend keeps rounding errors from losing a step at exact quarters.
          const double n = std::floor(4 * u + 0.000001) / 4;
          out.offset = QPointF(0, 8 * n);
          out.opacity = 1 - n;
          break;
        }
        case LiquidStyle::clay:
          out.offset = QPointF(0, 8 * u);
          out.sy = 1 - 0.3 * u;
          out.sx = 1 + 0.18 * u;
          break;
        case LiquidStyle::sunset:
          out.offset = QPointF(0, 22 * u);
          out.sx = out.sy = 1 - 0.12 * u;
          break;
        case LiquidStyle::origami:
          out.sx = out.sy = 1 - 0.15 * u;
          out.rotY = 1.3 * u;
          break;
      }
      break;
    }
    case PieceBeat::flip: {
      double a = ease(Easing::easeInOut, t);
      // Six visible steps per turn, with the same guard against rounding just below a step.
      if (retro) a = std::floor(6 * a + 0.000001) / 6;
      const double phi = kPiecePi * a;
      out.state.firstHalf = phi < kPiecePi / 2;
      out.state.flipping = true;
      // The faces swap while the piece stands edge-on. Taking half a turn off in the second half
      // brings the new face in from -90 to 0 degrees, so it isn't mirrored: 135 degrees becomes
      // -45.
      out.rotY = out.state.firstHalf ? phi : phi - kPiecePi;
      out.sx = out.sy = 1 + 0.08 * std::sin(phi);
      break;
    }
    case PieceBeat::boost:
      // Rises from 0 to 1 and back over the beat, so glow and size both end where they began.
      out.glow = std::sin(kPiecePi * t);
      out.sx = out.sy = 1 + 0.08 * out.glow * std::clamp(k, 0.5, 1.3);
      break;
  }
  // The view builder receives the state and not the frame, so the glow has to travel in it.
  out.state.glow = out.glow;
  return out;
}

// Maps the widget's pixels to their posed place. QTransform products apply from left to right: the
// centre moves to the origin, the matrix acts there, and the result goes back with the offset
// added. Inside the matrix the last call acts first: scale, then the turn about y, then the turn
// in the plane.
QTransform pieceTransform(const PieceFrame& pose, QSizeF size, LiquidStyle style) {
  QMatrix4x4 m;
  // Makes depth change the projected size, which gives the turn about y its perspective. It must
  // be set before the rotations, because they carry it into the columns that toTransform() keeps
  // when it drops z.
  m(3, 2) = static_cast<float>(PieceFx::kPerspective);
  // Blueprint pieces don't turn in the plane, whatever spin the pose carries.
  const double rotZ = style == LiquidStyle::blueprint ? 0 : pose.rotZ;
  m.rotate(static_cast<float>(rotZ * 180 / kPiecePi), 0, 0, 1);
  m.rotate(static_cast<float>(pose.rotY * 180 / kPiecePi), 0, 1, 0);
  m.scale(static_cast<float>(pose.sx), static_cast<float>(pose.sy), 1);
  const QPointF c(size.width() / 2, size.height() / 2);
  return QTransform::fromTranslate(-c.x(), -c.y()) * m.toTransform() *
         QTransform::fromTranslate(c.x() + pose.offset.x(), c.y() + pose.offset.y());
}

// Draws the piece through its pose, with the painter under it.
class PieceEffect final : public QGraphicsEffect {
 public:
  explicit PieceEffect(PieceFx& owner) : QGraphicsEffect(&owner), owner_(owner) {}
  QRectF boundingRectFor(const QRectF& rect) const override {
    // Declares a margin of 160 px around the widget as part of the effect, since ghosts, shadows
    // and the moved piece are drawn outside its own rectangle. The default arrival starts 140 px
    // away vertically.
    return rect.adjusted(-160, -160, 160, 160);
  }
  void refresh() { update(); }

 protected:
  void draw(QPainter* painter) override;

 private:
  PieceFx& owner_;
};

// Paints back to front: ghosts, shadow, glow. The outlines follow the pose's scale and offset but
// not its rotations. Nothing is drawn for an empty size, and the painter's state is restored at
// the end.
void paintPieceUnder(QPainter& canvas, QSizeF size, const PieceFrame& pose, LiquidStyle style,
                     bool mine) {
  if (size.width() <= 0 || size.height() <= 0) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const PackPalette& pal = PackPalette::of(style);
  const QRectF box = QRectF(QPointF(0, 0), size).adjusted(5.5, 5.5, -5.5, -5.5);
  const QPainterPath outline = liquidPath(box, LiquidLang::of(style));
  const QPointF c = box.center();
  auto shaped = [&](QPointF at) {
    const QTransform t = QTransform::fromTranslate(-c.x(), -c.y()) *
                         QTransform::fromScale(pose.sx, pose.sy) *
                         QTransform::fromTranslate(c.x() + at.x(), c.y() + at.y());
    return t.map(outline);
  };
  const QColor colour = qcolor(mine ? pal.primary : pal.secondary);
  const bool thin = style == LiquidStyle::neon || style == LiquidStyle::holo;
  for (const PieceGhost& g : pose.ghosts) {
    QColor gc = colour;
    gc.setAlphaF(std::clamp(g.opacity, 0.0, 1.0));
    canvas.setPen(QPen(gc, thin ? 1.6 : 2.4));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(shaped(g.offset));
  }
  // The shadow is drawn while the piece is in the air. Its distance shrinks with the lift, so it
  // closes in on the piece during the fall.
  if (pose.lift > 0.01) {
    const QPainterPath current = shaped(pose.offset);
    const double lift = pose.lift;
    if (style == LiquidStyle::paper) {
      canvas.fillPath(current.translated(7 * lift + 2, 11 * lift + 3), QColor(0, 0, 0, 51));
    } else if (style == LiquidStyle::retro) {
      (void)artFor(LiquidStyle::retro).pieceShadow(canvas, current, lift);
    } else if (thin || style == LiquidStyle::blueprint) {
      QColor sc = colour;
      sc.setAlphaF(0.3 * lift);
      canvas.setPen(QPen(sc, 1.2));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawPath(current.translated(0, 10 * lift + 4));
    } else {
      const Argb base = style == LiquidStyle::candy ? pal.primary : kBlack;
      // Three faint copies at falling distances imitate a soft shadow, darkest where they overlap.
      // At lift 1 they lie 19, 15 and 11 px below the piece.
      for (int i = 0; i < 3; ++i) {
        canvas.fillPath(current.translated(0, (1 - 0.25 * i) * (10 * lift + 6) + 3),
                        qcolor(base, 0.05 * lift));
      }
    }
  }
  if (pose.glow > 0.02) {
    const QPainterPath current = shaped(pose.offset);
    canvas.setBrush(Qt::NoBrush);
    QColor gc = colour;
    if (style == LiquidStyle::retro) {
      gc.setAlphaF(std::clamp(0.6 * pose.glow, 0.0, 1.0));
      canvas.setPen(QPen(gc, 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      canvas.drawPath(current);
    } else {
      // A wide faint line under a narrower, stronger one gives the halo a soft edge; retro above
      // gets one hard line instead.
      gc.setAlphaF(std::clamp(0.14 * pose.glow, 0.0, 1.0));
      canvas.setPen(QPen(gc, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      canvas.drawPath(current);
      gc.setAlphaF(std::clamp(0.3 * pose.glow, 0.0, 1.0));
      canvas.setPen(QPen(gc, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      canvas.drawPath(current);
    }
  }
  canvas.restore();
}

// Runs while the effect is installed and replaces the widget's normal drawing. The pose is taken
// afresh here, so it matches the timeline at the moment of painting.
void PieceEffect::draw(QPainter* painter) {
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
  const QSizeF size = owner_.size();
  const PieceFrame pose = owner_.pose();
  const auto scope = StageScope::maybeOf(&owner_);
  std::optional<LiquidStyle> style;
  if (scope != nullptr && scope->director() != nullptr) {
    if (const auto spec = scope->director()->pack().liquid()) style = spec->style;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  // What lies under the piece needs a running beat, full motion, a known style, a shown piece and
  // a real size. Otherwise the pixmap alone is drawn.
  const bool paintUnder = owner_.beat() && !owner_.reduced() && style && !owner_.hidden() &&
                          size.width() > 0 && size.height() > 0;
  if (paintUnder) {
    // Ghosts and glows are tall thin outlines, each of which Qt would hand
    // to its pool in pieces.
    const bool mine = owner_.mine();
    ui::drawUnsplit(*painter,
                    [&](QPainter& canvas) { paintPieceUnder(canvas, size, pose, *style, mine); });
  }
  if (!pixmap.isNull()) {
    if (style && owner_.beat() && !owner_.reduced()) {
      // Combined with the painter's current transform instead of replacing it, so the pose acts in
      // the widget's own coordinates. Under reduced motion this is skipped and the opacity alone
      // shows the beat.
      painter->setWorldTransform(pieceTransform(pose, size, *style), true);
    }
    painter->setOpacity(std::clamp(pose.opacity, 0.0, 1.0));
    painter->drawPixmap(offset, pixmap);
  }
  painter->restore();
}

// --- PieceFxController ---

PieceFxController::~PieceFxController() {
  // Controller and piece point at each other, and whichever dies first clears the other's pointer.
  if (piece_ != nullptr) piece_->controller_ = nullptr;
}

// Without an attached piece the call is dropped and done isn't invoked; the same goes for the four
// methods below.
void PieceFxController::hurt(bool mine, Done done) {
  if (piece_ != nullptr) piece_->hurt(mine, false, std::move(done));
}

void PieceFxController::defeat(bool mine, Done onDone) {
  if (piece_ != nullptr) piece_->hurt(mine, true, std::move(onDone));
}

void PieceFxController::lunge(QPointF target, bool mine, Done onImpact, Done done) {
  if (piece_ != nullptr) piece_->lunge(target, mine, std::move(onImpact), std::move(done));
}

void PieceFxController::flip(bool mine, Done done) {
  if (piece_ != nullptr) piece_->flip(mine, std::move(done));
}

void PieceFxController::boost(bool mine, bool ring, Done done) {
  if (piece_ != nullptr) piece_->boost(mine, ring, std::move(done));
}

// --- PieceFx ---

std::int64_t& PieceFx::lastFlashMs() {
  // One value for all pieces. It starts far in the past so that a first beat passes the gate even
  // with a clock near zero.
  static std::int64_t last = -100000;
  return last;
}

PieceFx::PieceFx(PieceFxController& controller, Builder builder, std::optional<PieceArrive> arrive,
                 QWidget* parent)
    : QWidget(parent),
      controller_(&controller),
      builder_(std::move(builder)),
      arrive_(std::move(arrive)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A controller drives one piece at a time. The piece it had must forget it, or it would keep a
  // pointer that the controller's destructor no longer clears.
  if (controller_->piece_ != nullptr) controller_->piece_->controller_ = nullptr;
  controller_->piece_ = this;
  // Set before the first sync() so that the piece isn't seen at rest before it has fallen in.
  if (arrive_) hidden_ = true;
  sync();
  attachScope();
}

PieceFx::~PieceFx() {
  // Retires pending callbacks first, then stops the timers and the timeline that hold references
  // to this object.
  ++generation_;
  wait_.cancel();
  arrivalTimer_.cancel();
  timeline_.reset();
  if (controller_ != nullptr && controller_->piece_ == this) controller_->piece_ = nullptr;
}

void PieceFx::setController(PieceFxController& controller) {
  if (&controller == controller_) return;
  if (controller_ != nullptr && controller_->piece_ == this) controller_->piece_ = nullptr;
  controller_ = &controller;
  if (controller_->piece_ != nullptr) controller_->piece_->controller_ = nullptr;
  controller_->piece_ = this;
}

bool PieceFx::event(QEvent* event) {
  // A new parent can put the piece under another scope, so the lookup is repeated then and when it
  // is shown.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attachScope();
  return QWidget::event(event);
}

void PieceFx::attachScope() {
  StageScope* scope = StageScope::maybeOf(this);
  // Nothing is done for an unchanged scope, so repeated show events neither subscribe again nor
  // schedule another arrival.
  if (scope == scope_) return;
  scope_ = scope;
  scopeSub_ = scope_ != nullptr ? scope_->listen([this] { sync(); }) : base::Subscription{};
  // The timeline is created once, as soon as a scope offers both a scheduler and a time source.
  if (scope_ != nullptr && !timeline_ && scope_->values().scheduler != nullptr &&
      scope_->values().time != nullptr) {
    timeline_ = std::make_unique<Tween>(this, *scope_->values().scheduler, *scope_->values().time,
                                        [this] { sync(); });
  }
  // The arrival starts after the first frame the piece is part of.
  if (arrive_ && !arrivalTimer_.active() && scope_ != nullptr &&
      scope_->values().scheduler != nullptr) {
    arrivalTimer_ = scope_->values().scheduler->after(base::Millis(0), [this] { startArrival(); });
  } else if (arrive_ && scope_ == nullptr) {
    // Reached when the piece has lost its scope; no arrival can run then to reveal it.
    setHidden(false);
  }
}

std::optional<LiquidStyle> PieceFx::style() const {
  if (scope_ == nullptr || scope_->director() == nullptr) return std::nullopt;
  const auto spec = scope_->director()->pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

// Precondition of run(), which uses the timeline without checking it. The beat methods test this
// first and finish early when it fails.
bool PieceFx::active() const {
  return scope_ != nullptr && style().has_value() && timeline_ != nullptr;
}

bool PieceFx::reduced() const {
  // Without a scope or a director the piece counts as reduced, so motion needs an explicit source.
  return scope_ == nullptr || scope_->director() == nullptr || scope_->director()->reducedMotion();
}

double PieceFx::t() const noexcept {
  return timeline_ ? timeline_->value() : 0;
}

PieceFrame PieceFx::pose() const {
  PieceFrame idle;
  idle.opacity = hidden_ ? 0 : 1;
  const auto st = style();
  if (!beat_ || !st) return idle;
  // Reduced motion turns a beat into a plain fade-in with no movement.
  if (reduced()) {
    idle.opacity = ease(Easing::easeOut, t());
    return idle;
  }
  PieceFrameInputs in;
  in.beat = *beat_;
  in.t = t();
  in.style = *st;
  in.k = PlacementTune::k();
  in.mine = mine_;
  in.spin = spin_;
  in.start = start_;
  in.direction = direction_;
  PieceFrame p = piecePose(in);
  if (hidden_) p.opacity = 0;
  return p;
}

// Brings view and effect in line with the current pose. It runs on timeline ticks, scope changes,
// resizes and changes of visibility.
void PieceFx::sync() {
  const PieceFrame p = pose();
  const PieceState state = beat_ && !reduced() ? p.state : PieceState{};
  // The builder is called for the first view and when the state differs, not on every tick. If it
  // returns another widget the old one is deleted; returning the same pointer keeps it.
  if (view_ == nullptr || !(state == shown_)) {
    shown_ = state;
    QWidget* next = builder_ ? builder_(this, state) : nullptr;
    if (next != view_) {
      delete view_;
      view_ = next;
      if (view_ != nullptr) {
        layout()->addWidget(view_);
        view_->show();
      }
    }
  }
  // The effect exists during a beat or while the piece is hidden, as hiding works through its
  // opacity. A resting piece is drawn directly.
  const bool wanted = (beat_.has_value() && active()) || hidden_;
  if (!wanted) {
    effect_.clear();
  } else if (PieceEffect* effect = effect_.ensure([this] { return new PieceEffect(*this); })) {
    effect->refresh();
  }
  update();
}

void PieceFx::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

void PieceFx::paintEvent(QPaintEvent*) {}

void PieceFx::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  sync();
}

void PieceFx::clearBeat() {
  beat_.reset();
  sync();
}

// Grants the strong effects at most once per kFlashGapMs across all pieces. The answer stays in
// flashAllowed_ for makeImpact() and react(), so call this once per beat and before them: a second
// call would find the gap just restarted.
bool PieceFx::passGate() {
  const std::int64_t now = scope_ != nullptr && scope_->values().time != nullptr
                               ? scope_->values().time->monotonicMs()
                               : 0;
  flashAllowed_ = now - lastFlashMs() >= kFlashGapMs;
  if (flashAllowed_) lastFlashMs() = now;
  return flashAllowed_;
}

std::optional<QPointF> PieceFx::stageCentre() const {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  if (placement == nullptr || placement->stage() == nullptr || width() <= 0 || height() <= 0) {
    return std::nullopt;
  }
  const auto t = stageTransformOf(this, placement->stage());
  if (!t) return std::nullopt;
  return t->map(QRectF(rect()).center());
}

// Centre in screen coordinates, the space in which the targets of lunge() and the origins of
// arrivals are compared with it.
std::optional<QPointF> PieceFx::globalCentre() const {
  if (width() <= 0 || height() <= 0 || !isVisible()) return std::nullopt;
  return QPointF(mapToGlobal(QPointF(width() / 2.0, height() / 2.0)));
}

double PieceFx::cellSize() const {
  if (width() <= 0 || height() <= 0) return 80;
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const double scale = placement != nullptr && placement->stage() != nullptr
                           ? stageScaleOf(this, placement->stage())
                           : 1.0;
  // Longer side with a 30 % margin, in stage units: 100 px at a stage scale of 0.5 gives 65.
  return std::max(width(), height()) * 1.3 * scale;
}

// Uses mine_ and flashAllowed_, so both must be set before a loud impact. A quiet or refused one
// still sends the wave.
void PieceFx::makeImpact(bool quiet) {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const auto centre = stageCentre();
  if (placement == nullptr || !centre) return;
  ++impacts_;
  if (!quiet && flashAllowed_) {
    placement->impact(*centre, mine_, true, cellSize(), true);
  } else {
    placement->wave(*centre, cellSize());
  }
}

void PieceFx::react(ReactionKind kind, bool remote) {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const auto centre = stageCentre();
  if (placement == nullptr || !centre || !flashAllowed_) return;
  const QSizeF size = placement->stageSize();
  if (size.isEmpty() || placement->gfx() == nullptr) return;
  // The position is passed as a fraction of the stage: x = 300 on a width of 600 is 0.5. The size
  // check above rules out dividing by zero.
  placement->gfx()->kind(kind, {centre->x() / size.width(), centre->y() / size.height()}, remote);
}

void PieceFx::fireImpact(PieceBeat beat) {
  if (beat == PieceBeat::arrive) {
    passGate();
    makeImpact(quiet_);
    if (!quiet_) {
      // A verdict decides between good and bad; without one the reaction depends on whose piece
      // landed.
      const ReactionKind kind = verdict_ ? (*verdict_ ? ReactionKind::good : ReactionKind::bad)
                                : mine_  ? ReactionKind::touch
                                         : ReactionKind::opponentMove;
      react(kind, !mine_);
    }
  }
  // The field is emptied before the call, so a callback that starts another lunge can store its
  // own without having it wiped afterwards.
  Done callback = std::move(onImpact_);
  onImpact_ = {};
  if (callback) callback();
}

// Starts a beat and thereby replaces the current one. Without impactAt the timeline runs straight
// from 0 to 1; with it the run is split there, so that the impact fires between the two parts.
void PieceFx::run(PieceBeat beat, double ms, std::optional<double> impactAt, bool stop, Done done) {
  // Callers that compare against this number compute generation_ + 1 beforehand, because it is
  // raised here.
  const int generation = ++generation_;
  beat_ = beat;
  timeline_->set(0);
  if (!impactAt) {
    timeline_->run(1, ms, std::move(done));
    return;
  }
  // Each part gets its share of the time: an arrival of 700 ms with its impact at 0.46 takes 322
  // ms and then 378 ms, plus the hit stop.
  timeline_->run(*impactAt, ms * *impactAt,
                 [this, generation, beat, ms, impactAt, stop, done = std::move(done)]() mutable {
                   if (generation != generation_) return;
                   fireImpact(beat);
                   auto rest = [this, generation, ms, impactAt, done = std::move(done)]() mutable {
                     // Checked again because the impact's callback or the pause may have let
                     // another beat begin.
                     if (generation != generation_) return;
                     timeline_->run(1, ms * (1 - *impactAt), std::move(done));
                   };
                   if (stop && !reduced()) {
                     wait_ = scope_->values().scheduler->after(
                         base::Millis(PlacementBeats::hitStopMs()), std::move(rest));
                   } else {
                     rest();
                   }
                 });
}

void PieceFx::startArrival() {
  if (!arrive_) return;
  if (!active()) {
    setHidden(false);
    return;
  }
  const int generation = ++generation_;
  // Keeps the piece out of sight during the delay as well.
  setHidden(true);
  const PieceArrive a = *arrive_;
  // Origin and centre are read at launch rather than when the delay begins, so layout changes in
  // between are taken into account.
  auto fly = [this, generation, a] {
    if (generation != generation_) return;
    const std::optional<QPointF> origin = a.from ? a.from() : std::nullopt;
    const std::optional<QPointF> centre = globalCentre();
    mine_ = a.mine;
    spin_ = a.spin;
    quiet_ = a.quiet;
    verdict_ = a.verdict;
    onImpact_ = {};
    if (reduced()) {
      start_ = {};
      hidden_ = false;
      // The reduced arrival fades for 150 ms and fires its impact at the end, as there is no
      // landing in the middle.
      run(PieceBeat::arrive, 150, std::nullopt, true, [this] {
        fireImpact(PieceBeat::arrive);
        clearBeat();
      });
      return;
    }
    // Offset from home to the origin. If either point is unknown, an own piece comes from below
    // and an opponent's from above and slightly to the right.
    start_ = origin && centre ? *origin - *centre : (mine_ ? QPointF(0, 140) : QPointF(40, -140));
    if (!quiet_ && scope_->placement() != nullptr) scope_->placement()->whoosh();
    // Set directly, because setHidden() would sync before the beat is set and show the piece at
    // rest.
    hidden_ = false;
    const int runs = generation_ + 1;
    run(PieceBeat::arrive, 700, 0.46, true, [this, runs] {
      // A beat that has taken over in the meantime must not be cleared by this one.
      if (generation_ == runs) clearBeat();
    });
  };
  if (a.delay.count() > 0) {
    wait_ = scope_->values().scheduler->after(a.delay, std::move(fly));
  } else {
    fly();
  }
}

void PieceFx::hurt(bool mine, bool defeat, Done done) {
  if (!active()) {
    if (defeat && done) done();
    return;
  }
  mine_ = mine;
  // The blow lands at the start of the beat, so gate, impact and reaction come before any
  // animation, also under reduced motion.
  passGate();
  makeImpact(false);
  react(mine ? ReactionKind::bad : ReactionKind::good, !mine);
  if (reduced()) {
    if (done) done();
    return;
  }
  if (defeat) {
    // The beat is left in place at the end: its last frame has opacity 0, and clearing it would
    // make the piece visible again.
    run(PieceBeat::defeat, 760, std::nullopt, true, std::move(done));
    return;
  }
  const int runs = generation_ + 1;
  run(PieceBeat::hurt, 460, std::nullopt, true, [this, runs, done = std::move(done)] {
    // The beat is cleared before done runs, so a callback may start the next beat without losing
    // it.
    if (generation_ == runs) clearBeat();
    if (done) done();
  });
}

void PieceFx::lunge(QPointF target, bool mine, Done onImpact, Done done) {
  if (!active()) {
    // An inactive piece reports impact and end at once, in that order, so callers waiting for
    // either can go on.
    if (onImpact) onImpact();
    if (done) done();
    return;
  }
  const auto centre = globalCentre();
  mine_ = mine;
  onImpact_ = std::move(onImpact);
  QPointF dir = mine ? QPointF(0, -1) : QPointF(0, 1);
  if (centre) {
    const QPointF d = target - *centre;
    const double len = std::hypot(d.x(), d.y());
    // A target 30 px right and 40 px up is 50 px away and gives (0.6, -0.8). Targets closer than
    // one pixel keep the default, up for an own piece and down for the opponent's.
    if (len >= 1) dir = d / len;
  }
  direction_ = dir;
  if (reduced()) {
    fireImpact(PieceBeat::lunge);
    if (done) done();
    return;
  }
  const int runs = generation_ + 1;
  // The impact comes at 0.38 * 560, about 213 ms, and the false lets the lunge carry on without a
  // hit stop.
  run(PieceBeat::lunge, 560, 0.38, false, [this, runs, done = std::move(done)] {
    if (generation_ == runs) clearBeat();
    if (done) done();
  });
}

void PieceFx::flip(bool mine, Done done) {
  if (!active() || reduced()) {
    if (done) done();
    return;
  }
  mine_ = mine;
  const int runs = generation_ + 1;
  run(PieceBeat::flip, 460, std::nullopt, true, [this, runs, done = std::move(done)] {
    if (generation_ == runs) {
      // The piece touches down at the end of the turn. The quiet impact sends just the wave, so no
      // gate is needed before it.
      makeImpact(true);
      clearBeat();
    }
    if (done) done();
  });
}

void PieceFx::boost(bool mine, bool ring, Done done) {
  if (!active()) {
    if (done) done();
    return;
  }
  mine_ = mine;
  // Must come before react(), which stays silent unless the gate was passed.
  passGate();
  if (ring) react(ReactionKind::good, !mine);
  if (reduced()) {
    if (done) done();
    return;
  }
  const int runs = generation_ + 1;
  run(PieceBeat::boost, 520, std::nullopt, true, [this, runs, done = std::move(done)] {
    if (generation_ == runs) clearBeat();
    if (done) done();
  });
}

}  // namespace qv::stage
