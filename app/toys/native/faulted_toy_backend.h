// Stands in for the native back end when that one cannot be built: it
// carries the reason, publishes it once, and every scan or connect fails
// with it.
#pragma once

#include "base/scheduler.h"
#include "toys/core/toy_event_stream.h"
#include "toys/engine/toy_backend.h"

namespace qv::toys {

class FaultedToyBackend final : public ToyBackend {
 public:
  // scheduler: the main loop's (events go out one turn later).
  FaultedToyBackend(ToyError error, base::Scheduler& scheduler);

  const ToyError& error() const noexcept { return error_; }

  ToyEventStream& events() override { return events_; }
  QCoro::Task<> startScan() override;
  QCoro::Task<> stopScan() override;
  QCoro::Task<> rescan() override;
  QCoro::Task<> connect(std::string deviceId) override;
  QCoro::Task<> disconnect(std::string deviceId) override;
  void sendScalar(const std::string&, int, double) override {}
  void sendRotate(const std::string&, int, double, bool) override {}
  void sendLinear(const std::string&, int, double, int) override {}
  void stopDevice(const std::string&) override {}
  void stopAll() override {}
  void readBattery(const std::string&) override {}
  void subscribeSensor(const std::string&, int) override {}
  void unsubscribeSensor(const std::string&, int) override {}
  QCoro::Task<> dispose() override;

 private:
  QCoro::Task<> fail(ToyCommandKind command);

  ToyError error_;
  AsyncToyEventStream events_;
  bool reported_ = false;
  bool disposed_ = false;
};

}  // namespace qv::toys
