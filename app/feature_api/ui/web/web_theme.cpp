#include "feature_api/ui/web/web_theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

#include "base/ui/paste_guard.h"
#include "base/ui/wheel_guard.h"

namespace qv::web {

namespace {

constexpr double kTrackHeight = 8;
constexpr double kThumbRadius = 8;
constexpr double kVerticalPadding = 8.2;

// Rounds halves away from zero.
double roundAway(double v) {
  return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

}  // namespace

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

double WebFonts::normalHeight(double size) {
  // Ascent and descent of the interface font in a 2048-unit em.
  const double ascent = roundAway(2210 * size / 2048);
  const double descent = roundAway(514 * size / 2048);
  return (ascent + descent) / size;
}

QFont WebFonts::font(double pixelSize, int weight, bool button) {
  QFont f;
  QStringList families;
  // Qt takes families as named; "Arial" comes through fontconfig only as its
  // metric twin, so both are listed.
  if (button) families << WebFonts::button() << QStringLiteral("Liberation Sans");
  // The interface font as resolved (a generic name would fall through to
  // the emoji font, whose blanks are wide), then the symbol fallbacks.
  families << QFontInfo(QApplication::font()).family();
  families << fallback();
  f.setFamilies(families);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  return f;
}

QFont WebTheme::text(double pixelSize, int weight) {
  return WebFonts::font(pixelSize, weight);
}

QPalette WebTheme::palette() {
  QPalette p;
  p.setColor(QPalette::Window, colors::pageBackground);
  p.setColor(QPalette::WindowText, colors::mainText);
  p.setColor(QPalette::Base, colors::controlBackground);
  p.setColor(QPalette::AlternateBase, colors::surface);
  p.setColor(QPalette::Text, colors::mainText);
  p.setColor(QPalette::PlaceholderText, colors::fieldHint);
  p.setColor(QPalette::Button, colors::controlBackground);
  p.setColor(QPalette::ButtonText, colors::mainText);
  p.setColor(QPalette::Highlight, colors::accent);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::ToolTipBase, colors::controlBackground);
  p.setColor(QPalette::ToolTipText, colors::mainText);
  p.setColor(QPalette::Link, colors::accent);
  p.setColor(QPalette::Mid, colors::divider);
  p.setColor(QPalette::Disabled, QPalette::Text, colors::secondaryText);
  p.setColor(QPalette::Disabled, QPalette::WindowText, colors::secondaryText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, colors::secondaryText);
  return p;
}

QString WebTheme::styleSheet() {
  // Text fields: dense, filled, outlined with radius 4; the focus colour.
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QComboBox {"
             " background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
             " padding: 8px 10px; selection-background-color: %4; }"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus {"
             " border: 1px solid %5; }"
             "QComboBox QAbstractItemView { background: #222222; color: white; }"
             "QMenu { background: %6; color: %2; }"
             "QToolTip { background: %6; color: %2; border: 1px solid %7; }"
             "QScrollBar:vertical { background: transparent; width: 10px; }"
             "QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }")
      .arg(css(colors::fieldFill), css(colors::mainText), css(colors::controlBorder),
           css(colors::accent), css(colors::fieldFocus), css(colors::controlBackground),
           css(colors::divider));
}

void WebTheme::apply(QApplication& app) {
  app.setPalette(palette());
  QFont base = app.font();
  QStringList families{QFontInfo(base).family()};
  families << WebFonts::fallback();
  base.setFamilies(families);
  // 16 logical pixels, as points, so code that scales the point size works.
  base.setPointSizeF(12);
  app.setFont(base);
  app.setStyleSheet(styleSheet());
  // Scrolling the settings must not move the sliders it passes over.
  ui::installWheelGuard(app);
  // Pasting an empty clipboard must not take the program down.
  ui::installPasteGuard(app);
}

WebRangeSlider::WebRangeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("web-range"));
  setMouseTracking(false);
}

QSize WebRangeSlider::sizeHint() const {
  return {200, static_cast<int>(std::ceil(2 * kThumbRadius + 2 * kVerticalPadding))};
}

QSize WebRangeSlider::minimumSizeHint() const {
  return {static_cast<int>(4 * kThumbRadius), sizeHint().height()};
}

QRectF WebRangeSlider::trackRect() const {
  // The thumb travels over the whole width; the track spans it inset by the
  // thumb's radius, as the toolkit's preferred track rectangle does.
  const double left = kThumbRadius;
  const double w = std::max(0.0, width() - 2 * kThumbRadius);
  return {left, (height() - kTrackHeight) / 2, w, kTrackHeight};
}

double WebRangeSlider::thumbCentreX() const {
  const QRectF track = trackRect();
  const int span = maximum() - minimum();
  const double t = span == 0 ? 0 : double(value() - minimum()) / span;
  return track.left() + t * track.width();
}

int WebRangeSlider::valueAt(double x) const {
  const QRectF track = trackRect();
  const double t =
      track.width() <= 0 ? 0 : std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
  const int raw = minimum() + static_cast<int>(std::lround(t * (maximum() - minimum())));
  const int step = std::max(1, singleStep());
  return minimum() + ((raw - minimum() + step / 2) / step) * step;
}

void WebRangeSlider::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  setSliderDown(true);
  setSliderPosition(valueAt(event->position().x()));
  event->accept();
}

void WebRangeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) return;
  setSliderPosition(valueAt(event->position().x()));
  event->accept();
}

void WebRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
  // QSlider ends only the drags it began itself: the press above is ours.
  if (!isSliderDown()) return;
  setSliderPosition(valueAt(event->position().x()));
  setSliderDown(false);
  event->accept();
}

void WebRangeSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  auto shade = [enabled](QColor c) {
    if (!enabled) c.setAlphaF(c.alphaF() * 0.5);
    return c;
  };
  const QRectF track = trackRect();
  const double r = track.height() / 2;
  QPainterPath whole;
  whole.addRoundedRect(track, r, r);
  p.fillPath(whole, shade(colors::rangeTrack));
  QPen outline(colors::rangeOutline);
  outline.setWidthF(0);  // hairline
  p.setPen(outline);
  p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  // Filled from the left end, also for right-to-left text.
  const double x = thumbCentreX();
  QPainterPath active;
  active.addRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), r, r);
  p.fillPath(active, shade(colors::rangeAccent));
  p.setPen(Qt::NoPen);
  p.setBrush(shade(colors::rangeAccent));
  p.drawEllipse(QPointF(x, height() / 2.0), kThumbRadius, kThumbRadius);
}

}  // namespace qv::web
