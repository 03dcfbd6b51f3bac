// The GPU half of the stage: every kit object it draws with, the fixed-step
// chemistry and mote simulations, the background and motes into an
// offscreen scene, the optical pass, and the output pass that composites
// the scene into the host's framebuffer and draws text particles, rocket
// smoke, sparks and rockets on top. It reads the stage state; it writes
// only the GPU simulation flag (at set-up) and the text layers' marks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx_kit/device.h"
#include "gfx_kit/resources.h"
#include "gfx_kit/timer.h"
#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// The engine's output: a framebuffer of the host's and its size.
struct OutputPass {
  std::uint32_t framebuffer = 0;
  int width = 0;
  int height = 0;
  qv::gfx::PixelFormat format = qv::gfx::PixelFormat::bgra8;
};

struct StageTarget {
  qv::gfx::Image image;  // colour attachment and texture view in one
  int width = 0;
  int height = 0;
};

inline constexpr int kProgramCount = 11;

class GpuStage {
 public:
  static constexpr double kStep = 1.0 / 60;
  static constexpr double kMaxAccumulator = 0.05;

  GpuStage(StageState& state, qv::gfx::Device& device);
  ~GpuStage();
  GpuStage(const GpuStage&) = delete;
  GpuStage& operator=(const GpuStage&) = delete;

  // Once; false when the background pipeline is not valid.
  bool setUp();
  // Taken only at the CPU field's size.
  void stageSmokePixels(const std::uint8_t* rgba, int width, int height);
  void stageWindPixels(const std::uint8_t* rgba, int width, int height);
  void update(double dt);                   // frame phase 9
  void drawOutput(const OutputPass& pass);  // frame phase 10
  void release();

  bool initialised() const { return initialised_; }
  // +1: GL's images have their origin at the bottom left.
  float flip() const { return flip_; }
  bool programValid(int number) const;

  // What the stage did, for tests and the benchmark.
  struct Counters {
    std::uint64_t chemistrySteps = 0;
    std::uint64_t chemistryResizes = 0;
    std::uint64_t moteSteps = 0;
    std::uint64_t motesDrawn = 0;  // instances in the last scene pass
    std::uint64_t outputBuilds[2] = {0, 0};
    std::uint64_t sparksDrawn = 0;  // in the last output pass
    std::uint64_t rocketsDrawn = 0;
    std::uint64_t puffsDrawn = 0;
    std::uint64_t textDrawn[2] = {0, 0};
  };
  const Counters& counters() const { return counters_; }
  // GPU time a frame spends in each kind of pass, in nanoseconds; measured
  // only while profiling (each frame then waits for its queries).
  enum PassKind : int {
    kChemistryPass,
    kMoteSimulationPass,
    kScenePass,
    kOpticalPass,
    kCompositePass,
    kTextPass,
    kParticlePass,
    kPassKinds
  };
  static const char* passName(int kind);
  void setProfiling(bool on) { profiling_ = on; }
  const std::array<double, kPassKinds>& passTimes() const { return passTimes_; }

  bool motesActive() const { return motesActive_; }
  int moteInstances() const { return moteInstances_; }
  double accumulator() const { return accumulator_; }
  const StageTarget& chemistry() const { return chemistry_[0]; }
  const StageTarget& sceneB() const { return sceneB_; }
  const qv::gfx::Buffer& textBuffer(int layer) const { return textBuffers_[layer]; }

 private:
  struct OutputSlot {
    bool built = false;
    qv::gfx::PixelFormat format = qv::gfx::PixelFormat::bgra8;
    qv::gfx::Pipeline composite;
    qv::gfx::Pipeline text;
    qv::gfx::Pipeline smoke;
    qv::gfx::Pipeline sparks;
  };

  void makeTarget(StageTarget& target, int width, int height, qv::gfx::PixelFormat format,
                  const char* label);
  void fullScreen(StageTarget& target, const qv::gfx::Pipeline& pipeline,
                  const qv::gfx::Bindings& bindings, const void* uniforms, std::size_t size,
                  qv::gfx::LoadAction load);
  void chemistryStep();
  // The chemistry pair at another side, the field carried over.
  void resizeChemistry(int side);
  void moteStep();
  OutputSlot& outputSlot(qv::gfx::PixelFormat format);
  void drawTextLayer(int which, const OutputPass& pass, OutputSlot& slot);
  void drawParticles(const OutputPass& pass, OutputSlot& slot);
  void beginTimed(int kind);
  void endTimed();
  void collectTimes();

  StageState& state_;
  qv::gfx::Device& device_;
  bool initialised_ = false;
  float flip_ = 1.0f;
  bool simulation_ = false;
  std::array<qv::gfx::Program, kProgramCount + 1> programs_;  // by program number
  qv::gfx::Pipeline background_;
  qv::gfx::Pipeline simInit_;
  qv::gfx::Pipeline chemistryPipe_;
  qv::gfx::Program resample_;
  qv::gfx::Pipeline resamplePipe_;
  qv::gfx::Pipeline velocity_;
  qv::gfx::Pipeline position_;
  qv::gfx::Pipeline optical_;
  qv::gfx::Pipeline motes_;
  std::array<OutputSlot, 2> output_;
  qv::gfx::Sampler linear_;
  qv::gfx::Sampler nearest_;
  StageTarget sceneA_;
  StageTarget sceneB_;
  std::array<StageTarget, 2> chemistry_;
  std::array<StageTarget, 2> moteState_;
  std::array<StageTarget, 2> moteVelocity_;
  qv::gfx::Image smoke_;
  qv::gfx::Image wind_;
  int fieldWidth_ = 0;
  int fieldHeight_ = 0;
  std::vector<std::uint8_t> smokeStaging_;
  std::vector<std::uint8_t> windStaging_;
  bool smokeDirty_ = false;
  bool windDirty_ = false;
  qv::gfx::Buffer moteBuffer_;
  qv::gfx::Buffer sparksBuffer_;
  qv::gfx::Buffer rocketsBuffer_;
  qv::gfx::Buffer smokeBuffer_;
  std::array<qv::gfx::Buffer, 2> textBuffers_;
  std::vector<float> staging_;
  double accumulator_ = 0;
  bool motesActive_ = false;
  int moteInstances_ = 0;
  Counters counters_;
  bool profiling_ = false;
  std::vector<std::pair<int, qv::gfx::GpuTimer>> timers_;
  std::size_t timersUsed_ = 0;
  std::array<double, kPassKinds> passTimes_{};
};

}  // namespace qvv
