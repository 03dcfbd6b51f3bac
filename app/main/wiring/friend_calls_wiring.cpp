/*
 * Connects the friend-call controller to the voice session, the shell state and this device's call
 * key. The controller is built on first use and calls back through three hooks: join checks the
 * microphone, observes the peers' keys, loads the device key and then joins the voice session; an
 * update refreshes keys, title and countdown; leave clears the call and hangs up. call_ holds the
 * call between join and leave, and the lookups by room id answer from it. Coroutines that use
 * members after a wait take a lifetime token first and test it on resuming.
 */
#include "main/wiring/friend_calls_wiring.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/clock.h"
#include "base/detached_task.h"
#include "calls/call_values.h"
#include "conversations/conversations_service.h"
#include "feature_clients/conv_client.h"
#include "friends/friends_repository.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/lean/lean_envelope.h"
#include "shell/session_composition.h"
#include "social/call_lifecycle.h"
#include "social/friend_calls_support.h"
#include "social/lean_device_key.h"

namespace qv::app {

using room_media::SessionPhase;

namespace {

// A text shorter than the prefix simply compares unequal; position 0 is in range even for an empty
// text.
bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps the order of the keys but drops whose they are.
std::vector<std::vector<std::uint8_t>> keyBytes(const std::vector<conv::CallLeanKey>& keys) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.emplace_back(k.key.begin(), k.key.end());
  return out;
}

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::int64_t waitingSecondsLeft(std::int64_t endsAtMs, std::int64_t nowMs) {
  // Whole seconds, truncated towards zero.
  const std::int64_t left = (endsAtMs - nowMs) / 1000;
  // A deadline already passed gives 0 and a distant one gives the cap; 1,999 ms left counts as 1
  // second, 999 ms as 0.
  return std::clamp<std::int64_t>(left, 0, FriendCallsWiring::kWaitingMaxSeconds);
}

std::string waitingText(const std::string& name, std::int64_t secondsLeft) {
  // Bounded here too, so neither part of the time can be negative; 5 seconds are written as 0:05.
  secondsLeft = std::clamp<std::int64_t>(secondsLeft, 0, FriendCallsWiring::kWaitingMaxSeconds);
  char time[16];
  std::snprintf(time, sizeof time, "%lld:%02lld", static_cast<long long>(secondsLeft / 60),
                static_cast<long long>(secondsLeft % 60));
  return std::string(FriendCallsWiring::kWaitingPrefix) + name + "... " + time + " left";
}

std::string keyChangedBanner(const std::string& friendName) {
  return "The device key of " + friendName +
         " changed. If they did not get a new device, end the call and check with them.";
}

FriendCallsWiring::FriendCallsWiring(Context context) : context_(std::move(context)) {}

FriendCallsWiring::~FriendCallsWiring() {
  // Only the countdown is stopped here. The controller's orderly end needs a wait, which a
  // destructor cannot do, so it belongs to dispose().
  stopWaitingCountdown();
}

chats::ServerFriendCalls* FriendCallsWiring::calls() {
  // After disposal no controller is built, but one that already exists is still returned.
  if (calls_ || disposed_) return calls_.get();
  calls::alert::IncomingCallUi* alert = context_.alert ? context_.alert() : nullptr;
  // Nothing has been stored at this point, so a later call can try again once there is an alert.
  if (!alert) return nullptr;
  ringtone_ = std::make_unique<calls::alert::PluginRingtonePlayer>(false);
  chats::FriendCallHooks hooks;
  auto alive = guard_.token();
  hooks.join = [this, alive](conv::CallInfo call) -> QCoro::Task<> {
    // A join that finds the wiring gone ends in an error, while the leave hook returns quietly and
    // an update is dropped.
    if (gone(alive)) throw chats::CallMediaFailure(kAppClosed);
    QCoro::Task<> joining = joinFriendCallRoom(std::move(call));
    co_await std::move(joining);
  };
  hooks.leave = [this, alive]() -> QCoro::Task<> {
    if (gone(alive)) co_return;
    QCoro::Task<> leaving = leaveFriendCallRoom();
    co_await std::move(leaving);
  };
  hooks.callUpdated = [this, alive](const conv::CallInfo& call) {
    if (!gone(alive)) friendCallUpdated(call);
  };
  chats::FriendCallOptions options = context_.options;
  // A lifecycle already set in the options wins over the one in the context.
  if (!options.lifecycle) options.lifecycle = context_.lifecycle;
  calls_ = std::make_unique<chats::ServerFriendCalls>(std::move(hooks), context_.plain, *ringtone_,
                                                      *alert, context_.scheduler, context_.clock,
                                                      std::move(options));
  // setBeforeCall() and bind() may have been called before there was a controller; what they
  // stored is applied here.
  if (beforeCall_) calls_->setBeforeCall(beforeCall_);
  calls_->bind(service_);
  return calls_.get();
}

void FriendCallsWiring::setBeforeCall(std::function<QCoro::Task<>()> beforeCall) {
  beforeCall_ = std::move(beforeCall);
  if (calls_) calls_->setBeforeCall(beforeCall_);
}

void FriendCallsWiring::bind(conv::ConversationsService* service) {
  // Remembered even without a controller, so that calls() can bind it later.
  service_ = service;
  if (calls_ && !disposed_) calls_->bind(service);
}

void FriendCallsWiring::setShell(const shell::ShellState::Changes& changes) {
  context_.setShellState(context_.shellState().copyWith(changes));
}

std::string FriendCallsWiring::localUserId() const {
  return context_.myUserId();
}

room_media::KeyChangeTracker& FriendCallsWiring::tracker() const {
  return context_.tracker ? *context_.tracker : room_media::KeyChangeTracker::instance();
}

// Runs as the controller's join hook and reports trouble by throwing: CallMediaNeedsForeground
// when the permission was not given in the background, CallMediaFailure for a join that was
// cancelled or failed. It also returns normally after hanging up over a missing microphone, so a
// normal return does not prove that the room was joined.
QCoro::Task<> FriendCallsWiring::joinFriendCallRoom(conv::CallInfo call) {
  auto alive = guard_.token();
  if (gone(alive) || !context_.viewShown()) throw chats::CallMediaFailure(kAppClosed);
  context_.popToFirstPage();
  context_.setBusy(true);
  const JoinAttempt attempt = context_.beginAttempt();
  // Read before the waits, so the session gets the name as it was when the join began.
  const std::string displayName = context_.displayName();
  {
    shell::ShellState::Changes changes;
    // This flag also lets leaveFriendCallRoom() hang up a join that has no session in the room
    // yet.
    changes.joining = true;
    changes.listenOnly = false;
    changes.hlsOnly = false;
    changes.hlsWaiting = false;
    changes.statusText = kConnectingCall;
    changes.friendCallName = callTitle(call);
    changes.clearBanner = true;
    setShell(changes);
  }

  // Away from the foreground the permission is asked for separately first; a missing requester or
  // one that throws counts as a refusal.
  if (!appInForeground()) {
    bool allowed = false;
    if (context_.requestMicrophonePermission) {
      try {
        QCoro::Task<bool> asking = context_.requestMicrophonePermission();
        allowed = co_await std::move(asking);
      } catch (...) {
        allowed = false;
      }
    }
    if (gone(alive)) throw chats::CallMediaFailure(kAppClosed);
    if (!allowed) {
      if (context_.viewShown()) {
        // The connecting text set above is taken back first, since the exception ends this join
        // and nothing further down would clear it.
        shell::ShellState::Changes changes;
        changes.joining = false;
        changes.statusText = "";
        setShell(changes);
      }
      throw chats::CallMediaNeedsForeground("microphone permission");
    }
  }

  QCoro::Task<bool> checking = context_.ensureMicrophoneAccess(attempt);
  const bool microphone = co_await std::move(checking);
  if (gone(alive)) throw chats::CallMediaFailure(kCancelled);

  if (!microphone) {
    chats::ServerFriendCalls* controller = calls_.get();
    const calls::CallPhase phase =
        controller ? controller->state().value().phase : calls::CallPhase::idle;
    callDiag("mic.denied",
             {{"call", calls::redactCallId(call.id)},
              {"phase", std::string(calls::toString(phase))},
              {"action", phase == calls::CallPhase::active ? "hangUp" : "ringThrough"}});
    // While the call rings, the error goes back to the hook's caller and the controller is left as
    // it is. In any other phase the call is hung up from here and the join returns normally.
    if (phase == calls::CallPhase::ringingOut || phase == calls::CallPhase::ringingIn) {
      context_.showMicNeededForCalls();
      throw chats::CallMediaFailure(kMicOff);
    }
    if (controller) {
      // A failed hang-up is ignored, so that the shell is still reset and the user still hears
      // about the microphone.
      try {
        QCoro::Task<> hanging = controller->hangUp();
        co_await std::move(hanging);
      } catch (...) {
      }
    }
    if (gone(alive)) co_return;
    if (context_.viewShown()) {
      shell::ShellState::Changes changes;
      changes.clearBanner = true;
      context_.setShellState(shell::shellStateAfterHangUp(context_.shellState()).copyWith(changes));
      context_.showMicNeededForCalls();
    }
    co_return;
  }

  // The view or the attempt may have changed during the waits. call_ has not been written yet, so
  // giving up here leaves it as it was.
  if (!context_.viewShown() || !attempt.current()) throw chats::CallMediaFailure(kCancelled);
  context_.beforeVoiceJoin();
  context_.markSpeakingJoin();
  {
    // Stored before the voice join, so that binding() can already answer for this room while the
    // session starts. The context is replaced as a whole, which keeps keys of an earlier call from
    // mixing with this one.
    const std::string me = localUserId();
    FriendCallContext c;
    c.roomId = call.roomId;
    c.peerId = call.peerId(me);
    // groupId doubles as the mark of a group call: binding(), callChatKey() and
    // openFriendCallChat() all decide by it.
    if (call.isGroup) c.groupId = call.convId;
    c.peerKeys = call.peerKeys(me);
    c.callKey = call.callKey;
    call_ = std::move(c);
  }
  {
    // Done before the voice join, so the user is told of a changed key before the session starts.
    // The keys are copied into the coroutine, so a leave that resets call_ during the wait does
    // not take them away.
    QCoro::Task<> observing = observeKeys(call_->peerKeys);
    co_await std::move(observing);
    if (gone(alive)) throw chats::CallMediaFailure(kCancelled);
  }
  try {
    // The returned key is not needed here; the load fills deviceKey_, which leanCapable() reads
    // below.
    QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> loading = deviceLeanKey();
    co_await std::move(loading);
  } catch (...) {
    // Without a key the call is not lean capable.
  }
  if (gone(alive)) throw chats::CallMediaFailure(kCancelled);
  // During the waits a leave may have reset call_ or another join replaced it, so the flag is
  // written only if the room still matches.
  if (call_ && call_->roomId == call.roomId) call_->leanCapable = leanCapable(call);

  room_media::SessionIdentity identity;
  identity.roomId = call.roomId;
  identity.displayName = displayName;
  identity.role = room_media::SessionRole::publisher;
  QCoro::Task<> joining = context_.joinVoiceSession(identity);
  co_await std::move(joining);
  if (gone(alive)) throw chats::CallMediaFailure(kCancelled);

  const room_media::SessionSnapshot snapshot = context_.session();
  // The outcome is read from the session's phase. An attempt that is no longer current does not
  // take the error as its own.
  if (attempt.current() && snapshot.phase == SessionPhase::error) {
    const std::string cause = context_.lastFailureCause();
    callDiag("join.failed", {{"status", snapshot.status}, {"cause", cause}});
    if (context_.viewShown()) {
      shell::ShellState::Changes changes;
      changes.joining = false;
      changes.statusText = kConnecting;
      changes.clearBanner = true;
      setShell(changes);
    }
    // The session's own message comes first; if there is none, or it is empty, the general text is
    // used.
    std::string message = snapshot.failure && !snapshot.failure->message.empty()
                              ? snapshot.failure->message
                              : std::string(kNotConnected);
    throw chats::CallMediaFailure(std::move(message), cause);
  }
  callDiag("join.ok", {{"phase", room_media::sessionPhaseName(snapshot.phase)}});
}

QCoro::Task<> FriendCallsWiring::observeKeys(std::vector<conv::CallLeanKey> keys) {
  auto alive = guard_.token();
  if (context_.friendKeysLoaded) {
    try {
      // The known keys should be in place before the first observation; otherwise a changed key
      // could pass as one never seen before.
      QCoro::Task<> loading = context_.friendKeysLoaded();
      co_await std::move(loading);
    } catch (...) {
      // The tracker then knows only this run's keys.
    }
    if (gone(alive)) co_return;
  }
  std::vector<std::string> changed;
  for (const auto& k : keys) {
    const auto seen = tracker().observeDevice(k.userId, k.key, k.deviceId);
    if (seen == room_media::KeyObservation::changed) {
      callDiag("key.changed",
               {{"note", "the key of a known friend device changed; the user was told"}});
      // One notice per user, however many devices changed: two changed devices of the same friend
      // lead to a single keyChanged call.
      if (std::find(changed.begin(), changed.end(), k.userId) == changed.end())
        changed.push_back(k.userId);
    } else if (seen == room_media::KeyObservation::newDevice) {
      callDiag("key.newdevice",
               {{"note", "a friend device key not seen before (trusted on first use)"}});
    }
  }
  // A substituted key must not go unnoticed: the user learns whose it was.
  for (const auto& userId : changed) context_.keyChanged(friendName(userId));
}

std::string FriendCallsWiring::friendName(const std::string& userId) const {
  const std::string name = context_.friendName(userId);
  // The id stands in for a missing name, so the notice still says whose key it was.
  return name.empty() ? userId : name;
}

// Loads the key once and shares the result: the first caller starts the load, and callers during
// or after it wait on the same deviceKeyLoad_. Nothing here resets that result, so a failed load
// is also what later callers get.
QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> FriendCallsWiring::deviceLeanKey() {
  if (!deviceKeyLoad_) {
    deviceKeyLoad_.emplace(context_.scheduler);
    // Everything the load needs comes in as parameters, which the coroutine's frame keeps.
    // Captures would live in the lambda object, which can be gone while the detached task is still
    // running.
    auto load = [](FriendCallsWiring* self, base::LifetimeToken alive,
                   base::SharedResult<std::shared_ptr<chats::LeanDeviceKey>> result,
                   std::function<QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>>()> source)
        -> QCoro::Task<> {
      try {
        if (!source) throw std::runtime_error("no device key store");
        QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> loading = source();
        std::shared_ptr<chats::LeanDeviceKey> key = co_await std::move(loading);
        if (!key) throw std::runtime_error("no device key");
        // If the owner has gone, the key still reaches those waiting but no member is touched.
        // Otherwise deviceKey_ is set before the result completes, so whoever awaited the load
        // finds it filled.
        if (alive) {
          self->deviceKey_ = key;
          const auto pub = key->publicKey();
          self->tracker().setOwnKey(std::vector<std::uint8_t>(pub.begin(), pub.end()));
        }
        result.complete(std::move(key));
      } catch (...) {
        result.fail(std::current_exception());
      }
    };
    base::runDetached(load(this, guard_.token(), *deviceKeyLoad_, context_.deviceKey),
                      "friend-call device key");
  }
  co_return co_await *deviceKeyLoad_;
}

QCoro::Task<> FriendCallsWiring::leaveFriendCallRoom() {
  stopWaitingCountdown();
  if (disposed_) co_return;
  context_.setBusy(false);
  // The room is noted and call_ cleared before the hang-up, so updates arriving while it runs no
  // longer match a call.
  const std::string room = call_ ? call_->roomId : std::string();
  call_.reset();
  // A hang-up already under way is left to finish, not started a second time.
  if (room.empty() || context_.hangingUp()) co_return;
  const room_media::SessionSnapshot snapshot = context_.session();
  const bool inRoom = snapshot.identity && snapshot.identity->roomId == room;
  const bool joining = context_.shellState().joining;
  // A session in another room that nobody is joining is not ours to end.
  if (!inRoom && !joining) co_return;
  QCoro::Task<> hanging = context_.hangUp();
  co_await std::move(hanging);
}

// Applies an update to the call held in call_; one without an id, for another room, or arriving
// before the join stored its context is dropped. Shell texts change only while the view is shown,
// but the new peer keys are stored and handed on either way.
void FriendCallsWiring::friendCallUpdated(const conv::CallInfo& call) {
  if (call.id.empty() || !call_ || call.roomId != call_->roomId) return;
  call_->peerKeys = call.peerKeys(localUserId());
  const bool shown = context_.viewShown();
  if (call.isGroup && shown) {
    shell::ShellState::Changes changes;
    changes.friendCallName = callTitle(call);
    setShell(changes);
  }
  if (shown) {
    if (!call.endsAt) {
      stopWaitingCountdown();
      // Cleared only if the text is the countdown's own; any other status stays.
      if (startsWith(context_.shellState().statusText, kWaitingPrefix)) {
        shell::ShellState::Changes changes;
        changes.statusText = "";
        setShell(changes);
      }
    } else {
      const std::string me = localUserId();
      startWaitingCountdown(*call.endsAt, call.isGroup ? "the others" : call.peerName(me));
    }
  }
  context_.updateAllowedKeys(keyBytes(call_->peerKeys));
}

void FriendCallsWiring::startWaitingCountdown(std::int64_t endsAtMs, std::string name) {
  waitingEndsAt_ = endsAtMs;
  waitingName_ = std::move(name);
  // The forced first tick shows the time at once, over whatever status is there. With a deadline
  // already passed it writes 0:00 and clears waitingEndsAt_, so no timer is started below.
  tickWaiting(true);
  // A timer already running is kept when the deadline changes; it picks up the new time and name
  // on its next tick.
  if (waitingEndsAt_ && !waitingTimer_.active()) {
    auto alive = guard_.token();
    waitingTimer_ = context_.scheduler.every(base::Millis(1000), [this, alive] {
      if (alive) tickWaiting(false);
    });
  }
}

void FriendCallsWiring::tickWaiting(bool force) {
  if (!waitingEndsAt_ || !context_.viewShown()) {
    stopWaitingCountdown();
    return;
  }
  const std::int64_t left = waitingSecondsLeft(*waitingEndsAt_, context_.clock.nowMs());
  const std::string text = waitingText(waitingName_, left);
  const std::string& status = context_.shellState().statusText;
  // An empty status counts as free. Once some other text has taken the line, an unforced tick
  // leaves it alone and ends the countdown.
  const bool show = force || status.empty() || startsWith(status, kWaitingPrefix);
  if (show && status != text) {
    shell::ShellState::Changes changes;
    changes.statusText = text;
    setShell(changes);
  }
  if (!show || left == 0) stopWaitingCountdown();
}

void FriendCallsWiring::stopWaitingCountdown() {
  // This can run inside the timer's own callback, by way of tickWaiting(), which does nothing more
  // after calling it.
  waitingTimer_ = {};
  waitingEndsAt_.reset();
}

QCoro::Task<> FriendCallsWiring::registerLeanKey(std::function<v2::ConversationsClient*()> client,
                                                 proto::SysWelcome welcome) {
  const std::string principal = std::string(welcome.principalId.text());
  // Other principals end here without a log line. For "a:42" the name used below is the username
  // if one came, otherwise "42".
  if (!startsWith(principal, "a:")) co_return;
  // The log is read in Settings: the account by its name, not its id.
  const std::string who = welcome.accountUsername && !welcome.accountUsername->empty()
                              ? std::string(welcome.accountUsername->text())
                              : principal.substr(2);
  if (!context_.leanReady()) {
    // Two reasons have wording of their own; any other is printed as it is, in brackets.
    const std::string why = context_.leanAvailability();
    context_.connectionLog("Direct calls are off on this device: its call transport " +
                           std::string(why == "platformUnsupported" ? "does not run on this system"
                                       : why == "libraryMissing"    ? "is missing"
                                                                 : "is not ready (" + why + ")") +
                           ".");
    co_return;
  }
  auto alive = guard_.token();
  std::exception_ptr failure;
  // A failure is only kept here and logged after the block, behind the lifetime test, because the
  // wiring may have gone before the error arrived.
  try {
    QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> loading = deviceLeanKey();
    std::shared_ptr<chats::LeanDeviceKey> key = co_await std::move(loading);
    if (gone(alive)) co_return;
    // Read once, so the proof and the request carry the same client id even if it changes during
    // the wait.
    const std::string clientId = context_.clientId();
    QCoro::Task<std::vector<std::uint8_t>> proving =
        key->registrationProof(clientId, std::string(welcome.serverId.text()), principal);
    const std::vector<std::uint8_t> proof = co_await std::move(proving);
    if (gone(alive)) co_return;
    // The copy below goes into a fixed array of 64 bytes, which a longer proof would overrun and a
    // shorter one leave partly zero.
    if (proof.size() != 64) throw std::runtime_error("bad registration proof");
    std::array<std::uint8_t, 64> signature{};
    std::copy(proof.begin(), proof.end(), signature.begin());
    // Looked up only now, since the connection may have changed while the key was loaded and the
    // proof made.
    v2::ConversationsClient* conversations = client ? client() : nullptr;
    if (!conversations) throw std::runtime_error("the connection went away");
    QCoro::Task<> sending = conversations->leanKeySet(clientId, key->publicKey(), signature);
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (gone(alive)) co_return;
  if (failure) {
    context_.connectionLog("This device's call key could not be registered for " + who + ": " +
                           errorText(failure));
  } else {
    context_.connectionLog("This device's call key is registered for " + who + ".");
  }
}

// Needs this device's key, a ready transport and at least one key for each other member: with
// three others, one without a key makes it false. A group in which nobody else is listed passes; a
// one-to-one call without a peer does not.
bool FriendCallsWiring::leanCapable(const conv::CallInfo& call) const {
  if (!deviceKey_ || !context_.leanReady()) return false;
  const std::vector<std::string> others = call.otherMembers(localUserId());
  if (others.empty()) return call.isGroup;
  for (const auto& id : others) {
    const bool keyed = std::any_of(call.keys.begin(), call.keys.end(),
                                   [&](const conv::CallLeanKey& k) { return k.userId == id; });
    if (!keyed) return false;
  }
  return true;
}

// A one-to-one call is titled by the peer's name. A group "Team" with the others Ann and Bo gives
// "Team: Ann, Bo"; without a group name the caller's name leads, and members whose name is not
// known are left out.
std::string FriendCallsWiring::callTitle(const conv::CallInfo& call) const {
  const std::string me = localUserId();
  if (!call.isGroup) return call.peerName(me);
  std::string title = calls_ ? calls_->groupName(call.convId) : std::string();
  if (title.empty()) title = call.callerName;
  std::vector<std::string> names;
  for (const auto& id : call.otherMembers(me)) {
    std::string name;
    if (auto it = call.participantNames.find(id); it != call.participantNames.end()) {
      name = it->second;
    } else if (id == call.callerId) {
      name = call.callerName;
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (!names.empty()) {
    title += ": ";
    for (std::size_t i = 0; i < names.size(); ++i) title += (i ? ", " : "") + names[i];
  }
  return title;
}

bool FriendCallsWiring::appInForeground() const {
  // With no lifecycle source, or no state reported yet, the app counts as being in front, so a
  // join skips the background permission step.
  if (!context_.lifecycle) return true;
  const auto state = context_.lifecycle->state();
  return !state || *state == chats::AppLifecycle::resumed;
}

void FriendCallsWiring::openFriendCallChat() {
  if (!call_) return;
  conv::ConversationsService* service = context_.conversations();
  if (!service) return;
  // A group call never falls through to a friend's chat, even if the group is not found.
  if (call_->groupId) {
    if (auto group = service->groups().byId(*call_->groupId)) context_.openGroup(*group);
    return;
  }
  for (const auto& f : service->friends().state().friends) {
    if (f.userId == call_->peerId) {
      context_.openChat(f);
      return;
    }
  }
}

void FriendCallsWiring::callDiag(std::string_view key, const calls::DiagDetails& details) const {
  // The prefix marks where an entry comes from: "join.ok" is logged as "wiring.join.ok".
  context_.diag("wiring." + std::string(key), details);
}

std::optional<room_media::LeanCallBinding> FriendCallsWiring::binding(
    const std::string& roomId) const {
  // A call without a call key has no binding, even in the right room.
  if (!call_ || call_->roomId != roomId || !call_->callKey) return std::nullopt;
  room_media::LeanCallBinding b;
  // True for a group call, whoever started it.
  b.creatorFlag = call_->groupId.has_value();
  b.preSharedKey.assign(call_->callKey->begin(), call_->callKey->end());
  b.peerKeys = keyBytes(call_->peerKeys);
  return b;
}

bool FriendCallsWiring::fastCapable(const std::string& roomId) const {
  // The flag is worked out once, during the join; friendCallUpdated() replaces the keys but does
  // not revise it.
  return call_ && call_->roomId == roomId && call_->leanCapable;
}

std::optional<std::string> FriendCallsWiring::callChatKey() const {
  if (!call_) return std::nullopt;
  // The prefix keeps a group and a friend with the same id apart: "g:7" against "7".
  if (call_->groupId) return "g:" + *call_->groupId;
  return call_->peerId;
}

// Ends the call only if the controller counts it as ours. Errors stop here because
// onExternalCall() runs this detached, and no member is used after the wait.
QCoro::Task<> FriendCallsWiring::hangUpOwnCall(bool externalCall) {
  chats::ServerFriendCalls* controller = disposed_ ? nullptr : calls_.get();
  if (!controller || !controller->state().value().isMine()) co_return;
  try {
    QCoro::Task<> hanging = controller->hangUp(externalCall);
    co_await std::move(hanging);
  } catch (...) {
  }
}

void FriendCallsWiring::onExternalCall() {
  base::runDetached(hangUpOwnCall(true), "friend call external hang-up");
}

// Acts only on a session error with the code "transport_ended"; the message then decides. A call
// continued elsewhere is reported as moved, a failed reconnect gives up a call that is ours, and
// anything else restarts the media, provided a call is held and no hang-up is running.
void FriendCallsWiring::onSessionChanged(const room_media::SessionSnapshot& snapshot,
                                         bool hangingUp) {
  chats::ServerFriendCalls* controller = disposed_ ? nullptr : calls_.get();
  if (!controller || snapshot.phase != SessionPhase::error || !snapshot.failure ||
      snapshot.failure->code != "transport_ended") {
    return;
  }
  const std::string& message = snapshot.failure->message;
  // Messages are matched by their exact text, so the controller's constants must stay equal to
  // what the session reports.
  if (message == chats::ServerFriendCalls::kContinuedElsewhere) {
    controller->movedElsewhere();
    return;
  }
  if (message == chats::ServerFriendCalls::kCouldNotReconnect) {
    if (controller->state().value().isMine()) {
      // The controller goes in as a parameter, which the coroutine's frame keeps after this
      // temporary lambda is gone.
      base::runDetached(
          [](chats::ServerFriendCalls* c) -> QCoro::Task<> {
            try {
              co_await c->giveUp();
            } catch (...) {
            }
          }(controller),
          "friend call give up");
    }
    return;
  }
  // An empty message is replaced, so the restart carries a reason.
  if (call_ && !hangingUp) controller->restartMedia(message.empty() ? "transport ended" : message);
}

QCoro::Task<> FriendCallsWiring::dispose() {
  if (disposed_) co_return;
  // Set before the wait, so that a second dispose() returns at once, calls() builds no new
  // controller, and a leave hook run during the disposal stops before it touches the shell.
  disposed_ = true;
  stopWaitingCountdown();
  if (calls_) {
    QCoro::Task<> disposing = calls_->dispose();
    co_await std::move(disposing);
  }
}

}  // namespace qv::app
