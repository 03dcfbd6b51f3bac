/*
 * Tracks connected links by address, announcing changes, and supplies a default policy that plans
 * a WebSocket for every candidate.
 */
#include "v2_client/v2_link_policy.h"

namespace qv::v2 {

void V2LinkStatus::connected(const void* connection) {
  links_.erase(connection);
  links_[connection] = nextLink_++;
  changes_.emit();
}

void V2LinkStatus::disconnected(const void* connection) {
  // A repeated disconnect emits nothing.
  if (links_.erase(connection) != 0) changes_.emit();
}

V2LinkPlan V2LinkPolicy::plan(const QUrl& candidate, proto::AuthKind,
                              const std::optional<QString>&) {
  return {V2LinkPlan::Kind::webSocket, v2ServerKey(candidate)};
}

void V2LinkPolicy::noteAltSvc(const std::string&, const std::optional<std::string>&) {}

void V2LinkPolicy::noteWelcome(const std::string&, uint32_t) {}

std::string v2ServerKey(const QUrl& url) {
  std::string key = url.host().toLower().toStdString();
  if (url.port() >= 0) key += ":" + std::to_string(url.port());
  return key;
}

}  // namespace qv::v2
