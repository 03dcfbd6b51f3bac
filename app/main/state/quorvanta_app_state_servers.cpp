// The composition root's servers and accounts: the server controller,
// member authority and status, deep links, screen name, accounts, the home
// and notification preferences.
#include "listening/archive/archive_service.h"
#include "main/kept_links.h"
#include "main/listening_screen.h"
#include "main/room_composition.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/archive_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/room_wiring.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

#include "account_docs/account_docs.h"
#include "accounts/account_live_access.h"
#include "accounts/accounts_config.h"
#include "accounts/external_url_opener.h"
#include "audio/aec_route_policy.h"
#include "audio/audio_core_v2.h"
#include "audio/audio_link_source.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_loader.h"
#include "audio_setup/audio_preferences_repository.h"
#include "audio_setup/audio_setup_service.h"
#include "audio_setup/feedback_mute_guard.h"
#include "audio_setup/native_audio_adapter.h"
#include "audio_setup/ui/feedback_mute_banner.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "base/platform_channel_error.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "calls/call_alert_bridge.h"
#include "conversations/conversations_service.h"
#include "engine/app_host.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/module_storage.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_theme.h"
#include "friends/expiring_clipboard.h"
#include "lifecycle/app_exit_coordinator.h"
#include "lifecycle/app_lifecycle_hook.h"
#include "lifecycle/app_lifecycle_listener.h"
#include "lifecycle/exit_step_task.h"
#include "link_health/link_rail_adapter.h"
#include "listening/archive/archive_repository.h"
#include "listening/combined_listening_snapshot_source.h"
#include "listening/dvr_window_option.h"
#include "listening/dvr_window_selection.h"
#include "listening/listening_factories.h"
#include "listening/playback/listening_media_session_handler.h"
#include "listening/playback/live_playback_service.h"
#include "listening/realtime_timeshift_controller.h"
#include "listening/realtime_timeshift_native.h"
#include "main/quorvanta_app.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "moderation_ui/moderation_localizations.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "net/connection_log.h"
#include "net/http_lean_relay_api.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "profile/screen_name_service.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/http_group_relay.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_host_v2_quic.h"
#include "room_media/chat/chat_identity.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/connection_fix_controller.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_http_relay_port.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "safety/relay_mix_block_notice.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "safety/safety_services.h"
#include "safety/server_terms_gate.h"
#include "safety/terms_service.h"
#include "safety/ui/dead_report_banner.h"
#include "safety/ui/recording_overlay.h"
#include "safety/ui/safety_scope.h"
#include "servers/app_links_source.h"
#include "servers/invite_link.h"
#include "servers/server_controller.h"
#include "servers/server_v2_endpoint.h"
#include "session/call_routing_media_connector.h"
#include "session/join_intent.h"
#include "session/lantern_call_audio_port.h"
#include "session/lean_call_engine.h"
#include "session/lean_call_media_connector.h"
#include "session/media_session.h"
#include "session/murmurlink_media_connector.h"
#include "session/murmurlink_session_transport.h"
#include "session/session_join_gate.h"
#include "session/session_service.h"
#include "session/ui/room_experience_panel.h"
#include "shell/session_composition.h"
#include "social/conversation_reporting_safety_api.h"
#include "social/friends_session.h"
#include "social/lean_device_key.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"
#include "updater/ui/update_gate.h"
#include "updater/updater_channel.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"
#include "v2_client/session_unreachable.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_hello.h"

namespace qv::app {

// The first step of the server set-up. Arguments, names and origin are taken from the props now,
// while the display name, the hang-up and the activity probe are callbacks that ask this object
// when needed.
void QuorvantaAppState::createServerController() {
  const QuorvantaAppProps& props = view_.props();
  ServerWiring::Context context{*scheduler_, *clock_, *persistence_,
                                [this]() -> ConnectionLog& { return connectionLog(); }};
  context.arguments = props.arguments;
  context.messenger = &view_.host().messenger();
  context.liveOrigin = props.liveOrigin;
  context.defaultServerName = props.defaultServerName;
  context.clientId = props.clientId;
  // An empty executable in the props means the running program's own path. applicationFilePath
  // needs the application object, so that has to exist before this runs.
  context.executable = props.executable.empty()
                           ? QCoreApplication::applicationFilePath().toStdString()
                           : props.executable;
  context.displayName = [this] { return shellState_.initialName; };
  context.hangUp = [this]() -> QCoro::Task<> { return hangUp(); };
  servers_ = std::make_unique<ServerWiring>(std::move(context));
  // Set before createController, so the probe is in place by the time the controller exists.
  servers_->setActivityProbe([this] { return activityPresent(); });
  servers_->createController();
}

// Dereferences servers_ without a check, so createServerController has to come first. The same
// holds for followAuthorityEvents, createServerStatus and followServerController.
void QuorvantaAppState::createMemberAuthority() {
  servers_->createMemberAuthority();
}

void QuorvantaAppState::followAuthorityEvents() {
  servers_->followAuthorityEvents();
  // Reports waiting for a server go out once its member token is renewed.
  servers_->setCredentialsRenewed([this](const std::string& wireId) {
    // reports_ is looked up when the renewal arrives, because it is created and reset
    // independently of the server wiring. After disposeSafety the event does nothing.
    if (reports_) base::runDetached(reports_->credentialsRenewed(wireId), "report retry");
  });
}

void QuorvantaAppState::createServerStatus() {
  servers_->createStatus();
}

void QuorvantaAppState::followServerController() {
  servers_->followControllerAndStatus();
  // The shared connection belongs to the server the origin services run on.
  // The room chat and presence go before the connection they run on.
  originStopped_ = servers_->originServicesStopped().subscribe([this] {
    // The rooms may not exist when the origin services stop; the shared connection is closed in
    // either case.
    if (rooms_) rooms_->stopOriginServices();
    closeV2Link();
  });
  followOriginForListening();
  // Before a server becomes the applied one its own terms are checked.
  servers_->setServerTermsGate(
      [this](servers::ServerEntry entry) -> QCoro::Task<servers::TermsRefusal> {
        safety::ServerTermsEntry terms{entry.id, entry.resolvedServerId, entry.displayName(),
                                       servers::originUrl(entry.endpoint)};
        QCoro::Task<safety::TermsOutcome> gating = gateServerTerms(std::move(terms));
        switch (co_await std::move(gating)) {
          case safety::TermsOutcome::accepted:
            co_return servers::TermsRefusal::none;
          case safety::TermsOutcome::declined:
            co_return servers::TermsRefusal::declined;
          default:
            co_return servers::TermsRefusal::unchecked;
        }
      });
}

// Links that arrive while the program runs and the one it was launched with both end in
// handleDeepLink. Links kept for the terms take another way, through replayKeptLinks.
void QuorvantaAppState::startDeepLinksAndLocalDiscovery() {
  servers_->startDeepLinksAndLocalDiscovery();
  if (persistence_ && persistence_->plain)
    keptLinks_ = std::make_unique<KeptLinks>(persistence_->plain, *scheduler_);
  // What waited for the terms goes once the server list is there to hold it.
  listLoaded_ = servers_->listLoaded().subscribe([this] { replayKeptLinks(); });
  servers::AppLinksSource* links = servers_->links();
  // Without a link source the subscription above remains, so links kept earlier are still
  // replayed.
  if (!links) return;
  deepLinks_ = links->links().subscribe([this](const std::string& uri) { handleDeepLink(uri); });
  // The launch link is handled after the first frame, once every service
  // of the start-up exists.
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive,
                servers::AppLinksSource* source) -> QCoro::Task<> {
    QCoro::Task<std::optional<std::string>> asking = source->initialLink();
    const std::optional<std::string> link = co_await std::move(asking);
    // The token is read after the wait, because this object may be gone by the time the platform
    // answers.
    if (!link || !alive) co_return;
    // The callback copies the link and the token, because this coroutine may have ended when the
    // frame comes. If the object goes away in between, the callback does nothing.
    self->view_.host().addNextFrameCallback([self, alive, uri = *link] {
      if (alive) self->handleDeepLink(uri);
    });
  };
  base::runDetached(run(this, guard_.token(), links), "launch link");
}

// Takes down one half of the wiring; the authority and the controller follow in the method below.
// Neither method resets servers_, so code that tests the pointer still finds an object afterwards.
void QuorvantaAppState::disposeServerListenersAndStatus() {
  if (servers_) servers_->disposeListenersAndStatus();
}

void QuorvantaAppState::disposeAuthorityAndServerController() {
  if (servers_) servers_->disposeAuthorityAndController();
}

// Needs the server wiring, which supplies the live origin. Much goes in as lambdas because it is
// set later or can change, such as the navigator and the main page sink from buildHome.
void QuorvantaAppState::createScreenName() {
  const QuorvantaAppProps& props = view_.props();
  std::shared_ptr<account::AccountApi> api = props.accountApi;
  const servers::ServerOrigin liveOrigin = servers_->standardOrigin();
  // An interface given in the props takes precedence; the standard one for the live origin fills
  // in only when there is none.
  if (!api) api = account::AccountsConfig::standard(liveOrigin).api;
  AccountWiring::Context context{*scheduler_, *clock_, *persistence_, std::move(api),
                                 liveOrigin.host()};
  context.hangUpLive = [this] {
    // Outside a session or during disposal nothing is started. The hang-up runs detached, so the
    // caller does not wait for its end.
    if (!disposed() && shellState_.inSession()) base::runDetached(hangUp(), "hang up");
  };
  context.clientId = [this]() -> std::optional<std::string> {
    // An empty id becomes nullopt, so the account side sees "no id" in one form only.
    if (!servers_ || servers_->clientId().empty()) return std::nullopt;
    return servers_->clientId();
  };
  context.serverHost = [this]() -> std::optional<std::string> {
    const auto server = servers_ ? servers_->serverInUse() : std::nullopt;
    if (!server) return std::nullopt;
    return server->endpoint.host();
  };
  context.featureHost = [this] { return featureHost_.get(); };
  context.signedIn = [this] {
    if (notifications_) notifications_->onSignedIn();
  };
  context.navigator = [this] { return static_cast<ui::Navigator*>(navigator_.data()); };
  // With request set, a frame is asked for, so fn runs even if nothing else redraws. Without it,
  // fn waits for the next frame that comes anyway.
  context.afterFrame = [this](std::function<void()> fn, bool request) {
    view_.host().addNextFrameCallback(std::move(fn));
    if (request) view_.host().scheduleFrame();
  };
  context.ensureLocalTerms = [this] { return ensureLocalTerms(); };
  // False means the page was not taken: either no sink is set yet or the sink refused it.
  context.showMainPage = [this](QWidget* page) { return mainPageSink_ && mainPageSink_(page); };
  context.goToServerHome = [this] { goToServerHome(); };
  context.terms = [this]() -> const terms::TermsStore* { return termsStore_.get(); };
  context.opener = std::make_shared<account::UrlLauncherOpener>();
  context.stateChanged = [this] { syncFriends(); };
  context.kindChanged = [this] { clearMicDeniedNotice(); };
  context.screenNameSinks = [this] { return screenNameSinks(); };
  context.leftSignedIn = [this] {
    if (notifications_) notifications_->onLeftSignedIn();
  };
  accounts_ = std::make_unique<AccountWiring>(std::move(context));
  accounts_->createScreenName();
}

// The scope comes second because it is placed only if accounts_ offers a live access object. It
// wraps the notification scope if there is one and the safety scope otherwise, so
// createNotificationPrefs has to run earlier for the live access to end up outermost.
void QuorvantaAppState::initAccounts() {
  if (accounts_) accounts_->initAccounts();
  placeLiveAccessScope();
}

void QuorvantaAppState::initAccountsAndAudioPreferences() {
  initAccounts();
  followFriends();
  restoreAudioPreferences();
}

// Links are cut off first, since both subscriptions can lead to routeLink, which asks accounts_.
// Then the scope widget lets go of the live access object before the accounts that provide it are
// disposed.
void QuorvantaAppState::disposeAccounts() {
  deepLinks_.cancel();
  listLoaded_.cancel();
  releaseLiveAccessScope();
  if (accounts_) accounts_->dispose();
}

void QuorvantaAppState::buildHome() {
  // Inside the feedback banner, under the terms gate and the safety layers.
  QWidget* place = feedbackBanner_ ? feedbackBanner_->child() : view_.mainArea();
  // Makes the method safe to repeat: a home that exists is kept, and without a place nothing is
  // built.
  if (place == nullptr || home_) return;
  HomeWiring::Context context;
  context.place = place;
  context.overlayHost = &view_;
  // The feature host, servers, accounts, friends and blocks are handed over as plain pointers read
  // now, so they have to be created before the home. The friend calls are looked up on each use
  // instead.
  context.featureHost = featureHost_.get();
  context.servers = servers_.get();
  context.accounts = accounts_.get();
  context.plain = persistence_ ? persistence_->plain : nullptr;
  context.serverIcon = view_.props().serverIconAsset;
  context.serverDialogOpen = &serverDialogOpen_;
  context.displayName = [this] {
    profile::ScreenNameService* name = accounts_ ? accounts_->screenName() : nullptr;
    return name ? name->name() : std::string();
  };
  context.friends = friends_.get();
  context.calls = [this] { return friendCalls_ ? friendCalls_->calls() : nullptr; };
  context.callChatKey = [this] {
    return friendCalls_ ? friendCalls_->callChatKey() : std::nullopt;
  };
  context.isBlocked = [this](const std::string& id) { return isBlocked(id); };
  context.blocks = blocks_.get();
  context.scheduler = scheduler_.get();
  // Created ahead of the home because the builders below dereference mainScreen_ without a check.
  mainScreen_ = std::make_unique<MainScreenWiring>(mainScreenContext());
  context.mainScreen = [this](QWidget* parent, base::ValueNotifier<int>& depth) {
    // The room services are synced only once the screen has been built. Without the listening
    // wiring that bare screen is the result; with it the screen's shell goes into a wrapper that
    // follows the shell state.
    QWidget* screen = mainScreen_->build(parent, &depth);
    syncMainScreenRoomServices();
    if (!listening_) return screen;
    return wrapForListening(
        listening_.get(), mainScreen_->shell(),
        [this](std::function<void()> fn) { return shellStateChanged_.subscribe(std::move(fn)); },
        parent);
  };
  context.controls = [this](QWidget* parent, Qt::Orientation axis) {
    return mainScreen_->audioControls(parent, axis);
  };
  context.pageBar = [this](base::ValueNotifier<int>& depth) { return mainScreen_->pageBar(depth); };
  linkRail_ = std::make_unique<LinkRailAdapter>(linkStatus_);
  // Points into linkRail_, so that adapter has to stay in place as long as the home uses the link.
  context.link = &linkRail_->value();
  context.selfId = [this]() -> std::optional<std::string> {
    conv::ConversationsService* s = friends_ ? friends_->session().service() : nullptr;
    return s ? s->myUserId() : std::nullopt;
  };
  context.inCall = [this] {
    chats::ServerFriendCalls* controller = friendCalls_ ? friendCalls_->calls() : nullptr;
    // Two kinds of call count: a session in the shell, and a friend call in any phase other than
    // idle.
    return shellState_.inSession() ||
           (controller && controller->state().value().phase != calls::CallPhase::idle);
  };
  context.shellChanges = [this](std::function<void()> fn) {
    return shellStateChanged_.subscribe(std::move(fn));
  };
  home_ = std::make_unique<HomeWiring>(std::move(context));
  // From here on links can be confirmed: confirmInviteAfterFrames waits for this navigator, and
  // confirmInviteLink also needs the confirmer set below.
  setNavigator(home_->navigator());
  setMainPageSink([this](QWidget* page) { return home_ && home_->showMainPage(page); });
  setInviteConfirmer([this](std::string link) -> QCoro::Task<> {
    // Without a home a finished task is returned, so the caller can await the result either way.
    if (!home_) return []() -> QCoro::Task<> { co_return; }();
    return home_->confirmInvite(std::move(link));
  });
}

void QuorvantaAppState::setNavigator(ui::Navigator* navigator) {
  navigator_ = navigator;
}

void QuorvantaAppState::handleDeepLink(const std::string& uri) {
  // True from routeLink means that the invite confirmation is still to be shown. The 30 is how
  // many more frames it may wait for the navigator.
  if (routeLink(uri, false)) confirmInviteAfterFrames(uri, 30);
}

namespace {

// A room address for the launch join (its room keys or join flags), which
// the launch intent handles, not the link intake.
bool isJoinAddress(const std::string& uri) {
  const QUrlQuery query(QUrl(QString::fromStdString(uri)));
  for (const char* key : {"room", "roomId", "autoconnect", "listen", "hash"}) {
    // One of these names in the query is enough, whatever its value: room=abc matches and so does
    // listen=0.
    if (query.hasQueryItem(QString::fromLatin1(key))) return true;
  }
  return false;
}

// The schemes a person hands this program on purpose.
bool isOurLink(const std::string& uri) {
  // The scheme alone decides. A mailto link gives false and is dropped without a message, while
  // any https link counts, even one that is no invite.
  const QString scheme = QUrl(QString::fromStdString(uri)).scheme().toLower();
  return scheme == "https" || scheme == "quorvanta-lantern" || scheme == "quorvanta-live" ||
         scheme == "quorvanta-connect";
}

}  // namespace

// Returns true when the caller has to show the invite confirmation, and false when the link was
// handled, kept or dropped. The first match wins, so an address with room=abc that also parses as
// an invite is treated as an invite. kept is true only for links from replayKeptLinks.
bool QuorvantaAppState::routeLink(const std::string& uri, bool kept) {
  if (disposed()) return false;
  // startTermsThenServers raises this flag. A replay that runs earlier puts the link back into
  // keeping, and without keptLinks_ the link is dropped.
  if (!serverActivityAllowed_) {
    // Nothing of it may reach a server before the terms: kept until then.
    if (keptLinks_) base::runDetached(keptLinks_->keep(uri), "keep link");
    return false;
  }
  // Account links first, on the accounts host; then invite links.
  if (accounts_ && accounts_->handleDeepLink(uri)) return false;
  // The parse is only tested for success here; the confirmation gets the original text again.
  if (servers::InviteLink::parse(uri)) return true;
  if (isJoinAddress(uri)) {
    // A launch join kept over the terms runs now; otherwise the launch
    // intent has run it.
    const session::JoinIntent join = session::JoinIntent::fromUri(uri);
    // A link that was not kept must stop here, or the room would be joined a second time after the
    // launch intent. A kept address without autoconnect joins nothing either.
    if (!kept || !join.autoconnect || !mainScreen_) return false;
    shell::ShellIntent intent;
    intent.kind =
        join.listen ? shell::ShellIntentKind::listenRealtime : shell::ShellIntentKind::joinVoice;
    intent.roomId = join.room;
    intent.displayName = join.name;
    mainScreen_->handleIntent(intent);
    return false;
  }
  // A link of ours that is neither: the invite confirmation says why it
  // cannot be used.
  return isOurLink(uri);
}

// Runs each time the server list reports that it is loaded. The links pass through routeLink like
// fresh ones, but with kept set, so that a postponed join is carried out.
void QuorvantaAppState::replayKeptLinks() {
  if (!keptLinks_ || disposed()) return;
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<std::vector<std::string>> taking = self->keptLinks_->take();
    const std::vector<std::string> links = co_await std::move(taking);
    // One after the other: a kept invite is not dropped for the dialog of
    // the one before it.
    for (const std::string& link : links) {
      // The token is tested on every round and before self is used, as a dialog can outlast this
      // object. Once it has expired, the remaining links are skipped.
      if (!alive || !self->routeLink(link, true)) continue;
      // confirmInviteLink would drop the link without a navigator. It goes to the retry by frames
      // instead, and the loop moves on without waiting for it.
      if (!self->navigator_) {
        self->confirmInviteAfterFrames(link, 30);
        continue;
      }
      QCoro::Task<> confirming = self->confirmInviteLink(link);
      co_await std::move(confirming);
    }
  };
  base::runDetached(run(this, guard_.token()), "kept links");
}

// Waits frame by frame for the navigator. Starting with 30 and no navigator, the first frame
// passes on 29 and the thirtieth 0; the thirty-first stops waiting and calls confirmInviteLink,
// which returns at once if the navigator is still missing.
void QuorvantaAppState::confirmInviteAfterFrames(std::string link, int retriesLeft) {
  auto alive = guard_.token();
  view_.host().addNextFrameCallback([this, alive, link = std::move(link), retriesLeft]() mutable {
    if (!alive || disposed()) return;
    if (!navigator_ && retriesLeft > 0)
      return confirmInviteAfterFrames(std::move(link), retriesLeft - 1);
    base::runDetached(confirmInviteLink(std::move(link)), "invite link");
  });
  // Asks for a frame, since an idle window might not draw one and the callback would keep waiting.
  view_.host().scheduleFrame();
}

QCoro::Task<> QuorvantaAppState::confirmInviteLink(std::string link) {
  // Allows one server dialog at a time; buildHome gives the home a pointer to the same flag. A
  // link that arrives while a dialog is open is dropped here and not queued.
  if (!navigator_ || serverDialogOpen_ || !inviteConfirmer_) co_return;
  auto alive = guard_.token();
  serverDialogOpen_ = true;
  // The destructor clears the flag on every way out, also when the confirmer throws; otherwise
  // later invites would be refused. The token keeps it from writing to an object that is gone.
  struct Reopen {
    QuorvantaAppState* self;
    base::LifetimeToken alive;
    ~Reopen() {
      if (alive) self->serverDialogOpen_ = false;
    }
  } reopen{this, alive};
  QCoro::Task<> confirming = inviteConfirmer_(std::move(link));
  co_await std::move(confirming);
}

void QuorvantaAppState::goToServerHome() {
  auto* nav = static_cast<ui::Navigator*>(navigator_.data());
  // Running server activity blocks the whole step, so neither the open pages nor the selected
  // server change under it.
  if (disposed() || !nav || (servers_ && servers_->activityRunning())) return;
  // No route meets this condition, so none of them stops the popping.
  nav->popUntil([](const ui::Route&) { return false; });
  servers::ServerController* controller = servers_ ? servers_->controller() : nullptr;
  if (!controller) return;
  for (const servers::ServerEntry& e : controller->servers()) {
    // Only the first built-in entry matters. It is selected unless it already is, and the search
    // ends in both cases.
    if (!e.builtIn) continue;
    if (controller->selectedId() != e.id) base::runDetached(controller->select(e.id), "select");
    return;
  }
}

// The shared link is looked up through the lambda on each use, so it need not exist yet. The scope
// is placed last because it takes its view from notifications_, and it wraps the safety scope,
// which has to be in the layout by then.
void QuorvantaAppState::createNotificationPrefs() {
  NotificationWiring::Context context{
      [this] { return sharedV2Link(); },
      [this](const std::string& line) { connectionLog().add(line); }};
  notifications_ = std::make_unique<NotificationWiring>(std::move(context));
  notifications_->createPrefs(servers_.get());
  placeNotificationPrefsScope();
}

void QuorvantaAppState::disposePushTokenSync() {
  // The scope widget uses the preferences view that notifications_ provides, so it lets go of it
  // before the disposal below.
  releaseNotificationPrefsScope();
  // Before the shared live connection closes.
  if (notifications_) notifications_->dispose();
}

}  // namespace qv::app
