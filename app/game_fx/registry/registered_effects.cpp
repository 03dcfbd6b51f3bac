#include "game_fx/registry/registered_effects.h"

namespace qv::fx {

const FxDescriptorList& fxRegisteredEffects() {
  static const FxDescriptorList joined = [] {
    FxDescriptorList list;
    // Reading the lists in this order creates them in this order.
    for (const FxDescriptorList* part :
         {&fxAmbientEffects(), &fxCelebrationEffects(), &fxElementalEffects(), &fxEnergyEffects(),
          &fxMagicEffects(), &fxMaterialEffects(), &fxTouchEffects(), &fxTransitionEffects()}) {
      list.insert(list.end(), part->begin(), part->end());
    }
    return list;
  }();
  return joined;
}

}  // namespace qv::fx
