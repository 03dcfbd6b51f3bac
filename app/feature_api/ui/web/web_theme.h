// The application's one look: a dark theme modelled on a web page, with
// fixed colours, the fonts of the web-style controls and the slider style.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSlider>
#include <QString>
#include <QStringList>

#include <cmath>

class QApplication;

namespace qv::web {

// Layout sizes are given in fractional logical pixels; widgets take whole ones.
inline int px(double v) {
  return static_cast<int>(std::lround(v));
}

// Colours by role; #RRGGBB with alpha where not opaque.
namespace colors {
inline const QColor mainText{0xEE, 0xF5, 0xFF};
inline const QColor secondaryText{0xB2, 0xC4, 0xDA};
inline const QColor controlBackground{0x18, 0x25, 0x38};
inline const QColor controlBorder{0x80, 0x80, 0x80, 0x66};
inline const QColor alertBackground{0xC6, 0x28, 0x28, 0x59};
inline const QColor surface{0x10, 0x17, 0x22};
inline const QColor modalBorder{0x40, 0x51, 0x6A};
inline const QColor divider{0x2B, 0x3A, 0x4C};
inline const QColor pageBackground{0x05, 0x08, 0x10};
inline const QColor accent{0x56, 0xA9, 0xDF};
inline const QColor rangeAccent{0x99, 0xC8, 0xFF};
inline const QColor rangeTrack{0x3B, 0x3B, 0x3B};
inline const QColor rangeOutline{0x85, 0x85, 0x85};
inline const QColor hoverWash{0xFF, 0xFF, 0xFF, 0x1F};
inline const QColor fieldFill{0x80, 0x80, 0x80, 0x14};
// Hints are read as text: 5.5:1 on the surface, 4.7:1 on a control.
inline const QColor fieldHint{0x8E, 0x8E, 0x8E};
inline const QColor fieldFocus{0x90, 0xCA, 0xF9, 0xB7};
}  // namespace colors

// "rgba(r,g,b,a)" for style sheets.
QString css(const QColor& color);

struct WebFonts {
  static constexpr double lineHeight = 1.33;
  static constexpr double buttonLineHeight = 1.117;
  // "Arial" resolves to its metric twin Liberation Sans through fontconfig;
  // the symbol and emoji fallbacks of the other platform are skipped when
  // absent, and Noto Color Emoji draws emoji here.
  static QString button() { return QStringLiteral("Arial"); }
  static QStringList fallback() {
    return {QStringLiteral("Segoe UI Symbol"), QStringLiteral("Segoe UI Emoji"),
            QStringLiteral("Noto Color Emoji")};
  }
  // The line height factor of the platform's normal spacing at this size.
  static double normalHeight(double size);
  // A font of the web controls at a pixel size and weight.
  static QFont font(double pixelSize, int weight = QFont::Normal, bool button = false);
};

struct WebTheme {
  static QPalette palette();
  // The controls' rules (text fields, check boxes, menus, scroll bars).
  static QString styleSheet();
  // Installs palette, style sheet, the default font and the wheel guard of
  // value controls once, at start.
  static void apply(QApplication& app);
  // Theme text: the default size, factor 1.33, body large/medium at 16.
  static QFont text(double pixelSize = 16, int weight = QFont::Normal);
};

// The theme's slider: an 8-high rounded track in #3B3B3B with a hairline
// outline, filled from the left end to the thumb in #99C8FF, and a round
// thumb of radius 8; disabled colours at half opacity.
class WebRangeSlider : public QSlider {
 public:
  explicit WebRangeSlider(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The track rectangle and the thumb centre, as painted.
  QRectF trackRect() const;
  double thumbCentreX() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int valueAt(double x) const;
};

}  // namespace qv::web
