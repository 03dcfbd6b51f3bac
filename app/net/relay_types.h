#pragma once
// Values of the server's relay service as the realtime layer uses them.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::app {

// What an allocation reply says about the server-forwarded group service.
struct ForwarderHint {
  bool available = false;
  std::optional<std::int64_t> meshMax;
  std::optional<std::int64_t> maxMembers;
  std::optional<std::int64_t> loudest;

  // None unless value is an object whose "available" is a boolean.
  static std::optional<ForwarderHint> fromJson(const nlohmann::json& value);
  bool operator==(const ForwarderHint&) const = default;
};

// A relay allocation for one peer link.
struct LeanRelayGrant {
  std::string relayAddr;
  std::uint32_t allocId = 0;             // 1..16,777,215
  std::array<std::string, 2> legTokens;  // 32 hexadecimal digits each, lower case
  std::optional<std::int64_t> expiry;
  bool stream = false;  // the grant advertises the stream carrier

  static std::optional<LeanRelayGrant> fromJson(const nlohmann::json& value);
  // "LeanRelayGrant(addr: …, id: …, tokens: ..)": the tokens never appear.
  std::string toString() const;
  bool operator==(const LeanRelayGrant&) const = default;
};

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// A seat in the server-forwarded group of a call.
struct GroupSeat {
  std::string relayAddr;
  std::uint32_t groupId = 0;  // 1..16,777,215
  std::uint8_t slot = 0;      // 0..31
  std::array<std::uint8_t, 16> token{};
  std::optional<std::int64_t> expiry;
  std::int64_t maxMembers = 25;
  std::optional<std::int64_t> loudest;
  std::optional<std::int64_t> meshMax;
  bool created = false;  // only when the reply says exactly true
  bool rejoined = false;
  std::optional<std::string> audioClass;
  std::optional<std::string> selection;
  std::optional<std::string> streamEndpoint;  // host:port or [address]:port

  // forwarder: the reply's "forwarder" member; stream: its "stream" member.
  static std::optional<GroupSeat> fromJson(const nlohmann::json& forwarder,
                                           const nlohmann::json& stream);
  // Host and port of the UDP endpoint and of the stream endpoint.
  std::optional<HostPort> endpoint() const { return hostPort(relayAddr); }
  std::optional<HostPort> streamHostPort() const { return hostPort(streamEndpoint); }
  // "host:port" or "[address]:port": a host that is not empty and a port
  // from 1 to 65,535; none otherwise.
  static std::optional<HostPort> hostPort(const std::optional<std::string>& text);
  // The token is never printed.
  std::string toString() const;
  bool operator==(const GroupSeat&) const = default;
};

// json["error"]["code"] when it is a text.
std::optional<std::string> relayErrorCode(const nlohmann::json& value);

}  // namespace qv::app
