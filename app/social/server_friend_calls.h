// The application's controller of friend and group calls. It turns the
// account's call state into what the screens present, connects the call's
// media through the composition root's join and leave hooks (retrying on a
// jittered ladder within a budget, waiting for the foreground or for
// another application's call), remembers the call across a restart, keeps
// the desktop's incoming-call alert in step with the server's rings, and
// logs every decision to the call diagnostics.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/value_notifier.h"
#include "calls/call_alert_bridge.h"
#include "calls/call_controller.h"
#include "social/friend_call_errors.h"

namespace qv::conv {
class ConversationsService;
struct ConvFriend;
}  // namespace qv::conv
namespace qv::persistence {
class AppPersistence;
}

namespace qv::chats {

using conv::CallInfo;
class CallLifecycle;
class FriendCallsBackend;

// The call as the screens present it. The call is shared, so a change of
// call is seen by identity.
struct FriendCallState {
  calls::CallPhase phase = calls::CallPhase::idle;
  std::shared_ptr<const CallInfo> call;
  bool here = false;  // joined on this device

  bool isMine() const noexcept {
    return phase == calls::CallPhase::active ? here : phase != calls::CallPhase::idle;
  }
  bool sameAs(const FriendCallState& o) const noexcept {
    return phase == o.phase && call == o.call && here == o.here;
  }
};

struct FriendCallTuning {
  base::Millis answerRetryStep{1000};
  std::chrono::microseconds mediaRetryBudget{std::chrono::seconds(180)};
  std::chrono::microseconds mediaRetryUnit{std::chrono::seconds(1)};
  base::Millis foregroundWaitSlice{70000};
  base::Millis answerWatchdog{8000};
  base::Millis externalCallRecheck{2000};
  base::Millis orphanWait{25000};
  base::Millis orphanWaitAfterAnswer{45000};
  base::Millis restartDelay{1500};
  std::int64_t reassertSpacingUs = 1'499'999;  // reasserts further apart than this
};

// Whether another application's call holds the audio, and what holds it.
struct ExternalCallQuery {
  std::function<QCoro::Task<bool>()> query;
  std::function<std::string()> source;
};

struct FriendCallHooks {
  // Connects the call's media; fails with CallMediaNeedsForeground,
  // CallMediaFailure or anything else.
  std::function<QCoro::Task<>(CallInfo call)> join;
  // Leaves the call's voice room; its errors are ignored.
  std::function<QCoro::Task<>()> leave;
  // The call joined here changed (members, keys, end deadline).
  std::function<void(const CallInfo& call)> callUpdated;
};

struct FriendCallOptions {
  FriendCallTuning tuning;
  // Null: always in front.
  CallLifecycle* lifecycle = nullptr;
  // Unset: the process-wide guard of other applications' calls.
  ExternalCallQuery externalCalls;
  // Uniform in [0, 1); unset: one process-wide generator.
  std::function<double()> jitter;
};

class ServerFriendCalls {
 public:
  static constexpr const char* kRejoinKey = "friend_call.rejoin";
  static constexpr const char* kCouldNotReconnect = "Call ended: could not reconnect";
  static constexpr const char* kContinuedElsewhere = "Call continued on another device";
  static constexpr const char* kNoLongerAvailable = "The call is no longer available.";
  static constexpr const char* kCouldNotAnswer =
      "The call could not be answered. Check your connection and call back.";
  static constexpr const char* kNeverReached =
      "Call ended (missed or cancelled): the call could not be reached. Check your connection "
      "and call back.";
  static constexpr std::size_t kCauseLimit = 200;

  using Hooks = FriendCallHooks;
  using Options = FriendCallOptions;

  // Everything given outlives the controller.
  ServerFriendCalls(Hooks hooks, persistence::AppPersistence& store,
                    calls::alert::PluginRingtonePlayer& ringtone,
                    calls::alert::IncomingCallUi& alert, base::Scheduler& scheduler,
                    const base::Clock& clock, Options options = {});
  ~ServerFriendCalls();
  ServerFriendCalls(const ServerFriendCalls&) = delete;
  ServerFriendCalls& operator=(const ServerFriendCalls&) = delete;

  base::ValueNotifier<FriendCallState>& state() { return state_; }
  base::ValueNotifier<bool>& connecting() { return connecting_; }
  // Running group calls of the user's groups that this device may join, by
  // conversation id.
  base::ValueNotifier<std::map<std::string, CallInfo>>& joinable() { return joinable_; }
  base::Broadcast<calls::CallEnd>& ends() { return ends_; }
  base::Broadcast<CallFailure>& failures() { return failures_; }

  // Ends conflicting activity (a live room, a stream) before a call.
  void setBeforeCall(std::function<QCoro::Task<>()> beforeCall) {
    beforeCall_ = std::move(beforeCall);
  }

  // The signed-in account, or none.
  void bind(std::shared_ptr<FriendCallsBackend> backend);
  void bind(conv::ConversationsService* service);

  QCoro::Task<> startCall(conv::ConvFriend peer);
  QCoro::Task<> startGroupCall(std::string convId);
  QCoro::Task<> joinGroupCall(std::string callId);
  QCoro::Task<> answerCall();
  QCoro::Task<> declineCall();
  QCoro::Task<> hangUp(bool externalCall = false);
  QCoro::Task<> cancelCall();
  QCoro::Task<> takeOverCall();
  std::string groupName(const std::string& convId) const;
  QCoro::Task<> reassertCall();
  QCoro::Task<> whenCaughtUp();
  void movedElsewhere();

  // Media recovery, called when the call's transport ended.
  void restartMedia(std::string reason);
  QCoro::Task<> giveUp();
  void appResumed();

  QCoro::Task<> dispose();

  bool mediaRunning() const { return mediaRunning_; }
  bool disposed() const { return disposed_; }

  // The delay before the next attempt after failed attempt n, for jitter r
  // in [0, 1): the unit times the ladder factor times (0.75 + 0.5 r).
  static std::chrono::microseconds retryDelay(int n, double r, std::chrono::microseconds unit);

 private:
  struct ForegroundWaiter;
  struct MediaRun;

  void apply(const calls::CallState& next);
  FriendCallState present() const;
  void publish();
  void setConnecting(bool value);
  void setJoinable(const std::vector<CallInfo>& calls);
  std::string ringName(const CallInfo& call) const;
  void onBusyRejected(const CallInfo& call);
  QCoro::Task<> loadRejoin();
  QCoro::Task<> endRemembered(std::string callId);
  QCoro::Task<> answer();
  QCoro::Task<> refuseDuringExternalCall(const char* action);
  QCoro::Task<> startRing(std::string convId);
  QCoro::Task<> runBeforeCall();
  std::shared_ptr<FriendCallsBackend> requireBackend() const;

  // Media.
  QCoro::Task<> startMedia(std::shared_ptr<const CallInfo> call);
  QCoro::Task<> mediaLoop(std::shared_ptr<const CallInfo> call);
  QCoro::Task<bool> holdForForeground(MediaRun& run);
  QCoro::Task<bool> waitForeground(std::chrono::microseconds limit);
  QCoro::Task<> failMedia(std::shared_ptr<const CallInfo> call, std::string uuid);
  bool stillCurrent(const CallInfo& call) const;
  bool foreground() const;
  void ensureLifecycle();
  void wakeWaiters();
  // The budget runs from the first trouble of a run.
  void startWatch(MediaRun& run) const;
  std::chrono::microseconds remaining(const MediaRun& run) const;
  std::int64_t nowUs() const { return clock_.monotonicUs(); }

  // The system alert.
  void onSystemUi(const calls::alert::CallUiEvent& event);
  QCoro::Task<> answerFromNative(std::string uuid);
  QCoro::Task<> collectPending();
  void noteNativeRing(const std::string& uuid);
  void armOrphanTimer(base::Millis wait);
  void endOrphans();
  void endAlert(calls::alert::CallEndReason reason, std::string uuid);

  // Starts a task nobody awaits; its errors are dropped.
  void spawn(QCoro::Task<> task);
  void emitFailure(CallFailure failure);

  Hooks hooks_;
  persistence::AppPersistence& store_;
  calls::alert::PluginRingtonePlayer& ringtone_;
  calls::alert::IncomingCallUi& alert_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  FriendCallTuning tuning_;
  CallLifecycle* lifecycle_;
  ExternalCallQuery externalCalls_;
  std::function<double()> jitter_;
  std::function<QCoro::Task<>()> beforeCall_;

  base::ValueNotifier<FriendCallState> state_;
  base::ValueNotifier<bool> connecting_{false};
  base::ValueNotifier<std::map<std::string, CallInfo>> joinable_;
  base::Broadcast<calls::CallEnd> ends_;
  base::Broadcast<CallFailure> failures_;

  FriendCallState current_;
  std::shared_ptr<FriendCallsBackend> backend_;
  std::vector<base::Subscription> backendSubscriptions_;
  base::Subscription alertSubscription_;
  bool alertSubscribed_ = false;

  std::optional<std::string> mediaCallId_;
  std::optional<std::string> rejoinCallId_;
  std::optional<std::string> ringUuid_;
  std::optional<std::string> answeredUuid_;
  std::vector<std::string> answeredUuids_;
  std::optional<std::string> pendingAnswerUuid_;
  std::optional<std::string> pendingDeclineUuid_;
  std::vector<std::string> nativeRingUuids_;  // in the order they came
  std::vector<std::string> blockedAnswerUuids_;
  base::TimerHandle orphanTimer_;
  base::TimerHandle answerWatchdog_;
  base::TimerHandle restartTimer_;
  std::optional<base::SharedResult<>> answerInFlight_;
  bool mediaRunning_ = false;
  bool movedAway_ = false;
  bool audioActive_ = false;
  std::vector<std::shared_ptr<ForegroundWaiter>> foregroundWaiters_;
  base::Subscription lifecycleSubscription_;
  bool lifecycleListening_ = false;
  bool rejoinLoaded_ = false;
  bool pendingCollected_ = false;
  bool reassertInFlight_ = false;
  std::optional<std::int64_t> lastReassertUs_;
  bool disposed_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::chats
