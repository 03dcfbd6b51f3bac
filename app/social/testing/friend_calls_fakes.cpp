/*
 * Stands in for the calls server, the incoming-call alert and the key-value store, so tests can
 * drive the controller and read back what it asked for. Backend operations pass through perform(),
 * which records an entry and then plays the next scripted outcome. Those that yield a call return
 * currentCall() afterwards, so a script can change the state first. The alert and the store record
 * text entries of their own, and the store can be switched to fail.
 */
#include "social/testing/friend_calls_fakes.h"

#include <algorithm>
#include <stdexcept>

namespace qv::chats::testing {

// Builds a call between "me" and "bo", with placedByMe choosing who is the caller. The id also
// names the room: "c1" gives "room-c1".
CallInfo testCall(const std::string& id, bool placedByMe, bool video) {
  CallInfo call;
  call.id = id;
  call.convId = "d-bo";
  call.callerId = placedByMe ? "me" : "bo";
  call.callerName = placedByMe ? "Me" : "Bo";
  call.calleeId = placedByMe ? "bo" : "me";
  call.calleeName = placedByMe ? "Bo" : "Me";
  call.roomId = "room-" + id;
  call.video = video;
  return call;
}

CallInfo testGroupCall(const std::string& id, std::vector<std::string> members, bool placedByMe) {
  CallInfo call = testCall(id, placedByMe);
  call.convId = "g1";
  call.isGroup = true;
  call.calleeId.clear();
  call.calleeName.clear();
  call.memberIds = std::move(members);
  return call;
}

void FakeFriendCallsBackend::setState(calls::CallState state) {
  // Stored before it is emitted, so a listener that reads the state back sees the new one.
  state_ = std::move(state);
  changes_.emit(state_);
}

void FakeFriendCallsBackend::setJoinable(std::vector<CallInfo> calls) {
  joinable_ = std::move(calls);
  joinableChanges_.emit(joinable_);
}

// Matches the bare operation or the operation followed by a space: "ring" counts "ring d-bo" but
// would not count "ringing". Likewise "hangup" covers "hangup external".
int FakeFriendCallsBackend::count(const std::string& op) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c == op || c.starts_with(op + " ");
  }));
}

std::string FakeFriendCallsBackend::groupName(const std::string& convId) const {
  const auto it = groupNames.find(convId);
  return it == groupNames.end() ? std::string() : it->second;
}

// The entry is recorded first, so a test can see an operation that is still delayed. Scripts are
// looked up by op, not by the entry with its arguments, and without one the operation succeeds at
// once.
QCoro::Task<> FakeFriendCallsBackend::perform(std::string op, std::string entry) {
  calls.push_back(std::move(entry));
  OpScript outcome;
  if (auto it = scripts_.find(op); it != scripts_.end() && !it->second.empty()) {
    // Taken off the queue before the delay, so overlapping operations of one kind get separate
    // outcomes.
    outcome = it->second.front();
    it->second.pop_front();
  }
  if (outcome.delay.count() > 0) co_await scheduler_.delay(outcome.delay);
  // Runs before the errors are thrown, so a script can change the state and still let the
  // operation fail.
  if (outcome.then) outcome.then();
  if (outcome.error) throw *outcome.error;
  if (outcome.otherError) std::rethrow_exception(outcome.otherError);
}

QCoro::Task<CallInfo> FakeFriendCallsBackend::ring(std::string convId) {
  auto run = perform("ring", "ring " + convId);
  co_await std::move(run);
  CallInfo call = currentCall();
  // Fills in the conversation that was asked for when the state's call names none.
  if (call.convId.empty()) call.convId = convId;
  co_return call;
}

QCoro::Task<CallInfo> FakeFriendCallsBackend::accept() {
  auto run = perform("accept", "accept");
  co_await std::move(run);
  co_return currentCall();
}

QCoro::Task<CallInfo> FakeFriendCallsBackend::takeOver() {
  auto run = perform("takeOver", "takeOver");
  co_await std::move(run);
  co_return currentCall();
}

QCoro::Task<CallInfo> FakeFriendCallsBackend::join(std::string callId) {
  auto run = perform("join", "join " + callId);
  co_await std::move(run);
  co_return currentCall();
}

QCoro::Task<> FakeFriendCallsBackend::decline() {
  auto run = perform("decline", "decline");
  co_await std::move(run);
}

QCoro::Task<> FakeFriendCallsBackend::cancel() {
  auto run = perform("cancel", "cancel");
  co_await std::move(run);
}

QCoro::Task<> FakeFriendCallsBackend::hangup(bool externalCall) {
  auto run = perform("hangup", externalCall ? "hangup external" : "hangup");
  co_await std::move(run);
}

QCoro::Task<calls::CallReassert> FakeFriendCallsBackend::reassert() {
  auto run = perform("reassert", "reassert");
  co_await std::move(run);
  co_return reassertResult;
}

QCoro::Task<> FakeFriendCallsBackend::whenCaughtUp() {
  auto run = perform("whenCaughtUp", "whenCaughtUp");
  co_await std::move(run);
}

QCoro::Task<> FakeIncomingCallUi::reportIncoming(std::string callerName, std::string uuid) {
  calls.push_back("report " + callerName + " " + uuid);
  co_return;
}

QCoro::Task<> FakeIncomingCallUi::update(std::string callerName, std::string uuid) {
  calls.push_back("update " + callerName + " " + uuid);
  co_return;
}

QCoro::Task<> FakeIncomingCallUi::end(calls::alert::CallEndReason reason, std::string uuid) {
  calls.push_back("end " + std::string(calls::alert::nameOf(reason)) + " " + uuid);
  co_return;
}

QCoro::Task<std::vector<calls::alert::CallUiPush>> FakeIncomingCallUi::takePendingPushes() {
  calls.push_back("takePendingPushes");
  // Hands over the pushes and leaves the list empty, so a second take yields nothing new.
  co_return std::exchange(pendingPushes, {});
}

// A plain prefix match, so a longer prefix narrows the count: "update Bo" leaves out updates for a
// caller named "Al".
int FakeIncomingCallUi::count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

QCoro::Task<std::optional<std::string>> MemoryPlainStore::read(std::string key) {
  // Reads are not recorded in operations. A missing key gives no value, while a failing store
  // throws.
  if (failing) throw std::runtime_error("store unavailable");
  const auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return std::string(it->second);
}

QCoro::Task<void> MemoryPlainStore::write(std::string key, std::string value) {
  // Recorded before the failure check: a failed write still shows in operations but leaves values
  // unchanged.
  operations.push_back("write " + key + " " + value);
  if (failing) throw std::runtime_error("store unavailable");
  values[key] = value;
  co_return;
}

QCoro::Task<void> MemoryPlainStore::remove(std::string key) {
  // Follows the same order as write(). Removing an absent key leaves just the entry.
  operations.push_back("remove " + key);
  if (failing) throw std::runtime_error("store unavailable");
  values.erase(key);
  co_return;
}

}  // namespace qv::chats::testing
