/*
 * Draws one side of a card in vector form, in a base layer, a pop layer or both. paint() builds a
 * short-lived Side, which settles the shared geometry and colours and then paints the body, the
 * face or back, a badge for a match or mismatch, and the pop's ring and particles. Each step
 * branches on the style and hands some packs' details to their art hooks. popPoints() and the
 * particle loop replay one random sequence, so their draws must stay in step. shouldRepaint()
 * tells a caller when a kept base picture is out of date.
 */
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/cards_art/pack_icon.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/memory_cards/memory_flip.h"
#include "games_ui/stage/memory_cards/ui/kept_ring.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using L = LiquidStyle;
constexpr double kCardPi = std::numbers::pi;

// Fast at first, slow at the end: 0.5 gives 0.875.
double easeOutCubic(double t) {
  const double u = 1 - t;
  return 1 - u * u * u;
}

// The open arc on the circle of radius r about c from `start` sweeping
// `sweep`, clockwise on screen.
QPainterPath arc(QPointF c, double r, double start, double sweep) {
  QPainterPath p;
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  // Qt measures arc angles in degrees, counter-clockwise from three o'clock, so both angles are
  // negated to run clockwise on screen.
  p.arcMoveTo(box, -start * 180 / kCardPi);
  p.arcTo(box, -start * 180 / kCardPi, -sweep * 180 / kCardPi);
  return p;
}

QPainterPath diamond(QPointF c, double r) {
  QPainterPath p;
  p.moveTo(c.x(), c.y() - r);
  p.lineTo(c.x() + r, c.y());
  p.lineTo(c.x(), c.y() + r);
  p.lineTo(c.x() - r, c.y());
  p.closeSubpath();
  return p;
}

QRectF squareAbout(QPointF c, double side) {
  return {c.x() - side / 2, c.y() - side / 2, side, side};
}

// The body outline, kept for the last rectangle and look: every pop tick
// builds its side anew, and a squircle's sixty corner points cost a tenth
// of the tick. The shapes pack art draws are asked for each time.
QPainterPath bodyPath(const QRectF& rect, const LiquidLang& lang, bool fold) {
  // These three shapes skip the cache below and are built on each call.
  if (lang.shape == LiquidShapeKind::step || lang.shape == LiquidShapeKind::lancet ||
      lang.shape == LiquidShapeKind::facet) {
    return liquidPath(rect, lang, fold);
  }
  // One entry, matched by exact rectangle, fold and the address of the language object. The null
  // language makes the first lookup miss.
  struct Kept {
    double x = 0, y = 0, width = -1, height = -1;
    const LiquidLang* lang = nullptr;
    bool fold = false;
    QPainterPath path;
  };
  // One copy per thread, so painting on several threads needs no lock.
  thread_local Kept kept;
  if (kept.lang != &lang || kept.fold != fold || kept.x != rect.x() || kept.y != rect.y() ||
      kept.width != rect.width() || kept.height != rect.height()) {
    kept = {
        rect.x(), rect.y(), rect.width(), rect.height(), &lang, fold, liquidPath(rect, lang, fold)};
  }
  return kept.path;
}

// The state of a single paint call. It refers to the painter, the canvas and the art without
// owning them, so it must not outlive that call.
class Side {
 public:
  Side(const MemoryCardPainter& p, QPainter& canvas, const QRectF& rect)
      : p_(p),
        c_(canvas),
        rect_(rect),
        s_(std::min(rect.width(), rect.height())),
        centre_(rect.center()),
        art_(artFor(p.style)) {
    const auto [main, second] = p.pair();
    main_ = main;
    second_ = second;
    // On a 100 unit card the icon box is 56 wide and its centre sits 2 above the card's, which
    // leaves more room below.
    i_ = 0.56 * s_;
    iconRect_ = squareAbout(centre_ - QPointF(0, 0.02 * s_), i_);
    path_ = bodyPath(rect_, *p.lang, p.style == L::paper);
    // card_ is what the art hooks receive. It holds pointers to this object's members and
    // callbacks that capture it, so a copied or moved Side would leave them aimed at the old one.
    card_.canvas = &c_;
    card_.rect = &rect_;
    card_.centre = &centre_;
    card_.iconRect = &iconRect_;
    card_.side = s_;
    card_.iconSide = i_;
    card_.palette = p.palette;
    card_.main = main_;
    card_.second = second_;
    card_.face = p.face;
    card_.icon = [this](const QRectF& r, Argb c1, Argb c2, double a) { glyph(r, c1, c2, a); };
    card_.line = [this](Argb colour, double width, double alpha) { line(colour, width, alpha); };
  }

  // Without the pop: the picture a card keeps while its pop runs over it.
  void paint(bool withPop = true) {
    body();
    // A back ends here, with neither badge nor pop.
    if (!p_.front) {
      back();
      return;
    }
    face();
    if (p_.state == MemoryCardState::matched || p_.state == MemoryCardState::mismatch) badge();
    if (withPop && p_.popping()) popFx();
  }

  void popOnly() {
    if (p_.popping()) popFx();
  }

 private:
  const PackPalette& pal() const { return *p_.palette; }

  // Scales the colour's own alpha by the one given: an alpha byte of 128 with 0.5 gives about
  // 0.25.
  static QColor inkOf(Argb colour, double alpha) {
    return qcolor(colour, alpha * qAlpha(colour) / 255.0);
  }
  QPen pen(const QColor& ink, double width) const {
    // Retro gets square ends and sharp corners, and line() and fill() turn smoothing off for it.
    // Other styles get round ones.
    const bool hard = p_.style == L::retro;
    return {ink, width, Qt::SolidLine, hard ? Qt::FlatCap : Qt::RoundCap,
            hard ? Qt::MiterJoin : Qt::RoundJoin};
  }
  // Draws nothing itself: it sets the pen, clears the brush and sets smoothing for the draw call
  // that follows.
  void line(Argb colour, double width, double alpha = 1) {
    c_.setPen(pen(inkOf(colour, alpha), width));
    c_.setBrush(Qt::NoBrush);
    smoothing(p_.style != L::retro);
  }

  // The raster engine refreshes its state on every hint change, asked for
  // or not: only a change is passed on.
  static void smoothing(QPainter& canvas, bool on) {
    if (canvas.testRenderHint(QPainter::Antialiasing) != on)
      canvas.setRenderHint(QPainter::Antialiasing, on);
  }
  void smoothing(bool on) { smoothing(c_, on); }

  void fill(const QPainterPath& path, const QBrush& brush) {
    smoothing(p_.style != L::retro);
    c_.fillPath(path, brush);
  }
  void disc(QPointF at, double r, const QBrush& brush) {
    QPainterPath d;
    d.addEllipse(at, r, r);
    fill(d, brush);
  }

  void glyph(const QRectF& r, Argb c1, Argb c2, double alpha = 1) {
    paintPackIcon(c_, p_.style, p_.face, r, c1, c2, pal(), alpha);
  }

  // Chooses the fill, rim and top colours by style and side, lets the pack's hook see them, then
  // paints the outline with the look for the card's state.
  void body() {
    const PackPalette& q = pal();
    const bool f = p_.front;
    MemoryCardBody b;
    switch (p_.style) {
      case L::neon:
        b = f ? MemoryCardBody{q.raised, main_, lerpArgb(q.raised, q.primary, 0.1)}
              : MemoryCardBody{q.surface, q.primary, lerpArgb(q.surface, q.secondary, 0.1)};
        break;
      case L::glass:
        b = f ? MemoryCardBody{lerpArgb(q.raised, q.primary, 0.12), lighten(q.primary, 0.35),
                               lighten(q.raised, 0.12)}
              : MemoryCardBody{q.surface, lighten(q.primary, 0.35),
                               lerpArgb(q.surface, q.primary, 0.22)};
        break;
      case L::paper:
        b = {f ? q.raised : q.surface, withAlpha(q.text, 0.85), std::nullopt};
        break;
      case L::candy:
        b = f ? MemoryCardBody{q.raised, kWhite, kWhite}
              : MemoryCardBody{q.primary, kWhite, lighten(q.primary, 0.28)};
        break;
      case L::retro:
        b = {f ? q.raised : q.primary, q.text, std::nullopt};
        break;
      case L::stained:
        b = {f ? q.raised : lerpArgb(q.surface, q.secondary, 0.14), 0xFF07050D, std::nullopt};
        break;
      case L::clay:
        b = f ? MemoryCardBody{q.raised, q.text, std::nullopt}
              : MemoryCardBody{q.secondary, withAlpha(kWhite, 0.8), lighten(q.secondary, 0.12)};
        break;
      case L::blueprint:
        b = {q.raised, q.primary, std::nullopt};
        break;
      case L::sunset:
        b = f ? MemoryCardBody{q.raised, main_, lerpArgb(q.raised, q.primary, 0.08)}
              : MemoryCardBody{q.surface, q.primary, lerpArgb(q.surface, q.secondary, 0.16)};
        break;
      case L::origami:
        b = {f ? q.raised : lerpArgb(q.raised, q.primary, 0.14), withAlpha(q.text, 0.8),
             std::nullopt};
        break;
      case L::ink:
      case L::cosmic:
      case L::holo:
        // Until the pack draws its own card: the plain raised card.
        b = {f ? q.raised : q.surface, withAlpha(q.text, 0.85), std::nullopt};
        break;
    }
    // Called after the switch, so the colours above are what the hook starts from.
    art_.cardBody(b, q, f, main_);

    LiquidLook look;
    look.fill = b.fill;
    look.rimColor = b.rim;
    look.top = b.top;
    look.accent = p_.state == MemoryCardState::mismatch ? q.bad : q.good;
    // Win and lose marks need the face to be showing; a back never carries the result.
    look.win = f && p_.state == MemoryCardState::matched;
    look.lose = f && p_.state == MemoryCardState::mismatch;
    look.alpha = p_.style == L::glass ? 0.9 : 1.0;
    look.detail = true;
    look.good = q.good;
    look.bad = q.bad;
    // A matched face is drawn without elevation, unlike every other card.
    look.elevated = !(f && p_.state == MemoryCardState::matched);
    c_.save();
    paintLiquid(c_, path_, rect_, *p_.lang, look, true, p_.style == L::paper);
    c_.restore();
  }

  void dashed(const QPainterPath& path, Argb colour, double width, double alpha) {
    // Comes first because the dash call below takes its pen from the canvas.
    line(colour, width, alpha);
    paintDashed(c_, path, c_.pen(), 4, 3);
  }

  // Draws the glyph and the decoration around it. Their order differs by style and decides which
  // covers the other, so it matters within each case.
  void face() {
    const PackPalette& q = pal();
    const double s = s_;
    const QPointF ic = iconRect_.center();
    c_.save();
    switch (p_.style) {
      case L::neon: {
        // A faint glyph 12 percent larger goes under the sharp one and reads as a glow.
        glyph(squareAbout(ic, 1.12 * i_), main_, second_, 0.22);
        glyph(iconRect_, main_, second_);
        const double y = rect_.bottom() - 0.11 * s;
        line(main_, 1.6);
        c_.drawLine(QPointF(centre_.x() - 0.2 * s, y), QPointF(centre_.x(), y));
        line(second_, 1.6);
        c_.drawLine(QPointF(centre_.x() + 0.04 * s, y), QPointF(centre_.x() + 0.2 * s, y));
        break;
      }
      case L::glass: {
        QRadialGradient g(ic + QPointF(-0.08 * s, -0.1 * s), 0.4 * s);
        g.setColorAt(0, qcolor(kWhite, 0.22));
        g.setColorAt(1, qcolor(main_, 0.1));
        disc(ic, 0.33 * s, g);
        line(kWhite, 1, 0.4);
        c_.drawEllipse(ic, 0.33 * s, 0.33 * s);
        line(kWhite, 2, 0.65);
        // Starts at 189 degrees clockwise from three o'clock and sweeps 72, which puts the
        // highlight on the upper left of the disc.
        c_.drawPath(arc(ic, 0.3 * s, 1.05 * kCardPi, 0.4 * kCardPi));
        glyph(iconRect_, main_, second_, 0.96);
        break;
      }
      case L::paper: {
        // The offset dark glyph is the shadow, so it is drawn before the real one.
        glyph(iconRect_.translated(1.5, 2.5), kBlack, kBlack, 0.18);
        glyph(iconRect_, main_, main_);
        const double y = rect_.bottom() - 0.12 * s;
        QPainterPath dash;
        dash.moveTo(centre_.x() - 0.24 * s, y);
        dash.lineTo(centre_.x() + 0.24 * s, y);
        dashed(dash, q.text, 1.2, 0.55);
        break;
      }
      case L::candy: {
        glyph(iconRect_.translated(1.5, 3.0), q.text, q.text, 0.16);
        glyph(iconRect_, main_, second_);
        const struct {
          QPointF p;
          double theta;
          Argb colour;
        } sprinkles[] = {
            {{rect_.left() + 0.17 * s, rect_.bottom() - 0.15 * s}, 0.6, q.secondary},
            {{rect_.right() - 0.17 * s, rect_.bottom() - 0.17 * s}, -0.5, q.good},
            {{rect_.left() + 0.19 * s, rect_.top() + 0.2 * s}, -0.8, q.primary},
        };
        for (const auto& sp : sprinkles) {
          // Half of the sprinkle's length along its angle. Drawing from minus d to plus d centres
          // it on its point, 0.08 of the side long.
          const QPointF d(0.04 * s * std::cos(sp.theta), 0.04 * s * std::sin(sp.theta));
          line(sp.colour, 2.6);
          c_.drawLine(sp.p - d, sp.p + d);
        }
        break;
      }
      case L::stained:
      case L::sunset:
        // The pack's art lies under the glyph here.
        art_.cardFace(card_);
        glyph(iconRect_, main_, second_);
        break;
      case L::clay:
        art_.cardFace(card_);
        glyph(iconRect_.translated(1.5, 2.5), 0xFF3A2A22, 0xFF3A2A22, 0.16);
        glyph(iconRect_, main_, main_);
        break;
      case L::origami:
        art_.cardFace(card_);
        glyph(iconRect_, main_, main_);
        break;
      case L::blueprint:
        // The other way round from the cases above: this pack's art goes over the glyph.
        glyph(iconRect_, main_, main_);
        art_.cardFace(card_);
        break;
      case L::ink:
      case L::cosmic:
      case L::holo:
      case L::retro:
        // These draw their glyph in their own art; until it lands the face
        // keeps a plain glyph, so the game stays playable.
        if (!art_.cardFace(card_)) glyph(iconRect_, main_, second_);
        break;
    }
    c_.restore();
  }

  // Draws the pattern of a face-down card. Nothing here depends on the face's name or on a match,
  // which is why a back's picture can be kept while those change.
  void back() {
    const PackPalette& q = pal();
    const double s = s_;
    const QPointF c = centre_;
    c_.save();
    switch (p_.style) {
      case L::neon: {
        const QRectF inner = rect_.adjusted(0.15 * s, 0.15 * s, -0.15 * s, -0.15 * s);
        line(q.secondary, 1, 0.6);
        c_.drawPath(liquidPath(inner, *p_.lang));
        // The same outline three times, from wide and faint to narrow and solid, builds a glow
        // without a blur.
        const QPainterPath outer = diamond(c, 0.24 * s);
        line(q.secondary, 4.5, 0.1);
        c_.drawPath(outer);
        line(q.secondary, 3, 0.18);
        c_.drawPath(outer);
        line(q.secondary, 1.6);
        c_.drawPath(outer);
        line(q.primary, 1.2);
        c_.drawPath(diamond(c, 0.12 * s));
        line(q.primary, 1, 0.55);
        // The four lines run from the inner frame to the diamond's tips, so this must equal the
        // radius of the outer diamond above.
        const double r = 0.24 * s;
        c_.drawLine(QPointF(c.x(), inner.top()), QPointF(c.x(), c.y() - r));
        c_.drawLine(QPointF(c.x(), inner.bottom()), QPointF(c.x(), c.y() + r));
        c_.drawLine(QPointF(inner.left(), c.y()), QPointF(c.x() - r, c.y()));
        c_.drawLine(QPointF(inner.right(), c.y()), QPointF(c.x() + r, c.y()));
        disc(c, 0.035 * s, qcolor(q.primary));
        break;
      }
      case L::glass: {
        const double radii[] = {0.32, 0.24, 0.16};
        // Fades inwards: the largest ring is the strongest.
        const double alphas[] = {0.55, 0.4, 0.25};
        for (int i = 0; i < 3; ++i) {
          line(q.primary, 1, alphas[i]);
          c_.drawEllipse(c, radii[i] * s, radii[i] * s);
        }
        QRadialGradient g(c + QPointF(-0.02 * s, -0.025 * s), 0.09 * s);
        g.setColorAt(0, qcolor(kWhite, 0.95));
        g.setColorAt(1, qcolor(q.primary, 0.85));
        disc(c, 0.075 * s, g);
        disc(c + QPointF(-0.025 * s, -0.03 * s), 0.018 * s, qcolor(kWhite));
        line(kWhite, 2, 0.55);
        c_.drawPath(arc(c, 0.38 * s, 1.05 * kCardPi, 0.35 * kCardPi));
        break;
      }
      case L::paper: {
        // Draws one sheet as shadow, fill and outline, and returns its rectangle so that the
        // dashed border can be laid inside the upper sheet.
        const auto sheet = [&](double inset, Argb colour) {
          const QRectF r = rect_.adjusted(inset * s, inset * s, -inset * s, -inset * s);
          QPainterPath p;
          p.addRect(r);
          fill(p.translated(1.5, 2.5), qcolor(0x2E000000));
          fill(p, qcolor(colour));
          line(q.text, 1.2, 0.8);
          c_.drawPath(p);
          return r;
        };
        sheet(0.13, q.secondary);
        const QRectF top = sheet(0.24, q.primary);
        QPainterPath border;
        const double d = 0.045 * s;
        border.addRect(top.adjusted(d, d, -d, -d));
        dashed(border, kWhite, 1.1, 0.8);
        const QColor bar = qcolor(kWhite, 0.9);
        // The bars' edges fall on fractions of a pixel; smoothing keeps both arms of the cross
        // even.
        c_.setRenderHint(QPainter::Antialiasing);
        c_.fillRect(QRectF(c.x() - 0.028 * s, c.y() - 0.096 * s, 0.056 * s, 0.192 * s), bar);
        c_.fillRect(QRectF(c.x() - 0.096 * s, c.y() - 0.028 * s, 0.192 * s, 0.056 * s), bar);
        break;
      }
      case L::candy: {
        // Limits the clip to the dots. The discs and the highlight are drawn after the matching
        // restore, without it.
        c_.save();
        c_.setClipPath(liquidPath(rect_.adjusted(2, 2, -2, -2), *p_.lang), Qt::IntersectClip);
        const double pitch = 0.2 * s;
        QPainterPath dots;
        // Starts one row and one column early so that the pattern also covers the edges. On a 100
        // unit side the pitch is 20, and rows lie 18 apart from 10 above the top edge.
        for (int i = -1; i <= 5; ++i) {
          const double y = rect_.top() + 0.4 * pitch + 0.9 * pitch * i;
          // Odd rows move by half a pitch. The test is against 0 because -1 % 2 is -1 in C++.
          const double shift = (i % 2 != 0) ? pitch / 2 : 0;
          for (int j = -1; j <= 5; ++j) {
            const QPointF at(rect_.left() + pitch * j + shift, y);
            // Leaves room for the white disc of radius 0.2: a dot of radius 0.04 whose centre is
            // 0.27 away ends 0.03 short of it.
            if (std::hypot(at.x() - c.x(), at.y() - c.y()) < 0.27 * s) continue;
            dots.addEllipse(at, 0.04 * s, 0.04 * s);
          }
        }
        fill(dots, qcolor(kWhite, 0.32));
        c_.restore();
        disc(c, 0.2 * s, qcolor(kWhite, 0.92));
        disc(c, 0.13 * s, qcolor(q.primary));
        line(kWhite, 2.2, 0.85);
        c_.drawPath(arc(c, 0.16 * s, 1.1 * kCardPi, 0.4 * kCardPi));
        break;
      }
      default:
        // The remaining styles leave the whole pattern to their pack's art.
        art_.cardBack(card_);
        break;
    }
    c_.restore();
  }

  // Puts a small mark in the upper left corner. paint() calls this for a match or a mismatch only,
  // so the else branch is the cross.
  void badge() {
    const PackPalette& q = pal();
    const QPointF at(rect_.left() + 0.16 * s_, rect_.top() + 0.17 * s_);
    const double a = 0.06 * s_;
    // Never thinner than 2 units, which applies to sides below about 71.
    const double width = std::max(2.0, 0.028 * s_);
    c_.save();
    QPainterPath p;
    if (p_.state == MemoryCardState::matched) {
      line(q.good, width);
      p.moveTo(at + QPointF(-a, 0));
      p.lineTo(at + QPointF(-0.25 * a, 0.75 * a));
      p.lineTo(at + QPointF(a, -0.7 * a));
    } else {
      line(q.bad, width);
      const double b = 0.8 * a;
      p.moveTo(at + QPointF(-b, -b));
      p.lineTo(at + QPointF(b, b));
      p.moveTo(at + QPointF(b, -b));
      p.lineTo(at + QPointF(-b, b));
    }
    c_.drawPath(p);
    c_.restore();
  }

  // Draws one moment of the pop from its progress alone: a ring in the body's shape, then
  // particles flying out. Nothing is carried from the previous tick. Most of the code between the
  // two decides how long the costly body clip can be put off.
  void popFx() {
    const PackPalette& q = pal();
    const double v = p_.pop;
    const double strength = p_.full ? 1.0 : 0.65;
    const double e = easeOutCubic(v);
    // Fades faster than the ring grows. At 0.5 the eased progress is 0.875, so the ring is at 0.96
    // of full size while the ink is down to a quarter.
    const double fade = (1 - v) * (1 - v);
    const double s = s_;
    const QPointF c = centre_;
    c_.save();
    // The ring: the body outline grown from 0.3 to 1.05 about the centre.
    const double scale = 0.3 + 0.75 * e;
    const QColor ringInk = inkOf(q.good, 0.7 * fade * strength);
    const auto ring = [&](QPainter& on, bool clipped) {
      // Smoothing first: the engine draws the clip again whenever
      // smoothing changes under it.
      smoothing(on, p_.style != L::retro);
      if (clipped) on.setClipPath(path_, Qt::IntersectClip);
      QTransform t;
      t.translate(c.x(), c.y());
      t.scale(scale, scale);
      t.translate(-c.x(), -c.y());
      on.setPen(pen(ringInk, 2.4));
      on.setBrush(Qt::NoBrush);
      // The outline is scaled and not the canvas, so the pen stays 2.4 wide at every size.
      on.drawPath(t.map(path_));
    };
    // Covers style, outline, place, size, growth and ink. Cards of one size and style at the same
    // moment of the pop, with the same effect strength, produce equal keys.
    const KeptRingKey key{.style = p_.style,
                          .lang = p_.lang,
                          .x = rect_.x(),
                          .y = rect_.y(),
                          .width = rect_.width(),
                          .height = rect_.height(),
                          .scale = scale,
                          .colour = ringInk.rgba64()};
    // The ring is kept clear of the body's clip while the body is convex
    // and the ring well inside it, and the particles go under the clip
    // once one reaches out of the body's core: the engine rasterises the
    // clip's outline each time it is set.
    const LiquidShapeKind shape = p_.lang->shape;
    const bool convex = shape == LiquidShapeKind::squircle || shape == LiquidShapeKind::round ||
                        shape == LiquidShapeKind::rect || shape == LiquidShapeKind::chamfer;
    const BodyCore* core = nullptr;
    double spare = 0;
    // Two device pixels in the canvas's own units, so 1 at a scale of 2. It stays 0 on any other
    // kind of canvas, which turns the shortcuts below off and clips everything.
    if (ui::SpanCanvas::of(c_)) spare = 2 / c_.deviceTransform().m11();
    const BodyCore* body = spare > 0 ? &bodyCore(key, path_, convex) : nullptr;
    // The narrowest gap between ring and body must hold half the pen, 1.2, plus the spare. With an
    // inner radius of 40 and a spare of 1, scale 0.9 leaves 4 and passes, while 0.96 leaves 1.6
    // and needs the clip.
    const bool ringInside = body != nullptr && (1 - scale) * body->inradius >= 1.2 + spare;
    // The scaled rectangle, widened by 3 on each side to take in the pen and its smoothed edge.
    const QRectF reach =
        QRectF(c.x() - scale * rect_.width() / 2, c.y() - scale * rect_.height() / 2,
               scale * rect_.width(), scale * rect_.height())
            .adjusted(-3, -3, 3, 3);
    // If the kept ring cannot be laid, the else branch draws it directly under the clip.
    if (body != nullptr &&
        layKeptRing(c_, key, reach, [&](QPainter& on) { ring(on, !ringInside); })) {
      // The state the ring leaves.
      smoothing(p_.style != L::retro);
      c_.setPen(pen(ringInk, 2.4));
      c_.setBrush(Qt::NoBrush);
      // From here a non-null core means that the clip is not yet set. The direct branch leaves it
      // null because ring() has already set the clip on this canvas.
      core = body;
    } else {
      ring(c_, true);
    }
    // Sets the body clip just before the first particle that could cross the edge, and at most
    // once. A particle whose box plus the spare fits the core needs none. A negative reach means
    // the size is unknown and forces the clip. Once set it lasts until the restore at the end.
    const auto clipFor = [&](QPointF at, double reach) {
      if (core == nullptr) return;
      const double d = reach + spare;
      if (reach >= 0 && core->holds(QRectF(at.x() - d, at.y() - d, 2 * d, 2 * d))) return;
      c_.setClipPath(path_, Qt::IntersectClip);
      core = nullptr;
    };

    const std::vector<QPointF> points = p_.popPoints(s, v);
    const int n = static_cast<int>(points.size());
    const Argb colours[] = {q.good, q.primary, q.secondary};
    const double alpha = fade * strength;
    const double r = 0.03 * s;
    // The same seed as in popPoints(), so that the angle worked out below belongs to the point it
    // is used with.
    StageRandom rng(static_cast<std::uint64_t>(p_.faceIndex * 31 + 7));
    for (int i = 0; i < n; ++i) {
      const double r1 = rng.nextDouble();
      // Thrown away, but it must be drawn: popPoints() takes two numbers per particle, and
      // skipping one would shift all later angles.
      rng.nextDouble();
      const double theta = 2 * kCardPi * i / n + 0.4 * r1;
      const QPointF at = c + points[i];
      const Argb colour = colours[i % 3];
      const QColor ink = qcolor(colour, alpha);
      switch (p_.style) {
        case L::neon: {
          // Rounds the direction to the nearest 45 degrees: 0.9 radians becomes 0.785. The strokes
          // then lie on eight rays and do not use the scattered point.
          const double snapped = std::round(theta / (kCardPi / 4)) * (kCardPi / 4);
          const QPointF u(std::cos(snapped), std::sin(snapped));
          const double from = (0.14 + 0.3 * e) * s;
          // The box is centred on the stroke's middle. Its reach is half the length plus half the
          // pen, 0.8.
          clipFor(c + (from + 0.035 * s) * u, 0.035 * s + 0.8);
          line(colour, 1.6, alpha);
          c_.drawLine(c + from * u, c + (from + 0.07 * s) * u);
          break;
        }
        case L::glass: {
          const double radius = r * (1 - 0.6 * v);
          // The extra 0.65 is half the pen's width, the part of the stroke outside the radius.
          clipFor(at, radius + 0.65);
          line(kWhite, 1.3, 0.8 * alpha);
          c_.drawEllipse(at, radius, radius);
          break;
        }
        case L::paper:
        case L::blueprint:
          // Half the square's side is enough, as the clip test works with a square box too.
          clipFor(at, r);
          smoothing(true);
          c_.fillRect(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), ink);
          break;
        case L::ink:
          clipFor(at, r * (1 - 0.5 * v));
          disc(at, r * (1 - 0.5 * v), ink);
          break;
        case L::candy: {
          // Each dash turns by 3 radians over the whole pop.
          const double a = theta + 3 * v;
          const QPointF d(0.035 * s * std::cos(a), 0.035 * s * std::sin(a));
          clipFor(at, 0.035 * s + 1.4);
          line(colour, 2.8, alpha);
          c_.drawLine(at - d, at + d);
          break;
        }
        case L::holo: {
          clipFor(at, -1);  // the hook's diamond may be any size
          QPainterPath shape;
          // The hook reports whether it supplied a shape; if not, the shared diamond is used.
          if (!art_.diamond(shape, at, r * (1 - 0.4 * v)))
            shape = art::holoDiamond(at, r * (1 - 0.4 * v));
          line(colour, 1.2, alpha);
          c_.drawPath(shape);
          break;
        }
        case L::clay:
          clipFor(at, 0.032 * s * (1 - 0.4 * v));
          disc(at, 0.032 * s * (1 - 0.4 * v), ink);
          break;
        case L::retro:
          // The hook decides how large its bit is, so the clip goes on first.
          clipFor(at, -1);
          art_.retroBit(c_, at, colour, alpha);
          break;
        default:
          clipFor(at, -1);
          art_.cardPopBit(card_, at, colour, alpha, v, theta, e, i);
          break;
      }
    }
    // Also ends the body clip, wherever in the loop it was set.
    c_.restore();
  }

  const MemoryCardPainter& p_;
  QPainter& c_;
  QRectF rect_;
  double s_;
  QPointF centre_;
  const PackArt& art_;
  Argb main_ = 0, second_ = 0;
  double i_ = 0;
  QRectF iconRect_;
  QPainterPath path_;
  MemoryCardArt card_;
};

}  // namespace

// Fills in what follows from the style and the face, so that equal arguments give painters that
// draw alike.
MemoryCardPainter MemoryCardPainter::of(LiquidStyle style, bool front, std::string face,
                                        MemoryCardState state, double pop, bool full,
                                        double motionScale) {
  MemoryCardPainter p;
  p.style = style;
  p.palette = &PackPalette::of(style);
  p.lang = &LiquidLang::of(style);
  p.front = front;
  // Looked up before the name is moved away on the next line.
  p.faceIndex = memoryFaceIndex(face);
  p.face = std::move(face);
  p.state = state;
  p.pop = pop;
  p.full = full;
  p.motionScale = motionScale;
  return p;
}

void MemoryCardPainter::paint(QPainter& canvas, QSizeF size, Layers layers) const {
  const QRectF rect = QRectF(QPointF(0, 0), size).adjusted(kInset, kInset, -kInset, -kInset);
  // Below this size nothing is drawn, so the caller's picture stays as it was.
  if (rect.width() < kMinSide || rect.height() < kMinSide) return;
  canvas.save();
  // Built after the save, so that the pens, hints and clips it sets are undone by the restore.
  Side side(*this, canvas, rect);
  switch (layers) {
    case Layers::all:
      side.paint();
      break;
    case Layers::base:
      side.paint(false);
      break;
    case Layers::pop:
      side.popOnly();
      break;
  }
  canvas.restore();
}

namespace {

// A card face up and one face down draw the same picture: only a match or
// a mismatch marks it. The bench's cards turn every 40 frames, and each
// turn redrew the face it would show again.
MemoryCardState drawnAs(MemoryCardState state) noexcept {
  return state == MemoryCardState::down ? MemoryCardState::up : state;
}

}  // namespace

bool MemoryCardPainter::shouldRepaint(const MemoryCardPainter& old) const noexcept {
  // Pop progress is left out on purpose, because the base layer does not contain it; a caller that
  // keeps pictures has to compare that itself. The motion scale also affects only the particles.
  return style != old.style || front != old.front || face != old.face ||
         drawnAs(state) != drawnAs(old.state) || full != old.full || palette != old.palette;
}

std::pair<Argb, Argb> MemoryCardPainter::pair() const {
  const PackPalette& q = *palette;
  // Six colour pairs in terms of the palette, so that faces with neighbouring indices differ
  // within any pack.
  const Argb table[6][2] = {{q.primary, q.secondary}, {q.secondary, q.primary},
                            {q.good, q.primary},      {q.primary, q.good},
                            {q.bad, q.secondary},     {q.secondary, q.good}};
  // Brings negative indices into range as well: -1 gives row 5 and 7 gives row 1.
  const int row = ((faceIndex % 6) + 6) % 6;
  const Argb a = table[row][0], b = table[row][1];
  switch (style) {
    case L::neon:
      return {a, b};
    case L::glass:
      // Some styles use two tones of the first colour in place of the table's second one.
      return {lighten(a, 0.45), a};
    case L::candy:
      return {lighten(a, 0.38), lerpArgb(a, kBlack, 0.05)};
    case L::stained:
    case L::sunset:
      return {lighten(a, 0.3), a};
    case L::cosmic:
    case L::holo: {
      // The hook starts from the table's pair. Its result counts only if it returns true;
      // otherwise the table's pair is returned.
      Argb main = a, second = b;
      if (artFor(style).cardPair(main, second, a, b)) return {main, second};
      return {a, b};
    }
    default:
      // One flat colour, the same for both parts.
      return {a, a};
  }
}

int MemoryCardPainter::popCount(LiquidStyle style, double motionScale) noexcept {
  int base = 8;
  switch (style) {
    case L::glass:
    case L::stained:
    case L::sunset:
      base = 6;
      break;
    case L::candy:
      base = 12;
      break;
    case L::clay:
      base = 7;
      break;
    case L::cosmic:
      base = 10;
      break;
    default:
      base = 8;
      break;
  }
  const double k = std::clamp(motionScale, 0.45, 1.2);
  // Held between 4 and 14. Twelve at a factor of 1.2 is 14.4 and rounds to 14; seven at 0.45 is
  // 3.15, rounds to 3 and is raised to 4.
  return std::clamp(static_cast<int>(std::lround(base * k)), 4, 14);
}

// Gives the particles' offsets from the card's centre for side s at progress v. The seed depends
// on the face alone, so each tick finds the same directions and only the distances grow, with
// nothing stored between ticks.
std::vector<QPointF> MemoryCardPainter::popPoints(double s, double v) const {
  const int n = popCount(style, motionScale);
  const double e = easeOutCubic(v);
  StageRandom rng(static_cast<std::uint64_t>(faceIndex * 31 + 7));
  std::vector<QPointF> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Two draws per particle in this order; popFx() repeats the sequence to recover the angle.
    const double r1 = rng.nextDouble();
    const double r2 = rng.nextDouble();
    // Evenly spaced around the circle, then nudged by the first number so that the burst looks
    // less regular.
    const double theta = 2 * kCardPi * i / n + 0.4 * r1;
    // On a side of 100, a second number of 0.5 gives a distance of 12 at the start and 46 at the
    // end. Other values spread the particles around that.
    const double d = (0.12 + 0.34 * e) * s * (0.8 + 0.4 * r2);
    out.emplace_back(d * std::cos(theta), d * std::sin(theta));
  }
  return out;
}

}  // namespace qv::stage
