/*
 * Runs the state machine of the one call this user can be in and keeps it in step with the server.
 * Server events, snapshots and the user's actions all feed it; changes of state go through set(),
 * which realigns the ring timer before telling listeners, and end() also remembers the call's id
 * so that late events cannot revive it. The state's local flag tells whether this device carries
 * the call or another one does. Group calls that go on without the user live in a separate list,
 * one per conversation. The actions are coroutines: after an await the controller may be gone or
 * the state changed, so they check the lifetime token and the current call again.
 */
#include "calls/call_controller.h"

#include <algorithm>
#include <cstdlib>

#include "base/detached_task.h"
#include "calls/call_diag.h"
#include "conversations/conversations_transport.h"

namespace qv::calls {

using conv::ConversationsException;

namespace {

std::string flag(bool v) {
  return v ? "true" : "false";
}

std::string num(std::int64_t v) {
  return std::to_string(v);
}

// Call ids enter the log in redacted form only.
std::string rid(const std::string& id) {
  return redactCallId(id);
}

// Refusals made on this side use the transport's exception type, so callers handle them like the
// server's own.
ConversationsException inCallRefusal() {
  return ConversationsException("in_call", 4429, false);
}

ConversationsException callStateRefusal() {
  return ConversationsException("call_state", 4409, false);
}

// Decisions rest on the key; the numeric code is used for logging.
bool keyIn(const ConversationsException& e, std::initializer_list<const char*> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return e.key() == k; });
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The server's answer to a busy ring is of no interest.
QCoro::Task<> answerBusy(conv::ConversationsTransport& client, std::string callId) {
  // Runs detached and gets the client rather than the controller, so it can finish after the
  // controller is gone; the client has to outlive it.
  try {
    co_await client.callBusy(std::move(callId));
  } catch (...) {
  }
}

// Nor to the hang-up of a call whose other side went without a word.
QCoro::Task<> hangUpStale(conv::ConversationsTransport& client, std::string callId) {
  try {
    co_await client.callHangup(std::move(callId));
  } catch (...) {
  }
}

}  // namespace

// Both subscriptions capture this and are held as members; dispose() cancels them earlier.
CallController::CallController(std::function<std::optional<std::string>()> myId,
                               conv::ConversationsTransport& client, base::Scheduler& scheduler,
                               const base::Clock& clock)
    : myId_(std::move(myId)), client_(client), scheduler_(scheduler), clock_(clock) {
  eventSub_ = client_.callEvents().subscribe([this](const conv::ConvCallEvent& e) { onEvent(e); });
  snapshotSub_ =
      client_.snapshots().subscribe([this](const conv::ConvSnapshot& s) { onSnapshot(s); });
}

CallController::~CallController() = default;

// ---- common steps ----

std::int64_t CallController::serverNow() const {
  // With a snapshot time of 10500 read at local 10000 the offset is 500, so local 12000 reads as
  // 12500. Until a usable snapshot came, the device clock stands in.
  return clockKnown_ ? localNow() + clockOffsetMs_ : localNow();
}

bool CallController::isCurrent(const CallInfo& call) const {
  // Identity is the id alone; the rest of the two records may differ.
  return state_.call && state_.call->id == call.id;
}

bool CallController::ringsMe(const CallInfo& call) const {
  const auto id = me();
  if (!id) return false;
  // A group call rings everybody but its caller, while a direct call has one callee. Without an
  // own id nothing rings us.
  return call.isGroup ? call.callerId != *id : call.calleeId == *id;
}

bool CallController::inCall(const CallInfo& call) const {
  const auto id = me();
  return id && contains(call.members(), *id);
}

// Identity and the other fields stay those of base. Empty lists in the update mean no news and
// keep the old ones, whereas endsAt is taken even when empty, so an update can clear the ring
// deadline.
CallInfo CallController::merge(const CallInfo& base, const CallInfo& update) {
  CallInfo out = base;
  out.answeredAt = update.answeredAt ? update.answeredAt : base.answeredAt;
  if (!update.keys.empty()) out.keys = update.keys;
  if (!update.memberIds.empty()) out.memberIds = update.memberIds;
  if (!update.participantNames.empty()) out.participantNames = update.participantNames;
  out.endsAt = update.endsAt;
  return out;
}

// Needs a current call, since it reads *state_.call. An outgoing ring becomes active, but an
// incoming one keeps ringing: somebody else joining does not answer for us.
void CallController::applyParticipants(const CallInfo& call) {
  const CallPhase phase =
      state_.phase == CallPhase::ringingIn ? CallPhase::ringingIn : CallPhase::active;
  set(CallState{phase, merge(*state_.call, call), state_.local});
}

void CallController::set(CallState next) {
  state_ = std::move(next);
  // Before the listeners, because they may act on the controller at once and must find the timer
  // matching the new state.
  syncRingTimer();
  if (!disposed_) changes_.emit(state_);
}

// Adds without trimming; end() does that.
void CallController::handle(const CallInfo& call) {
  handledCallIds_.push_back(call.id);
}

bool CallController::handled(const std::string& callId) const {
  return contains(handledCallIds_, callId);
}

// The one way from a call to idle. Listeners first see the idle state and then receive the CallEnd
// with its reason.
void CallController::end(const CallInfo& call, CallEndReason reason, bool local) {
  handle(call);
  if (handledCallIds_.size() > kHandledIds) {
    // Drops the oldest ids from the front, keeping the newest kHandledIds.
    handledCallIds_.erase(handledCallIds_.begin(),
                          handledCallIds_.end() - static_cast<std::ptrdiff_t>(kHandledIds));
  }
  // Logged before the reset, while state_ still holds the phase the call ended in.
  diag("call.end", "call=" + rid(call.id) + " reason=" + std::string(toString(reason)) +
                       " local=" + flag(local) + " phase=" + std::string(toString(state_.phase)));
  // The argument may be a reference to state_.call itself, which set() overwrites, so the copy has
  // to come first.
  const CallInfo ended = call;
  set(CallState{});
  if (!disposed_) ends_.emit(CallEnd{ended, reason, local});
}

// Ignores the end of other calls, so a late message about an old call cannot end the present one.
void CallController::endIfCurrent(const CallInfo& call, CallEndReason reason) {
  if (isCurrent(call)) {
    end(call, reason, false);
  } else if (ringInFlight_ && state_.phase == CallPhase::idle && call.convId == ringConvId_) {
    // The end of the call our ring is creating, before its answer is here.
    // Only a call of the rung conversation can be that one.
    handle(call);
    if (!disposed_) ends_.emit(CallEnd{call, reason, false});
  }
}

// Unlike end(), this neither marks the id nor goes idle: the call stays shown as active on another
// device, its events still count and takeOver() can bring it back.
void CallController::letGo(const CallInfo& call) {
  diag("call.end", "call=" + rid(call.id) + " reason=movedElsewhere local=false");
  if (!disposed_) ends_.emit(CallEnd{call, CallEndReason::movedElsewhere, false});
  set(CallState{CallPhase::active, call, false});
}

// ---- joinable calls ----

bool CallController::joinable(const CallInfo& call) const {
  const auto id = me();
  // At least two members must be in the call and we must not be one of them.
  return call.isGroup && id && call.memberIds.size() >= 2 && !contains(call.memberIds, *id);
}

std::vector<CallInfo> CallController::joinableCalls() const {
  std::vector<CallInfo> out;
  out.reserve(joinable_.size());
  for (const auto& [conv, call] : joinable_) out.push_back(call);
  return out;
}

void CallController::publishJoinable() {
  if (!disposed_) joinableChanges_.emit(joinableCalls());
}

// Stores, replaces or removes the conversation's entry. With us outside, members {A, B} are
// stored; a later {A} for the same call removes the entry. An update that is not joinable leaves
// the entry of a different call alone.
void CallController::noteJoinable(const CallInfo& call) {
  auto find = [&] {
    return std::find_if(joinable_.begin(), joinable_.end(),
                        [&](const auto& e) { return e.first == call.convId; });
  };
  auto it = find();
  const std::optional<std::string> before =
      it != joinable_.end() ? std::optional(it->second.id) : std::nullopt;
  bool stored = false;
  if (joinable(call)) {
    if (it != joinable_.end()) {
      it->second = call;
    } else {
      joinable_.emplace_back(call.convId, call);
    }
    stored = true;
  } else if (it != joinable_.end() && it->second.id == call.id) {
    joinable_.erase(it);
  }
  // Looked up again, since adding or erasing invalidates the earlier iterator.
  it = find();
  const std::optional<std::string> after =
      it != joinable_.end() ? std::optional(it->second.id) : std::nullopt;
  // A stored call is published even under the same id, because its members may have changed.
  if (before != after || stored) publishJoinable();
}

void CallController::dropJoinable(const CallInfo& call) {
  auto it = std::find_if(joinable_.begin(), joinable_.end(),
                         [&](const auto& e) { return e.first == call.convId; });
  // The end of an older call must not remove a newer one of the same conversation.
  if (it == joinable_.end() || it->second.id != call.id) return;
  joinable_.erase(it);
  publishJoinable();
}

// ---- events ----

void CallController::onEvent(const conv::ConvCallEvent& event) {
  // Stops events that arrive after their call was ended or refused here.
  if (disposed_ || handled(event.call.id)) return;
  const CallInfo& call = event.call;
  const bool current = isCurrent(call);
  // Word about the current call proves that the server still knows it, so the timers started by
  // the last snapshot find nothing to do and reassert() is no longer permitted.
  if (current) {
    eventSinceSnapshot_ = true;
    catchUpReassert_ = false;
  }
  using K = conv::CallEventKind;
  switch (event.kind) {
    case K::ringing:
      onRinging(call);
      break;
    case K::accepted:
      if (current) {
        applyParticipants(call);
      } else if (state_.phase == CallPhase::idle) {
        // A call we are not yet part of is either one that rings us or, when we are its caller,
        // one to leave alone.
        const auto id = me();
        if (!call.isGroup || !id || inCall(call)) {
          set(CallState{CallPhase::active, call, false});  // runs on another device of ours
        } else if (call.callerId != *id) {
          set(CallState{CallPhase::ringingIn, call, false});
        }
      }
      break;
    case K::declined:
      // In a group one member's refusal does not end the call for the others; the same holds for
      // busy below.
      if (!call.isGroup) endIfCurrent(call, CallEndReason::declined);
      break;
    case K::cancelled:
      dropJoinable(call);
      endIfCurrent(call, CallEndReason::cancelled);
      break;
    case K::hungUp:
      dropJoinable(call);
      endIfCurrent(call, CallEndReason::hungUp);
      break;
    case K::busy:
      if (!call.isGroup) endIfCurrent(call, CallEndReason::busy);
      break;
    case K::missed:
      // We are already talking, so the ring that ran out concerns other members.
      if (call.isGroup && state_.phase == CallPhase::active && current) break;
      if (call.isGroup && call.memberIds.size() >= 2 && !inCall(call)) {
        // The group call goes on without us: it stays joinable.
        if (current && state_.phase == CallPhase::ringingIn)
          end(call, CallEndReason::missed, false);
        noteJoinable(call);
        break;
      }
      dropJoinable(call);
      endIfCurrent(call, CallEndReason::missed);
      break;
    case K::answeredElsewhere:
      // The call is kept as active but not local, so the user can still take it over from the
      // other device.
      if (current) {
        if (state_.phase == CallPhase::ringingIn) {
          set(CallState{CallPhase::active, merge(*state_.call, call), false});
        }
      } else if (state_.phase == CallPhase::idle && inCall(call)) {
        set(CallState{CallPhase::active, call, false});
      } else {
        endIfCurrent(call, CallEndReason::answeredElsewhere);
      }
      break;
    case K::declinedElsewhere:
      endIfCurrent(call, CallEndReason::declinedElsewhere);
      break;
    case K::unknown:
      break;
    case K::noOneJoined:
      dropJoinable(call);
      endIfCurrent(call, CallEndReason::noOneJoined);
      break;
    case K::updated:
      if (current) applyParticipants(call);
      break;
    case K::joined:
      // Three cases: news about our call, a group call another device of ours joined while this
      // one is idle, and a group call of others that may now be joinable.
      if (current) {
        applyParticipants(call);
      } else if (state_.phase == CallPhase::idle && call.isGroup && inCall(call)) {
        set(CallState{CallPhase::active, call, false});
      } else if (call.isGroup) {
        noteJoinable(call);
      }
      break;
    case K::left:
      if (current) {
        applyParticipants(call);
        // Checked after the merge: if A and B were in the call and B leaves, one member remains
        // and the call ends.
        if (state_.phase == CallPhase::active && state_.call && state_.call->isGroup &&
            state_.call->memberIds.size() < 2) {
          end(*state_.call, CallEndReason::hungUp, false);
        }
      } else if (call.isGroup) {
        noteJoinable(call);
      }
      break;
    case K::movedElsewhere:
      dropJoinable(call);
      // If this device carried the call it lets go of it; an idle device learns that the call now
      // runs on another one.
      if (current && state_.phase == CallPhase::active && state_.local) {
        letGo(call);
      } else if (!current && state_.phase == CallPhase::idle && inCall(call)) {
        set(CallState{CallPhase::active, call, false});
      }
      break;
  }
}

void CallController::onRinging(const CallInfo& call) {
  // These three values serve the log line alone; -1 means unknown, either because no snapshot came
  // yet or because the server's time is not known.
  const std::int64_t sinceSnapshot = lastSnapshotAt_ > 0 ? localNow() - lastSnapshotAt_ : -1;
  const bool viaCatchUp = sinceSnapshot >= 0 && sinceSnapshot <= 2499;
  const std::int64_t age = clockKnown_ && call.startedAt > 0 ? serverNow() - call.startedAt : -1;
  diag("event.ringing",
       "call=" + rid(call.id) + " state=" + std::string(toString(state_.phase)) + " local=" +
           flag(state_.local) + " via=" + (viaCatchUp ? "catchUp" : "live") + " ageMs=" + num(age) +
           " sinceSnapshotMs=" + num(sinceSnapshot) + " ringSeconds=" + num(call.ringSeconds));
  if (state_.phase != CallPhase::idle) {
    // A repeated ring of the call we already show, or a ring not meant for us, changes nothing
    // while a call is present.
    if (isCurrent(call) || !ringsMe(call)) return;
    const auto self = me();
    if (self && state_.local && state_.phase == CallPhase::active && state_.call &&
        !state_.call->isGroup && !call.isGroup && state_.call->peerId(*self) == call.callerId) {
      // Nobody rings the person they are in a call with: the other side of
      // this call is gone (a crash, a restart) and the server kept it.
      // Busy would turn their new call away because of a dead one.
      const CallInfo old = *state_.call;
      diag("busy.skipped", "call=" + rid(call.id) + " why=peerCallingAgain old=" + rid(old.id));
      // Ending the old call first makes the state idle, so the new ring is taken up at the bottom
      // of this method.
      end(old, CallEndReason::hungUp, false);
      base::runDetached(hangUpStale(client_, old.id), "stale call hang-up");
    } else {
      // Busy when this device talks or rings out, or when a different caller's unexpired ring is
      // showing. Not busy when the call runs on another device, the same caller rings anew or the
      // shown ring has run out; those states give way to the new ring.
      const bool busy = (state_.local && (state_.phase == CallPhase::active ||
                                          state_.phase == CallPhase::ringingOut)) ||
                        (state_.phase == CallPhase::ringingIn && state_.call &&
                         state_.call->callerId != call.callerId && !ringExpired(*state_.call));
      const std::string currentId = state_.call ? rid(state_.call->id) : "-";
      if (busy) {
        diag("busy.sent", "call=" + rid(call.id) + " why=inCall phase=" +
                              std::string(toString(state_.phase)) + " current=" + currentId);
        // Marked before the answer goes out, so further events of the refused call are ignored.
        handle(call);
        base::runDetached(answerBusy(client_, call.id), "busy answer");
        if (!disposed_) busyRejected_.emit(call);
        return;
      }
      diag("busy.skipped", "call=" + rid(call.id) +
                               " why=staleState phase=" + std::string(toString(state_.phase)) +
                               " local=" + flag(state_.local) + " old=" + currentId);
      if (state_.call) {
        const CallInfo old = *state_.call;
        // A local active call would have been busy, so an active one here belongs to another
        // device; anything else was a ring that ran out.
        end(old,
            state_.phase == CallPhase::active ? CallEndReason::answeredElsewhere
                                              : CallEndReason::missed,
            false);
      }
    }
  }
  const auto id = me();
  // A ring that is neither for us nor from us falls through and is ignored.
  if (ringsMe(call)) {
    set(CallState{CallPhase::ringingIn, call, false});
  } else if (id && call.callerId == *id) {
    set(CallState{CallPhase::ringingOut, call, false});  // another device of ours rings
  }
}

// Corrects the clock offset, then starts a period of grace in which the server must mention the
// current call again. Silence drops a ring or makes an active local call get reasserted.
void CallController::onSnapshot(const conv::ConvSnapshot& snapshot) {
  if (disposed_) return;
  const std::int64_t now = localNow();
  lastSnapshotAt_ = now;
  // A server time that is missing or too far from ours is not used, and the previous offset stays.
  if (snapshot.serverTime >= 1 && std::llabs(snapshot.serverTime - now) < kClockBoundMs) {
    clockKnown_ = true;
    clockOffsetMs_ = snapshot.serverTime - now;
  }
  // Both flags start over so that the timers below measure silence since this snapshot; cancelling
  // the old timers leaves just the newest snapshot's in force.
  eventSinceSnapshot_ = false;
  catchUpReassert_ = false;
  catchUpTimer_.cancel();
  staleRingTimer_.cancel();
  if (state_.call && (state_.phase == CallPhase::ringingIn ||
                      (state_.phase == CallPhase::ringingOut && !state_.local))) {
    // A ring the server no longer mentions after a snapshot is over.
    const std::string callId = state_.call->id;
    // Captures the id and not the call, because another call may be current when the timer fires;
    // dropStaleRing checks it.
    staleRingTimer_ = scheduler_.after(kStaleRingSnapshotGrace, [this, callId] {
      if (disposed_ || eventSinceSnapshot_) return;
      dropStaleRing(callId, "snapshotSilent");
    });
  }
  if (state_.phase == CallPhase::active && state_.local) {
    catchUpTimer_ = scheduler_.after(kCatchUpGrace, [this] {
      if (disposed_ || eventSinceSnapshot_) return;
      // The call may have ended or moved to another device during the grace period.
      if (state_.phase != CallPhase::active || !state_.local) return;
      // Without this flag reassert() would return unavailable and send nothing.
      catchUpReassert_ = true;
      base::runDetached(
          [](CallController* self) -> QCoro::Task<> {
            try {
              co_await self->reassert();
            } catch (...) {
            }
          }(this),
          "call catch-up");
    });
  }
}

// ---- ring timer ----

std::int64_t CallController::ringMs(const CallInfo& call) const {
  // Below one second counts as not given. Widening before the multiplication keeps it in 64 bits:
  // 30 gives 30000.
  return call.ringSeconds < 1 ? kDefaultRingMs : std::int64_t{call.ringSeconds} * 1000;
}

// The explicit deadline goes first, then start plus duration: started at 100000 with 30 seconds, a
// ring is over from 130000 on. While the server's time is unknown a ring does not count as
// expired.
bool CallController::ringExpired(const CallInfo& call) const {
  if (call.endsAt && *call.endsAt >= 1) return clockKnown_ && serverNow() >= *call.endsAt;
  if (clockKnown_ && call.startedAt > 0) return serverNow() >= call.startedAt + ringMs(call);
  return false;
}

// Runs after each change of state and keeps at most one timer, for the call that is ringing.
void CallController::syncRingTimer() {
  const bool ringing =
      state_.phase == CallPhase::ringingIn || state_.phase == CallPhase::ringingOut;
  if (!ringing || !state_.call) {
    ringTimer_.cancel();
    ringTimerCallId_.clear();
    staleRingTimer_.cancel();
    return;
  }
  const CallInfo& call = *state_.call;
  // An update to the same ringing call must not restart its period, or frequent updates would keep
  // it ringing.
  if (ringTimer_.active() && ringTimerCallId_ == call.id) return;
  ringTimer_.cancel();
  const std::int64_t full = ringMs(call);
  std::int64_t remaining = full;
  if (call.endsAt && *call.endsAt >= 1) {
    // With endsAt 130000, a full period of 30000 and the time at 110000, 20000 remain; at 140000
    // the result is 0. The upper bound stops a skewed clock from stretching the ring.
    remaining = std::clamp<std::int64_t>(*call.endsAt - serverNow(), 0, full);
  } else if (clockKnown_ && call.startedAt > 0) {
    const std::int64_t left = call.startedAt + full - serverNow();
    // When the start lies in the future, more than a full period would be left, so the full period
    // stays.
    if (left < full) remaining = std::max<std::int64_t>(left, 0);
  }
  ringTimerCallId_ = call.id;
  const std::string callId = call.id;
  // The extra time is added even when nothing remains, so the server's own ending has a chance to
  // arrive before this fallback.
  ringTimer_ = scheduler_.after(base::Millis(remaining) + kStaleRingExtra,
                                [this, callId] { dropStaleRing(callId, "ringTimer"); });
}

void CallController::dropStaleRing(const std::string& callId, const char* why) {
  // Both the ring timer and the snapshot timer end here. The call may have been answered, replaced
  // or ended since they were set, so id and phase are checked again.
  if (disposed_ || !state_.call || state_.call->id != callId) return;
  if (state_.phase != CallPhase::ringingIn && state_.phase != CallPhase::ringingOut) return;
  diag("ring.stale",
       "call=" + rid(callId) + " phase=" + std::string(toString(state_.phase)) + " why=" + why);
  const CallInfo call = *state_.call;
  end(call, CallEndReason::missed, false);
}

// ---- the user's actions ----

QCoro::Task<CallInfo> CallController::ring(std::string convId) {
  // A ring whose answer is still pending leaves the phase idle, so the phase alone would let a
  // second one through.
  if (state_.phase != CallPhase::idle || ringInFlight_) {
    diag("ring.error", "reason=in_call code=4429 attempt=0 local=true phase=" +
                           std::string(toString(state_.phase)) + " ringing=" + flag(ringInFlight_));
    throw inCallRefusal();
  }
  auto alive = guard_.token();
  // Blocks another ring or join and, with the conversation id, lets endIfCurrent recognise the end
  // of a call whose id is not known here yet.
  ringInFlight_ = true;
  ringConvId_ = convId;
  CallInfo call;
  std::exception_ptr failure;
  try {
    call = co_await ringWithRetry(convId);
  } catch (...) {
    // Kept rather than passed on at once, because the in-flight marks have to be cleared on
    // failure too.
    failure = std::current_exception();
  }
  // The controller is gone: deliver the outcome without touching a member.
  if (!alive) {
    if (failure) std::rethrow_exception(failure);
    co_return call;
  }
  // The call may have ended before its answer arrived, or a different one may have taken the
  // state; then the answer is returned but not shown.
  if (!failure && !handled(call.id) && (state_.phase == CallPhase::idle || isCurrent(call))) {
    set(CallState{CallPhase::ringingOut, call, true});
  }
  ringInFlight_ = false;
  ringConvId_.clear();
  if (failure) std::rethrow_exception(failure);
  co_return call;
}

QCoro::Task<CallInfo> CallController::ringWithRetry(std::string convId) {
  auto alive = guard_.token();
  std::optional<ConversationsException> first;
  try {
    co_return co_await client_.callRing(convId, false);
  } catch (const ConversationsException& e) {
    // Stored because co_await is not allowed inside a catch handler, and the retry has to wait.
    first = e;
  }
  diag("ring.error", "reason=" + first->key() + " code=" + num(first->code()) +
                         " attempt=1 retryable=" + flag(first->retryable()));
  // Timeouts and lost connections are tried again whatever their retryable flag says; busy, rate
  // and in_call are not, even if marked retryable.
  const bool retry = keyIn(*first, {"timeout", "connection_lost"}) ||
                     (first->retryable() && !keyIn(*first, {"busy", "rate", "in_call"}));
  if (!retry) throw *first;
  co_await scheduler_.delay(kRingRetryDelay);
  // After the pause the controller may be gone or disposed of; the first error is then the answer.
  if (!alive || disposed_) throw *first;
  std::optional<ConversationsException> second;
  try {
    CallInfo call = co_await client_.callRing(convId, false);
    if (alive) diag("ring.retryOk", "call=" + rid(call.id) + " after=" + first->key());
    co_return call;
  } catch (const ConversationsException& e) {
    second = e;
  }
  if (!alive) throw *second;
  diag("ring.error", "reason=" + second->key() + " code=" + num(second->code()) +
                         " attempt=2 first=" + first->key());
  if (second->key() == "in_call" && first->key() == "timeout") {
    // The first attempt may have reached the server after all: its own
    // ringing event makes the state ringing out with that call.
    for (std::int64_t waited = 0; waited <= kGhostRingWaitMs; waited += kPoll.count()) {
      if (!alive || disposed_) break;
      if (state_.phase == CallPhase::ringingOut && state_.call) {
        diag("ring.ghostAdopted", "call=" + rid(state_.call->id));
        co_return CallInfo(*state_.call);  // a copy: QCoro moves from an lvalue
      }
      if (waited == kGhostRingWaitMs) break;
      co_await scheduler_.delay(kPoll);
    }
    throw *first;
  }
  // The caller gets the first error, since in_call came from the retry and would hide why the ring
  // failed.
  if (second->key() == "in_call") throw *first;
  throw *second;
}

QCoro::Task<CallInfo> CallController::accept() {
  if (state_.phase != CallPhase::ringingIn || !state_.call) throw callStateRefusal();
  // A final refusal ends the call, while a retryable one leaves it ringing so that the user can
  // try again.
  co_return co_await answer(*state_.call,
                            [](const ConversationsException& e) { return !e.retryable(); });
}

QCoro::Task<CallInfo> CallController::takeOver() {
  if (state_.phase != CallPhase::active || !state_.call || state_.local) {
    throw callStateRefusal();
  }
  // Stricter than accept(): just a refusal saying that the call no longer exists ends it, since
  // otherwise it goes on at the other device.
  co_return co_await answer(*state_.call, [](const ConversationsException& e) {
    return !e.retryable() && keyIn(e, {"not_found", "call_state"});
  });
}

QCoro::Task<CallInfo> CallController::answer(
    CallInfo call, std::function<bool(const ConversationsException&)> failsTheCall) {
  // The call was passed by value because state_.call can change or vanish during the await.
  auto alive = guard_.token();
  std::optional<CallInfo> answered;
  std::exception_ptr failure;
  try {
    answered = co_await client_.callAccept(call.id);
  } catch (const ConversationsException& e) {
    // The token is tested first, as the rest of the condition reads members. The state is settled
    // before the error reaches the caller.
    if (alive && failsTheCall(e) && isCurrent(call)) end(call, CallEndReason::failed, true);
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  // If the call ended or was replaced meanwhile, the answer is returned but the state stays as it
  // is.
  if (alive && isCurrent(call)) set(CallState{CallPhase::active, *answered, true});
  co_return *answered;
}

namespace {

// Decline, cancel and hang-up: the call is already gone there when the
// server says so.
QCoro::Task<> endRequest(QCoro::Task<> request) {
  try {
    co_await std::move(request);
  } catch (const ConversationsException& e) {
    // The wanted result is already there in these two cases; other errors go to the caller.
    if (!keyIn(e, {"not_found", "call_state"})) throw;
  }
}

}  // namespace

QCoro::Task<> CallController::decline() {
  if (state_.phase != CallPhase::ringingIn || !state_.call) co_return;
  const CallInfo call = *state_.call;
  // The state goes idle before the server is asked, so the user does not wait for the network. If
  // the request then fails, the caller gets the exception but the call stays ended here.
  end(call, CallEndReason::declined, true);
  noteJoinable(call);  // a declined group call can still be joined
  co_await endRequest(client_.callDecline(call.id));
}

QCoro::Task<> CallController::cancel() {
  if (state_.phase != CallPhase::ringingOut || !state_.call) co_return;
  const CallInfo call = *state_.call;
  // Ended here first and reported afterwards, as in decline(). The copy above is needed because
  // end() clears state_.call.
  end(call, CallEndReason::cancelled, true);
  co_await endRequest(client_.callCancel(call.id));
}

QCoro::Task<> CallController::hangup(bool externalCall) {
  if (!state_.call) co_return;
  const CallInfo call = *state_.call;
  std::optional<CallInfo> continuing;
  const auto id = me();
  if (call.isGroup && state_.phase == CallPhase::active && id) {
    // The joinable list takes calls without us only. Leaving {me, A, B} gives {A, B}, which is
    // listed; leaving {me, A} gives {A}, which is too few.
    continuing = call.copyWith(call.otherMembers(*id));
  }
  // The phase decides first, so a hang-up while ringing counts as cancelled or declined;
  // externalCall matters for an active call only.
  CallEndReason reason = CallEndReason::hungUp;
  if (state_.phase == CallPhase::ringingOut) {
    reason = CallEndReason::cancelled;
  } else if (state_.phase == CallPhase::ringingIn) {
    reason = CallEndReason::declined;
  } else if (externalCall) {
    reason = CallEndReason::externalCall;
  }
  end(call, reason, true);
  if (continuing) noteJoinable(*continuing);  // the others go on
  // The same request goes out whichever reason was reported locally.
  co_await endRequest(client_.callHangup(call.id));
}

QCoro::Task<CallInfo> CallController::join(std::string callId) {
  if (state_.phase != CallPhase::idle || ringInFlight_) throw inCallRefusal();
  auto alive = guard_.token();
  std::optional<CallInfo> answered;
  std::exception_ptr failure;
  bool gone = false;
  try {
    answered = co_await client_.callJoin(callId);
  } catch (const ConversationsException& e) {
    // These answers mean that the call is over, so its entry must leave the list; after other
    // errors it stays joinable.
    gone = keyIn(e, {"not_found", "call_state"});
    failure = std::current_exception();
  }
  if (failure) {
    if (alive && gone) {
      for (auto it = joinable_.begin(); it != joinable_.end();) {
        if (it->second.id == callId) {
          it = joinable_.erase(it);
          publishJoinable();
        } else {
          ++it;
        }
      }
    }
    std::rethrow_exception(failure);
  }
  if (!alive) co_return *answered;
  std::erase_if(joinable_, [&](const auto& e) { return e.second.id == callId; });
  publishJoinable();
  // A call declined or left earlier is still marked as handled. Without this removal onEvent would
  // discard the events of the call we have just joined.
  std::erase(handledCallIds_, callId);
  // Another call may have claimed the state during the await; it is not overwritten.
  if (state_.phase == CallPhase::idle) set(CallState{CallPhase::active, *answered, true});
  co_return *answered;
}

void CallController::movedElsewhere() {
  if (state_.phase == CallPhase::active && state_.local && state_.call) {
    // letGo notifies listeners before it uses the call again, and one of them may change the
    // state, so it gets a copy.
    const CallInfo call = *state_.call;
    letGo(call);
  }
}

// ---- repairs ----

QCoro::Task<CallReassert> CallController::reassert() {
  if (state_.phase != CallPhase::active || !state_.call || !state_.local || !client_.isReady()) {
    co_return CallReassert::none;
  }
  // Sending is allowed only after the server stayed silent about the call since a snapshot; see
  // onSnapshot.
  if (!catchUpReassert_) co_return CallReassert::unavailable;
  auto alive = guard_.token();
  const CallInfo call = *state_.call;
  std::optional<CallInfo> answered;
  CallReassert failed = CallReassert::ok;
  try {
    // Repeating the join or the accept tells the server again that this device is in the call.
    if (call.isGroup) {
      answered = co_await client_.callJoin(call.id);
    } else {
      answered = co_await client_.callAccept(call.id);
    }
  } catch (const ConversationsException& e) {
    if (!keyIn(e, {"not_found", "call_state"})) {
      failed = CallReassert::unavailable;
    } else if (call.isGroup) {
      failed = CallReassert::gone;
    } else {
      // Here none is a marker for the code below, not a result: a direct call the server has lost
      // goes on to rebuild().
      failed = CallReassert::none;  // rebuilt below
    }
  } catch (...) {
    failed = CallReassert::unavailable;
  }
  if (!alive) co_return answered ? CallReassert::ok : CallReassert::unavailable;
  if (answered) {
    // Merged into the present state rather than the copy, so changes that came during the await
    // survive.
    if (isCurrent(call) && state_.phase == CallPhase::active) {
      set(CallState{CallPhase::active, merge(*state_.call, *answered), true});
    }
    co_return CallReassert::ok;
  }
  if (failed != CallReassert::none) co_return failed;
  co_return co_await rebuild(call);
}

QCoro::Task<CallReassert> CallController::rebuild(CallInfo call) {
  // At most one attempt per interval. The time is noted before the request, so failed attempts
  // count too.
  if (localNow() - lastRebuildAt_ < kReassertEveryMs) co_return CallReassert::waiting;
  auto alive = guard_.token();
  lastRebuildAt_ = localNow();
  std::optional<CallInfo> answered;
  std::optional<ConversationsException> refused;
  try {
    answered = co_await client_.callReassert(call);
  } catch (const ConversationsException& e) {
    refused = e;
  } catch (...) {
    co_return CallReassert::unavailable;
  }
  if (answered) {
    if (alive && isCurrent(call) && state_.phase == CallPhase::active) {
      set(CallState{CallPhase::active, merge(*state_.call, *answered), true});
    }
    co_return CallReassert::ok;
  }
  if (refused->key() == "pending") co_return CallReassert::waiting;
  // Final refusals: the call cannot be restored, so it ends here as well if it is still the active
  // one.
  if (keyIn(*refused, {"call_ended", "blocked", "not_friends", "not_member"})) {
    if (alive && isCurrent(call) && state_.phase == CallPhase::active) {
      end(*state_.call, CallEndReason::hungUp, false);
    }
    co_return CallReassert::ended;
  }
  if (keyIn(*refused, {"in_call", "rate"})) co_return CallReassert::unavailable;
  // Refusals not named above leave the state alone and report the call as gone.
  co_return CallReassert::gone;
}

QCoro::Task<> CallController::whenCaughtUp() {
  auto alive = guard_.token();
  const std::int64_t remembered = lastSnapshotAt_;
  if (!client_.isReady()) {
    // Measured on the monotonic clock, so a change of the system time neither cuts the wait short
    // nor stretches it.
    const std::int64_t start = clock_.monotonicMs();
    // A changed lastSnapshotAt_ is the sign that a new snapshot came; otherwise the wait ends at
    // its limit.
    while (alive && !disposed_ && lastSnapshotAt_ == remembered &&
           clock_.monotonicMs() - start <= kCatchUpMaxWaitMs) {
      co_await scheduler_.delay(kPoll);
    }
  }
  if (!alive || disposed_) co_return;
  // Events following a snapshot get time to arrive. If the settling time were 800 and the snapshot
  // came at 5000, a caller at 5300 would wait another 500.
  const std::int64_t settleAt = lastSnapshotAt_ + kCatchUpSettleMs;
  const std::int64_t now = localNow();
  if (settleAt > now) co_await scheduler_.delay(base::Millis(settleAt - now));
}

// Forgets the handled ids as well, so events of earlier calls count again. Listeners see the idle
// state but get no CallEnd.
void CallController::reset() {
  handledCallIds_.clear();
  joinable_.clear();
  publishJoinable();
  set(CallState{});
}

void CallController::dispose() {
  // Set first and not taken back: coroutines still waiting check it, and later changes of state
  // are no longer announced.
  disposed_ = true;
  ringTimer_.cancel();
  staleRingTimer_.cancel();
  catchUpTimer_.cancel();
  eventSub_.cancel();
  snapshotSub_.cancel();
}

}  // namespace qv::calls
