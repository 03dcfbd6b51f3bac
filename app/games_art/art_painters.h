// The tier-0 elements as paint functions over a box of a given size, so
// that game views and tests can paint them anywhere; the widgets of ui/
// call the same functions.
#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>

#include <string_view>

#include "games_art/art_keys.h"

class QPainter;

namespace qv::games_art {

// Width / height of each element's box.
inline constexpr double kCardAspect = 0.72;

// The rounded plate every element but the mark stands on; `radius` is a
// fraction of the shorter side.
void paintArtBase(QPainter& painter, QSizeF size, const QColor& fill, const QColor& outline,
                  double radius = 0.14);

void paintArtCardBack(QPainter& painter, QSizeF size, int skin);
void paintArtCardFace(QPainter& painter, QSizeF size, std::string_view icon, int skin);
void paintArtTile(QPainter& painter, QSizeF size, int skin, bool highlighted);
void paintArtPad(QPainter& painter, QSizeF size, int skin, bool lit);
void paintArtMark(QPainter& painter, QSizeF size, ArtMarkKind kind, int skin);
// `value` is clamped to 1..6.
void paintArtDie(QPainter& painter, QSizeF size, int value, int skin);
void paintArtPlaceholder(QPainter& painter, QSizeF size, std::string_view artKey, int skin);

int clampDieValue(int value) noexcept;
QColor artColour(std::uint32_t argb);

}  // namespace qv::games_art
