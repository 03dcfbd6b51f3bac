// The stage: everything the visualizer shows, advanced frame by frame. The
// engine builds it on its first frame, hands it every command, the voice
// features of the room audio and one frame at a time; the frame driver
// runs its ten phases in slot order.
#pragma once

#include <cstdint>
#include <memory>

#include "gfx_kit/device.h"
#include "visualizer_plugin/gpu/gpu_stage.h"
#include "visualizer_plugin/renderer/text_layout.h"
#include "visualizer_plugin/stage/frame_driver.h"
#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

class Renderer;

struct StageOptions {
  double width = 1;
  double height = 1;
  double pixelRatio = 1;
  bool mobile = false;
  bool fixedSeed = false;
  std::uint32_t seed = 0;
  bool allowGpuSimulation = true;
};

class Visualizer final : public FrameSteps {
 public:
  explicit Visualizer(qv::gfx::Device& device);
  ~Visualizer() override;
  Visualizer(const Visualizer&) = delete;
  Visualizer& operator=(const Visualizer&) = delete;

  // False when the GPU stage could not be set up.
  bool initialise(const StageOptions& options);
  void dispatch(const std::uint8_t* record, Renderer* renderer, double time);
  void setVoiceFeatures(const VoiceFeatures& features) { state_.voice = features; }
  // 1 when the phases ran and drew into the output, 0 when skipped.
  int runFrame(double time, const OutputPass& output);

  StageState& state() { return state_; }
  const StageState& state() const { return state_; }
  GpuStage& gpu() { return gpu_; }
  FrameDriver& driver() { return driver_; }
  const std::shared_ptr<const TextLayout>& textLayout() const { return textLayout_; }
  const AnalyserTuning& tuning() const { return state_.tuning; }

  void phase1(double dt) override;
  void phase2(double dt) override;
  void phase3(double dt) override;
  void phase4(double dt) override;
  void phase5(double dt) override;
  void phase6(double dt) override;
  void phase7(double dt) override;
  void phase8(double dt) override;
  void phase9(double dt) override;
  void phase10() override;

 private:
  void setTuning(const std::uint8_t* record);
  void installTextLayout(Renderer* renderer);

  StageState state_;
  GpuStage gpu_;
  FrameDriver driver_;
  std::shared_ptr<const TextLayout> textLayout_;
  const OutputPass* output_ = nullptr;
};

}  // namespace qvv
