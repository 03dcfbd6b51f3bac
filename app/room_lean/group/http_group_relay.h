#pragma once
// The group operations of the relay HTTP client, for the call engine.
#include <memory>

#include "room_lean/group/lean_group_media.h"

namespace qv::app {
class HttpLeanRelayApi;
}

namespace qv::group {

class HttpGroupRelay final : public GroupRelay {
 public:
  explicit HttpGroupRelay(std::shared_ptr<app::HttpLeanRelayApi> api) : api_(std::move(api)) {}

  QCoro::Task<std::optional<app::GroupSeat>> joinGroup(std::string call) override;
  QCoro::Task<bool> leaveGroup(std::int64_t groupId) override;
  QCoro::Task<std::optional<app::ForwarderHint>> forwarderHint() override;
  std::optional<std::string> lastErrorCode() const override;

 private:
  std::shared_ptr<app::HttpLeanRelayApi> api_;
};

}  // namespace qv::group
