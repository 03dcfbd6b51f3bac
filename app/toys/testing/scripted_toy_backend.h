// A toy back end that tests drive: it records every call with the clock's
// time, completes, fails or holds asynchronous calls as scripted, throws
// from synchronous ones on command, and publishes any event it is given
// (synchronously, on a ToyEventBus).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "toys/core/toy_clock.h"
#include "toys/engine/toy_backend.h"

namespace qv::toys::testing {

struct ToyCall {
  std::string op;  // the operation's name: "connect", "sendScalar", ...
  std::string deviceId;
  int index = -1;  // feature or sensor index
  double value = 0;
  bool clockwise = true;
  int durationMs = 0;
  Micros at{0};

  // "sendScalar(7/0 0.5 @120ms)" and the like, for failure messages.
  std::string toString() const;
};

class ScriptedToyBackend final : public ToyBackend {
 public:
  struct Outcome {
    enum class Kind { complete, fail, hang };
    Kind kind = Kind::complete;
    std::exception_ptr error;
    Micros delay{0};  // complete or fail this much later

    static Outcome completes(Micros delay = Micros(0)) { return {Kind::complete, nullptr, delay}; }
    template <class E>
    static Outcome fails(E error, Micros delay = Micros(0)) {
      return {Kind::fail, std::make_exception_ptr(std::move(error)), delay};
    }
    static Outcome hangs() { return {Kind::hang, nullptr, Micros(0)}; }
  };

  ScriptedToyBackend(Clock clock, base::Scheduler& scheduler);
  ~ScriptedToyBackend() override;

  // Asynchronous calls of `op` take the scripted outcomes in order, then
  // the default one (complete at once unless set).
  void script(const std::string& op, Outcome outcome);
  void setDefault(const std::string& op, Outcome outcome);
  // Held calls of `op`, oldest first; release ends the oldest (with the
  // error when one is given).
  std::size_t hanging(const std::string& op) const;
  void release(const std::string& op, std::exception_ptr error = nullptr);

  // Synchronous calls of `op` throw the error, `times` times (-1: until
  // cleared).
  template <class E>
  void throwOn(const std::string& op, E error, int times = -1) {
    throws_[op] = Throw{std::make_exception_ptr(std::move(error)), times};
  }
  void clearThrow(const std::string& op) { throws_.erase(op); }

  // Publishes the event to the listeners at once.
  void emit(ToyBackendEvent event);
  // Runs after a call is recorded, before it is carried out.
  std::function<void(const ToyCall&)> onCall;

  const std::vector<ToyCall>& calls() const noexcept { return calls_; }
  std::vector<ToyCall> callsOf(const std::string& op) const;
  int count(const std::string& op) const;
  void clearCalls() { calls_.clear(); }
  bool disposed() const noexcept { return disposed_; }

  ToyEventStream& events() override { return bus_; }
  QCoro::Task<> startScan() override;
  QCoro::Task<> stopScan() override;
  QCoro::Task<> rescan() override;
  QCoro::Task<> connect(std::string deviceId) override;
  QCoro::Task<> disconnect(std::string deviceId) override;
  void sendScalar(const std::string& deviceId, int featureIndex, double value) override;
  void sendRotate(const std::string& deviceId, int featureIndex, double speed,
                  bool clockwise) override;
  void sendLinear(const std::string& deviceId, int featureIndex, double position,
                  int durationMs) override;
  void stopDevice(const std::string& deviceId) override;
  void stopAll() override;
  void readBattery(const std::string& deviceId) override;
  void subscribeSensor(const std::string& deviceId, int sensorIndex) override;
  void unsubscribeSensor(const std::string& deviceId, int sensorIndex) override;
  QCoro::Task<> dispose() override;

 private:
  struct Held;
  struct Throw {
    std::exception_ptr error;
    int times = -1;
  };

  QCoro::Task<> asyncCall(ToyCall call);
  void syncCall(ToyCall call);
  Outcome nextOutcome(const std::string& op);
  void failHeld();

  Clock clock_;
  base::Scheduler& scheduler_;
  ToyEventBus bus_;
  std::vector<ToyCall> calls_;
  std::map<std::string, std::deque<Outcome>> scripts_;
  std::map<std::string, Outcome> defaults_;
  std::map<std::string, std::deque<std::shared_ptr<Held>>> held_;
  std::map<std::string, Throw> throws_;
  bool disposed_ = false;
};

// A toy for tests: features of the given kinds (20 steps each), connected.
ToyDevice testToy(const std::string& id,
                  std::vector<ToyFeatureKind> kinds = {ToyFeatureKind::vibrate},
                  ToyConnectionState state = ToyConnectionState::connected,
                  std::string hardwareId = {}, std::string name = {});

}  // namespace qv::toys::testing
