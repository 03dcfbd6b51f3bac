/*
 * Answers status queries from the link map, treating an unknown id as connecting. Retries emit a
 * change only while links exist; disposal clears them, so later queries still get an answer.
 */
#include "servers/server_status_service.h"

namespace qv::servers {

ServerStatus ServerStatusService::statusOf(const std::string& id) const {
  const auto it = links_.find(id);
  return it == links_.end() ? ServerStatus{ServerStatusConnecting{}} : it->second;
}

void ServerStatusService::retryNow(const std::string& id) {
  if (disposed_ || links_.count(id) == 0) return;
  changes_.emit();
}

void ServerStatusService::reconnectAll() {
  if (disposed_ || links_.empty()) return;
  changes_.emit();
}

void ServerStatusService::dispose() {
  disposed_ = true;
  links_.clear();
}

}  // namespace qv::servers
