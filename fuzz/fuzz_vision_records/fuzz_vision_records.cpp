// What the tracker takes from outside: a parameter record (any bytes,
// including NaN and infinite values) and camera frames of any content,
// through the processor pipeline, the output stage and the auto-tune
// sampler. Input: 196 bytes of record, 3 bytes of frame size and format,
// then the pixels (repeated to fill the frame).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tracker/autotune.h"
#include "tracker/cpu_pipeline.h"
#include "tracker/output_stage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < QVVIS_PARAMS_SIZE + 4) return 0;
  QvvisParams params;
  std::memcpy(&params, data, QVVIS_PARAMS_SIZE);
  params.size = QVVIS_PARAMS_SIZE;
  params.width %= 97;  // keeps each run small; large sizes are bounded elsewhere
  const int w = 16 + data[QVVIS_PARAMS_SIZE] % 48;
  const int h = 1 + data[QVVIS_PARAMS_SIZE + 1] % 48;
  const int format = data[QVVIS_PARAMS_SIZE + 2] & 1;
  const uint8_t* px = data + QVVIS_PARAMS_SIZE + 3;
  const size_t pxSize = size - QVVIS_PARAMS_SIZE - 3;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = px[i % pxSize];

  using namespace qv::vision;
  CpuPipeline pipeline;
  ObjectTrack slots[4];
  ObjectTrack motion;
  PacketShaper shaper;
  StrokeAnalysis stroke;
  std::vector<uint8_t> small;
  for (int step = 0; step < 8; ++step) {
    const double t = 1000 + 33.0 * step;
    // Shift the frame so that consecutive frames differ.
    std::rotate(frame.begin(), frame.begin() + 4 * (step % w), frame.end());
    const BalanceGains gains{1.0f + 0.1f * step, 0.8f, 1.2f, 1.0f};
    pipeline.process({frame.data(), w, h, w * 4, format}, params, gains, t, t - 5);
    PipelineSums sums;
    if (!pipeline.takeResult(sums, 0.1)) continue;
    int32_t sw = 0;
    int32_t sh = 0;
    pipeline.readSmall(small, sw, sh);
    updateObjects(params, sums, slots, motion);
    ObjectTrack& primary = isMotionMode(sums.mode) ? motion : slots[0];
    const StrokeAnalysis* s =
        analyseStroke(primary.history, primary.axisKnown, primary.axisX, primary.axisY, stroke)
            ? &stroke
            : nullptr;
    (void)shapePacket(shaper, params, primary, t, t, s);
  }
  AreaSampler sampler;
  std::vector<uint8_t> sample;
  takeAutotuneSample({frame.data(), w, h, w * 4, format},
                     cropWindow(params.zoom, params.panX, params.panY), BalanceGains{}, sampler,
                     sample);
  (void)idlePacket(shaper, 0);
  return 0;
}
