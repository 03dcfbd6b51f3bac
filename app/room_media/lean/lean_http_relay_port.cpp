/*
 * Passes relay requests on to the HTTP client that a stored getter returns. The getter is asked
 * again for each request, so a client that was replaced in between is picked up. With no getter or
 * no client, the request ends without contacting anything.
 */
#include "room_media/lean/lean_http_relay_port.h"

#include <QString>

#include <utility>

#include "net/http_lean_relay_api.h"

namespace qv::room_media {

HttpLeanRelayPort::HttpLeanRelayPort(std::function<app::HttpLeanRelayApi*()> api)
    : api_(std::move(api)) {}

QCoro::Task<std::optional<app::LeanRelayGrant>> HttpLeanRelayPort::allocate(
    std::string fingerprint) {
  app::HttpLeanRelayApi* api = api_ ? api_() : nullptr;
  if (!api) co_return std::nullopt;
  auto asking = api->allocate(QString::fromStdString(fingerprint));
  co_return co_await std::move(asking);
}

QCoro::Task<bool> HttpLeanRelayPort::release(std::int64_t allocId) {
  app::HttpLeanRelayApi* api = api_ ? api_() : nullptr;
  if (!api) co_return false;
  auto releasing = api->release(allocId);
  co_return co_await std::move(releasing);
}

}  // namespace qv::room_media
