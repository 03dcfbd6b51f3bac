// Toy control maps of feature modules <-> the live room's binary toy
// messages. Stateless; nothing here throws: what cannot be mapped is
// reported as nothing and dropped by the session.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "feature_api/json.h"
#include "proto_v2/families/toy.h"

namespace qv::session {

// What the session hands to the extension channel as a rejection.
struct ToyRejection {
  std::string kind;    // the refused message's type name
  std::string reason;  // "unknown_kind", ... "rejected"
};

struct DecodedToyMessage {
  std::string from;       // the sender's participant id
  feature::Json message;  // the module map, "type" set
};

class ToyV2Wire {
 public:
  static constexpr std::size_t kBallSize = 31;
  static constexpr std::size_t kMaxPayload = 8192;
  using BallSample = std::array<std::uint8_t, kBallSize>;

  static std::optional<proto::ToyMsg> encode(std::uint16_t roomRef,
                                             const feature::Json& message) noexcept;
  static std::optional<DecodedToyMessage> decode(const proto::ToyMsg& message) noexcept;
  static std::string_view typeOf(proto::ToyKind kind) noexcept;
  static std::optional<proto::ToyKind> kindOf(std::string_view type) noexcept;
  static ToyRejection rejectionOf(const proto::ToyRejected& rejected);

  // A ball sample with a value that is not finite is neither built nor read:
  // a peer's toy would be driven by garbage.
  static std::optional<BallSample> encodeBall(const feature::Json& message) noexcept;
  static std::optional<feature::Json> decodeBall(std::span<const std::uint8_t> payload) noexcept;
};

}  // namespace qv::session
