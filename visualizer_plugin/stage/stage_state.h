// The one record of the visualizer stage. Every content system reads and
// writes its own group; the GPU passes only read it (besides the GPU
// simulation flag at set-up and the text layers' changed marks). Timelines
// drive its doubles through their addresses, so the record never moves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "visualizer_plugin/stage/fireworks/fireworks_state.h"
#include "visualizer_plugin/stage/stage_random.h"
#include "visualizer_plugin/stage/text/text_state.h"
#include "visualizer_plugin/stage/timeline.h"
#include "visualizer_plugin/stage/voice_analyser.h"

namespace qvv {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;

inline constexpr int kFieldParameterCount = 24;

enum FieldParameter : int {
  kCurlAmount = 0,
  kReaction = 1,
  kFeed = 2,
  kKill = 3,
  kChemMod = 4,
  kMotes = 5,
  kMoteDensity = 6,
  kMoteSpeed = 7,
  kMoteCurl = 8,
  kMoteDrag = 9,
  kMoteLife = 10,
  kStreak = 11,
  kVolume = 12,
  kFogDensity = 13,
  kFogThreshold = 14,
  kFogScale = 15,
  kAbsorption = 16,
  kVeins = 17,
  kVeinThreshold = 18,
  kBloom = 19,
  kAberration = 20,
  kVignette = 21,
  kGrain = 22,
  kReadability = 23,
};

// The values that feed the background and post passes.
struct Look {
  double time = 0;
  double brightness = 1.25;
  Vec3 colorTop{};
  Vec3 colorBottom{};
  Vec3 mistAccent{};
  Vec3 ambient{};
  Vec2 flowOffset{0, 0};
  double swirlEnergy = 0.38;
  double spatialScale = 2.6;
  double warpStrength = 2.8;
  double detail = 0.5;
  double contrast = 1.0;
  Vec2 stretch{1, 1};
  Vec2 flowDirection{0, 1};
  double timeScale = 0.08;
  Vec2 advection{0, 0};
  double touchCount = 0;
  double touchFxMode = 0;
  double singularityLens = 0;
  double warpCount = 0;
  Vec2 shockwaveCenter{0.5, 0.5};
  double shockwaveTime = -10;
  double engineA = 8;
  double engineB = 8;
  double crossfade = 0;
  double vocalEnergy = 0;
  double vocalHeat = 0;
  double pitchMemory = 0.5;
  double speechDensity = 0;
  double buoyancyBoost = 1.5;
  double couplingMode = 0;
  Vec2 sceneResolution{1, 1};
  Vec2 worldSize{1, 1};
  std::array<double, kFieldParameterCount> params{};
};

// A worker event waiting for the engine's flush after the frame.
struct PendingWorkerEvent {
  std::string label;
  std::string text;
  double value = 0;
  bool flag = false;
  std::int32_t integer = 0;
  std::int32_t integerFlag = 0;
  std::uint64_t value64 = 0;
  std::vector<float> floats;
};

struct Camera {
  double fieldOfView = 45;
  double aspect = 1;
  double nearPlane = 0.1;
  double farPlane = 1000;
  double distance = 60;
  double renderScale = 1;  // the pixel ratio of the render target at full detail
  // The render thread's step (0 < detail <= 1): the render target and the
  // scene image are drawn at this fraction of their size.
  double detail = 1;
  double drawnScale() const { return renderScale * detail; }
};

struct StageState {
  // Profile.
  bool lite = false;
  double baseBrightness = 1.25;
  // Voice.
  AnalyserTuning tuning;
  VoiceFeatures voice;
  // Visibility.
  bool hidden = false;
  bool paused = false;
  // Viewport and limits.
  double width = 1;
  double height = 1;
  double pixelRatio = 1;
  std::size_t particleBudget = 70000;
  std::size_t touchLimit = 5;
  std::size_t explosionLimit = 12;
  std::int32_t clickIndex = 0;
  bool clickCycle = true;
  std::int32_t touchEffectIndex = 0;
  // Camera.
  Camera camera;
  // Look.
  Look look;
  // GPU sizes.
  bool gpuSimulation = true;
  int chemistrySide = 192;
  int moteSide = 64;
  int sceneWidth = 1;
  int sceneHeight = 1;
  // CPU fields.
  int fieldWidth = 96;
  int fieldHeight = 64;
  WindState wind;
  SmokeState smoke;
  bool windPixelsReady = false;
  bool smokePixelsReady = false;
  // Fireworks.
  FireworksState fireworks;
  // Text.
  TextState text;
  // Background choice.
  std::int32_t presetChoice = -1;
  std::int32_t flowStyleChoice = -1;
  std::int32_t directionChoice = -1;
  std::shared_ptr<Timeline> backgroundTimeline;
  bool backgroundCycling = true;
  double currentEngine = 8;
  double nextEngine = 8;
  // Overrides.
  std::int32_t forcedClickKind = -1;
  std::int32_t forcedTouchEffect = -1;
  std::array<std::int32_t, 5> outgoingOverride = {-1, -1, -1, -1, -1};
  std::array<std::int32_t, 5> incomingOverride = {-1, -1, -1, -1, -1};
  // Switches.
  bool cpuFields = true;
  bool reactionsEnabled = true;
  bool touchEffectsEnabled = true;
  // Random source.
  StageRandom random;
  // Timelines and the frame's worker events.
  TimelineList timelines;
  std::vector<PendingWorkerEvent> pendingWorkerEvents;

  StageState() = default;
  StageState(const StageState&) = delete;
  StageState& operator=(const StageState&) = delete;
};

// The 24 defaults of the field parameters.
const std::array<double, kFieldParameterCount>& fieldParameterDefaults();
const char* fieldParameterName(int index);

}  // namespace qvv
