/*
 * Draws card content shrunk to its box and paints text marks as icons. ScaledToFit keeps its
 * content at natural size and works out geometry and scale in place(), at construction and on each
 * resize, leaving the shrinking to a graphics effect.
 */
#include "games_engine_card/registration/ui/card_board_parts.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>
#include <utility>

#include "games_ui/stage/ui/pieces/scale_effect.h"

namespace qv::games::card {

ScaledToFit::ScaledToFit(QWidget* content, int naturalWidth, double opacity, QWidget* parent)
    : QWidget(parent),
      content_(content),
      natural_(naturalWidth),
      opacity_(opacity),
      effect_(content) {
  content_->setParent(this);
  effect_.ensure([this] { return new stage::ScaleEffect(content_); });
  place();
}

int ScaledToFit::naturalHeight() const {
  return content_->hasHeightForWidth() ? content_->heightForWidth(natural_)
                                       : content_->sizeHint().height();
}

QSize ScaledToFit::sizeHint() const {
  return {natural_, naturalHeight()};
}

void ScaledToFit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ScaledToFit::place() {
  const int h = std::max(naturalHeight(), 1);
  // Content of 80 by 120 in a box of 40 by 90 gets min(1, 0.5, 0.75) = 0.5 and is placed at (-20,
  // -15), so both centres coincide.
  scale_ =
      std::min({1.0, width() / static_cast<double>(natural_), height() / static_cast<double>(h)});
  // A box with no width or height gives 0, and 1 stands in for it.
  if (scale_ <= 0) scale_ = 1;
  // Centred at its natural size; the effect scales it about its centre.
  content_->setGeometry((width() - natural_) / 2, (height() - h) / 2, natural_, h);
  if (stage::ScaleEffect* effect = effect_.get()) {
    effect->set(scale_, opacity_);
    // At full size and full opacity the content paints without the effect.
    effect->setEnabled(scale_ < 1 || opacity_ < 1);
  }
}

QIcon markIcon(const QString& mark, QColor colour) {
  static std::map<std::pair<QString, QRgb>, QIcon> made;
  const auto key = std::pair(mark, colour.rgba());
  if (auto it = made.find(key); it != made.end()) return it->second;
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QFont f = p.font();
  f.setPixelSize(48);
  f.setBold(true);
  p.setFont(f);
  p.setPen(colour);
  p.drawText(pixmap.rect(), Qt::AlignCenter, mark);
  // Painting has to end before the pixmap is copied into the icon.
  p.end();
  return made.emplace(key, QIcon(pixmap)).first->second;
}

}  // namespace qv::games::card
