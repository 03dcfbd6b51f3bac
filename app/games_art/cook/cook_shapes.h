// The cook game's ingredients, plates, stars and badges, drawn in code.
// Sizes are canvas units; colours 0xAARRGGBB.
#pragma once

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <string_view>

class QPainter;

namespace qv::games_art {

QPainterPath cookStar(QPointF centre, double radius);
QPainterPath cookFlame(QPointF centre, double size);
QPainterPath cookBell(QPointF centre, double size);

// Red, green and blue times `factor` (clamped to 0..255), alpha kept.
QColor cookShade(const QColor& colour, double factor);

void cookCheck(QPainter& painter, QPointF centre, double size);
void cookBadge(QPainter& painter, QPointF centre, bool burning, double radius);
void cookPlateDisc(QPainter& painter, QPointF centre, double radius, bool dirty = false);

// An ingredient by its shape word ("leaf", "spud", "bun", "bar", "fish",
// "dough", "patty"; anything else is round), with a dark rim behind it.
void cookWhole(QPainter& painter, std::string_view shape, QPointF centre, const QColor& colour,
               double size);
void cookPiece(QPainter& painter, std::string_view shape, QPointF centre, const QBrush& paint,
               double size);

}  // namespace qv::games_art
