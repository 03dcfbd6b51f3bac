// Helpers the category registries share.
#pragma once

#include <vector>

#include "game_fx/fx_descriptor.h"

namespace qv::fx::registry {

// Stores addresses, not copies, so storage must outlive the list and must not be resized
// afterwards. An empty storage gives an empty list.
inline FxDescriptorList pointersTo(const std::vector<FxDescriptor>& storage) {
  FxDescriptorList list;
  list.reserve(storage.size());
  for (const FxDescriptor& d : storage) list.push_back(&d);
  return list;
}

inline FxRolePair roles(FxRole first, FxRole second) {
  return {first, second};
}

}  // namespace qv::fx::registry
