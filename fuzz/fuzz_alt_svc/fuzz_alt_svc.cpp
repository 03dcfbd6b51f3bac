// Reads arbitrary text as an "alt-svc" value; an offer must name a port in
// range and a max age within its bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "v2_client/quic/alt_svc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto offer = qv::v2::parseAltSvc(text);
  if (!offer) return 0;
  if (offer->port == 0 || offer->maxAgeS < 0 || offer->maxAgeS > qv::v2::kMaxOfferMaxAgeS) {
    std::fprintf(stderr, "fuzz_alt_svc: offer out of bounds\n");
    std::abort();
  }
  if (text.find(qv::v2::kQuicAltSvcToken) == std::string_view::npos) {
    std::fprintf(stderr, "fuzz_alt_svc: an offer without the token\n");
    std::abort();
  }
  return 0;
}
