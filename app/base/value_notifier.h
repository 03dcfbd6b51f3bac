// A value that tells its listeners when it was written.
#pragma once

#include <functional>
#include <utility>

#include "base/broadcast.h"

namespace qv::base {

template <class T>
class ValueNotifier {
 public:
  explicit ValueNotifier(T initial = T{}) : value_(std::move(initial)) {}
  ValueNotifier(const ValueNotifier&) = delete;
  ValueNotifier& operator=(const ValueNotifier&) = delete;

  const T& value() const noexcept { return value_; }
  // Writes and notifies; whoever writes decides whether it changed.
  void set(T value) {
    value_ = std::move(value);
    changed_.emit();
  }
  Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  T value_;
  Broadcast<> changed_;
};

}  // namespace qv::base
