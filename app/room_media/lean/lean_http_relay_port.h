#pragma once
// The relay service of the applied server, as peer links use it, over the
// HTTP relay client.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "room_media/lean/lean_transport_host.h"

namespace qv::app {
class HttpLeanRelayApi;
}

namespace qv::room_media {

class HttpLeanRelayPort final : public LeanRelayPort {
 public:
  // api: none while no server is applied; a request then gets no grant.
  explicit HttpLeanRelayPort(std::function<app::HttpLeanRelayApi*()> api);

  QCoro::Task<std::optional<app::LeanRelayGrant>> allocate(std::string fingerprint) override;
  QCoro::Task<bool> release(std::int64_t allocId, base::Millis timeout) override;

 private:
  std::function<app::HttpLeanRelayApi*()> api_;
};

}  // namespace qv::room_media
