// The back end the toy module always puts on top: it adds one simulated
// toy, the demo device, and reports the levels sent to it and to every toy
// as two level streams for the screens.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/subscription.h"
#include "toys/core/toy_event_stream.h"
#include "toys/engine/toy_backend.h"

namespace qv::toys {

class DemoDeviceBackend final : public ToyBackend {
 public:
  static constexpr const char* kDemoId = "demo-test-device";
  static constexpr const char* kDemoName = "Demo Test Device";
  static constexpr double kDemoBattery = 0.9;

  explicit DemoDeviceBackend(std::unique_ptr<ToyBackend> inner);
  ~DemoDeviceBackend() override;
  DemoDeviceBackend(const DemoDeviceBackend&) = delete;
  DemoDeviceBackend& operator=(const DemoDeviceBackend&) = delete;

  static bool isDemo(const std::string& id) noexcept { return id == kDemoId; }
  // The demo toy in the given state.
  static ToyDevice demoDevice(ToyConnectionState state);

  ToyBackend& inner() noexcept { return *inner_; }
  // The demo device's level, and the highest level of any toy; each emitted
  // whenever it changes.
  EventStream<double>& levels() noexcept { return levels_; }
  EventStream<double>& outputLevels() noexcept { return outputLevels_; }
  double level() const noexcept { return demoLevel_; }
  double outputLevel() const noexcept { return outputLevel_; }
  ToyConnectionState demoState() const noexcept { return demoState_; }

  ToyEventStream& events() override { return bus_; }
  QCoro::Task<> startScan() override;
  QCoro::Task<> stopScan() override;
  QCoro::Task<> rescan() override;
  QCoro::Task<> connect(std::string deviceId) override;
  std::function<void()> anyThreadStop() override { return inner_->anyThreadStop(); }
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
  void announce();
  void setDemoLevel(double level);
  void dropLevels(const std::string& deviceId);
  void recompute();

  std::unique_ptr<ToyBackend> inner_;
  ToyEventBus bus_;
  base::Subscription forward_;
  bool disposed_ = false;
  ToyConnectionState demoState_ = ToyConnectionState::discovered;
  double demoLevel_ = 0;
  EventStream<double> levels_;
  std::map<std::string, double> outputs_;  // "<id>/<feature>" → level above 0
  double outputLevel_ = 0;
  EventStream<double> outputLevels_;
};

}  // namespace qv::toys
