#pragma once
// Runs a callback on the Qt loop of the creating thread whenever another
// thread signals an eventfd, instead of polling for its work on a timer.
// The counter is read back to zero before the callback runs, so signals
// that arrive together wake the loop once. The descriptor stays the
// caller's: it must outlive this object.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv::base {

class QtFdWake {
 public:
  QtFdWake(int fd, std::function<void()> onWake);
  ~QtFdWake();
  QtFdWake(const QtFdWake&) = delete;
  QtFdWake& operator=(const QtFdWake&) = delete;

 private:
  int fd_;
  std::function<void()> onWake_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qv::base
