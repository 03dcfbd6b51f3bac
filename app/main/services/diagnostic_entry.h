#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace qv::app {

// One line of a diagnostic history.
struct DiagnosticEntry {
  std::int64_t timeMs = 0;  // wall clock, milliseconds since the Unix epoch
  std::string source;
  std::string message;
  std::map<std::string, std::string> details;

  bool operator==(const DiagnosticEntry&) const = default;
};

}  // namespace qv::app
