#include "main/quorvanta_app_state.h"

#include <stdexcept>

#include "base/qt_scheduler.h"
#include "main/app_lifecycle_listener.h"
#include "main/quorvanta_app.h"
#include "main/services/app_exit_coordinator.h"
#include "main/services/app_lifecycle_hook.h"
#include "persistence/app_persistence_providers.h"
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
    table[static_cast<std::size_t>(StartupStep::persistence)] = &QuorvantaAppState::takeStores;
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
    return table;
  }();
  return steps;
}

QuorvantaAppState::QuorvantaAppState(QuorvantaApp& view)
    : view_(view), scheduler_(std::make_unique<base::QtScheduler>()) {}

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

void QuorvantaAppState::takeStores() {
  persistence_ = std::make_unique<persistence::AppPersistenceProviders>(
      persistence::AppPersistenceProviders::native(view_.host().messenger()));
}

void QuorvantaAppState::attachExitHook() {
  exitCoordinator_ =
      std::make_unique<AppExitCoordinator>([this] { return exitSteps(); }, *scheduler_);
  lifecycleHook_ = std::make_unique<AppLifecycleHook>(*exitCoordinator_);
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
  return {};
}

}  // namespace qv::app
