#include "games_ui/stage/model/stage_event_bus.h"

#include <utility>

namespace qv::stage {

void StageEventBus::emitAt(StageEvent event, bool remote) {
  if (closed_) return;
  events_.emit(event);
  // A listener of the event may have disposed the bus.
  if (closed_) return;
  hits_.emit(StageHit{event, remote});
}

base::Subscription StageEventBus::onEvent(std::function<void(const StageEvent&)> fn) {
  if (closed_) return {};
  return events_.subscribe(std::move(fn));
}

base::Subscription StageEventBus::onHit(std::function<void(const StageHit&)> fn) {
  if (closed_) return {};
  return hits_.subscribe(std::move(fn));
}

}  // namespace qv::stage
