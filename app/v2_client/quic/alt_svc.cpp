/*
 * Scans an alt-svc header for the QUIC token and returns the port and lifetime of the first usable
 * offer. An occurrence that is badly formed or has no valid port is passed over and the search
 * goes on behind it, so one bad entry does not hide a good one.
 */
#include "v2_client/quic/alt_svc.h"

namespace qv::v2 {
namespace {

bool isBlank(char c) noexcept {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

size_t skipBlanks(std::string_view s, size_t at) noexcept {
  while (at < s.size() && isBlank(s[at])) ++at;
  return at;
}

// "ma" = digits, first occurrence; the default when there is none.
int64_t maxAgeIn(std::string_view params) noexcept {
  for (size_t at = params.find("ma"); at != std::string_view::npos;
       at = params.find("ma", at + 1)) {
    size_t p = skipBlanks(params, at + 2);
    if (p >= params.size() || params[p] != '=') continue;
    p = skipBlanks(params, p + 1);
    if (p >= params.size() || !isDigit(params[p])) continue;
    int64_t value = 0;
    for (; p < params.size() && isDigit(params[p]); ++p) {
      value = value * 10 + (params[p] - '0');
      // Capping inside the loop also stops the value before a long run of digits could overflow
      // it.
      if (value > kMaxOfferMaxAgeS) return kMaxOfferMaxAgeS;  // also what overflows
    }
    return value;
  }
  return kDefaultOfferMaxAgeS;
}

std::optional<uint16_t> portOf(std::string_view authority) noexcept {
  // The last colon counts, because an IPv6 host has colons of its own: "[::1]:4433" gives 4433.
  // Without a colon the whole text must be the port.
  const size_t colon = authority.rfind(':');
  const std::string_view text =
      colon == std::string_view::npos ? authority : authority.substr(colon + 1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<AltSvcOffer> parseAltSvc(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view s = *text;
  for (size_t at = s.find(kQuicAltSvcToken); at != std::string_view::npos;
       at = s.find(kQuicAltSvcToken, at + 1)) {
    size_t p = skipBlanks(s, at + kQuicAltSvcToken.size());
    if (p >= s.size() || s[p] != '=') continue;
    p = skipBlanks(s, p + 1);
    if (p >= s.size() || s[p] != '"') continue;
    const size_t close = s.find('"', p + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view authority = s.substr(p + 1, close - p - 1);
    // Parameters end at the next comma, so the "ma" of a later offer is not taken for this one.
    const size_t comma = s.find(',', close + 1);
    const std::string_view params = s.substr(
        close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1);
    const auto port = portOf(authority);
    if (!port) continue;
    return AltSvcOffer{maxAgeIn(params), *port};
  }
  return std::nullopt;
}

}  // namespace qv::v2
