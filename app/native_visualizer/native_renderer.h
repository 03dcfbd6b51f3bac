// The renderer the stage and the reader share: its status events, its start
// and its release. The library-backed renderer implements it, and so does
// the unavailable one the composition root uses when the library is absent.
#pragma once

#include <QCoroTask>

#include "base/broadcast.h"
#include "native_visualizer/visualizer_messages.h"

namespace qv::visualizer {

class NativeRendererApi {
 public:
  virtual ~NativeRendererApi() = default;
  // No replay: a listener sees the events after it subscribed.
  virtual base::Broadcast<RendererEvent>& events() = 0;
  // Harmless to repeat.
  virtual QCoro::Task<> initialize() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace qv::visualizer
