// The port through which the haptic engine reaches toys. Asynchronous
// operations fail with an exception that carries a `ToyError` (a
// `HapticoreException`, a `FaultedToyBackendException` or the error
// itself); synchronous ones return at once and report failures later as
// `ToyFault` events, or throw, which the retrying wrapper turns into faults.
// Device ids and indices are the engine's own (see ToyDevice).
#pragma once

#include <functional>
#include <string>

#include <QCoroTask>

#include "toys/core/toy_event_stream.h"

namespace qv::toys {

class ToyBackend {
 public:
  virtual ~ToyBackend() = default;

  // The same stream for the back end's lifetime; closed by dispose.
  virtual ToyEventStream& events() = 0;

  virtual QCoro::Task<> startScan() = 0;
  virtual QCoro::Task<> stopScan() = 0;
  // A fresh discovery pass, to find a lost toy again.
  virtual QCoro::Task<> rescan() = 0;
  // Completes when the toy is usable for output.
  virtual QCoro::Task<> connect(std::string deviceId) = 0;
  // Completes when the drop is confirmed.
  virtual QCoro::Task<> disconnect(std::string deviceId) = 0;

  virtual void sendScalar(const std::string& deviceId, int featureIndex, double value) = 0;
  virtual void sendRotate(const std::string& deviceId, int featureIndex, double speed,
                          bool clockwise) = 0;
  virtual void sendLinear(const std::string& deviceId, int featureIndex, double position,
                          int durationMs) = 0;
  virtual void stopDevice(const std::string& deviceId) = 0;
  virtual void stopAll() = 0;
  // The answer arrives as DeviceBattery.
  virtual void readBattery(const std::string& deviceId) = 0;
  virtual void subscribeSensor(const std::string& deviceId, int sensorIndex) = 0;
  virtual void unsubscribeSensor(const std::string& deviceId, int sensorIndex) = 0;

  // Releases everything; afterwards no event is delivered.
  virtual QCoro::Task<> dispose() = 0;

  // A stop and disconnect of every toy that is safe from any thread and
  // bounded, for an exit that hangs; none when the back end has none.
  virtual std::function<void()> anyThreadStop() { return {}; }
};

}  // namespace qv::toys
