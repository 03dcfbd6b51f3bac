/*
 * Scanning and connecting fail with the one error given at construction, while stopping a scan and
 * disconnecting complete with nothing to do.
 */
#include "toys/native/faulted_toy_backend.h"

namespace qv::toys {

FaultedToyBackend::FaultedToyBackend(ToyError error, base::Scheduler& scheduler)
    : error_(std::move(error)), events_(scheduler) {}

QCoro::Task<> FaultedToyBackend::fail(ToyCommandKind command) {
  // Published once per back end; every failing call still throws.
  if (!reported_ && !disposed_) {
    // Set before emitting, so a listener that calls again causes no second fault.
    reported_ = true;
    events_.emit(ToyFault{error_, std::nullopt, command, std::nullopt, std::nullopt, false});
  }
  // The co_return below makes this a coroutine, so the exception is kept in the task and reaches
  // the caller where it awaits it.
  throw FaultedToyBackendException(error_);
  co_return;
}

QCoro::Task<> FaultedToyBackend::startScan() {
  return fail(ToyCommandKind::scan);
}
QCoro::Task<> FaultedToyBackend::rescan() {
  return fail(ToyCommandKind::scan);
}
QCoro::Task<> FaultedToyBackend::connect(std::string) {
  return fail(ToyCommandKind::connect);
}
QCoro::Task<> FaultedToyBackend::stopScan() {
  co_return;
}
QCoro::Task<> FaultedToyBackend::disconnect(std::string) {
  co_return;
}
QCoro::Task<> FaultedToyBackend::dispose() {
  disposed_ = true;
  events_.close();
  co_return;
}

}  // namespace qv::toys
