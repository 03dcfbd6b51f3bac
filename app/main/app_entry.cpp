// The application library's one exported symbol, which the engine calls.
#include <type_traits>

#include "engine/app_host.h"
#include "engine/export.h"
#include "main/quorvanta_main.h"

QV_PLUGIN_EXPORT int quorvanta_app_main(qv::engine::AppHost* host, int argc,
                                        const char* const* argv) {
  // No exception may cross into the engine.
  try {
    return qv::app::quorvantaMain(host, argc, argv);
  } catch (...) {
    return 1;
  }
}

static_assert(std::is_same_v<decltype(&quorvanta_app_main), QvAppEntryFunction>,
              "the entry point must have the engine's signature");
