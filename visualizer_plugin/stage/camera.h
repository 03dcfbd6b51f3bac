// The stage's viewport, render scale and camera, the sizes derived from
// them, the quality defaults applied when the stage is configured, the
// reset of the text layers and the building of a sentence entry from an
// uploaded point cloud.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "visualizer_plugin/renderer/qvv_renderer.h"
#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

void configureViewport(StageState& state, double width, double height, double pixelRatio);
// Keeps the camera and the render scale of the configure.
void resizeViewport(StageState& state, double width, double height, double pixelRatio);
// The render target in pixels (each at least 1), at the camera's detail.
std::pair<int, int> renderTargetSize(const StageState& state);
// The offscreen scene image: at most 960 × 540 (lite 720 × 405) texels and
// 65 % (55 %) of the viewport, times the detail.
std::pair<int, int> simulationImageSize(double width, double height, bool lite, double detail = 1);
// The render thread's step: the render target and the scene image at this
// fraction (0 < detail <= 1; anything else is 1) of their size.
void setDetail(StageState& state, double detail);
// The chemistry grid's side at the current detail: the profile's, halved
// in lite below kHalfGridDetail, where the scene image is narrower than the
// grid and a software rasteriser's frame was mostly the chemistry's passes.
inline constexpr double kHalfGridDetail = 0.25;
int chemistrySideAt(const StageState& state);
// The background field's noise octaves: five, three in lite, two in lite
// at the lowest steps (below kFewerOctavesDetail), where a software
// rasteriser's frame is mostly the field's noise and the scene image is a
// few dozen texels wide, enlarged ten times and more. What an octave left
// out would add on average goes in instead, so the field keeps its level
// and loses only its finest grain.
inline constexpr double kFewerOctavesDetail = 0.2;
struct FieldOctaves {
  int drawn = 5;
  double leftOutMean = 0;
};
FieldOctaves backgroundOctaves(const StageState& state);

ViewExtent stageViewExtent(const StageState& state);
// Column by column (m[column][row]), clip depth −1 to 1.
std::array<float, 16> projectionMatrix(const StageState& state);
std::array<float, 16> viewMatrix(const StageState& state);

void applyQualityDefaults(StageState& state, bool lite);
void resetLook(StageState& state);
void resetTextLayers(StageState& state);

// Evenly subsamples the points down to the particle budget, keeping their
// order, into world positions with a kind and size drawn per particle.
SentenceEntry buildSentenceEntry(StageState& state, const qvv_text_point* points,
                                 std::size_t pointCount, std::int32_t charCount);

}  // namespace qvv
