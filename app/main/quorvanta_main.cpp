#include "main/quorvanta_main.h"

#include <exception>
#include <string>
#include <vector>

#include "main/run_quorvanta.h"

namespace qv::app {

int quorvantaMain(engine::AppHost* host, int argc, const char* const* argv) {
  if (host == nullptr) return 1;
  QuorvantaAppProps props;
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) props.arguments.emplace_back(argv[i] ? argv[i] : "");
  }
  return runQuorvanta(*host, std::move(props)) != nullptr ? 0 : 1;
}

}  // namespace qv::app
