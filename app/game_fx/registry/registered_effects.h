// The effects registered by the effect package's eight categories, beside
// the catalogue's built-ins. Each list is built on its first read and lives
// for the process.
#pragma once

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

const FxDescriptorList& fxAmbientEffects();
const FxDescriptorList& fxCelebrationEffects();
const FxDescriptorList& fxElementalEffects();
const FxDescriptorList& fxEnergyEffects();
const FxDescriptorList& fxMagicEffects();
const FxDescriptorList& fxMaterialEffects();
const FxDescriptorList& fxTouchEffects();
const FxDescriptorList& fxTransitionEffects();

// The eight lists joined, ambient to transition (99 effects).
const FxDescriptorList& fxRegisteredEffects();

}  // namespace qv::fx
