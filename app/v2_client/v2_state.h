// The states and events of a server connection, as its users see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "v2_client/v2_failure.h"

namespace qv::v2 {

struct V2Connecting {
  bool operator==(const V2Connecting&) const = default;
};

struct V2Ready {
  proto::SysWelcome welcome;
  bool first = false;  // the first welcome this connection object received
};

struct V2Reconnecting {
  unsigned attempt = 1;
  base::Millis delay{0};
  bool draining = false;
  bool operator==(const V2Reconnecting&) const = default;
};

struct V2Closed {
  V2Failure failure;
  bool operator==(const V2Closed&) const = default;
};

using V2State = std::variant<V2Connecting, V2Ready, V2Reconnecting, V2Closed>;

std::string toString(const V2State& state);

// The server refused the user.
struct V2Refusal {
  std::string reason;  // "account_required", "banned", "kicked", "revoked", "dev_only_account"
  std::optional<int64_t> untilMs;
  std::string toString() const { return "V2Refusal(" + reason + ")"; }
  bool operator==(const V2Refusal&) const = default;
};

struct V2UnreadableFrame {
  unsigned channel = 0;
  unsigned type = 0;
  bool unknown = false;  // false: a known message that was malformed
  std::string toString() const;
  bool operator==(const V2UnreadableFrame&) const = default;
};

struct V2InboundAudio {
  proto::AudioFrame frame;
  uint32_t seq = 0;
};

// A frame that the connection accepted: past the sequence check, on the
// current carrier. `message` is empty when the body did not parse; `error`
// then says why.
struct V2InboundFrame {
  proto::Header header;
  proto::AnyMessage message;
  std::string error;
};

struct PrimaryHostNotice {
  std::string primary;
  std::vector<std::string> hosts;
  bool operator==(const PrimaryHostNotice&) const = default;
};

}  // namespace qv::v2
