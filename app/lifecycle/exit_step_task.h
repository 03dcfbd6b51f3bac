#pragma once
// Exit steps and exit requests as coroutines.
#include <QCoroTask>

#include <functional>

#include "lifecycle/app_exit_coordinator.h"

namespace qv::app {

// A step that runs the coroutine and counts as settled when it ends, with
// or without an error.
AppExitStep exitStepFromTask(std::function<QCoro::Task<>()> body);

// co_await requestExitTask(coordinator): the coordinator's answer.
QCoro::Task<AppExitResponse> requestExitTask(AppExitCoordinator& coordinator);

}  // namespace qv::app
