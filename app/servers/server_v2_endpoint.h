#pragma once
// A server entry as the connection client's endpoint.
#include <cstdint>

#include "v2_client/v2_endpoint.h"

namespace qv::servers {

struct ServerEntry;
class ServerOrigin;

QUrl originUrl(const ServerOrigin& origin);
// Built anew each time the connection asks: the alternates depend on now.
v2::V2Endpoint v2Endpoint(const ServerEntry& entry, std::int64_t nowMs);

}  // namespace qv::servers
