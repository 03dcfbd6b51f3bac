/*
 * Two see-through widgets repaint a motion field under and over the board, and a restartable run
 * from 0 to 1 drives the layout of a wrapped child. A notice from the field makes a layer ask its
 * painter what changed and schedule that much; the paint event later draws through the same
 * painter. Each step of the run is broadcast, and the lock answers by reading its scale function
 * afresh.
 */
#include "games_ui/stage/ui/motion/motion_views.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "base/ui/frame_ticker.h"

namespace qv::stage {

namespace {

void makeLayer(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

}  // namespace

MotionFieldUnder::MotionFieldUnder(MotionField& field, QWidget* parent)
    : QWidget(parent), field_(field), painter_(field) {
  makeLayer(*this);
  // Only what moved is damaged: most frames the glow's picture stands and
  // only the motes drift.
  subs_ = field_.listenUnder([this] {
    if (!field_.drawable()) return;
    // No region means the whole layer must be repainted; an empty one means nothing changed, so no
    // paint is scheduled.
    if (const auto region = painter_.damage(QSizeF(size()))) {
      if (!region->isEmpty()) update(*region);
    } else {
      update();
    }
  });
}

void MotionFieldUnder::paintEvent(QPaintEvent*) {
  if (!field_.drawable()) return;
  QPainter p(this);
  painter_.paint(p, QSizeF(size()));
}

MotionFieldOver::MotionFieldOver(MotionField& field, QWidget* parent)
    : QWidget(parent), field_(field), painter_(field) {
  makeLayer(*this);
  // The edge bands, the hover glow and the hit ring each damage their own
  // rectangles, and only when they change.
  subs_ = field_.listenOver([this] {
    if (!field_.drawable()) return;
    if (const auto region = painter_.damage(QSizeF(size()))) {
      if (!region->isEmpty()) update(*region);
    } else {
      update();
    }
  });
}

void MotionFieldOver::paintEvent(QPaintEvent*) {
  if (!field_.drawable()) return;
  QPainter p(this);
  painter_.paint(p, QSizeF(size()));
}

PushTimeline::PushTimeline(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock)
    : ticker_(std::make_unique<ui::FrameTicker>(owner, scheduler, clock, [this](double ms) {
        value_ = std::clamp(ms / kDurationMs, 0.0, 1.0);
        // Stopped before the emit, so a listener that calls forward() on the last tick keeps its
        // new run.
        if (value_ >= 1) ticker_->stop();
        ticked_.emit();
      })) {}

// Defined here, where FrameTicker is complete, as the unique_ptr needs to delete it.
PushTimeline::~PushTimeline() = default;

void PushTimeline::forward() {
  if (disposed_) return;
  ticker_->stop();
  value_ = 0;
  ticker_->start();
  // Listeners see 0 at once, without waiting for the first frame.
  ticked_.emit();
}

bool PushTimeline::running() const {
  return ticker_->running();
}

void PushTimeline::dispose() {
  disposed_ = true;
  ticker_->stop();
}

PushLock::PushLock(PushTimeline& push, std::function<double()> scale, QWidget* child,
                   QWidget* parent)
    : QWidget(parent), scale_(std::move(scale)), child_(child) {
  makeLayer(*this);
  // The child is now owned by this widget and placed in its coordinates.
  child_->setParent(this);
  sub_ = push.listen([this] { place(); });
  place();
}

void PushLock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PushLock::place() {
  ++rebuilds_;
  const double s = scale_ ? scale_() : 1.0;
  if (s == 1.0) {
    child_->setGeometry(rect());
    return;
  }
  // At 200 by 100 and a scale of 0.9 the child is 180 by 90, placed at (10, 5).
  const QSizeF sized(width() * s, height() * s);
  child_->setGeometry(
      QRectF(QPointF((width() - sized.width()) / 2, (height() - sized.height()) / 2), sized)
          .toRect());
}

}  // namespace qv::stage
