/*
 * Turns the relay service's JSON into checked value types. The small readers give none for a
 * missing member or a wrong type, and each fromJson() decides what that means: a required field
 * rejects the whole value, an optional one stays unset or takes a default. Range and format checks
 * run before the narrowing casts and the token decoding that rely on them.
 */
#include "net/relay_types.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string_view>

namespace qv::app {

namespace {

// The largest 24-bit value, 2^24 - 1. Ids are checked against it before they are cast to 32 bits,
// so the cast cannot truncate.
constexpr std::int64_t kMaxRelayId = 16'777'215;

// The pointer refers into obj and is valid only while obj lives unchanged. A member that is
// present but null gives a non-null pointer; the typed readers then reject it.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integerOf(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  // Numbers stored as floating point are refused, so 5.0 gives none although 5 is accepted.
  if (!v || !v->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would turn negative in the conversion: 2^63 would become
  // -2^63 and slip under upper limits.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::string> textOf(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> boolOf(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

bool isPort(std::string_view s) {
  // The length limit keeps the sum at 99,999 or less, so it cannot overflow. Leading zeros pass:
  // "00080" is port 80, while "65536" fails the range check.
  if (s.empty() || s.size() > 5) return false;
  int port = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

bool isEndpoint(std::string_view s) {
  if (s.empty()) return false;
  // Bracketed form: in "[ab]:80" close is 3, the colon must follow at index 4 and the port starts
  // at 5. close > 1 refuses empty brackets.
  if (s.front() == '[') {
    const auto close = s.find(']');
    return close != std::string_view::npos && close > 1 && close + 1 < s.size() &&
           s[close + 1] == ':' && isPort(s.substr(close + 2));
  }
  const auto colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto host = s.substr(0, colon);
  // The split was at the last colon, so another one in the host means an IPv6 literal without
  // brackets, which is refused.
  for (char c : host) {
    if (c == ':' || std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return isPort(s.substr(colon + 1));
}

}  // namespace

std::optional<ForwarderHint> ForwarderHint::fromJson(const nlohmann::json& value) {
  auto available = boolOf(value, "available");
  if (!available) return std::nullopt;
  ForwarderHint hint;
  hint.available = *available;
  hint.meshMax = integerOf(value, "meshMax");
  hint.maxMembers = integerOf(value, "maxMembers");
  hint.loudest = integerOf(value, "loudest");
  return hint;
}

std::optional<LeanRelayGrant> LeanRelayGrant::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto relayAddr = textOf(value, "relayAddr");
  auto allocId = integerOf(value, "allocId");
  const auto* legs = member(value, "legToken");
  // The address only has to be a text here; its form is not checked.
  if (!relayAddr || !allocId || *allocId < 1 || *allocId > kMaxRelayId) return std::nullopt;
  if (!legs || !legs->is_array() || legs->size() != 2) return std::nullopt;
  LeanRelayGrant grant;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& leg = (*legs)[i];
    if (!leg.is_string() || !isHex32(leg.get_ref<const std::string&>())) return std::nullopt;
    std::string lower = leg.get<std::string>();
    // Lower-casing gives each token one spelling, so grants that differ only in digit case compare
    // equal.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    grant.legTokens[i] = std::move(lower);
  }
  grant.relayAddr = std::move(*relayAddr);
  grant.allocId = static_cast<std::uint32_t>(*allocId);
  grant.expiry = integerOf(value, "expiry");
  const auto* stream = member(value, "stream");
  // Only the presence of an object matters; its contents are not read.
  grant.stream = stream && stream->is_object();
  return grant;
}

std::optional<GroupSeat> GroupSeat::fromJson(const nlohmann::json& forwarder,
                                             const nlohmann::json& stream) {
  if (!forwarder.is_object()) return std::nullopt;
  auto relayAddr = textOf(forwarder, "relayAddr");
  auto groupId = integerOf(forwarder, "groupId");
  auto slot = integerOf(forwarder, "slot");
  auto token = textOf(forwarder, "token");
  if (!relayAddr || !groupId || *groupId < 1 || *groupId > kMaxRelayId) return std::nullopt;
  // The hex check has to precede the decoding below: it ensures 32 digits, for which hexValue()
  // never gives -1.
  if (!slot || *slot < 0 || *slot > 31 || !token || !isHex32(*token)) return std::nullopt;
  GroupSeat seat;
  seat.relayAddr = std::move(*relayAddr);
  seat.groupId = static_cast<std::uint32_t>(*groupId);
  seat.slot = static_cast<std::uint8_t>(*slot);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits make one byte, high digit first: "a3" gives 10 * 16 + 3 = 163.
    seat.token[i] =
        static_cast<std::uint8_t>(hexValue((*token)[2 * i]) * 16 + hexValue((*token)[2 * i + 1]));
  }
  seat.expiry = integerOf(forwarder, "expiry");
  seat.maxMembers = integerOf(forwarder, "maxMembers").value_or(25);
  seat.loudest = integerOf(forwarder, "loudest");
  seat.meshMax = integerOf(forwarder, "meshMax");
  seat.created = boolOf(forwarder, "created").value_or(false);
  seat.rejoined = boolOf(forwarder, "rejoined").value_or(false);
  seat.audioClass = textOf(forwarder, "audioClass");
  seat.selection = textOf(forwarder, "selection");
  // A missing or malformed stream endpoint does not cost the seat; streamEndpoint just stays
  // unset.
  if (auto endpoint = textOf(stream, "endpoint"); endpoint && isEndpoint(*endpoint)) {
    seat.streamEndpoint = std::move(*endpoint);
  }
  return seat;
}

std::optional<HostPort> GroupSeat::hostPort(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view s = *text;
  std::string_view host;
  std::string_view port;
  const auto close = s.find(']');
  if (!s.empty() && s.front() == '[' && close != std::string_view::npos) {
    // The brackets are stripped: "[ab]:80" gives host "ab" and port 80.
    host = s.substr(1, close - 1);
    const auto colon = s.find(':', close);
    if (colon == std::string_view::npos) return std::nullopt;
    port = s.substr(colon + 1);
  } else {
    const auto colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  if (host.empty() || !isPort(port)) return std::nullopt;
  std::uint16_t value = 0;
  // isPort() has already limited the text to digits worth at most 65,535, so no step overflows 16
  // bits.
  for (char c : port) value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  return HostPort{std::string(host), value};
}

std::string LeanRelayGrant::toString() const {
  return "LeanRelayGrant(addr: " + relayAddr + ", id: " + std::to_string(allocId) + ", tokens: ..)";
}

std::string GroupSeat::toString() const {
  return "GroupSeat(addr: " + relayAddr + ", group: " + std::to_string(groupId) +
         ", slot: " + std::to_string(slot) + ", token: ..)";
}

std::optional<std::string> relayErrorCode(const nlohmann::json& value) {
  // An "error" that is not an object, such as a plain text, gives none because textOf() looks up
  // members only in objects.
  const auto* error = member(value, "error");
  if (!error) return std::nullopt;
  return textOf(*error, "code");
}

}  // namespace qv::app
