// SVG path text (the icons' 24 × 24 unit box) to a drawable path, with a
// process-wide cache so every distinct text is parsed once.
#pragma once

#include <QPainterPath>
#include <QString>

#include <cstddef>

namespace qv::web {

// Malformed text (numbers before the first command or after Z, too few
// numbers, foreign syntax) draws what it can; every token is consumed once,
// so parsing always ends.
QPainterPath parseSvgPath(QStringView text);

// The cached path of a text (parsed on first use).
const QPainterPath& cachedSvgPath(const QString& text);
// How many texts the cache has parsed so far.
std::size_t svgPathParses();

}  // namespace qv::web
