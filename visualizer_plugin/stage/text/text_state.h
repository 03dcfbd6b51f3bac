// The text slides' data inside the stage state: the two text particle
// layers the GPU draws, the sentence entries of the shown layout, and the
// transition between slides.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvv {

class Timeline;

// One text particle layer: the text program's uniforms of the same names,
// the per-particle arrays and its marks.
struct TextLayer {
  double uIncoming = 0;
  double uPixelRatio = 1.0;
  double uTime = 0;
  double uProgress = 0;
  double uFade = 1.0;
  std::array<double, 3> uGlobalVector = {1.0, 0.5, 0};
  double uTurbulenceScale = 1.0;
  double uWaveFrequency = 4.0;
  double uTotalChars = 50.0;
  double uVortexWeight = 0;
  double uJetWeight = 0;
  double uThermalWeight = 0;
  double uRadialWeight = 0;
  double uTidalWeight = 0;
  double uAttractorWeight = 0;
  double uCurlScale = 1.0;
  double uDistance = 1.0;
  double uTurns = 1.0;
  double uDepth = 1.0;
  double uExpansion = 4.0;
  double uMotionPower = 1.0;
  double uTimeScale = 0.1;
  double uPhase = 0;
  double uSoftness = 0.1;
  std::array<double, 3> uMistColor = {0, 0, 0};
  std::array<double, 3> uBgBlendColor = {0, 0, 0};
  std::array<double, 3> uPaletteColor = {1, 1, 1};
  double uSizeScale = 1.0;
  double uColorVariance = 0.5;
  double uAlphaScale = 1.0;
  double uParticleLiftGain = 1.0;

  std::vector<float> positions;  // 3 a particle
  // aChar: start, duration (half-seconds), character index, kind.
  std::vector<float> charStart;
  std::vector<float> charDuration;
  std::vector<float> charIndex;
  std::vector<float> kind;
  std::vector<float> sizes;
  std::vector<float> seeds;  // 3 a particle
  std::int32_t particleCount = 0;
  bool active = false;
  bool changed = true;

  std::size_t capacity() const { return charIndex.size(); }
  // The uniforms back to their construction values (arrays untouched).
  void resetUniforms();
};

struct SentenceEntry {
  std::vector<float> positions;  // 3 a particle, world units, z = 0
  std::vector<float> charIndex;
  std::vector<float> kind;
  std::vector<float> sizes;
  std::int32_t charCount = 0;
  std::vector<std::int32_t> charWordIds;
  std::size_t particleCount() const { return charIndex.size(); }
};

struct ActiveSlide {
  std::int32_t slideIndex = 0;
  int layer = 0;  // 0 outflow, 1 inflow
  bool incoming = false;
  std::vector<std::int32_t> charWordIds;
  std::uint32_t seed = 0;
  // (start, duration) a character, in half-seconds.
  std::vector<double> starts;
  std::vector<double> durations;
};

struct TextState {
  TextLayer outflow;
  TextLayer inflow;
  std::vector<SentenceEntry> entries;
  std::vector<ActiveSlide> slides;  // the outgoing one first
  bool running = false;
  double progress = 0;
  double length = 0;  // T, seconds
  std::int32_t sourceSlide = -1;
  std::int32_t targetSlide = 0;
  std::shared_ptr<Timeline> transition;
  std::int32_t currentSlide = 0;
  std::int32_t paletteIndex = -1;
  double renderTime = 0;

  TextLayer& layer(int which) { return which == 0 ? outflow : inflow; }
};

}  // namespace qvv
