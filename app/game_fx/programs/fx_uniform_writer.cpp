/*
 * Appends header and parameters at the writer's running index and assigns textures to sampler
 * units. The order is begin, header, params, then slots, because the shader finds each part by its
 * position alone.
 */
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx {

// Exactly 16 floats, since parameters are read from float 16 on; the final 1 only fills the fourth
// vec4.
void FxUniformWriter::header(const FxHeader& h) noexcept {
  vec4(h.width, h.height, h.time, h.seed);
  vec4(h.intensity, fxQualityIndex(h.quality), h.reduceMotion ? 1 : 0, h.flashCap);
  vec4(h.primary.r, h.primary.g, h.primary.b, h.light ? 1 : 0);
  vec4(h.secondary.r, h.secondary.g, h.secondary.b, 1);
}

// Values that are missing become zero and surplus ones are ignored, so the slots after them never
// shift.
void FxUniformWriter::params(const FxDescriptor& descriptor,
                             std::span<const double> values) noexcept {
  const int count = paddedParamCount(descriptor);
  for (int i = 0; i < count; ++i) {
    f(static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0.0);
  }
}

// Units are packed from 0: with both textures ease is on unit 1, alone it is on unit 0.
FxSamplerUnits FxUniformWriter::samplerUnitsFor(const FxDescriptor& descriptor) noexcept {
  FxSamplerUnits units;
  if (descriptor.atlas) units.atlas = 0;
  if (descriptor.easeTable) units.ease = descriptor.atlas ? 1 : 0;
  return units;
}

void FxUniformWriter::samplers(const FxDescriptor& descriptor) noexcept {
  if (target_ != nullptr) target_->setSamplerUnits(samplerUnitsFor(descriptor));
}

}  // namespace qv::fx
