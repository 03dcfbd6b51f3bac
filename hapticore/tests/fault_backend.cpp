/*
 * Puts a scripted fault in front of the operations of a wrapped table. A method fills a
 * CallRecord, enter() logs it and copies the matching fault into a Decision, and the faulty()
 * coroutine acts on that and, if nothing stops it, awaits the inner call. mutex_ is held only
 * while the script or the log is used, not through a delay or a hang. A call under way keeps its
 * own Decision, so set() and clear() reach later calls only.
 */
#include "hapticore/tests/fault_backend.h"

#include <stdexcept>
#include <utility>

namespace qv::hapticore::testing {

namespace {

// Parameters are taken by value because the coroutine can outlive the method that made it. The
// order of the checks decides how faults combine: with a 20 ms delay and fail set, the failure
// comes after 20 ms, while hang hides the throw, the failure and the inner call.
template <class T>
Call<T> faulty(bool fail, std::string text, bool hang, std::chrono::milliseconds delay,
               bool throwWhileRunning, std::optional<Call<T>> inner, T fallback) {
  if (delay.count() > 0) co_await toydev::async::sleepFor(delay);
  if (hang) co_await toydev::async::sleepForever();
  if (throwWhileRunning) throw std::runtime_error("injected fault");
  if (fail) co_return Outcome<T>::failure(classifiedError(std::move(text)));
  if (inner) co_return co_await std::move(*inner);
  co_return Outcome<T>::success(fallback);
}

// owner is only held: as a coroutine parameter it lives in the frame, so the back end outlasts the
// call it is still working on.
template <class T>
Call<T> keepUntilDone(Call<T> call, [[maybe_unused]] std::shared_ptr<Backend> owner) {
  co_return co_await std::move(call);
}

}  // namespace

// A macro, so that innerCall is evaluated only when inner_ is set; as a function argument it would
// go through the null pointer first. The inner Call is made even if the fault means it is never
// awaited.
#define QV_FAULTY(T, decision, innerCall, fallback)                               \
  do {                                                                            \
    std::optional<Call<T>> inner;                                                 \
    if (inner_) inner.emplace(innerCall);                                         \
    return faulty<T>(decision.fail, decision.text, decision.hang, decision.delay, \
                     decision.throwWhileRunning, std::move(inner), fallback);     \
  } while (0)

void FaultBackend::set(Op op, Fault f) {
  std::lock_guard lock(mutex_);
  faults_[op] = std::move(f);
}

void FaultBackend::clear(Op op) {
  std::lock_guard lock(mutex_);
  faults_.erase(op);
}

std::vector<CallRecord> FaultBackend::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? std::vector<CallRecord>{} : it->second;
}

FaultBackend::Decision FaultBackend::enter(Op op, CallRecord record) {
  record.at = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Logged before the fault is looked up, so a call that throws below still counts.
  calls_[op].push_back(record);
  Decision d;
  auto it = faults_.find(op);
  if (it == faults_.end()) return d;
  Fault& f = it->second;
  // Leaves before failTimes is touched, so a call that throws here uses up none of the failures.
  if (f.throwWhenCalled) throw std::runtime_error("injected fault");
  d.hang = f.hang;
  d.delay = f.delay;
  d.throwWhileRunning = f.throwWhileRunning;
  d.text = f.text;
  if (f.failAlways) d.fail = true;
  // With failTimes 2 the first two calls fail, leaving 1 and then 0, and the third gets through
  // unless failAlways is set.
  if (f.failTimes > 0) {
    --f.failTimes;
    d.fail = true;
  }
  return d;
}

Call<Unit> FaultBackend::startScan(bool user) {
  CallRecord r;
  r.user = user;
  const Decision d = enter(Op::StartScan, r);
  QV_FAULTY(Unit, d, inner_->startScan(user), Unit{});
}

Call<Unit> FaultBackend::stopScan() {
  const Decision d = enter(Op::StopScan, {});
  QV_FAULTY(Unit, d, inner_->stopScan(), Unit{});
}

Call<Unit> FaultBackend::sendOutput(uint32_t device, uint32_t feature, uint32_t type, double value,
                                    uint32_t duration) {
  // Both ways of sending thus share the log and the fault of Op::Send.
  return sendOutputCached(nullptr, device, feature, type, value, duration);
}

std::shared_ptr<const DeviceHandle> FaultBackend::deviceHandle(uint32_t device) {
  CallRecord r;
  r.device = device;
  // The Decision is ignored, as there is no coroutine to act on it: only throwWhenCalled shows,
  // though failTimes still counts down.
  enter(Op::DeviceHandle, r);
  return inner_ ? inner_->deviceHandle(device) : nullptr;
}

Call<Unit> FaultBackend::sendOutputCached(std::shared_ptr<const DeviceHandle> handle,
                                          uint32_t device, uint32_t feature, uint32_t type,
                                          double value, uint32_t duration) {
  CallRecord r;
  r.device = device;
  r.feature = feature;
  r.type = type;
  r.value = value;
  r.duration = duration;
  const Decision d = enter(Op::Send, r);
  QV_FAULTY(Unit, d, inner_->sendOutputCached(handle, device, feature, type, value, duration),
            Unit{});
}

Call<Unit> FaultBackend::stopDevice(uint32_t device) {
  CallRecord r;
  r.device = device;
  const Decision d = enter(Op::StopDevice, r);
  QV_FAULTY(Unit, d, inner_->stopDevice(device), Unit{});
}

Call<Unit> FaultBackend::stopAll() {
  const Decision d = enter(Op::StopAll, {});
  QV_FAULTY(Unit, d, inner_->stopAll(), Unit{});
}

Call<uint8_t> FaultBackend::readBattery(uint32_t device) {
  CallRecord r;
  r.device = device;
  const Decision d = enter(Op::ReadBattery, r);
  QV_FAULTY(uint8_t, d, inner_->readBattery(device), battery);
}

Call<int32_t> FaultBackend::readSensor(uint32_t device, uint32_t index, uint32_t type) {
  CallRecord r;
  r.device = device;
  r.feature = index;
  r.type = type;
  const Decision d = enter(Op::ReadSensor, r);
  QV_FAULTY(int32_t, d, inner_->readSensor(device, index, type), sensorValue);
}

Call<Unit> FaultBackend::subscribeSensor(uint32_t device, uint32_t index, uint32_t type) {
  CallRecord r;
  r.device = device;
  r.feature = index;
  r.type = type;
  const Decision d = enter(Op::Subscribe, r);
  QV_FAULTY(Unit, d, inner_->subscribeSensor(device, index, type), Unit{});
}

Call<Unit> FaultBackend::unsubscribeSensor(uint32_t device, uint32_t index, uint32_t type) {
  CallRecord r;
  r.device = device;
  r.feature = index;
  r.type = type;
  const Decision d = enter(Op::Unsubscribe, r);
  QV_FAULTY(Unit, d, inner_->unsubscribeSensor(device, index, type), Unit{});
}

Call<Unit> FaultBackend::disconnectDevice(uint32_t device) {
  CallRecord r;
  r.device = device;
  const Decision d = enter(Op::Disconnect, r);
  QV_FAULTY(Unit, d, inner_->disconnectDevice(device), Unit{});
}

Call<Unit> FaultBackend::shutdown() {
  // Comes before inner_ is given up, so if enter() throws, the wrapped table stays in place.
  const Decision d = enter(Op::Shutdown, {});
  // The wrapped back end ends with its engine: its timers belong to the
  // engine's I/O context, and a test may keep this table past the engine.
  std::shared_ptr<Backend> inner = std::exchange(inner_, nullptr);
  std::optional<Call<Unit>> call;
  if (inner) call.emplace(inner->shutdown());
  // Later operations find inner_ null and answer with their fallbacks; a second shutdown has
  // nothing left to forward.
  return keepUntilDone(
      faulty<Unit>(d.fail, d.text, d.hang, d.delay, d.throwWhileRunning, std::move(call), Unit{}),
      std::move(inner));
}

}  // namespace qv::hapticore::testing
