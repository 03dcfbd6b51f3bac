#pragma once

#include <functional>
#include <memory>

#include "engine/export.h"

namespace qv::engine {

// Hands work to the main (platform) thread from any thread, in posting
// order. Copies share one queue. Once its owner closed it, posts are refused
// and tasks still queued never run: they are destroyed at once, so nothing
// queued outlives the owner's shutdown.
class QV_ENGINE_EXPORT MainThreadPoster {
 public:
  // Creates an open queue; needs a QCoreApplication.
  static MainThreadPoster create();

  MainThreadPoster() = default;  // closed: refuses every post

  // Safe from any thread; false (and the task dropped) once closed.
  bool post(std::function<void()> task) const;
  // Main thread only; idempotent.
  void close() const;
  bool isOpen() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qv::engine
