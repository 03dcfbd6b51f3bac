// The toy screens' icons, as path texts in the 24-unit box of WebGlyph.
#pragma once

#include <QString>

namespace qv::toys_ui::glyphs {

// A phone between two pairs of bars.
inline const QString kVibration = QStringLiteral(
    "M8 3h8v18H8zM10 5v14h4V5zM4 7h2v10H4zM18 7h2v10h-2zM1 9.5h2v5H1zM21 9.5h2v5h-2z");
inline const QString kBattery = QStringLiteral("M9 2h6v2h2v18H7V4h2z");
inline const QString kHandset = QStringLiteral(
    "M5 4h4l1.5 4-2.5 1.5a11 11 0 0 0 6.5 6.5L16 13.5l4 1.5v4a2 2 0 0 1-2 2A15 15 0 0 1 3 6a2 2 "
    "0 0 1 2-2z");
inline const QString kHeadset = QStringLiteral(
    "M12 3a8 8 0 0 0-8 8v6a2 2 0 0 0 2 2h2v-7H6v-1a6 6 0 0 1 12 0v1h-2v7h2a2 2 0 0 0 2-2v-6a8 8 0 "
    "0 0-8-8z");

}  // namespace qv::toys_ui::glyphs
