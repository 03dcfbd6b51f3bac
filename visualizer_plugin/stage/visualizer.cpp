/*
 * Owns the stage state and joins commands, frame steps and the GPU stage around it. Commands
 * arrive as binary records, and dispatch either writes their fields into the state or calls the
 * function that acts on them. A frame stores its time and output, then passes control to the
 * driver, which calls back into the phase methods. The earlier phases step the simulation, and the
 * last two update the GPU stage and draw.
 */
#include "visualizer_plugin/stage/visualizer.h"

#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/fireworks/explosions.h"
#include "visualizer_plugin/stage/fireworks/fields.h"
#include "visualizer_plugin/stage/fireworks/fireworks_show.h"
#include "visualizer_plugin/stage/fireworks/pointer_effects.h"
#include "visualizer_plugin/stage/fireworks/spark_pool.h"
#include "visualizer_plugin/stage/text/text_slides.h"

namespace qvv {

// The GPU stage and the driver are built on the state, so it must stay declared before them. The
// clock seed and the non-mobile defaults hold until initialise replaces them.
Visualizer::Visualizer(qv::gfx::Device& device) : gpu_(state_, device), driver_(state_, *this) {
  state_.random = clockSeededRandom();
  applyQualityDefaults(state_, false);
}

Visualizer::~Visualizer() {
  gpu_.release();
  textLayout_.reset();
  // Timelines hold callables that point into the state; they go first.
  state_.timelines.clear();
  // The list and these two pointers each share ownership of timelines, so all of them must let go
  // before the callables are destroyed.
  state_.backgroundTimeline.reset();
  state_.text.transition.reset();
}

// A fixed seed has to be in place before anything draws random words. When the GPU set-up fails,
// the pools, text layers and fireworks are left without their reset, so the stage must not be run
// after a false result.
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
  // Bits 0 to 6 select the floats from offset 20 on, in the order of the array below; bits 7 and 8
  // select the two integers. A mask of 0x42 sets activityRise from offset 24 and particleLiftGain
  // from offset 44, and the rest keep their values.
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
  // The qualifier is needed because this method's own name hides the free function. A renderer
  // without a layout passes null here, which empties the entries.
  qvv::installTextLayout(state_, textLayout_.get());
}

// Offsets count from the start of the record and differ by command type. An unknown type is
// ignored.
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
      releaseAllTouches(state_);
      break;
    case kResume:
      // A resume that follows no pause does nothing.
      if (state_.paused) driver_.resume();
      break;
    case kPointer:
      switch (c.u32(8)) {
        case 1:
          // Only the start of a touch depends on the gates. Moves and ends go through regardless.
          if (state_.reactionsEnabled && state_.touchEffectsEnabled) {
            touchBegin(state_, c.s64(16), c.f32(24), c.f32(28));
          }
          break;
        case 2:
          touchMove(state_, c.s64(16), c.f32(24), c.f32(28));
          break;
        case 3:
          hoverMove(state_, c.f32(24), c.f32(28));
          break;
        case 4:
        case 5:
          touchEnd(state_, c.s64(16));
          break;
        case 6:
          hoverLeave(state_);
          break;
        default:
          break;
      }
      break;
    case kClickEffect:
      clickEffect(state_, c.i32(8));
      break;
    case kReactionBlast:
      if (state_.reactionsEnabled) reactionBlast(state_, c.f32(8), c.f32(12), c.u64(16));
      break;
    case kFireworksShow:
      // 1 starts a show, 2 syncs it and any other value stops it. Only the start needs reactions
      // enabled, and it keeps the low 32 bits of the 64-bit field.
      if (c.u32(8) == 1) {
        if (state_.reactionsEnabled) {
          startShow(state_, static_cast<std::uint32_t>(c.u64(16)), c.f64(24), c.f64(32));
        }
      } else if (c.u32(8) == 2) {
        syncShow(state_, c.f64(32));
      } else {
        stopShow(state_, c.u32(12) != 0);
      }
      break;
    case kReleaseTouches:
      releaseAllTouches(state_);
      break;
    case kBackgroundPreset:
      pinBackgroundPreset(state_, c.i32(8));
      break;
    case kNextBackground:
      nextBackground(state_);
      break;
    case kVoiceFeatures:
      // The values must follow the member order of VoiceFeatures: level, energy, pitch position,
      // speaking, variation index, breathing phase.
      state_.voice = {c.f32(8), c.f32(12), c.f32(16), c.f32(20), c.i32(24), c.f32(28)};
      break;
    case kVoiceTuning:
      setTuning(record);
      break;
    case kTextLayoutUploaded:
      installTextLayout(renderer);
      break;
    case kTriggerSlide:
      triggerSlide(state_, c.i32(8), c.u32(16) != 0, c.i32(20));
      break;
    case kCancelTransition:
      cancelTransition(state_);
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
      // Five integers at offsets 12 to 28. They are read when a slide is built, so a running
      // transition keeps its style.
      auto& block = c.u32(8) == 0 ? state_.outgoingOverride : state_.incomingOverride;
      for (std::size_t i = 0; i < 5; ++i) block[i] = c.i32(12 + 4 * i);
      break;
    }
    case kEffectGates:
      state_.reactionsEnabled = c.u32(8) != 0;
      state_.touchEffectsEnabled = c.u32(12) != 0;
      // Closing either gate drops the current touches, but a running show ends only when reactions
      // are turned off.
      if (!(state_.reactionsEnabled && state_.touchEffectsEnabled)) releaseAllTouches(state_);
      if (!state_.reactionsEnabled && state_.fireworks.show) stopShow(state_, true);
      break;
    default:
      break;
  }
}

int Visualizer::runFrame(double time, const OutputPass& output) {
  // Set before the frame runs. A slide triggered between frames therefore reports the time of the
  // latest frame in its schedule event.
  state_.text.renderTime = time;
  output_ = &output;
  const int result = driver_.driveFrame(time);
  // The output belongs to the caller and is held only during the call; without it phase10 draws
  // nothing.
  output_ = nullptr;
  return result;
}

void Visualizer::phase1(double dt) {
  hoverStep(state_, dt);
}

void Visualizer::phase2(double dt) {
  if (!state_.cpuFields) return;
  stepWind(state_, dt);
  // The step raises this flag when it has pixels to hand over. Clearing it here keeps the same
  // pixels from being staged twice.
  if (state_.windPixelsReady) {
    gpu_.stageWindPixels(state_.wind.pixels.data(), state_.fieldWidth, state_.fieldHeight);
    state_.windPixelsReady = false;
  }
}

void Visualizer::phase3(double dt) {
  stepFlowAndVoice(state_, dt);
}

void Visualizer::phase4(double dt) {
  runShow(state_, dt);
}

void Visualizer::phase5(double dt) {
  updateRockets(state_, dt);
}

void Visualizer::phase6(double dt) {
  updateSmokePuffs(state_, dt);
}

void Visualizer::phase7(double dt) {
  updateExplosions(state_, dt);
  updateSparks(state_, dt);
}

// Hands smoke over the way phase2 does wind, but after the rockets, puffs, explosions and sparks
// of the same frame have moved.
void Visualizer::phase8(double dt) {
  if (!state_.cpuFields) return;
  stepSmoke(state_, dt);
  if (state_.smokePixelsReady) {
    gpu_.stageSmokePixels(state_.smoke.pixels.data(), state_.fieldWidth, state_.fieldHeight);
    state_.smokePixelsReady = false;
  }
}

// Comes after phases 2 and 8, so pixels they staged in this frame are already with the GPU stage.
void Visualizer::phase9(double dt) {
  gpu_.update(dt);
}

void Visualizer::phase10() {
  if (output_) gpu_.drawOutput(*output_);
}

}  // namespace qvv
