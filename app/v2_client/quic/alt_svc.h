#pragma once
// The QUIC offer in an "alt-svc" header: qv-v2q/1="[host]:port"; ma=seconds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::v2 {

inline constexpr std::string_view kQuicAltSvcToken = "qv-v2q/1";
inline constexpr int64_t kDefaultOfferMaxAgeS = 86400;
inline constexpr int64_t kMaxOfferMaxAgeS = 604800;

struct AltSvcOffer {
  int64_t maxAgeS = kDefaultOfferMaxAgeS;  // 0 to 604,800
  uint16_t port = 0;                       // 1 to 65,535
  bool operator==(const AltSvcOffer&) const = default;
};

// The first occurrence of the token with a valid port; the authority's host
// is ignored (QUIC goes to the candidate's own host).
std::optional<AltSvcOffer> parseAltSvc(std::optional<std::string_view> text);

}  // namespace qv::v2
