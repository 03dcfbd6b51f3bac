// The signalling state machine of friend and group calls for one account
// on one server: server call events and the user's actions become one
// CallState; ends are announced, concurrent rings answered busy, joinable
// group calls listed, and the view repaired after reconnects. No media:
// whoever runs the call media follows its streams.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "calls/call_values.h"
#include "conversations/conv_events.h"

namespace qv::conv {
// Declarations are enough here, since the class only holds a reference to the transport and names
// the exception in a function signature. Code that calls either needs the full type.
class ConversationsTransport;
class ConversationsException;
}  // namespace qv::conv

namespace qv::calls {

class CallController {
 public:
  // The std::int64_t constants share the unit of localNow() and can be compared with differences
  // of clock readings. The base::Millis ones are a separate type.
  static constexpr base::Millis kRingRetryDelay{1500};
  static constexpr base::Millis kStaleRingExtra{5000};
  static constexpr base::Millis kStaleRingSnapshotGrace{4000};
  static constexpr base::Millis kCatchUpGrace{3000};
  static constexpr std::int64_t kReassertEveryMs = 6000;
  static constexpr std::int64_t kCatchUpMaxWaitMs = 4999;
  static constexpr std::int64_t kCatchUpSettleMs = 900;
  static constexpr std::int64_t kGhostRingWaitMs = 3000;
  static constexpr std::int64_t kDefaultRingMs = 45000;
  static constexpr base::Millis kPoll{100};
  // One day: 24 * 60 * 60 * 1000 ms.
  static constexpr std::int64_t kClockBoundMs = 86'400'000;
  // A number of entries, not a time.
  static constexpr std::size_t kHandledIds = 32;

  // The transport, scheduler and clock are kept as references, so all three must outlive the
  // controller. The account id comes as a function because me() asks for it afresh at each call.
  CallController(std::function<std::optional<std::string>()> myId,
                 conv::ConversationsTransport& client, base::Scheduler& scheduler,
                 const base::Clock& clock);
  ~CallController();
  // Deleting the copies also leaves the class without implicit moves, so a controller keeps one
  // address for life.
  CallController(const CallController&) = delete;
  CallController& operator=(const CallController&) = delete;

  // Refers to the live state, which can change while a caller is suspended in a coroutine. Copy it
  // to keep a fixed picture across a co_await.
  const CallState& state() const { return state_; }
  base::Broadcast<CallState>& changes() { return changes_; }
  base::Broadcast<CallEnd>& ends() { return ends_; }
  base::Broadcast<CallInfo>& busyRejected() { return busyRejected_; }
  base::Broadcast<std::vector<CallInfo>>& joinableChanges() { return joinableChanges_; }
  // Returned by value, so the caller's list stays as it was when later calls come or go.
  std::vector<CallInfo> joinableCalls() const;

  // The id is taken by value because a coroutine stores its parameters in its frame. A reference
  // could dangle once the caller's string is gone and the task is still suspended.
  QCoro::Task<CallInfo> ring(std::string convId);
  QCoro::Task<CallInfo> accept();
  QCoro::Task<CallInfo> takeOver();
  QCoro::Task<CallInfo> join(std::string callId);
  QCoro::Task<> decline();
  QCoro::Task<> cancel();
  QCoro::Task<> hangup(bool externalCall = false);
  QCoro::Task<CallReassert> reassert();
  QCoro::Task<> whenCaughtUp();
  void movedElsewhere();

  void reset();
  void dispose();

  // Server time as learnt from snapshots, else local time.
  std::int64_t serverNow() const;
  bool clockKnown() const { return clockKnown_; }

 private:
  bool isCurrent(const CallInfo& call) const;
  bool ringsMe(const CallInfo& call) const;
  bool inCall(const CallInfo& call) const;
  // Static and const on both sides: the result is a new value, and neither the inputs nor state_
  // change here.
  static CallInfo merge(const CallInfo& base, const CallInfo& update);
  void applyParticipants(const CallInfo& call);
  void set(CallState next);
  void end(const CallInfo& call, CallEndReason reason, bool local);
  void endIfCurrent(const CallInfo& call, CallEndReason reason);
  void letGo(const CallInfo& call);
  void handle(const CallInfo& callId);
  bool handled(const std::string& callId) const;

  bool joinable(const CallInfo& call) const;
  void noteJoinable(const CallInfo& call);
  void dropJoinable(const CallInfo& call);
  void publishJoinable();

  void onEvent(const conv::ConvCallEvent& event);
  void onRinging(const CallInfo& call);
  void onSnapshot(const conv::ConvSnapshot& snapshot);

  std::int64_t ringMs(const CallInfo& call) const;
  bool ringExpired(const CallInfo& call) const;
  void syncRingTimer();
  void dropStaleRing(const std::string& callId, const char* why);

  QCoro::Task<CallInfo> ringWithRetry(std::string convId);
  // Accepts the call for this device; a failure ends it when failsTheCall says so.
  QCoro::Task<CallInfo> answer(
      CallInfo call, std::function<bool(const conv::ConversationsException&)> failsTheCall);
  QCoro::Task<CallReassert> rebuild(CallInfo call);

  // Calling an empty std::function throws, so a missing myId_ is reported as no id instead.
  std::optional<std::string> me() const { return myId_ ? myId_() : std::nullopt; }
  std::int64_t localNow() const { return clock_.nowMs(); }

  std::function<std::optional<std::string>()> myId_;
  conv::ConversationsTransport& client_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  CallState state_;
  std::vector<std::string> handledCallIds_;
  // The vector does not itself prevent two entries with one conversation id, so code that adds
  // must look for an existing entry.
  std::vector<std::pair<std::string, CallInfo>> joinable_;  // by conversation id

  base::TimerHandle ringTimer_;
  std::string ringTimerCallId_;
  base::TimerHandle staleRingTimer_;
  base::TimerHandle catchUpTimer_;

  std::int64_t clockOffsetMs_ = 0;
  // Needed beside the offset because 0 is also a valid offset and cannot mean "not learnt yet".
  bool clockKnown_ = false;
  std::int64_t lastSnapshotAt_ = 0;
  bool eventSinceSnapshot_ = false;
  bool catchUpReassert_ = false;
  std::int64_t lastRebuildAt_ = 0;
  bool ringInFlight_ = false;
  std::string ringConvId_;  // the conversation of the ring in flight
  bool disposed_ = false;

  base::Broadcast<CallState> changes_;
  base::Broadcast<CallEnd> ends_;
  base::Broadcast<CallInfo> busyRejected_;
  base::Broadcast<std::vector<CallInfo>> joinableChanges_;
  // Declared after the broadcasts, so both subscriptions are destroyed before them.
  base::Subscription eventSub_;
  base::Subscription snapshotSub_;
  // Members are destroyed in reverse order of declaration. A field added below this one would be
  // gone while the guard still stood.
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::calls
