#pragma once
// ThreadSafePoster onto the Qt event loop of the thread that creates it.
// Work still queued when the poster is destroyed is dropped; posting must
// have stopped by then.
#include <functional>
#include <memory>

#include "base/thread_safe_poster.h"

class QObject;

namespace qv::base {

class QtPoster final : public ThreadSafePoster {
 public:
  QtPoster();
  ~QtPoster() override;
  QtPoster(const QtPoster&) = delete;
  QtPoster& operator=(const QtPoster&) = delete;

  void post(std::function<void()> fn) override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace qv::base
