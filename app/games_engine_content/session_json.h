#pragma once
// Small JSON helpers shared by the conversation games' views and restores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/json.h"

namespace qv::games::content {

template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// An ordered map of player id to value, in the order given.
template <class Pairs>
Json mapOf(const Pairs& pairs) {
  Json j = Json::object();
  for (const auto& [k, v] : pairs) j[k] = v;
  return j;
}

// The data member of an action as an integer (never a real or a text).
std::optional<std::int64_t> intArg(const Json& data, const char* key);
// The data member as a text.
std::optional<std::string> textArg(const Json& data, const char* key);
// The data member as a boolean.
std::optional<bool> boolArg(const Json& data, const char* key);

}  // namespace qv::games::content
