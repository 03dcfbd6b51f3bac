#pragma once

// The auto-tune recording: small copies of the crop window collected by the
// worker, analysed on a thread of their own into a JSON report that
// proposes settings.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tracker/image_math.h"
#include "tracker/pipeline.h"

namespace qv::vision {

inline constexpr int32_t kAutotuneSampleWidth = 240;
inline constexpr double kAutotuneSampleSpacingMs = 66;
inline constexpr double kAutotuneMinDurationMs = 1000;

struct AutotuneCapture {
  std::vector<std::vector<uint8_t>> frames;  // width x height RGBA, alpha 255
  std::vector<double> timesMs;
  int32_t width = 0;
  int32_t height = 0;
  double scale = 1;  // camera pixels per sample pixel
  CropWindow crop{0, 0, 1, 1, 0.5, 0.5};
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// Rows of a sample: 240 x frame height / frame width, at least 1.
int32_t autotuneSampleHeight(int32_t frameWidth, int32_t frameHeight);

// The crop window resampled to 240 pixels across with the balance gains.
void takeAutotuneSample(const FrameView& frame, const CropWindow& crop, const BalanceGains& gains,
                        AreaSampler& sampler, std::vector<uint8_t>& out);

// Turns a capture into the report text; never fails.
std::string analyseCapture(const AutotuneCapture& capture);

// {"ok":..,"notes":[..],"settings":{..}} without white space; settings are
// written in ascending key order with "%.6g".
std::string writeReport(bool ok, const std::vector<std::string>& notes,
                        std::vector<std::pair<std::string, double>> settings);

}  // namespace qv::vision
