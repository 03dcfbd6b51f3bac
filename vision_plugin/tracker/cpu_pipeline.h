#pragma once

#include <array>
#include <vector>

#include "tracker/pipeline.h"

namespace qv::vision {

// The image stage on the processor. All working images are kept between
// frames and remade only when the frame or tracking size changes.
class CpuPipeline final : public Pipeline {
 public:
  CpuPipeline();

  bool isGpu() const override { return false; }
  void process(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
               double timeMs, double frameTimeMs) override;
  bool takeResult(PipelineSums& out, double timeoutMs) override;
  bool readSmall(std::vector<uint8_t>& out, int32_t& width, int32_t& height) override;
  void resetBackground() override { backgroundReset_ = true; }
  bool healthy() const override { return true; }

 private:
  enum class Source { none, image, faded };

  void resize(const FrameView& frame, TrackSize track);
  void filter(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
              const CropWindow& crop);
  void updateBackground(const QvvisParams& params, double timeMs);
  void classify(const QvvisParams& params);
  void reduce(PipelineSums& sums) const;
  const std::vector<double>& source() const;

  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  TrackSize track_;
  std::vector<double> image_;  // rgb per pixel
  std::vector<double> faded_;
  std::array<std::vector<double>, 2> background_;
  int backgroundIndex_ = 0;
  // Four slot channels per pixel. Mask values are 8-bit quantised, so each
  // is kept as its byte k and read as k / 255.
  std::vector<uint8_t> mask_;
  bool backgroundReset_ = true;
  double lastUpdateMs_ = 0;
  std::array<char, kCropKeyCapacity> cropKey_{};
  size_t cropKeyLength_ = 0;
  Source source_ = Source::none;
  AreaSampler sampler_;
  PipelineSums sums_;
  bool sumsReady_ = false;
};

}  // namespace qv::vision
