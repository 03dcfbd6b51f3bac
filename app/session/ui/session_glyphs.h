/*
 * Holds SVG path data in inline constants, so every source that includes them shares one object
 * per glyph.
 */
#pragma once
// The glyphs of the session controls, as paths in a 24-unit box.
#include <QString>

namespace qv::session_ui::glyphs {

inline const QString kHandset = QStringLiteral(
    "M5 3h4l2 5-2.5 1.5a11 11 0 0 0 6 6L16 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 5a2 2 0 0 1 2-2Z");
inline const QString kHeadphones = QStringLiteral(
    "M12 3a9 9 0 0 0-9 9v7a2 2 0 0 0 2 2h3v-8H5v-1a7 7 0 0 1 14 0v1h-3v8h3a2 2 0 0 0 2-2v-7a9 9 0 "
    "0 0-9-9Z");
inline const QString kMicrophone = QStringLiteral(
    "M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3Zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 "
    "6.9V21h2v-3.1A7 7 0 0 0 19 11Z");
// Two bars 4 wide and 14 high, x 6 to 10 and 14 to 18, mirrored about x = 12.
inline const QString kPause = QStringLiteral("M6 5h4v14H6ZM14 5h4v14h-4Z");
inline const QString kPlay = QStringLiteral("M8 5v14l11-7Z");

}  // namespace qv::session_ui::glyphs
