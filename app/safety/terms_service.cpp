/*
 * Settles whether a server has this member's acceptance of its terms. ensureServerAccepted()
 * answers from the remembered keys if it can; otherwise ensureServer() asks for the member's state
 * and, only if the user accepted locally, lets sendAcceptance() fetch the current version and
 * accept it. Calls without an API meet in shared(), where one Flight carries the result to those
 * who join.
 */
#include "safety/terms_service.h"

#include <exception>
#include <utility>

#include "safety/safety_api.h"
#include "safety/safety_api_exception.h"
#include "safety/safety_waiters.h"
#include "terms/terms_store.h"

namespace qv::safety {

std::string_view outcomeName(TermsOutcome outcome) noexcept {
  switch (outcome) {
    case TermsOutcome::accepted:
      return "accepted";
    case TermsOutcome::declined:
      return "declined";
    case TermsOutcome::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

// The shared check over the default API and whoever waits for it.
struct TermsService::Flight {
  // Set before the waiters are woken. A joiner that comes later must read the result directly,
  // because no further wakeAll() would resume it.
  bool done = false;
  TermsOutcome outcome = TermsOutcome::unavailable;
  std::exception_ptr error;
  v2::Waiters waiters;
};

TermsService::TermsService(v2::V2SafetyApi& defaultApi, ServerKey currentServerKey,
                           terms::TermsStore& store)
    : defaultApi_(defaultApi), currentServerKey_(std::move(currentServerKey)), store_(store) {}

TermsService::~TermsService() = default;

bool TermsService::hasLocalAcceptanceNow() const {
  return store_.accepted();
}

QCoro::Task<bool> TermsService::ensureLocalAccepted() {
  co_return hasLocalAcceptanceNow();
}

QCoro::Task<TermsOutcome> TermsService::ensureServerAccepted(v2::V2SafetyApi* api,
                                                             std::optional<std::string> key) {
  auto alive = guard_.token();
  // Fixed before the first suspension, so a server switch during the requests cannot file the
  // result under another key.
  if (!key && currentServerKey_) key = currentServerKey_();
  if (key && acceptedServers_.count(*key) != 0) co_return TermsOutcome::accepted;
  TermsOutcome outcome = TermsOutcome::unavailable;
  if (api == nullptr) {
    QCoro::Task<TermsOutcome> joined = shared();
    outcome = co_await std::move(joined);
  } else {
    QCoro::Task<TermsOutcome> own = ensureServer(*api);
    outcome = co_await std::move(own);
  }
  // Only acceptance is remembered; declined and unavailable are asked again next time. The token
  // is tested first because the service may be gone after the wait.
  if (alive && outcome == TermsOutcome::accepted && key) acceptedServers_.insert(*key);
  co_return outcome;
}

QCoro::Task<TermsOutcome> TermsService::shared() {
  if (std::shared_ptr<Flight> flight = inFlight_) {
    if (!flight->done) co_await flight->waiters.wait();
    if (flight->error) std::rethrow_exception(flight->error);
    co_return flight->outcome;
  }
  auto alive = guard_.token();
  auto flight = std::make_shared<Flight>();
  inFlight_ = flight;
  try {
    QCoro::Task<TermsOutcome> checking = ensureServer(defaultApi_);
    flight->outcome = co_await std::move(checking);
  } catch (...) {
    flight->error = std::current_exception();
  }
  flight->done = true;
  // Cleared before waking, since the waiters resume inside wakeAll() and a new call from one of
  // them must start a fresh run. The local flight stays usable even when the service is gone.
  if (alive && inFlight_ == flight) inFlight_.reset();
  flight->waiters.wakeAll();
  if (flight->error) std::rethrow_exception(flight->error);
  co_return flight->outcome;
}

QCoro::Task<TermsOutcome> TermsService::ensureServer(v2::V2SafetyApi& api) {
  bool acceptedThere = false;
  try {
    QCoro::Task<v2::MemberMe> asking = api.memberMe();
    acceptedThere = (co_await std::move(asking)).accepted();
  } catch (const v2::SafetyApiException&) {
    co_return TermsOutcome::unavailable;
  }
  if (acceptedThere) co_return TermsOutcome::accepted;
  if (!hasLocalAcceptanceNow()) co_return TermsOutcome::declined;
  QCoro::Task<TermsOutcome> sending = sendAcceptance(api);
  co_return co_await std::move(sending);
}

QCoro::Task<TermsOutcome> TermsService::sendAcceptance(v2::V2SafetyApi& api) {
  // Once more only when the terms changed between the two requests.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each pass fetches anew: if version A is refused as mismatched, the second pass can send B. A
    // second mismatch ends the loop as unavailable.
    std::string version;
    try {
      QCoro::Task<v2::TermsInfo> fetching = api.fetchTerms();
      version = (co_await std::move(fetching)).version;
    } catch (const v2::SafetyApiException&) {
      co_return TermsOutcome::unavailable;
    }
    bool mismatch = false;
    try {
      QCoro::Task<> accepting = api.acceptTerms(version);
      co_await std::move(accepting);
      co_return TermsOutcome::accepted;
    } catch (const v2::SafetyApiException& e) {
      if (e.error() != "terms_version_mismatch") co_return TermsOutcome::unavailable;
      mismatch = true;
    }
    if (!mismatch) break;
  }
  co_return TermsOutcome::unavailable;
}

}  // namespace qv::safety
