#pragma once

#include <functional>
#include <string>

namespace qv::persistence {

// Where the stores' "[quorvanta] " lines go. They name keys and failures,
// never a secret's value.
using DiagnosticSink = std::function<void(const std::string& line)>;

// The debug console.
DiagnosticSink debugConsole();

}  // namespace qv::persistence
