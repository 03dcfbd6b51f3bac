// Member names of a JSON object in their written order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qv::conv {

inline std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace qv::conv
