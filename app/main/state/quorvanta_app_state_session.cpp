// The composition root's voice session: the launch intent, the main
// screen's state, the join gate, the session service and its changes, the
// join flow and hanging up.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <random>

#include "audio/method_channel_quorvanta_audio.h"
#include "audio_setup/audio_setup_service.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/scheduler.h"
#include "engine/app_host.h"
#include "feature_api/feature_host.h"
#include "listening/dvr_window_selection.h"
#include "listening/playback/live_playback_service.h"
#include "main/kept_links.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "safety/block_service.h"
#include "safety/report_service.h"
#include "session/call_routing_media_connector.h"
#include "session/murmurlink_session_transport.h"
#include "session/session_join_gate.h"
#include "session/session_service.h"
#include "shell/session_composition.h"
#include "v2_client/v2_connection.h"

namespace qv::app {

using room_media::SessionPhase;
using room_media::SessionRole;

namespace {

// Carries a voice session from the launch address to hang-up, with shellState_ as the state that
// screens see. A join runs through the gate, then the pre-join checks, then the session service,
// whose snapshots come back through onSessionChanged and are folded into shellState_. Most changes
// are announced through setShellState. The coroutines hold a guard token and test it after
// waiting, before touching members, because the object may be gone by then. Join steps also test
// their attempt, so an outdated one stops without overwriting newer state.
constexpr const char* kCheckingNames = "Checking name uniqueness...";
constexpr const char* kCouldNotStartJoin = "Could not start the join.";
constexpr const char* kConnectingLive = "Connecting to live audio...";
constexpr const char* kFailedToConnect = "Failed to connect.";
constexpr const char* kMicDenied =
    "Microphone access is off. Allow it in Settings, or join with the microphone off.";
constexpr const char* kMicNeededForCalls = "Hushlantern needs microphone access to take calls.";
constexpr const char* kHlsCannotMix =
    "HLS stopped because this voice backend cannot mix program audio.";
constexpr const char* kHlsCannotAttach =
    "HLS stopped because this device could not attach it to voice output.";

std::optional<std::string> firstLaunchAddress(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].find("://") != std::string::npos) return arguments[i];
  }
  return std::nullopt;
}

// Covers the whole span from the start of a join through a reconnect, so a dropped connection that
// is being restored still counts as a running session. Idle and error are handled apart from these
// in onSessionChanged.
bool activePhase(SessionPhase phase) {
  return phase == SessionPhase::joining || phase == SessionPhase::connected ||
         phase == SessionPhase::reconnecting;
}

}  // namespace

// The new state is first combined with the current one, so what gets stored may differ from what
// the caller passed. Storing comes before emitting, so watchers read the new state.
void QuorvantaAppState::setShellState(shell::ShellState next) {
  shellState_ = shell::shellStateWithPhoneView(shellState_, next);
  shellStateChanged_.emit();
}

// Without an address the launch address is the empty string and the intent is parsed from that.
// The intent is ready on return, but cleaning the shown address and acting on the intent wait for
// the next frame.
void QuorvantaAppState::parseLaunchIntent() {
  launchAddress_ = firstLaunchAddress(view_.props().arguments).value_or("");
  launchIntent_ = session::JoinIntent::fromUri(launchAddress_);
  shownAddress_ = launchAddress_;
  // A hash alone is enough to schedule the callback: the shown address is then cleaned, and the
  // autoconnect test inside ends it before any join.
  if (!launchIntent_.autoconnect && !launchIntent_.hash) return;
  // Runs once every service exists and the main screen is built.
  view_.host().addNextFrameCallback([this, alive = guard_.token()] {
    // The token must be tested first, because reading phase_ is only valid while this object
    // exists.
    if (!alive || phase_ != Phase::started) return;
    shownAddress_ = session::cleanUri(launchAddress_);
    if (!launchIntent_.autoconnect || !mainScreen_) return;
    // The full launch address is kept here, not the cleaned one that is shown.
    if (!serverActivityAllowed_) {
      // Kept with the links that wait for the terms; carried out after them.
      if (keptLinks_) base::runDetached(keptLinks_->keep(launchAddress_), "keep launch join");
      return;
    }
    shell::ShellIntent intent;
    intent.kind = launchIntent_.listen ? shell::ShellIntentKind::listenRealtime
                                       : shell::ShellIntentKind::joinVoice;
    intent.roomId = launchIntent_.room;
    intent.displayName = launchIntent_.name;
    mainScreen_->handleIntent(intent);
  });
}

// Reads launchIntent_, so parseLaunchIntent must have run before. It replaces the state outright
// instead of folding it through setShellState.
void QuorvantaAppState::setInitialShellState() {
  shellState_ =
      shell::ShellState::initial(launchIntent_.room, launchIntent_.name, launchIntent_.autoconnect);
  shellStateChanged_.emit();
}

void QuorvantaAppState::createJoinGate() {
  // Looks the link up on each call instead of capturing it once, and answers null after disposal.
  auto port = [this]() -> v2::V2Port* { return disposed() ? nullptr : sharedV2Link(); };
  // Copies of this callable share one engine through the shared pointer, so they draw from a
  // single sequence. Results run from 0 to bound - 1: a bound of 5 gives 0 to 4, and a bound of 0
  // or less is clamped to give 0.
  auto random = [engine = std::make_shared<std::mt19937>(std::random_device{}())](int bound) {
    return std::uniform_int_distribution<int>(0, std::max(0, bound - 1))(*engine);
  };
  joinGate_ = std::make_unique<session::SessionJoinGate>(
      *persistence_->plain, session::v2RoomStateNamesFetcher(port),
      session::v2ReservedNamesFetcher(port), std::move(random), *clock_);
}

// Builds from the bottom up, since each layer takes references to the ones before it: connector,
// transport, backend, service. The three media connectors, the playback and the scheduler are
// dereferenced here and must already exist.
void QuorvantaAppState::createSessionService() {
  routingConnector_ = std::make_unique<session::CallRoutingMediaConnector>(
      session::routingConnectorsOver(*friendCallConnector_, *liveSpeakerConnector_,
                                     *roomMediaConnector_),
      [this] { return servers_ ? servers_->clientId() : std::string(); },
      // Only the current friend call's room can take the fast path.
      [this](const std::string& roomId) { return friendCallFastCapable(roomId); });
  session::SessionTransportInputs inputs;
  // The hash from the launch address belongs to the launch room only. If the app was launched for
  // room A and the user later joins room B, B gets no hash.
  inputs.accessHash = [this](const std::string& roomId) -> std::optional<std::string> {
    if (roomId == launchIntent_.room) return launchIntent_.hash;
    return std::nullopt;
  };
  // Both flags hold for every room but a friend call's.
  inputs.roomFlag1 = [](const std::string& room) { return !session::isFriendCallRoom(room); };
  inputs.roomFlag2 = [](const std::string& room) { return !session::isFriendCallRoom(room); };
  inputs.participantId = [this] { return servers_ ? servers_->clientId() : std::string(); };
  sessionTransport_ = std::make_unique<session::MurmurlinkSessionTransport>(
      std::move(inputs), *routingConnector_, *scheduler_);
  sessionBackend_ = std::make_unique<session::MurmurlinkPlaybackBackend>(*sessionPlayback_);
  sessionService_ =
      std::make_unique<session::SessionService>(*sessionTransport_, *sessionBackend_, *scheduler_);
  // Folded without announcing: nobody watches before the first frame.
  shellState_ = shell::shellStateForSession(shellState_, sessionService_->current());
}

// The room wiring and origin following are set up even without a session service; only the
// subscription depends on one.
void QuorvantaAppState::subscribeSession() {
  createRoomWiring();
  followRoomOrigin();
  if (!sessionService_) return;
  sessionChanges_ = sessionService_->changes().subscribe(
      [this](const room_media::SessionSnapshot& snapshot) { onSessionChanged(snapshot); });
}

// Any phase other than stopped counts as playing. A true result also implies that
// listeningService_ is set, which callers rely on before stopping it.
bool QuorvantaAppState::playsHls() const {
  if (!listeningService_) return false;
  const auto snapshot = listeningService_->snapshot();
  return snapshot.mode == listening::ListeningMode::hls &&
         snapshot.phase != listening::PlaybackPhase::stopped;
}

void QuorvantaAppState::onSessionChanged(const room_media::SessionSnapshot& snapshot) {
  // Copied before the fold at the end overwrites shellState_.session. Both the connected check and
  // the log messages compare the old snapshot with the new one.
  const room_media::SessionSnapshot previous = shellState_.session;
  syncFeatureHost(featureCallFor(snapshot));
  if (liveFull_) liveFull_->syncLiveFull(snapshot);
  // Fires on the step into connected, including a return from reconnecting, but not for further
  // snapshots while connected.
  if (snapshot.phase == SessionPhase::connected && previous.phase != SessionPhase::connected) {
    if (blocks_) base::runDetached(blocks_->syncFromServer(), "block sync");
    if (reports_) base::runDetached(reports_->retryPending(), "report retry");
  }
  ConnectionLog& log = connectionLog();
  for (const std::string& line : shell::connectionLogMessages(previous, snapshot)) log.add(line);
  if (activePhase(snapshot.phase) && dvrSelection_) dvrSelection_->lock();
  onFriendCallSession(snapshot);
  if (snapshot.failure) {
    // Matching is done on a lower-cased copy, so "Link Expired" is found too. The unsigned char
    // parameter matters because std::tolower is undefined for negative values.
    std::string lower = snapshot.failure->message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("expired") != std::string::npos) {
      shownAddress_ = session::cleanUri(launchAddress_, true);
    }
  }
  if (snapshot.phase == SessionPhase::idle || snapshot.phase == SessionPhase::error) {
    base::runDetached(syncVoiceOutput(false), "voice output");
    if (rooms_) base::runDetached(rooms_->stopPresence(), "room presence stop");
    // While only HLS is in use the selection stays locked, even though the voice session has
    // ended.
    if (!shellState_.hlsOnly && dvrSelection_) dvrSelection_->unlock();
  } else if (activePhase(snapshot.phase)) {
    // A snapshot without an identity counts as not speaking, so voice output is turned off for it.
    const bool active = snapshot.identity && shell::roleSpeaks(snapshot.identity->role);
    base::runDetached(syncVoiceOutput(active), "voice output");
    if (snapshot.phase == SessionPhase::connected && rooms_) {
      rooms_->ensurePresence(snapshot.identity);
    }
  }
  if (disposed()) return;
  shell::ShellState next = shell::shellStateForSession(
      shellState_, snapshot, rooms_ ? rooms_->presenceStatus() : std::nullopt);
  shell::ShellState::Changes changes;
  // One banner is chosen by priority: a failure hides the blocked-names text, and either hides the
  // live-full text.
  if (snapshot.failure) {
    changes.banner = snapshot.failure->message;
  } else if (!snapshot.mixBlockedNames.empty()) {
    changes.banner = room_media::mixBlockedBanner(snapshot.mixBlockedNames);
  } else if (liveFull_) {
    changes.banner = liveFull_->bannerText();
  }
  changes.clearBanner = snapshot.phase == SessionPhase::idle;
  changes.logLines = log.lines();
  setShellState(next.copyWith(changes));
}

// Turning output off may fail without consequence. A failure to turn it on matters only while HLS
// plays; HLS is then stopped and the banner says why.
QCoro::Task<> QuorvantaAppState::syncVoiceOutput(bool active) {
  if (!listeningService_) co_return;
  auto alive = guard_.token();
  // A flag carries the failure out because co_await is not allowed inside a catch handler. The
  // other coroutines here use flags in the same way.
  bool failed = false;
  try {
    QCoro::Task<> telling = listeningService_->setVoiceOutputActive(active);
    co_await std::move(telling);
  } catch (...) {
    failed = true;
  }
  // HLS is tested after the wait, since playback may have stopped in the meantime.
  if (!alive || !failed || !active || !playsHls()) co_return;
  QCoro::Task<> stopping = stopListeningForVoice(kHlsCannotAttach);
  co_await std::move(stopping);
}

// Requires listeningService_ to be set. A failed stop is swallowed so that the banner and the HLS
// flags are still updated. The banner pointer is read after a wait, so it must outlive the call,
// as the constants above do.
QCoro::Task<> QuorvantaAppState::stopListeningForVoice(const char* banner) {
  auto alive = guard_.token();
  try {
    QCoro::Task<> stopping = listeningService_->stop();
    co_await std::move(stopping);
  } catch (...) {
  }
  if (!alive || disposed()) co_return;
  shell::ShellState::Changes changes;
  changes.banner = banner;
  changes.hlsOnly = false;
  changes.hlsWaiting = false;
  setShellState(shellState_.copyWith(changes));
}

// Does nothing for an outdated attempt; otherwise it would clear the joining flag of the attempt
// that replaced it.
void QuorvantaAppState::endJoinAttempt(const JoinAttempt& attempt) {
  if (disposed() || !attempt.current()) return;
  shell::ShellState::Changes changes;
  changes.joining = false;
  changes.statusText = "";
  setShellState(shellState_.copyWith(changes));
}

// No native audio and a failing request both count as denied. An outdated attempt also gets false,
// but without a notice. On a denial this method resets the joining state itself, so its caller
// need not.
QCoro::Task<bool> QuorvantaAppState::ensureMicrophoneAccess(JoinAttempt attempt) {
  auto alive = guard_.token();
  bool granted = false;
  if (nativeAudio_) {
    try {
      QCoro::Task<bool> asking = nativeAudio_->requestMicrophonePermission();
      granted = co_await std::move(asking);
    } catch (...) {
      granted = false;
    }
  }
  if (!alive || disposed() || !attempt.current()) co_return false;
  if (granted) co_return true;
  shell::ShellState::Changes changes;
  changes.banner = kMicDenied;
  changes.statusText = kMicDenied;
  changes.joining = false;
  setShellState(shellState_.copyWith(changes));
  co_return false;
}

void QuorvantaAppState::showMicNeededForCalls() {
  // There is no settings page to send the user to; the notice says why.
  if (disposed()) return;
  shell::ShellState::Changes changes;
  changes.banner = kMicNeededForCalls;
  setShellState(shellState_.copyWith(changes));
}

// Removes the notice only where the text is exactly the microphone denial, so other banners and
// status texts survive. Nothing is announced when neither field held it.
void QuorvantaAppState::clearMicDeniedNotice() {
  if (disposed()) return;
  shell::ShellState::Changes changes;
  bool any = false;
  if (shellState_.banner == std::optional<std::string>(kMicDenied)) {
    changes.clearBanner = true;
    any = true;
  }
  if (shellState_.statusText == kMicDenied) {
    changes.statusText = "";
    any = true;
  }
  if (any) setShellState(shellState_.copyWith(changes));
}

// Takes its strings by value because the coroutine reads them after suspending, when the caller's
// own may be gone.
QCoro::Task<> QuorvantaAppState::prepareAndJoin(std::string room, std::string displayName,
                                                bool listenOnly) {
  auto alive = guard_.token();
  const JoinAttempt attempt = joinAttempts_.begin();
  {
    shell::ShellState::Changes changes;
    changes.joining = true;
    changes.listenOnly = listenOnly;
    changes.statusText = kCheckingNames;
    changes.clearBanner = true;
    setShellState(shellState_.copyWith(changes));
  }
  if (!joinGate_) co_return;
  // Stays empty only if the gate threw, and that case returns below, so the later dereferences
  // always find a value.
  std::optional<session::JoinDecision> decision;
  bool gateFailed = false;
  try {
    QCoro::Task<session::JoinDecision> preparing =
        joinGate_->prepare(listenOnly, displayName, room);
    decision = co_await std::move(preparing);
  } catch (...) {
    gateFailed = true;
  }
  if (!alive || disposed() || !attempt.current()) co_return;
  if (gateFailed) {
    shell::ShellState::Changes changes;
    changes.banner = kCouldNotStartJoin;
    changes.statusText = kCouldNotStartJoin;
    changes.joining = false;
    setShellState(shellState_.copyWith(changes));
    co_return;
  }
  if (const auto* refused = std::get_if<session::JoinRefused>(&*decision)) {
    shell::ShellState::Changes changes;
    changes.banner = refused->message;
    changes.statusText = refused->message;
    changes.joining = false;
    setShellState(shellState_.copyWith(changes));
    co_return;
  }
  const shell::JoinAllowed allowed = std::get<shell::JoinAllowed>(*decision);

  // Each check clears the joining state itself when it refuses, because the code after the run
  // simply returns. A new check must do the same or the screen stays in its joining state.
  std::vector<PreJoinCheck> checks;
  // A coroutine lambda reads its captures from the closure object, which must therefore live until
  // the task finishes. Moving the vector into runPreJoinChecks hands the closures over.
  checks.push_back([this, attempt]() -> QCoro::Task<bool> {
    QCoro::Task<bool> terms = requireServerTerms();
    const bool ok = co_await std::move(terms);
    if (!ok) endJoinAttempt(attempt);
    co_return ok;
  });
  if (featureHost_ && featureHost_->hasModules()) {
    checks.push_back([this, attempt]() -> QCoro::Task<bool> {
      QCoro::Task<bool> consent = featureHost_->confirmJoin();
      const bool ok = co_await std::move(consent);
      if (!ok) endJoinAttempt(attempt);
      co_return ok;
    });
  }
  // The gate's answer decides here, not the listenOnly argument. Someone who only listens is not
  // asked for the microphone.
  if (!allowed.listenOnly) {
    checks.push_back([this, attempt]() -> QCoro::Task<bool> {
      QCoro::Task<bool> asking = ensureMicrophoneAccess(attempt);
      co_return co_await std::move(asking);
    });
  }
  QCoro::Task<PreJoinOutcome> running = runPreJoinChecks(attempt, std::move(checks));
  const PreJoinOutcome outcome = co_await std::move(running);
  if (!alive || disposed() || outcome != PreJoinOutcome::proceed) co_return;

  if (listening_) {
    // The voice session takes over the room: no HLS observer beside it.
    QCoro::Task<> stopping = listening_->stopHlsObserver();
    co_await std::move(stopping);
    if (!alive || disposed()) co_return;
  }
  // Locked before the join starts; onSessionChanged releases it when the session turns idle or
  // fails, unless only HLS is in use.
  if (dvrSelection_) dvrSelection_->lock();
  {
    shell::ShellState::Changes changes;
    changes.listenOnly = allowed.listenOnly;
    changes.hlsOnly = false;
    changes.hlsWaiting = false;
    changes.statusText = kConnectingLive;
    setShellState(shellState_.copyWith(changes));
  }
  configureChat(room, allowed.displayName);
  QCoro::Task<> joining = joinVoiceSession(shell::sessionIdentityForJoin(room, allowed));
  co_await std::move(joining);
  // The fallback below applies only while this attempt is still shown as joining.
  if (!alive || disposed() || !attempt.current() || !shellState_.joining) co_return;
  // joinVoiceSession swallows its failures, so an idle service is the sign that nothing started.
  // If voice output fails before join is called, for example, no session change reports it and
  // this text does.
  if (sessionService_ && sessionService_->current().phase == SessionPhase::idle) {
    shell::ShellState::Changes changes;
    changes.joining = false;
    changes.statusText = kFailedToConnect;
    setShellState(shellState_.copyWith(changes));
  }
}

// Exceptions from attaching output or joining do not reach the caller, which has to judge the
// result by the service's phase.
QCoro::Task<> QuorvantaAppState::joinVoiceSession(room_media::SessionIdentity identity) {
  auto alive = guard_.token();
  const bool voiceOutput = shell::roleSpeaks(identity.role);
  // HLS survives only if the role speaks and the service can mix both. A listening role therefore
  // stops it in every case.
  if (listeningService_ && playsHls() &&
      (!voiceOutput || !listeningService_->supportsConcurrentVoiceOutput())) {
    QCoro::Task<> stopping = stopListeningForVoice(kHlsCannotMix);
    co_await std::move(stopping);
    if (!alive) co_return;
  }
  try {
    if (listeningService_) {
      bool attachFailed = false;
      try {
        QCoro::Task<> telling = listeningService_->setVoiceOutputActive(voiceOutput);
        co_await std::move(telling);
      } catch (...) {
        // With no HLS to blame, the error goes to the outer handler, which turns voice output off,
        // and the session is never joined.
        if (!playsHls()) throw;
        attachFailed = true;
      }
      if (!alive) co_return;
      if (attachFailed) {
        QCoro::Task<> stopping = stopListeningForVoice(kHlsCannotAttach);
        co_await std::move(stopping);
        if (!alive || !listeningService_) co_return;
        // Second try, now that HLS no longer competes for the output. A failure here ends the join
        // through the outer handler.
        QCoro::Task<> again = listeningService_->setVoiceOutputActive(voiceOutput);
        co_await std::move(again);
        if (!alive) co_return;
      }
    }
    if (!sessionService_) co_return;
    QCoro::Task<> joining = sessionService_->join(identity);
    co_await std::move(joining);
    if (!alive) co_return;
    // Applies the user's own mute choice once the publisher has joined. A failure is ignored, so
    // the join stands.
    if (microphoneWanted_ && identity.role == SessionRole::publisher && audioSetup_) {
      try {
        const bool userMuted = audioSetup_->userMuted();
        QCoro::Task<void> muting = audioSetup_->setLocalMuted(userMuted, userMuted);
        co_await std::move(muting);
      } catch (...) {
      }
    }
  } catch (...) {
    if (alive && listeningService_) base::runDetached(syncVoiceOutput(false), "voice output");
  }
}

QCoro::Task<> QuorvantaAppState::hangUp() {
  auto alive = guard_.token();
  hangingUp_ = true;
  // Makes a join that is waiting in prepareAndJoin give up at its next test of the attempt,
  // instead of connecting after the hang-up.
  joinAttempts_.cancel();
  {
    // Never fails: the friend call of this device ends first.
    QCoro::Task<> ending = hangUpFriendCall();
    co_await std::move(ending);
    if (!alive) co_return;
  }
  // Holds the first error until the state has been reset, so the caller learns of it only after
  // the clean-up.
  std::exception_ptr failure;
  try {
    if (listening_) {
      // Every kind of listening: the observer, the refresher and playback.
      QCoro::Task<> leaving = listening_->leaveListening();
      co_await std::move(leaving);
    } else if (listeningService_ && playsHls()) {
      QCoro::Task<> stopping = listeningService_->stop();
      co_await std::move(stopping);
    }
    if (alive && sessionService_) {
      QCoro::Task<> leaving = sessionService_->leave();
      co_await std::move(leaving);
    }
    if (alive && rooms_) {
      QCoro::Task<> stopping = rooms_->stopPresence();
      co_await std::move(stopping);
    }
    // A zero-length timer returns to the event loop once, letting events that are already pending
    // run before the state is reset.
    if (alive) {
      QTimer yield;
      yield.setSingleShot(true);
      yield.start(0);
      co_await yield;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Once the object is gone no member may be touched, so a stored failure is dropped as well.
  if (!alive) co_return;
  // The clean-up runs also after a failed step; the failure is passed on.
  hangingUp_ = false;
  connectionLog().clear();
  if (!disposed()) setShellState(shell::shellStateAfterHangUp(shellState_));
  clearMicDeniedNotice();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qv::app
