#pragma once
// What each side of a peer link offers: transport tokens and the lean
// signalling part.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qv::lean {

struct LeanMediaCaps {
  std::vector<int> frames{20, 40};
  std::vector<std::string> codecs{"opus"};
  int maxKbps = 64;
  std::vector<std::string> further;
  // {"frames": [...], "codecs": [...], "maxKbps": n}
  nlohmann::json toJson() const;
};

// This system sends one fixed value: generation 0, the placeholder word in
// every credential member, no candidates.
struct LeanSignalling {
  static constexpr const char* kPlaceholder = "lantrn";
  int generation = 0;
  std::string ufrag = kPlaceholder;
  std::string pwd = kPlaceholder;
  std::vector<std::string> candidates;
  bool flag = false;
  LeanMediaCaps caps;
  nlohmann::json toJson() const;
};

struct TransportOffer {
  std::vector<std::string> transports;
  std::optional<LeanSignalling> signalling;
  // "lean1" offered and signalling present.
  bool supportsLean() const;
  // The local offer: "lean1" and "dc1" with the fixed signalling.
  static TransportOffer forFlag();
};

}  // namespace qv::lean
