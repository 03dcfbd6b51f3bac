// The error state the toy screens show, folded from the back end's failure
// events: one engine-wide (section) error, one error per toy, the stops the
// back end failed to confirm, and whether the back end crashed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/subscription.h"
#include "toys/core/toy_event_stream.h"

namespace qv::toys {

class ToyHealth {
 public:
  // A failed stop of one toy, or of every toy (none).
  using StopKey = std::optional<std::string>;

  ToyHealth() = default;
  ToyHealth(const ToyHealth&) = delete;
  ToyHealth& operator=(const ToyHealth&) = delete;

  void attach(ToyEventStream& events);
  void apply(const ToyBackendEvent& event);

  const std::optional<ToyError>& sectionError() const noexcept { return section_; }
  std::optional<ToyError> errorFor(const std::string& deviceId) const;
  void reportSection(const ToyError& error);
  // Back to the crash error after a crash, else to none.
  void clearSection();
  void clearDevice(const std::string& deviceId);

  bool stopFailed() const noexcept { return !failedStops_.empty(); }
  const std::set<StopKey>& failedStops() const noexcept { return failedStops_; }
  // Failed stops whose toy went before a stop reached it: nothing retries
  // them, and the toy may still be running.
  const std::set<StopKey>& undeliveredStops() const noexcept { return undelivered_; }
  void clearUndelivered();
  bool crashed() const noexcept { return crashed_; }
  const std::optional<ToyError>& crashError() const noexcept { return crashError_; }

  EventStream<>& changes() noexcept { return changes_; }
  void dispose();

 private:
  bool setSection(const std::optional<ToyError>& error);
  bool setDevice(const std::string& deviceId, const ToyError& error);
  void notify();

  std::optional<ToyError> section_;
  std::map<std::string, ToyError> deviceErrors_;
  std::set<StopKey> failedStops_;
  std::set<StopKey> undelivered_;
  bool crashed_ = false;
  std::optional<ToyError> crashError_;
  EventStream<> changes_;
  base::Subscription subscription_;
};

}  // namespace qv::toys
