// The default mappings from sources to the actuators of connected toys,
// rebuilt whenever the engine is asked to remap.
#pragma once

#include <vector>

#include "toys/core/mapping.h"
#include "toys/core/signal_source.h"
#include "toys/core/toy_model.h"

namespace qv::toys {

class AutoMapper {
 public:
  // For every connected toy, feature and source (in the mixer's order): the
  // source's signal named like the actuator (bipolar for rotate), then the
  // signals its kind offers for the feature's kind.
  std::vector<Mapping> build(const std::vector<ToyDevice>& devices,
                             const std::vector<const SignalSource*>& sources) const;
};

}  // namespace qv::toys
