/*
 * Watches the descriptor with a socket notifier and runs the callback after each successful
 * counter read.
 */
#include "base/qt_fd_wake.h"

#include <unistd.h>

#include <QSocketNotifier>

#include <cstdint>

namespace qv::base {

QtFdWake::QtFdWake(int fd, std::function<void()> onWake)
    : fd_(fd),
      onWake_(std::move(onWake)),
      notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // An eventfd read needs a buffer of eight bytes.
    std::uint64_t count = 0;
    // Non-blocking: a wake someone else already read finds nothing.
    if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    // Exceptions must not pass through Qt's event loop.
    try {
      if (onWake_) onWake_();
    } catch (...) {
    }
  });
}

// Defined here because unique_ptr needs the complete QSocketNotifier to delete it.
QtFdWake::~QtFdWake() = default;

}  // namespace qv::base
