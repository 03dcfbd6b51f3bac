#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qv::app {

// One line of a diagnostic history.
struct DiagnosticEntry {
  std::int64_t timeMs = 0;  // wall clock, milliseconds since the Unix epoch
  std::string source;       // the category ("log" for the connection log)
  std::string message;
  // Structured details in insertion order: an object, or null for none.
  nlohmann::ordered_json details;

  bool operator==(const DiagnosticEntry&) const = default;
};

}  // namespace qv::app
