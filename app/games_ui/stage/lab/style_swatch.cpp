/*
 * Draws a pack's two colour dots and a numbered label, either live in a widget or once into a
 * pixmap. Both paths take their colours from dotsOf and their drawing from paintDots, so they look
 * alike. The widget looks its colours up at each paint instead of storing them, and it holds the
 * pack by reference, so the pack must outlive it.
 */
#include "games_ui/stage/lab/style_swatch.h"

#include <QPainter>
#include <QPalette>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

namespace {

std::pair<QColor, QColor> dotsOf(const StylePack& pack, const QPalette& theme) {
  if (const auto liquid = pack.liquid()) {
    const PackPalette& palette = PackPalette::of(liquid->style);
    return {qcolor(palette.primary), qcolor(palette.secondary)};
  }
  return {theme.color(QPalette::Highlight), theme.color(QPalette::Link)};
}

void paintDots(QPainter& p, const std::pair<QColor, QColor>& dots, const QColor& outline,
               double y) {
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the outline, so the quarter-pixel inset keeps the stroke inside the dot:
  // 0.25 + 13.5 + 0.25 = 14.
  p.setPen(QPen(outline, 0.5));
  const double d = StyleSwatch::kDot;
  p.setBrush(dots.first);
  p.drawEllipse(QRectF(0.25, y + 0.25, d - 0.5, d - 0.5));
  p.setBrush(dots.second);
  p.drawEllipse(QRectF(d + StyleSwatch::kGap + 0.25, y + 0.25, d - 0.5, d - 0.5));
}

}  // namespace

StyleSwatch::StyleSwatch(const StylePack& pack, int number, QWidget* parent)
    : QWidget(parent), pack_(pack), text_(QStringLiteral("Style %1").arg(number)) {
  setAccessibleName(text_);
  // Clicks pass through to the widget underneath, such as a chip that carries the swatch.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize StyleSwatch::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text_);
  // The text starts at 2 * (14 + 3) + 3 = 37, the same offset paintEvent uses; change both
  // together.
  return {2 * (kDot + kGap) + kGap + textWidth, std::max(kDot, fontMetrics().height())};
}

QColor StyleSwatch::primary() const {
  return dotsOf(pack_, palette()).first;
}

QColor StyleSwatch::secondary() const {
  return dotsOf(pack_, palette()).second;
}

void StyleSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double y = (height() - kDot) / 2.0;
  paintDots(p, dotsOf(pack_, palette()), palette().color(QPalette::Mid), y);
  p.setPen(palette().color(QPalette::WindowText));
  const int x = 2 * (kDot + kGap) + kGap;
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

QPixmap styleSwatchDots(const StylePack& pack, const QWidget* context) {
  const qreal dpr = context ? context->devicePixelRatioF() : 1.0;
  QPixmap pixmap(QSize(2 * StyleSwatch::kDot + StyleSwatch::kGap, StyleSwatch::kDot) * dpr);
  // Set before the painter opens, so paintDots keeps working in logical pixels: at ratio 2 the 31
  // by 14 picture has 62 by 28 real ones.
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  const QPalette theme = context ? context->palette() : QPalette();
  paintDots(p, dotsOf(pack, theme), theme.color(QPalette::Mid), 0);
  return pixmap;
}

}  // namespace qv::stage
