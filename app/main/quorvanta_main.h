#pragma once

namespace qv::engine {
class AppHost;
}

namespace qv::app {

// The product's entry: what this product is made of, handed to the
// application core. Returns 0 when the root view is shown.
int quorvantaMain(engine::AppHost* host, int argc, const char* const* argv);

}  // namespace qv::app
