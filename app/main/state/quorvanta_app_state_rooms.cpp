// The composition root's room wiring and live-full fallback: built at the
// session subscriptions step, following the origin services of the server
// in use, and released at their disposal steps.
#include <stdexcept>

#include "accounts/account_live_access.h"
#include "audio/audio_core_v2.h"
#include "base/detached_task.h"
#include "listening/archive/archive_service.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/hls_recovery_controller.h"
#include "listening/playback/live_playback_service.h"
#include "main/current_activity.h"
#include "main/room_composition.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/archive_wiring.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "net/connection_log.h"
#include "reader/reader_controller.h"
#include "room_media/chat/chat_identity.h"
#include "session/session_join_gate.h"
#include "session/session_service.h"
#include "session/ui/app_shell.h"
#include "v2_client/v2_connection.h"

namespace qv::app {

using room_media::SessionPhase;

namespace {

// Holds the store until its load is done, also when the root goes first.
QCoro::Task<chat::RoomChatService::Identity> loadChatIdentity(
    std::shared_ptr<room_media::ChatIdentityStore> store) {
  QCoro::Task<std::shared_ptr<const room_media::ChatIdentity>> loading = store->load();
  co_return co_await std::move(loading);
}

}  // namespace

// Makes the room wiring and the live-full fallback, giving both hooks instead of pointers to their
// neighbours. Most hooks look a part up when called, so that part may be made later. A few are set
// only if their part exists now: loadIdentity needs persistence, wipeRecordings the archive,
// startHls and stopListening the listening service. Those parts must therefore be created before
// this step.
void QuorvantaAppState::createRoomWiring() {
  RoomWiring::Context context{*scheduler_, *clock_, instanceId_};
  // Answers null once the root is disposed, so that a late request does not reach for the shared
  // link during teardown.
  context.connection = [this]() -> v2::V2Port* { return disposed() ? nullptr : sharedV2Link(); };
  context.mounted = [this] { return !disposed(); };
  context.servicesChanged = [this] { syncMainScreenRoomServices(); };
  context.state = [this]() -> const shell::ShellState& { return shellState_; };
  context.setState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  context.launchIntent = [this]() -> const session::JoinIntent& { return launchIntent_; };
  // Only the shown address loses the room. launchIntent_ keeps it, and followRoomOrigin() still
  // falls back on it.
  context.clearLaunchRoom = [this] { shownAddress_ = session::cleanUri(launchAddress_, true); };
  context.session = [this] { return sessionService_.get(); };
  context.leaveListening = [this] { return leaveRoomListening(); };
  // The broadcast reader of the visualizer; it is made after this step.
  context.resetReader = [this] {
    if (visualizer_ && visualizer_->reader()) visualizer_->reader()->reset();
  };
  context.readerMessage = [this](const nlohmann::json& message) {
    if (visualizer_) visualizer_->receiveLiveMap(message);
  };
  // No visualizer, no reader and no line so far all give the same answer: no line.
  context.readerLine = [this]() -> std::optional<std::string> {
    reader::ReaderController* reader = visualizer_ ? visualizer_->reader() : nullptr;
    if (!reader || !reader->latest()) return std::nullopt;
    return reader->latest()->line.lineId;
  };
  // The listening wiring marks "no room" with an empty string, which is turned into a missing
  // value here.
  context.hlsListeningRoom = [this]() -> std::optional<std::string> {
    if (!listening_ || listening_->observedRoom().empty()) return std::nullopt;
    return listening_->observedRoom();
  };
  if (persistence_) {
    context.loadIdentity = [this] {
      chatIdentity();
      return loadChatIdentity(chatIdentity_);
    };
  }
  context.clientId = [this] { return servers_ ? servers_->clientId() : std::string(); };
  context.markKicked = [this] {
    if (joinGate_) base::runDetached(joinGate_->markKicked(), "kick mark");
  };
  context.setRoomPermitted = [this](bool permitted) {
    if (audioCore_) audioCore_->setRoomPermitted(permitted);
  };
  context.hangingUp = [this] { return hangingUp_; };
  context.log = [this](const std::string& line) { connectionLog().add(line); };
  context.logLines = [this] { return connectionLog().lines(); };
  // The accounts join after this step; read them when asked.
  context.guestLocked = [this] {
    return accounts_ && accounts_->liveAccess() && accounts_->liveAccess()->guestLocked();
  };
  context.promptLiveAccount = [this] {
    if (accounts_) base::runDetached(accounts_->promptLiveAccount(), "live account prompt");
  };
  // A kick takes the room's local recordings with it.
  if (archive_) {
    // Holds the archive's service directly and not through the root, so the archive must outlive
    // the room wiring's use of this hook.
    context.wipeRecordings = [service = &archive_->service()](std::string room) {
      return service->wipeAll(std::move(room));
    };
  }
  // The context is moved away here, so each hook has to be set above this line.
  rooms_ = std::make_unique<RoomWiring>(std::move(context));

  LiveFullWiring::Context full{*scheduler_};
  full.mounted = [this] { return !disposed(); };
  full.state = [this]() -> const shell::ShellState& { return shellState_; };
  full.setState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  full.listeningUnavailable = [this] { return listeningUnavailableReason(); };
  // Without a listening service both hooks stay empty.
  if (listeningService_) {
    full.startHls = [this](listening::HlsSource source) -> QCoro::Task<> {
      QCoro::Task<> starting = listeningService_->startHls(std::move(source));
      co_await std::move(starting);
    };
    full.stopListening = [this]() -> QCoro::Task<> {
      QCoro::Task<> stopping = listeningService_->stop();
      co_await std::move(stopping);
    };
  }
  full.playsHls = [this] { return playsHls(); };
  // The listening wiring is made after this step: each hook looks it up.
  full.fromPlaylist = [this](std::string playlistUrl) -> QCoro::Task<listening::HlsSource> {
    listening::HlsSourceDiscovery* discovery = listening_ ? listening_->discovery() : nullptr;
    // Thrown inside a coroutine, so the error does not leave the call itself but reaches the
    // caller when it awaits the task.
    if (!discovery) throw std::runtime_error(kLiveFullHlsNotConfigured);
    QCoro::Task<listening::HlsSource> asking = discovery->fromPlaylist(std::move(playlistUrl));
    co_return co_await std::move(asking);
  };
  full.setRecoveryEnabled = [this](bool enabled) {
    listening::HlsRecoveryController* recovery = listening_ ? listening_->recovery() : nullptr;
    // Without a recovery controller the switch is ignored, and the wanted state is not remembered
    // for later.
    if (!recovery) return;
    if (enabled) {
      recovery->enable();
    } else {
      recovery->disable();
    }
  };
  // A stream is identified by its playlist URL. No source clears the identity, so that an ended
  // stream is not still taken for the playing one.
  full.setHlsIdentity = [this](std::optional<listening::HlsSource> source) {
    if (!listening_) return;
    listening_->setPlayingIdentity(source ? std::optional<std::string>(source->playlistUrl)
                                          : std::nullopt);
  };
  full.armHlsRefresher = [this](LiveFullWiring::Context::ReResolve reResolve) {
    if (listening_) listening_->armHlsRefresher(std::move(reResolve));
  };
  full.stopHlsRefresher = [this] {
    if (listening_) listening_->stopHlsRefresher();
  };
  full.retrySlot = [this]() -> QCoro::Task<bool> {
    // With no session there is no slot to try again, which is answered as false and not as an
    // error.
    if (!sessionService_) co_return false;
    QCoro::Task<bool> retrying = sessionService_->retryLiveSlot();
    co_return co_await std::move(retrying);
  };
  liveFull_ = std::make_unique<LiveFullWiring>(std::move(full));
}

// Needs the servers and the room wiring to exist already; otherwise it subscribes to nothing. The
// subscriptions are kept in roomOrigin_ until disposeRoomSubscriptions() drops them.
void QuorvantaAppState::followRoomOrigin() {
  if (!servers_ || !rooms_) return;
  roomOrigin_.push_back(
      servers_->originServicesMoved().subscribe([this](const servers::ServerEntry&) {
        if (disposed() || !rooms_) return;
        // The invite's hash goes with the first server only.
        std::optional<std::string> hash;
        // The first event passes the launch hash on and keeps the title room. From the second on,
        // hash stays empty and the title room is forgotten, because both belong to the server left
        // behind.
        if (!roomOriginStarted_) {
          hash = launchIntent_.hash;
        } else {
          rooms_->forgetTitleRoom();
        }
        roomOriginStarted_ = true;
        // The current room comes first, then the launch room, then the default. With no current
        // room and a launch room "studio", "studio" is started; with an empty launch room it is
        // defaultRoomId.
        const std::string room = rooms_->currentRoom().value_or(
            launchIntent_.room.empty() ? shellState_.defaultRoomId : launchIntent_.room);
        rooms_->startOriginServices(room, hash);
      }));
  if (sessionService_) {
    // Both ways of being removed end in the presence.
    roomOrigin_.push_back(
        sessionService_->removedByHost().subscribe([this](const std::string& message) {
          if (rooms_ && rooms_->presence()) {
            // The host's removal is fed in as a message with the status "blocked", so the presence
            // deals with it in one place. Without a presence it is dropped.
            rooms_->presence()->apply({{"status", "blocked"}, {"message", message}});
          }
        }));
  }
}

// With the listening wiring present, the whole leave is handed to it and the rest is skipped.
// Without it, the method stops the stream itself and then leaves the session.
QCoro::Task<> QuorvantaAppState::leaveRoomListening() {
  // Taken before the first co_await, since the root may be destroyed while the coroutine is
  // suspended.
  auto alive = guard_.token();
  if (listening_) {
    QCoro::Task<> leaving = listening_->leaveListening();
    co_await std::move(leaving);
    co_return;
  }
  if (listeningService_ && playsHls()) {
    // A failed stop is swallowed, so that the session is still left afterwards.
    try {
      QCoro::Task<> stopping = listeningService_->stop();
      co_await std::move(stopping);
    } catch (...) {
    }
  }
  // The token comes first again: after the wait above, even reading sessionService_ would touch a
  // root that may be gone.
  if (!alive || !sessionService_) co_return;
  QCoro::Task<> leaving = sessionService_->leave();
  co_await std::move(leaving);
}

QCoro::Task<> QuorvantaAppState::leaveForExit() {
  // The flag stays set: nothing after the exit writes "Not connected".
  hangingUp_ = true;
  // Cancelled before the leave, so that a join still under way does not run on beside it.
  joinAttempts_.cancel();
  // The presence stops at once; the session's leave is what takes time.
  if (rooms_) base::runDetached(rooms_->stopPresence(), "room presence stop");
  if (!sessionService_) co_return;
  // An error while leaving must not hold up the exit, so it ends here and the task completes
  // normally.
  try {
    QCoro::Task<> leaving = sessionService_->leave();
    co_await std::move(leaving);
  } catch (...) {
  }
}

void QuorvantaAppState::configureChat(const std::string& room, const std::string& displayName) {
  if (rooms_ && !disposed()) rooms_->configureChat(room, displayName);
}

// Translates a session snapshot and the shell state into what the modules may see. The room and
// the participants are filled in for a live call alone; a stream sets just the activity, and
// anything else leaves the defaults.
FeatureCallState QuorvantaAppState::featureCallFor(
    const room_media::SessionSnapshot& snapshot) const {
  FeatureCallState call;
  ActivityInputs in;
  // Joining and reconnecting count as active besides connected, so a short network drop does not
  // look like the end of the call to the modules.
  in.sessionActive = snapshot.phase == SessionPhase::joining ||
                     snapshot.phase == SessionPhase::connected ||
                     snapshot.phase == SessionPhase::reconnecting;
  in.shellJoining = shellState_.joining;
  in.hlsOnly = shellState_.hlsOnly;
  // The modules see a friend call's session as a live call.
  const auto activity = activityOf(in);
  if (activity == feature::ActivityKind::live) {
    call.activity = FeatureCallState::Activity::live;
    // A snapshot can lack its identity; the room id then keeps its default while the call is still
    // reported as live.
    if (snapshot.identity) call.roomId = snapshot.identity->roomId;
    for (const auto& p : snapshot.participants) {
      call.participants.push_back({p.participantId, p.displayName, p.isHost});
    }
    // An empty id means that the local participant is not known in this snapshot.
    call.localParticipantId = snapshot.localParticipantId().value_or("");
  } else if (activity == feature::ActivityKind::stream) {
    call.activity = FeatureCallState::Activity::stream;
  }
  return call;
}

void QuorvantaAppState::disposeRoomSubscriptions() {
  // Cleared first, because these subscriptions call into the room wiring whose own subscriptions
  // are released next.
  roomOrigin_.clear();
  if (rooms_) rooms_->disposeRoomSubscriptions();
}

void QuorvantaAppState::disposeLivePresence() {
  if (rooms_) rooms_->disposePresence();
}

// Drops the room catalogue and then the fallback. Both checks allow for a teardown in which
// createRoomWiring() never ran.
void QuorvantaAppState::disposeRoomCatalogue() {
  if (rooms_) rooms_->disposeCatalogue();
  // The live-full fallback goes with the listening subscriptions that follow.
  if (liveFull_) liveFull_->dispose();
}

// The room wiring calls this through servicesChanged, which can happen before there is a main
// screen; it then does nothing and has to be called again once the shell exists.
void QuorvantaAppState::syncMainScreenRoomServices() {
  session_ui::AppShell* shell = mainScreen_ ? mainScreen_->shell() : nullptr;
  if (shell == nullptr) return;
  // Without room wiring the shell is given null for both, which replaces pointers it was handed
  // earlier.
  shell->setRoomServices(rooms_ ? rooms_->chatService() : nullptr,
                         rooms_ ? rooms_->catalog() : nullptr);
}

}  // namespace qv::app
