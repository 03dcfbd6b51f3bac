// The 24 small symbols of the tier-0 card faces, drawn in one colour with
// near-black details and sized by one number.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <span>
#include <string_view>

class QPainter;

namespace qv::games_art {

// Draws the icon `name` in the square (0, 0)-(size, size), or a ring for
// any other name. Nothing is drawn at a size of 0 or less.
void paintArtIcon(QPainter& painter, std::string_view name, const QColor& colour, double size);

// A closed path through `points` (fractions of `size`); throws
// std::out_of_range for an empty list.
QPainterPath artPoly(std::span<const QPointF> points, double size);

}  // namespace qv::games_art
