// The messages call participants exchange to drive each other's toys: JSON
// objects with "v" 1, a "type" and the command's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toys/core/consent.h"
#include "toys/core/toy_status.h"

namespace qv::toys {

enum class ControlKind { scalar, rotate, linear };
template <>
struct EnumInfo<ControlKind> {
  static constexpr std::string_view type = "ControlKind";
  static constexpr std::array<std::string_view, 3> names = {"scalar", "rotate", "linear"};
};

enum class RemoteResult { applied, noConsent, rateLimited, stale, unknownTarget, ignored, stopped };
template <>
struct EnumInfo<RemoteResult> {
  static constexpr std::string_view type = "RemoteResult";
  static constexpr std::array<std::string_view, 7> names = {
      "applied", "noConsent", "rateLimited", "stale", "unknownTarget", "ignored", "stopped"};
};

struct ToyStatusCommand {
  std::vector<ToyStatusEntry> devices;
  bool operator==(const ToyStatusCommand&) const = default;
};
struct GrantOfferCommand {
  ControlModes modes;
  bool operator==(const GrantOfferCommand&) const = default;
};
struct GrantAcceptCommand {
  ControlModes modes;
  bool operator==(const GrantAcceptCommand&) const = default;
};
struct GrantRevokeCommand {
  std::optional<ControlModes> modes;  // none: every mode
  bool operator==(const GrantRevokeCommand&) const = default;
};
struct ControlCommand {
  ControlMode mode = ControlMode::onScreen;
  std::string device;  // the target's id on the receiving side
  int feature = 0;
  ControlKind kind = ControlKind::scalar;
  double value = 0;       // level or position
  bool clockwise = true;  // rotate only
  int durationMs = 0;     // linear only
  std::int64_t seq = 0;   // increasing per sequence scope
  bool operator==(const ControlCommand&) const = default;
};
struct StopAllCommand {
  bool operator==(const StopAllCommand&) const = default;
};

class RemoteCommand {
 public:
  using Body = std::variant<ToyStatusCommand, GrantOfferCommand, GrantAcceptCommand,
                            GrantRevokeCommand, ControlCommand, StopAllCommand>;
  static constexpr std::int64_t kMaxSeq = std::int64_t{1} << 52;

  RemoteCommand(Body body) : body_(std::move(body)) {}  // NOLINT: implicit from each command
  RemoteCommand(ToyStatusCommand c) : body_(std::move(c)) {}
  RemoteCommand(GrantOfferCommand c) : body_(std::move(c)) {}
  RemoteCommand(GrantAcceptCommand c) : body_(std::move(c)) {}
  RemoteCommand(GrantRevokeCommand c) : body_(std::move(c)) {}
  RemoteCommand(ControlCommand c) : body_(std::move(c)) {}
  RemoteCommand(StopAllCommand c) : body_(c) {}

  const Body& body() const noexcept { return body_; }
  template <class C>
  const C* as() const noexcept {
    return std::get_if<C>(&body_);
  }
  // "toyStatus", "grantOffer", "grantAccept", "grantRevoke", "control",
  // "stopAll".
  std::string_view type() const noexcept;

  // "v", "type", then the command's members in their fixed order.
  nlohmann::ordered_json toJson() const;
  // The compact JSON text (see dumpCompact).
  std::string encode() const;
  // Throws ToyFormatError; the checks run in a fixed order, the version
  // first.
  static RemoteCommand fromJson(const nlohmann::json& value);

  bool operator==(const RemoteCommand&) const = default;

 private:
  Body body_;
};

}  // namespace qv::toys
