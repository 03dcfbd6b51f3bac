// The composition root's friend calls: the wiring object, what it reads
// from the root, and the hooks the session transport and the fast call
// connector read back.
#include <QDebug>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "calls/active_call_guard.h"
#include "conversations/conversations_service.h"
#include "desktop_shell/desktop_background_scope.h"
#include "engine/app_host.h"
#include "feature_api/call_types.h"
#include "feature_api/feature_host.h"
#include "friends/friends_repository.h"
#include "listening/dvr_window_selection.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "profile/screen_name_service.h"
#include "room_core/mesh_types.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_transport_host.h"
#include "session/lean_call_media_connector.h"
#include "session/lean_call_rules.h"
#include "session/session_service.h"
#include "social/call_lifecycle.h"
#include "social/friend_keys.h"
#include "social/friends_session.h"
#include "social/lean_device_key.h"
#include "social/ui/friends_screen.h"

namespace qv::app {

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The last return covers values outside the enumerators and gives the same answer as a missing
// library.
const char* availabilityName(room_media::LeanAvailability a) {
  switch (a) {
    case room_media::LeanAvailability::ready:
      return "ready";
    case room_media::LeanAvailability::platformUnsupported:
      return "platformUnsupported";
    case room_media::LeanAvailability::libraryMissing:
      return "libraryMissing";
  }
  return "libraryMissing";
}

// Folds the host's states into three: hidden and detached both become hidden, and whatever is not
// listed, such as an inactive state, becomes paused.
chats::AppLifecycle lifecycleOf(feature::AppLifecycleState state) {
  switch (state) {
    case feature::AppLifecycleState::resumed:
      return chats::AppLifecycle::resumed;
    case feature::AppLifecycleState::hidden:
    case feature::AppLifecycleState::detached:
      return chats::AppLifecycle::hidden;
    default:
      return chats::AppLifecycle::paused;
  }
}

// Separate from feature::ActivityKind, though the enumerators look alike. The unqualified name in
// this file means this one, and createFriendCalls translates between the two.
enum class ActivityKind { live, stream, friendsCall };
struct Activity {
  ActivityKind kind;
};
using CallGuard = calls::ActiveCallGuard<Activity, ActivityKind::friendsCall>;

}  // namespace

// Runs its body once: a second call returns early, and so does a call without persistence, which
// leaves friendCalls_ null. Most callbacks given to the context read the root's members when
// called rather than now, so parts created or removed later are seen and a missing one yields an
// empty answer. After the wiring is built, the transport hooks, the guard against overlapping
// activities and the module call controls are attached to it.
void QuorvantaAppState::createFriendCalls() {
  if (friendCalls_ || !persistence_) return;
  auto scheduler = std::make_shared<base::QtScheduler>();
  auto clock = std::make_shared<base::RealClock>();
  auto lifecycle = std::make_shared<chats::LifecycleTracker>();
  auto lifecycleEvents = std::make_shared<base::Subscription>(
      lifecycleEvents_.subscribe([tracker = lifecycle.get()](feature::AppLifecycleState state) {
        tracker->note(lifecycleOf(state));
      }));
  FriendCallsWiring::Context c{*scheduler, *clock, *persistence_->plain};
  // The context was built from dereferenced scheduler, clock and store, and holds the tracker as a
  // raw pointer. Keeping the shared pointers here stops those objects from going away when this
  // method returns.
  c.keep = {scheduler, clock, persistence_->plain, lifecycle, lifecycleEvents};
  // Tuning has to be adjusted before the context is moved into the wiring; later changes to c
  // would not reach it.
  if (const auto& tune = view_.props().tuneFriendCalls) tune(c.options.tuning);
  c.lifecycle = lifecycle.get();
  c.alert = [this] { return incomingCallUi_.get(); };
  c.viewShown = [this] { return !disposed(); };
  c.popToFirstPage = [this] {
    if (home_) home_->closeMainPage();
  };
  c.setBusy = [this](bool busy) { setFriendCallJoined(busy); };
  c.beginAttempt = [this] { return joinAttempts_.begin(); };
  c.shellState = [this]() -> const shell::ShellState& { return shellState_; };
  c.setShellState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  // Decided once: if the audio client does not exist yet, the callback stays unset for good. The
  // check inside covers a client that is gone by the time permission is asked, which then counts
  // as refused.
  if (nativeAudio_) {
    c.requestMicrophonePermission = [this]() -> QCoro::Task<bool> {
      if (!nativeAudio_) co_return false;
      QCoro::Task<bool> asking = nativeAudio_->requestMicrophonePermission();
      co_return co_await std::move(asking);
    };
  }
  c.ensureMicrophoneAccess = [this](JoinAttempt attempt) {
    return ensureMicrophoneAccess(attempt);
  };
  c.beforeVoiceJoin = [this] {
    // The call takes over listening: no HLS observer beside it.
    if (listening_) base::runDetached(listening_->stopHlsObserver(), "hls observer stop");
    if (dvrSelection_) dvrSelection_->lock();
  };
  c.markSpeakingJoin = [this] { microphoneWanted_ = true; };
  c.conversations = [this]() -> conv::ConversationsService* {
    return friends_ ? friends_->session().service() : nullptr;
  };
  // An empty string stands for a user id that is not known, either because there is no
  // conversations service or because it has no id yet.
  c.myUserId = [this] {
    conv::ConversationsService* s = friends_ ? friends_->session().service() : nullptr;
    return s && s->myUserId() ? *s->myUserId() : std::string();
  };
  // Searches the friends list as it is at the time of the call. A person who is not in it, or a
  // missing service, gives an empty name.
  c.friendName = [this](const std::string& userId) {
    conv::ConversationsService* s = friends_ ? friends_->session().service() : nullptr;
    if (s) {
      for (const auto& f : s->friends().state().friends)
        if (f.userId == userId) return f.name;
    }
    return std::string();
  };
  // These two are captured as plain pointers instead of going through the root, so they must
  // outlive the wiring. The scheduler here is the root's own, not the one made above for the
  // context.
  engine::BinaryMessenger* messenger = &view_.host().messenger();
  base::Scheduler* rootScheduler = scheduler_.get();
  c.friendKeysLoaded = [messenger, rootScheduler]() {
    return chats::ensureFriendKeysLoaded(*messenger, *rootScheduler,
                                         room_media::KeyChangeTracker::instance());
  };
  c.deviceKey = [this]() { return deviceKeyLoaded(); };
  c.leanReady = [this] { return leanHost_ && leanHost_->offersLean(); };
  c.leanAvailability = [this] {
    return std::string(leanHost_ ? availabilityName(leanHost_->runtime().availability())
                                 : "libraryMissing");
  };
  c.joinVoiceSession = [this](room_media::SessionIdentity identity) {
    return joinVoiceSession(std::move(identity));
  };
  // Without a session service a default snapshot is returned, so the reader gets a value and needs
  // no null check.
  c.session = [this] {
    return sessionService_ ? sessionService_->current() : room_media::SessionSnapshot{};
  };
  c.lastFailureCause = [this] {
    return sessionService_ ? sessionService_->lastFailureCause() : std::string();
  };
  c.hangUp = [this] { return hangUp(); };
  c.hangingUp = [this] { return hangingUp_; };
  c.showMicNeededForCalls = [this] { showMicNeededForCalls(); };
  c.connectionLog = [this](const std::string& line) { connectionLog().add(line); };
  c.clientId = [this] { return servers_ ? servers_->clientId() : std::string(); };
  // The account's username wins while someone is signed in. Otherwise the screen name is used, and
  // an empty string if there is no name service either.
  c.displayName = [this] {
    account::AccountController* controller = accounts_ ? accounts_->controller() : nullptr;
    if (controller) {
      if (const auto* in = std::get_if<account::SignedIn>(&controller->state()))
        return in->account.username;
    }
    profile::ScreenNameService* name = accounts_ ? accounts_->screenName() : nullptr;
    return name ? name->name() : std::string();
  };
  // False means that no connection was active and the keys were not applied, so the caller can
  // tell this from a real update.
  c.updateAllowedKeys = [this](std::vector<std::vector<std::uint8_t>> keys) {
    auto active = friendCallConnector_ ? friendCallConnector_->active() : nullptr;
    if (!active) return false;
    active->updateAllowedKeys(std::move(keys));
    return true;
  };
  c.keyChanged = [this](const std::string& friendName) {
    if (disposed()) return;
    shell::ShellState::Changes changes;
    // Only the banner is set in the changes, so copyWith carries the rest of the shell state over.
    changes.banner = keyChangedBanner(friendName);
    setShellState(shellState_.copyWith(changes));
  };
  c.openChat = [this](const conv::ConvFriend& person) {
    chats::FriendsScreen* screen = home_ ? home_->openFriends() : nullptr;
    if (screen && screen->list()) screen->list()->open(person);
  };
  c.openGroup = [this](const conv::GroupInfo& group) {
    chats::FriendsScreen* screen = home_ ? home_->openFriends() : nullptr;
    if (screen && screen->list()) screen->list()->openGroup(group);
  };
  // The context is moved from here and must not be used again; the hooks below go through
  // friendCalls_ instead.
  friendCalls_ = std::make_shared<FriendCallsWiring>(std::move(c));

  // The session transport's view of the call joined here.
  friendCallBinding_ = [this](const std::string& roomId) {
    return friendCalls_ ? friendCalls_->binding(roomId) : std::nullopt;
  };
  // Finishes at once when there is no controller, so a join that waits on this is not held up by a
  // missing friend call part.
  friendCallCaughtUp_ = [this]() -> QCoro::Task<> {
    chats::ServerFriendCalls* calls = friendCalls_ ? friendCalls_->calls() : nullptr;
    if (!calls) co_return;
    QCoro::Task<> waiting = calls->whenCaughtUp();
    co_await std::move(waiting);
  };
  // The kind of failure is ignored: whichever one is reported, the call is asserted again.
  friendCallForgotten_ = [this](room::MeshJoinFailure) -> QCoro::Task<> {
    chats::ServerFriendCalls* calls = friendCalls_ ? friendCalls_->calls() : nullptr;
    if (!calls) co_return;
    QCoro::Task<> reasserting = calls->reassertCall();
    co_await std::move(reasserting);
  };

  // A live room or a stream ends before a friend call starts; a friend
  // call's own session does not.
  auto guard = std::make_shared<CallGuard>(
      [this]() -> std::optional<Activity> {
        const auto current = currentActivity();
        if (!current) return std::nullopt;
        switch (*current) {
          case feature::ActivityKind::live:
            return Activity{ActivityKind::live};
          case feature::ActivityKind::stream:
            return Activity{ActivityKind::stream};
          // Every kind other than live and stream lands here, serverlessP2p included, and so
          // counts as a friend call that is not ended. A live room is reported as live, which
          // conflicts and goes through hangUp.
          default:
            return Activity{ActivityKind::friendsCall};
        }
      },
      [this](const Activity&) { return hangUp(); });
  friendCalls_->setBeforeCall([guard]() { return guard->endConflicting(); });

  // The modules' call controls: the chat of the call and hanging up.
  if (featureHost_) {
    feature::CallChrome& chrome = featureHost_->callChrome();
    // The call controls belong to the feature host and may be used after the root is gone. The
    // token is tested before any member is touched.
    auto alive = guard_.token();
    chrome.openChat = [this, alive] {
      if (alive && friendCalls_) friendCalls_->openFriendCallChat();
    };
    // A hang-up that is already set is kept, whereas openChat above is always replaced.
    if (!chrome.hangUp) {
      chrome.hangUp = [this, alive] {
        if (alive) base::runDetached(hangUp(), "call chrome hang-up");
      };
    }
  }
}

// Starting the load may leave deviceKeyLoad_ unset, and the throw then reports it. As this is a
// coroutine, the caller meets the exception when awaiting the result, not at the call.
QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> QuorvantaAppState::deviceKeyLoaded() {
  startDeviceKeyLoad();
  if (!deviceKeyLoad_) throw std::runtime_error("no secret store for the device key");
  // Awaits a copy, so the wait does not depend on the member staying as it is, and several callers
  // can share one load.
  auto load = *deviceKeyLoad_;
  co_return co_await load;
}

bool QuorvantaAppState::friendCallFastCapable(const std::string& roomId) const {
  return friendCalls_ && friendCalls_->fastCapable(roomId);
}

QCoro::Task<> QuorvantaAppState::hangUpFriendCall() {
  // The local shared pointer keeps the wiring alive across the wait, even if friendCalls_ changes
  // meanwhile.
  std::shared_ptr<FriendCallsWiring> calls = friendCalls_;
  if (!calls) co_return;
  QCoro::Task<> ending = calls->hangUpOwnCall();
  co_await std::move(ending);
}

// hangingUp_ goes along so the wiring can tell a session that ends because of a hang-up here from
// one that ends otherwise.
void QuorvantaAppState::onFriendCallSession(const room_media::SessionSnapshot& snapshot) {
  if (friendCalls_) friendCalls_->onSessionChanged(snapshot, hangingUp_);
}

void QuorvantaAppState::createDesktopCallsAndFriendCalls() {
  wireDesktopCalls();
  // The returned controller is dropped; the call is made for its effect, and only after the
  // desktop side is wired.
  if (friendCalls_) friendCalls_->calls();
}

// Attention is stopped and the background scope cleared while desktop_ still exists. The friend
// calls and the alert then go in a detached task, or the alert goes directly if there are no
// friend calls.
void QuorvantaAppState::disposeFriendCallsAndAlert() {
  if (desktop_) desktop_->stopAttention();
  desktop::DesktopBackgroundScope::place(&view_, nullptr);
  desktop_.reset();
  if (!friendCalls_) {
    releaseIncomingCallUi();
    return;
  }
  // The alert goes once the controller that uses it is disposed.
  auto run = [](std::shared_ptr<FriendCallsWiring> calls,
                std::shared_ptr<calls::alert::IncomingCallUi> alert) -> QCoro::Task<> {
    co_await calls->dispose();
    alert.reset();
  };
  base::runDetached(
      run(friendCalls_, std::shared_ptr<calls::alert::IncomingCallUi>(std::move(incomingCallUi_))),
      "friend calls dispose");
}

QCoro::Task<> QuorvantaAppState::endFriendCallForExit() {
  chats::ServerFriendCalls* calls = friendCalls_ ? friendCalls_->calls() : nullptr;
  if (!calls) co_return;
  const chats::FriendCallState& state = calls->state().value();
  // Only a call placed from here that is still ringing out, or one active on this device, is
  // ended. An active call with here false runs elsewhere and is left alone, as is an incoming one
  // that is still ringing.
  const bool ours = state.phase == calls::CallPhase::ringingOut ||
                    (state.phase == calls::CallPhase::active && state.here);
  if (!ours) co_return;
  try {
    QCoro::Task<> ending = calls->hangUp();
    co_await std::move(ending);
  } catch (...) {
    // The server ends it when this device's connection goes.
  }
}

}  // namespace qv::app
