/*
 * Derives every size the stage draws at from the viewport, the lite flag and the camera's detail,
 * and resets the look, quality limits and text layers to their starting values. All viewport
 * changes pass through one helper, so aspect, scene size and world size stay in step. Quality
 * defaults have to be applied before the text layers are reset, because the layers take their
 * length from the particle budget. Sentence entries rely on the viewport as well, since pixels are
 * scaled to world units by its current extent.
 */
#include "visualizer_plugin/stage/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvv {

namespace {

double atLeastOne(double v) {
  return v >= 1 ? v : 1;  // NaN too
}

Vec3 rgb255(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0};
}

// Width and height are held at 1 or more so that the divisions below have a usable divisor. The
// aspect must be stored before stageViewExtent is called, because that reads it back from the
// camera. The pixel ratio is kept as given, so setDetail can pass it in again.
void setViewport(StageState& state, double width, double height, double pixelRatio) {
  state.width = atLeastOne(width);
  state.height = atLeastOne(height);
  state.pixelRatio = pixelRatio;
  state.camera.aspect = state.width / state.height;
  const auto [sw, sh] =
      simulationImageSize(state.width, state.height, state.lite, state.camera.detail);
  state.sceneWidth = sw;
  state.sceneHeight = sh;
  state.look.sceneResolution = {double(sw), double(sh)};
  const ViewExtent e = stageViewExtent(state);
  state.look.worldSize = {e.worldWidth, e.worldHeight};
}

}  // namespace

// Takes the smallest of a fixed share and the two factors that fit the size limit, so the
// proportions hold. At detail 1, 1920 by 1080 gives a factor of 0.5 and 960 by 540, or 0.375 and
// 720 by 405 when lite. Halves round up and neither side falls below 1.
std::pair<int, int> simulationImageSize(double width, double height, bool lite, double detail) {
  const double c = detail * (lite ? std::min({0.55, 720 / width, 405 / height})
                                  : std::min({0.65, 960 / width, 540 / height}));
  return {std::max(1, static_cast<int>(std::floor(c * width + 0.5))),
          std::max(1, static_cast<int>(std::floor(c * height + 0.5)))};
}

// Puts the camera back to its defaults but carries the detail over. The render scale follows the
// pixel ratio up to a cap: a ratio of 3 gives 1.75, or 1.25 when lite, and zero, negative or NaN
// counts as 1.
void configureViewport(StageState& state, double width, double height, double pixelRatio) {
  const double detail = state.camera.detail;
  state.camera = Camera{};
  state.camera.detail = detail;
  const double ratio = pixelRatio > 0 ? pixelRatio : 1;
  state.camera.renderScale = std::min(state.lite ? 1.25 : 1.75, ratio);
  setViewport(state, width, height, pixelRatio);
}

// Unlike configureViewport this keeps the camera as it stands, including its renderScale.
void resizeViewport(StageState& state, double width, double height, double pixelRatio) {
  setViewport(state, width, height, pixelRatio);
}

// Only lite halves its grid, from the default 128 to 64; the lower limit covers a side of 1, whose
// half would be 0.
int chemistrySideAt(const StageState& state) {
  return state.lite && state.camera.detail < kHalfGridDetail ? std::max(1, state.chemistrySide / 2)
                                                             : state.chemistrySide;
}

FieldOctaves backgroundOctaves(const StageState& state) {
  const int profile = state.lite ? 3 : 5;
  FieldOctaves octaves{profile, 0};
  if (state.lite && state.camera.detail < kFewerOctavesDetail) octaves.drawn = 2;
  // The field's octave i weighs 0.52 times the look's detail to the i-th;
  // value noise averages one half.
  double amplitude = 0.52;
  // Adds up the mean of the octaves that are not drawn. With 2 of 3 drawn and a look detail of
  // 0.48, octave 2 weighs 0.52 * 0.2304, about 0.12, so leftOutMean is about 0.06; with all drawn
  // it stays 0.
  for (int i = 0; i < profile; ++i, amplitude *= state.look.detail) {
    if (i >= octaves.drawn) octaves.leftOutMean += 0.5 * amplitude;
  }
  return octaves;
}

void setDetail(StageState& state, double detail) {
  if (!(detail > 0 && detail <= 1)) detail = 1;  // NaN too
  if (detail == state.camera.detail) return;
  state.camera.detail = detail;
  setViewport(state, state.width, state.height, state.pixelRatio);
  // Each layer holds its own copy of the drawn scale, which would otherwise keep the value for the
  // old detail.
  for (TextLayer* layer : {&state.text.outflow, &state.text.inflow}) {
    layer->uPixelRatio = state.camera.drawnScale();
  }
}

std::pair<int, int> renderTargetSize(const StageState& state) {
  const double s = state.camera.drawnScale();
  return {std::max(1, static_cast<int>(std::floor(s * state.width))),
          std::max(1, static_cast<int>(std::floor(s * state.height)))};
}

ViewExtent stageViewExtent(const StageState& state) {
  return viewExtent(state.camera.fieldOfView, state.camera.distance, state.camera.aspect,
                    state.width, state.height);
}

// Column-major perspective matrix. The field of view is the full vertical angle in degrees, hence
// the halving: 90 degrees puts the top edge as far up as the near plane is away. After division by
// w, which is -z, the near plane lands at -1 and the far plane at 1.
std::array<float, 16> projectionMatrix(const StageState& state) {
  const Camera& c = state.camera;
  const double top = c.nearPlane * std::tan(c.fieldOfView * std::numbers::pi / 180 / 2);
  const double right = top * c.aspect;
  std::array<float, 16> m{};
  const auto at = [&m](int column, int row) -> float& { return m[column * 4 + row]; };
  at(0, 0) = static_cast<float>(c.nearPlane / right);
  at(1, 1) = static_cast<float>(c.nearPlane / top);
  at(2, 2) = static_cast<float>(-(c.farPlane + c.nearPlane) / (c.farPlane - c.nearPlane));
  at(2, 3) = -1;
  at(3, 2) = static_cast<float>(-2 * c.farPlane * c.nearPlane / (c.farPlane - c.nearPlane));
  return m;
}

// Identity but for a shift of -distance along z, so the plane z = 0 lies that far in front of the
// camera.
std::array<float, 16> viewMatrix(const StageState& state) {
  std::array<float, 16> m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3 * 4 + 2] = static_cast<float>(-state.camera.distance);
  return m;
}

// The scene resolution and world size are saved across the reset because they come from the
// viewport, and nothing here works them out again. The four colours equal set 0 of colourSets.
void resetLook(StageState& state) {
  Look& l = state.look;
  const Vec2 resolution = l.sceneResolution;
  const Vec2 world = l.worldSize;
  l = Look{};
  l.brightness = state.baseBrightness;
  l.colorTop = rgb255(26, 58, 104);
  l.colorBottom = rgb255(16, 33, 61);
  l.mistAccent = rgb255(66, 139, 202);
  l.ambient = rgb255(25, 81, 128);
  l.params = fieldParameterDefaults();
  l.sceneResolution = resolution;
  l.worldSize = world;
}

// resetLook comes last because it reads the base brightness set here. The scene size and render
// scale are not recomputed, so a changed lite flag reaches both at the next configureViewport.
void applyQualityDefaults(StageState& state, bool lite) {
  state.lite = lite;
  state.particleBudget = lite ? 28000 : 70000;
  state.touchLimit = lite ? 2 : 5;
  state.explosionLimit = lite ? 6 : 12;
  state.chemistrySide = lite ? 128 : 192;
  state.moteSide = lite ? 48 : 64;
  state.fieldWidth = lite ? 48 : 96;
  state.fieldHeight = lite ? 32 : 64;
  state.baseBrightness = lite ? 1.5 : 1.25;
  state.tuning = AnalyserTuning{};
  state.clickIndex = 0;
  state.clickCycle = true;
  state.touchEffectIndex = 0;
  state.fireworks.touchCount = 0;
  state.fireworks.lights.count = 0;
  state.currentEngine = 8;
  state.nextEngine = 8;
  resetLook(state);
}

// Copies the defaults one by one instead of assigning the whole layer, which would also empty the
// particle arrays. A uniform added to the layer needs a line here, or it keeps its old value
// through a reset.
void TextLayer::resetUniforms() {
  TextLayer fresh;
  uIncoming = fresh.uIncoming;
  uPixelRatio = fresh.uPixelRatio;
  uTime = fresh.uTime;
  uProgress = fresh.uProgress;
  uFade = fresh.uFade;
  uGlobalVector = fresh.uGlobalVector;
  uTurbulenceScale = fresh.uTurbulenceScale;
  uWaveFrequency = fresh.uWaveFrequency;
  uTotalChars = fresh.uTotalChars;
  uVortexWeight = uJetWeight = uThermalWeight = uRadialWeight = uTidalWeight = uAttractorWeight = 0;
  uCurlScale = uDistance = uTurns = uDepth = 1.0;
  uExpansion = fresh.uExpansion;
  uMotionPower = fresh.uMotionPower;
  uTimeScale = fresh.uTimeScale;
  uPhase = fresh.uPhase;
  uSoftness = fresh.uSoftness;
  uMistColor = fresh.uMistColor;
  uBgBlendColor = fresh.uBgBlendColor;
  uPaletteColor = fresh.uPaletteColor;
  uSizeScale = fresh.uSizeScale;
  uColorVariance = fresh.uColorVariance;
  uAlphaScale = fresh.uAlphaScale;
  uParticleLiftGain = fresh.uParticleLiftGain;
}

void resetTextLayers(StageState& state) {
  const std::size_t n = state.particleBudget;
  for (TextLayer* layer : {&state.text.outflow, &state.text.inflow}) {
    layer->positions.assign(n * 3, 0.0f);
    layer->charStart.assign(n, 0.0f);
    layer->charDuration.assign(n, 0.0f);
    layer->charIndex.assign(n, 0.0f);
    layer->kind.assign(n, 0.0f);
    layer->sizes.assign(n, 0.0f);
    layer->seeds.assign(n * 3, 0.0f);
    // Three draws a particle, the outflow layer first, from the state's shared generator; changing
    // their number or order changes every random choice that follows.
    for (std::size_t i = 0; i < n; ++i) {
      layer->seeds[i * 3] = static_cast<float>(2 * nextRandom(state.random) - 1);
      layer->seeds[i * 3 + 1] = static_cast<float>(2 * nextRandom(state.random) - 1);
      layer->seeds[i * 3 + 2] = static_cast<float>(nextRandom(state.random));
    }
    layer->resetUniforms();
    // These two come from the camera and the tuning, so they must be written after resetUniforms
    // has put the defaults in.
    layer->uPixelRatio = state.camera.drawnScale();
    layer->uParticleLiftGain = state.tuning.particleLiftGain;
    layer->particleCount = 0;
    layer->active = false;
    layer->changed = true;
  }
  state.text.entries.clear();
  state.text.slides.clear();
  state.text.running = false;
  state.text.currentSlide = 0;
}

// With more points than the budget it takes evenly spaced ones, so the whole sentence is thinned
// rather than cut off: for 100000 points and a budget of 70000, the last particle, 69999, takes
// point 99998. With fewer, each point is used once. No points means no passes of the loop, so the
// division by n is never reached.
SentenceEntry buildSentenceEntry(StageState& state, const qvv_text_point* points,
                                 std::size_t pointCount, std::int32_t charCount) {
  SentenceEntry entry;
  entry.charCount = charCount;
  const std::size_t n = std::min(pointCount, state.particleBudget);
  const ViewExtent e = stageViewExtent(state);
  entry.positions.resize(n * 3);
  entry.charIndex.resize(n);
  entry.kind.resize(n);
  entry.sizes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // 64 bits: a million points times the index overflows 32.
    const auto source = static_cast<std::size_t>(static_cast<std::uint64_t>(pointCount) * i / n);
    const qvv_text_point& p = points[source];
    entry.positions[i * 3] = static_cast<float>(p.x * e.unitsPerPixelX);
    entry.positions[i * 3 + 1] = static_cast<float>(p.y * e.unitsPerPixelY);
    entry.positions[i * 3 + 2] = 0;
    entry.charIndex[i] = static_cast<float>(p.char_index);
    entry.kind[i] = static_cast<float>(std::floor(4 * nextRandom(state.random)));
    entry.sizes[i] = static_cast<float>(1.2 + 3.4 * nextRandom(state.random));
  }
  return entry;
}

}  // namespace qvv
