#include "main/quorvanta_app_state.h"

#include <QUrl>

#include <stdexcept>

#include "audio/audio_core_v2.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_loader.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "calls/call_alert_bridge.h"
#include "friends/expiring_clipboard.h"
#include "main/app_lifecycle_listener.h"
#include "main/features/conversations/conversation_reporting_safety_api.h"
#include "main/quorvanta_app.h"
#include "main/services/app_exit_coordinator.h"
#include "main/services/app_lifecycle_hook.h"
#include "main/services/connection_log.h"
#include "main/services/exit_step_task.h"
#include "persistence/app_persistence_providers.h"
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
    table[static_cast<std::size_t>(StartupStep::sessionToken)] =
        &QuorvantaAppState::ensureSessionTokens;
    table[static_cast<std::size_t>(StartupStep::nativeAudio)] =
        &QuorvantaAppState::createNativeAudio;
    table[static_cast<std::size_t>(StartupStep::platformSettingsLoad)] =
        &QuorvantaAppState::startPlatformSettingsLoad;
    table[static_cast<std::size_t>(StartupStep::voiceCore)] = &QuorvantaAppState::bindVoiceCore;
    table[static_cast<std::size_t>(StartupStep::persistence)] = &QuorvantaAppState::takeStores;
    table[static_cast<std::size_t>(StartupStep::safetyAndTerms)] = &QuorvantaAppState::initSafety;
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
    table[static_cast<std::size_t>(DisposalStep::lifecycleListener)] =
        &QuorvantaAppState::disposeLifecycleListener;
    table[static_cast<std::size_t>(DisposalStep::chatsAndFriendCalls)] =
        &QuorvantaAppState::releaseIncomingCallUi;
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
  // No member credentials before the member authority exists: the submitter
  // takes a missing token as unreachable, so those reports stay queued too.
  reportSubmitter_ = std::make_unique<ConversationReportingSafetyApi>(
      *safetyApi_, [this] { return chatBaseUri(); }, nullptr);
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
  return std::nullopt;
}

std::optional<QUrl> QuorvantaAppState::chatBaseUri() const {
  // The endpoint of the applied server, else of the selected one.
  return std::nullopt;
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
  // The audio plug-in releases its host ("dispose" on its control channel).
  if (nativeAudio_) {
    steps.push_back(exitStepFromTask([audio = nativeAudio_.get()] { return audio->dispose(); }));
  }
  return steps;
}

}  // namespace qv::app
