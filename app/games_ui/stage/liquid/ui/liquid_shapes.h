// Outlines and painting of liquid surfaces: the plates on which the stage
// draws buttons, chips, cards, tiles, banners, dice and hero plates.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "games_ui/stage/liquid/liquid_lang.h"

namespace qv::stage {

// The closed outline of a surface in the style's language. `squash`
// widens by 5 % and lowers by 5 % per unit about the centre; `fold` cuts
// the top-right corner of a rect outline whose language folds.
QPainterPath liquidPath(const QRectF& rect, const LiquidLang& lang, bool fold = false,
                        double squash = 0);

// Paints a surface: shadow, body, style finishes, rim, inner ring, gloss,
// halo and the folded corner. `path` is normally liquidPath of `rect` with
// the same `fold`. Without `fill` only the rim, the folded corner and the
// style hooks are drawn.
void paintLiquid(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                 const LiquidLang& lang, const LiquidLook& look, bool fill = true,
                 bool fold = false);

// Pieces 5 long every 9 along each contour of `path`, each a sub-path.
QPainterPath dashedPath(const QPainterPath& path);
// `path` scaled about the centre of `rect` so that it sits `d` inside it on
// each axis, never below a fifth of its size.
QPainterPath insetPath(const QPainterPath& path, const QRectF& rect, double d);

}  // namespace qv::stage
