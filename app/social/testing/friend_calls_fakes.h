// Scripted stand-ins for what the friend-call controller talks to: the
// account's call state machine, the desktop's call alert and the plain
// store.
#pragma once

#include <QCoroTask>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "calls/call_alert_bridge.h"
#include "conversations/conversations_exception.h"
#include "persistence/app_persistence.h"
#include "social/friend_calls_backend.h"

namespace qv::chats::testing {

// A one-to-one call between "me" and Bo, and a group call in "g1".
CallInfo testCall(const std::string& id, bool placedByMe = false, bool video = false);
CallInfo testGroupCall(const std::string& id, std::vector<std::string> members = {},
                       bool placedByMe = false);

// How one operation of the fake ends: after a delay, with a failure or
// not, with something done just before.
struct OpScript {
  base::Millis delay{0};
  std::optional<conv::ConversationsException> error;
  std::exception_ptr otherError;
  std::function<void()> then;
};

class FakeFriendCallsBackend final : public FriendCallsBackend {
 public:
  explicit FakeFriendCallsBackend(base::Scheduler& scheduler) : scheduler_(scheduler) {}

  // The controller's state, announced on its changes.
  void setState(calls::CallState state);
  void end(calls::CallEnd end) { ends_.emit(end); }
  void rejectBusy(const CallInfo& call) { busy_.emit(call); }
  void setJoinable(std::vector<CallInfo> calls);
  // The next run of `op` ("ring", "accept", "takeOver", "join", "decline",
  // "cancel", "hangup", "reassert", "whenCaughtUp") ends as scripted;
  // unscripted runs succeed at once.
  void script(const std::string& op, OpScript outcome) { scripts_[op].push_back(outcome); }
  int count(const std::string& op) const;

  // Every operation as it was asked for ("ring d-ann", "hangup external").
  std::vector<std::string> calls;
  std::map<std::string, std::string> groupNames;
  calls::CallReassert reassertResult = calls::CallReassert::ok;

  const calls::CallState& callState() const override { return state_; }
  base::Broadcast<calls::CallState>& callChanges() override { return changes_; }
  base::Broadcast<calls::CallEnd>& callEnds() override { return ends_; }
  base::Broadcast<CallInfo>& busyRejected() override { return busy_; }
  base::Broadcast<std::vector<CallInfo>>& joinableChanges() override { return joinableChanges_; }
  std::vector<CallInfo> joinableCalls() const override { return joinable_; }

  QCoro::Task<CallInfo> ring(std::string convId) override;
  QCoro::Task<CallInfo> accept() override;
  QCoro::Task<CallInfo> takeOver() override;
  QCoro::Task<CallInfo> join(std::string callId) override;
  QCoro::Task<> decline() override;
  QCoro::Task<> cancel() override;
  QCoro::Task<> hangup(bool externalCall) override;
  QCoro::Task<calls::CallReassert> reassert() override;
  QCoro::Task<> whenCaughtUp() override;
  void movedElsewhere() override { calls.push_back("movedElsewhere"); }
  std::string groupName(const std::string& convId) const override;

 private:
  QCoro::Task<> perform(std::string op, std::string entry);
  CallInfo currentCall() const { return state_.call.value_or(CallInfo{}); }

  base::Scheduler& scheduler_;
  calls::CallState state_;
  std::vector<CallInfo> joinable_;
  std::map<std::string, std::deque<OpScript>> scripts_;
  base::Broadcast<calls::CallState> changes_;
  base::Broadcast<calls::CallEnd> ends_;
  base::Broadcast<CallInfo> busy_;
  base::Broadcast<std::vector<CallInfo>> joinableChanges_;
};

// The desktop's call alert: records what it is asked and delivers the
// events a test injects.
class FakeIncomingCallUi final : public calls::alert::IncomingCallUi {
 public:
  QCoro::Task<> reportIncoming(std::string callerName, std::string uuid) override;
  QCoro::Task<> update(std::string callerName, std::string uuid) override;
  QCoro::Task<> end(calls::alert::CallEndReason reason, std::string uuid) override;
  QCoro::Task<std::vector<calls::alert::CallUiPush>> takePendingPushes() override;
  QCoro::Task<std::optional<std::string>> voipToken() override { co_return std::nullopt; }
  base::Broadcast<calls::alert::CallUiEvent>& events() override { return events_; }

  void inject(const calls::alert::CallUiEvent& event) { events_.emit(event); }

  // "report <name> <uuid>", "update <name> <uuid>", "end <reason> <uuid>".
  std::vector<std::string> calls;
  std::vector<calls::alert::CallUiPush> pendingPushes;
  int count(const std::string& prefix) const;

 private:
  base::Broadcast<calls::alert::CallUiEvent> events_;
};

// The plain store in memory; failing on request.
class MemoryPlainStore final : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;

  std::map<std::string, std::string> values;
  bool failing = false;
  std::vector<std::string> operations;  // "write k v", "remove k"
};

}  // namespace qv::chats::testing
