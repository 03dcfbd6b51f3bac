#pragma once
// Typed reads of action data for the games' rules: a wrong type is a
// refusal, never an exception.
#include <cstdint>
#include <optional>
#include <string>

#include "games_core/errors.h"
#include "games_core/json.h"
#include "games_core/json_read.h"

namespace qv::games {

inline std::optional<std::int64_t> intArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  return v ? integerOf(*v) : std::nullopt;
}

inline std::optional<bool> boolArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

inline std::optional<std::string> textArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  return v ? textOf(*v) : std::nullopt;
}

// A stored generator state of zero is the generator's fixed point: no deal
// reaches it, and a session restored with it would draw zeros forever.
inline void refuseZeroRng(const Json& snapshot, const char* what) {
  if (readRng(snapshot) == 0) throw FormatError(what);
}

}  // namespace qv::games
