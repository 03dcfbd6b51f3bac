#include "visualizer_plugin/stage/visualizer.h"

#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/fireworks/fields.h"
#include "visualizer_plugin/stage/fireworks/pointer_effects.h"
#include "visualizer_plugin/stage/fireworks/spark_pool.h"

namespace qvv {

Visualizer::Visualizer(qv::gfx::Device& device) : gpu_(state_, device), driver_(state_, *this) {
  state_.random = clockSeededRandom();
  applyQualityDefaults(state_, false);
}

Visualizer::~Visualizer() {
  gpu_.release();
  textLayout_.reset();
  // Timelines hold callables that point into the state; they go first.
  state_.timelines.clear();
  state_.backgroundTimeline.reset();
  state_.text.transition.reset();
}

bool Visualizer::initialise(const StageOptions& o) {
  if (o.fixedSeed) state_.random.freeWord = o.seed;
  applyQualityDefaults(state_, o.mobile);
  configureViewport(state_, o.width, o.height, o.pixelRatio);
  state_.gpuSimulation = o.allowGpuSimulation;
  resetFields(state_);
  if (!gpu_.setUp()) return false;
  resetPools(state_);
  resetTextLayers(state_);
  resetFireworksState(state_);
  return true;
}

void Visualizer::setTuning(const std::uint8_t* record) {
  const CommandView c(record);
  const std::uint32_t mask = c.u32(8);
  double* values[7] = {&state_.tuning.activityDecay,   &state_.tuning.activityRise,
                       &state_.tuning.energyTime,      &state_.tuning.pitchTime,
                       &state_.tuning.speakingTime,    &state_.tuning.buoyancyBoost,
                       &state_.tuning.particleLiftGain};
  for (int i = 0; i < 7; ++i) {
    if (mask & (1u << i)) *values[i] = c.f32(20 + 4 * static_cast<std::size_t>(i));
  }
  if (mask & (1u << 7)) state_.tuning.pitchMapping = c.i32(12);
  if (mask & (1u << 8)) state_.tuning.couplingOption = c.i32(16);
}

void Visualizer::installTextLayout(Renderer* renderer) {
  if (!renderer) return;
  textLayout_ = renderer->textLayout();
}

void Visualizer::dispatch(const std::uint8_t* record, Renderer* renderer, double) {
  const CommandView c(record);
  switch (c.type()) {
    case kResize:
      resizeViewport(state_, c.f32(8), c.f32(12), c.f32(16));
      break;
    case kVisibility:
      state_.hidden = c.u32(8) != 0;
      break;
    case kPause:
      state_.paused = true;
      break;
    case kResume:
      if (state_.paused) driver_.resume();
      break;
    case kBackgroundPreset:
      pinBackgroundPreset(state_, c.i32(8));
      break;
    case kNextBackground:
      nextBackground(state_);
      break;
    case kVoiceFeatures:
      state_.voice = {c.f32(8), c.f32(12), c.f32(16), c.f32(20), c.i32(24), c.f32(28)};
      break;
    case kVoiceTuning:
      setTuning(record);
      break;
    case kTextLayoutUploaded:
      installTextLayout(renderer);
      break;
    case kBackgroundChoice:
      chooseBackground(state_, c.i32(8), c.i32(12), c.i32(16));
      break;
    case kBackgroundCycling:
      state_.backgroundCycling = c.u32(8) != 0;
      break;
    case kForcedClickKind:
      state_.forcedClickKind = c.i32(8);
      break;
    case kForcedTouchEffect:
      state_.forcedTouchEffect = c.i32(8);
      break;
    case kSlideStyleOverride: {
      auto& block = c.u32(8) == 0 ? state_.outgoingOverride : state_.incomingOverride;
      for (std::size_t i = 0; i < 5; ++i) block[i] = c.i32(12 + 4 * i);
      break;
    }
    case kEffectGates:
      state_.reactionsEnabled = c.u32(8) != 0;
      state_.touchEffectsEnabled = c.u32(12) != 0;
      break;
    default:
      break;
  }
}

int Visualizer::runFrame(double time, const OutputPass& output) {
  state_.text.renderTime = time;
  output_ = &output;
  const int result = driver_.driveFrame(time);
  output_ = nullptr;
  return result;
}

void Visualizer::phase1(double) {}

void Visualizer::phase2(double) {}

void Visualizer::phase3(double dt) {
  stepFlowAndVoice(state_, dt);
}

void Visualizer::phase4(double) {}

void Visualizer::phase5(double) {}

void Visualizer::phase6(double) {}

void Visualizer::phase7(double) {}

void Visualizer::phase8(double) {}

void Visualizer::phase9(double dt) {
  gpu_.update(dt);
}

void Visualizer::phase10() {
  if (output_) gpu_.drawOutput(*output_);
}

}  // namespace qvv
