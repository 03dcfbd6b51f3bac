/*
 * Connects the call state of a bound backend with the media hooks, the system's call alert, the
 * ringtone and the state shown to listeners. States flow in through bind to apply, which compares
 * them with the remembered call and alert ids and then publishes. Actions flow the other way: they
 * call the backend, and their effect shows when it reports a new state. Coroutines that touch
 * members after a wait take a guard token first, since this object may be gone by then. dispose
 * silences the outputs and ends the subscriptions.
 */
#include "social/server_friend_calls.h"

#include <cxxabi.h>

#include <cstdlib>
#include <random>
#include <typeinfo>

#include "audio/lean_audio_adaptation.h"
#include "conversations/conv_friend.h"
#include "conversations/conversations_exception.h"
#include "persistence/app_persistence.h"
#include "room_media/core/call_diag_log.h"
#include "social/call_lifecycle.h"
#include "social/friend_calls_backend.h"
#include "social/friend_calls_support.h"

namespace qv::chats {

namespace detail {

// Rethrows the error to learn its type. For a std::exception, typeid on the reference gives the
// thrown class, not the base.
std::string errorTypeName(const std::exception_ptr& error) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = &typeid(e);
  } catch (...) {
    // The runtime knows the current exception only inside a handler, so this must be asked here.
    type = abi::__cxa_current_exception_type();
  }
  if (type == nullptr) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  // The demangled text is allocated with malloc and has been copied into name; free accepts null.
  std::free(demangled);
  // Keeps what follows the last scope mark: "qv::conv::ConversationsException" becomes
  // "ConversationsException".
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Falls back to the type name for thrown values that have no what().
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return errorTypeName(error);
}

// The limit counts code points, not bytes, so valid UTF-8 is never split. "aéb" with limit 2: "b"
// is the third start, at byte 3, so the three bytes of "aé" are returned.
std::string cutText(const std::string& text, std::size_t limit) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (points == limit) return text.substr(0, i);
      ++points;
    }
  }
  return text;
}

}  // namespace detail

using calls::CallPhase;
using calls::alert::IncomingCallUi;
using detail::callField;
using detail::flag;
using detail::holds;
using detail::log;
using detail::shortId;
namespace alert = calls::alert;

namespace {

// The task is a parameter, so the coroutine frame keeps it alive until it ends.
QCoro::Task<> swallowErrors(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

// One generator, seeded at the first call, serves the whole process; values are at least 0 and
// below 1.
double processJitter() {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

ExternalCallQuery processExternalCalls() {
  return ExternalCallQuery{
      [] { return audio::ExternalCallGuard::instance().query(); },
      [] { return audio::ExternalCallGuard::instance().source(); },
  };
}

}  // namespace

// An option left empty falls back to the process-wide one: without a query the whole external call
// option is replaced, its source included.
ServerFriendCalls::ServerFriendCalls(Hooks hooks, persistence::AppPersistence& store,
                                     alert::PluginRingtonePlayer& ringtone,
                                     alert::IncomingCallUi& alert, base::Scheduler& scheduler,
                                     const base::Clock& clock, Options options)
    : hooks_(std::move(hooks)),
      store_(store),
      ringtone_(ringtone),
      alert_(alert),
      scheduler_(scheduler),
      clock_(clock),
      tuning_(options.tuning),
      lifecycle_(options.lifecycle),
      externalCalls_(options.externalCalls.query ? std::move(options.externalCalls)
                                                 : processExternalCalls()),
      jitter_(options.jitter ? std::move(options.jitter) : std::function<double()>(processJitter)) {
  // The call state machine reports blank-separated pairs; they become
  // named fields of the same log.
  calls::setCallDiagHook(calls::diagDetailsToCallDiag);
  // A sink that is already installed stays. The prefix is cut because add receives "call" as a
  // separate argument.
  if (!calls::hasCallDiagSink()) {
    calls::setCallDiagSink([](const std::string& line) {
      static constexpr std::string_view kPrefix = "[call] ";
      std::string rest = line;
      if (const auto at = rest.find(kPrefix); at != std::string::npos) {
        rest.erase(at, kPrefix.size());
      }
      room_media::CallDiagLog::instance().add("call", rest);
    });
  }
}

ServerFriendCalls::~ServerFriendCalls() = default;

// Errors of the task vanish here, so a task that must report one does so itself. The argument is
// built before this call, so a function that throws instead of returning a task is not covered;
// that is why several callers wrap spawn in a try block.
void ServerFriendCalls::spawn(QCoro::Task<> task) {
  // Eager: runs to its first wait now, then frees itself when it ends.
  swallowErrors(std::move(task));
}

void ServerFriendCalls::emitFailure(CallFailure failure) {
  if (!disposed_) failures_.emit(failure);
}

// A failing alert must not interrupt apply, which still has to publish.
void ServerFriendCalls::endAlert(alert::CallEndReason reason, std::string uuid) {
  try {
    spawn(alert_.end(reason, std::move(uuid)));
  } catch (...) {
  }
}

// --- binding ---------------------------------------------------------------

void ServerFriendCalls::bind(conv::ConversationsService* service) {
  if (service == nullptr) {
    bind(std::shared_ptr<FriendCallsBackend>());
    return;
  }
  // Binding the same service again keeps the running subscriptions.
  if (backend_ && backend_->source() == service) return;
  bind(backendOf(*service));
}

void ServerFriendCalls::bind(std::shared_ptr<FriendCallsBackend> backend) {
  if (disposed_) return;
  if (backend == backend_) return;
  if (backend && backend_ && backend->source() == backend_->source()) return;
  // Dropped before the backend is exchanged, so the old one can no longer feed states into apply.
  backendSubscriptions_.clear();
  backend_ = std::move(backend);
  // The alert belongs to no backend, so this subscription is made once and survives later binds,
  // even one to null.
  if (!alertSubscribed_) {
    alertSubscribed_ = true;
    alertSubscription_ =
        alert_.events().subscribe([this](const alert::CallUiEvent& e) { onSystemUi(e); });
  }
  // Both flags are set before anything else runs, so the two stores are read once per object,
  // however often bind is called.
  const bool loadRejoinNow = !rejoinLoaded_;
  rejoinLoaded_ = true;
  const bool collectNow = !pendingCollected_;
  pendingCollected_ = true;

  if (!backend_) {
    joinable_.set({});
    // Unbinding sends a default state down the same path as a reported one, instead of resetting
    // fields here.
    apply(calls::CallState{});
  } else {
    FriendCallsBackend& b = *backend_;
    setJoinable(b.joinableCalls());
    backendSubscriptions_.push_back(b.joinableChanges().subscribe(
        [this](const std::vector<CallInfo>& calls) { setJoinable(calls); }));
    backendSubscriptions_.push_back(
        b.callChanges().subscribe([this](const calls::CallState& s) { apply(s); }));
    backendSubscriptions_.push_back(b.callEnds().subscribe([this](const calls::CallEnd& end) {
      // Set before the end is emitted and before later states, because apply reads it to leave a
      // moved call alone.
      if (end.reason == calls::CallEndReason::movedElsewhere) movedAway_ = true;
      if (!disposed_) ends_.emit(end);
    }));
    backendSubscriptions_.push_back(
        b.busyRejected().subscribe([this](const CallInfo& call) { onBusyRejected(call); }));
    // Picks up a call that was already under way before the subscriptions existed.
    apply(b.callState());
  }
  // Both read stores that answer later; they act once the bindings stand.
  if (loadRejoinNow) spawn(loadRejoin());
  if (collectNow) spawn(collectPending());
}

// Keyed by conversation: if two calls name the same one, the later in the list wins.
void ServerFriendCalls::setJoinable(const std::vector<CallInfo>& calls) {
  std::map<std::string, CallInfo> byConversation;
  for (const CallInfo& call : calls) byConversation.insert_or_assign(call.convId, call);
  if (!disposed_) joinable_.set(std::move(byConversation));
}

// --- applying a state --------------------------------------------------------

void ServerFriendCalls::apply(const calls::CallState& next) {
  // The order of the steps matters: the state is first corrected for a remembered call, then
  // media, ring and alert follow the corrected copy, and publish comes last so that listeners see
  // the finished result.
  FriendCallState st{next.phase, next.call ? std::make_shared<const CallInfo>(*next.call) : nullptr,
                     next.local};
  const bool activeOrRingingOut =
      st.phase == CallPhase::active || st.phase == CallPhase::ringingOut;
  // The server says this call is not here, yet its id is the remembered one. With rejoinCallId_
  // "c7" and an active "c7", a set mediaCallId_ means media started in this run and the call is
  // kept; an empty one means the id came from the store and the call is ended.
  if (!st.here && !movedAway_ && st.call && holds(rejoinCallId_, st.call->id) &&
      activeOrRingingOut) {
    if (mediaCallId_) {
      // Our call of this run, which the server no longer marks as ours
      // (its restart): it stays ours.
      log("call.rejoin.restored",
          {{"call", shortId(st.call->id)}, {"phase", std::string(calls::toString(st.phase))}});
      st.here = true;
    } else {
      // Remembered from before this program stopped: its media and games
      // went with the process while the friend was kept in it. Rejoining it
      // unasked put the person back into a call without its games, and the
      // friend answered their next call busy: end it on both sides.
      log("call.rejoin.ended",
          {{"call", shortId(st.call->id)}, {"phase", std::string(calls::toString(st.phase))}});
      // Forgotten before the hangup is started, so the next state for this call does not come
      // through here again.
      rejoinCallId_.reset();
      try {
        spawn(store_.remove(kRejoinKey));
      } catch (...) {
      }
      spawn(endRemembered(st.call->id));
    }
  }
  current_ = st;
  const bool active = st.phase == CallPhase::active;
  const bool idle = st.phase == CallPhase::idle;

  // Only for a call whose media is already up. The state that starts media passes its call to
  // startMedia below.
  if (active && st.here && st.call && holds(mediaCallId_, st.call->id) && hooks_.callUpdated) {
    try {
      hooks_.callUpdated(*st.call);
    } catch (...) {
    }
  }

  // The id comparison makes this happen once per call; repeated states for it pass by.
  if (activeOrRingingOut && st.here && st.call && !holds(mediaCallId_, st.call->id)) {
    // A caller joins the room while its ring is still out.
    mediaCallId_ = st.call->id;
    // The ids are set before the spawns because spawn runs a task up to its first wait, so
    // startMedia already finds them. The stored id lets a later start recognise the call.
    rejoinCallId_ = st.call->id;
    movedAway_ = false;
    try {
      spawn(store_.write(kRejoinKey, st.call->id));
    } catch (...) {
    }
    spawn(startMedia(st.call));
  } else if (mediaCallId_ && (idle || (active && !st.here))) {
    // Media ends when the call is over or goes on without this device. A ringing state alone does
    // not end it. The ids are cleared first, so woken waiters and the leave hook find no media
    // call.
    mediaCallId_.reset();
    rejoinCallId_.reset();
    try {
      spawn(store_.remove(kRejoinKey));
    } catch (...) {
    }
    setConnecting(false);
    wakeWaiters();
    if (hooks_.leave) {
      try {
        spawn(hooks_.leave());
      } catch (...) {
      }
    }
  }

  const bool incomingRing = st.phase == CallPhase::ringingIn && st.call;
  if (!incomingRing && ringUuid_) {
    // Taken out of the member at once, so a ring is ended only once.
    const std::string uuid = *std::exchange(ringUuid_, std::nullopt);
    spawn(ringtone_.stop());
    // If the call became active through an answer given here, the alert stays up for the call.
    // Otherwise it ends: active means another device answered, any other phase that nobody did.
    if (!(active && holds(answeredUuid_, uuid))) {
      log("ring.ended",
          {{"uuid", shortId(uuid)}, {"next", std::string(calls::toString(st.phase))}});
      detail::eraseValue(answeredUuids_, uuid);
      if (holds(answeredUuid_, uuid)) answeredUuid_.reset();
      endAlert(active ? alert::CallEndReason::answeredElsewhere : alert::CallEndReason::unanswered,
               uuid);
    }
  }

  if (incomingRing) {
    const std::string uuid = IncomingCallUi::callUuidFor(st.call->id);
    // The server's ring has arrived, so this alert no longer waits for one.
    detail::eraseValue(nativeRingUuids_, uuid);
    // Further ringingIn states during the same ring do not report it again.
    if (!ringUuid_) {
      ringUuid_ = uuid;
      if (detail::contains(answeredUuids_, uuid) || holds(pendingAnswerUuid_, uuid) ||
          holds(answeredUuid_, uuid)) {
        // Answered in the alert before the server's ring came.
        detail::addUnique(answeredUuids_, uuid);
        answeredUuid_ = uuid;
        pendingAnswerUuid_.reset();
        answerWatchdog_.cancel();
        log("answer.ringArrivedAfterNativeAnswer", {{"call", shortId(st.call->id)}});
        try {
          spawn(alert_.update(ringName(*st.call), uuid));
        } catch (...) {
        }
        // Published before the accept is sent, so listeners see the call as active straight away;
        // see present.
        publish();
        spawn(answerFromNative(uuid));
      } else {
        try {
          spawn(alert_.reportIncoming(ringName(*st.call), uuid));
        } catch (...) {
        }
        // A decline given before the ring arrived is carried out now. The mark is cleared first so
        // that it applies to this ring alone.
        if (holds(pendingDeclineUuid_, uuid)) {
          pendingDeclineUuid_.reset();
          answeredUuid_.reset();
          log("decline.pendingApplied", {{"call", shortId(st.call->id)}});
          spawn(declineCall());
        }
      }
    }
  }

  // The alert of an answered call lasts as long as the call, and ends when the call is over or has
  // moved to another device.
  if (answeredUuid_ && (idle || (movedAway_ && active && !st.here))) {
    const std::string uuid = *std::exchange(answeredUuid_, std::nullopt);
    detail::eraseValue(answeredUuids_, uuid);
    endAlert(alert::CallEndReason::remoteEnded, uuid);
  }
  // Marks from a finished call must not influence the next ring.
  if (idle) {
    answeredUuids_.clear();
    blockedAnswerUuids_.clear();
  }
  // The timer has nothing to wait for once no alert, answer or decline is still without its ring.
  if (nativeRingUuids_.empty() && !pendingAnswerUuid_ && !pendingDeclineUuid_) {
    orphanTimer_.cancel();
  }
  publish();
}

// A group without a known name is announced by its caller.
std::string ServerFriendCalls::ringName(const CallInfo& call) const {
  if (call.isGroup) {
    std::string name = groupName(call.convId);
    if (!name.empty()) return name;
  }
  return call.callerName;
}

// The state for listeners. A ring already answered in the alert shows as active and here although
// the server has not confirmed it. current_ keeps the true ringingIn phase, which the retry test
// in answer depends on.
FriendCallState ServerFriendCalls::present() const {
  if (current_.phase == CallPhase::ringingIn && current_.call &&
      detail::contains(answeredUuids_, IncomingCallUi::callUuidFor(current_.call->id))) {
    return FriendCallState{CallPhase::active, current_.call, true};
  }
  return current_;
}

void ServerFriendCalls::publish() {
  if (disposed_) return;
  FriendCallState next = present();
  // Equal states are not sent again, so apply may call publish freely.
  if (!next.sameAs(state_.value())) state_.set(std::move(next));
}

void ServerFriendCalls::setConnecting(bool value) {
  if (disposed_ || connecting_.value() == value) return;
  connecting_.set(value);
}

std::string ServerFriendCalls::groupName(const std::string& convId) const {
  return backend_ ? backend_->groupName(convId) : std::string();
}

// The backend turned this ring away as busy; an alert that may already show it is closed as
// failed.
void ServerFriendCalls::onBusyRejected(const CallInfo& call) {
  log("busy.answered", {{"call", shortId(call.id)}});
  const std::string uuid = IncomingCallUi::callUuidFor(call.id);
  detail::eraseValue(nativeRingUuids_, uuid);
  endAlert(alert::CallEndReason::failed, uuid);
}

QCoro::Task<> ServerFriendCalls::loadRejoin() {
  auto alive = guard_.token();
  std::optional<std::string> stored;
  try {
    auto read = store_.read(kRejoinKey);
    stored = co_await std::move(read);
  } catch (...) {
    co_return;
  }
  if (!alive || disposed_) co_return;
  // A call that began during the read takes precedence over the stored id.
  if (!stored || stored->empty() || rejoinCallId_ || mediaCallId_) co_return;
  rejoinCallId_ = *stored;
  log("call.rejoin.remembered", {{"call", shortId(*stored)}});
  // The current state was applied before the id was known, so it is applied again to let the
  // remembered call be recognised.
  if (backend_) apply(backend_->callState());
}

QCoro::Task<> ServerFriendCalls::endRemembered(std::string callId) {
  auto alive = guard_.token();
  // After the state that named it has been applied.
  co_await scheduler_.delay(base::Millis(0));
  // The call may have ended or been replaced during the delay; hanging up then would hit the wrong
  // one.
  if (!alive || disposed_ || !backend_ || !current_.call || current_.call->id != callId) co_return;
  // The local copy keeps the backend alive through the wait, even if bind replaces it.
  auto backend = backend_;
  try {
    auto hangup = backend->hangup(false);
    co_await std::move(hangup);
  } catch (...) {
    log("call.rejoin.endFailed", {{"call", shortId(callId)}});
  }
}

// --- actions -------------------------------------------------------------------

std::shared_ptr<FriendCallsBackend> ServerFriendCalls::requireBackend() const {
  if (!backend_) throw FriendCallsUnavailable();
  return backend_;
}

// Ends by throwing when another call is in progress, so callers stop before they ring, join or
// accept. The action is used after a wait and must outlive it; callers pass literals.
QCoro::Task<> ServerFriendCalls::refuseDuringExternalCall(const char* action) {
  auto query = externalCalls_.query();
  const bool blocked = co_await std::move(query);
  if (!blocked) co_return;
  log("call.blocked", {{"reason", "externalCall"},
                       {"source", externalCalls_.source ? externalCalls_.source() : ""},
                       {"action", action}});
  throw ExternalCallBlocked();
}

// Runs the optional hook. Joining, taking over and answering run it before the backend call,
// ringing runs it after.
QCoro::Task<> ServerFriendCalls::runBeforeCall() {
  if (!beforeCall_) co_return;
  auto before = beforeCall_();
  co_await std::move(before);
}

QCoro::Task<> ServerFriendCalls::startCall(conv::ConvFriend peer) {
  return startRing(std::move(peer.convId));
}

QCoro::Task<> ServerFriendCalls::startGroupCall(std::string convId) {
  return startRing(std::move(convId));
}

QCoro::Task<> ServerFriendCalls::startRing(std::string convId) {
  // Taken before the first wait: a bind in the meantime does not redirect this call to another
  // backend.
  auto backend = requireBackend();
  if (convId.empty()) throw FriendCallsUnavailable();
  auto refuse = refuseDuringExternalCall("start");
  co_await std::move(refuse);
  auto ring = backend->ring(convId);
  co_await std::move(ring);
  auto before = runBeforeCall();
  co_await std::move(before);
}

QCoro::Task<> ServerFriendCalls::joinGroupCall(std::string callId) {
  auto backend = requireBackend();
  if (callId.empty()) throw FriendCallsUnavailable();
  auto refuse = refuseDuringExternalCall("join");
  co_await std::move(refuse);
  auto before = runBeforeCall();
  co_await std::move(before);
  auto join = backend->join(callId);
  co_await std::move(join);
}

QCoro::Task<> ServerFriendCalls::takeOverCall() {
  auto backend = requireBackend();
  auto refuse = refuseDuringExternalCall("takeover");
  co_await std::move(refuse);
  log("call.takeOver", {{"call", callField(current_.call)}});
  auto before = runBeforeCall();
  co_await std::move(before);
  auto takeOver = backend->takeOver();
  co_await std::move(takeOver);
}

QCoro::Task<> ServerFriendCalls::declineCall() {
  // Without a backend there is nothing to decline, so this returns quietly, whereas starting a
  // call throws.
  if (!backend_) co_return;
  auto backend = backend_;
  auto decline = backend->decline();
  co_await std::move(decline);
}

QCoro::Task<> ServerFriendCalls::cancelCall() {
  if (!backend_) co_return;
  auto backend = backend_;
  auto cancel = backend->cancel();
  co_await std::move(cancel);
}

QCoro::Task<> ServerFriendCalls::hangUp(bool externalCall) {
  // A call held by another device is not hung up from here.
  if (!backend_ || !current_.isMine()) co_return;
  auto backend = backend_;
  auto hangup = backend->hangup(externalCall);
  co_await std::move(hangup);
}

// Answers once however many callers ask. Two quick requests give one run of answer; the second
// waits for the first one's result and gets the same error if it fails.
QCoro::Task<> ServerFriendCalls::answerCall() {
  if (!backend_) throw FriendCallsUnavailable();
  if (current_.phase == CallPhase::active && current_.here) {
    log("answer.alreadyActive");
    co_return;
  }
  if (answerInFlight_) {
    log("answer.shared");
    // A copy, because the first caller resets the member before completing the result.
    base::SharedResult<> shared = *answerInFlight_;
    co_await shared;
    co_return;
  }
  base::SharedResult<> result(scheduler_);
  // Stored before answer starts, so a request that arrives during its first step already shares
  // it.
  answerInFlight_ = result;
  auto alive = guard_.token();
  std::exception_ptr error;
  try {
    auto one = answer();
    co_await std::move(one);
  } catch (...) {
    error = std::current_exception();
  }
  // The members are touched only while this object lives, and only the own entry is removed.
  if (alive && answerInFlight_ && *answerInFlight_ == result) answerInFlight_.reset();
  // The result is local, so sharing callers are released even when this object is gone.
  if (error) {
    result.fail(error);
    std::rethrow_exception(error);
  }
  result.complete();
}

QCoro::Task<> ServerFriendCalls::answer() {
  auto backend = requireBackend();
  auto alive = guard_.token();
  // Kept for the log lines, since current_ may name another call after a wait.
  const auto call = current_.call;
  const bool native =
      call && detail::contains(answeredUuids_, IncomingCallUi::callUuidFor(call->id));
  auto refuse = refuseDuringExternalCall("answer");
  co_await std::move(refuse);
  if (!alive) co_return;
  log("answer.accept", {{"call", callField(call)}, {"native", flag(native)}});
  auto before = runBeforeCall();
  co_await std::move(before);
  // At most three attempts. With a step of 1 s, the waits are 1 s after the first failure and 2 s
  // after the second; the third failure is thrown.
  for (int n = 1;; ++n) {
    std::exception_ptr error;
    try {
      auto accept = backend->accept();
      co_await std::move(accept);
    } catch (...) {
      // Kept for later because co_await is not allowed inside a handler, and a retry has to wait.
      error = std::current_exception();
    }
    if (!alive) {
      if (error) std::rethrow_exception(error);
      co_return;
    }
    if (!error) {
      log("answer.accepted", {{"call", callField(call)}});
      co_return;
    }
    bool retry = false;
    try {
      std::rethrow_exception(error);
    } catch (const conv::ConversationsException& e) {
      log("answer.acceptError",
          {{"n", std::to_string(n)}, {"reason", e.key()}, {"retryable", flag(e.retryable())}});
      // Only service errors marked retryable are tried again, and only while the call still rings.
      retry = e.retryable() && n < 3 && current_.phase == CallPhase::ringingIn;
    } catch (...) {
    }
    if (!retry) std::rethrow_exception(error);
    co_await scheduler_.delay(tuning_.answerRetryStep * n);
    // The ring may have ended meanwhile.
    if (!alive || disposed_ || current_.phase != CallPhase::ringingIn) {
      std::rethrow_exception(error);
    }
  }
}

// --- reassert, catching up, moving -----------------------------------------------

QCoro::Task<> ServerFriendCalls::reassertCall() {
  // Returns quietly when there is nothing to reassert, when the call has moved away or when an
  // attempt is running, so it can be called often.
  if (disposed_ || movedAway_ || !backend_ || reassertInFlight_) co_return;
  if (current_.phase != CallPhase::active || !current_.call ||
      !holds(mediaCallId_, current_.call->id)) {
    co_return;
  }
  // The time is stored at the start and again at the end, so spacing counts from the end. With a
  // spacing of 5 s and an attempt lasting from 0 to 2 s, a call at 7 s is still dropped and a
  // later one passes.
  if (lastReassertUs_ && nowUs() - *lastReassertUs_ <= tuning_.reassertSpacingUs) co_return;
  auto alive = guard_.token();
  auto backend = backend_;
  const auto call = current_.call;
  reassertInFlight_ = true;
  lastReassertUs_ = nowUs();
  std::exception_ptr error;
  try {
    auto reassert = backend->reassert();
    const calls::CallReassert result = co_await std::move(reassert);
    if (alive) {
      log("call.reassert",
          {{"call", callField(call)}, {"result", std::string(calls::toString(result))}});
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared after a failure as well, otherwise no later attempt would run.
  if (alive) {
    reassertInFlight_ = false;
    lastReassertUs_ = nowUs();
  }
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> ServerFriendCalls::whenCaughtUp() {
  if (!backend_) co_return;
  auto backend = backend_;
  auto caughtUp = backend->whenCaughtUp();
  co_await std::move(caughtUp);
}

void ServerFriendCalls::movedElsewhere() {
  // Set before the backend is told, because a state it sends in response goes through apply, which
  // reads this flag. Media is left when such a state shows the call active but not here.
  movedAway_ = true;
  log("call.movedElsewhere", {{"call", callField(current_.call)}});
  if (backend_) backend_->movedElsewhere();
  setConnecting(false);
  wakeWaiters();
}

// Safe to repeat: later calls return at once. No hangup is sent and the leave hook is not run.
QCoro::Task<> ServerFriendCalls::dispose() {
  if (disposed_) co_return;
  // Set before the waiters wake, so they and late callbacks find the object disposed.
  disposed_ = true;
  wakeWaiters();
  lifecycleSubscription_.cancel();
  lifecycleListening_ = false;
  backendSubscriptions_.clear();
  alertSubscription_.cancel();
  orphanTimer_.cancel();
  answerWatchdog_.cancel();
  restartTimer_.cancel();
}

}  // namespace qv::chats
