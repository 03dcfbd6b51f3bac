#include "persistence/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qv::persistence {

bool SerialQueue::Awaiter::await_ready() noexcept {
  if (state_->busy) return false;
  state_->busy = true;
  return true;
}

SerialQueue::Turn::~Turn() {
  if (!state_) return;
  if (state_->waiters.empty()) {
    state_->busy = false;
    return;
  }
  // The turn passes straight to the next waiter; busy stays set.
  const auto next = state_->waiters.front();
  state_->waiters.pop_front();
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [next] { next.resume(); }, Qt::QueuedConnection);
  } else {
    next.resume();
  }
}

}  // namespace qv::persistence
