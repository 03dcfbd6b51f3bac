#pragma once
// A value object that tells its listeners when it changed.
#include <functional>
#include <utility>

#include "base/broadcast.h"

namespace qv::audio {

class ChangeNotifier {
 public:
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 protected:
  ChangeNotifier() = default;
  ~ChangeNotifier() = default;
  void notify() { changed_.emit(); }

 private:
  base::Broadcast<> changed_;
};

}  // namespace qv::audio
