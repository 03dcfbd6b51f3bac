// The noise atlas and the ease table as device images, built once on the
// main thread the first time a program that samples them loads.
#pragma once

#include <memory>

#include "base/async_result.h"

namespace qv::gfx {
class Device;
class Image;
class Sampler;
}  // namespace qv::gfx

namespace qv::fx {

class FxAtlas {
 public:
  FxAtlas(base::Scheduler& scheduler, gfx::Device* device);
  ~FxAtlas();

  // Completes once both images exist. A failed build is forgotten, so the
  // next call tries again, and the failure is passed on.
  base::SharedResult<> ensureLoaded();

  const gfx::Image* atlas() const noexcept;
  const gfx::Image* ease() const noexcept;
  const gfx::Sampler* sampler() const noexcept;

 private:
  struct Gl;
  base::Scheduler* scheduler_;
  gfx::Device* device_;
  std::unique_ptr<Gl> gl_;
  std::optional<base::SharedResult<>> kept_;
};

}  // namespace qv::fx
