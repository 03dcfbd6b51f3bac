#include "main/quorvanta_app_state.h"

#include "main/app_lifecycle_listener.h"
#include "main/quorvanta_app.h"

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
    table[static_cast<std::size_t>(StartupStep::exitHook)] = &QuorvantaAppState::attachExitHook;
    return table;
  }();
  return steps;
}

const std::array<QuorvantaAppState::Step, QuorvantaAppState::kDisposalSteps>&
QuorvantaAppState::disposalSteps() {
  static const auto steps = [] {
    std::array<Step, kDisposalSteps> table{};
    table[static_cast<std::size_t>(DisposalStep::lifecycleListener)] =
        &QuorvantaAppState::disposeLifecycleListener;
    return table;
  }();
  return steps;
}

QuorvantaAppState::QuorvantaAppState(QuorvantaApp& view) : view_(view) {}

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

void QuorvantaAppState::attachExitHook() {
  engine::LifecycleHandlers handlers;
  handlers.exitRequested = [](std::function<void(engine::ExitResponse)> answer) {
    answer(engine::ExitResponse::exit);
  };
  lifecycleListener_ = std::make_unique<AppLifecycleListener>(view_.host(), std::move(handlers));
}

void QuorvantaAppState::disposeLifecycleListener() {
  lifecycleListener_.reset();
}

}  // namespace qv::app
