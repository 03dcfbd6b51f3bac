/*
 * Hands each group operation to the HTTP client and returns its answer unchanged. The three
 * requests are coroutines that hold their own pointer to the client, while the last error code is
 * read from it directly when asked.
 */
#include "room_lean/group/http_group_relay.h"

#include <QString>

#include "net/http_lean_relay_api.h"

namespace qv::group {

QCoro::Task<std::optional<app::GroupSeat>> HttpGroupRelay::joinGroup(std::string call) {
  // The client is shared: keep it alive across the request.
  auto api = api_;
  co_return co_await api->joinGroup(QString::fromStdString(call));
}

QCoro::Task<bool> HttpGroupRelay::leaveGroup(std::int64_t groupId) {
  auto api = api_;
  co_return co_await api->leaveGroup(groupId);
}

QCoro::Task<std::optional<app::ForwarderHint>> HttpGroupRelay::forwarderHint() {
  auto api = api_;
  co_return co_await api->forwarderHint();
}

std::optional<std::string> HttpGroupRelay::lastErrorCode() const {
  return api_->lastErrorCode();
}

}  // namespace qv::group
