// Makes each community server record that this member accepted its current
// terms of use, sending the acceptance when the user accepted the terms on
// this device; and answers whether the local acceptance is current.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/lifetime_guard.h"

namespace qv::terms {
class TermsStore;
}
namespace qv::v2 {
class V2SafetyApi;
}

namespace qv::safety {

enum class TermsOutcome { accepted, declined, unavailable };
// "accepted", "declined", "unavailable".
std::string_view outcomeName(TermsOutcome outcome) noexcept;

class TermsService {
 public:
  // The key of the current server: its resolved server id, else its id.
  using ServerKey = std::function<std::optional<std::string>()>;

  TermsService(v2::V2SafetyApi& defaultApi, ServerKey currentServerKey, terms::TermsStore& store);
  ~TermsService();
  TermsService(const TermsService&) = delete;
  TermsService& operator=(const TermsService&) = delete;

  // Without an api: the default one, and callers at the same time share one
  // run of requests. Without a key: the current server's. A key found
  // accepted is not asked again during this run; failures of the safety
  // requests give unavailable, other failures reach the caller.
  QCoro::Task<TermsOutcome> ensureServerAccepted(v2::V2SafetyApi* api = nullptr,
                                                 std::optional<std::string> key = std::nullopt);
  bool hasLocalAcceptanceNow() const;
  QCoro::Task<bool> ensureLocalAccepted();
  terms::TermsStore& termsStore() const { return store_; }

 private:
  struct Flight;
  QCoro::Task<TermsOutcome> shared();
  QCoro::Task<TermsOutcome> ensureServer(v2::V2SafetyApi& api);
  QCoro::Task<TermsOutcome> sendAcceptance(v2::V2SafetyApi& api);

  v2::V2SafetyApi& defaultApi_;
  ServerKey currentServerKey_;
  terms::TermsStore& store_;
  std::set<std::string> acceptedServers_;
  std::shared_ptr<Flight> inFlight_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::safety
