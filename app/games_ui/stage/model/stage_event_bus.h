// Where a game's moments are published: a stream of events and a stream of
// hits (the event with who caused it). No buffering and no replay.
#pragma once

#include <functional>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct StageHit {
  StageEvent event = StageEvent::move;
  bool remote = false;
  friend bool operator==(const StageHit&, const StageHit&) = default;
};

class StageEventBus {
 public:
  StageEventBus() = default;
  StageEventBus(const StageEventBus&) = delete;
  StageEventBus& operator=(const StageEventBus&) = delete;

  // The event first, then its hit; both dropped once disposed.
  void emitAt(StageEvent event, bool remote = false);
  base::Subscription onEvent(std::function<void(const StageEvent&)> fn);
  base::Subscription onHit(std::function<void(const StageHit&)> fn);
  void dispose() noexcept { closed_ = true; }
  bool disposed() const noexcept { return closed_; }

 private:
  base::Broadcast<StageEvent> events_;
  base::Broadcast<StageHit> hits_;
  bool closed_ = false;
};

}  // namespace qv::stage
