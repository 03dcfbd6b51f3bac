// qvv_renderer_recompute_coordinates: checks and copies a sentence upload
// on the caller's thread, then hands it to the renderer under its lock.
#pragma once

#include <cstdint>

#include "visualizer_plugin/renderer/qvv_renderer.h"

namespace qvv {

class Renderer;

inline constexpr std::uint32_t kMaxUploadSentences = 1024;
inline constexpr std::uint32_t kMaxUploadPoints = 1048576;
inline constexpr std::uint32_t kMaxUploadChars = 8192;

// 1 queued, 0 the command queue was full, -1 an invalid upload or no memory
// for its copy (nothing changes then).
std::int32_t uploadText(Renderer& renderer, const qvv_text_upload_item* items,
                        std::uint32_t count) noexcept;

}  // namespace qvv
