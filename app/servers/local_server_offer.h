#pragma once
// The offer a local test server writes into local-server.json, turned into
// an invite link of the application's scheme.
#include <optional>
#include <string>
#include <string_view>

namespace qv::servers {

inline constexpr std::size_t kLocalOfferMaxBytes = 16384;

struct LocalServerOffer {
  std::string localKey;  // "local-" + server id
  std::string link;

  // None for anything but a version-1 offer on http://localhost or
  // http://127.0.0.1 whose first standard element is usable.
  static std::optional<LocalServerOffer> parse(std::string_view text);
  bool operator==(const LocalServerOffer&) const = default;
};

}  // namespace qv::servers
