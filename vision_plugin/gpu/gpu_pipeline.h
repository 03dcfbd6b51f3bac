#pragma once

// The image stage as GL passes over the GL kit, held to the processor
// pipeline's arithmetic. Each pipeline owns its own kit device, whose
// context it makes current on the calling thread before every use, so two
// trackers never share GL state. The sums (and, on request, the small
// image) come back through one pack buffer behind a fence that takeResult
// polls without blocking.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"
#include "gpu/tracker_programs.h"
#include "tracker/pipeline.h"

namespace qv::vision {

struct GpuPipelineOptions {
  // A rasteriser on the processor (llvmpipe, ...) counts as no hardware
  // device unless this is set (tests, benchmarks).
  bool allowSoftware = false;
  // Test switch: once this many read-backs were delivered, the device
  // reports itself lost. Negative: never.
  int loseAfterReadbacks = -1;
  // Where the kit's messages go; errors and warnings to standard error
  // when empty.
  gfx::LogCallback log;
};

// The switches as the environment sets them: QUORVANTA_VISION_GL_SOFTWARE=1
// and QUORVANTA_VISION_GL_LOSE_AFTER=<read-backs>.
GpuPipelineOptions gpuOptionsFromEnvironment();

class GpuPipeline final : public Pipeline {
 public:
  // Null and one of "no hardware GL device", "graphics kit setup failed",
  // "float render targets unsupported", "tracker pipeline creation failed".
  static std::unique_ptr<GpuPipeline> create(std::string& error, GpuPipelineOptions options = {});
  ~GpuPipeline() override;
  GpuPipeline(const GpuPipeline&) = delete;
  GpuPipeline& operator=(const GpuPipeline&) = delete;

  bool isGpu() const override { return true; }
  void process(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
               double timeMs, double frameTimeMs) override;
  bool takeResult(PipelineSums& out, double timeoutMs) override;
  bool readSmall(std::vector<uint8_t>& out, int32_t& width, int32_t& height) override;
  void resetBackground() override { backgroundReset_ = true; }
  bool healthy() const override { return !failed_; }

  // What tests look at: the reduction levels of the current size, how often
  // per-size resources were made, a read-back in flight, and the device.
  std::vector<TrackSize> levelSizes() const;
  int resourceBuilds() const { return resourceBuilds_; }
  bool pending() const { return pending_; }
  gfx::Device& device() { return *device_; }

 private:
  struct Level;
  struct Resources;
  struct Gl;

  GpuPipeline();
  bool init(std::string& error, GpuPipelineOptions options);
  bool current();
  bool makeResources(const FrameView& frame, TrackSize track);
  void pass(gfx::Image& target, gpu::TrackerProgram program, const void* uniforms,
            std::size_t bytes, std::initializer_list<const gfx::Image*> textures,
            const gfx::Sampler& sampler);
  void reduce();
  void startReadback(const PipelineSums& meta, const gfx::Image& source, bool keepSmall);

  std::unique_ptr<gfx::Device> device_;
  std::unique_ptr<Gl> gl_;
  std::unique_ptr<Resources> res_;
  GpuPipelineOptions options_;
  bool failed_ = false;
  int resourceBuilds_ = 0;

  int backgroundIndex_ = 0;
  bool backgroundReset_ = true;
  double lastUpdateMs_ = 0;
  std::array<char, kCropKeyCapacity> cropKey_{};
  size_t cropKeyLength_ = 0;
  std::vector<uint8_t> tight_;  // the frame without row padding

  // The read-back in flight and what was last delivered.
  bool pending_ = false;
  PipelineSums pendingMeta_;
  bool pendingSmall_ = false;
  TrackSize pendingSize_;
  std::vector<uint8_t> small_;
  int32_t smallWidth_ = 0;
  int32_t smallHeight_ = 0;
  int delivered_ = 0;
};

}  // namespace qv::vision
