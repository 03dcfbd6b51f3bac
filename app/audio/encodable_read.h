#pragma once
// Reading the plug-in's maps: a key holding exactly true, a key holding text.
#include <string>

#include "engine/encodable_value.h"

namespace qv::audio {

inline bool isTrueAt(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* v = engine::findKey(map, key);
  return v != nullptr && *v == engine::EncodableValue(true);
}

inline const std::string* textAt(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* v = engine::findKey(map, key);
  return v ? v->get<std::string>() : nullptr;
}

}  // namespace qv::audio
