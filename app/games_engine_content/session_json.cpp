/*
 * Reads one member of an action's data as an integer, a text or a boolean. A missing member and
 * one of the wrong type both give nullopt, so callers need a single check.
 */
#include "games_engine_content/session_json.h"

#include "games_core/json_read.h"

namespace qv::games::content {

std::optional<std::int64_t> intArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  return v ? integerOf(*v) : std::nullopt;
}

std::optional<std::string> textArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  return v ? textOf(*v) : std::nullopt;
}

std::optional<bool> boolArg(const Json& data, const char* key) {
  const Json* v = member(data, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace qv::games::content
