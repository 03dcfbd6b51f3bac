// What the friend-call controller uses of one signed-in account: its call
// state machine and the names of its groups. The product's backend is the
// account's conversations service; tests script their own.
#pragma once

#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "calls/call_controller.h"

namespace qv::conv {
class ConversationsService;
}

namespace qv::chats {

using conv::CallInfo;

class FriendCallsBackend {
 public:
  virtual ~FriendCallsBackend() = default;

  // What the backend stands for: binding a backend of the same source
  // again changes nothing.
  virtual const void* source() const { return this; }

  virtual const calls::CallState& callState() const = 0;
  virtual base::Broadcast<calls::CallState>& callChanges() = 0;
  virtual base::Broadcast<calls::CallEnd>& callEnds() = 0;
  virtual base::Broadcast<CallInfo>& busyRejected() = 0;
  virtual base::Broadcast<std::vector<CallInfo>>& joinableChanges() = 0;
  virtual std::vector<CallInfo> joinableCalls() const = 0;

  virtual QCoro::Task<CallInfo> ring(std::string convId) = 0;
  virtual QCoro::Task<CallInfo> accept() = 0;
  virtual QCoro::Task<CallInfo> takeOver() = 0;
  virtual QCoro::Task<CallInfo> join(std::string callId) = 0;
  virtual QCoro::Task<> decline() = 0;
  virtual QCoro::Task<> cancel() = 0;
  virtual QCoro::Task<> hangup(bool externalCall) = 0;
  virtual QCoro::Task<calls::CallReassert> reassert() = 0;
  virtual QCoro::Task<> whenCaughtUp() = 0;
  virtual void movedElsewhere() = 0;

  // The group's display name; "" when unknown.
  virtual std::string groupName(const std::string& convId) const = 0;
};

// The account's conversations service: its call controller and groups.
// The service outlives the backend.
std::shared_ptr<FriendCallsBackend> backendOf(conv::ConversationsService& service);

}  // namespace qv::chats
