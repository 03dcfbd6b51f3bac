// A bool that tells its listeners only when it changes.
#pragma once

#include <functional>
#include <utility>

#include "base/broadcast.h"

namespace qv::stage {

class ObservableFlag {
 public:
  explicit ObservableFlag(bool initial = false) : value_(initial) {}
  ObservableFlag(const ObservableFlag&) = delete;
  ObservableFlag& operator=(const ObservableFlag&) = delete;

  bool value() const noexcept { return value_; }
  void set(bool value) {
    if (value == value_) return;
    // Stored before the emit, so a listener that reads value() sees the new one. After dispose the
    // value still changes, but silently.
    value_ = value;
    if (!disposed_) changed_.emit();
  }
  base::Subscription listen(std::function<void()> fn) {
    // Listening after dispose gives an empty subscription, and the function is never called.
    if (disposed_) return {};
    return changed_.subscribe(std::move(fn));
  }
  void dispose() noexcept { disposed_ = true; }

 private:
  bool value_;
  bool disposed_ = false;
  base::Broadcast<> changed_;
};

}  // namespace qv::stage
