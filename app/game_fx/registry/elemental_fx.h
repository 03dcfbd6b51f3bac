// The elemental effects' table: each effect with a display label, tags, the
// palette roles of its two colours and a weight. Its descriptors are the
// very objects of the elemental effect list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

struct ElementalFxEntry {
  const FxDescriptor* descriptor = nullptr;
  std::string label;
  std::vector<std::string> tags;
  FxRolePair roles;
  double weight = 0;
};

class ElementalFx {
 public:
  static const std::vector<ElementalFxEntry>& table();
  // The entry whose effect has this name, or null.
  static const ElementalFxEntry* entry(std::string_view name);
  static std::optional<FxRolePair> pairFor(std::string_view name);
};

}  // namespace qv::fx
