// The QUIC offer read from "alt-svc" header values.
#include <gtest/gtest.h>

#include "v2_client/quic/alt_svc.h"

namespace qv::v2 {
namespace {

// An expected offer is {max age in seconds, port}. Without an ma the age is 86400, and a larger
// one is cut to 604800 even when its digits overflow an integer. An invalid port skips just its
// own alternative: ":x" is passed over and the next entry gives {10, 5001}.
TEST(AltSvc, ReadsTheFirstValidQuicOffer) {
  const struct {
    const char* text;
    std::optional<AltSvcOffer> offer;
  } cases[] = {
      {"h3=\":443\"; ma=60, qv-v2q/1=\":4433\"; ma=3600", AltSvcOffer{3600, 4433}},
      {"qv-v2q/1=\"quic.example.com:7000\"", AltSvcOffer{86400, 7000}},
      {"qv-v2q/1=\":0\"", std::nullopt},
      {"qv-v2q/1=\":70000\"", std::nullopt},
      {"qv-v2q/1=\":5000\"; ma=9999999", AltSvcOffer{604800, 5000}},
      {"qv-v2q/1=\":5000\"; ma=99999999999999999999999999", AltSvcOffer{604800, 5000}},
      {"qv-v2q/1 = \":5000\" ; persist=1; ma = 0", AltSvcOffer{0, 5000}},
      {"qv-v2q/1=\"8443\"", AltSvcOffer{86400, 8443}},
      // The max age of one alternative does not leak into the next.
      {"qv-v2q/1=\":5000\", h3=\":443\"; ma=60", AltSvcOffer{86400, 5000}},
      {"qv-v2q/1=\":x\", qv-v2q/1=\":5001\"; ma=10", AltSvcOffer{10, 5001}},
      {"qv-v2q/1=\":-5\"", std::nullopt},
      {"qv-v2q/1=\":5000", std::nullopt},
      {"qv-v2q/1=:5000", std::nullopt},
      {"h3=\":443\"", std::nullopt},
      {"clear", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAltSvc(std::string_view(c.text)), c.offer) << c.text;
  // A missing header is a different input from the empty string above; both give no offer.
  EXPECT_EQ(parseAltSvc(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qv::v2
