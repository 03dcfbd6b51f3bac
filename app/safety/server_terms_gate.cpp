/*
 * Checks one server's terms over a temporary connection, then follows up if that server is the
 * applied one. The connection backs an API object that goes to the terms service together with the
 * entry's own key. It is closed whether the check returned or threw, and only then is the outcome
 * logged or the failure passed on.
 */
#include "safety/server_terms_gate.h"

#include <exception>
#include <utility>

#include "base/detached_task.h"
#include "safety/block_service.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "v2_client/v2_connection.h"

namespace qv::safety {

QCoro::Task<TermsOutcome> ServerTermsGate::check(ServerTermsEntry entry) {
  std::unique_ptr<v2::V2Connection> connection = open ? open(entry) : nullptr;
  if (connection) connection->start();
  v2::V2Port* port = connection.get();
  const QUrl origin = entry.endpoint;
  v2::V2SafetyApi api([port] { return port; },
                      v2::httpTermsFetcher([origin]() -> std::optional<v2::SafetyServer> {
                        if (!origin.isValid() || origin.host().isEmpty()) return std::nullopt;
                        return v2::SafetyServer{origin};
                      }),
                      requestTimeout);
  TermsOutcome outcome = TermsOutcome::unavailable;
  std::exception_ptr failure;
  try {
    QCoro::Task<TermsOutcome> asking = terms.ensureServerAccepted(&api, entry.wireId());
    outcome = co_await std::move(asking);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler and the connection has
    // to be closed first.
    failure = std::current_exception();
  }
  if (connection) {
    QCoro::Task<> closing = connection->close();
    co_await std::move(closing);
  }
  if (failure) std::rethrow_exception(failure);
  if (log) {
    log("Server terms of " + entry.displayName + ": " + std::string(outcomeName(outcome)) + ".");
  }
  // Asked after the waits, as the applied server may have changed meanwhile.
  if (outcome == TermsOutcome::accepted && isApplied && isApplied(entry)) {
    // The activation does not wait for these.
    if (blocks) base::runDetached(blocks->syncFromServer(), "block list sync");
    if (reports) base::runDetached(reports->retryPending(), "report retry");
  }
  co_return outcome;
}

}  // namespace qv::safety
