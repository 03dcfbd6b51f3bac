#pragma once

namespace qv::engine {
class AppHost;
}

namespace qv::app {

// The built-in server's origin for this run instead of the product's (a
// server origin such as "http://127.0.0.1:8080"; one that does not parse
// leaves the product's).
inline constexpr const char* kLiveOriginVariable = "HUSHLANTERN_LIVE_ORIGIN";
// A PEM file of certificate authorities this run trusts besides the
// system's (a developer's server stack).
inline constexpr const char* kExtraCaVariable = "HUSHLANTERN_EXTRA_CA_FILE";

// The product's entry: what this product is made of, handed to the
// application core. Returns 0 when the root view is shown.
int quorvantaMain(engine::AppHost* host, int argc, const char* const* argv);

}  // namespace qv::app
