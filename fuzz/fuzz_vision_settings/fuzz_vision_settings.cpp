// A stored settings document or an auto-tune report as anything may have
// left it: the readers must answer values inside their bounds, and what
// they answer must read back unchanged from its own JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vision/model/json_text.h"
#include "vision/model/tracking_settings.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::tracking::BallParams;
  using qv::tracking::CameraSettings;
  const auto doc =
      qv::tracking::parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  const qv::tracking::Json empty;
  const auto at = [&](const char* key) -> const qv::tracking::Json& {
    if (!doc->is_object()) return empty;
    const auto it = doc->find(key);
    return it == doc->end() ? empty : *it;
  };

  const BallParams params = BallParams::fromJson(at("params"));
  check(params.satMin >= 0 && params.satMin <= 0.95);
  check(params.width >= 32 && params.width <= 640);
  check(params.zoom >= 1 && params.zoom <= 8);
  for (const auto& s : params.slots) check(s.tol >= 2 && s.tol <= 90 && s.hue >= 0 && s.hue <= 360);
  check(BallParams::fromJson(params.toJson()) == params);
  (void)params.slots[0].name();

  const CameraSettings camera = CameraSettings::fromJson(at("camera"));
  check(camera.width >= 160 && camera.width <= 1920 && camera.fps >= 5 && camera.fps <= 120);
  check(CameraSettings::fromJson(camera.toJson()) == camera);

  // A report's proposal is taken as it is, but the crop stays in the frame.
  const BallParams tuned = params.applyAutotune(at("settings"));
  const auto w = tuned.crop();
  check(w.left >= -1e-9 && w.top >= -1e-9 && w.left + w.size <= 1 + 1e-9);
  (void)tuned.toJson().dump();
  return 0;
}
