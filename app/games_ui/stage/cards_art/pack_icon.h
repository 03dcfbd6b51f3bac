// Pack icons: one glyph drawn in the look of a liquid style. Twelve styles
// draw the vector glyph through their recipe; retro draws its 12 × 12
// pixel sprite.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QSizeF>
#include <string>
#include <string_view>

#include "games_ui/stage/cards_art/pack.h"
#include "games_ui/stage/cards_art/retro_art.h"

namespace qv::stage {

// Draws the named glyph centred in `rect`, in the largest square that
// fits. `tint` is the light tone most bodies take, `ink` the main colour.
// Nothing when the shorter side is below 4; with `alpha` below 1 the whole
// icon, shadows and glows included, fades as one layer.
void paintPackIcon(QPainter& canvas, LiquidStyle style, std::string_view name, const QRectF& rect,
                   Argb tint, Argb ink, const PackPalette& palette, double alpha = 1);

struct Glyph;
// The vector recipe of `style` (any but retro) for a glyph in `square`.
void paintGlyphIcon(QPainter& canvas, LiquidStyle style, const Glyph& glyph, const QRectF& square,
                    Argb tint, Argb ink, const PackPalette& palette);

// The retro sprite of a name as square pixels in `square`.
void paintRetro(QPainter& canvas, std::string_view name, const QRectF& square, Argb tint,
                const PackPalette& palette);
// A grid as square pixels: ⌊side ÷ 12⌋ (at least 1) per cell, centred, each
// lit cell with a one-pixel shadow and a highlight strip where its left or
// upper neighbour is dark. Aliased.
void paintRetroGrid(QPainter& canvas, const RetroGrid& grid, const QRectF& square, Argb tint,
                    const PackPalette& palette);

// `path` stroked with `pen` as dashes `dash` long every `dash` + `gap`,
// restarting on every contour; in canvas pixels.
void paintDashed(QPainter& canvas, const QPainterPath& path, const QPen& pen, double dash,
                 double gap);

// The painter of a pack icon control: the cue's ink, and the ink mixed
// 30 % toward white as tint, over the whole area.
struct IconPainter {
  Pack pack;
  std::string name;
  PackCue cue = PackCue::neutral;

  void paint(QPainter& canvas, QSizeF size) const;
};

}  // namespace qv::stage
