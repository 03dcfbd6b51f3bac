/*
 * Plays a camera and a tracker from fields that a test sets, and records what the service asks of
 * them. Camera and engine append to one CallLog, so entries from both can be compared in order.
 * The engine registers itself in its FakeTrackerState on construction and clears that pointer on
 * destruction; the shared state stays readable afterwards.
 */
#include "vision/testing/fake_camera_bridge.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qv::tracking::testing {

QCoro::Task<std::vector<CameraDevice>> FakeCameraBridge::list() {
  log_->push_back("list");
  if (listFails) throw base::PlatformChannelError::answered("camera", "enumeration failed");
  co_return std::vector<CameraDevice>(cameras);
}

QCoro::Task<bool> FakeCameraBridge::requestPermission() {
  log_->push_back("permission");
  co_return permission;
}

QCoro::Task<CameraStarted> FakeCameraBridge::start(CameraStartRequest request) {
  log_->push_back("start");
  ++starts;
  lastStart = request;
  if (startDelay.count() > 0) co_await scheduler_.delay(startDelay);
  // Read after the delay, so a test can still set or clear the failure while the start is waiting.
  if (startFailure) throw *startFailure;
  co_return CameraStarted{42, request.width, request.height, 0};
}

// stops counts attempts at once, while the log gets its entry after the delay, as "stop" or "stop
// failed".
QCoro::Task<> FakeCameraBridge::stop() {
  ++stops;
  if (stopDelay.count() > 0) co_await scheduler_.delay(stopDelay);
  if (stopFailures != 0) {
    if (stopFailures > 0) --stopFailures;
    log_->push_back("stop failed");
    throw base::PlatformChannelError::answered("camera", "device busy");
  }
  log_->push_back("stop");
}

QCoro::Task<bool> FakeCameraBridge::lockAuto(bool locked) {
  log_->push_back(locked ? "lockAuto on" : "lockAuto off");
  co_return true;
}

QCoro::Task<> FakeCameraBridge::setIndicator(bool on) {
  indicator = on;
  co_return;
}

QCoro::Task<std::optional<std::string>> FakeCameraBridge::fault() {
  if (faultFails) throw base::PlatformChannelError::answered("camera", "status failed");
  co_return std::optional<std::string>(faultText);
}

void FakeTrackerState::publish(const BallPacket& packet) {
  // Emitting needs the live engine, so publishing after its destruction fails loudly instead of
  // using a dangling pointer.
  if (!engine) throw std::logic_error("the engine is gone");
  TrackerResult r;
  r.packet = packet;
  engine->results().emit(r);
}

FakeTrackerEngine::FakeTrackerEngine(CallLog log, std::int64_t handle,
                                     std::shared_ptr<FakeTrackerState> state)
    : log_(std::move(log)), handle_(handle), state_(std::move(state)) {
  state_->engine = this;
}

FakeTrackerEngine::~FakeTrackerEngine() {
  state_->engine = nullptr;
  state_->destroyed = true;
}

std::optional<SmallImage> FakeTrackerEngine::readSmall() {
  return SmallImage{2, 1, std::vector<std::uint8_t>(8, 1)};
}

void FakeTrackerEngine::startAutotune(int windowMs) {
  ++state_->autotuneStarts;
  // Makes a test fail when the service asks for another recording length; the start has been
  // counted by then.
  if (windowMs != 5000) throw std::logic_error("the window is 5 s");
}

std::optional<Json> FakeTrackerEngine::takeAutotuneReport() {
  if (state_->reportFails) throw std::runtime_error("the auto-tune report is not UTF-8 JSON");
  return state_->report;
}

QCoro::Task<> FakeTrackerEngine::dispose() {
  // Logged for the first call alone, so a repeated dispose does not disturb the order tests
  // compare.
  if (!state_->disposed) log_->push_back("dispose " + std::to_string(handle_));
  state_->disposed = true;
  co_return;
}

}  // namespace qv::tracking::testing
