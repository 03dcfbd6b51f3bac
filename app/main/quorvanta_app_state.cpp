#include "main/quorvanta_app_state.h"

#include <QApplication>
#include <QBoxLayout>
#include <QUrl>

#include <stdexcept>

#include "account_docs/account_docs.h"
#include "audio/audio_core_v2.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_loader.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "calls/call_alert_bridge.h"
#include "engine/app_host.h"
#include "feature_api/feature_host.h"
#include "feature_api/module_storage.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_theme.h"
#include "friends/expiring_clipboard.h"
#include "main/app_lifecycle_listener.h"
#include "main/feature_host_wiring.h"
#include "main/features/conversations/conversation_reporting_safety_api.h"
#include "main/quorvanta_app.h"
#include "main/server_wiring.h"
#include "main/services/app_exit_coordinator.h"
#include "main/services/app_lifecycle_hook.h"
#include "main/services/connection_log.h"
#include "main/services/exit_step_task.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"
#include "v2_client/block_service.h"
#include "v2_client/report_sealer.h"
#include "v2_client/report_service.h"
#include "v2_client/safety_api.h"
#include "v2_client/session_scope.h"
#include "v2_client/session_unreachable.h"
#include "v2_client/v2_hello.h"

namespace qv::app {
namespace {

#define QV_APP_STEP_NAME(name) #name,
constexpr std::string_view kStartupNames[] = {QV_APP_STARTUP_STEPS(QV_APP_STEP_NAME)};
constexpr std::string_view kDisposalNames[] = {QV_APP_DISPOSAL_STEPS(QV_APP_STEP_NAME)};
#undef QV_APP_STEP_NAME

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
    table[static_cast<std::size_t>(StartupStep::nativeAudio)] =
        &QuorvantaAppState::createNativeAudio;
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
    table[static_cast<std::size_t>(StartupStep::safetyAndTerms)] =
        &QuorvantaAppState::initSafetyAndTerms;
    table[static_cast<std::size_t>(StartupStep::termsThenServers)] =
        &QuorvantaAppState::startTermsThenServers;
    table[static_cast<std::size_t>(StartupStep::desktopCalls)] =
        &QuorvantaAppState::createIncomingCallUi;
    table[static_cast<std::size_t>(StartupStep::exitHook)] = &QuorvantaAppState::attachExitHook;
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
        &QuorvantaAppState::unwireFeatureHost;
    table[static_cast<std::size_t>(DisposalStep::lifecycleListener)] =
        &QuorvantaAppState::disposeLifecycleListener;
    table[static_cast<std::size_t>(DisposalStep::chatsAndFriendCalls)] =
        &QuorvantaAppState::releaseIncomingCallUi;
    table[static_cast<std::size_t>(DisposalStep::documents)] = &QuorvantaAppState::disposeDocs;
    table[static_cast<std::size_t>(DisposalStep::serverListenersAndStatus)] =
        &QuorvantaAppState::disposeServerListenersAndStatus;
    table[static_cast<std::size_t>(DisposalStep::authorityAndServerController)] =
        &QuorvantaAppState::disposeAuthorityAndServerController;
    table[static_cast<std::size_t>(DisposalStep::sessionArchiveAndSafety)] =
        &QuorvantaAppState::disposeSafety;
    table[static_cast<std::size_t>(DisposalStep::encodedFrameBridges)] =
        &QuorvantaAppState::releaseEncodedFrameBridges;
    return table;
  }();
  return steps;
}

QuorvantaAppState::QuorvantaAppState(QuorvantaApp& view)
    : view_(view),
      scheduler_(std::make_unique<base::QtScheduler>()),
      clock_(std::make_unique<base::RealClock>()),
      openAudioLibrary_(audio::openQuorvantaAudioLibrary) {}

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
}

void QuorvantaAppState::dispose() {
  if (phase_ != Phase::started) return;
  phase_ = Phase::disposed;
  const auto& steps = disposalSteps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == nullptr) continue;
    if (observer_) observer_(kDisposalNames[i]);
    (this->*steps[i])();
  }
}

void QuorvantaAppState::ensureSessionTokens() {
  // Every hello of this process reports whether it is a development build.
  v2::markDevBuildFromVersion(v2::kAppVersion);
  ownsTokenSession_ = v2::SessionScope::installed() == nullptr;
  if (!v2::ensureAppSession()) throw v2::NoSessionService();
}

void QuorvantaAppState::disposeSessionTokens() {
  // A service installed before the root view belongs to whoever installed it.
  if (ownsTokenSession_) v2::disposeAppSession();
  ownsTokenSession_ = false;
}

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

void QuorvantaAppState::setAudioLibraryOpener(
    std::function<std::shared_ptr<audio::NativeLibrary>()> open) {
  openAudioLibrary_ = std::move(open);
}

audio::EncodedAudioFrameQueueBridge& QuorvantaAppState::addEncodedFrameBridge() {
  encodedFrameBridges_.push_back(std::make_unique<audio::EncodedAudioFrameQueueBridge>(
      std::make_unique<audio::LazyEncodedAudioFrameQueue>(openAudioLibrary_)));
  return *encodedFrameBridges_.back();
}

void QuorvantaAppState::releaseEncodedFrameBridges() {
  for (auto& bridge : encodedFrameBridges_) bridge->release();
}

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
  base::runDetached(blocks_->load(), "block list load");
  base::runDetached(reports_->load(), "report outbox load");
}

void QuorvantaAppState::disposeSafety() {
  // Once the session and archive services join, they are disposed first and
  // the safety services follow when both have settled.
  if (blocks_) blocks_->dispose();
  if (reports_) reports_->dispose();
  blocks_.reset();
  reports_.reset();
  reportSealer_.reset();
  reportSubmitter_.reset();
  safetyApi_.reset();
}

v2::V2Port* QuorvantaAppState::sharedV2Link() {
  // The shared live connection of the applied (else the selected) server.
  return nullptr;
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
  exitCoordinator_ =
      std::make_unique<AppExitCoordinator>([this] { return exitSteps(); }, *scheduler_);
  lifecycleHook_ = std::make_unique<AppLifecycleHook>(*exitCoordinator_);
  lifecycleHook_->seams().clipboardResumed = [] {
    friends::ExpiringClipboard::instance().didChangeAppLifecycleState(
        friends::AppLifecycleState::resumed);
  };
  if (servers_) servers_->attachLifecycle(lifecycleHook_->seams());
  lifecycleListener_ =
      std::make_unique<AppLifecycleListener>(view_.host(), lifecycleHook_->handlers());
}

void QuorvantaAppState::disposeLifecycleListener() {
  lifecycleListener_.reset();
  lifecycleHook_.reset();
  exitCoordinator_.reset();
}

std::vector<AppExitStep> QuorvantaAppState::exitSteps() {
  // Each service that must wind down at exit adds its step here, in the
  // fixed exit order, as it joins the composition root.
  std::vector<AppExitStep> steps;
  steps.push_back({[this](std::function<void()> settled) {
    // The feature modules' part of the current call ends first.
    if (featureHost_) featureHost_->endForExit();
    settled();
  }});
  // The audio plug-in releases its host ("dispose" on its control channel).
  if (nativeAudio_) {
    steps.push_back(exitStepFromTask([audio = nativeAudio_.get()] { return audio->dispose(); }));
  }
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
  servers_ = std::make_unique<ServerWiring>(std::move(context));
  servers_->createController();
}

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
}

void QuorvantaAppState::startDeepLinksAndLocalDiscovery() {
  servers_->startDeepLinksAndLocalDiscovery();
}

void QuorvantaAppState::disposeServerListenersAndStatus() {
  if (servers_) servers_->disposeListenersAndStatus();
}

void QuorvantaAppState::disposeAuthorityAndServerController() {
  if (servers_) servers_->disposeAuthorityAndController();
}

void QuorvantaAppState::initSafetyAndTerms() {
  initSafety();
  initTerms();
}

void QuorvantaAppState::initTerms() {
  // The acceptance lies in the feature host's "terms" slot of the plain store.
  std::shared_ptr<feature::ModuleStorage> slot = featureHost_->storageFor("terms");
  termsStore_ = std::make_unique<terms::TermsStore>(
      [slot] { return slot->read(); },
      [slot](std::string text) { return slot->write(std::move(text)); }, *clock_);
  base::runDetached(termsStore_->load(), "terms load");
  // The one look of the application, and the gate around its main area.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    web::WebTheme::apply(*app);
  }
  QWidget* main = view_.mainArea();
  auto* layout = qobject_cast<QBoxLayout*>(view_.layout());
  if (main == nullptr || layout == nullptr) return;
  const int index = layout->indexOf(main);
  termsGate_ = new terms::TermsGate(
      *termsStore_, main, true, [] { QCoreApplication::exit(0); }, &view_);
  layout->insertWidget(index < 0 ? layout->count() : index, termsGate_, 1);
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
      base::Subscription waiting = self->termsStore_->changes().subscribe([&] {
        if (self->termsStore_->accepted()) accepted.complete(true);
      });
      auto acceptance = accepted.operator co_await();  // named: g++ 12 and co_await
      co_await acceptance;
      if (!alive) co_return;
    }
    self->serverActivityAllowed_ = true;
    // Push tokens join here with the accounts.
    if (self->servers_) base::runDetached(self->servers_->startServerAuth(), "server start");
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
  featureHost_->setAccountDocs(accountDocs_.get());
  // The friends-and-documents wiring binds the port and the account on
  // each server connection and reopens the chat documents on every binding.
}

void QuorvantaAppState::wireFeatureHost() {
  // Every service the lifecycle reaches exists by now.
  if (lifecycleHook_) {
    auto& seams = lifecycleHook_->seams();
    seams.flushAccountDocs = [this] {
      if (accountDocs_) base::runDetached(accountDocs_->flushAll(), "account documents flush");
    };
  }
  if (!featureHost_->hasModules()) return;
  featureHost_->setOverlayContextProvider([]() -> QWidget* {
    // The application navigator's overlay, once the root view has one.
    return nullptr;
  });
  if (blocks_) {
    featureHost_->setBlockedPredicate(
        [this](const std::string& id) { return blocks_ && blocks_->isBlocked(id); });
  }
  peerTransport_ =
      std::make_shared<feature::ChannelSignalingTransport>(featureHost_->peerExtensions());
  featureHost_->attachPeerTransport(peerTransport_);
  if (lifecycleHook_) {
    lifecycleHook_->seams().lifecycleChanged = [this](LifecycleEvent event) {
      using feature::AppLifecycleState;
      lifecycleEvents_.emit(event == LifecycleEvent::resumed  ? AppLifecycleState::resumed
                            : event == LifecycleEvent::paused ? AppLifecycleState::paused
                                                              : AppLifecycleState::hidden);
    };
  }
  // Background claims of the modules apply after the next drawn frame.
  engine::AppHost& host = view_.host();
  feature::BackgroundSuspendGate::instance().setFrameSource(
      [&host](std::function<void()> afterFrame) {
        host.addNextFrameCallback(std::move(afterFrame));
      },
      [&host] { host.scheduleFrame(); });
  base::runDetached(featureHost_->attach(&lifecycleEvents_), "feature modules attach");
  // The microphone level reaches the modules once the audio setup service
  // joins; until the voice sessions do, no call is running.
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

void QuorvantaAppState::unwireFeatureHost() {
  // The terms store goes first; the gate stays with the view until it goes.
  guard_.invalidate();
  if (lifecycleHook_) lifecycleHook_->seams().lifecycleChanged = nullptr;
  if (!featureHost_ || !featureHost_->hasModules()) return;
  feature::BackgroundSuspendGate::instance().clearFrameSource();
  featureHost_->attachLiveTransport(nullptr);
  featureHost_->attachPeerTransport(nullptr);
  peerTransport_.reset();
  featureHost_->endForExit();
}

void QuorvantaAppState::disposeDocs() {
  if (lifecycleHook_) lifecycleHook_->seams().flushAccountDocs = nullptr;
  if (!accountDocs_) return;
  // Scheduled saves are written now; the documents go with the root.
  base::runDetached(accountDocs_->dispose(), "account documents dispose");
  if (featureHost_) featureHost_->setAccountDocs(nullptr);
}

}  // namespace qv::app
