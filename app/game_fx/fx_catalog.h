// Every effect the application knows: the seventeen built-ins, then the
// effects the categories register.
#pragma once

#include <string_view>

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

class FxCatalog {
 public:
  // The built-ins followed by every registered effect (116 in all).
  static const FxDescriptorList& registered();
  // The effect of that name, or null; of two entries with one name the
  // later wins.
  static const FxDescriptor* byName(std::string_view name);
  // Only the seventeen built-ins.
  static const FxDescriptorList& builtIns();
};

}  // namespace qv::fx
