/*
 * Shows a view at its own size where there is room; in a narrower space it lays the view out at
 * the minimum width and shrinks the drawing to fit. The height given to the parent layout and the
 * geometry set in layOut both come from viewHeightFor, so the two agree. A resize or a layout
 * request runs layOut again.
 */
#include "games_ui/ui/board/fit_game_view.h"

#include <QEvent>
#include <QTransform>

#include <cmath>

#include "games_ui/ui/board/content_transform.h"

namespace qv::games {

FitGameView::FitGameView(QWidget* view, int minWidth, QWidget* parent)
    : QWidget(parent), view_(view), minWidth_(minWidth) {
  view_->setParent(this);
  view_->move(0, 0);
  view_->show();
  transform_ = new ContentTransform(this, view_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

double FitGameView::scale() const {
  // A width of 0, as before the first layout, gives 1 and not a scale of 0.
  return width() >= minWidth_ || width() <= 0 ? 1.0 : static_cast<double>(width()) / minWidth_;
}

int FitGameView::viewHeightFor(int width) const {
  if (view_->hasHeightForWidth()) return view_->heightForWidth(width);
  return view_->sizeHint().height();
}

int FitGameView::heightForWidth(int width) const {
  if (width >= minWidth_) return viewHeightFor(width);
  // Rounded up so the last row is not cut: a view 401 high at 300 needs 200.5 at width 150, so
  // 201.
  return static_cast<int>(std::ceil(viewHeightFor(minWidth_) * width / double(minWidth_)));
}

QSize FitGameView::sizeHint() const {
  const QSize inner = view_->sizeHint();
  return {inner.width(), heightForWidth(std::max(inner.width(), 1))};
}

QSize FitGameView::minimumSizeHint() const {
  return {0, 0};
}

void FitGameView::layOut() {
  if (width() >= minWidth_) {
    view_->setGeometry(0, 0, width(), viewHeightFor(width()));
    transform_->setTransform(QTransform());
    return;
  }
  const double s = scale();
  view_->setGeometry(0, 0, minWidth_, viewHeightFor(minWidth_));
  // Scaled to the full width, so the top centre stays where it was.
  const double dx = (width() - minWidth_ * s) / 2;
  transform_->setTransform(QTransform(s, 0, 0, s, dx, 0));
}

void FitGameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

bool FitGameView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    layOut();
  }
  return QWidget::event(event);
}

}  // namespace qv::games
