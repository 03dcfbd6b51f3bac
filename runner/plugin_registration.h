#pragma once

#include <span>
#include <string_view>

#include "engine/plugin_registrar.h"

namespace qv::engine {
class Engine;
}

namespace qv::runner {

// One native plug-in of the executable. A plug-in whose library is not part
// of this build has no registration function and is skipped.
struct PluginEntry {
  std::string_view plugin;         // what it is, for logs
  std::string_view registrarName;  // the name the engine keeps its registrar under
  QvPluginRegisterFunction registerWithRegistrar;
};

// The nine plug-ins in the order they must be registered.
std::span<const PluginEntry> pluginTable();

// Asks the engine for a registrar under each entry's name, in order, and
// hands it to the entry's registration function. Returns how many were
// registered.
int registerPlugins(engine::Engine& engine, std::span<const PluginEntry> table = pluginTable());

}  // namespace qv::runner
