#include "main/state/quorvanta_app_state.h"
#include "listening/archive/archive_service.h"
#include "main/kept_links.h"
#include "main/listening_screen.h"
#include "main/room_composition.h"
#include "main/wiring/archive_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/room_wiring.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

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
#include "base/ui/localizations_delegate.h"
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
namespace {

#define QV_APP_STEP_NAME(name) #name,
constexpr std::string_view kStartupNames[] = {QV_APP_STARTUP_STEPS(QV_APP_STEP_NAME)};
constexpr std::string_view kDisposalNames[] = {QV_APP_DISPOSAL_STEPS(QV_APP_STEP_NAME)};
#undef QV_APP_STEP_NAME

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

}  // namespace

std::string_view stepName(StartupStep step) {
  return kStartupNames[static_cast<std::size_t>(step)];
}

std::string_view stepName(DisposalStep step) {
  return kDisposalNames[static_cast<std::size_t>(step)];
}

const std::array<QuorvantaAppState::Step, QuorvantaAppState::kStartupSteps>&
QuorvantaAppState::startupSteps() {
  static const auto steps = [] {
    std::array<Step, kStartupSteps> table{};
    table[static_cast<std::size_t>(StartupStep::featureHost)] =
        &QuorvantaAppState::createFeatureHost;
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

const std::array<QuorvantaAppState::Step, QuorvantaAppState::kDisposalSteps>&
QuorvantaAppState::disposalSteps() {
  static const auto steps = [] {
    std::array<Step, kDisposalSteps> table{};
    table[static_cast<std::size_t>(DisposalStep::appSession)] =
        &QuorvantaAppState::disposeSessionTokens;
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

QuorvantaAppState::QuorvantaAppState(QuorvantaApp& view)
    : view_(view),
      scheduler_(std::make_unique<base::QtScheduler>()),
      clock_(std::make_unique<base::RealClock>()),
      openAudioLibrary_(audio::openQuorvantaAudioLibrary),
      instanceId_(randomUuidV4()) {}

QuorvantaAppState::~QuorvantaAppState() {
  dispose();
}

void QuorvantaAppState::start() {
  if (phase_ != Phase::constructed) return;
  phase_ = Phase::started;
  const auto& steps = startupSteps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == nullptr) continue;
    if (observer_) observer_(kStartupNames[i]);
    (this->*steps[i])();
  }
  buildHome();
}

void QuorvantaAppState::dispose() {
  if (phase_ != Phase::started) return;
  phase_ = Phase::disposed;
  // The home's views go before the services they show.
  setInviteConfirmer(nullptr);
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
  auto read = [](QuorvantaAppState* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<std::string> asking = updater::UpdaterChannel::instance().appVersion();
    std::string version = co_await std::move(asking);
    if (!alive) co_return;
    if (version.find("-dev") != std::string::npos) {
      v2::markDevBuildFromVersion(version);
      // The modules' developer options follow the build the updater names.
      if (self->featureHost_) self->featureHost_->setDevBuild(true);
    }
    self->appVersion_ = std::move(version);
  };
  base::runDetached(read(this, guard_.token()), "application version");
}

void QuorvantaAppState::wrapScreensInUpdateGate() {
  // Everything the view shows moves under the gate, so the update screen
  // covers all of it.
  auto* layout = qobject_cast<QBoxLayout*>(view_.layout());
  if (layout == nullptr) return;
  auto* screens = new QWidget;
  screens->setObjectName(QStringLiteral("screens"));
  auto* inner = new QVBoxLayout(screens);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  while (layout->count() > 0) {
    const int stretch = layout->stretch(0);
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* widget = item->widget()) {
      inner->addWidget(widget, stretch);
    } else if (QLayout* nested = item->layout()) {
      inner->addLayout(nested, stretch);
    } else {
      inner->addItem(item);
      continue;
    }
    delete item;
  }
  // On its own timers: it lives as long as the view, past the root's.
  updateGate_ = new updater::UpdateGate(screens, kAppTitle, {}, &view_);
  layout->addWidget(updateGate_, 1);
  updateGate_->show();
}

void QuorvantaAppState::setFriendCallJoined(bool joined) {
  updater::UpdaterChannel::instance().setBusy(joined);
}

void QuorvantaAppState::unbindUpdater() {
  // The gate stays with the view; without a binding it shows nothing more.
  updater::UpdaterChannel::instance().bind(nullptr);
}

void QuorvantaAppState::ensureSessionTokens() {
  // Every hello of this process reports whether it is a development build.
  v2::markDevBuildFromVersion(v2::kAppVersion);
  ownsTokenSession_ = v2::SessionScope::installed() == nullptr;
  const std::shared_ptr<v2::SessionTokenService> tokens = v2::ensureAppSession();
  if (!tokens) throw v2::NoSessionService();
  tokens->setUrgency([this, alive = guard_.token()] { return alive && linkUrgent(); });
}

void QuorvantaAppState::disposeSessionTokens() {
  // The service may outlive this view.
  if (const auto tokens = v2::SessionScope::installed()) tokens->setUrgency(nullptr);
  // A service installed before the root view belongs to whoever installed it.
  if (ownsTokenSession_) v2::disposeAppSession();
  ownsTokenSession_ = false;
}

void QuorvantaAppState::attachExitHook() {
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
  lifecycleHook_->seams().reconnectLiveConnection = [this] {
    if (sharedLink_) base::runDetached(sharedLink_->reconnectNow(), "resume: live reconnect");
  };
  lifecycleListener_ =
      std::make_unique<AppLifecycleListener>(view_.host(), lifecycleHook_->handlers());
}

void QuorvantaAppState::disposeLifecycleListener() {
  lifecycleListener_.reset();
  lifecycleHook_.reset();
  backgroundRecording_.reset();
  exitCoordinator_.reset();
}

std::vector<AppExitStep> QuorvantaAppState::exitSteps() {
  // Each service that must wind down at exit adds its step here, in the
  // fixed exit order, as it joins the composition root.
  std::vector<AppExitStep> steps;
  steps.push_back({[this](std::function<void()> settled) {
    // The engine has no detached event: the exit run is the application
    // detaching, which the modules hear first.
    lifecycleEvents_.emit(feature::AppLifecycleState::detached);
    // The feature modules' part of the current call ends first.
    if (featureHost_) featureHost_->endForExit();
    settled();
  }});
  // What the product's modules finish before plug-ins and libraries go
  // (the camera stops and its tracker goes; a waiting save is written).
  for (const auto& finish : view_.props().moduleExitSteps) {
    if (finish) steps.push_back(exitStepFromTask(finish));
  }
  // Then this device's friend call, the session and the room presence,
  // hung up for good.
  if (friendCalls_) steps.push_back(exitStepFromTask([this] { return endFriendCallForExit(); }));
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
  // The modules' views find their texts from the same view.
  provideLocalizations();
}

namespace {

// The application has English texts only.
constexpr const char* kAppLocale = "en";

QCoro::Task<> loadLocalization(std::shared_ptr<const ui::LocalizationsDelegate> delegate,
                               QWidget* scope, std::vector<std::shared_ptr<const void>>* tables,
                               base::LifetimeToken alive) {
  QCoro::Task<std::shared_ptr<const void>> loading = delegate->loadInto(scope, kAppLocale);
  std::shared_ptr<const void> table = co_await std::move(loading);
  if (alive) tables->push_back(std::move(table));
}

}  // namespace

void QuorvantaAppState::provideLocalizations() {
  for (const auto& delegate : view_.props().extraLocalizations) {
    if (!delegate || !delegate->isSupported(kAppLocale)) continue;
    // Loads complete at once, so the first frame has the texts.
    base::runDetached(loadLocalization(delegate, &view_, &localizationTables_, guard_.token()),
                      "extra localizations");
  }
}

void QuorvantaAppState::withdrawLocalizations() {
  for (const auto& delegate : view_.props().extraLocalizations) {
    if (delegate) delegate->withdraw(&view_);
  }
  localizationTables_.clear();
}

void QuorvantaAppState::initDocs() {
  accountDocs_ = std::make_unique<docs::AccountDocs>(
      std::make_shared<PrefsStore>(persistence_->plain), *scheduler_, *clock_);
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
      lifecycleEvents_.emit(event == LifecycleEvent::resumed  ? AppLifecycleState::resumed
                            : event == LifecycleEvent::paused ? AppLifecycleState::paused
                                                              : AppLifecycleState::hidden);
    };
  }
  // The modules' call controls open the main screen's settings dialog.
  featureHost_->callChrome().openSettings = [this, alive = guard_.token()] {
    if (alive && mainScreen_) mainScreen_->actions().openSettings();
  };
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
  feature::BackgroundSuspendGate::instance().setFrameSource(
      [&host](std::function<void()> afterFrame) {
        host.addNextFrameCallback(std::move(afterFrame));
      },
      [&host] { host.scheduleFrame(); });
  base::runDetached(featureHost_->attach(&lifecycleEvents_), "feature modules attach");
  if (audioSetup_) {
    micLevel_ = audioSetup_->updates([this](const audio_setup::AudioSetupState& state) {
      feature::AudioAnalysisHub& hub = featureHost_->audioAnalysis();
      if (!hub.hasListeners()) return;
      hub.publish({feature::AudioAnalysisSource::microphone, clock_->nowUs(), state.level});
    });
  }
  syncFeatureHost(FeatureCallState{});
}

void QuorvantaAppState::syncFeatureHost(const FeatureCallState& call) {
  if (!featureHost_ || !featureHost_->hasModules() || disposed()) return;
  // Before the block list has loaded nobody counts as blocked.
  std::function<bool(const std::string&)> isBlocked;
  if (blocks_ && blocks_->loadState() == v2::SafetyLoadState::loaded) {
    isBlocked = [this](const std::string& id) { return blocks_->isBlocked(id); };
  }
  FeatureCallSync sync = featureCallOf(call, isBlocked);
  featureHost_->syncCall(sync.kind, std::move(sync.call));
}

void QuorvantaAppState::createLeanTransport() {
  leanSettings_ = std::make_unique<room_media::LeanTransportSettings>();
  leanPoster_ = std::make_unique<base::QtPoster>();
  // The library and its TLS stack load at the first peer link, server
  // race or relay stream, not at the start.
  auto runtime = room_media::LeanRuntime::openOnFirstUse(*leanPoster_);
  const bool ready = runtime.expectedReady();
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
        if (!current || current->credential.isEmpty()) return std::nullopt;
        return current->credential;
      });
  leanRelayPort_ = std::make_unique<room_media::HttpLeanRelayPort>([this]() -> HttpLeanRelayApi* {
    return servers_ && servers_->appliedServer() ? leanRelayApi_.get() : nullptr;
  });
  deps.relay = leanRelayPort_.get();
  deps.deviceKey = [this]() -> std::shared_ptr<lean::LeanDeviceKey> { return deviceKey_; };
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

void QuorvantaAppState::releaseLeanAndFeatureHost() {
  if (friendCalls_) friendCalls_->stopWaitingCountdown();
  unwireFeatureHost();
  withdrawLocalizations();
  if (leanHost_) leanHost_->dispose();
}

room_media::ChatIdentityStore& QuorvantaAppState::chatIdentity() {
  if (!persistence_) throw std::logic_error("the chat identity needs the stores");
  if (!chatIdentity_) {
    // A load may still run after the root is gone (a chat service started
    // it): the store keeps its secret store and scheduler with it.
    struct Holder {
      explicit Holder(std::shared_ptr<persistence::FriendsSecretStore> s)
          : secrets(std::move(s)), store(*secrets, scheduler) {}
      std::shared_ptr<persistence::FriendsSecretStore> secrets;
      base::QtScheduler scheduler;
      room_media::ChatIdentityStore store;
    };
    auto holder = std::make_shared<Holder>(persistence_->secrets);
    chatIdentity_ = std::shared_ptr<room_media::ChatIdentityStore>(holder, &holder->store);
  }
  return *chatIdentity_;
}

void QuorvantaAppState::unwireFeatureHost() {
  // The terms store goes first; the gate stays with the view until it goes.
  guard_.invalidate();
  if (lifecycleHook_) lifecycleHook_->seams().lifecycleChanged = nullptr;
  micLevel_.cancel();
  if (featureHost_) featureHost_->callChrome().openSettings = nullptr;
  if (!featureHost_ || !featureHost_->hasModules()) return;
  feature::BackgroundSuspendGate::instance().clearFrameSource();
  featureHost_->attachLiveTransport(nullptr);
  featureHost_->attachPeerTransport(nullptr);
  peerTransport_.reset();
  featureHost_->endForExit();
}

void QuorvantaAppState::disposeDocs() {
  if (lifecycleHook_) lifecycleHook_->seams().flushAccountDocs = nullptr;
  if (friends_) friends_->disposeDocs();
  if (!accountDocs_) return;
  // Scheduled saves are written now; the documents go with the root.
  base::runDetached(accountDocs_->dispose(), "account documents dispose");
  if (featureHost_) featureHost_->setAccountDocs(nullptr);
}

}  // namespace qv::app
