/*
 * Builds the labels, frames and alert box of the toy screens and updates controls already on
 * display. Text goes in as plain text, so markup characters in a name appear literally. ToyAlert
 * speaks its texts when shown or when they change while visible. updateButton() and
 * placeInLayout() touch only what differs, which lets a refresh run repeatedly without disturbing
 * widgets that are already right.
 */
#include "toys_ui/ui/toy_elements.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::toys_ui {

QObject& toyPostContext() {
  static QObject context;
  return context;
}

// Rounds halves away from zero, so 0.125 gives 13. NaN is replaced first because neither clamp nor
// lround handles it; without clamping, 1.2 gives 120.
int percentOf(double value, bool clamp) {
  if (std::isnan(value)) value = 0;
  if (clamp) value = std::clamp(value, 0.0, 1.0);
  return static_cast<int>(std::lround(100 * value));
}

QString percentText(double value, bool clamp) {
  return QString::number(percentOf(value, clamp)) + QLatin1Char('%');
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  // Tooltips guess whether text is markup, so it is escaped first. Empty text bypasses this, as
  // the conversion would wrap it in tags and leave a non-empty tooltip.
  widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
}

QLabel* plainLabel(const QString& text, double size, const QColor& color, bool bold,
                   QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(web::WebFonts::font(size, bold ? QFont::Bold : QFont::Normal));
  setLabelColor(label, color);
  return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
  // Replaces the label's whole style sheet, so other rules set on it are lost.
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(color)));
}

QLabel* toyText(const QString& text, ToyTextStyle style, bool bold, QWidget* parent) {
  const bool muted = style == ToyTextStyle::muted;
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(web::WebFonts::font(muted ? 12.8 : 14.4,
                                     bold ? QFont::Bold : (muted ? QFont::Normal : QFont::Light)));
  setLabelColor(label, muted ? toy_colors::greyBlue : web::colors::mainText);
  return label;
}

ToyPanel::ToyPanel(QWidget* parent) : QFrame(parent), body_(new QVBoxLayout(this)) {
  // 8 inside; the 8 below lie outside the drawn frame.
  body_->setContentsMargins(8, 8, 8, 8 + 8);
  body_->setSpacing(0);
}

// Moves content and frame down together: with 10 above, the top margin is 18 and the frame's edge
// is drawn at 10.5.
void ToyPanel::setSpaceAbove(int above) {
  if (above == above_) return;
  above_ = above;
  body_->setContentsMargins(8, 8 + above, 8, 8 + 8);
  update();
}

void ToyPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5 + above_, -0.5, -8.5);
  p.setPen(QPen(toy_colors::panelBorder, 1));
  p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0x08));
  p.drawRoundedRect(box, 8, 8);
}

ToyAlert::ToyAlert(const QString& key, QWidget* parent) : QFrame(parent) {
  setObjectName(key);
  auto* layout = new QVBoxLayout(this);
  // The extra 4 on the left is the width of the painted bar.
  layout->setContentsMargins(12 + 4, 10, 12, 10);
  layout->setSpacing(4);
  title_ = plainLabel(QString(), 14, web::colors::mainText, true, this);
  title_->setWordWrap(true);
  body_ = plainLabel(QString(), 12, QColor(0xFF, 0xE4, 0xE6), false, this);
  body_->setWordWrap(true);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(8);
  // This stretch stays the last item; setActions() inserts buttons before it and counts on it
  // being there.
  row->addStretch(1);
  actions_->hide();
  layout->addWidget(title_);
  layout->addWidget(body_);
  layout->addWidget(actions_);
}

void ToyAlert::setTexts(const QString& title, const QString& body) {
  // Unchanged texts return early, so a repeated refresh is not spoken again.
  if (title_->text() == title && body_->text() == body) return;
  title_->setText(title);
  body_->setText(body);
  body_->setVisible(!body.isEmpty());
  if (isVisible()) announceNow();
}

// Pass newly made widgets: those already in the row are scheduled for deletion before the new ones
// go in.
void ToyAlert::setActions(std::vector<QWidget*> actions) {
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  while (row->count() > 1) {
    QLayoutItem* item = row->takeAt(0);
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deletion is deferred because the click of this very button may be what is running the
      // call.
      w->deleteLater();
    }
    delete item;
  }
  for (std::size_t i = 0; i < actions.size(); ++i) {
    actions[i]->setParent(actions_);
    row->insertWidget(static_cast<int>(i), actions[i]);
    // Giving a widget a new parent hides it, so it must be shown again.
    actions[i]->show();
  }
  actions_->setVisible(!actions.empty());
}

void ToyAlert::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(shape, toy_colors::alertFill);
  p.save();
  p.setClipPath(shape);
  // The bar on the start edge.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  p.fillRect(QRectF(rtl ? width() - 4 : 0, 0, 4, height()), toy_colors::red);
  // Drops the clip that rounds the bar's corners, which would otherwise cut off the outer half of
  // the border.
  p.restore();
  p.setPen(QPen(QColor(0xE0, 0x5B, 0x61, 0x99), 1));
  p.drawPath(shape);
}

void ToyAlert::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  announceNow();
}

void ToyAlert::announceNow() {
  QString text = title_->text();
  if (!body_->text().isEmpty()) text += QLatin1Char(' ') + body_->text();
  ui::announce(this, text);
}

void updateButton(web::SettingsBtn* button, const QString& label, const QString& semantic,
                  std::function<void()> action) {
  if (button->text() != label) {
    button->setText(label);
    if (auto* text = button->findChild<QLabel*>()) text->setText(label);
    button->updateGeometry();
  }
  if (button->accessibleName() != semantic) button->setAccessibleName(semantic);
  // Functions cannot be compared, so the action is replaced on every call.
  button->setAction(std::move(action));
}

// A widget already in place is only shown, not reinserted. Otherwise removal comes first and may
// shorten the layout, hence the limit: moving the first of three widgets to index 3 inserts it at
// 2.
void placeInLayout(QBoxLayout* layout, int index, QWidget* widget) {
  if (layout->indexOf(widget) == index) {
    widget->show();
    return;
  }
  layout->removeWidget(widget);
  layout->insertWidget(std::min(index, layout->count()), widget);
  widget->show();
}

}  // namespace qv::toys_ui
