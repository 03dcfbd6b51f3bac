/*
 * Joins the shader root, an optional subdirectory and the effect's name into an asset path,
 * without checking that the file exists. For a name "glow" with quality variants, quality index 2
 * ends in "glow_q2.frag".
 */
#include "game_fx/programs/fx_asset_paths.h"

namespace qv::fx {

namespace {

std::string shaderDirOf(const FxDescriptor& descriptor) {
  std::string dir = kFxShaderRoot;
  if (!descriptor.shaderDir.empty()) dir += "/" + descriptor.shaderDir;
  return dir;
}

}  // namespace

std::string fxAsset(const FxDescriptor& descriptor) {
  return shaderDirOf(descriptor) + "/" + descriptor.name + ".frag";
}

std::string fxAssetFor(const FxDescriptor& descriptor, FxQuality quality) {
  if (!descriptor.qualityVariants) return fxAsset(descriptor);
  return shaderDirOf(descriptor) + "/" + descriptor.name + "_q" +
         std::to_string(fxQualityIndex(quality)) + ".frag";
}

}  // namespace qv::fx
