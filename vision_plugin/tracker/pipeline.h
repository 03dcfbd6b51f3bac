#pragma once

// The image stage of ball tracking behind one interface, so that the worker
// can use the graphics processor or the processor and fall back from one to
// the other at any frame. Both compute with the arithmetic in
// image_math.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta_vision.h"
#include "tracker/image_math.h"

namespace qv::vision {

// A frame as the worker hands it to a pipeline; read only during process().
struct FrameView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row
  int32_t format = 0;  // QVVIS_FORMAT_BGRA or RGBA
};

// What one processed frame reduces to: per colour slot the mask's mass and
// mass-weighted x and y (motion mode uses entry 0 only).
struct PipelineSums {
  float mass[4] = {0, 0, 0, 0};
  float massX[4] = {0, 0, 0, 0};
  float massY[4] = {0, 0, 0, 0};
  double timeMs = 0;        // the worker's clock when it took the frame
  double frameTimeMs = -1;  // the frame's own capture stamp
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t trackWidth = 0;
  int32_t trackHeight = 0;
  int32_t mode = 0;  // 1 motion, 0 colour
  CropWindow crop;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  virtual bool isGpu() const = 0;
  // Runs the image stage and makes new sums available.
  virtual void process(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
                       double timeMs, double frameTimeMs) = 0;
  // Hands the waiting sums out once; waits at most timeoutMs for them.
  virtual bool takeResult(PipelineSums& out, double timeoutMs) = 0;
  // The small tracking image as RGBA rows without padding.
  virtual bool readSmall(std::vector<uint8_t>& out, int32_t& width, int32_t& height) = 0;
  virtual void resetBackground() = 0;
  virtual bool healthy() const = 0;
};

// Yields a pipeline, or nothing and an error text.
using PipelineFactory = std::function<std::unique_ptr<Pipeline>(std::string& error)>;

// The processor pipeline; never fails.
std::unique_ptr<Pipeline> makeCpuPipeline();

// The graphics-processor pipeline of this build. Without one it always
// fails, and trackers that ask for it run on the processor.
PipelineFactory gpuPipelineFactory();

}  // namespace qv::vision
