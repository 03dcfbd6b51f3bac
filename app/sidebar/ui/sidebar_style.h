// Colours and small helpers shared by the sidebar's views.
#pragma once

#include <QColor>
#include <QString>

#include <string>

namespace qv::sidebar::style {

inline QString q(const std::string& s) {
  return QString::fromStdString(s);
}

inline const QColor kWindowBackground{0x03, 0x05, 0x0A};
inline const QColor kRailBackground{0x0B, 0x11, 0x1A};
inline const QColor kTileFill{0x18, 0x25, 0x38};
inline const QColor kTileFillSelected{0x26, 0x3A, 0x55};
inline const QColor kSelectedBorder{0x90, 0xCA, 0xF9};
inline const QColor kGreen{0x4C, 0xC3, 0x8A};
inline const QColor kAmber{0xF5, 0xA6, 0x23};
inline const QColor kRed{0xE5, 0x48, 0x4D};
// Under white figures: the red above gives them 3.9:1, this one 4.9:1.
inline const QColor kBadgeRed{0xD1, 0x34, 0x38};
inline const QColor kGrey{0x8A, 0x94, 0xA3};
inline const QColor kErrorText{0xFF, 0x8A, 0x80};
inline constexpr int kLongPressMs = 500;

}  // namespace qv::sidebar::style
