/*
 * Measures how far down a widget reaches in its window and shares the number with whoever
 * subscribes. An InsetReporter watches events of the widget and its window and writes to an
 * InsetValue, which broadcasts only when the number differs.
 */
#include "safety/ui/call_insets.h"

#include <QEvent>
#include <QWidget>

#include <cmath>

namespace qv::safety_ui {

void InsetValue::set(double value) {
  if (value == value_) return;
  value_ = value;
  changes_.emit(value);
}

InsetValue& CallInsets::badges() {
  // One per process, as the docks of every screen read the same badges.
  static InsetValue value;
  return value;
}

InsetReporter::InsetReporter(InsetValue& value, QWidget* child)
    : QObject(child), value_(value), child_(child) {
  child_->installEventFilter(this);
  window_ = child_->window();
  // A layout change or resize of the window can shift the child within it, so both are watched.
  if (window_ != child_) window_->installEventFilter(this);
}

InsetReporter::~InsetReporter() {
  // Destroyed with the child: the badges are gone.
  value_.set(0);
}

void InsetReporter::publish() {
  if (!child_->isVisible()) {
    value_.set(0);
    return;
  }
  const double bottom = child_->mapTo(child_->window(), QPointF(0, child_->height())).y();
  // From 40.0, a move to 40.4 is kept quiet and one to 41.0 is published.
  if (std::abs(bottom - value_.value()) > 0.5) value_.set(bottom);
}

bool InsetReporter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
      publish();
      break;
    case QEvent::Hide:
      if (watched == child_) value_.set(0);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qv::safety_ui
