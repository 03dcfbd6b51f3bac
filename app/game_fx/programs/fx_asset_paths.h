// Where an effect's fragment program lies among the application's assets.
#pragma once

#include <string>

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

inline constexpr const char* kFxShaderRoot = "packages/quorvanta_game_fx/shaders";

// The one file of the effect: the directory, its name, ".frag".
std::string fxAsset(const FxDescriptor& descriptor);
// The file for a quality: "_q0".."_q2" before ".frag" when the effect has
// variants per quality, else fxAsset.
std::string fxAssetFor(const FxDescriptor& descriptor, FxQuality quality);

}  // namespace qv::fx
