#include "base/qt_poster.h"

#include <QMetaObject>
#include <QObject>

#include "base/callback_error.h"

namespace qv::base {

QtPoster::QtPoster() : context_(std::make_unique<QObject>()) {}

QtPoster::~QtPoster() = default;

void QtPoster::post(std::function<void()> fn) {
  if (!fn) return;
  // A queued invocation holds no reference that keeps the loop running.
  QMetaObject::invokeMethod(
      context_.get(), [fn = std::move(fn)] { guardedCall("posted function", fn); },
      Qt::QueuedConnection);
}

}  // namespace qv::base
