/*
 * Builds the application's services in a fixed order, joins them and takes them down again. start
 * walks a table of member functions indexed by StartupStep and then builds the home; dispose drops
 * the home first and then walks a second table indexed by DisposalStep. Services often reach each
 * other through callbacks that look the other one up when called, so one can be wired before its
 * partner exists. Work that has to wait runs detached and carries a token from guard_, which
 * unwireFeatureHost invalidates during disposal, so late results do not touch a root that is going
 * away.
 */
#include "main/quorvanta_app_state.h"
#include "main/archive_wiring.h"
#include "main/features/listening/archive/archive_service.h"
#include "main/listening_screen.h"
#include "main/live_full_wiring.h"
#include "main/room_composition.h"
#include "main/room_wiring.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <stdexcept>

#include "account_docs/account_docs.h"
#include "audio/aec_route_policy.h"
#include "audio/audio_core_v2.h"
#include "audio/audio_link_source.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_loader.h"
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
#include "main/account_wiring.h"
#include "main/app_lifecycle_listener.h"
#include "main/desktop_wiring.h"
#include "main/feature_host_wiring.h"
#include "main/features/account/account_live_access.h"
#include "main/features/account/accounts_config.h"
#include "main/features/account/external_url_opener.h"
#include "main/features/audio_setup/audio_preferences_repository.h"
#include "main/features/audio_setup/audio_setup_service.h"
#include "main/features/audio_setup/feedback_mute_guard.h"
#include "main/features/audio_setup/native_audio_adapter.h"
#include "main/features/conversations/conversation_reporting_safety_api.h"
#include "main/features/conversations/friends_session.h"
#include "main/features/conversations/lean_device_key.h"
#include "main/features/listening/archive/archive_repository.h"
#include "main/features/listening/combined_listening_snapshot_source.h"
#include "main/features/listening/dvr_window_option.h"
#include "main/features/listening/dvr_window_selection.h"
#include "main/features/listening/listening_factories.h"
#include "main/features/listening/playback/listening_media_session_handler.h"
#include "main/features/listening/playback/live_playback_service.h"
#include "main/features/listening/realtime_timeshift_controller.h"
#include "main/features/listening/realtime_timeshift_native.h"
#include "main/features/profile/screen_name_service.h"
#include "main/features/safety/recording_notice_service.h"
#include "main/features/safety/relay_mix_block_notice.h"
#include "main/features/safety/safety_services.h"
#include "main/features/safety/server_terms_gate.h"
#include "main/features/safety/terms_service.h"
#include "main/features/servers/app_links_source.h"
#include "main/features/servers/invite_link.h"
#include "main/features/servers/server_controller.h"
#include "main/features/servers/server_v2_endpoint.h"
#include "main/features/session/call_routing_media_connector.h"
#include "main/features/session/lantern_call_audio_port.h"
#include "main/features/session/lean_call_engine.h"
#include "main/features/session/lean_call_media_connector.h"
#include "main/features/session/media_session.h"
#include "main/features/session/murmurlink_media_connector.h"
#include "main/features/session/murmurlink_session_transport.h"
#include "main/features/session/session_join_gate.h"
#include "main/features/session/session_service.h"
#include "main/features/shell/session_composition.h"
#include "main/friend_calls_wiring.h"
#include "main/friends_wiring.h"
#include "main/home_wiring.h"
#include "main/link_rail_adapter.h"
#include "main/listening_wiring.h"
#include "main/main_screen_wiring.h"
#include "main/notification_wiring.h"
#include "main/quorvanta_app.h"
#include "main/server_wiring.h"
#include "main/services/app_exit_coordinator.h"
#include "main/services/app_lifecycle_hook.h"
#include "main/services/connection_log.h"
#include "main/services/exit_step_task.h"
#include "main/services/http_lean_relay_api.h"
#include "main/ui/audio/feedback_mute_banner.h"
#include "main/ui/safety/dead_report_banner.h"
#include "main/ui/safety/recording_overlay.h"
#include "main/ui/safety/safety_scope.h"
#include "main/ui/session/room_experience_panel.h"
#include "main/visualizer_wiring.h"
#include "moderation_ui/moderation_localizations.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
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
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"
#include "updater/ui/update_gate.h"
#include "updater/updater_channel.h"
#include "v2_client/block_service.h"
#include "v2_client/report_sealer.h"
#include "v2_client/report_service.h"
#include "v2_client/safety_api.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_token_service.h"
#include "v2_client/session_unreachable.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_hello.h"

namespace qv::app {
namespace {

// Turns each entry of a step list into its quoted name and a comma, so the two arrays hold the
// names in list order. stepName, start and dispose index them by step number, which must therefore
// follow the same lists.
#define QV_APP_STEP_NAME(name) #name,
constexpr std::string_view kStartupNames[] = {QV_APP_STARTUP_STEPS(QV_APP_STEP_NAME)};
constexpr std::string_view kDisposalNames[] = {QV_APP_DISPOSAL_STEPS(QV_APP_STEP_NAME)};
#undef QV_APP_STEP_NAME

// Voice output is released first, and an error there is swallowed so that the stop still runs. The
// stop is skipped when the service already reports stopped. An error from the stop itself goes on
// to whoever awaits this task.
QCoro::Task<> stopListeningForExit(listening::LivePlaybackService* service) {
  try {
    QCoro::Task<> releasing = service->setVoiceOutputActive(false);
    co_await std::move(releasing);
  } catch (...) {
  }
  if (service->snapshot().mode != listening::ListeningMode::stopped) {
    QCoro::Task<> stopping = service->stop();
    co_await std::move(stopping);
  }
}

// The first command-line argument that is an address with a scheme.
std::optional<std::string> launchAddress(const std::vector<std::string>& arguments) {
  // Skips the first entry, by convention the program's own path.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const QUrl url(QString::fromStdString(arguments[i]), QUrl::StrictMode);
    // A one-letter scheme is refused because a Windows path such as C:/music parses as an address
    // with the scheme "c".
    if (url.isValid() && url.scheme().size() > 1) return arguments[i];
  }
  return std::nullopt;
}

}  // namespace

// The value is used as an array index without a range check, so it must be one of the enum's
// steps.
std::string_view stepName(StartupStep step) {
  return kStartupNames[static_cast<std::size_t>(step)];
}

std::string_view stepName(DisposalStep step) {
  return kDisposalNames[static_cast<std::size_t>(step)];
}

// Builds the table once, on first use. Each function is stored at the number of its step, so the
// order of the lines below has no effect: the enum's order decides when a step runs. An entry that
// is not filled in stays null, and start passes over it.
const std::array<QuorvantaAppState::Step, QuorvantaAppState::kStartupSteps>&
QuorvantaAppState::startupSteps() {
  static const auto steps = [] {
    std::array<Step, kStartupSteps> table{};
    table[static_cast<std::size_t>(StartupStep::featureHost)] =
        &QuorvantaAppState::createFeatureHost;
    // initDocs reads persistence_ and featureHost_ without a test, so the steps that run
    // takeStores and createFeatureHost need lower numbers than this one, wherever their lines
    // stand here.
    table[static_cast<std::size_t>(StartupStep::accountDocs)] = &QuorvantaAppState::initDocs;
    table[static_cast<std::size_t>(StartupStep::featureHostWiring)] =
        &QuorvantaAppState::wireFeatureHost;
    table[static_cast<std::size_t>(StartupStep::sessionToken)] =
        &QuorvantaAppState::ensureSessionTokens;
    table[static_cast<std::size_t>(StartupStep::listeningService)] =
        &QuorvantaAppState::createListeningService;
    table[static_cast<std::size_t>(StartupStep::nativeAudio)] =
        &QuorvantaAppState::createNativeAudio;
    table[static_cast<std::size_t>(StartupStep::archiveService)] =
        &QuorvantaAppState::createArchiveRepository;
    table[static_cast<std::size_t>(StartupStep::roomTimeshift)] =
        &QuorvantaAppState::createRoomTimeshift;
    table[static_cast<std::size_t>(StartupStep::chatGate)] = &QuorvantaAppState::createChatGate;
    table[static_cast<std::size_t>(StartupStep::audioStatus)] =
        &QuorvantaAppState::subscribeAudioStatus;
    table[static_cast<std::size_t>(StartupStep::listeningWiring)] =
        &QuorvantaAppState::wireListening;
    table[static_cast<std::size_t>(StartupStep::programOutput)] =
        &QuorvantaAppState::configureProgramOutput;
    table[static_cast<std::size_t>(StartupStep::dvrWindowLoad)] =
        &QuorvantaAppState::loadDvrSelection;
    table[static_cast<std::size_t>(StartupStep::platformSettingsLoad)] =
        &QuorvantaAppState::startPlatformSettingsLoad;
    table[static_cast<std::size_t>(StartupStep::voiceCore)] = &QuorvantaAppState::bindVoiceCore;
    table[static_cast<std::size_t>(StartupStep::persistence)] = &QuorvantaAppState::takeStores;
    table[static_cast<std::size_t>(StartupStep::serverController)] =
        &QuorvantaAppState::createServerController;
    table[static_cast<std::size_t>(StartupStep::memberAuthority)] =
        &QuorvantaAppState::createMemberAuthority;
    table[static_cast<std::size_t>(StartupStep::authorityEvents)] =
        &QuorvantaAppState::followAuthorityEvents;
    table[static_cast<std::size_t>(StartupStep::serverStatus)] =
        &QuorvantaAppState::createServerStatus;
    table[static_cast<std::size_t>(StartupStep::serverControllerListeners)] =
        &QuorvantaAppState::followServerController;
    table[static_cast<std::size_t>(StartupStep::deepLinksAndLocalDiscovery)] =
        &QuorvantaAppState::startDeepLinksAndLocalDiscovery;
    table[static_cast<std::size_t>(StartupStep::notificationPrefs)] =
        &QuorvantaAppState::createNotificationPrefs;
    table[static_cast<std::size_t>(StartupStep::screenName)] = &QuorvantaAppState::createScreenName;
    table[static_cast<std::size_t>(StartupStep::attentionAccountsAudioPrefs)] =
        &QuorvantaAppState::initAccountsAndAudioPreferences;
    table[static_cast<std::size_t>(StartupStep::safetyAndTerms)] =
        &QuorvantaAppState::initSafetyAndTerms;
    table[static_cast<std::size_t>(StartupStep::termsThenServers)] =
        &QuorvantaAppState::startTermsThenServers;
    table[static_cast<std::size_t>(StartupStep::audioSetupService)] =
        &QuorvantaAppState::createAudioSetupService;
    table[static_cast<std::size_t>(StartupStep::feedbackMuteGuard)] =
        &QuorvantaAppState::startFeedbackMuteGuard;
    table[static_cast<std::size_t>(StartupStep::audioSetupWiring)] =
        &QuorvantaAppState::wireAudioSetup;
    table[static_cast<std::size_t>(StartupStep::desktopCalls)] =
        &QuorvantaAppState::createDesktopCallsAndFriendCalls;
    table[static_cast<std::size_t>(StartupStep::friendCallConflictGuard)] =
        &QuorvantaAppState::createFriendCalls;
    table[static_cast<std::size_t>(StartupStep::exitHook)] = &QuorvantaAppState::attachExitHook;
    table[static_cast<std::size_t>(StartupStep::leanTransport)] =
        &QuorvantaAppState::createLeanTransport;
    table[static_cast<std::size_t>(StartupStep::deviceKeyLoad)] =
        &QuorvantaAppState::startDeviceKeyLoad;
    table[static_cast<std::size_t>(StartupStep::sessionService)] =
        &QuorvantaAppState::createSessionMedia;
    table[static_cast<std::size_t>(StartupStep::launchIntent)] =
        &QuorvantaAppState::parseLaunchIntent;
    table[static_cast<std::size_t>(StartupStep::initialShellState)] =
        &QuorvantaAppState::setInitialShellState;
    table[static_cast<std::size_t>(StartupStep::joinGate)] = &QuorvantaAppState::createJoinGate;
    table[static_cast<std::size_t>(StartupStep::sessionSubscriptions)] =
        &QuorvantaAppState::subscribeSession;
    table[static_cast<std::size_t>(StartupStep::updaterVersion)] =
        &QuorvantaAppState::readAppVersion;
    table[static_cast<std::size_t>(StartupStep::renderer)] = &QuorvantaAppState::createRenderer;
    table[static_cast<std::size_t>(StartupStep::broadcastReader)] =
        &QuorvantaAppState::createBroadcastReader;
    table[static_cast<std::size_t>(StartupStep::stageVisibility)] =
        &QuorvantaAppState::restoreStageVisibility;
    table[static_cast<std::size_t>(StartupStep::updateGate)] =
        &QuorvantaAppState::wrapScreensInUpdateGate;
    return table;
  }();
  return steps;
}

// Laid out like startupSteps: the DisposalStep numbers give the order, and null entries are passed
// over. When a step is moved, check which plain pointers its services hold, because a service has
// to go before the ones it points to.
const std::array<QuorvantaAppState::Step, QuorvantaAppState::kDisposalSteps>&
QuorvantaAppState::disposalSteps() {
  static const auto steps = [] {
    std::array<Step, kDisposalSteps> table{};
    table[static_cast<std::size_t>(DisposalStep::appSession)] =
        &QuorvantaAppState::disposeSessionTokens;
    // This step invalidates guard_ through unwireFeatureHost. In the steps numbered after it,
    // callbacks and detached tasks that test a token already count the root as gone.
    table[static_cast<std::size_t>(DisposalStep::termsLeanAndFeatureHost)] =
        &QuorvantaAppState::releaseLeanAndFeatureHost;
    table[static_cast<std::size_t>(DisposalStep::lifecycleListener)] =
        &QuorvantaAppState::disposeLifecycleListener;
    table[static_cast<std::size_t>(DisposalStep::chatsAndFriendCalls)] =
        &QuorvantaAppState::disposeFriendCallsAndAlert;
    table[static_cast<std::size_t>(DisposalStep::attentionAndFriends)] =
        &QuorvantaAppState::disposeFriends;
    table[static_cast<std::size_t>(DisposalStep::documents)] = &QuorvantaAppState::disposeDocs;
    table[static_cast<std::size_t>(DisposalStep::accountsAndScreenName)] =
        &QuorvantaAppState::disposeAccounts;
    table[static_cast<std::size_t>(DisposalStep::pushTokenSync)] =
        &QuorvantaAppState::disposePushTokenSync;
    table[static_cast<std::size_t>(DisposalStep::serverListenersAndStatus)] =
        &QuorvantaAppState::disposeServerListenersAndStatus;
    table[static_cast<std::size_t>(DisposalStep::authorityAndServerController)] =
        &QuorvantaAppState::disposeAuthorityAndServerController;
    table[static_cast<std::size_t>(DisposalStep::sessionSubscriptionsAndLiveLink)] =
        &QuorvantaAppState::disposeSessionSubscriptionsAndLiveLink;
    table[static_cast<std::size_t>(DisposalStep::roomSubscriptions)] =
        &QuorvantaAppState::disposeRoomSubscriptions;
    table[static_cast<std::size_t>(DisposalStep::livePresence)] =
        &QuorvantaAppState::disposeLivePresence;
    table[static_cast<std::size_t>(DisposalStep::roomCatalogue)] =
        &QuorvantaAppState::disposeRoomCatalogue;
    table[static_cast<std::size_t>(DisposalStep::listeningSubscriptions)] =
        &QuorvantaAppState::disposeListeningSubscriptionsAndAudioSetupUpdates;
    table[static_cast<std::size_t>(DisposalStep::timeshiftDvrAndLinkHealth)] =
        &QuorvantaAppState::disposeTimeshiftAndDvrSelection;
    table[static_cast<std::size_t>(DisposalStep::notifiersAndMuteGuard)] =
        &QuorvantaAppState::disposeFeedbackMuteGuard;
    table[static_cast<std::size_t>(DisposalStep::sessionArchiveAndSafety)] =
        &QuorvantaAppState::disposeArchiveAndSafety;
    table[static_cast<std::size_t>(DisposalStep::audioListeningReaderAndRenderer)] =
        &QuorvantaAppState::disposeAudioSetupAndListeningService;
    table[static_cast<std::size_t>(DisposalStep::encodedFrameBridges)] =
        &QuorvantaAppState::releaseEncodedFrameBridges;
    table[static_cast<std::size_t>(DisposalStep::hlsDiscoveryAndObserver)] =
        &QuorvantaAppState::disposeHlsListening;
    table[static_cast<std::size_t>(DisposalStep::updaterChannel)] =
        &QuorvantaAppState::unbindUpdater;
    return table;
  }();
  return steps;
}

// Makes only the scheduler, the clock, the library opener and an id. The services wait for start,
// which leaves the owner time to set things such as setAudioLibraryOpener before the steps read
// them.
QuorvantaAppState::QuorvantaAppState(QuorvantaApp& view)
    : view_(view),
      scheduler_(std::make_unique<base::QtScheduler>()),
      clock_(std::make_unique<base::RealClock>()),
      openAudioLibrary_(audio::openQuorvantaAudioLibrary),
      instanceId_(randomUuidV4()) {}

// Does nothing when the owner has already called dispose, or when start never ran, because dispose
// acts only in the started phase.
QuorvantaAppState::~QuorvantaAppState() {
  dispose();
}

// Runs at most once: a second call, or a call after dispose, finds another phase and returns. The
// phase is set before the first step, so that when a step throws, a later dispose still runs the
// disposal steps over what was built by then. That is why disposal functions test their pointers.
void QuorvantaAppState::start() {
  if (phase_ != Phase::constructed) return;
  phase_ = Phase::started;
  const auto& steps = startupSteps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == nullptr) continue;
    // The observer hears the name before the step runs, so after a throw the last name it heard is
    // that of the step that failed.
    if (observer_) observer_(kStartupNames[i]);
    (this->*steps[i])();
  }
  // Not part of the table: the home's context copies plain pointers such as featureHost_.get() and
  // servers_.get(), so the steps that make those services must all have run.
  buildHome();
}

// Acts only after start and only once. The phase changes before anything is taken down, so a call
// that comes back here during disposal returns at once.
void QuorvantaAppState::dispose() {
  if (phase_ != Phase::started) return;
  phase_ = Phase::disposed;
  // The home's views go before the services they show.
  setInviteConfirmer(nullptr);
  // The page sink calls into home_, and the home in turn uses the main screen and the link rail's
  // value. The sink therefore goes first, then the home, then the two it was built over.
  mainPageSink_ = nullptr;
  home_.reset();
  mainScreen_.reset();
  linkRail_.reset();
  const auto& steps = disposalSteps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == nullptr) continue;
    if (observer_) observer_(kDisposalNames[i]);
    (this->*steps[i])();
  }
  // What the services and views handed to deleteLater waits for a later
  // turn; at exit that turn comes after the library is unloaded, and their
  // destructors are its code. They go now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QuorvantaAppState::readAppVersion() {
  // The process's updater client speaks over this host; the version is
  // read once. Start-up does not wait: a missing or failing updater
  // answers "" and leaves the development-build flag as it is.
  updater::UpdaterChannel::instance().bind(&view_.host().messenger());
  // The coroutine captures nothing and takes the root and the token as parameters. Parameters are
  // copied into the coroutine's frame, while captures stay in the lambda object, which is gone
  // when this function returns and the task still waits. The other detached lambdas below keep to
  // this form.
  auto read = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<std::string> asking = updater::UpdaterChannel::instance().appVersion();
    std::string version = co_await std::move(asking);
    if (!alive) co_return;
    // "1.4.0-dev" is passed on and marks a development build, while "1.4.0" is not passed on, so
    // it cannot clear a mark set earlier in the start-up.
    if (version.find("-dev") != std::string::npos) v2::markDevBuildFromVersion(version);
    self->appVersion_ = std::move(version);
  };
  base::runDetached(read(this, guard_.token()), "application version");
}

void QuorvantaAppState::wrapScreensInUpdateGate() {
  // Everything the view shows moves under the gate, so the update screen
  // covers all of it.
  auto* layout = qobject_cast<QBoxLayout*>(view_.layout());
  // Without a box layout there is nothing to move, and no gate is made.
  if (layout == nullptr) return;
  auto* screens = new QWidget;
  screens->setObjectName(QStringLiteral("screens"));
  auto* inner = new QVBoxLayout(screens);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  // Item 0 is taken each time, so the items keep their order in the inner layout. The stretch has
  // to be read before takeAt, because it belongs to the position and is lost when the item leaves.
  while (layout->count() > 0) {
    const int stretch = layout->stretch(0);
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* widget = item->widget()) {
      inner->addWidget(widget, stretch);
    } else if (QLayout* nested = item->layout()) {
      inner->addLayout(nested, stretch);
    } else {
      // Here the item itself moves and the inner layout owns it from now on, so the loop goes on
      // without reaching the delete.
      inner->addItem(item);
      continue;
    }
    delete item;
  }
  // On its own timers: it lives as long as the view, past the root's.
  updateGate_ = new updater::UpdateGate(screens, kAppTitle, {}, &view_);
  layout->addWidget(updateGate_, 1);
  // In Qt a child added to a parent that is already visible stays hidden until it is shown itself.
  updateGate_->show();
}

// Nothing here clears the updater's busy flag by itself, so the caller has to report the end of a
// call as well as its beginning.
void QuorvantaAppState::setFriendCallJoined(bool joined) {
  updater::UpdaterChannel::instance().setBusy(joined);
}

// readAppVersion bound the one updater client of the process to this host's messenger, and the
// client can live longer than this root.
void QuorvantaAppState::unbindUpdater() {
  // The gate stays with the view; without a binding it shows nothing more.
  updater::UpdaterChannel::instance().bind(nullptr);
}

void QuorvantaAppState::ensureSessionTokens() {
  // Every hello of this process reports whether it is a development build.
  v2::markDevBuildFromVersion(v2::kAppVersion);
  // Read before ensureAppSession, because afterwards a service is installed in either case. The
  // answer decides in disposeSessionTokens whether the session is this root's to dispose.
  ownsTokenSession_ = v2::SessionScope::installed() == nullptr;
  const std::shared_ptr<v2::SessionTokenService> tokens = v2::ensureAppSession();
  // The exception leaves start, so the later steps and buildHome do not run.
  if (!tokens) throw v2::NoSessionService();
  // The token is tested first because the service can still ask after this root has begun to go;
  // it then hears "not urgent".
  tokens->setUrgency([this, alive = guard_.token()] { return alive && linkUrgent(); });
}

void QuorvantaAppState::disposeSessionTokens() {
  // The service may outlive this view.
  if (const auto tokens = v2::SessionScope::installed()) tokens->setUrgency(nullptr);
  // A service installed before the root view belongs to whoever installed it.
  if (ownsTokenSession_) v2::disposeAppSession();
  // Cleared so that a second call cannot dispose a session that somebody else installed in the
  // meantime.
  ownsTokenSession_ = false;
}

// Later steps hand out plain pointers and references to this client, for example to the audio
// setup, the program output and the call audio control, so it must outlive them.
void QuorvantaAppState::createNativeAudio() {
  nativeAudio_ = std::make_unique<audio::MethodChannelQuorvantaAudio>(view_.host().messenger());
}

void QuorvantaAppState::startPlatformSettingsLoad() {
  // The stores are taken later in the start-up; the loader has its own
  // client of the plain store, which its save hooks keep.
  auto plain = std::make_shared<persistence::NativeAppPersistence>(view_.host().messenger());
  base::runDetached(audio::ensurePlatformVoiceLoaded(std::move(plain)), "voice settings load");
}

void QuorvantaAppState::bindVoiceCore() {
  // Without the plug-in library the features that need the voice core stay
  // off; the rest of the start-up goes on.
  audioCore_ = audio::tryCreateAudioCoreV2(openAudioLibrary_);
}

// The opener is read when the voice core step runs and again for each new frame bridge. A
// replacement set before start reaches both, while one set later reaches only the bridges added
// from then on.
void QuorvantaAppState::setAudioLibraryOpener(
    std::function<std::shared_ptr<audio::NativeLibrary>()> open) {
  openAudioLibrary_ = std::move(open);
}

// The vector holds pointers, so the returned reference stays valid when the vector grows.
// releaseEncodedFrameBridges releases the bridges but leaves the objects in the list, because a
// connector or a call audio port may still refer to one.
audio::EncodedAudioFrameQueueBridge& QuorvantaAppState::addEncodedFrameBridge() {
  encodedFrameBridges_.push_back(std::make_unique<audio::EncodedAudioFrameQueueBridge>(
      std::make_unique<audio::LazyEncodedAudioFrameQueue>(openAudioLibrary_)));
  return *encodedFrameBridges_.back();
}

void QuorvantaAppState::releaseEncodedFrameBridges() {
  for (auto& bridge : encodedFrameBridges_) bridge->release();
}

// Needs the audio client, the voice core and the stores from earlier steps. The client and the
// stores are used without a test, while the voice core may be null. The permission callback holds
// the plain client pointer.
void QuorvantaAppState::createAudioSetupService() {
  audio::MethodChannelQuorvantaAudio* client = nativeAudio_.get();
  audioSetup_ = std::make_unique<audio_setup::AudioSetupService>(
      std::make_unique<audio_setup::NativeAudioAdapter>(*client), audioCore_.get(),
      [this] { return activityPresent(); },
      std::make_unique<audio_setup::AudioPreferencesRepository>(persistence_->plain),
      [client] { return client->requestMicrophonePermission(); }, *scheduler_, *clock_);
}

// The guard works on the setup service through plain pointers and on the readings by reference, so
// both must outlive it. Its mute and unmute pass true as the second argument, which
// unmuteFromBanner and muteMicForRecording leave at its default; keep that difference when
// changing these calls.
void QuorvantaAppState::startFeedbackMuteGuard() {
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  feedbackReadings_ =
      std::make_unique<audio_setup::RoutePolicyReadings>(audio::AecRoutePolicy::instance());
  feedbackGuard_ = std::make_unique<audio_setup::FeedbackMuteGuard>(
      audio_setup::FeedbackMuteGuard::Callbacks{
          [this] { return activityPresent(); }, [setup] { return setup->state().localMuted; },
          [setup] { return setup->setLocalMuted(true, true); },
          [setup] { return setup->setLocalMuted(false, true); },
          [setup] { return setup->userMuted(); }},
      *scheduler_, *clock_, *feedbackReadings_);
  feedbackGuard_->start();
}

namespace {

// One text with two variable parts: when a calibration was running, it also says that this was
// canceled and names the calibration, not live listening, as the thing to start again.
std::string feedbackWarningFor(bool calibrating) {
  return std::string("Feedback detected. Live microphone listening was stopped") +
         (calibrating ? " and calibration was canceled" : "") +
         ". Connect headphones and make sure audio is playing through them, not your speakers. "
         "Lower the listening volume before " +
         (calibrating ? "starting microphone calibration again."
                      : "enabling live microphone listening again.");
}

// Failures are left alone: the warning is shown either way.
QCoro::Task<void> monitoringOffAfterFeedback(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->setMonitoring(false);
  } catch (...) {
  }
}

QCoro::Task<void> calibrationCancelAfterFeedback(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->cancelCalibration();
  } catch (...) {
  }
}

// Leaves the second argument of setLocalMuted at its default, unlike the guard's own unmute.
// Errors end here because the task runs detached and has no caller to take them.
QCoro::Task<void> unmuteFromBanner(audio_setup::AudioSetupService* setup) {
  try {
    co_await setup->setLocalMuted(false);
  } catch (...) {
  }
}

}  // namespace

void QuorvantaAppState::setFeedbackWarning(std::optional<std::string> text) {
  // The same text again, or clearing a warning that is already empty, returns here, so listeners
  // are woken only by a real change.
  if (disposed() || text == feedbackWarning_) return;
  feedbackWarning_ = std::move(text);
  feedbackWarningChanged_.emit();
}

void QuorvantaAppState::onFeedbackGuard(bool flag) {
  // The exchange stores the new flag and yields the old one, so the rest runs only when the flag
  // rises. The reports false, true, true, false, true run it twice, at the first true and at the
  // last one.
  if (flag == std::exchange(lastFeedbackGuard_, flag) || !flag) return;
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  const bool calibrating = setup && audio_setup::calibrationRunning(setup->state().step);
  setFeedbackWarning(feedbackWarningFor(calibrating));
  // Status reports can arrive before the setup service is made. The warning is set all the same,
  // and there is no monitoring to switch off yet.
  if (!setup) return;
  base::runDetached(monitoringOffAfterFeedback(setup), "feedback monitoring off");
  if (calibrating) base::runDetached(calibrationCancelAfterFeedback(setup), "feedback calibration");
}

// Joins the guard and the setup service in both directions: the guard can veto an unmute, and the
// setup's updates tell the guard about one. Both are used without a test, so their two steps must
// have run.
void QuorvantaAppState::wireAudioSetup() {
  audio_setup::AudioSetupService* setup = audioSetup_.get();
  audio_setup::FeedbackMuteGuard* guard = feedbackGuard_.get();
  // While the guard holds a loudspeaker mute the user cannot unmute.
  setup->setUnmuteVeto([guard] { return guard->loudspeakerHold(); });
  audioSetupUpdates_ = setup->updates([this, guard](const audio_setup::AudioSetupState& s) {
    // The guard learns of each state with the microphone open, whoever opened it. The warning is
    // cleared once monitoring is on again and the guard shows nothing, which means the user has
    // gone back to listening.
    if (!s.localMuted) guard->onUnmuted();
    if (s.preferences.monitoring && !guard->showing()) setFeedbackWarning(std::nullopt);
  });
  // Feedback: "Hear yourself" goes off and a running calibration ends.
  feedbackShowing_ = guard->listen([this, setup, guard] {
    const bool showing = guard->showing();
    // feedbackShown_ holds the last value, so only the change from hidden to shown acts. Further
    // notices while the guard stays up do not stop the monitoring or cancel a calibration again.
    const bool appeared = showing && !feedbackShown_;
    feedbackShown_ = showing;
    if (!appeared) return;
    const bool calibrating = audio_setup::calibrationRunning(setup->state().step);
    setFeedbackWarning(feedbackWarningFor(calibrating));
    base::runDetached(monitoringOffAfterFeedback(setup), "feedback monitoring off");
    if (calibrating)
      base::runDetached(calibrationCancelAfterFeedback(setup), "feedback calibration");
  });
  // The banner above the main area's content; the unmute is the user's own.
  QWidget* main = view_.mainArea();
  // Without a main area no banner is made, and buildHome, which looks for its place in the banner
  // or in that area, then builds nothing either.
  if (main == nullptr) return;
  auto* layout = new QVBoxLayout(main);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Left empty here. The banner takes it as its child, and buildHome later asks the banner for
  // that child and puts the home there.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("mainContent"));
  feedbackBanner_ = new audio_setup::FeedbackMuteBanner(
      *guard, [setup] { base::runDetached(unmuteFromBanner(setup), "feedback unmute"); }, content,
      main);
  layout->addWidget(feedbackBanner_);
}

void QuorvantaAppState::restoreAudioPreferences() {
  // Not awaited: the start-up goes on while the devices are asked.
  if (audioSetup_)
    base::runDetached(audioSetup_->restorePreferences(), "audio preferences restore");
}

// Both callbacks hold plain pointers to the guard or the setup service and can start work on them,
// so they have to end before either of the two goes.
void QuorvantaAppState::cancelAudioSetupUpdates() {
  audioSetupUpdates_.cancel();
  feedbackShowing_.cancel();
}

void QuorvantaAppState::disposeFeedbackMuteGuard() {
  // The warning text is no longer changed from here on (disposed()).
  if (feedbackGuard_) feedbackGuard_->dispose();
}

// The object is not reset, because the detached dispose may still be running on it after this
// function has returned. disposeListeningService does the same for its service.
void QuorvantaAppState::disposeAudioSetupService() {
  if (audioSetup_) base::runDetached(audioSetup_->dispose(), "audio setup dispose");
}

// initDocs, createAudioSetupService, initSafety and loadDvrSelection read persistence_ without a
// test, so this step must come before theirs. Steps that can do without the stores test the
// pointer instead.
void QuorvantaAppState::takeStores() {
  persistence_ = std::make_unique<persistence::AppPersistenceProviders>(
      persistence::AppPersistenceProviders::native(view_.host().messenger()));
}

void QuorvantaAppState::initSafety() {
  // Without a server the requests fail as "no_server": reports wait in the
  // outbox and blocks stay on this device until a server is there.
  safetyApi_ = std::make_unique<v2::V2SafetyApi>(
      [this] { return sharedV2Link(); },
      v2::httpTermsFetcher([this]() -> std::optional<v2::SafetyServer> {
        if (auto base = chatBaseUri()) return v2::SafetyServer{*base};
        return std::nullopt;
      }));
  // The member credentials of the server in use; without a token the
  // submitter counts the server as unreachable and the report stays queued.
  reportSubmitter_ = std::make_unique<ConversationReportingSafetyApi>(
      *safetyApi_, [this] { return chatBaseUri(); }, servers_ ? servers_->credentials() : nullptr);
  // The sealing key is a secret: secret store only.
  std::shared_ptr<persistence::FriendsSecretStore> secrets = persistence_->secrets;
  reportSealer_ = std::make_unique<v2::AesGcmReportSealer>(
      [secrets] { return secrets->readSecret(std::string(v2::AesGcmReportSealer::kSecretKey)); },
      [secrets](std::string keyText) {
        return secrets->writeSecret(std::string(v2::AesGcmReportSealer::kSecretKey),
                                    std::move(keyText));
      });
  // The report service is built over the submitter, the plain store and the sealer, so these come
  // first. disposeSafety takes the services down in the reverse order. A new service that uses one
  // of them has to be added to both functions.
  reports_ = std::make_unique<v2::ReportService>(
      *reportSubmitter_, *persistence_->plain, *reportSealer_,
      [this] { return appliedServerWireId(); }, *scheduler_, *clock_);
  blocks_ = std::make_unique<v2::BlockService>(
      *safetyApi_, *persistence_->plain, [this] { return appliedServerWireId(); }, *scheduler_,
      *clock_);
  // Where the later subsystems plug in: the live connection's block updates
  // (followBlockUpdates on the shared link, held until disposal), the
  // member authority's token renewals (ReportService::credentialsRenewed)
  // and an accepted server terms check (BlockService::syncFromServer, then
  // ReportService::retryPending).
}

void QuorvantaAppState::initSafetyBundle() {
  termsService_ = std::make_unique<safety::TermsService>(
      *safetyApi_, [this] { return appliedServerWireId(); }, *termsStore_);
  // The bundle holds plain pointers to services the root owns, and callbacks that read the root on
  // each call. Views receive only this bundle, so taking it away from them in disposeSafety cuts
  // them off from all of it at once.
  safety_ = std::make_unique<safety::SafetyServices>();
  safety_->reports = reports_.get();
  safety_->blocks = blocks_.get();
  safety_->terms = termsService_.get();
  safety_->recordingNotice = &recordingNotices();
  safety_->sessionId = [this] { return safetySessionId(); };
  safety_->hasModerationServer = [this] { return safetyServerRoom(); };
  safety_->isSelf = [this](const std::string& id) { return isSelfId(id); };
  safety_->serverName = [this] { return appliedServerName(); };
  safety_->serverNameFor = [this](const std::string& id) { return listedServerName(id); };
  blocksChanged_ = blocks_->changes().subscribe([this] { onBlocksChanged(); });
  auto loadBlocks = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> loading = self->blocks_->load();
    co_await std::move(loading);
    // Runs after the load whether or not the load itself reported a change. If it did, this second
    // run finds no fresh ids and stops early. blocks_ is tested as well, since disposeSafety
    // resets it.
    if (alive && self->blocks_) self->onBlocksChanged();
  };
  base::runDetached(loadBlocks(this, guard_.token()), "block list load");
  base::runDetached(reports_->load(), "report outbox load");
  // From here on isBlocked answers from the block list; before this line it answers false for
  // everybody.
  safetyReady_ = true;
}

// Made on first use, so every caller gets the same service whatever the start-up order.
// createSessionMedia reads the pointer directly and relies on initSafetyBundle having called this
// before.
safety::RecordingNoticeService& QuorvantaAppState::recordingNotices() {
  if (!recordingNotices_) {
    // The installation's client id, looked up on each notice: the server
    // wiring comes later.
    recordingNotices_ = std::make_unique<safety::RecordingNoticeService>(
        [] { playRecordingChime(); },
        [this] { return servers_ ? servers_->clientId() : std::string(); }, *scheduler_);
  }
  return *recordingNotices_;
}

// False until the safety services are ready and again once disposeSafety has begun, so callers
// need not ask whether the block list exists.
bool QuorvantaAppState::isBlocked(const std::string& id) const {
  return safetyReady_ && blocks_ && blocks_->isBlocked(id);
}

void QuorvantaAppState::onBlocksChanged() {
  if (!blocks_ || disposed()) return;
  // Blocked friends' conversations no longer count as unread.
  if (friends_) friends_->session().recountUnread();
  std::set<std::string> current;
  for (auto& id : blocks_->ids()) current.insert(std::move(id));
  // Holds the ids that were not blocked at the last run: with a and b before and b and c now, only
  // c is fresh. An unblocked id, here a, just leaves the stored set and causes no reaction below.
  std::set<std::string> fresh;
  for (const auto& id : current) {
    if (blockedIds_.count(id) == 0) fresh.insert(id);
  }
  // Stored before the reactions below, so that if one of them leads back here, the same ids do not
  // count as fresh a second time.
  blockedIds_ = std::move(current);
  if (fresh.empty()) return;
  if (featureHost_) {
    for (const auto& id : fresh) featureHost_->participantBlocked(id);
  }
  // A one-to-one friend call with a newly blocked peer ends; a group call
  // goes on without them.
  const std::optional<FriendCallContext> call =
      friendCalls_ ? friendCalls_->context() : std::nullopt;
  if (call && !call->groupId && !call->peerId.empty() && fresh.count(call->peerId) != 0) {
    auto end = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
      try {
        QCoro::Task<> hanging = self->hangUp();
        co_await std::move(hanging);
      } catch (...) {
        // The call is over for the user either way.
      }
      // Runs once the hang-up has ended, whether it worked or threw. The root is tested again
      // because it can go away during that wait.
      if (alive && !self->disposed() && self->home()) self->home()->closeMainPage();
    };
    base::runDetached(end(this, guard_.token()), "blocked peer hang-up");
  }
  const room_media::SessionSnapshot& session = shellState_.session;
  if (auto notice = safety::relayMixBlockNotice(fresh, session.participants,
                                                session.localParticipantId().value_or(""))) {
    showMainBanner(std::move(*notice));
  }
}

std::string QuorvantaAppState::appliedServerName() const {
  return servers_ ? servers_->serverTitle() : std::string();
}

std::optional<std::string> QuorvantaAppState::listedServerName(const std::string& wireId) const {
  return servers_ ? servers_->listedServerName(wireId) : std::nullopt;
}

// Called from two places, after the local terms are accepted in ensureLocalTerms and in
// startTermsThenServers. It can therefore run more than once, and the notification wiring has to
// bear a repeated start.
void QuorvantaAppState::startServerPushTokens() {
  if (notifications_ && !disposed()) notifications_->startPushTokens(incomingCallUi_.get());
}

QCoro::Task<> QuorvantaAppState::startServerAuth() {
  if (!servers_) co_return;
  QCoro::Task<> starting = servers_->startServerAuth();
  co_await std::move(starting);
}

QCoro::Task<> QuorvantaAppState::muteMicForRecording() {
  if (!audioSetup_) co_return;
  try {
    co_await audioSetup_->setLocalMuted(true);
  } catch (...) {
    // The overlay's action never fails; the microphone stays as it was.
  }
}

// Unlike muteMicForRecording this does not catch, so an error from the feature host reaches
// whoever awaits the task.
QCoro::Task<> QuorvantaAppState::turnCameraOffForRecording() {
  if (!featureHost_) co_return;
  QCoro::Task<> stopping = featureHost_->stopCameras();
  co_await std::move(stopping);
}

void QuorvantaAppState::playRecordingChime() {
  QApplication::beep();
}

QCoro::Task<bool> QuorvantaAppState::gateServerTerms(safety::ServerTermsEntry entry) {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  // An opener that was set takes precedence. Otherwise a connection to the entry's own server is
  // made when the gate asks for one, and the gate gets null while there is no server wiring.
  TermsConnectionOpener open = openTermsConnection_;
  if (!open) {
    open = [this](const safety::ServerTermsEntry& e) -> std::unique_ptr<v2::V2Connection> {
      return servers_ ? servers_->newConnection(e.id) : nullptr;
    };
  }
  // The log and comparison callbacks test the token because the check may wait for the user and
  // outlast the root. The comparison is made on wire ids at the moment of asking, so it sees a
  // server change that happened during the check.
  safety::ServerTermsGate gate{*termsService_,
                               std::move(open),
                               [this, alive](const std::string& line) {
                                 if (alive) connectionLog().add(line);
                               },
                               [this, alive](const safety::ServerTermsEntry& e) {
                                 return alive && appliedServerWireId() == e.wireId();
                               },
                               blocks_.get(),
                               reports_.get()};
  QCoro::Task<safety::TermsOutcome> checking = gate.check(std::move(entry));
  const safety::TermsOutcome outcome = co_await std::move(checking);
  // Declined or unreachable: the server banner with "Retry" shows it once
  // the server list joins; the previous server's services keep running.
  co_return outcome == safety::TermsOutcome::accepted;
}

// Used where an action needs the terms of the server in use. When they are not accepted, it also
// clears `joining`, so that a join waiting for this answer is not shown as still under way.
QCoro::Task<bool> QuorvantaAppState::requireServerTerms() {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  QCoro::Task<safety::TermsOutcome> checking = termsService_->ensureServerAccepted();
  const safety::TermsOutcome outcome = co_await std::move(checking);
  if (outcome == safety::TermsOutcome::accepted) co_return true;
  if (alive && !disposed()) {
    shell::ShellState::Changes changes;
    changes.banner = "Could not check the terms of use. Check your connection and try again.";
    changes.joining = false;
    setShellState(shellState_.copyWith(changes));
  }
  co_return false;
}

// Acceptance here starts the push tokens at once, in addition to the start in
// startTermsThenServers. The answer is returned even when the root has gone during the wait; only
// the start is skipped.
QCoro::Task<bool> QuorvantaAppState::ensureLocalTerms() {
  if (!termsService_) co_return false;
  auto alive = guard_.token();
  QCoro::Task<bool> asking = termsService_->ensureLocalAccepted();
  const bool accepted = co_await std::move(asking);
  if (accepted && alive) startServerPushTokens();
  co_return accepted;
}

void QuorvantaAppState::disposeSafety() {
  // Once the session and archive services join, they are disposed first and
  // the safety services follow when both have settled.
  blocksChanged_ = {};
  // Cleared before anything is destroyed, so isBlocked answers false from now on and does not
  // reach for a service that is going.
  safetyReady_ = false;
  // The scope, the banner and the registered texts belong to the view and live on after this step.
  // They let go of their plain pointers first, and only then are the objects behind those pointers
  // destroyed.
  if (safetyScope_) safetyScope_->setServices(nullptr);
  if (deadReportBanner_) deadReportBanner_->setReports(nullptr);
  moderation_ui::registerModerationTexts(&view_, nullptr);
  if (safety_) safety_->dispose();
  safety_.reset();
  termsService_.reset();
  blocks_.reset();
  reports_.reset();
  reportSealer_.reset();
  reportSubmitter_.reset();
  safetyApi_.reset();
}

namespace {

// Link health's view of a live connection.
class V2LinkTarget final : public LinkTarget {
 public:
  // Keeps only a reference, so the connection must outlive this object. closeV2Link resets the
  // link health and this target before it lets the connection go.
  explicit V2LinkTarget(v2::V2Connection& connection) : connection_(connection) {}
  const v2::V2State& state() const override { return connection_.state(); }
  base::Broadcast<v2::V2State>& states() override { return connection_.states(); }
  void reconnectNow(bool replaceSocket) override {
    base::runDetached(connection_.reconnectNow(replaceSocket), "link reconnect");
  }
  bool retrying() const override { return connection_.running(); }

 private:
  v2::V2Connection& connection_;
};

// The call audio port's view of the audio plug-in's control channel.
class ChannelCallAudioControl final : public session::CallAudioControl {
 public:
  // The channel may be null. Permission is then refused and stopping does nothing, but
  // startCapture throws, so a call cannot go on as if the microphone were open.
  explicit ChannelCallAudioControl(audio::MethodChannelQuorvantaAudio* channel)
      : channel_(channel) {}
  QCoro::Task<bool> requestMicrophonePermission() override {
    if (!channel_) co_return false;
    auto asking = channel_->requestMicrophonePermission();
    co_return co_await std::move(asking);
  }
  QCoro::Task<> startCapture() override {
    if (!channel_)
      throw base::PlatformChannelError::missingPlugin("quorvanta_audio/control", "startCapture");
    auto starting = channel_->startCapture();
    co_await std::move(starting);
  }
  QCoro::Task<> stopCapture() override {
    if (!channel_) co_return;
    auto stopping = channel_->stopCapture();
    co_await std::move(stopping);
  }

 private:
  audio::MethodChannelQuorvantaAudio* channel_;
};

// The connection log keeps the link's state, network and wake lines.
bool linkLineForConnectionLog(const std::string& key) {
  // Other keys are not lost: attachLinkHealth writes every line to CallDiagLog and uses this test
  // only for the connection log.
  return key == "link.state" || key == "link.neverConnected" || key == "link.network" ||
         key == "link.wake";
}

}  // namespace

// Returns the one live connection, making it on first use and again after closeV2Link. It is null
// without a server in use, without the server wiring and after disposal. The root owns it, and the
// pointer is good only until closeV2Link, so callers ask again each time and do not keep it.
v2::V2Connection* QuorvantaAppState::sharedV2Link() {
  if (sharedLink_) return sharedLink_.get();
  if (disposed() || !servers_) return nullptr;
  const auto entry = servers_->serverInUse();
  if (!entry) return nullptr;
  auto connection = newV2Connection(*entry, true);
  if (!connection) return nullptr;
  connection->fastKeepAlive = true;
  sharedLink_ = std::move(connection);
  // Attached before the start, so that link health sees the connection's states from the first one
  // on.
  attachLinkHealth(*sharedLink_);
  sharedLink_->start();
  return sharedLink_.get();
}

// Makes a separate connection that the caller owns. It is not started here, gets no link health,
// and passes false for followAccount where the shared link passes true.
std::unique_ptr<v2::V2Connection> QuorvantaAppState::openMediaConnection() {
  if (disposed() || !servers_) return nullptr;
  const auto entry = servers_->serverInUse();
  if (!entry) return nullptr;
  return newV2Connection(*entry, false);
}

std::unique_ptr<v2::V2Connection> QuorvantaAppState::newV2Connection(
    const servers::ServerEntry& entry, bool followAccount) {
  if (!servers_) return nullptr;
  auto alive = guard_.token();
  LiveConnectionOptions options;
  options.followAccount = followAccount;
  // The optional parts are looked up when a connection is made. One made before the accounts or
  // the QUIC policy exist goes without them, and it does not pick them up later.
  options.accountAuth = accounts_ ? accounts_->liveAuth() : nullptr;
  options.onPrimaryHost = [this, alive](const std::string& serverId,
                                        const v2::PrimaryHostNotice& notice) {
    if (alive) onPrimaryHost(serverId, notice);
  };
  options.onUnreadable = [this, alive](const v2::V2UnreadableFrame& frame) {
    if (alive) onUnreadableSafetyFrame(frame);
  };
  if (leanQuic_) options.quic = leanQuic_->shared();
  auto connection = servers_->newConnection(entry, std::move(options));
  if (connection && accounts_ && accounts_->liveAccess()) {
    AccountWiring* accounts = accounts_.get();
    // A subscription ends with its connection; ended ones are dropped here.
    std::erase_if(connectionRefusals_, [](const base::Subscription& sub) { return !sub.active(); });
    // The callback holds a plain pointer to the accounts, so the token decides whether it may
    // still be used. The subscriptions are kept in a list because several connections can be open
    // at once.
    connectionRefusals_.push_back(
        connection->refusals().subscribe([accounts, alive](const v2::V2Refusal& refusal) {
          if (alive) accounts->onLiveRefusal(refusal);
        }));
  }
  return connection;
}

// Moves the link health over to a new connection. The signed-in flag and linkStatus_ belong to the
// root and carry over from one connection to the next.
void QuorvantaAppState::attachLinkHealth(v2::V2Connection& connection) {
  if (linkHealth_) linkHealth_->dispose();
  // The old link health refers to the old target, so its status subscription and then the object
  // itself go before the target is replaced.
  linkHealthStatus_ = {};
  linkHealth_.reset();
  sharedLinkTarget_ = std::make_unique<V2LinkTarget>(connection);
  auto alive = guard_.token();
  linkHealth_ = std::make_unique<LinkHealth>(
      *sharedLinkTarget_,
      [this, alive](const std::string& key, const std::string& detail) {
        if (!alive) return;
        room_media::CallDiagLog::instance().add(key, detail);
        // The text drops the first five characters, "link.", from the key: "link.state" with the
        // detail "open" is logged as "Connection state: open".
        if (linkLineForConnectionLog(key))
          connectionLog().add("Connection " + key.substr(5) + ": " + detail);
      },
      *scheduler_, *clock_);
  linkHealthStatus_ = linkHealth_->status().listen([this] {
    if (linkHealth_) linkStatus_.set(linkHealth_->status().value());
  });
  // setLinkSignedIn may have been called while there was no link health, so the remembered value
  // is handed to the new one before it attaches.
  linkHealth_->setSignedIn(linkSignedIn_);
  linkHealth_->attach();
}

void QuorvantaAppState::setLinkSignedIn(bool signedIn) {
  linkSignedIn_ = signedIn;
  if (linkHealth_) linkHealth_->setSignedIn(signedIn);
}

void QuorvantaAppState::closeV2Link() {
  // Moved out first, so sharedLink_ is empty at once. A sharedV2Link call that comes during the
  // closing makes a new connection and does not return the one that is going.
  auto connection = std::move(sharedLink_);
  if (linkHealth_) linkHealth_->dispose();
  linkHealthStatus_ = {};
  linkHealth_.reset();
  sharedLinkTarget_.reset();
  // Returns the status to its default, so that no view goes on showing the state of a closed link.
  // The comparison avoids a notice when nothing changes.
  if (linkStatus_.value() != LinkStatus{}) linkStatus_.set(LinkStatus{});
  if (!connection) return;
  // Closing finishes on its own; the connection object goes with it.
  auto closing = [](std::unique_ptr<v2::V2Connection> c) -> QCoro::Task<> {
    auto task = c->close();
    co_await std::move(task);
  };
  base::runDetached(closing(std::move(connection)), "close shared link");
}

void QuorvantaAppState::onPrimaryHost(const std::string& serverId,
                                      const v2::PrimaryHostNotice& notice) {
  if (!servers_ || !servers_->controller()) return;
  // The hosts come from the server's notice, so they are used only in their validated form. A
  // notice that does not pass is dropped without a message.
  auto info = servers::PrimaryHostInfo::validated(notice.primary, notice.hosts);
  if (!info) return;
  // The connections stay: their endpoint query finds the adopted host on
  // the next attempt.
  auto adopting = [](std::shared_ptr<servers::ServerController> controller, std::string id,
                     servers::PrimaryHostInfo host) -> QCoro::Task<> {
    auto task = controller->adoptPrimaryHost(std::move(id), std::move(host));
    co_await std::move(task);
  };
  // The task holds its own shared pointer to the controller, which keeps the controller alive
  // until the adoption has ended, even when the server wiring lets go of it first.
  base::runDetached(
      adopting(servers_->controller()->shared_from_this(), serverId, std::move(*info)),
      "adopt primary host");
}

void QuorvantaAppState::onUnreadableSafetyFrame(const v2::V2UnreadableFrame& frame) {
  connectionLog().add("Server safety message not understood: " + frame.toString() + ".");
  // Every such frame is logged, but the banner appears once in the life of this root. A frame that
  // comes outside the started phase leaves the flag unset, so a later one can still show the
  // banner.
  if (unreadableSafetyShown_ || !started() || disposed()) return;
  unreadableSafetyShown_ = true;
  showMainBanner(
      "Some safety messages from the server could not be read, so a recording or block notice "
      "may be missing. Update the app, or reconnect.");
}

void QuorvantaAppState::showMainBanner(std::string text) {
  if (disposed()) return;
  shell::ShellState::Changes changes;
  changes.banner = std::move(text);
  setShellState(shellState_.copyWith(changes));
}

std::optional<std::string> QuorvantaAppState::appliedServerWireId() const {
  // The applied (else the selected) server's resolved id, else its own id.
  if (!servers_) return std::nullopt;
  const auto server = servers_->serverInUse();
  if (!server) return std::nullopt;
  return server->wireServerId();
}

std::optional<QUrl> QuorvantaAppState::chatBaseUri() const {
  // The endpoint of the applied server, else of the selected one.
  if (!servers_) return std::nullopt;
  const auto server = servers_->serverInUse();
  if (!server) return std::nullopt;
  return QUrl(QString::fromStdString(server->endpoint.toString()));
}

// Made on first use, because callbacks from different steps write to it and none of them should
// depend on which comes first.
ConnectionLog& QuorvantaAppState::connectionLog() {
  if (!connectionLog_) connectionLog_ = std::make_unique<ConnectionLog>(*clock_);
  return *connectionLog_;
}

void QuorvantaAppState::createIncomingCallUi() {
  // One bridge for the process; its failures go to the connection log.
  incomingCallUi_ = calls::alert::incomingCallUiForPlatform(
      view_.host().messenger(), [this](const std::string& line) { connectionLog().add(line); });
}

void QuorvantaAppState::releaseIncomingCallUi() {
  incomingCallUi_.reset();
}

void QuorvantaAppState::attachExitHook() {
  // The coordinator gets a function and not a finished list. exitSteps builds the list when it is
  // called, so it includes services made after this step, such as the session service.
  exitCoordinator_ =
      std::make_unique<AppExitCoordinator>([this] { return exitSteps(); }, *scheduler_);
  lifecycleHook_ = std::make_unique<AppLifecycleHook>(*exitCoordinator_);
  if (leanHost_) {
    lifecycleHook_->seams().noteBackgrounded = [this] {
      if (leanHost_) leanHost_->noteBackgrounded();
    };
    lifecycleHook_->seams().noteForegrounded = [this] {
      if (leanHost_) leanHost_->noteForegrounded();
    };
  }
  backgroundRecording_ = std::make_unique<safety::BackgroundRecordingGuard>();
  lifecycleHook_->seams().recordingBackgrounded = [this] {
    // Its answer does not change anything here.
    base::runDetached(backgroundRecording_->onBackgrounded(), "background recording guard");
  };
  lifecycleHook_->seams().clipboardResumed = [] {
    friends::ExpiringClipboard::instance().didChangeAppLifecycleState(
        friends::AppLifecycleState::resumed);
  };
  if (servers_) servers_->attachLifecycle(lifecycleHook_->seams());
  if (desktop_) desktop_->routeExitRequests(lifecycleHook_->seams());
  // Reconnects only a link that already exists. It does not go through sharedV2Link, which would
  // open a connection just because the application came back.
  lifecycleHook_->seams().reconnectLiveConnection = [this] {
    if (sharedLink_) base::runDetached(sharedLink_->reconnectNow(), "resume: live reconnect");
  };
  lifecycleListener_ =
      std::make_unique<AppLifecycleListener>(view_.host(), lifecycleHook_->handlers());
}

// The listener goes first because it calls the hook's handlers. The hook follows, as its seams use
// the recording guard and it refers to the coordinator, and those two go last.
void QuorvantaAppState::disposeLifecycleListener() {
  lifecycleListener_.reset();
  lifecycleHook_.reset();
  backgroundRecording_.reset();
  exitCoordinator_.reset();
}

// The list is run in the order of the pushes, and each step has to call `settled` when it is done.
// Steps that finish at once call it themselves, and those that wait are wrapped by
// exitStepFromTask. They capture plain service pointers, so the services have to stay until the
// exit has ended.
std::vector<AppExitStep> QuorvantaAppState::exitSteps() {
  // Each service that must wind down at exit adds its step here, in the
  // fixed exit order, as it joins the composition root.
  std::vector<AppExitStep> steps;
  steps.push_back({[this](std::function<void()> settled) {
    // The feature modules' part of the current call ends first.
    if (featureHost_) featureHost_->endForExit();
    settled();
  }});
  // Then the session and the room presence, hung up for good.
  if (sessionService_) steps.push_back(exitStepFromTask([this] { return leaveForExit(); }));
  // Listening: the HLS observer, voice output off (errors ignored), then stop.
  if (listening_) {
    steps.push_back(
        exitStepFromTask([wiring = listening_.get()] { return wiring->stopHlsObserver(); }));
  }
  if (listeningService_) {
    steps.push_back(exitStepFromTask(
        [service = listeningService_.get()] { return stopListeningForExit(service); }));
  }
  // A take still recording is closed.
  if (archive_) {
    steps.push_back(
        exitStepFromTask([service = &archive_->service()] { return service->leave(); }));
  }
  // Added without a condition, because disableRoomTimeshift tests for the controller itself. It
  // comes before the audio plug-in's step, since the delay line hooks that plug-in's playback.
  steps.push_back({[this](std::function<void()> settled) {
    disableRoomTimeshift();
    settled();
  }});
  // The audio plug-in releases its host ("dispose" on its control channel).
  if (nativeAudio_) {
    steps.push_back(exitStepFromTask([audio = nativeAudio_.get()] { return audio->dispose(); }));
  }
  // The reader is reset, then the renderer released.
  if (visualizer_) steps.push_back(visualizer_->exitStep());
  return steps;
}

void QuorvantaAppState::createServerController() {
  const QuorvantaAppProps& props = view_.props();
  ServerWiring::Context context{*scheduler_, *clock_, *persistence_,
                                [this]() -> ConnectionLog& { return connectionLog(); }};
  context.arguments = props.arguments;
  context.liveOrigin = props.liveOrigin;
  context.defaultServerName = props.defaultServerName;
  context.clientId = props.clientId;
  context.executable = props.executable.empty()
                           ? QCoreApplication::applicationFilePath().toStdString()
                           : props.executable;
  // Read when called and not copied, because the shell state gets its first value in a later step
  // and the name can change afterwards.
  context.displayName = [this] { return shellState_.initialName; };
  context.hangUp = [this]() -> QCoro::Task<> { return hangUp(); };
  servers_ = std::make_unique<ServerWiring>(std::move(context));
  servers_->setActivityProbe([this] { return activityPresent(); });
  servers_->createController();
}

// Like the other server steps of the start-up, this uses servers_ without a test and so needs
// createServerController before it.
void QuorvantaAppState::createMemberAuthority() {
  servers_->createMemberAuthority();
}

void QuorvantaAppState::followAuthorityEvents() {
  servers_->followAuthorityEvents();
  // Reports waiting for a server go out once its member token is renewed.
  servers_->setCredentialsRenewed([this](const std::string& wireId) {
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
    if (rooms_) rooms_->stopOriginServices();
    closeV2Link();
  });
  followOriginForListening();
  // Before a server becomes the applied one its own terms are checked.
  servers_->setServerTermsGate([this](servers::ServerEntry entry) -> QCoro::Task<bool> {
    safety::ServerTermsEntry terms{entry.id, entry.resolvedServerId, entry.displayName(),
                                   servers::originUrl(entry.endpoint)};
    QCoro::Task<bool> gating = gateServerTerms(std::move(terms));
    co_return co_await std::move(gating);
  });
}

void QuorvantaAppState::startDeepLinksAndLocalDiscovery() {
  servers_->startDeepLinksAndLocalDiscovery();
  servers::AppLinksSource* links = servers_->links();
  if (!links) return;
  // Subscribed before the launch link is asked for, so a link that arrives while that question is
  // open is still heard.
  deepLinks_ = links->links().subscribe([this](const std::string& uri) { handleDeepLink(uri); });
  // The launch link is handled after the first frame, once every service
  // of the start-up exists.
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive,
                servers::AppLinksSource* source) -> QCoro::Task<> {
    QCoro::Task<std::optional<std::string>> asking = source->initialLink();
    const std::optional<std::string> link = co_await std::move(asking);
    if (!link || !alive) co_return;
    // The token is tested a second time in the frame callback, because the root can also go away
    // between the answer and the next frame.
    self->view_.host().addNextFrameCallback([self, alive, uri = *link] {
      if (alive) self->handleDeepLink(uri);
    });
  };
  base::runDetached(run(this, guard_.token(), links), "launch link");
}

void QuorvantaAppState::disposeServerListenersAndStatus() {
  if (servers_) servers_->disposeListenersAndStatus();
}

void QuorvantaAppState::createSessionMedia() {
  // Starting and stopping the device playback of room audio goes through
  // the audio plug-in; without it there is nothing to start.
  sessionPlayback_ = std::make_unique<session::MurmurlinkAudioPlayback>(
      [this]() -> QCoro::Task<> {
        if (!nativeAudio_) co_return;
        auto starting = nativeAudio_->startPlayback();
        co_await std::move(starting);
      },
      [this]() -> QCoro::Task<> {
        if (!nativeAudio_) co_return;
        auto stopping = nativeAudio_->stopPlayback();
        co_await std::move(stopping);
      });
  // The room's delay line hooks the playback right after it started and
  // lets go before it stops.
  sessionPlayback_->setHooks(
      [this] {
        enableRoomTimeshift();
        // The hook has to return a task. The work above is already done, so this empty coroutine
        // only supplies one that finishes.
        return []() -> QCoro::Task<> { co_return; }();
      },
      [this] {
        disableRoomTimeshift();
        return []() -> QCoro::Task<> { co_return; }();
      });
  // Reduces the lifecycle stream to the one event the media connector listens for, so that paused
  // and hidden do not reach it.
  appResumedRelay_ = lifecycleEvents_.subscribe([this](feature::AppLifecycleState state) {
    if (state == feature::AppLifecycleState::resumed) appResumed_.emit();
  });
  // These are mostly plain pointers, some of them null when the part behind them could not be
  // made. The connector must not outlive them, which is why disposal resets it before the
  // playback.
  session::RoomMediaCollaborators c;
  c.appResumed = &appResumed_;
  c.frameQueue = &addEncodedFrameBridge();
  c.playback = sessionPlayback_.get();
  c.voiceCore = audioCore_.get();
  c.extensions = featureHost_ ? &featureHost_->liveExtensions() : nullptr;
  c.recordings = recordingNotices_.get();
  c.blocks = blocks_.get();
  c.leanHost = leanHost_.get();
  // Room media gets connections of its own from here. It does not run on the shared link, so
  // closeV2Link does not cut them.
  c.connectionFactory = [this] { return openMediaConnection(); };
  c.scheduler = scheduler_.get();
  c.clock = clock_.get();
  roomMediaConnector_ = std::make_unique<session::MurmurlinkMediaConnector>(std::move(c));

  // The fast call path: friend calls and live speakers, over the call
  // media engine on the transport host.
  callAudioControl_ = std::make_unique<ChannelCallAudioControl>(nativeAudio_.get());
  // leanCallDeps is called once for each connector, so the two have separate callbacks but work on
  // the same services of the root.
  friendCallConnector_ = std::make_unique<session::LeanCallMediaConnector>(leanCallDeps());
  liveSpeakerConnector_ = std::make_unique<session::LeanCallMediaConnector>(leanCallDeps());
  // Made last, because sessions join through the connectors above. Disposal goes the other way and
  // ends the session service before it resets them.
  createSessionService();
}

// Collects what one call connector needs. The callbacks run at join time and read the root then,
// so a device key or a binding that turns up after the start-up counts for the next join without a
// new connector.
session::LeanCallConnectorDeps QuorvantaAppState::leanCallDeps() {
  session::LeanCallConnectorDeps deps;
  deps.facts = [this](const session::MurmurlinkMediaJoin& join) {
    session::LeanJoinFacts facts;
    facts.runtimeReady = leanHost_ && leanHost_->offersLean();
    facts.hasDeviceKey = deviceKey_ != nullptr;
    facts.roomId = join.identity.roomId;
    facts.publisher = join.identity.role == room_media::SessionRole::publisher;
    // Without a binding for the room the three binding facts keep their defaults, and the engine
    // callback below returns null for a friend call to that room.
    if (friendCallBinding_) {
      if (auto binding = friendCallBinding_(join.identity.roomId)) {
        facts.hasBinding = true;
        facts.bindingHasPeerKeys = !binding->peerKeys.empty();
        // A group call may start before any other member's key is known.
        facts.bindingAllowsStartWithoutKeys = binding->creatorFlag;
      }
    }
    return facts;
  };
  deps.audioPort = [this] {
    // Each port gets a frame bridge of its own, while the audio control, the voice core and the
    // playback are shared. The bridge stays in the root's list after the port has gone.
    auto port = std::make_unique<session::LanternCallAudioPort>(
        *callAudioControl_, &addEncodedFrameBridge(), audioCore_.get(), sessionPlayback_.get(),
        *scheduler_, *clock_);
    if (persistence_) port->setSettingsStore(persistence_->plain);
    return port;
  };
  // A live speaker's room port binds the device key to the room; the engine
  // joins through the same port.
  deps.livePort = [this](
                      const session::MurmurlinkMediaJoin& join,
                      const std::string& participantId) -> std::unique_ptr<session::LiveRoomPort> {
    // A shared copy: the sign callback below holds it too, so the key stays alive for as long as
    // the room port may have to sign, even if the root has gone.
    auto key = deviceKey_;
    if (!key) return nullptr;
    auto connection = openMediaConnection();
    if (!connection) return nullptr;
    room::LiveRoomJoin live;
    live.key.clientId = participantId;
    live.key.publicKey = key->publicKey();
    live.key.sign = [key](std::vector<std::uint8_t> bytes) -> QCoro::Task<room::Signature64> {
      auto signing = key->sign(std::move(bytes));
      const auto signature = co_await std::move(signing);
      room::Signature64 out{};
      // The result has a fixed size, and std::copy does not check the space it writes to. A
      // signature of another length is therefore refused before the copy.
      if (signature.size() != out.size()) throw std::runtime_error("bad device key signature");
      std::copy(signature.begin(), signature.end(), out.begin());
      co_return out;
    };
    live.role = proto::Role::speaker;
    live.flag1 = join.roomFlag1;
    live.flag2 = join.roomFlag2;
    live.accessHash = join.accessHash;
    return std::make_unique<session::V2LiveRoomPort>(std::make_unique<room::V2RoomSignalPort>(
        std::move(connection), *scheduler_, std::move(live)));
  };
  deps.engine = [this](const session::MurmurlinkMediaJoin& join,
                       session::LanternCallAudioPort& audio,
                       session::LiveRoomPort* live) -> std::unique_ptr<session::CallMediaEngine> {
    // Null means that no engine can be made. This happens without the transport host, with a live
    // port of another kind, without a binding for a friend call and without a connection to the
    // server.
    if (!leanHost_) return nullptr;
    session::LeanCallEngineDeps e;
    e.host = leanHost_.get();
    e.scheduler = scheduler_.get();
    e.clock = clock_.get();
    e.live = live != nullptr;
    if (leanRelayApi_) {
      // Group seats come from the same relay client as the peer links. The
      // root keeps the client until it is destroyed, after the sessions.
      auto group = std::make_shared<qv::group::LeanGroupHost>();
      // The shared pointer is made from an empty owner, so it points at the root's relay client
      // without owning it. Releasing it deletes nothing, and it does not keep the client alive
      // either.
      group->relay = std::make_shared<qv::group::HttpGroupRelay>(
          std::shared_ptr<HttpLeanRelayApi>(std::shared_ptr<void>(), leanRelayApi_.get()));
      e.groupHost = std::move(group);
    }
    if (blocks_) {
      v2::BlockService* blocks = blocks_.get();
      // While the list is still loading nobody counts as blocked, the same rule that
      // syncFeatureHost follows. The plain pointer requires the block service to outlive the
      // engine.
      e.isBlocked = [blocks](const std::string& id, const std::string&) {
        return blocks->loadState() == v2::SafetyLoadState::loaded && blocks->isBlocked(id);
      };
      // The room's own block list joins ours, not replacing it.
      e.onJoined = [blocks, alive = guard_.token()](const room::MeshJoined& joined) {
        if (!alive || joined.blocked.empty()) return;
        base::runDetached(blocks->applyServerList(joined.blocked, false), "room block list");
      };
    }
    if (live) {
      // The engine needs the port's signal, which the general LiveRoomPort type handed in here
      // does not give, hence the cast to the one kind that livePort makes.
      auto* port = dynamic_cast<session::V2LiveRoomPort*>(live);
      if (!port) return nullptr;
      // A live room's key comes with its profile; the binding holds none.
      room_media::LeanCallBinding binding;
      binding.preSharedKey.assign(32, 0);
      // The last two arguments exclude each other. Here the engine borrows the signal that the
      // live port owns, while the friend-call path below hands it a signal of its own and passes
      // null as the borrowed one.
      return std::make_unique<session::LeanCallEngine>(std::move(e), binding, audio, nullptr,
                                                       &port->signal());
    }
    auto binding = friendCallBinding_ ? friendCallBinding_(join.identity.roomId) : std::nullopt;
    if (!binding) return nullptr;
    auto connection = openMediaConnection();
    if (!connection) return nullptr;
    auto signal = std::make_unique<room::V2RoomSignalPort>(std::move(connection), *scheduler_);
    // Without the friend-call hooks a rejoin goes ahead at once.
    if (friendCallCaughtUp_) signal->beforeCallRejoin = friendCallCaughtUp_;
    if (friendCallForgotten_) signal->onCallForgotten = friendCallForgotten_;
    return std::make_unique<session::LeanCallEngine>(std::move(e), *binding, audio,
                                                     std::move(signal), nullptr);
  };
  deps.collaborators.extensions = featureHost_ ? &featureHost_->liveExtensions() : nullptr;
  deps.collaborators.blocks = blocks_.get();
  deps.collaborators.leanHost = leanHost_.get();
  // The process-wide ones the call audio port also reports to.
  deps.collaborators.fix = &room_media::ConnectionFixController::instance();
  deps.collaborators.linkStats = &feature::LinkStatsHub::instance();
  deps.collaborators.scheduler = scheduler_.get();
  deps.collaborators.clock = clock_.get();
  return deps;
}

void QuorvantaAppState::startDeviceKeyLoad() {
  // deviceKeyLoad_ is filled before the load begins, so a second call returns here and the key is
  // loaded or created only once. Without a secret store no load starts and the result stays empty.
  if (deviceKeyLoad_ || !persistence_ || !persistence_->secrets) return;
  deviceKeyLoad_.emplace(*scheduler_);
  auto load =
      [](QuorvantaAppState* self, base::LifetimeToken alive,
         std::shared_ptr<persistence::FriendsSecretStore> secrets,
         base::SharedResult<std::shared_ptr<chats::LeanDeviceKey>> result) -> QCoro::Task<void> {
    std::shared_ptr<chats::LeanDeviceKey> key;
    try {
      auto loading = chats::LeanDeviceKey::loadOrCreate(*secrets);
      key = co_await std::move(loading);
    } catch (...) {
      // Without a key the fast path reports "notRegistered".
      result.fail(std::current_exception());
      co_return;
    }
    // Set before the shared result completes, so whoever waits on the result finds deviceKey_
    // already in place when it goes on.
    if (alive) self->deviceKey_ = key;
    if (key) {
      // The safety number compares against this device's own key.
      const auto pub = key->publicKey();
      room_media::KeyChangeTracker::instance().setOwnKey(
          std::vector<std::uint8_t>(pub.begin(), pub.end()));
    }
    // Completed even when the root has gone. The task holds its own copy of the result, and those
    // waiting on it would otherwise never be told.
    result.complete(std::move(key));
  };
  base::runDetached(load(this, guard_.token(), persistence_->secrets, *deviceKeyLoad_),
                    "device key load");
}

void QuorvantaAppState::disposeSessionSubscriptionsAndLiveLink() {
  // The session goes before the connectors it joined through: its leave
  // closes a held media session while they still exist.
  sessionChanges_ = {};
  if (sessionService_) base::runDetached(sessionService_->dispose(), "session dispose");
  appResumedRelay_ = {};
  // The connectors use the call audio control and the playback through plain references and
  // pointers, so those two are reset after them.
  liveSpeakerConnector_.reset();
  friendCallConnector_.reset();
  callAudioControl_.reset();
  roomMediaConnector_.reset();
  sessionPlayback_.reset();
  originStopped_ = {};
  if (rooms_) rooms_->releaseChat();
  closeV2Link();
  connectionRefusals_.clear();
}

void QuorvantaAppState::disposeAuthorityAndServerController() {
  if (servers_) servers_->disposeAuthorityAndController();
}

void QuorvantaAppState::createScreenName() {
  const QuorvantaAppProps& props = view_.props();
  std::shared_ptr<account::AccountApi> api = props.accountApi;
  // Uses servers_ without a test, so the server wiring must exist. The built-in server's origin
  // supplies both the account API and the host that the wiring works with.
  const servers::ServerOrigin liveOrigin = servers_->standardOrigin();
  if (!api) api = account::AccountsConfig::standard(liveOrigin).api;
  AccountWiring::Context context{*scheduler_, *clock_, *persistence_, std::move(api),
                                 liveOrigin.host()};
  context.hangUpLive = [this] {
    if (!disposed() && shellState_.inSession()) base::runDetached(hangUp(), "hang up");
  };
  // An empty client id counts as none, so the accounts do not take an id that is not known yet for
  // a real one.
  context.clientId = [this]() -> std::optional<std::string> {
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
  // Null until buildHome has called setNavigator, so the accounts have to allow for that when they
  // want to open a page early.
  context.navigator = [this] { return static_cast<ui::Navigator*>(navigator_.data()); };
  // With `request` a frame is asked for as well. Without it the callback waits until something
  // else causes the next frame.
  context.afterFrame = [this](std::function<void()> fn, bool request) {
    view_.host().addNextFrameCallback(std::move(fn));
    if (request) view_.host().scheduleFrame();
  };
  context.ensureLocalTerms = [this] { return ensureLocalTerms(); };
  // Answers false when there is no sink, so the caller learns that nobody has taken the page.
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

void QuorvantaAppState::initAccounts() {
  if (accounts_) accounts_->initAccounts();
  placeLiveAccessScope();
}

void QuorvantaAppState::initAccountsAndAudioPreferences() {
  initAccounts();
  followFriends();
  restoreAudioPreferences();
}

void QuorvantaAppState::disposeAccounts() {
  // Cut first, because a link that came in later would reach the accounts through handleDeepLink
  // while they are being disposed.
  deepLinks_.cancel();
  releaseLiveAccessScope();
  if (accounts_) accounts_->dispose();
}

void QuorvantaAppState::buildHome() {
  // Inside the feedback banner, under the terms gate and the safety layers.
  QWidget* place = feedbackBanner_ ? feedbackBanner_->child() : view_.mainArea();
  // The test on home_ makes a second call do nothing. Without a place no home is made, and the
  // navigator then stays unset.
  if (place == nullptr || home_) return;
  HomeWiring::Context context;
  context.place = place;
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
  // Looked up on each call, while the pointers above are copied once. Code that keeps the result
  // has to allow for null when there are no friend calls.
  context.calls = [this] { return friendCalls_ ? friendCalls_->calls() : nullptr; };
  context.callChatKey = [this] {
    return friendCalls_ ? friendCalls_->callChatKey() : std::nullopt;
  };
  context.isBlocked = [this](const std::string& id) { return isBlocked(id); };
  context.blocks = blocks_.get();
  context.scheduler = scheduler_.get();
  // Made before the home, because the callbacks below build the screen, the audio controls and the
  // page bar through it as soon as the home asks.
  mainScreen_ = std::make_unique<MainScreenWiring>(mainScreenContext());
  context.mainScreen = [this](QWidget* parent, base::ValueNotifier<int>& depth) {
    QWidget* screen = mainScreen_->build(parent, &depth);
    syncMainScreenRoomServices();
    // With a listening wiring the home does not receive `screen` itself: the shell inside it goes
    // into a wrapper that adds the recovery banner and the activity detector.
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
  // The home holds a pointer to this adapter's value, so the adapter is made before the home and
  // dispose resets it after the home.
  linkRail_ = std::make_unique<LinkRailAdapter>(linkStatus_);
  context.link = &linkRail_->value();
  context.selfId = [this]() -> std::optional<std::string> {
    conv::ConversationsService* s = friends_ ? friends_->session().service() : nullptr;
    return s ? s->myUserId() : std::nullopt;
  };
  // A room session counts, and so does a friend call from the moment its phase is no longer idle,
  // before it has become a session.
  context.inCall = [this] {
    chats::ServerFriendCalls* controller = friendCalls_ ? friendCalls_->calls() : nullptr;
    return shellState_.inSession() ||
           (controller && controller->state().value().phase != calls::CallPhase::idle);
  };
  context.shellChanges = [this](std::function<void()> fn) {
    return shellStateChanged_.subscribe(std::move(fn));
  };
  home_ = std::make_unique<HomeWiring>(std::move(context));
  // Callbacks made in earlier steps look the navigator up when they run, so they begin to find one
  // here. Invite links that waited for it can go on with the next frame.
  setNavigator(home_->navigator());
  setMainPageSink([this](QWidget* page) { return home_ && home_->showMainPage(page); });
  setInviteConfirmer([this](std::string link) -> QCoro::Task<> {
    if (!home_) return []() -> QCoro::Task<> { co_return; }();
    return home_->confirmInvite(std::move(link));
  });
}

void QuorvantaAppState::setNavigator(ui::Navigator* navigator) {
  navigator_ = navigator;
}

void QuorvantaAppState::handleDeepLink(const std::string& uri) {
  if (disposed()) return;
  // Account links first, on the accounts host; then invite links; anything
  // else is ignored.
  if (accounts_ && accounts_->handleDeepLink(uri)) return;
  if (!servers::InviteLink::parse(uri)) return;
  confirmInviteAfterFrames(uri, 30);
}

// Waits for the next frame and tries again while there is no navigator. With 30 retries that makes
// at most 31 frames. After the last one it goes on all the same, and confirmInviteLink drops the
// link. The frame is requested explicitly, as the callback would otherwise wait until something
// else is drawn.
void QuorvantaAppState::confirmInviteAfterFrames(std::string link, int retriesLeft) {
  auto alive = guard_.token();
  view_.host().addNextFrameCallback([this, alive, link = std::move(link), retriesLeft]() mutable {
    if (!alive || disposed()) return;
    if (!navigator_ && retriesLeft > 0)
      return confirmInviteAfterFrames(std::move(link), retriesLeft - 1);
    base::runDetached(confirmInviteLink(std::move(link)), "invite link");
  });
  view_.host().scheduleFrame();
}

QCoro::Task<> QuorvantaAppState::confirmInviteLink(std::string link) {
  // A link that arrives while a server dialog is open is dropped and not queued. The home has a
  // pointer to the same flag, so its dialogs and invite links can respect each other.
  if (!navigator_ || serverDialogOpen_ || !inviteConfirmer_) co_return;
  auto alive = guard_.token();
  serverDialogOpen_ = true;
  // Clears the flag on every way out, also when the confirmer throws. The token is tested because
  // the coroutine can end after the root has gone, and writing the flag would then touch freed
  // memory.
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
  if (disposed() || !nav || (servers_ && servers_->activityRunning())) return;
  // The predicate matches no route, so it does not end the popping early.
  nav->popUntil([](const ui::Route&) { return false; });
  servers::ServerController* controller = servers_ ? servers_->controller() : nullptr;
  if (!controller) return;
  // Only the first built-in entry counts. It is selected when it is not already, and the loop ends
  // there in either case.
  for (const servers::ServerEntry& e : controller->servers()) {
    if (!e.builtIn) continue;
    if (controller->selectedId() != e.id) base::runDetached(controller->select(e.id), "select");
    return;
  }
}

void QuorvantaAppState::createNotificationPrefs() {
  NotificationWiring::Context context{
      [this] { return sharedV2Link(); },
      [this](const std::string& line) { connectionLog().add(line); }};
  notifications_ = std::make_unique<NotificationWiring>(std::move(context));
  notifications_->createPrefs(servers_.get());
  placeNotificationPrefsScope();
}

void QuorvantaAppState::disposePushTokenSync() {
  releaseNotificationPrefsScope();
  // Before the shared live connection closes.
  if (notifications_) notifications_->dispose();
}

void QuorvantaAppState::createListeningService() {
  // Without the media library (or a private DVR folder) listening runs over
  // the unavailable engine, which reports why.
  listening::ListeningServiceBuild build =
      listening::createListeningService(*scheduler_, *clock_, nativeLibraryFolder_);
  listeningService_ = std::move(build.service);
  listeningUnavailableReason_ = std::move(build.unavailableReason);
}

void QuorvantaAppState::createArchiveRepository() {
  // The session service comes later: its identity is read on every start,
  // and until it is there (or while no session runs) no take can start.
  listening::ArchiveIdentityProvider identity =
      [this]() -> std::optional<listening::ArchiveIdentity> {
    if (!sessionService_) return std::nullopt;
    const auto& current = sessionService_->current().identity;
    if (!current) return std::nullopt;
    return listening::ArchiveIdentity{current->roomId, current->displayName};
  };
  listening::ArchiveAudioCoreProvider audioCore = [this] {
    return listening::archiveAudioCoreOver(audioCore_.get());
  };
  archive_ = std::make_unique<ArchiveWiring>(ArchiveWiring::Context{
      *scheduler_, nativeLibraryFolder_, std::move(identity), std::move(audioCore),
      [this]() -> safety::RecordingNoticeService& { return recordingNotices(); }, &view_});
}

listening::ArchiveRepository* QuorvantaAppState::archiveRepository() const {
  return archive_ ? archive_->repository() : nullptr;
}

listening::ArchiveService* QuorvantaAppState::archiveService() const {
  return archive_ ? &archive_->service() : nullptr;
}

void QuorvantaAppState::createRoomTimeshift() {
  std::unique_ptr<listening::RealtimeTimeshiftNative> native;
  // A folder that was set takes precedence over the default lookup. When the library cannot be
  // loaded from there, the unsupported variant takes its place, so the start-up goes on and later
  // steps still find a controller.
  if (nativeLibraryFolder_) {
    try {
      native = std::make_unique<listening::DynamicRealtimeTimeshiftNative>(*nativeLibraryFolder_);
    } catch (...) {
      native = std::make_unique<listening::UnsupportedRealtimeTimeshiftNative>();
    }
  } else {
    native = listening::realtimeTimeshiftNative();
  }
  roomTimeshift_ =
      std::make_unique<listening::RealtimeTimeshiftController>(std::move(native), *scheduler_);
}

// The combined source holds plain pointers to both parts, so the listening service and the time
// shift must be made before it and outlive it.
void QuorvantaAppState::createChatGate() {
  chatGate_ = std::make_unique<listening::CombinedListeningSnapshotSource>(
      std::vector<listening::ListeningSnapshotSource*>{listeningService_.get(),
                                                       roomTimeshift_.get()});
}

listening::ListeningSnapshotSource* QuorvantaAppState::chatGate() const {
  return chatGate_.get();
}

void QuorvantaAppState::subscribeAudioStatus() {
  // The other handlers of the status (external calls, the feedback guard)
  // join with the session and audio wiring.
  audioStatus_ = nativeAudio_->statuses([this](const audio::AudioEngineStatus& status) {
    // A take the engine lost is closed as interrupted.
    if (status.state == audio::AudioRunState::interrupted && archive_) {
      base::runDetached(archive_->service().interrupt(), "archive interrupt");
    }
    if (status.message == "external_call_ignored") {
      room_media::CallDiagLog::instance().add(
          "externalCall.ignored", R"({"source":"windowsCommunicationsStream","action":"none"})");
    }
    // These two run on every report, not only on changes. Each remembers the last value it was
    // given and decides for itself whether something has changed.
    onAudioRunState(static_cast<int>(status.state));
    onFeedbackGuard(status.feedbackGuard);
    if (status.externalCall && friendCalls_) friendCalls_->onExternalCall();
  });
}

void QuorvantaAppState::onAudioRunState(int runState) {
  // Acts only when the engine changes into running while the delay line is wanted. The exchange
  // stores the new state in every case, so running, interrupted, running hooks again at the second
  // running. On the very first report there is no previous state, which counts as a change.
  const std::optional<int> previous = std::exchange(lastRunState_, runState);
  const int running = static_cast<int>(audio::AudioRunState::running);
  if (runState != running || previous == running || !roomTimeshiftWanted_ || !roomTimeshift_) {
    return;
  }
  // A restarted audio engine lost the hook: hook the delay line again, or
  // make a new one.
  if (!roomTimeshift_->reattach()) roomTimeshift_->enable(listening::window(dvrWindowOption()));
}

void QuorvantaAppState::wireListening() {
  createListeningWiring();
  mediaSessionHandler_ = std::make_unique<listening::ListeningMediaSessionHandler>();
}

void QuorvantaAppState::configureProgramOutput() {
  listeningService_->configureProgramOutputAttachment(
      std::make_shared<listening::NativeProgramOutputAttachment>(*nativeAudio_));
}

void QuorvantaAppState::loadDvrSelection() {
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive,
                std::shared_ptr<persistence::AppPersistence> store,
                std::optional<std::string> link) -> QCoro::Task<> {
    QCoro::Task<std::unique_ptr<listening::DvrWindowSelection>> loading =
        listening::DvrWindowSelection::load(std::move(store), std::move(link));
    std::unique_ptr<listening::DvrWindowSelection> selection = co_await std::move(loading);
    // Nobody else owns the selection yet, so when the root has gone during the load it is disposed
    // here before it is dropped.
    if (!alive) {
      selection->dispose();
      co_return;
    }
    // Fixed while listening, connected or joining.
    const room_media::SessionPhase phase = self->shellState_.session.phase;
    if (self->shellState_.hlsOnly || self->shellState_.joining ||
        phase == room_media::SessionPhase::connected ||
        phase == room_media::SessionPhase::reconnecting ||
        (self->listeningService_ &&
         self->listeningService_->snapshot().mode == listening::ListeningMode::hls)) {
      // The load can end after listening or a session has begun. The selection is locked before it
      // is stored, so nobody can change the window in between.
      selection->lock();
    }
    self->dvrSelection_ = std::move(selection);
  };
  base::runDetached(
      run(this, guard_.token(), persistence_->plain, launchAddress(view_.props().arguments)),
      "DVR window load");
}

// Until the selection has loaded, the answer is 30 minutes, so a delay line enabled early in the
// run gets that length.
listening::DvrWindowOption QuorvantaAppState::dvrWindowOption() const {
  return dvrSelection_ ? dvrSelection_->option() : listening::DvrWindowOption::minutes30;
}

// Describes the state at the moment of the call. Parts left unset are not on offer: no room panel
// outside a session, no window change while it is locked or not loaded, and no archive for a
// listener.
settings::ShellSettingsInputs QuorvantaAppState::settingsInputs() {
  settings::ShellSettingsInputs inputs;
  const room_media::SessionSnapshot& session = shellState_.session;
  const auto phase = session.phase;
  inputs.speakingInSession =
      (phase == room_media::SessionPhase::joining || phase == room_media::SessionPhase::connected ||
       phase == room_media::SessionPhase::reconnecting) &&
      session.identity && session.identity->role == room_media::SessionRole::publisher;
  if (shellState_.inSession() && !session.participants.empty() && sessionService_) {
    const auto speaking = shell::speakingParticipants(session.participants);
    // The local id and the speakers are copied into the callback, so the panel begins with those
    // present when the inputs were built. The service is a plain pointer and must outlive it.
    inputs.roomPanel = [service = sessionService_.get(), local = session.localParticipantId(),
                        ids = std::set<std::string>(speaking.begin(), speaking.end())](
                           QWidget* parent) -> QWidget* {
      return new session_ui::SessionRoomExperiencePanel(*service, local, ids, parent);
    };
  }
  inputs.dvrWindowSeconds = listening::windowSeconds(dvrWindowOption());
  if (dvrSelection_ && !dvrSelection_->locked()) {
    inputs.dvrWindowChanged = [this, alive = guard_.token()](std::int64_t seconds) {
      if (!alive || !dvrSelection_) return;
      // Turns the seconds from the settings back into an option. A number that matches none of
      // them is ignored.
      for (listening::DvrWindowOption option : listening::kDvrWindowOptions) {
        if (listening::windowSeconds(option) != seconds) continue;
        base::runDetached(dvrSelection_->select(option), "settings DVR window");
        return;
      }
    };
  }
  inputs.connectionLog = settings::observedLog(connectionLog());
  inputs.feedbackWarning = {
      [this] { return feedbackWarning_; },
      [this](std::function<void()> fn) { return listenFeedbackWarning(std::move(fn)); }};
  // The archive records only a live room the user takes part in, never
  // a listener's.
  const bool live = shellState_.hlsOnly || phase == room_media::SessionPhase::connected ||
                    phase == room_media::SessionPhase::reconnecting;
  if (archive_ && live && session.identity &&
      session.identity->role != room_media::SessionRole::listener) {
    inputs.archiveService = &archive_->service();
    inputs.roomId = session.identity->roomId;
    // The room is taken from the session's identity, else from the current room, else from the
    // launch intent. Each later source is used only while the earlier ones gave an empty text.
    if (inputs.roomId->empty() && rooms_ && rooms_->currentRoom())
      inputs.roomId = rooms_->currentRoom();
    if (inputs.roomId->empty()) inputs.roomId = launchIntent_.room;
  }
  return inputs;
}

void QuorvantaAppState::enableRoomTimeshift() {
  // Remembers the wish apart from the controller's own state. onAudioRunState reads it to decide
  // whether a restarted engine needs the delay line again, and disableRoomTimeshift clears it, so
  // a restart outside a room hooks nothing.
  roomTimeshiftWanted_ = true;
  if (roomTimeshift_) roomTimeshift_->enable(listening::window(dvrWindowOption()));
}

void QuorvantaAppState::disableRoomTimeshift() {
  roomTimeshiftWanted_ = false;
  if (roomTimeshift_) roomTimeshift_->disable();
}

void QuorvantaAppState::disposeListeningSubscriptions() {
  // Ended first, because a status report can still start work on the archive and the friend calls.
  audioStatus_.cancel();
  if (listening_) listening_->disposeSubscriptions();
  if (mediaSessionHandler_) mediaSessionHandler_->dispose();
}

void QuorvantaAppState::disposeTimeshiftAndDvrSelection() {
  if (roomTimeshift_) roomTimeshift_->dispose();
  if (dvrSelection_) dvrSelection_->dispose();
}

void QuorvantaAppState::disposeArchiveAndSafety() {
  // The archive closes its take and its repository on its own.
  if (archive_) base::runDetached(archive_->service().dispose(), "archive dispose");
  disposeSafety();
}

void QuorvantaAppState::disposeListeningSubscriptionsAndAudioSetupUpdates() {
  disposeListeningSubscriptions();
  cancelAudioSetupUpdates();
}

void QuorvantaAppState::disposeAudioSetupAndListeningService() {
  disposeAudioSetupService();
  disposeListeningService();
  if (visualizer_) visualizer_->dispose();
}

void QuorvantaAppState::disposeListeningService() {
  if (listeningService_) base::runDetached(listeningService_->dispose(), "listening dispose");
}

// The order is needed: the terms service in the bundle is built over safetyApi_ from the first
// call and termsStore_ from the second, and the layers take the reports, the terms store and the
// finished bundle.
void QuorvantaAppState::initSafetyAndTerms() {
  initSafety();
  initTerms();
  initSafetyBundle();
  placeSafetyLayers();
}

void QuorvantaAppState::initTerms() {
  // The acceptance lies in the feature host's "terms" slot of the plain store.
  std::shared_ptr<feature::ModuleStorage> slot = featureHost_->storageFor("terms");
  // The two callbacks share the storage slot and keep it alive, so the terms store does not depend
  // on the feature host for it.
  termsStore_ = std::make_unique<terms::TermsStore>(
      [slot] { return slot->read(); },
      [slot](std::string text) { return slot->write(std::move(text)); }, *clock_);
  base::runDetached(termsStore_->load(), "terms load");
}

void QuorvantaAppState::placeSafetyLayers() {
  // The one look of the application, and the layers around its main area:
  // the safety scope above all screens, the terms gate, the recording
  // overlay inside it, and the undelivered-report banner over the main area.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    web::WebTheme::apply(*app);
  }
  moderationTexts_ = moderation::lookupModerationLocalizations("en");
  // The view gets a plain pointer, so moderationTexts_ has to stay until disposeSafety registers
  // null in its place.
  moderation_ui::registerModerationTexts(&view_, moderationTexts_.get());
  QWidget* main = view_.mainArea();
  auto* layout = qobject_cast<QBoxLayout*>(view_.layout());
  if (main == nullptr || layout == nullptr) return;
  // Remembered before the removal, so the layers take the place the main area had. An index of -1,
  // when the area was not in this layout, puts them at the end.
  const int index = layout->indexOf(main);
  layout->removeWidget(main);
  // Built from the inside out: the banner takes the main area, the overlay takes the banner, the
  // gate takes the overlay and the scope takes the gate. Only the scope goes into the view's
  // layout.
  deadReportBanner_ = new safety_ui::DeadReportBanner(reports_.get(), main);
  safety_ui::RecordingActions actions;
  actions.muteMicrophone = [this] { return muteMicForRecording(); };
  actions.turnCameraOff = [this] { return turnCameraOffForRecording(); };
  actions.leave = [this] { return hangUp(); };
  actions.cameraActive = [this] { return featureHost_ && featureHost_->cameraActive(); };
  actions.killSwitches = [this](QWidget* parent) {
    return featureHost_ ? feature::ui::buildCallToolbarItems(*featureHost_, parent)
                        : std::vector<QWidget*>{};
  };
  auto* overlay =
      new safety_ui::RecordingOverlay(recordingNotices(), deadReportBanner_, std::move(actions));
  termsGate_ = new terms::TermsGate(
      *termsStore_, overlay, true, [] { QCoreApplication::exit(0); }, nullptr);
  safetyScope_ = new safety_ui::SafetyScope(termsGate_, safety_.get(), &view_);
  layout->insertWidget(index < 0 ? layout->count() : index, safetyScope_, 1);
}

void QuorvantaAppState::startTermsThenServers() {
  if (!termsStore_) return;
  auto run = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> loading = self->termsStore_->load();
    co_await std::move(loading);
    if (!alive) co_return;
    if (!self->termsStore_->accepted()) {
      // Nothing that needs a server starts before the terms are accepted.
      base::Completer<bool> accepted(*self->scheduler_);
      // The callback refers to local variables, which live in the coroutine's frame during the
      // wait. `waiting` is declared after `accepted` and so is destroyed before it, which means
      // the callback cannot reach a completer that is gone.
      base::Subscription waiting = self->termsStore_->changes().subscribe([&] {
        if (self->termsStore_->accepted()) accepted.complete(true);
      });
      auto acceptance = accepted.operator co_await();  // named: g++ 12 and co_await
      co_await acceptance;
      if (!alive) co_return;
    }
    // Reached only with accepted terms, either read from the store or given during the wait above.
    self->serverActivityAllowed_ = true;
    self->startServerPushTokens();
    QCoro::Task<> starting = self->startServerAuth();
    co_await std::move(starting);
  };
  base::runDetached(run(this, guard_.token()), "terms then servers");
}

void QuorvantaAppState::createFeatureHost() {
  // The host has a plain-store client of its own: it exists before the
  // stores step, as it does before the root view in the product.
  auto plain = std::make_shared<persistence::NativeAppPersistence>(view_.host().messenger());
  featureHost_ = std::make_unique<feature::FeatureHost>(
      view_.props().featureModules, std::make_shared<PrefsStore>(std::move(plain)), *clock_);
  // Every hello of this process reports whether it is a development build;
  // the host keeps the same flag.
  v2::markDevBuildFromVersion(v2::kAppVersion);
  featureHost_->setDevBuild(v2::isDevBuild());
  // The call chrome's hang-up, friend-call chat and settings join with the
  // session, friend-call and settings wiring.
  feature::ui::setFeatureHostScope(&view_, featureHost_.get());
}

void QuorvantaAppState::initDocs() {
  accountDocs_ = std::make_unique<docs::AccountDocs>(
      std::make_shared<PrefsStore>(persistence_->plain), *scheduler_, *clock_);
  // A plain pointer, which disposeDocs takes back with null. Both the feature host and the stores
  // are used without a test here, so their steps come first.
  featureHost_->setAccountDocs(accountDocs_.get());
  // The friends-and-documents wiring binds the port and the account on
  // each server connection and reopens the chat documents on every binding.
  createFriends();
}

void QuorvantaAppState::wireFeatureHost() {
  // Every service the lifecycle reaches exists by now.
  if (lifecycleHook_) {
    auto& seams = lifecycleHook_->seams();
    seams.flushAccountDocs = [this] {
      if (accountDocs_) base::runDetached(accountDocs_->flushAll(), "account documents flush");
    };
  }
  // The friend calls and the room media follow the lifecycle with or
  // without modules.
  if (lifecycleHook_) {
    lifecycleHook_->seams().lifecycleChanged = [this](LifecycleEvent event) {
      using feature::AppLifecycleState;
      // Three values come out: resumed and paused keep their meaning, and every other event is
      // passed on as hidden.
      lifecycleEvents_.emit(event == LifecycleEvent::resumed  ? AppLifecycleState::resumed
                            : event == LifecycleEvent::paused ? AppLifecycleState::paused
                                                              : AppLifecycleState::hidden);
    };
  }
  // The modules' call controls open the main screen's settings dialog.
  featureHost_->callChrome().openSettings = [this, alive = guard_.token()] {
    if (alive && mainScreen_) mainScreen_->actions().openSettings();
  };
  // What follows serves feature modules only. The lifecycle relay and the settings action above
  // are in place by now, so they work without modules too.
  if (!featureHost_->hasModules()) return;
  featureHost_->setOverlayContextProvider([this]() -> QWidget* {
    // The application navigator's overlay, once the root view has one.
    auto* navigator = static_cast<ui::Navigator*>(navigator_.data());
    return navigator ? &navigator->overlay() : nullptr;
  });
  if (blocks_) {
    featureHost_->setBlockedPredicate([this](const std::string& id) { return isBlocked(id); });
  }
  peerTransport_ =
      std::make_shared<feature::ChannelSignalingTransport>(featureHost_->peerExtensions());
  featureHost_->attachPeerTransport(peerTransport_);
  // Background claims of the modules apply after the next drawn frame.
  engine::AppHost& host = view_.host();
  // The gate is one for the process, so its callbacks hold the host and not this root.
  // unwireFeatureHost clears them again.
  feature::BackgroundSuspendGate::instance().setFrameSource(
      [&host](std::function<void()> afterFrame) {
        host.addNextFrameCallback(std::move(afterFrame));
      },
      [&host] { host.scheduleFrame(); });
  base::runDetached(featureHost_->attach(&lifecycleEvents_), "feature modules attach");
  if (audioSetup_) {
    micLevel_ = audioSetup_->updates([this](const audio_setup::AudioSetupState& state) {
      feature::AudioAnalysisHub& hub = featureHost_->audioAnalysis();
      // Levels arrive with the setup service's updates. Without listeners nothing is published and
      // the clock is not read.
      if (!hub.hasListeners()) return;
      hub.publish({feature::AudioAnalysisSource::microphone, clock_->nowUs(), state.level});
    });
  }
  // Gives the modules the default call state once, so they do not have to wait for the first call
  // to learn where they stand.
  syncFeatureHost(FeatureCallState{});
}

void QuorvantaAppState::syncFeatureHost(const FeatureCallState& call) {
  if (!featureHost_ || !featureHost_->hasModules() || disposed()) return;
  // Before the block list has loaded nobody counts as blocked.
  std::function<bool(const std::string&)> isBlocked;
  if (blocks_ && blocks_->loadState() == v2::SafetyLoadState::loaded) {
    // The local variable hides the member function of the same name, so this asks the block
    // service directly. It is set only after the list has loaded, and stays empty before.
    isBlocked = [this](const std::string& id) { return blocks_->isBlocked(id); };
  }
  FeatureCallSync sync = featureCallOf(call, isBlocked);
  featureHost_->syncCall(sync.kind, std::move(sync.call));
}

void QuorvantaAppState::createLeanTransport() {
  leanSettings_ = std::make_unique<room_media::LeanTransportSettings>();
  leanPoster_ = std::make_unique<base::QtPoster>();
  auto runtime = room_media::LeanRuntime::open(*leanPoster_);
  // Read now, because the runtime is moved into the host further down and must not be asked after
  // that.
  const bool ready = runtime.availability() == room_media::LeanAvailability::ready;
  if (ready && nativeAudio_)
    leanLinkSource_ = audio::createPlatformAudioLinkSource(*nativeAudio_, *scheduler_);
  room_media::LeanHostDeps deps;
  deps.scheduler = scheduler_.get();
  deps.clock = clock_.get();
  deps.linkSource = leanLinkSource_.get();
  deps.store = persistence_ ? persistence_->plain.get() : nullptr;
  deps.settings = leanSettings_.get();
  // Relay allocations go to the applied server; without one a link runs
  // without a relay. The device key is the root's, once loaded.
  auto appliedOrigin = [this]() -> QUrl {
    // Only the applied server counts here. chatBaseUri differs, as it falls back to the selected
    // one, so relay requests do not go to a server that is selected but not applied.
    if (!servers_ || !servers_->appliedServer()) return {};
    return servers::originUrl(servers_->appliedServer()->endpoint);
  };
  leanRelayApi_ = std::make_unique<HttpLeanRelayApi>(
      appliedOrigin,
      [this]() -> std::shared_ptr<MemberCredentials> {
        return servers_ ? servers_->credentials() : nullptr;
      },
      // The accounts come later: looked up on each call.
      [this](const QUrl& origin) -> std::optional<QString> {
        account::AccountLiveAuth* auth = accounts_ ? accounts_->liveAuth() : nullptr;
        const auto current = auth ? auth->current(origin) : std::nullopt;
        // An empty credential counts as none, so no request is sent with a blank one.
        if (!current || current->credential.isEmpty()) return std::nullopt;
        return current->credential;
      });
  // The client is given out only while a server is applied. The relay port asks on each use, so
  // relays become available as soon as a server is applied, without a new host.
  leanRelayPort_ = std::make_unique<room_media::HttpLeanRelayPort>([this]() -> HttpLeanRelayApi* {
    return servers_ && servers_->appliedServer() ? leanRelayApi_.get() : nullptr;
  });
  deps.relay = leanRelayPort_.get();
  deps.deviceKey = [this]() -> std::shared_ptr<lean::LeanDeviceKey> { return deviceKey_; };
  // Comes after the settings, the poster, the link source and the relay port, since the host keeps
  // plain pointers to them. The start itself waits for the settings in the task below.
  leanHost_ = std::make_unique<room_media::LeanTransportHost>(
      std::move(deps),
      room_media::LeanNetworkConfig(
          QV_LEAN_STUN_SERVERS, [appliedOrigin] { return appliedOrigin().host().toStdString(); }),
      std::move(runtime));
  // Read once now, so the QUIC policy exists before the first server
  // connection and its load is among the host's start tasks.
  leanQuic_ = std::make_unique<room_lean::LeanHostV2Quic>(
      *leanHost_, persistence_ ? persistence_->plain : nullptr, *leanPoster_);
  leanQuic_->v2Quic();
  auto startAfterLoad = [](room_media::LeanTransportSettings* settings,
                           room_media::LeanTransportHost* host) -> QCoro::Task<void> {
    // One try covers both waits, so when the settings fail to load the host is not started either.
    // The start-up does not wait for this task, and errors end here.
    try {
      auto loading = settings->load();
      co_await std::move(loading);
      auto starting = host->start();
      co_await std::move(starting);
    } catch (...) {
    }
  };
  base::runDetached(startAfterLoad(leanSettings_.get(), leanHost_.get()), "lean transport start");
}

// The countdown stops first, while the root still counts as alive. unwireFeatureHost then
// invalidates the guard, and the transport host goes after the modules that may use it.
void QuorvantaAppState::releaseLeanAndFeatureHost() {
  if (friendCalls_) friendCalls_->stopWaitingCountdown();
  unwireFeatureHost();
  if (leanHost_) leanHost_->dispose();
}

room_media::ChatIdentityStore& QuorvantaAppState::chatIdentity() {
  // Asked for before the stores step, this throws instead of making an identity that could not be
  // kept.
  if (!persistence_) throw std::logic_error("the chat identity needs the stores");
  if (!chatIdentity_) {
    // A load may still run after the root is gone (a chat service started
    // it): the store keeps its secret store and scheduler with it.
    struct Holder {
      // The store is built over the secret store and the scheduler. Both are declared before it,
      // so they are made earlier and destroyed later than the store that uses them.
      explicit Holder(std::shared_ptr<persistence::FriendsSecretStore> s)
          : secrets(std::move(s)), store(*secrets, scheduler) {}
      std::shared_ptr<persistence::FriendsSecretStore> secrets;
      base::QtScheduler scheduler;
      room_media::ChatIdentityStore store;
    };
    auto holder = std::make_shared<Holder>(persistence_->secrets);
    // This pointer leads to the store but shares ownership of the whole holder, so anyone who
    // keeps it also keeps the secret store and the scheduler alive.
    chatIdentity_ = std::shared_ptr<room_media::ChatIdentityStore>(holder, &holder->store);
  }
  return *chatIdentity_;
}

void QuorvantaAppState::unwireFeatureHost() {
  // The terms store goes first; the gate stays with the view until it goes.
  guard_.invalidate();
  // The hook may already have gone in another disposal step, hence the test. With this callback
  // cleared, lifecycle events no longer reach the friend calls, the room media or the modules
  // through lifecycleEvents_.
  if (lifecycleHook_) lifecycleHook_->seams().lifecycleChanged = nullptr;
  micLevel_.cancel();
  if (featureHost_) featureHost_->callChrome().openSettings = nullptr;
  // Mirrors the early return in wireFeatureHost: without modules the frame source and the peer
  // transport were never set, so there is nothing to take back.
  if (!featureHost_ || !featureHost_->hasModules()) return;
  feature::BackgroundSuspendGate::instance().clearFrameSource();
  featureHost_->attachLiveTransport(nullptr);
  // Detached from the host before the pointer is released, so the host does not go on using a
  // transport that this root has given up.
  featureHost_->attachPeerTransport(nullptr);
  peerTransport_.reset();
  featureHost_->endForExit();
}

void QuorvantaAppState::disposeDocs() {
  if (lifecycleHook_) lifecycleHook_->seams().flushAccountDocs = nullptr;
  // The friends side lets go of its documents first, because they belong to accountDocs_, which is
  // disposed below.
  if (friends_) friends_->disposeDocs();
  if (!accountDocs_) return;
  // Scheduled saves are written now; the documents go with the root.
  base::runDetached(accountDocs_->dispose(), "account documents dispose");
  // The detached dispose may still be writing at this point, so accountDocs_ itself is kept and
  // only the feature host's pointer to it is taken back.
  if (featureHost_) featureHost_->setAccountDocs(nullptr);
}

}  // namespace qv::app
