/*
 * Paints the icons and builds the labels, buttons and announcing box that other moderation widgets
 * are assembled from. Icons are drawn from fractions of their size, so one shape serves at any
 * size. Labels and buttons get their font and style sheet once, when they are made. LiveRegion is
 * the one with changing state: it keeps its text and hands it to ui::announce from two places,
 * when it is shown and when the text changes while it is visible.
 */
#include "moderation_ui/ui/moderation_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::moderation_ui {

IconMark::IconMark(IconShape shape, QColor color, int size, QWidget* parent)
    : QWidget(parent), shape_(shape), color_(std::move(color)), size_(size) {
  setFixedSize(size_, size_);
  // Clicks pass through to the widget below; without this, a mark inside an IconButton would take
  // the clicks meant for the button.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size_;
  // A margin of a tenth on each side leaves room for the pen, which straddles the outline: at size
  // 18 the box runs from 1.8 to 16.2.
  const QRectF box(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
  // The stroke grows with the icon but never gets thinner than 1.5: size 22 gives 2, while size 11
  // would give 1 and is raised to 1.5.
  QPen pen(color_, std::max(1.5, s / 11));
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (shape_) {
    case IconShape::info:
    case IconShape::error: {
      p.drawEllipse(box);
      const double x = s / 2;
      // Both marks are a bar and a dot in a circle: info has the dot above the bar, error has it
      // below.
      if (shape_ == IconShape::info) {
        p.drawLine(QPointF(x, s * 0.45), QPointF(x, s * 0.72));
        // A point drawn with a round cap becomes a dot as wide as the pen, so this mark relies on
        // the cap style set above.
        p.drawPoint(QPointF(x, s * 0.3));
      } else {
        p.drawLine(QPointF(x, s * 0.28), QPointF(x, s * 0.55));
        p.drawPoint(QPointF(x, s * 0.72));
      }
      break;
    }
    case IconShape::pause:
      p.drawEllipse(box);
      p.drawLine(QPointF(s * 0.42, s * 0.35), QPointF(s * 0.42, s * 0.65));
      p.drawLine(QPointF(s * 0.58, s * 0.35), QPointF(s * 0.58, s * 0.65));
      break;
    case IconShape::heartOutline: {
      QPainterPath heart;
      // Two curves mirrored about x = 0.5: from the bottom tip up the left side to the notch, then
      // down the right side back to the tip.
      heart.moveTo(s * 0.5, s * 0.85);
      heart.cubicTo(s * 0.05, s * 0.55, s * 0.1, s * 0.15, s * 0.5, s * 0.3);
      heart.cubicTo(s * 0.9, s * 0.15, s * 0.95, s * 0.55, s * 0.5, s * 0.85);
      p.drawPath(heart);
      break;
    }
    case IconShape::flag: {
      p.drawLine(QPointF(s * 0.25, s * 0.12), QPointF(s * 0.25, s * 0.9));
      QPainterPath cloth;
      cloth.moveTo(s * 0.25, s * 0.15);
      // The path is left open on the pole side; it starts and ends at x = 0.25, where the pole
      // already closes the shape.
      cloth.lineTo(s * 0.8, s * 0.15);
      cloth.lineTo(s * 0.68, s * 0.33);
      cloth.lineTo(s * 0.8, s * 0.52);
      cloth.lineTo(s * 0.25, s * 0.52);
      p.drawPath(cloth);
      break;
    }
    case IconShape::block:
      p.drawEllipse(box);
      p.drawLine(QPointF(s * 0.24, s * 0.24), QPointF(s * 0.76, s * 0.76));
      break;
    case IconShape::moreVertical:
      // Filled shapes drop the pen, since a stroke would make them larger than their radius.
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      for (double y : {0.22, 0.5, 0.78}) p.drawEllipse(QPointF(s / 2, s * y), s * 0.09, s * 0.09);
      break;
    case IconShape::close:
      p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
      p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
      break;
    case IconShape::record:
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawEllipse(box);
      break;
  }
}

QLabel* textLabel(const QString& text, const QColor& color, double pixelSize, int weight,
                  QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // By default QLabel guesses the format and would render text that looks like HTML as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(web::WebFonts::font(pixelSize, weight));
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(color)));
  return label;
}

TextButton::TextButton(const QString& text, const QColor& color, QWidget* parent)
    : QPushButton(text, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  setFont(web::WebFonts::font(14, QFont::Medium));
  setMinimumHeight(44);
  // The disabled colour is the same colour at alpha 110 of 255, about 43 percent.
  setStyleSheet(
      QStringLiteral("QPushButton{color:%1;background:transparent;border:none;"
                     "padding:4px 8px;text-align:left;}"
                     "QPushButton:disabled{color:%2;}")
          .arg(web::css(color), web::css(QColor(color.red(), color.green(), color.blue(), 110))));
}

IconButton::IconButton(IconShape shape, const QColor& color, const QString& tooltip, int iconSize,
                       QWidget* parent)
    : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setFixedSize(44, 44);
  // The hover radius is half of the fixed 44, which makes the highlight a circle.
  setStyleSheet(
      QStringLiteral("QPushButton{background:transparent;border:none;}"
                     "QPushButton:hover{background:rgba(255,255,255,24);"
                     "border-radius:22px;}"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new IconMark(shape, color, iconSize, this), 0, Qt::AlignCenter);
}

ActionButton::ActionButton(const QString& text, ButtonLook look, QWidget* parent)
    : QPushButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  setMinimumSize(44, 44);
  setFont(web::WebFonts::font(14, QFont::Medium, true));
  const QString fill = look == ButtonLook::filled   ? QStringLiteral("#4B7196")
                       : look == ButtonLook::danger ? QStringLiteral("#C62828")
                                                    : QStringLiteral("transparent");
  // Filled and danger buttons get a border in their own fill colour, so it doesn't show, yet all
  // looks keep the same one-pixel frame and equal outer size.
  const QString border = look == ButtonLook::outlined ? QStringLiteral("#3D4F66") : fill;
  setStyleSheet(QStringLiteral("QPushButton{color:#FFFFFF;background:%1;border:1px solid %2;"
                               "border-radius:6px;padding:6px 16px;}"
                               "QPushButton:disabled{color:rgba(255,255,255,110);"
                               "background:%3;}")
                    .arg(fill, border,
                         look == ButtonLook::outlined ? QStringLiteral("transparent")
                                                      : QStringLiteral("#2A3442")));
}

LiveRegion::LiveRegion(QColor background, QColor border, QWidget* parent)
    : QFrame(parent), background_(std::move(background)), border_(std::move(border)) {}

// The comparison must come before text_ is overwritten. While the box is hidden the text is only
// stored, and showEvent speaks it later, so a text set before showing isn't announced twice.
void LiveRegion::setAnnouncement(const QString& text) {
  const bool changed = text != text_;
  text_ = text;
  setAccessibleName(text);
  if (changed && isVisible()) ui::announce(this, text);
}

void LiveRegion::setBorderColor(QColor border) {
  border_ = std::move(border);
  update();
}

// Runs on every show, so hiding the box and showing it again repeats the announcement even when
// the text is unchanged.
void LiveRegion::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  ui::announce(this, text_);
}

void LiveRegion::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset puts the one-pixel line on pixel centres and keeps all of it inside the
  // widget.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(frame, background_);
  p.setPen(QPen(border_, 1));
  p.drawPath(frame);
}

}  // namespace qv::moderation_ui
