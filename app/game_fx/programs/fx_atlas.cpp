/*
 * Uploads the generated noise and ease bytes as two images and makes one sampler that serves both.
 * The first ensureLoaded does the whole build inside the call and keeps its result for later
 * callers. The three accessors answer from gl_, so they turn from null to usable together, and
 * only after a build has succeeded.
 */
#include "game_fx/programs/fx_atlas.h"

#include <stdexcept>

#include "game_fx/programs/fx_atlas_gen.h"
#include "gfx_kit/device.h"
#include "gfx_kit/resources.h"

namespace qv::fx {

struct FxAtlas::Gl {
  gfx::Image atlas;
  gfx::Image ease;
  gfx::Sampler sampler;
};

FxAtlas::FxAtlas(base::Scheduler& scheduler, gfx::Device* device)
    : scheduler_(&scheduler), device_(device) {}
FxAtlas::~FxAtlas() = default;

base::SharedResult<> FxAtlas::ensureLoaded() {
  if (kept_) return *kept_;
  base::SharedResult<> result(*scheduler_);
  // Later calls are answered with this copy, so it has to share its state with the result
  // completed below.
  kept_ = result;
  try {
    if (device_ == nullptr) throw std::runtime_error("no GL device");
    // Built in a local and moved to gl_ only once both images are valid: a throw halfway releases
    // what was made and leaves the accessors at null.
    auto gl = std::make_unique<Gl>();
    // Rows go up as stored: texture coordinate v = r / 256 reads row r.
    const auto atlasBytes = FxAtlasGen::noiseAtlas();
    gl->atlas = gfx::Image(*device_, {.width = FxAtlasGen::kAtlasSize,
                                      .height = FxAtlasGen::kAtlasSize,
                                      .data = atlasBytes.data(),
                                      .label = "fx-noise-atlas"});
    if (!gl->atlas.valid()) throw std::runtime_error("the noise atlas image was refused");
    const auto easeBytes = FxAtlasGen::easeLut();
    gl->ease = gfx::Image(*device_, {.width = FxAtlasGen::kEaseWidth,
                                     .height = FxAtlasGen::kEaseRows,
                                     .data = easeBytes.data(),
                                     .label = "fx-ease-table"});
    if (!gl->ease.valid()) throw std::runtime_error("the ease table image was refused");
    gl->sampler = gfx::Sampler(*device_, gfx::Filter::nearest, "fx-nearest");
    gl_ = std::move(gl);
    result.complete();
  } catch (...) {
    // Emptied before fail, so whatever reacts to the failure already finds no kept result.
    kept_.reset();
    result.fail(std::current_exception());
  }
  return result;
}

const gfx::Image* FxAtlas::atlas() const noexcept {
  return gl_ ? &gl_->atlas : nullptr;
}
const gfx::Image* FxAtlas::ease() const noexcept {
  return gl_ ? &gl_->ease : nullptr;
}
const gfx::Sampler* FxAtlas::sampler() const noexcept {
  return gl_ ? &gl_->sampler : nullptr;
}

}  // namespace qv::fx
