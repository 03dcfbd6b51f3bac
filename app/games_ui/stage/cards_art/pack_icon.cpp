/*
 * Draws a glyph as an icon in the look of a style. A request is first reduced to a centred square,
 * then goes to the pixel grid for retro or to a Ctx recipe for the other styles, through a fading
 * layer when alpha is below 1. Ctx maps the glyph's paths to the canvas once, and its recipe
 * stacks them from back to front, so the order of the steps is part of the look. The recipes share
 * one current painter, which is pointed at a layer while clipped or cut-out parts are drawn. They
 * leave pen and brush changed, and paintGlyphIcon saves and restores the canvas around them.
 */
#include "games_ui/stage/cards_art/pack_icon.h"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "games_ui/stage/cards_art/art_common.h"
#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/cards_art/layer.h"
#include "games_ui/stage/cards_art/retro_pixels.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

using namespace cards;

namespace {

// A fill or a stroke, as one recipe step asks for it.
struct Paint {
  // A member left at its default paints nothing, so a Paint always describes the whole state of a
  // step and nothing carries over from the step before.
  QPen pen = QPen(Qt::NoPen);
  QBrush brush = QBrush(Qt::NoBrush);
};

// One vector icon. Recipes place things in the glyph's unit box and give
// widths in device pixels; drawing maps every path onto the square first
// and strokes it unscaled, because the raster engine flattens curves drawn
// through a scaling transform as if they were that many times larger.
class Ctx {
 public:
  // Members initialise in the order they are declared, and mapped() reads m_, so m_ has to stay
  // declared ahead of the path vectors.
  Ctx(QPainter& canvas, const Glyph& glyph, const QRectF& square, Argb tint, Argb ink,
      const PackPalette& palette)
      : canvas_(&canvas),
        g_(glyph),
        m_(QTransform::fromTranslate(square.left(), square.top())
               .scale(square.width(), square.height())),
        tint_(tint),
        ink_(ink),
        pal_(palette),
        bb_(glyph.bounds()),
        fills_(mapped(glyph.fills)),
        lines_(mapped(glyph.lines)),
        details_(mapped(glyph.details)),
        holes_(mapped(glyph.holes)) {}

  void run(LiquidStyle style);

 private:
  std::vector<QPainterPath> mapped(const std::vector<QPainterPath>& paths) const {
    std::vector<QPainterPath> out;
    out.reserve(paths.size());
    for (const QPainterPath& p : paths) out.push_back(on(p));
    return out;
  }
  // Unit-box geometry on the canvas.
  QPainterPath on(const QPainterPath& p) const {
    // The source's fill rule is set on the mapped copy, because it decides whether overlapping
    // parts of one path stay filled or cancel out.
    QPainterPath out = m_.map(p);
    out.setFillRule(p.fillRule());
    return out;
  }
  QPointF on(QPointF p) const { return m_.map(p); }
  QRectF on(const QRectF& r) const { return m_.mapRect(r); }

  Paint fill(Argb c) const { return {QPen(Qt::NoPen), QBrush(qcolor(c))}; }
  Paint fill(Argb c, double a) const { return fill(withAlpha(c, a)); }
  Paint fill(const QGradient& gradient) const { return {QPen(Qt::NoPen), QBrush(gradient)}; }
  Paint line(Argb c, double width, Qt::PenCapStyle cap = Qt::RoundCap,
             Qt::PenJoinStyle join = Qt::RoundJoin) const {
    return {QPen(QBrush(qcolor(c)), width, Qt::SolidLine, cap, join), QBrush(Qt::NoBrush)};
  }
  // Takes its end points in the unit box and maps them, since the paths it fills are already on
  // the canvas; unmapped points would squeeze the whole blend into about one pixel.
  QLinearGradient gradient(QPointF from, QPointF to, Argb a, Argb b) const {
    QLinearGradient g(on(from), on(to));
    g.setColorAt(0, qcolor(a));
    g.setColorAt(1, qcolor(b));
    return g;
  }

  // `path` is in canvas coordinates.
  void draw(const QPainterPath& path, const Paint& paint) const {
    canvas_->setPen(paint.pen);
    canvas_->setBrush(paint.brush);
    canvas_->drawPath(path);
  }
  void each(const std::vector<QPainterPath>& paths, const Paint& paint) const {
    for (const QPainterPath& p : paths) draw(p, paint);
  }
  void fills(const Paint& paint) const { each(fills_, paint); }
  // Covers the fills as well as the lines, so a stroke paint also traces the edges of the solid
  // pieces, half its width falling outside them.
  void outline(const Paint& paint) const {
    each(fills_, paint);
    each(lines_, paint);
  }
  void bodyLines(Argb c, double width) const { each(lines_, line(c, width)); }
  void detail(Argb c, double width, Qt::PenCapStyle cap = Qt::RoundCap) const {
    each(details_, line(c, width, cap, Qt::RoundJoin));
  }
  // Holes are painted over the body in a colour, not subtracted from the fills, so they have to
  // come after the body steps.
  void holes(Argb c) const { each(holes_, fill(c)); }
  // A unit-box segment.
  void segment(QPointF a, QPointF b, const Paint& paint) const {
    draw(glyphs::line(on(a), on(b)), paint);
  }
  // A disc at a unit-box point, its radius in pixels.
  void disc(QPointF centre, double r, Argb c) const {
    const QPointF at = on(centre);
    draw(glyphs::circle(at.x(), at.y(), r), fill(c));
  }
  // Has no outline, so neighbouring boxes meet exactly at their shared edge.
  void box(const QRectF& unit, const QBrush& brush) const {
    canvas_->setPen(Qt::NoPen);
    canvas_->setBrush(brush);
    canvas_->drawRect(on(unit));
  }

  QPainterPath silhouette() const {
    QPainterPath p = windingPath();
    for (const QPainterPath& f : fills_) p.addPath(f);
    return p;
  }
  // Draws `body` clipped to the silhouette with a soft edge. The pieces of
  // a silhouette may overlap (cloud, flower, gift), so the clip keeps its
  // non-zero rule.
  template <class Fn>
  void clipped(Fn&& body) {
    // A glyph made only of lines has no silhouette, so `body` does not run at all; recipes draw
    // such glyphs through bodyLines and outline.
    if (fills_.empty()) return;
    // The helpers all draw through canvas_, so it is pointed at the painter handed to the callback
    // while `body` runs.
    QPainter* outer = canvas_;
    paintSoftClipped(*canvas_, silhouette(), [&](QPainter& p) {
      canvas_ = &p;
      body();
    });
    // Later steps must reach the real canvas again, not the painter that was only lent for the
    // clipped part.
    canvas_ = outer;
  }
  // Turns fractions of the glyph's own bounds into a unit-box rectangle, so highlights follow
  // narrow or off-centre glyphs. With bounds from 0.1 to 0.9 across, left 0.12 gives 0.1 + 0.12 ×
  // 0.8 = 0.196 and width 0.42 gives 0.336.
  QRectF fromBounds(double left, double top, double width, double height) const {
    return {bb_.left() + left * bb_.width(), bb_.top() + top * bb_.height(), width * bb_.width(),
            height * bb_.height()};
  }
  // The oval may reach past the glyph's edge; the silhouette clip trims it, and a glyph without
  // fills gets no gloss.
  void gloss(const QRectF& oval, Argb c, double a) {
    clipped([&] {
      canvas_->setPen(Qt::NoPen);
      canvas_->setBrush(qcolor(c, a));
      canvas_->drawEllipse(on(oval));
    });
  }
  // Shadows: the body moved by whole device pixels.
  void shifted(double dx, double dy, const std::function<void()>& body) const {
    // The paths are already in canvas coordinates, so the move goes on the painter's transform;
    // without the restore, the body drawn after its shadow would move along with it.
    canvas_->save();
    canvas_->translate(dx, dy);
    body();
    canvas_->restore();
  }

  void neon();
  void glass();
  void paper();
  void ink();
  void candy();
  void cosmic();
  void holo();
  void stained();
  void clay();
  void blueprint();
  void sunset();
  void origami();

  // The current target, not always the constructor's canvas: clipped() and sunset() swap it for as
  // long as their callback runs.
  QPainter* canvas_;
  // Held by reference, like the palette, so both must outlive the Ctx; the unmapped paths stay in
  // use for sampling and for clay's shrunken stitching.
  const Glyph& g_;  // in the unit box
  QTransform m_;    // unit box → canvas
  Argb tint_, ink_;
  const PackPalette& pal_;
  QRectF bb_;                                                  // in the unit box
  std::vector<QPainterPath> fills_, lines_, details_, holes_;  // on the canvas
};

// Without a default label, a compiler that checks switches over enums can point out a style that
// has no recipe.
void Ctx::run(LiquidStyle style) {
  switch (style) {
    case LiquidStyle::neon:
      return neon();
    case LiquidStyle::glass:
      return glass();
    case LiquidStyle::paper:
      return paper();
    case LiquidStyle::ink:
      return ink();
    case LiquidStyle::candy:
      return candy();
    case LiquidStyle::cosmic:
      return cosmic();
    case LiquidStyle::holo:
      return holo();
    case LiquidStyle::stained:
      return stained();
    case LiquidStyle::clay:
      return clay();
    case LiquidStyle::blueprint:
      return blueprint();
    case LiquidStyle::sunset:
      return sunset();
    case LiquidStyle::origami:
      return origami();
    case LiquidStyle::retro:
      break;  // drawn as pixels, never here
  }
}

void Ctx::neon() {
  outline(line(withAlpha(tint_, 0.10), 5.0, Qt::RoundCap, Qt::BevelJoin));
  outline(line(withAlpha(tint_, 0.18), 3.2, Qt::RoundCap, Qt::BevelJoin));
  fills(fill(ink_, 0.16));
  outline(line(tint_, 1.7, Qt::FlatCap, Qt::BevelJoin));
  detail(ink_, 1.1, Qt::FlatCap);
  each(holes_, line(tint_, 1.3, Qt::RoundCap, Qt::BevelJoin));
}

void Ctx::glass() {
  // The pieces are filled as one path because the paint is translucent: drawn one by one, their
  // overlaps would come out denser than the rest.
  if (!fills_.empty())
    draw(silhouette(),
         fill(gradient({0.2, 0.1}, {0.8, 0.9}, withAlpha(kWhite, 0.62), withAlpha(tint_, 0.55))));
  gloss(fromBounds(0.12, 0.08, 0.42, 0.26), kWhite, 0.5);
  bodyLines(withAlpha(tint_, 0.85), 3.2);
  outline(line(withAlpha(kWhite, 0.8), 1.1));
  detail(withAlpha(kWhite, 0.7), 1.1);
  holes(withAlpha(pal_.text, 0.7));
}

void Ctx::paper() {
  // The shadow goes down first and repeats the body's shapes, including the 5.5 line width, so
  // that it matches the outline of what is drawn over it.
  shifted(1.6, 2.6, [&] {
    fills(fill(kBlack, 0.2));
    bodyLines(withAlpha(kBlack, 0.2), 5.5);
  });
  fills(fill(tint_));
  bodyLines(tint_, 5.5);
  // Only the solid pieces get a dark contour; the thick body lines stay plain tint.
  fills(line(withAlpha(pal_.text, 0.85), 1.5, Qt::FlatCap, Qt::MiterJoin));
  detail(withAlpha(pal_.text, 0.55), 1.2, Qt::FlatCap);
  holes(withAlpha(pal_.text, 0.85));
}

void Ctx::ink() {
  // The bleed reaches 2.6 pixels past an edge. Around fills the later 2-pixel outline covers the
  // first 1 of them, leaving a 1.6 rim; along lines the opaque 5.2 stroke hides it.
  outline(line(withAlpha(tint_, 0.35), 5.2));
  fills(fill(tint_));
  bodyLines(tint_, 5.2);
  outline(line(tint_, 2));
  detail(withAlpha(pal_.raised, 0.9), 1.7);
  holes(withAlpha(pal_.raised, 0.92));
}

void Ctx::candy() {
  outline(line(kWhite, 4.4));
  bodyLines(kWhite, 6.2);
  fills(fill(gradient({0.2, 0.1}, {0.8, 0.95}, tint_, ink_)));
  bodyLines(ink_, 3.2);
  gloss(fromBounds(0.1, 0.06, 0.46, 0.28), kWhite, 0.5);
  detail(withAlpha(kWhite, 0.9), 1.8);
  holes(withAlpha(pal_.text, 0.8));
}

void Ctx::cosmic() {
  fills(fill(ink_, 0.1));
  outline(line(withAlpha(tint_, 0.6), 1));
  detail(withAlpha(ink_, 0.5), 0.9);
  // Stars are sampled from the unit-box paths, not the mapped ones, because disc() does the
  // mapping itself. Fills come first, so lines only get what is left of the 40.
  std::vector<QPointF> stars;
  for (const auto* list : {&g_.fills, &g_.lines}) {
    for (const QPainterPath& p : *list) {
      // This leaves only the inner loop, but the same test then stops the next list at its first
      // path.
      if (stars.size() >= 40) break;
      const std::vector<QPointF> pts = samplePath(p, 0.2);
      stars.insert(stars.end(), pts.begin(), pts.end());
    }
  }
  // A path's samples are added as a whole batch and can overshoot, say from 35 to 47, so the count
  // is capped again here.
  const std::size_t n = std::min<std::size_t>(stars.size(), 40);
  for (std::size_t j = 0; j < n; ++j) {
    // Stars 0, 3, 6 and so on are the larger ones; each gets a faint halo and then a bright core
    // over it.
    const bool big = j % 3 == 0;
    disc(stars[j], big ? 3.4 : 2.0, withAlpha(tint_, 0.25));
    disc(stars[j], big ? 1.7 : 1.0, withAlpha(kWhite, 0.95));
  }
  for (const QPainterPath& h : g_.holes)
    disc(h.boundingRect().center(), 1.8, withAlpha(kWhite, 0.95));
}

void Ctx::holo() {
  outline(line(tint_, 1.3, Qt::FlatCap, Qt::MiterJoin));
  // Gathers at most 24 used points in the unit box, from the fills alone; a glyph of lines only
  // keeps its outline and details but gets no spokes or nodes.
  std::vector<QPointF> pts;
  for (const QPainterPath& p : g_.fills) {
    if (pts.size() >= 24) break;
    const std::vector<QPointF> s = samplePath(p, 0.22);
    pts.insert(pts.end(), s.begin(), s.end());
  }
  const std::size_t n = std::min<std::size_t>(pts.size(), 24);
  const Paint spoke = line(withAlpha(ink_, 0.4), 0.9, Qt::FlatCap);
  // Every second point gets a spoke, at most 12 in all, drawn before the nodes so that the squares
  // cover the spoke ends.
  for (std::size_t i = 0; i < n; i += 2) segment(bb_.center(), pts[i], spoke);
  detail(withAlpha(ink_, 0.6), 1, Qt::FlatCap);
  constexpr double side = 2.2;
  // The spokes and details leave a stroking pen on the canvas, which would otherwise frame the
  // squares.
  canvas_->setPen(Qt::NoPen);
  canvas_->setBrush(qcolor(tint_));
  for (std::size_t i = 0; i < n; ++i) {
    // The centre is mapped but the 2.2 side is not, so nodes keep their pixel size at any icon
    // size.
    const QPointF at = on(pts[i]);
    canvas_->drawRect(QRectF(at.x() - side / 2, at.y() - side / 2, side, side));
  }
  each(holes_, line(ink_, 1.1));
}

void Ctx::stained() {
  clipped([&] {
    // The panes reach half a unit past the bounds and the clip trims them, so no gap can open
    // along the silhouette's edge.
    const QRectF r = bb_.adjusted(-0.5, -0.5, 0.5, 0.5);
    // The panes meet a little right of and above the middle: for bounds from 0.1 to 0.9 both ways,
    // at (0.548, 0.468).
    const double sx = bb_.center().x() + 0.06 * bb_.width();
    const double sy = bb_.center().y() - 0.04 * bb_.height();
    const auto pane = [&](double l, double t, double rt, double b, Argb c) {
      box(QRectF(QPointF(l, t), QPointF(rt, b)), qcolor(c));
    };
    pane(r.left(), r.top(), sx, sy, lighten(tint_, 0.28));
    pane(sx, r.top(), r.right(), sy, tint_);
    pane(r.left(), sy, sx, r.bottom(), lerpArgb(tint_, pal_.secondary, 0.45));
    pane(sx, sy, r.right(), r.bottom(), darken(tint_, 0.18));
    const Paint lead = line(kLead, 1.8, Qt::FlatCap);
    segment({sx, r.top()}, {sx, r.bottom()}, lead);
    segment({r.left(), sy}, {r.right(), sy}, lead);
  });
  bodyLines(tint_, 4.4);
  // This also runs along the body lines: over a 4.4 tint line, the 2.2 lead leaves 1.1 of colour
  // on either side.
  outline(line(kLead, 2.2));
  detail(kLead, 1.4);
  holes(kLead);
}

void Ctx::clay() {
  shifted(1.5, 2.8, [&] {
    fills(fill(kClayDark, 0.15));
    outline(line(withAlpha(kClayDark, 0.15), 4.2));
  });
  fills(fill(tint_));
  outline(line(tint_, 4.2));
  gloss(fromBounds(0.1, 0.06, 0.5, 0.3), kWhite, 0.22);
  const QPointF c = bb_.center();
  // Qt applies the last chained step first: move the centre to the origin, scale by 0.8, move
  // back, then map to the canvas. That is why it takes the unit-box fills. With the centre at 0.5,
  // an edge at 0.1 is stitched at 0.18.
  const QTransform shrink =
      QTransform::fromTranslate(c.x(), c.y()).scale(0.8, 0.8).translate(-c.x(), -c.y()) * m_;
  const Paint stitch = line(withAlpha(kWhite, 0.8), 1.1);
  for (const QPainterPath& f : g_.fills) paintDashed(*canvas_, shrink.map(f), stitch.pen, 3.5, 3);
  detail(withAlpha(kWhite, 0.7), 1.2);
  holes(withAlpha(kClayDark, 0.85));
}

void Ctx::blueprint() {
  const Argb c = lerpArgb(pal_.text, tint_, 0.15);
  const Paint dim = line(withAlpha(c, 0.6), 0.8, Qt::FlatCap);
  outline(line(c, 1.3, Qt::FlatCap, Qt::MiterJoin));
  detail(withAlpha(c, 0.75), 0.9, Qt::FlatCap);
  each(holes_, line(c, 1.1));
  // The dimension line sits 0.07 below the glyph but no lower than 0.97: a bottom of 0.85 puts it
  // at 0.92, a bottom of 0.95 at 0.97 instead of 1.02.
  const double y = std::min(bb_.bottom() + 0.07, 0.97);
  segment({bb_.left(), y}, {bb_.right(), y}, dim);
  const Paint extension = line(withAlpha(c, 0.35), 0.7);
  for (const double x : {bb_.left(), bb_.right()}) {
    segment({x, y - 0.035}, {x, y + 0.035}, dim);
    segment({x, bb_.bottom() + 0.01}, {x, y - 0.03}, extension);
  }
  const QPointF m = bb_.center();
  segment({m.x() - 0.03, m.y()}, {m.x() + 0.03, m.y()}, dim);
  segment({m.x(), m.y() - 0.03}, {m.x(), m.y() + 0.03}, dim);
}

void Ctx::sunset() {
  // The stripes are cut in clear mode, which erases whatever the painter holds; in a layer that is
  // only the body, not the card behind the icon.
  paintInLayer(*canvas_, on(bb_.adjusted(-0.05, -0.05, 0.05, 0.05)), 1, [&](QPainter& layer) {
    QPainter* outer = canvas_;
    canvas_ = &layer;
    fills(fill(gradient({0, bb_.top()}, {0, bb_.bottom()}, tint_, ink_)));
    bodyLines(ink_, 5);
    layer.setCompositionMode(QPainter::CompositionMode_Clear);
    layer.setPen(Qt::NoPen);
    // Clear mode uses only the coverage of the shape, so the colour never shows, but there has to
    // be a brush for the rectangle to cover anything.
    layer.setBrush(Qt::black);
    const double h = bb_.height();
    for (int i = 0; i < 3; ++i) {
      // Stripes start 0.12, 0.25 and 0.38 of the height above the bottom and are 1, 1.9 and 2.8
      // pixels thick, so they widen going up.
      const QPointF at = on(QPointF(bb_.left() - 0.05, bb_.bottom() - (0.12 + 0.13 * i) * h));
      // The extra 0.1 matches the 0.05 overhang on both sides, so a stripe crosses the full width.
      const double width = on(QRectF(0, 0, bb_.width() + 0.1, 0)).width();
      layer.drawRect(QRectF(at.x(), at.y(), width, 1 + 0.9 * i));
    }
    layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas_ = outer;
  });
  // Drawn on the canvas after the layer has landed, so the contour runs unbroken across the
  // stripes.
  outline(line(withAlpha(pal_.secondary, 0.7), 0.9));
  detail(withAlpha(kWhite, 0.5), 1);
  holes(withAlpha(pal_.background, 0.85));
}

void Ctx::origami() {
  const Argb fold = darken(tint_, 0.22);
  clipped([&] {
    const QRectF grown = bb_.adjusted(-0.4, -0.4, 0.4, 0.4);
    box(grown, qcolor(tint_));
    // The full grown width is used as a half-extent, so the fold's corners lie well past the glyph
    // on both sides and only the diagonal through its centre shows.
    const double d = grown.width();
    const QPointF c = bb_.center();
    // The lower right half is darkened over the flat tint, and the thin light line then runs along
    // the crease between the two.
    draw(on(glyphs::poly({{c.x() + d, c.y() - d}, {c.x() - d, c.y() + d}, {c.x() + d, c.y() + d}})),
         fill(fold));
    segment({c.x() - d, c.y() + d}, {c.x() + d, c.y() - d},
            line(withAlpha(kWhite, 0.55), 1, Qt::FlatCap));
  });
  bodyLines(fold, 4.4);
  fills(line(withAlpha(pal_.text, 0.8), 1.2, Qt::FlatCap, Qt::MiterJoin));
  detail(withAlpha(kWhite, 0.6), 1, Qt::FlatCap);
  holes(withAlpha(pal_.text, 0.85));
}

}  // namespace

void paintDashed(QPainter& canvas, const QPainterPath& path, const QPen& pen, double dash,
                 double gap) {
  // Written as negations so that NaN is turned away too. A positive sum is what makes the loop
  // below advance and end.
  if (!(dash > 0) || !(dash + gap > 0)) return;
  // In canvas pixels: flattened to a tenth of one.
  const ContourMeasure m(path);
  QPainterPath pieces = windingPath();
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    // The last dash is cut at the contour's end: for length 8, dash 3.5 and gap 3, the pieces are
    // 0–3.5 and 6.5–8.
    for (double d = 0; d < length; d += dash + gap)
      m.appendPiece(i, d, std::min(d + dash, length), pieces);
  }
  // The pieces never overlap, so one stroke draws them as separate ones.
  canvas.save();
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(pieces);
  canvas.restore();
}

void paintRetroGrid(QPainter& canvas, const RetroGrid& grid, const QRectF& square, Argb tint,
                    const PackPalette& palette) {
  // Cells are whole pixels: a 100-wide square gives 8 and a 96-wide sprite. Below 12 the minimum
  // of 1 applies, and the sprite is then wider than the square.
  const int p = std::max(static_cast<int>(std::floor(square.width() / kRetroCells)), 1);
  // std::round takes halves away from zero.
  const double x0 = std::round(square.center().x() - 6 * p);
  const double y0 = std::round(square.center().y() - 6 * p);
  // Cells outside the grid count as dark, so the sprite's border cells get shadows and highlights
  // as well; the range tests must come before the lookup.
  const auto lit = [&](int r, int c) {
    return r >= 0 && c >= 0 && r < kRetroCells && c < kRetroCells && grid[r][c] != kRetroEmpty;
  };
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, false);
  const QColor shadow = qcolor(palette.text, 0.55);
  // Shadows fall one cell down and right, only onto dark cells, and may land just outside the
  // grid. Each dark cell has one such neighbour, so the translucent colour is never laid twice.
  for (int r = 0; r < kRetroCells; ++r)
    for (int c = 0; c < kRetroCells; ++c)
      if (lit(r, c) && !lit(r + 1, c + 1))
        canvas.fillRect(QRectF(x0 + (c + 1) * p, y0 + (r + 1) * p, p, p), shadow);
  const QColor body = qcolor(tint), accent = qcolor(palette.text);
  const QColor highlight = qcolor(lighten(tint, 0.45));
  // About a third of a cell but at least one unit, so it stays visible: 2.72 for cells of 8, and 1
  // instead of 0.68 for cells of 2.
  const double strip = std::max(0.34 * p, 1.0);
  for (int r = 0; r < kRetroCells; ++r) {
    for (int c = 0; c < kRetroCells; ++c) {
      if (!lit(r, c)) continue;
      const QRectF cell(x0 + c * p, y0 + r * p, p, p);
      // Accent cells stay flat and take no highlight, though they count as lit when their
      // neighbours are tested.
      if (grid[r][c] == kRetroAccent) {
        canvas.fillRect(cell, accent);
        continue;
      }
      // The strip always lies along the cell's top, also when only the left neighbour is dark.
      canvas.fillRect(cell, body);
      if (!(lit(r, c - 1) && lit(r - 1, c)))
        canvas.fillRect(QRectF(cell.left(), cell.top(), p, strip), highlight);
    }
  }
  canvas.restore();
}

void paintRetro(QPainter& canvas, std::string_view name, const QRectF& square, Argb tint,
                const PackPalette& palette) {
  paintRetroGrid(canvas, retroPixels(name), square, tint, palette);
}

void paintGlyphIcon(QPainter& canvas, LiquidStyle style, const Glyph& glyph, const QRectF& square,
                    Argb tint, Argb ink, const PackPalette& palette) {
  // The square keeps the top left corner and is not centred here; a caller with an oblong area has
  // to centre it first, as paintPackIcon does.
  const double side = std::min(square.width(), square.height());
  if (!(side > 0)) return;
  canvas.save();
  Ctx(canvas, glyph, QRectF(square.topLeft(), QSizeF(side, side)), tint, ink, palette).run(style);
  canvas.restore();
}

void paintPackIcon(QPainter& canvas, LiquidStyle style, std::string_view name, const QRectF& rect,
                   Argb tint, Argb ink, const PackPalette& palette, double alpha) {
  const double side = std::min(rect.width(), rect.height());
  if (!(side >= 4)) return;
  // A 60 × 40 area gives a side of 40, starting 10 from its left edge.
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  const auto icon = [&](QPainter& p) {
    if (style == LiquidStyle::retro) {
      paintRetro(p, name, square, tint, palette);
      return;
    }
    paintGlyphIcon(p, style, glyphOf(name), square, tint, ink, palette);
  };
  // The layer extends 4 past the square on every side to leave room for glows and shadows. A
  // negative alpha counts as 0, and from 1 up the icon goes straight onto the canvas.
  if (alpha < 1)
    paintInLayer(canvas, square.adjusted(-4, -4, 4, 4), std::max(alpha, 0.0), icon);
  else
    icon(canvas);
}

void IconPainter::paint(QPainter& canvas, QSizeF size) const {
  const Argb ink = pack.ink(cue);
  paintPackIcon(canvas, pack.style, name, QRectF(QPointF(0, 0), size), lighten(ink, 0.3), ink,
                *pack.palette, 1);
}

}  // namespace qv::stage
