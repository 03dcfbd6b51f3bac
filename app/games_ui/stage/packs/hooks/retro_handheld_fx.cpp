/*
 * Draws the retro pixel look's sprites, hero plates and rings, card faces, board marks, strike
 * lines and wave effects, and wraps these free functions in one art object for the stage. The
 * caller passes in progress or age on each call, and the painters round it down to a few steps, so
 * animation moves in jumps and no animation state is kept between frames. Shapes are mostly built
 * in per-thread scratch lists and paths, then filled or stroked through HardPaint, which restores
 * pen, brush and hint when it goes. Scratch slots are shared, so a shape must be used up before
 * anything else asks for the same slot.
 */
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/fx/stage_hash.h"
#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/lg_common.h"
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/text/stage_type.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

using Rows = std::array<std::string_view, 7>;

// The enum value of HeroGlyph indexes this table directly, so the order here must follow the enum
// and a new glyph needs its sprite at the matching place. A '#' is a lit cell, and any other
// character leaves the background showing.
constexpr std::array<Rows, 9> kGlyphs = {{
    // check
    {".......", "......#", ".....##", "#...##.", "##.##..", ".###...", "..#...."},
    // cross
    {"##...##", "###.###", ".#####.", "..###..", ".#####.", "###.###", "##...##"},
    // spark
    {"...#...", "...#...", "..###..", "#######", "..###..", "...#...", "...#..."},
    // heart
    {".##.##.", "#######", "#######", "#######", ".#####.", "..###..", "...#..."},
    // bubble
    {".#####.", "#######", "#######", "#######", ".#####.", "..##...", "..#...."},
    // quill
    {".....##", "....###", "...###.", "..###..", ".###...", "##.#...", "#......"},
    // pad
    {".#####.", "#.....#", "#.###.#", "#.###.#", "#.###.#", "#.....#", ".#####."},
    // crown
    {"#..#..#", "##.#.##", "#######", "#######", "#######", ".......", "#######"},
    // brush
    {".....##", "....###", "...###.", "..##...", ".####..", "#####..", ".###..."},
}};

// Five columns wide, unlike the seven of the glyphs; retroCardBack sizes the panel behind it from
// 5 × 7 cells, so both must change together.
constexpr Rows kQuestion = {".###.", "#...#", "....#", "..##.", "..#..", ".....", "..#.."};

QPointF snapped(const QPointF& p) noexcept {
  return {snap2(p.x()), snap2(p.y())};
}

QRectF aboutCentre(const QPointF& c, double w, double h) noexcept {
  return {c.x() - w / 2, c.y() - h / 2, w, h};
}

const PackPalette& retroPalette() {
  return PackPalette::of(LiquidStyle::retro);
}

// The wave painter hands the eleven palette colours in their field order.
PackPalette paletteOf(const ArtWave& wave) {
  // The indices below run up to 10, so a shorter list falls back to the pack's own palette as a
  // whole instead of being read past its end.
  if (wave.palette.size() < 11) return retroPalette();
  const auto& c = wave.palette;
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

// Appends the first `fraction` of every contour of `path` to `out`; the
// measure is kept per thread, so a mark's entrance allocates nothing.
void trimInto(const QPainterPath& path, double fraction, QPainterPath& out) {
  if (fraction <= 0) return;
  thread_local ContourMeasure m;
  // Each contour is cut at a share of its own length, so the contours of a path grow side by side
  // and finish together.
  m.measure(path);
  for (std::size_t i = 0; i < m.contours().size(); ++i)
    m.appendPiece(i, 0, fraction * m.contours()[i].length(), out);
}

// The stair of n steps of w from the corner (x, y), d = +1 rightward, into
// the kept path `p`.
void stairInto(QPainterPath& p, double x, double y, double w, int n, double d) {
  // The path is the centre line of a stroke w wide, so it starts half a step inside the corner.
  // With n = 2, w = 4, d = 1 from (0, 0) it runs (2, 2), (6, 2), (6, 6), and the last step has no
  // tail. For d = -1, x is still the left edge of the first square, not the right edge of the
  // stair.
  double px = x + w / 2, py = y + w / 2;
  p.moveTo(px, py);
  for (int k = 0; k < n - 1; ++k) {
    px += d * w;
    p.lineTo(px, py);
    py += w;
    p.lineTo(px, py);
  }
}

// Adapter from the art interface to the free functions below; a true result tells that the retro
// version did the work. Several members share their name with a free function and hide it, so
// those calls need the qv::stage:: prefix: without it the name would resolve to the member itself.
class RetroArt final : public InterimArt {
 public:
  double markWidth(double side) const override { return retroMarkWidth(side); }
  bool markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                double progress) const override {
    retroMarkPath(out, mark, centre, radius, progress);
    return true;
  }
  bool strike(QPainter& canvas, const QPointF& from, const QPointF& to, Argb colour,
              double progress) const override {
    retroStrike(canvas, from, to, colour, progress);
    return true;
  }
  bool wave(QPainter& canvas, const ArtWave& w) const override {
    retroWaveFx(canvas, {w.cx, w.cy}, w.seed, paletteOf(w), w.lite, w.size, w.ageSeconds, w.k);
    return true;
  }
  bool pieceShadow(QPainter& canvas, const QPainterPath& outline, double lift) const override {
    retroPieceShadow(canvas, outline, lift);
    return true;
  }
  bool retroPath(QPainterPath& out, const QRectF& rect, double step) const override {
    out = windingPath();
    qv::stage::retroPath(out, rect, step);
    return true;
  }
  void paintRetro(QPainter& canvas, const QPainterPath& path, const LiquidLang& lang,
                  const LiquidLook& look, bool fill) const override {
    qv::stage::paintRetro(canvas, path, lang, look, fill);
  }
  void retroBar(QPainter& canvas, const QRectF& track, Argb colour, double value) const override {
    paintRetroBar(canvas, track, colour, value);
  }
  double retroShake(double age, double amplitude, double lengthMs) const override {
    return qv::stage::retroShake(age, amplitude, lengthMs);
  }

  void retroPlateBody(QPainter& canvas, const HeroPlate& plate, const QPointF& centre, Argb colour,
                      double size, double sx, double sy, double opacity, double glyphProgress,
                      double flash) const override {
    qv::stage::retroPlateBody(canvas, plate, centre, colour, size, sx, sy, opacity, glyphProgress,
                              flash);
  }
  void retroRings(QPainter& canvas, const QPointF& centre, int streak, bool good, double flash,
                  bool big, double plateSize, double age, double strength,
                  Argb colour) const override {
    // The rings only distinguish flash from no flash, so the strength is reduced to a yes or no
    // here, while retroPlateBody uses its amount.
    qv::stage::retroRings(canvas, centre, streak, good, flash > 0, big, plateSize, age, strength,
                          colour);
  }
  void retroBit(QPainter& canvas, const QPointF& position, Argb colour, double opacity,
                double size) const override {
    qv::stage::retroBit(canvas, position, colour, opacity, size);
  }
  void charge(QPainter& canvas, const HeroChargeArt& c) const override {
    retroCharge(canvas, *c.spot, c.colour, c.side, c.opacity, c.progress);
  }
  bool cardFace(const MemoryCardArt& card) const override {
    // The canvas, rectangle, centre and palette arrive as pointers and are dereferenced unchecked,
    // so the caller must set all four.
    retroCardFace(*card.canvas, *card.rect, *card.centre, card.face, card.main, *card.palette,
                  card.side, card.icon);
    return true;
  }
  void cardBack(const MemoryCardArt& card) const override {
    retroCardBack(*card.canvas, *card.rect, *card.centre, *card.palette, card.side);
  }
};

}  // namespace

// --- Sprites ---

RetroRows retroGlyphRows(HeroGlyph glyph) noexcept {
  return kGlyphs[static_cast<std::size_t>(glyph)];
}

RetroRows retroQuestionRows() noexcept {
  return kQuestion;
}

// Draws the lit cells twice from one list, first as an offset ink shadow, then in the colour. The
// column count comes from the first row, so rows should be equally long. The corner is snapped,
// not the centre: 7 cells of 6 about x = 100 would start at 79 and start at 80 instead. Hiding
// rows does not move the sprite, because the corner is worked out from the full height.
void retroBitmap(QPainter& canvas, RetroRows rows, const QPointF& centre, Argb colour, double cell,
                 double alpha, std::optional<int> rowsShown) {
  if (rows.empty() || alpha <= 0) return;
  const auto cols = static_cast<double>(rows.front().size());
  const int nrows = static_cast<int>(rows.size());
  const double x0 = snap2(centre.x() - cols * cell / 2);
  const double y0 = snap2(centre.y() - nrows * cell / 2);
  const int shown = std::clamp(rowsShown.value_or(nrows), 0, nrows);
  // Slot 3 keeps this list apart from slot 0, which the card and charge painters in this file use
  // for their own rectangles.
  auto& cells = retroScratchRects(3);
  for (int i = 0; i < shown; ++i) {
    const std::string_view row = rows[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j] == '#')
        cells.emplace_back(x0 + static_cast<double>(j) * cell, y0 + i * cell, cell, cell);
    }
  }
  if (cells.empty()) return;
  HardPaint hard(canvas);
  // The shadow falls half a cell down and right, at least 2 px. The canvas is moved rather than
  // the cells so the list serves both fills, and it must be moved back by hand since HardPaint
  // does not restore the transform.
  const double d = std::max(cell / 2, 2.0);
  canvas.translate(d, d);
  // The clamp has to come before the factor: an alpha of 2 would otherwise give a shadow of 0.7,
  // which the clamp inside fill would let through.
  hard.fill(cells, kRetroInk, 0.35 * std::clamp(alpha, 0.0, 1.0));
  canvas.translate(-d, -d);
  hard.fill(cells, colour, alpha);
}

// Whole-pixel cells, never under 2, that make a seven-cell sprite about 1.5 times `size` across:
// 28 gives cells of 6 and a sprite of 42.
double retroGlyphCell(double size) noexcept {
  return std::max(std::floor(1.5 * size / 7), 2.0);
}

void retroGlyph(QPainter& canvas, HeroGlyph glyph, const QPointF& centre, Argb colour, double size,
                double alpha, double t) {
  // Rows appear from the top, and rounding up shows the first one as soon as t leaves 0: t = 0.5
  // gives ceil(3.5) = 4 of the 7 rows, t = 0 none.
  const int shown = static_cast<int>(std::ceil(std::clamp(t, 0.0, 1.0) * 7));
  retroBitmap(canvas, retroGlyphRows(glyph), centre, colour, retroGlyphCell(size), alpha, shown);
}

// --- Hero moments ---

int retroRingCount(int streak, bool good, double intensity) noexcept {
  // A good beat at intensity 1 gives round(1.6) + 1 = 3 rings, and a longer streak cannot push it
  // past the limit of 3. A bad beat has one ring, or two when the streak is above 2.
  int n = good ? static_cast<int>(std::round(intensity * 1.6)) + 1 : 1;
  if (streak > 2) ++n;
  return std::clamp(n, 1, 3);
}

void retroRings(QPainter& canvas, const QPointF& centre, int streak, bool good, bool flash,
                bool finisher, double size, double t, double intensity, Argb colour) {
  const int n = retroRingCount(streak, good, intensity);
  const QPointF c = snapped(centre);
  HardPaint hard(canvas);
  for (int i = 0; i < n; ++i) {
    // Each ring starts 0.13 after the one before and runs for 0.8, in sixths. At t = 0.5 the first
    // is at 3/6 while the second is still at 2/6.
    const double f = std::clamp((t - 0.13 * i) / 0.8, 0.0, 1.0);
    const double hq = retroSteps(f, 6);
    // Step 0 means the ring has not started, and at step 1 its alpha would be 0, so only the five
    // steps between are drawn.
    if (hq <= 0 || hq >= 1) continue;
    // For size 80, a finisher's first ring at hq = 0.5 is 100 × (1.4 + 1) = 240 wide. The 0.25 × i
    // keeps later rings further out at the same step.
    const double side = snap2(size * 1.25 * ((finisher ? 2.8 : 1.9) * hq + 1 + 0.25 * i));
    QPainterPath& ring = retroScratchPath(0);
    retroPath(ring, aboutCentre(c, side, side), 8);
    hard.stroke(ring, colour, (1 - hq) * (good ? 0.8 : 0.5) * (flash ? 1 : 0.7), hq < 0.5 ? 4 : 2);
  }
}

// Rounds down to a multiple of 8 and never goes under 16: a plate of 100 gives 26 and so 24, a
// plate of 80 gives 20.8 and so 16.
double retroStreakFontSize(double plateSize) noexcept {
  return std::max(std::floor(plateSize * 0.26 / 8) * 8, 16.0);
}

namespace {

// The streak label's text, face and measures, kept per thread for its size
// and count: making a font, its metrics and the text each allocate.
struct StreakLabel {
  double size = -1;
  int streak = -1;
  QString text;
  QFont font;
  double width = 0, height = 0, ascent = 0;
  // The text laid out once, drawn as glyphs on the raster engine: setting a
  // font and laying text out allocate on every draw.
  QGlyphRun glyphs;
  double glyphsAscent = 0;  // the layout's baseline under its top
};

// Holds one label per thread, so the returned reference shows other contents after the next call
// with another size or count. Only size and streak are compared: colour may change freely because
// it is set at draw time, but a style with another face at the same size would get the old font
// back.
const StreakLabel& streakLabel(const StageTypeStyle& type, int streak) {
  thread_local StreakLabel kept;
  if (kept.size != type.size || kept.streak != streak) {
    kept.size = type.size;
    kept.streak = streak;
    kept.text = QStringLiteral("x") + QString::number(streak);
    kept.font = type.font(static_cast<int>(type.size));
    const QFontMetricsF fm(kept.font);
    kept.width = fm.horizontalAdvance(kept.text);
    kept.height = type.lineHeight();
    // The line box shares its height out between ascent and descent.
    kept.ascent = fm.ascent() * kept.height / std::max(1e-6, fm.ascent() + fm.descent());
    QTextLayout layout(kept.text, kept.font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // The drawing code handles a single run only. If the layout splits the text over several, as
    // font fallback can do, the empty run sends it down the drawText route.
    kept.glyphs = runs.size() == 1 ? runs.front() : QGlyphRun();
    kept.glyphsAscent = line.isValid() ? line.ascent() : 0;
  }
  return kept;
}

}  // namespace

// Draws, back to front, the plate, the flash tint, the glyph and, for a qualifying streak, the
// count below. Presence is cut into quarters and serves as the alpha, so the plate fades in steps.
void retroPlateBody(QPainter& canvas, const HeroPlate& plate, const QPointF& centre, Argb colour,
                    double size, double sx, double sy, double presence, double glyphT,
                    double flash) {
  // Below a quarter the stepped alpha would be 0, so nothing would show anyway.
  if (presence < 0.25) return;
  const double q = retroSteps(presence, 4);
  const QPointF c = snapped(centre);
  const double w = snap2(1.25 * size * sx), h = snap2(1.25 * size * sy);
  const QRectF rect = aboutCentre(c, w, h);
  // The path lives in slot 0 until the flash fill below, so nothing called in between may take
  // path slot 0.
  QPainterPath& path = retroScratchPath(0);
  retroPath(path, rect, 4);
  LiquidLook look;
  look.fill = kRetroCream;
  look.rimColor = colour;
  look.accent = colour;
  look.win = plate.beat.good;
  look.lose = !plate.beat.good;
  look.alpha = q;
  look.good = kRetroGreen;
  look.bad = kRetroRed;
  look.top = std::nullopt;
  look.elevated = true;
  paintRetro(canvas, path, LiquidLang::of(LiquidStyle::retro), look, true);
  if (flash > 0) HardPaint(canvas).fill(path, colour, flash * 0.2 * q);
  // The smaller of the two scales sizes the glyph, so a plate squashed one way does not let its
  // sprite spill over the narrow side.
  retroGlyph(canvas, plate.beat.glyph, rect.center(), colour, 0.5 * size * std::min(sx, sy), q,
             glyphT);

  // The count is shown only from a streak of 2, and only for a good, counted beat that is not
  // remote.
  if (plate.streak < 2 || !plate.beat.good || !plate.beat.counted || plate.remote) return;
  const StageTypeStyle type =
      StageType::display(LiquidStyle::retro, withAlpha(colour, q), retroStreakFontSize(size));
  const StreakLabel& label = streakLabel(type, plate.streak);
  const double left = snap2(centre.x() - label.width / 2);
  const double top = snap2(rect.bottom() + 0.3 * label.height);
  const QPen pen = canvas.pen();
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine != nullptr && engine->type() == QPaintEngine::Raster && !label.glyphs.isEmpty()) {
    canvas.setPen(lg::keptPen(qcolor(type.colour), 1, Qt::SquareCap, Qt::BevelJoin));
    // The glyphs carry positions measured from the layout's top, with their baseline glyphsAscent
    // below it. Subtracting that puts the baseline where drawText has it: with top 100, ascent 14
    // and glyphsAscent 12 the run is placed at 102 and its baseline lands on 114.
    canvas.drawGlyphRun(QPointF(left, top + label.ascent - label.glyphsAscent), label.glyphs);
  } else {
    canvas.setFont(label.font);
    canvas.setPen(qcolor(type.colour));
    canvas.setLayoutDirection(Qt::LeftToRight);
    canvas.drawText(QPointF(left, top + label.ascent), label.text);
  }
  canvas.setPen(pen);
}

// Four corner brackets that close in by quarters, down to 65 % of the size at p = 1. For size 80
// and p = 0.5 the side is 80 × 0.825 = 66 and each arm 14 long.
void retroCharge(QPainter& canvas, const QPointF& centre, Argb colour, double size, double alpha,
                 double p) {
  const double s = snap2(size * (1 - std::floor(4 * p) / 4 * 0.35));
  const double arm = std::max(snap2(0.22 * s), 8.0);
  constexpr int kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  auto& bars = retroScratchRects(0);
  for (const auto& corner : kCorners) {
    const int sx = corner[0], sy = corner[1];
    const double cx = snap2(sx * s / 2 + centre.x()), cy = snap2(sy * s / 2 + centre.y());
    // At right-hand and bottom corners the bar is shifted back by its own extent, so both arms
    // reach inward and the bracket stays within the square.
    bars.emplace_back(sx == 1 ? cx - arm : cx, sy == 1 ? cy - 4 : cy, arm, 4);
    bars.emplace_back(sx == 1 ? cx - 4 : cx, sy == 1 ? cy - arm : cy, 4, arm);
  }
  HardPaint(canvas).fill(bars, colour, alpha);
}

// --- Memory cards ---

void retroCardBack(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                   const PackPalette& palette, double size) {
  const double inset = std::max(0.12 * size, 6.0);
  auto& dots = retroScratchRects(0);
  retroCheckerRects(rect.adjusted(inset, inset, -inset, -inset), 2, dots);
  // At size 100 the cells are 7, so the question mark covers 35 × 49 and the panel 43 × 57,
  // leaving about 4 px on each side. Snapping the sprite's corner can shift that margin by up to 1
  // px.
  const double cell = std::max(std::floor(size * 0.5 / 7), 2.0);
  {
    // The block ends this painter before retroBitmap creates its own, so the two do not nest.
    HardPaint hard(canvas);
    hard.fill(dots, lerpArgb(palette.primary, kWhite, 0.22));
    hard.fill(aboutCentre(centre, 5 * cell + 8, 7 * cell + 8), palette.primary);
  }
  retroBitmap(canvas, kQuestion, centre, palette.raised, cell);
}

void retroCardFace(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                   std::string_view /*key*/, Argb colour, const PackPalette& palette, double size,
                   const RetroIcon& spriteAt) {
  const double side = 0.56 * size;
  // The icon drawer may be empty; the card then shows only the dithered line. The icon sits 3 % of
  // the size above the centre, away from that line.
  if (spriteAt)
    spriteAt(aboutCentre(centre - QPointF(0, 0.03 * size), side, side), colour, colour, 1);
  const double top = std::round(rect.bottom() - 0.13 * size);
  auto& line = retroScratchRects(0);
  retroCheckerRects(QRectF(QPointF(std::round(centre.x() - 0.22 * size), top),
                           QPointF(std::round(centre.x() + 0.22 * size), top + 4)),
                    2, line);
  HardPaint(canvas).fill(line, palette.text, 0.6);
}

// --- Pieces, marks, lines and waves ---

void retroPieceShadow(QPainter& canvas, const QPainterPath& path, double lift) {
  // Rounding the lift leaves two heights only: the shadow drops 4 px below a lift of 0.5 and 8 px
  // from there on.
  const double dy = 4 + 4 * std::round(std::clamp(lift, 0.0, 1.0));
  HardPaint hard(canvas);
  canvas.translate(4, dy);
  hard.fill(path, kRetroInk, 0.28);
  canvas.translate(-4, -dy);
}

double retroMarkWidth(double side) noexcept {
  return std::max(snap2(side * 0.3 * 0.22), 4.0);
}

QPainterPath retroMarkPath(char mark, const QPointF& centre, double half, double t) {
  QPainterPath out;
  retroMarkPath(out, mark, centre, half, t);
  return out;
}

// For 'X', two stairs are drawn one after the other; any other character gets a notched square
// outline. `out` is a centre line to be stroked at retroMarkWidth, and its earlier contents are
// discarded.
void retroMarkPath(QPainterPath& out, char mark, const QPointF& centre, double half, double t) {
  // Half is taken as 0.3 of the cell side, so dividing by 0.3 recovers the side retroMarkWidth
  // expects: half = 30 means side 100 and a width of 6.
  const double w = retroMarkWidth(half / 0.3);
  out.clear();
  out.setFillRule(Qt::WindingFill);
  // The whole outline or stair goes into a kept path first; only the part
  // the entrance has reached is copied out.
  QPainterPath& whole = retroScratchPath(1);
  if (mark != 'X') {
    retroPath(whole, aboutCentre(centre, 2 * half, 2 * half), w);
    const double f = retroSteps(std::clamp(t, 0.0, 1.0), 16);
    if (f >= 1) {
      out.addPath(whole);
    } else {
      trimInto(whole, f, out);
    }
    return;
  }
  const int n = std::max(static_cast<int>(std::round(2 * half / w)), 2);
  const double y0 = snap2(centre.y() - half);
  // The strokes overlap in time: the first ends at t = 0.55, the second runs from 0.45 to 0.85.
  // With half = 30 and w = 6 there are n = 10 steps, so progress moves in twentieths, and t = 0.5
  // shows 18/20 of the first and 2/20 of the second.
  const double first = retroSteps(std::clamp(t / 0.55, 0.0, 1.0), 2 * n);
  const double second = retroSteps(std::clamp((t - 0.45) / 0.4, 0.0, 1.0), 2 * n);
  stairInto(whole, snap2(centre.x() - half), y0, w, n, 1);
  trimInto(whole, first, out);
  if (second > 0) {
    QPainterPath& back = retroScratchPath(2);
    // One width is taken off because stairInto wants the left edge of its first square. About x =
    // 50 with half = 30 that is 74, so the line starts at 77 and ends at 23, right under the start
    // of the first stair.
    stairInto(back, snap2(centre.x() + half) - w, y0, w, n, -1);
    trimInto(back, second, out);
  }
}

// The easing is applied before the cut into ten steps, so the head jumps in equal tenths of the
// line but at uneven moments.
QPointF retroStrikeHead(const QPointF& from, const QPointF& to, double t) noexcept {
  const double k = retroSteps(ease(Easing::easeOut, std::clamp(t, 0.0, 1.0)), 10);
  return from + (to - from) * k;
}

void retroStrike(QPainter& canvas, const QPointF& from, const QPointF& to, Argb colour, double t) {
  const QPointF a = snapped(from), b = snapped(retroStrikeHead(from, to, t));
  // Before the first step, or when both ends snap to the same point, there is no line to draw.
  if (a == b) return;
  HardPaint hard(canvas);
  // The ink goes under the colour and is 4 px wider, which leaves a 2 px edge along both sides.
  hard.line(a, b, kRetroInk, 0.35, 10);
  hard.line(a, b, colour, 1, 6);
}

// At intensity 1 this gives round(17.6) = 18 sparks, or round(8.8) = 9 in the lite version; at
// intensity 0 still 8 and 4.
int retroSparkCount(bool lite, double intensity) noexcept {
  return static_cast<int>(std::round((lite ? 8 : 16) * (0.6 * intensity + 0.5)));
}

void retroWaveFx(QPainter& canvas, const QPointF& centre, int seed, const PackPalette& palette,
                 bool lite, double size, double age, double intensity) {
  // Age advances in fifteenths, and ring and sparks both use the stepped value. The ring is gone
  // from step 5 (0.333, past 0.32), while the sparks last through step 8 (0.533) and stop at step
  // 9.
  const double q = retroSteps(age, 15);
  const double e = std::clamp(q / 0.32, 0.0, 1.0);
  if (e < 1) {
    // For size 64 at age 0.2, e is 0.625 and half is 64 × 1.1875 = 76, stroked 2 px wide since e
    // has passed 0.5.
    const double half = snap2(size * (0.5 + 1.1 * e));
    QPainterPath& ring = retroScratchPath(0);
    retroPath(ring, aboutCentre(snapped(centre), 2 * half, 2 * half), 8);
    HardPaint(canvas).stroke(ring, palette.primary, (1 - e) * (lite ? 0.7 : 0.9), e < 0.5 ? 4 : 2);
  }
  if (q >= 0.55) return;
  const int k = retroSparkCount(lite, intensity);
  const Argb colours[3] = {palette.primary, palette.secondary, palette.good};
  const double alpha = 1 - q / 0.55;
  HardPaint hard(canvas);
  for (int i = 0; i < k; ++i) {
    // Heading and speed come from the seed and the spark's index alone, so each frame finds the
    // same spark again without storing it. Flooring limits headings to multiples of 45 degrees,
    // and the offset of 20 keeps a spark's speed from reusing the hash of its own heading.
    const double dir = std::floor(8 * stageHash(seed, i)) * kPi / 4;
    const double speed = stageHash(seed, i + 20) * 120 + 70;
    const QPointF at = centre + QPointF(std::cos(dir), std::sin(dir)) * (speed * q);
    hard.fill(retroBitRect(at, i % 2 == 1 ? 6 : 4), colours[i % 3], alpha);
  }
}

std::unique_ptr<PackArt> retroHandheldArt() {
  return std::make_unique<RetroArt>();
}

}  // namespace qv::stage
