// The terms check of a server that is about to become the applied one: over
// a connection opened for that server alone, closed again afterwards.
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "safety/terms_service.h"

namespace qv::v2 {
class BlockService;
class ReportService;
class V2Connection;
}  // namespace qv::v2

namespace qv::safety {

// A listed server, as far as its terms check needs it.
struct ServerTermsEntry {
  std::string id;
  std::optional<std::string> resolvedServerId;
  std::string displayName;
  QUrl endpoint;  // its web origin: scheme, host, port

  // The terms key: the resolved server id, else the id.
  std::string wireId() const { return resolvedServerId ? *resolvedServerId : id; }
};

struct ServerTermsGate {
  TermsService& terms;
  // A new connection to the entry's server with its member credentials,
  // not started yet.
  std::function<std::unique_ptr<v2::V2Connection>(const ServerTermsEntry&)> open;
  std::function<void(const std::string&)> log;
  // Whether the entry is the applied server (the selected one while none is).
  std::function<bool(const ServerTermsEntry&)> isApplied;
  v2::BlockService* blocks = nullptr;
  v2::ReportService* reports = nullptr;
  base::Millis requestTimeout{10000};

  // Writes "Server terms of <name>: <outcome>." to the log; on accepted for
  // the applied server pulls the block list and retries queued reports.
  // A failure of the check reaches the caller after the connection closed.
  QCoro::Task<TermsOutcome> check(ServerTermsEntry entry);
};

}  // namespace qv::safety
