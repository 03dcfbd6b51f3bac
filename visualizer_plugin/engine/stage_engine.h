// The stage engine: per frame it drains the renderer's commands, builds the
// stage on the first frame, analyses the newest room audio, runs one stage
// frame into the caller's framebuffer and hands the stage's worker events
// to the renderer. It lives on the render thread with its GL kit device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx_kit/device.h"
#include "gfx_kit/resources.h"
#include "visualizer_plugin/engine/qvv_engine.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/stage/visualizer.h"
#include "visualizer_plugin/stage/voice_analyser.h"

namespace qvv {

class StageEngine {
 public:
  // Null on a bad descriptor, while another engine is alive, or when the
  // flat program cannot be built.
  static StageEngine* create(Renderer* renderer, const qvv_engine_desc* desc);
  ~StageEngine();
  StageEngine(const StageEngine&) = delete;
  StageEngine& operator=(const StageEngine&) = delete;

  std::int32_t configure(const qvv_engine_config& config);
  std::int32_t render(const qvv_engine_target& target, double time);
  // What a frame of a paused stage does, without a target: the timelines
  // and the clocks of the frame and the analyser move on to the time. True
  // while the stage is paused with no timeline running and no command
  // queued, so that frames until the next command would change nothing
  // else; false (and nothing done) when the stage is not paused.
  bool rest(double time);
  // The render thread's step (see FrameGovernor): kept for a stage built
  // later.
  void setDetail(double detail);
  void setDebugColor(float r, float g, float b, float a) { debug_ = {r, g, b, a}; }

  // The stage, once the first frame has built it.
  Visualizer* stage() const { return stage_.get(); }
  const VoiceAnalyser& analyser() const { return analyser_; }
  static StageEngine* fromHandle(qvv_engine* e) { return reinterpret_cast<StageEngine*>(e); }
  qvv_engine* handle() { return reinterpret_cast<qvv_engine*>(this); }

 private:
  StageEngine(Renderer* renderer, qv::gfx::Device& device);
  const qv::gfx::Pipeline& flatPipeline(qv::gfx::PixelFormat format);
  void analyseRoomAudio(double time);
  void flushWorkerEvents();

  RendererRef renderer_;
  qv::gfx::Device& device_;
  qv::gfx::LogCallback previousLog_;
  qv::gfx::Program flat_;
  struct FlatSlot {
    bool built = false;
    qv::gfx::PixelFormat format = qv::gfx::PixelFormat::bgra8;
    qv::gfx::Pipeline pipeline;
  };
  FlatSlot flatPipelines_[2];
  std::array<float, 4> debug_ = {0, 0, 0, 0};
  double detail_ = 1;
  qvv_engine_config config_{16, 0, 0, 0};
  std::unique_ptr<Visualizer> stage_;
  VoiceAnalyser analyser_;
  std::uint64_t lastPcmCounter_ = 0;
  double lastPcmArrival_ = 0;
  bool analysing_ = false;
  double lastAnalysis_ = -1.0;
  alignas(32) float scratch_[VoiceAnalyser::kBlock] = {};
  std::vector<CommandBytes> batch_;
};

// The kit's message as the engine writes it to standard error, for levels 0
// and 1; none for the others.
std::optional<std::string> engineLogLine(const char* tag, std::uint32_t level, std::uint32_t item,
                                         std::uint32_t line, const char* file, const char* message);

// The worker-event type of a stage label, 0 for a label not in the table.
std::uint32_t workerEventType(const std::string& label);

}  // namespace qvv
