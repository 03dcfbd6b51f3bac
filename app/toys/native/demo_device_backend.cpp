/*
 * Answers calls for the demo id itself and passes those for other toys to the wrapped back end,
 * whose events are forwarded into the same bus as the demo toy's own. Scalar levels are recorded
 * on the way through: setDemoLevel() holds the demo's, outputs_ the other toys', and recompute()
 * derives the highest of both. Rotate and linear commands leave these levels unchanged.
 */
#include "toys/native/demo_device_backend.h"

#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

// NaN counts as 0: it compares unequal even to itself, so the no-change tests would never hold.
double levelOf(double v) noexcept {
  return std::isnan(v) ? 0.0 : clampLevel(v);
}

}  // namespace

DemoDeviceBackend::DemoDeviceBackend(std::unique_ptr<ToyBackend> inner) : inner_(std::move(inner)) {
  forward_ = inner_->events().listen([this](const ToyBackendEvent& e) { bus_.add(e); });
}

DemoDeviceBackend::~DemoDeviceBackend() {
  forward_.cancel();
}

ToyDevice DemoDeviceBackend::demoDevice(ToyConnectionState state) {
  ToyDevice d;
  d.id = kDemoId;
  d.name = kDemoName;
  d.state = state;
  d.battery = kDemoBattery;
  d.features.emplace_back(0, ToyFeatureKind::vibrate, 20);
  return d;
}

void DemoDeviceBackend::announce() {
  // A scan must not turn a connected demo toy back into a discovered one.
  if (disposed_ || demoState_ == ToyConnectionState::connected) return;
  demoState_ = ToyConnectionState::discovered;
  bus_.add(DeviceAdded{demoDevice(demoState_)});
}

void DemoDeviceBackend::setDemoLevel(double level) {
  const double v = levelOf(level);
  if (v == demoLevel_) return;
  demoLevel_ = v;
  levels_.emit(v);
  recompute();
}

void DemoDeviceBackend::dropLevels(const std::string& deviceId) {
  // The slash keeps toy1 from matching toy12/0. The map is sorted, so the keys with this prefix
  // lie together from lower_bound() on.
  const std::string prefix = deviceId + "/";
  for (auto it = outputs_.lower_bound(prefix);
       it != outputs_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = outputs_.erase(it);
  }
}

void DemoDeviceBackend::recompute() {
  // Taken anew over all levels because the highest can fall: with the demo at 0.3 and toys at 0.5
  // and 0.8 it is 0.8, and once the 0.8 is dropped it is 0.5.
  double top = demoLevel_;
  for (const auto& [key, level] : outputs_) top = std::max(top, level);
  if (top == outputLevel_) return;
  outputLevel_ = top;
  outputLevels_.emit(top);
}

QCoro::Task<> DemoDeviceBackend::startScan() {
  announce();
  co_await inner_->startScan();
}

QCoro::Task<> DemoDeviceBackend::rescan() {
  announce();
  co_await inner_->rescan();
}

QCoro::Task<> DemoDeviceBackend::stopScan() {
  co_await inner_->stopScan();
}

QCoro::Task<> DemoDeviceBackend::connect(std::string deviceId) {
  if (!isDemo(deviceId)) {
    co_await inner_->connect(std::move(deviceId));
    co_return;
  }
  if (disposed_) co_return;
  demoState_ = ToyConnectionState::connected;
  bus_.add(DeviceAdded{demoDevice(demoState_)});
}

QCoro::Task<> DemoDeviceBackend::disconnect(std::string deviceId) {
  if (!isDemo(deviceId)) {
    // Done before the wait, so the reported level falls at once, and before deviceId is moved
    // from.
    dropLevels(deviceId);
    recompute();
    co_await inner_->disconnect(std::move(deviceId));
    co_return;
  }
  setDemoLevel(0);
  if (disposed_) co_return;
  demoState_ = ToyConnectionState::disconnected;
  bus_.add(DeviceDisconnected{kDemoId});
}

void DemoDeviceBackend::sendScalar(const std::string& deviceId, int featureIndex, double value) {
  if (isDemo(deviceId)) {
    if (featureIndex == 0 && demoState_ == ToyConnectionState::connected) setDemoLevel(value);
    return;
  }
  const std::string key = deviceId + "/" + std::to_string(featureIndex);
  const double level = levelOf(value);
  // Zero is erased rather than stored, so outputs_ holds running features only.
  if (level != 0) {
    outputs_[key] = level;
  } else {
    outputs_.erase(key);
  }
  recompute();
  inner_->sendScalar(deviceId, featureIndex, value);
}

void DemoDeviceBackend::sendRotate(const std::string& deviceId, int featureIndex, double speed,
                                   bool clockwise) {
  if (!isDemo(deviceId)) inner_->sendRotate(deviceId, featureIndex, speed, clockwise);
}

void DemoDeviceBackend::sendLinear(const std::string& deviceId, int featureIndex, double position,
                                   int durationMs) {
  if (!isDemo(deviceId)) inner_->sendLinear(deviceId, featureIndex, position, durationMs);
}

void DemoDeviceBackend::stopDevice(const std::string& deviceId) {
  if (isDemo(deviceId)) {
    setDemoLevel(0);
    return;
  }
  dropLevels(deviceId);
  recompute();
  inner_->stopDevice(deviceId);
}

void DemoDeviceBackend::stopAll() {
  // Cleared before setDemoLevel(), whose recompute() then goes straight to 0. When the demo level
  // was already 0 that call returns early, so the recompute() after it does the work.
  outputs_.clear();
  setDemoLevel(0);
  recompute();
  inner_->stopAll();
}

void DemoDeviceBackend::readBattery(const std::string& deviceId) {
  if (isDemo(deviceId)) {
    bus_.add(DeviceBattery{kDemoId, kDemoBattery});
    return;
  }
  inner_->readBattery(deviceId);
}

void DemoDeviceBackend::subscribeSensor(const std::string& deviceId, int sensorIndex) {
  if (!isDemo(deviceId)) inner_->subscribeSensor(deviceId, sensorIndex);
}

void DemoDeviceBackend::unsubscribeSensor(const std::string& deviceId, int sensorIndex) {
  if (!isDemo(deviceId)) inner_->unsubscribeSensor(deviceId, sensorIndex);
}

QCoro::Task<> DemoDeviceBackend::dispose() {
  disposed_ = true;
  // The zero level goes out while the streams are still open. Forwarding ends before the inner
  // back end shuts down, so its last events are not passed on.
  setDemoLevel(0);
  forward_.cancel();
  co_await inner_->dispose();
  bus_.close();
  levels_.close();
  outputLevels_.close();
}

}  // namespace qv::toys
