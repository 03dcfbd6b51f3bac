// The retro handheld look's effect hooks: pixel sprites and glyphs, the
// stepped rings, plate, streak label and charge brackets of hero moments,
// card backs and faces, lifted-piece shadows, X and O marks drawn in steps,
// the winning line and the placement wave. Each keeps no state and draws
// from its arguments alone, hard and on the 2 px grid.
#pragma once

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/style/pack_art.h"

namespace qv::stage {

struct HeroPlate;

// Rows of a sprite, top first: '#' a lit cell, anything else empty.
using RetroRows = std::span<const std::string_view>;

// The sprite with its shadow (shifted max(cell / 2, 2) in the ink at 0.35
// of the alpha), the first `rowsShown` rows only; its corner on the 2 px
// grid.
void retroBitmap(QPainter& canvas, RetroRows rows, const QPointF& centre, Argb colour, double cell,
                 double alpha = 1, std::optional<int> rowsShown = std::nullopt);
// The 7 × 7 sprite of a hero glyph and the card back's 5 × 7 question mark.
RetroRows retroGlyphRows(HeroGlyph glyph) noexcept;
RetroRows retroQuestionRows() noexcept;
// Cells of max(floor(1.5 × size / 7), 2); the rows type in with t.
double retroGlyphCell(double size) noexcept;
void retroGlyph(QPainter& canvas, HeroGlyph glyph, const QPointF& centre, Argb colour, double size,
                double alpha, double t);

// One to three stepped square rings about a hero plate.
int retroRingCount(int streak, bool good, double intensity) noexcept;
void retroRings(QPainter& canvas, const QPointF& centre, int streak, bool good, bool flash,
                bool finisher, double size, double t, double intensity, Argb colour);
// The plate in quarter steps of presence, its glyph and the streak label.
void retroPlateBody(QPainter& canvas, const HeroPlate& plate, const QPointF& centre, Argb colour,
                    double size, double sx, double sy, double presence, double glyphT,
                    double flash);
double retroStreakFontSize(double plateSize) noexcept;
// Four corner brackets closing in over a charge in four steps.
void retroCharge(QPainter& canvas, const QPointF& centre, Argb colour, double size, double alpha,
                 double p);

using RetroIcon = std::function<void(const QRectF&, Argb, Argb, double)>;
void retroCardBack(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                   const PackPalette& palette, double size);
// The icon through `spriteAt` (the card painter's pack icon in the retro
// style) and a dithered underline.
void retroCardFace(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                   std::string_view key, Argb colour, const PackPalette& palette, double size,
                   const RetroIcon& spriteAt);

// The piece's path shifted 4 px right and 4 or 8 px down by the lift.
void retroPieceShadow(QPainter& canvas, const QPainterPath& path, double lift);
double retroMarkWidth(double side) noexcept;
// The O as a notched square drawing itself in 16 steps; the X as two
// stairs, the second from t = 0.45 to 0.85.
QPainterPath retroMarkPath(char mark, const QPointF& centre, double half, double t);
// The same into `out` (cleared first), which a caller keeps across frames.
void retroMarkPath(QPainterPath& out, char mark, const QPointF& centre, double half, double t);
// A thick pixel line reaching its end in ten eased steps.
void retroStrike(QPainter& canvas, const QPointF& from, const QPointF& to, Argb colour, double t);
// The head of the strike at t.
QPointF retroStrikeHead(const QPointF& from, const QPointF& to, double t) noexcept;
// A square ring to 1/3 s and pixel sparks along eight directions to 0.6 s
// of wave age, at 15 steps a second.
void retroWaveFx(QPainter& canvas, const QPointF& centre, int seed, const PackPalette& palette,
                 bool lite, double size, double age, double intensity);
int retroSparkCount(bool lite, double intensity) noexcept;

// The pack art the retro handheld pack is installed with.
std::unique_ptr<PackArt> retroHandheldArt();

}  // namespace qv::stage
