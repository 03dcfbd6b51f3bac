// Virtual time, the engine's timer source and a scripted back end: what the
// back-end side's tests stand on.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "toys/engine/toy_scheduler.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys/testing/task_result.h"

namespace qv::toys::testing {

using namespace std::chrono_literals;

struct BackEndRig {
  base::VirtualScheduler scheduler;
  Clock clock = clockOf(scheduler.clock());
  TimerToyScheduler toyScheduler{scheduler};
  ScriptedToyBackend inner{clock, scheduler};

  void advance(base::Millis by) { scheduler.advance(by); }
  std::int64_t nowMs() const { return clock().count() / 1000; }
  // When each call of `op` was made, in ms of virtual time.
  std::vector<std::int64_t> timesOf(const std::string& op) const {
    std::vector<std::int64_t> out;
    for (const auto& c : inner.callsOf(op)) out.push_back(c.at.count() / 1000);
    return out;
  }
};

// Every event a stream delivers, in order.
struct EventLog {
  explicit EventLog(ToyEventStream& stream)
      : subscription(stream.listen([this](const ToyBackendEvent& e) { events.push_back(e); })) {}

  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(toString(e));
    return out;
  }

  std::vector<ToyBackendEvent> events;
  base::Subscription subscription;
};

}  // namespace qv::toys::testing
