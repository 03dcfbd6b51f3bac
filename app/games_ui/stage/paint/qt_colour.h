// ARGB values as Qt colours, and the path and pen forms every stage
// painter uses.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>

#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

inline QColor qcolor(Argb c) {
  return QColor::fromRgba(c);
}
// The colour with its alpha replaced by `alpha` (0..1).
inline QColor qcolor(Argb c, double alpha) {
  return QColor::fromRgba(withAlpha(c, alpha));
}

// Stage outlines are filled with the non-zero rule: a shape drawn from
// overlapping pieces must not get holes where they cross.
inline QPainterPath windingPath() {
  QPainterPath p;
  p.setFillRule(Qt::WindingFill);
  return p;
}

// Butt caps and miter joins: the rims of liquid surfaces.
inline QPen rimPen(const QBrush& brush, double width) {
  QPen pen(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  return pen;
}

}  // namespace qv::stage
