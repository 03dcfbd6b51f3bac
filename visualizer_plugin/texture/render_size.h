// The size the render thread draws at.
#pragma once

#include <cstdint>
#include <optional>

#include "visualizer_plugin/renderer/qvv_renderer.h"
#include "visualizer_plugin/texture/engine_table.h"

namespace qvv {

struct RenderSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const RenderSize&, const RenderSize&) = default;
};

inline constexpr int kMaxRenderSide = 8192;
// The stage record's pixel ratio is capped here until the engine has a
// stage of its own.
inline constexpr float kMaxRecordRatio = 1.75f;

// The engine's stage when it has one (stage non-null); else the stage
// record when it is configured with a size; else the size the UI engine
// last asked for, where a side below 2 means nothing is drawn (nullopt).
// Each side is clamped to 1..8192.
std::optional<RenderSize> chooseRenderSize(const EngineStageSize* stage,
                                           const qvv_stage_record* record,
                                           std::uint32_t wantedWidth, std::uint32_t wantedHeight);

// The size a frame drawn at `drawn` is handed to the view at: the size the
// view asked for when that is at least the drawn size on both sides (the
// render thread enlarges it), else the drawn size.
RenderSize shownSize(const RenderSize& drawn, std::uint32_t wantedWidth,
                     std::uint32_t wantedHeight);

}  // namespace qvv
