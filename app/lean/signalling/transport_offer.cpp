/*
 * Builds the local transport offer, tests whether an offer allows the lean transport, and renders
 * the signalling part as JSON.
 */
#include "lean/signalling/transport_offer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qv::lean {

nlohmann::json LeanMediaCaps::toJson() const {
  return nlohmann::json{{"frames", frames}, {"codecs", codecs}, {"maxKbps", maxKbps}};
}

// The ufrag and pwd go out twice, inside creds and at the top level; candidates and flag are not
// written.
nlohmann::json LeanSignalling::toJson() const {
  return nlohmann::json{{"gen", generation},
                        {"creds", {{"ufrag", ufrag}, {"pwd", pwd}}},
                        {"caps", caps.toJson()},
                        {"ufrag", ufrag},
                        {"pwd", pwd}};
}

bool TransportOffer::supportsLean() const {
  return signalling && std::find(transports.begin(), transports.end(), "lean1") != transports.end();
}

TransportOffer TransportOffer::forFlag() {
  return TransportOffer{{"lean1", "dc1"}, LeanSignalling{}};
}

}  // namespace qv::lean
