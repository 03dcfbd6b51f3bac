/*
 * Adapts one account's conversations service to the interface the friend-call controller works
 * with. Call actions, state and events are handed straight to the service's call controller, while
 * group names are looked up in the service's groups. The adapter keeps no call state of its own,
 * so two adapters over one service show the same calls.
 */
#include "social/friend_calls_backend.h"

#include "conversations/conversations_service.h"
#include "friends/friends_repository.h"

namespace qv::chats {

namespace {

class ServiceCallsBackend final : public FriendCallsBackend {
 public:
  explicit ServiceCallsBackend(conv::ConversationsService& service)
      : service_(service), calls_(service.calls()) {}

  // The service's address, not the adapter's: two backendOf() results for one service count as the
  // same source, which the inherited default would tell apart.
  const void* source() const override { return &service_; }

  const calls::CallState& callState() const override { return calls_.state(); }
  base::Broadcast<calls::CallState>& callChanges() override { return calls_.changes(); }
  base::Broadcast<calls::CallEnd>& callEnds() override { return calls_.ends(); }
  base::Broadcast<CallInfo>& busyRejected() override { return calls_.busyRejected(); }
  base::Broadcast<std::vector<CallInfo>>& joinableChanges() override {
    return calls_.joinableChanges();
  }
  std::vector<CallInfo> joinableCalls() const override { return calls_.joinableCalls(); }

  QCoro::Task<CallInfo> ring(std::string convId) override { return calls_.ring(std::move(convId)); }
  QCoro::Task<CallInfo> accept() override { return calls_.accept(); }
  QCoro::Task<CallInfo> takeOver() override { return calls_.takeOver(); }
  QCoro::Task<CallInfo> join(std::string callId) override { return calls_.join(std::move(callId)); }
  QCoro::Task<> decline() override { return calls_.decline(); }
  QCoro::Task<> cancel() override { return calls_.cancel(); }
  QCoro::Task<> hangup(bool externalCall) override { return calls_.hangup(externalCall); }
  QCoro::Task<calls::CallReassert> reassert() override { return calls_.reassert(); }
  QCoro::Task<> whenCaughtUp() override { return calls_.whenCaughtUp(); }
  void movedElsewhere() override { calls_.movedElsewhere(); }

  std::string groupName(const std::string& convId) const override {
    // An id without a known group is no error; the caller gets "" and has to choose its own
    // wording.
    const auto group = service_.groups().byId(convId);
    return group ? group->name : std::string();
  }

 private:
  // Plain references that keep nothing alive; calls_ is obtained from service_, so it must stay
  // declared after it.
  conv::ConversationsService& service_;
  calls::CallController& calls_;
};

}  // namespace

std::shared_ptr<FriendCallsBackend> backendOf(conv::ConversationsService& service) {
  return std::make_shared<ServiceCallsBackend>(service);
}

}  // namespace qv::chats
