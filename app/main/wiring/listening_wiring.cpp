/*
 * Runs listening to a room's live stream over HLS, from the request to the teardown. A request
 * clears away a conflicting session, starts a presence observer for the room and schedules a load;
 * the load finds the latest session and publishes an onboarding configuration with a probe and a
 * player. Once that player starts, recovery is enabled and a token refresher armed. A generation
 * counter, raised whenever the observer stops, lets timers and callbacks of an earlier run fall
 * away, and coroutines check a lifetime token after each wait that is followed by use of members.
 */
#include "main/wiring/listening_wiring.h"

#include <openssl/rand.h>
#include <QUrl>

#include <array>
#include <stdexcept>
#include <utility>

#include "base/detached_task.h"
#include "listening/discovery/hls_discovery_api.h"
#include "listening/discovery/hls_source.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/discovery/hls_stream_access.h"
#include "listening/discovery/hls_token_refresher.h"
#include "listening/discovery/hls_urls.h"
#include "listening/dvr_window_option.h"
#include "listening/dvr_window_selection.h"
#include "listening/hls_live_presence_observer.h"
#include "listening/hls_recovery_controller.h"
#include "listening/listening_inactivity_policy.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/onboarding/hls_onboarding_controller.h"
#include "listening/onboarding/live_playback_hls_player.h"
#include "listening/playback/live_playback_service.h"
#include "servers/server_entry.h"
#include "servers/server_v2_endpoint.h"
#include "session/session_service.h"
#include "settings/still_listening_modal.h"
#include "v2_client/v2_connection.h"

namespace qv::app {

using listening::HlsSource;
using listening::ListeningMode;
using listening::PlaybackPhase;
using room_media::SessionPhase;

namespace {

// Cuts whitespace at both ends. For "  ab " the first kept index is 2 and the last 3, so 3 - 2 + 1
// = 2 characters remain; text of whitespace alone gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Errors of these steps change nothing that follows.
QCoro::Task<> ignoringErrors(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// Makes a fresh random id for each observer, so two observers of the same room do not share one.
std::string makeHlsObserverId() {
  std::array<unsigned char, 16> bytes{};
  // Any result but 1 means the bytes cannot be used, so it throws and no id is made from the
  // zeroed array.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("The secure random generator failed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The finished id has 45 characters: 16 bytes as 32 hex digits, and 13 for the suffix.
  id.reserve(45);
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 becomes "a7".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id + "-hls-observer";
}

// Names a stream by its address without the query, so addresses that differ only there count as
// the same: "/live.m3u8?x=1" and "/live.m3u8?x=2" both give "/live.m3u8".
std::string hlsIdentity(const std::string& playlistUrl) {
  QUrl url(QString::fromStdString(playlistUrl));
  url.setQuery(QString());
  return url.toString().toStdString();
}

std::string archivePlaylistOf(const std::string& livePlaylistUrl) {
  return listening::siblingPlaylist(QUrl(QString::fromStdString(livePlaylistUrl)))
      .toString()
      .toStdString();
}

// Ends joining as well, since waiting for the stream is a settled state of its own.
shell::ShellState hlsWaitingState(const shell::ShellState& state) {
  shell::ShellState::Changes c;
  c.banner = kHlsWaitingBanner;
  c.statusText = kHlsWaitingStatus;
  c.hlsOnly = true;
  c.hlsWaiting = true;
  c.joining = false;
  return state.copyWith(c);
}

// Leaves the joining field out of the changes, unlike the waiting state.
shell::ShellState hlsPlayingState(const shell::ShellState& state) {
  shell::ShellState::Changes c;
  c.clearBanner = true;
  c.statusText = "";
  c.hlsOnly = true;
  c.hlsWaiting = false;
  return state.copyWith(c);
}

// Puts one text in both the banner and the status line. The HLS flags are not among the changes,
// so a message alone does not end the listening mode.
shell::ShellState withMessage(const shell::ShellState& state, const std::string& text) {
  shell::ShellState::Changes c;
  c.banner = text;
  c.statusText = text;
  c.joining = false;
  return state.copyWith(c);
}

// The callbacks hold a plain this, which is why dispose has to cancel both subscriptions and
// dispose both helpers.
ListeningWiring::ListeningWiring(Context context) : context_(std::move(context)) {
  recovery_ = std::make_unique<listening::HlsRecoveryController>(
      [this] { return discoverForRecovery(); }, context_.service, context_.scheduler);
  recoveryChanges_ = recovery_->changes().subscribe(
      [this](const listening::HlsRecoveryState& state) { onHlsRecovery(state); });
  inactivity_ = std::make_unique<listening::ListeningInactivityPolicy>(
      [this] { return shutdownInactiveListening(); }, context_.service, context_.scheduler);
  inactivityChanges_ = inactivity_->changes().subscribe(
      [this](const listening::ListeningInactivityState& state) { onInactivity(state); });
}

ListeningWiring::~ListeningWiring() {
  dispose();
}

bool ListeningWiring::refresherRunning() const {
  return refresher_ && refresher_->running();
}

listening::DvrWindowOption ListeningWiring::dvrWindowOption() const {
  listening::DvrWindowSelection* selection = context_.dvr ? context_.dvr() : nullptr;
  return selection ? selection->option() : listening::DvrWindowOption::minutes30;
}

// Takes the livestream's title, then the room's name, then a fixed name. Each is trimmed first, so
// a title of spaces falls through to the next.
std::string ListeningWiring::nowPlayingTitle() const {
  const shell::ShellState& state = context_.state();
  std::string title = trimmed(state.livestreamTitle);
  if (!title.empty()) return title;
  if (state.roomDisplayName) {
    title = trimmed(*state.roomDisplayName);
    if (!title.empty()) return title;
  }
  return "Hushlantern";
}

void ListeningWiring::show(shell::ShellState next) {
  // The one gate for state changes in this class: after dispose, or while the screen is not shown,
  // the new state is dropped.
  if (disposed_ || !context_.shown()) return;
  context_.setState(std::move(next));
}

// Works through the obstacles in order: a missing media library, no discovery, terms not accepted,
// a session in the way. Only then is the observer started and a load scheduled.
QCoro::Task<> ListeningWiring::listenToHls(std::string room) {
  auto alive = guard_.token();
  if (disposed_) co_return;
  if (const std::optional<std::string> failure =
          context_.mediaFailure ? context_.mediaFailure() : std::nullopt) {
    show(withMessage(context_.state(), kHlsNoMediaLibrary + *failure));
    co_return;
  }
  if (!discovery_) {
    show(withMessage(context_.state(), kHlsNotConfigured));
    co_return;
  }
  if (context_.requireServerTerms) {
    QCoro::Task<bool> terms = context_.requireServerTerms();
    const bool accepted = co_await std::move(terms);
    // A refusal ends the request without a message.
    if (!alive || !accepted) co_return;
  }
  if (session::SessionService* session = context_.session ? context_.session() : nullptr) {
    const room_media::SessionSnapshot& current = session->current();
    if (current.phase == SessionPhase::joining || current.phase == SessionPhase::connected ||
        current.phase == SessionPhase::reconnecting) {
      // A session without an identity counts as not speaking, so it is left just like a
      // listener's.
      const bool speaks =
          current.identity && current.identity->role != room_media::SessionRole::listener;
      // A listener's session is given up for the stream. A speaker's is kept, but only if the
      // service can play the stream beside the voice output; otherwise the request ends with a
      // message.
      if (!speaks) {
        QCoro::Task<> leave = session->leave();
        QCoro::Task<> leaving = ignoringErrors(std::move(leave));
        co_await std::move(leaving);
        if (!alive) co_return;
      } else if (!context_.service.supportsConcurrentVoiceOutput()) {
        show(withMessage(context_.state(), kHlsCannotMixAec));
        co_return;
      }
    }
  }
  // The waits above may have taken long enough for the screen to go.
  if (disposed_ || !context_.shown()) co_return;
  room = trimmed(room);
  if (room.empty()) {
    // An empty request means the room of the present session or, without one, the default room.
    const shell::ShellState& state = context_.state();
    room = state.session.identity ? state.session.identity->roomId : state.defaultRoomId;
  }
  if (listening::DvrWindowSelection* selection = context_.dvr ? context_.dvr() : nullptr) {
    // The window's choice stays locked while listening; leaveListening unlocks it.
    selection->lock();
  }
  // A repeated request for the same room keeps the running observer and only schedules another
  // load.
  if (room != observedRoom_ || !observer_) {
    QCoro::Task<> stopping = stopHlsObserver();
    co_await std::move(stopping);
    if (!alive) co_return;
    std::unique_ptr<v2::V2Connection> connection =
        context_.openConnection ? context_.openConnection() : nullptr;
    if (!connection) {
      show(withMessage(context_.state(), kHlsNotConfigured));
      co_return;
    }
    const std::string hash = context_.accessHash ? context_.accessHash(room) : std::string();
    safety::RecordingNoticeService* notices = context_.recordings ? context_.recordings() : nullptr;
    observer_ = std::make_unique<listening::HlsLivePresenceObserver>(
        room, std::move(connection), makeHlsObserverId(), notices, hash, context_.scheduler);
    observedRoom_ = room;
    // Read after stopHlsObserver has raised it, so the new observer's callbacks carry the number
    // that is current now.
    const std::uint64_t generation = generation_;
    const listening::HlsLivePresenceObserver* observer = observer_.get();
    liveFlag_ = observer_->states().subscribe(
        [this, observer, generation](bool live) { onLive(observer, generation, live); });
    // Started after the subscription, so its first state is not missed.
    observer_->start();
  }
  if (context_.shown()) {
    show(hlsWaitingState(context_.state()));
    if (context_.syncRoomEntry) context_.syncRoomEntry();
  }
  // Scheduled without waiting for a live state from the observer.
  scheduleHlsLoad(generation_);
}

void ListeningWiring::onLive(const listening::HlsLivePresenceObserver* observer,
                             std::uint64_t generation, bool live) {
  // A report from a replaced observer or an earlier run is ignored. The pointer serves only for
  // this comparison and is not followed.
  if (observer != observer_.get() || generation != generation_) return;
  if (live) {
    scheduleHlsLoad(generation);
  } else if (!playingIdentity_ && context_.shown()) {
    show(hlsWaitingState(context_.state()));
  }
}

void ListeningWiring::scheduleHlsLoad(std::uint64_t generation, base::Millis delay) {
  // An active timer blocks a second one, so a live report during a retry delay neither adds a load
  // nor shortens the wait.
  if (disposed_ || generation != generation_ || loadTimer_.active() || !observer_) return;
  loadTimer_ = context_.scheduler.after(
      delay, [this, generation] { base::runDetached(attemptHlsLoad(generation), "HLS load"); });
}

// One attempt to find the latest session. It ends by starting the onboarding, by leaving a
// matching one alone, or by scheduling the next attempt.
QCoro::Task<> ListeningWiring::attemptHlsLoad(std::uint64_t generation) {
  if (generation != generation_ || loading_ || !discovery_ || !observer_) co_return;
  auto alive = guard_.token();
  loading_ = true;
  // The local copy keeps the discovery in existence during the wait, even if setDiscovery replaces
  // the member meanwhile.
  std::shared_ptr<listening::HlsSourceDiscovery> discovery = discovery_;
  const listening::HlsLivePresenceObserver* observer = observer_.get();
  bool failed = false;
  try {
    QCoro::Task<std::optional<std::string>> asking = discovery->latestSessionId();
    const std::optional<std::string> sessionId = co_await std::move(asking);
    if (!alive) co_return;
    loading_ = false;
    // The answer belongs to the run that asked; if the observer or generation changed, it is
    // dropped.
    if (!context_.shown() || observer_.get() != observer || generation != generation_) co_return;
    if (!sessionId) {
      scheduleHlsLoad(generation, kLoadRetry);
      co_return;
    }
    // The same session is already set up, so a repeated live report does not restart its player.
    if (onboarding_.value() && onboardingSession_ == *sessionId) co_return;
    beginHlsOnboarding(discovery, *sessionId);
  } catch (...) {
    failed = true;
  }
  // An exception can also arrive after this object is gone, so the token comes before any member.
  if (!alive) co_return;
  loading_ = false;
  if (!failed || generation != generation_) co_return;
  show(withMessage(context_.state(), kHlsDiscoveryRetrying));
  scheduleHlsLoad(generation, kLoadRetry);
}

// Replaces the player and the probe for a new session. Both new ones share one stream access, so
// they draw on the same source of addresses.
void ListeningWiring::beginHlsOnboarding(std::shared_ptr<listening::HlsSourceDiscovery> discovery,
                                         const std::string& sessionId) {
  const std::string live = discovery->liveUrlOf(sessionId).toString().toStdString();
  listening::HlsStreamAccess::Refresh fetch = [discovery](std::string playlistUrl) {
    return discovery->fromPlaylist(std::move(playlistUrl));
  };
  auto access =
      std::make_shared<listening::HlsStreamAccess>(live, std::move(fetch), context_.scheduler);
  // The old player is stopped in the background, and an error from it does not hold up the new
  // session.
  if (player_) {
    QCoro::Task<> stop = player_->stop();
    base::runDetached(ignoringErrors(std::move(stop)), "old HLS player");
  }
  if (probe_) probe_->close();

  std::shared_ptr<MemberCredentials> credentials =
      context_.credentials ? context_.credentials() : nullptr;
  auto io = std::make_shared<listening::IoHlsManifestProbe>(
      std::move(credentials), context_.scheduler, kProbeRequestTimeout);
  auto probe = std::make_shared<listening::RefreshingManifestProbe>(std::move(io), access);

  // The title is read when a source is made; once this wiring is gone the
  // player keeps what it had.
  auto title = [this, alive = guard_.token()]() -> std::optional<std::string> {
    if (!alive) return std::nullopt;
    return nowPlayingTitle();
  };
  listening::LivePlaybackHlsPlayer::SourceFn source =
      [access, title](std::string playlistUrl, listening::DvrWindowOption window) {
        std::optional<std::string> named = title();
        return access->sourceFor(std::move(playlistUrl), std::move(named), window);
      };
  listening::LivePlaybackHlsPlayer::SourceFn fresh =
      [access, title](std::string playlistUrl, listening::DvrWindowOption window) {
        std::optional<std::string> named = title();
        return access->freshSourceFor(std::move(playlistUrl), std::move(named), window);
      };
  // The start callback needs the player's address before the player exists, so it reads it from
  // this shared slot, which is filled right after construction. While the slot is null,
  // onPlayerStarted ignores the call.
  auto slot = std::make_shared<const listening::LivePlaybackHlsPlayer*>(nullptr);
  listening::LivePlaybackHlsPlayer::StartCallback started = [this, alive = guard_.token(), slot,
                                                             live](bool) {
    if (alive) onPlayerStarted(*slot, live);
  };
  auto player = std::make_shared<listening::LivePlaybackHlsPlayer>(
      context_.service, std::move(source), std::move(fresh), std::move(started), context_.scheduler,
      context_.bufferWait);
  *slot = player.get();

  // The members are set before the configuration is published, because a start it triggers is
  // accepted only from the player stored here.
  player_ = player;
  probe_ = probe;
  onboardingSession_ = sessionId;
  auto config = std::make_shared<listening::HlsOnboardingConfig>();
  config->livePlaylistUrl = live;
  config->archivePlaylistUrl = archivePlaylistOf(live);
  config->probe = std::move(probe);
  config->player = std::move(player);
  config->pollInterval = kPollInterval;
  config->checkTimeout = kProbeTimeout;
  onboarding_.set(std::move(config));
  show(hlsPlayingState(context_.state()));
}

// Accepts a start only from the current player, so a replaced one that starts late cannot turn
// recovery on or change the playing identity.
void ListeningWiring::onPlayerStarted(const listening::LivePlaybackHlsPlayer* player,
                                      const std::string& livePlaylist) {
  if (disposed_ || !context_.shown() || player == nullptr || player != player_.get()) return;
  recovery_->enable();
  playingIdentity_ = hlsIdentity(livePlaylist);
  // The callbacks share ownership of the player and do not read player_, which may be reset or
  // replaced before they run.
  std::shared_ptr<listening::LivePlaybackHlsPlayer> current = player_;
  armHlsRefresher([current] { return current->currentSource(); },
                  [current] { return current->restartWithFreshToken(); });
  show(hlsPlayingState(context_.state()));
}

// Takes over the two callbacks for the next refresh. The refresher is created on first use and
// then kept; later calls only swap the callbacks and start it again.
void ListeningWiring::armHlsRefresher(
    std::function<QCoro::Task<std::optional<HlsSource>>()> currentSource,
    std::function<QCoro::Task<>()> restart) {
  currentSource_ = std::move(currentSource);
  restart_ = std::move(restart);
  if (!refresher_) {
    refresher_ = std::make_unique<listening::HlsTokenRefresher>(
        [this] { return refreshHlsToken(); }, context_.scheduler, kTokenLifetime, kTokenLead,
        kTokenRetry);
  }
  refresher_->start();
}

void ListeningWiring::stopHlsRefresher() {
  if (refresher_) refresher_->stop();
  // Emptying the callbacks also lets go of the player they hold.
  currentSource_ = {};
  restart_ = {};
}

void ListeningWiring::setPlayingIdentity(std::optional<std::string> playlistUrl) {
  if (playlistUrl) {
    playingIdentity_ = hlsIdentity(*playlistUrl);
  } else {
    playingIdentity_.reset();
  }
}

// Renews the stream's token in one of two ways: through the restart callback if there is one, or
// by fetching the current source and starting the service with it.
QCoro::Task<> ListeningWiring::refreshHlsToken() {
  if (!currentSource_) co_return;
  // Once the service has left HLS there is nothing to renew, so the refresher stops itself.
  if (context_.service.snapshot().mode != ListeningMode::hls) {
    if (refresher_) refresher_->stop();
    co_return;
  }
  auto alive = guard_.token();
  if (restart_) {
    // A copy is called, because the member may be emptied while the restart is still running.
    std::function<QCoro::Task<>()> restart = restart_;
    QCoro::Task<> restarting = restart();
    co_await std::move(restarting);
    co_return;
  }
  std::function<QCoro::Task<std::optional<HlsSource>>()> current = currentSource_;
  QCoro::Task<std::optional<HlsSource>> asking = current();
  const std::optional<HlsSource> source = co_await std::move(asking);
  if (!alive) co_return;
  // Thrown and not passed over, so the refresher learns that this renewal failed.
  if (!source) throw std::runtime_error(kNoStreamToRefresh);
  // Listening may have been stopped during the wait; starting now would bring it back.
  if (context_.service.snapshot().mode != ListeningMode::hls) co_return;
  QCoro::Task<> starting = context_.service.startHls(*source);
  co_await std::move(starting);
  if (!alive) co_return;
  playingIdentity_ = hlsIdentity(source->playlistUrl);
}

// Has no wait inside, so the whole teardown happens in one run, also when it is started detached.
QCoro::Task<> ListeningWiring::stopHlsObserver() {
  // Raised first, so that a load in progress or a late live report no longer matches.
  ++generation_;
  loadTimer_.cancel();
  liveFlag_.cancel();
  // Taken out of the member before the rest, so nothing below can reach the old observer through
  // it.
  std::unique_ptr<listening::HlsLivePresenceObserver> observer = std::move(observer_);
  observedRoom_.clear();
  if (onboarding_.value()) onboarding_.set(nullptr);
  // The screen's controller stops the player when its configuration goes.
  player_.reset();
  onboardingSession_.reset();
  restart_ = {};
  if (probe_) probe_->close();
  probe_.reset();
  // Leaves the room and closes its own connection in the background.
  if (observer) observer->dispose();
  co_return;
}

// Winds listening down step by step, each one awaited before the next. Errors from the recording,
// the session, the voice output and the service are swallowed, so one failure does not leave the
// later steps undone.
QCoro::Task<> ListeningWiring::leaveListening() {
  auto alive = guard_.token();
  // Stopped first, so no token renewal restarts the stream during the teardown.
  if (refresher_) refresher_->stop();
  if (recovery_) {
    // Turning recovery off is no recovery outcome: the screen keeps the
    // message that ended listening (an inactivity notice, for one).
    disablingRecovery_ = true;
    recovery_->disable();
    disablingRecovery_ = false;
  }
  if (context_.stopArchiveRecording) {
    QCoro::Task<> stop = context_.stopArchiveRecording();
    QCoro::Task<> archive = ignoringErrors(std::move(stop));
    co_await std::move(archive);
    if (!alive) co_return;
  }
  if (session::SessionService* session = context_.session ? context_.session() : nullptr) {
    QCoro::Task<> leave = session->leave();
    QCoro::Task<> leaving = ignoringErrors(std::move(leave));
    co_await std::move(leaving);
    if (!alive) co_return;
  }
  {
    QCoro::Task<> off = context_.service.setVoiceOutputActive(false);
    QCoro::Task<> voice = ignoringErrors(std::move(off));
    co_await std::move(voice);
    if (!alive) co_return;
  }
  {
    QCoro::Task<> stopping = stopHlsObserver();
    co_await std::move(stopping);
    if (!alive) co_return;
  }
  // Asked only now, since stopping the observer and the player may already have brought the
  // service to a stop.
  if (context_.service.snapshot().mode != ListeningMode::stopped) {
    QCoro::Task<> stop = context_.service.stop();
    QCoro::Task<> stopping = ignoringErrors(std::move(stop));
    co_await std::move(stopping);
    if (!alive) co_return;
  }
  playingIdentity_.reset();
  if (listening::DvrWindowSelection* selection = context_.dvr ? context_.dvr() : nullptr) {
    selection->unlock();
  }
  if (context_.resetReader) context_.resetReader();
}

// Swaps the discovery for one at the new server's origin. Without a discovery, the next
// listenToHls answers that HLS is not configured.
void ListeningWiring::onOriginMoved(const servers::ServerEntry& entry) {
  if (disposed_) return;
  std::shared_ptr<MemberCredentials> credentials =
      context_.credentials ? context_.credentials() : nullptr;
  const QUrl origin = servers::originUrl(entry.endpoint);
  try {
    auto api = std::make_shared<listening::IoHlsDiscoveryApi>(credentials, origin);
    setDiscovery(std::make_shared<listening::HlsSourceDiscovery>(api, credentials, origin));
  } catch (...) {
    // An origin the public-origin rule refuses has no HLS listening.
    setDiscovery(nullptr);
  }
}

void ListeningWiring::setDiscovery(std::shared_ptr<listening::HlsSourceDiscovery> discovery) {
  // Setting the same discovery again must not dispose it, hence the comparison.
  if (discovery_ && discovery_ != discovery) discovery_->dispose();
  discovery_ = std::move(discovery);
}

void ListeningWiring::onOriginStopped() {
  if (refresher_) refresher_->stop();
  base::runDetached(stopHlsObserver(), "HLS observer stop");
  observedRoom_.clear();
  playingIdentity_.reset();
  setDiscovery(nullptr);
}

void ListeningWiring::disposeSubscriptions() {
  recoveryChanges_.cancel();
  inactivityChanges_.cancel();
}

void ListeningWiring::dispose() {
  // The destructor calls this too, so a second call has to do nothing.
  if (disposed_) return;
  base::runDetached(stopHlsObserver(), "HLS observer stop");
  // From here on, show drops every state and no new load is scheduled.
  disposed_ = true;
  disposeSubscriptions();
  if (refresher_) refresher_->stop();
  if (recovery_) recovery_->dispose();
  if (inactivity_) inactivity_->dispose();
  setDiscovery(nullptr);
  currentSource_ = {};
}

void ListeningWiring::onHlsRecovery(const listening::HlsRecoveryState& state) {
  if (disposed_ || disablingRecovery_ || !context_.shown()) return;
  const shell::ShellState& current = context_.state();
  if (state.exhausted) {
    show(withMessage(current, kHlsPlaybackFailed));
    return;
  }
  const PlaybackPhase phase = context_.service.snapshot().phase;
  // Recovery has brought playback back, live or rewound, so a banner left from the trouble is
  // cleared.
  if (current.hlsOnly && !current.hlsWaiting &&
      (phase == PlaybackPhase::live || phase == PlaybackPhase::rewound)) {
    show(hlsPlayingState(current));
    return;
  }
  // In any other phase the present state is handed back unchanged.
  show(current);
}

// Finds a source for recovery. The current player is asked first, as it knows the session being
// played; the discovery's latest session is the fallback when there is no player or it has no
// source.
QCoro::Task<std::optional<HlsSource>> ListeningWiring::discoverForRecovery() {
  auto alive = guard_.token();
  if (std::shared_ptr<listening::LivePlaybackHlsPlayer> player = player_) {
    QCoro::Task<std::optional<HlsSource>> asking = player->currentSource();
    std::optional<HlsSource> source = co_await std::move(asking);
    if (!alive) co_return std::nullopt;
    // The title is read anew, as it may have changed since the source was made.
    if (source) co_return source->withTitle(nowPlayingTitle());
  }
  if (std::shared_ptr<listening::HlsSourceDiscovery> discovery = discovery_) {
    QCoro::Task<std::optional<HlsSource>> asking = discovery->latest(dvrWindowOption());
    std::optional<HlsSource> source = co_await std::move(asking);
    if (!alive || !source) co_return std::nullopt;
    co_return source->withTitle(nowPlayingTitle());
  }
  co_return std::nullopt;
}

void ListeningWiring::onInactivity(const listening::ListeningInactivityState& state) {
  if (disposed_ || !context_.shown()) return;
  if (state.message) {
    shell::ShellState::Changes c;
    c.banner = *state.message;
    c.statusText = *state.message;
    show(context_.state().copyWith(c));
  }
  // promptOpen_ keeps a second state with the prompt set from opening another dialog.
  if (state.prompt && !promptOpen_) {
    base::runDetached(showStillListening(), "still-listening prompt");
  } else if (!state.prompt && promptOpen_) {
    // Cleared before the page closes: the closing ends the question, and showStillListening then
    // sees the flag down and neither confirms nor disconnects.
    promptOpen_ = false;
    if (context_.closeTopPage) context_.closeTopPage();
  }
}

QCoro::Task<> ListeningWiring::showStillListening() {
  QWidget* page = context_.promptContext ? context_.promptContext() : nullptr;
  if (page == nullptr || !inactivity_) co_return;
  auto alive = guard_.token();
  promptOpen_ = true;
  bool keep = false;
  try {
    if (context_.askStillListening) {
      QCoro::Task<bool> asking = context_.askStillListening(page);
      keep = co_await std::move(asking);
    } else {
      QCoro::Task<bool> asking = settings::showStillListeningModal(page);
      keep = co_await std::move(asking);
    }
  } catch (...) {
    // A prompt that fails counts as no, so listening is ended and does not run on unattended.
    keep = false;
  }
  // The question was settled elsewhere while it was open, so its answer no longer counts.
  if (!alive || disposed_ || !promptOpen_) co_return;
  promptOpen_ = false;
  if (keep) {
    inactivity_->confirmStillListening();
  } else {
    QCoro::Task<> disconnecting = inactivity_->disconnectNow();
    co_await std::move(disconnecting);
  }
}

// Leaves listening for the inactivity policy and then takes the screen out of HLS mode. Banner and
// status text are not among the changes, so the notice about inactivity stays readable.
QCoro::Task<> ListeningWiring::shutdownInactiveListening() {
  auto alive = guard_.token();
  QCoro::Task<> leaving = leaveListening();
  co_await std::move(leaving);
  if (!alive || disposed_ || !context_.shown()) co_return;
  shell::ShellState::Changes c;
  c.hlsOnly = false;
  c.hlsWaiting = false;
  show(context_.state().copyWith(c));
}

}  // namespace qv::app
