/*
 * Stands in for a real back end in tests by recording calls and acting out what the test has set
 * up. Apart from dispose(), each operation packs its arguments into a ToyCall and hands it to
 * asyncCall() or syncCall(), which stamp and record it, run onCall and then apply an outcome or a
 * throw rule. A call told to hang parks its coroutine in a shared Held record, queued by
 * operation, until release() or failHeld() resumes it. Nothing here locks, so a test must make its
 * calls, scripts and releases on one thread.
 */
#include "toys/testing/scripted_toy_backend.h"

#include <coroutine>

#include "toys/core/toy_values.h"

namespace qv::toys::testing {

std::string ToyCall::toString() const {
  std::string text = op + "(" + deviceId;
  // A negative index means the call has none, and it is left out: a plain stopAll at time 0 reads
  // "stopAll( @0ms)".
  if (index >= 0) text += "/" + std::to_string(index);
  if (op == "sendScalar" || op == "sendRotate" || op == "sendLinear") {
    text += " " + formatReal(value);
  }
  if (op == "sendRotate") text += clockwise ? " cw" : " ccw";
  if (op == "sendLinear") text += " " + std::to_string(durationMs) + "ms";
  // Microseconds are cut to whole milliseconds, so 120999 shows as 120ms.
  return text + " @" + std::to_string(at.count() / 1000) + "ms)";
}

// One call held until released.
struct ScriptedToyBackend::Held {
  // Null until the call suspends and cleared again before it is resumed, so one suspension is
  // resumed at most once.
  std::coroutine_handle<> waiter;
  std::exception_ptr error;
  bool released = false;
};

namespace scripted_detail {

struct HeldAwaiter {
  // Shares ownership of the Held record, which keeps the two raw pointers below valid for as long
  // as the awaiter exists.
  std::shared_ptr<void> keep;
  bool* released;
  std::coroutine_handle<>* waiter;
  bool await_ready() const noexcept { return *released; }
  void await_suspend(std::coroutine_handle<> h) noexcept { *waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace scripted_detail

ScriptedToyBackend::ScriptedToyBackend(Clock clock, base::Scheduler& scheduler)
    : clock_(std::move(clock)), scheduler_(scheduler) {}

ScriptedToyBackend::~ScriptedToyBackend() {
  // Ends parked calls while the members they may still touch exist.
  failHeld();
}

void ScriptedToyBackend::script(const std::string& op, Outcome outcome) {
  scripts_[op].push_back(std::move(outcome));
}

void ScriptedToyBackend::setDefault(const std::string& op, Outcome outcome) {
  defaults_[op] = std::move(outcome);
}

std::size_t ScriptedToyBackend::hanging(const std::string& op) const {
  auto it = held_.find(op);
  return it == held_.end() ? 0 : it->second.size();
}

void ScriptedToyBackend::release(const std::string& op, std::exception_ptr error) {
  auto it = held_.find(op);
  // With nothing held this does nothing, and a given error is dropped; it is not kept for a later
  // call.
  if (it == held_.end() || it->second.empty()) return;
  auto held = it->second.front();
  // The record leaves the queue and is fully set before resume(), because the resumed coroutine
  // runs inside this call and may come back into this object, for instance with another hanging
  // call.
  it->second.pop_front();
  held->error = std::move(error);
  held->released = true;
  if (auto h = std::exchange(held->waiter, nullptr)) h.resume();
}

void ScriptedToyBackend::failHeld() {
  // Works on a moved-out map, so a resumed coroutine that makes a new hanging call adds it to the
  // fresh held_ and does not disturb the loop. Such a new call stays held.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [op, queue] : held) {
    for (auto& h : queue) {
      h->error = std::make_exception_ptr(ToyConnectionLost(std::string("back end disposed")));
      h->released = true;
      if (auto w = std::exchange(h->waiter, nullptr)) w.resume();
    }
  }
}

void ScriptedToyBackend::emit(ToyBackendEvent event) {
  bus_.add(std::move(event));
}

std::vector<ToyCall> ScriptedToyBackend::callsOf(const std::string& op) const {
  std::vector<ToyCall> out;
  for (const auto& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

int ScriptedToyBackend::count(const std::string& op) const {
  int n = 0;
  for (const auto& c : calls_) n += c.op == op ? 1 : 0;
  return n;
}

ScriptedToyBackend::Outcome ScriptedToyBackend::nextOutcome(const std::string& op) {
  // Scripted outcomes are used up, the default is copied and stays: with A and B scripted and D as
  // default, four calls get A, B, D, D.
  auto& queue = scripts_[op];
  if (!queue.empty()) {
    Outcome o = std::move(queue.front());
    queue.pop_front();
    return o;
  }
  auto it = defaults_.find(op);
  return it == defaults_.end() ? Outcome::completes() : it->second;
}

// QCoro tasks start at once, so the call is recorded before the caller awaits the result. The
// ToyCall is taken by value to live in the coroutine's frame across suspensions.
QCoro::Task<> ScriptedToyBackend::asyncCall(ToyCall call) {
  call.at = clock_();
  calls_.push_back(call);
  if (onCall) onCall(call);
  // Chosen after onCall, so the hook can still script the outcome of the very call it is told
  // about.
  const Outcome outcome = nextOutcome(call.op);
  if (outcome.kind == Outcome::Kind::hang) {
    auto held = std::make_shared<Held>();
    // Queued only now, so a release() made from within onCall does not reach this call.
    held_[call.op].push_back(held);
    scripted_detail::HeldAwaiter awaiter{held, &held->released, &held->waiter};
    co_await awaiter;
    if (held->error) std::rethrow_exception(held->error);
    co_return;
  }
  if (outcome.delay.count() > 0) {
    // Rounds up to whole milliseconds, so a short delay does not vanish: 1 microsecond waits 1 ms,
    // 1500 wait 2 ms and 2000 also 2 ms.
    co_await scheduler_.delay(base::Millis((outcome.delay.count() + 999) / 1000));
  }
  if (outcome.kind == Outcome::Kind::fail) std::rethrow_exception(outcome.error);
}

void ScriptedToyBackend::syncCall(ToyCall call) {
  call.at = clock_();
  calls_.push_back(call);
  if (onCall) onCall(call);
  auto it = throws_.find(call.op);
  if (it == throws_.end()) return;
  // Copied before the rule may be erased. With times = 2 the first call leaves 1, the second
  // reaches 0 and removes the rule, and the third returns normally; -1 is not counted down.
  auto error = it->second.error;
  if (it->second.times > 0 && --it->second.times == 0) throws_.erase(it);
  std::rethrow_exception(error);
}

QCoro::Task<> ScriptedToyBackend::startScan() {
  return asyncCall({.op = "startScan"});
}
QCoro::Task<> ScriptedToyBackend::stopScan() {
  return asyncCall({.op = "stopScan"});
}
QCoro::Task<> ScriptedToyBackend::rescan() {
  return asyncCall({.op = "rescan"});
}
QCoro::Task<> ScriptedToyBackend::connect(std::string deviceId) {
  return asyncCall({.op = "connect", .deviceId = std::move(deviceId)});
}
QCoro::Task<> ScriptedToyBackend::disconnect(std::string deviceId) {
  return asyncCall({.op = "disconnect", .deviceId = std::move(deviceId)});
}

void ScriptedToyBackend::sendScalar(const std::string& deviceId, int featureIndex, double value) {
  syncCall({.op = "sendScalar", .deviceId = deviceId, .index = featureIndex, .value = value});
}
void ScriptedToyBackend::sendRotate(const std::string& deviceId, int featureIndex, double speed,
                                    bool clockwise) {
  // Designated initialisers must keep the order in which ToyCall declares its fields.
  syncCall({.op = "sendRotate",
            .deviceId = deviceId,
            .index = featureIndex,
            .value = speed,
            .clockwise = clockwise});
}
void ScriptedToyBackend::sendLinear(const std::string& deviceId, int featureIndex, double position,
                                    int durationMs) {
  syncCall({.op = "sendLinear",
            .deviceId = deviceId,
            .index = featureIndex,
            .value = position,
            .durationMs = durationMs});
}
void ScriptedToyBackend::stopDevice(const std::string& deviceId) {
  syncCall({.op = "stopDevice", .deviceId = deviceId});
}
void ScriptedToyBackend::stopAll() {
  syncCall({.op = "stopAll"});
}
void ScriptedToyBackend::readBattery(const std::string& deviceId) {
  syncCall({.op = "readBattery", .deviceId = deviceId});
}
void ScriptedToyBackend::subscribeSensor(const std::string& deviceId, int sensorIndex) {
  syncCall({.op = "subscribeSensor", .deviceId = deviceId, .index = sensorIndex});
}
void ScriptedToyBackend::unsubscribeSensor(const std::string& deviceId, int sensorIndex) {
  syncCall({.op = "unsubscribeSensor", .deviceId = deviceId, .index = sensorIndex});
}

QCoro::Task<> ScriptedToyBackend::dispose() {
  // Recorded directly, so neither onCall nor a scripted outcome applies to dispose.
  calls_.push_back({.op = "dispose", .at = clock_()});
  disposed_ = true;
  // The flag is set and the bus closed before held calls are failed, so code resumed by failHeld()
  // already finds the back end disposed.
  bus_.close();
  failHeld();
  co_return;
}

ToyDevice testToy(const std::string& id, std::vector<ToyFeatureKind> kinds,
                  ToyConnectionState state, std::string hardwareId, std::string name) {
  ToyDevice d;
  d.id = id;
  d.name = name.empty() ? "Toy " + id : std::move(name);
  d.state = state;
  d.hardwareId = std::move(hardwareId);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // A feature's index is its position in kinds, so two kinds give features 0 and 1.
    d.features.emplace_back(static_cast<int>(i), kinds[i], 20);
  }
  return d;
}

}  // namespace qv::toys::testing
