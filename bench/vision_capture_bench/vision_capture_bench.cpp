// The capture thread's work per 1920 x 1080 frame (goal: 4 ms, no heap
// allocation after the first frame): its rows out of the pipeline's BGRA
// sample into the reused buffer, the push into a live tracker and the
// preview's RGBA copy. And a stop while the capture thread is blocked in a
// pull (goal: 100 ms). No peer library does this work, so there is no
// side-by-side figure.

#include <benchmark/benchmark.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture/camera_capture.h"
#include "capture/capture_frame.h"
#include "capture/gst_support.h"
#include "capture/testing/synthetic_camera.h"
#include "plugin/preview_texture.h"
#include "quorvanta_vision.h"
#include "tests/alloc_counter.h"

namespace {

using qv::voice::testing::AllocationCounter;

// Frames are marked but never painted here.
class IdleTextures final : public qv::engine::TextureRegistrar {
 public:
  int64_t registerTexture(qv::engine::PixelBufferTexture*) override { return 1; }
  bool markTextureFrameAvailable(int64_t) override { return true; }
  void unregisterTexture(int64_t, std::function<void()> done) override {
    if (done) done();
  }
};

void CaptureFrame1080p(benchmark::State& state) {
  qv::vision::ensureGstreamer();
  const int w = 1920, h = 1080;
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, w, h);
  const std::vector<uint8_t> pixels = qv::vision::testing::syntheticBgra(0, w, h);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  gst_buffer_fill(buffer, 0, pixels.data(), pixels.size());
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);

  qvvis_tracker* tracker = qvvis_create(0);
  const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tracker));
  IdleTextures textures;
  auto preview = std::make_shared<quorvanta_vision::PreviewTexture>(textures);
  const qv::vision::FrameSink sink = [&](const uint8_t* p, int32_t fw, int32_t fh) {
    preview->onFrame(p, fw, fh);
  };
  qv::vision::CaptureFrame frame(info);
  // The first frames size the preview's buffers and both of the tracker's,
  // which its worker swaps.
  for (int i = 0; i < 4; ++i) {
    frame.copy(sample);
    frame.deliver(handle, sink, qvvis_now_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // 0: all of it; 1: the rows alone; 2: with the push; 3: with the preview.
  const int64_t parts = state.range(0);
  const uint64_t target = parts == 0 || parts == 2 ? handle : 0;
  const qv::vision::FrameSink none;
  const qv::vision::FrameSink& to = parts == 0 || parts == 3 ? sink : none;
  uint64_t frames = 0;
  AllocationCounter::start();
  for (auto _ : state) {
    frame.copy(sample);
    frame.deliver(target, to, qvvis_now_ms());
    ++frames;
  }
  const uint64_t allocations = AllocationCounter::stop();
  state.counters["allocs/frame"] = AllocationCounter::available()
                                       ? static_cast<double>(allocations) / frames
                                       : -1;  // not measurable in sanitizer builds
  state.counters["goal_ms"] = 4;
  qvvis_destroy(tracker);
  gst_sample_unref(sample);
}
BENCHMARK(CaptureFrame1080p)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void StopDuringBlockedPull(benchmark::State& state) {
  auto devices = std::make_shared<qv::vision::testing::SyntheticCameraDevices>();
  qv::vision::testing::SyntheticCamera camera;
  camera.id = "cam";
  camera.name = "Camera";
  camera.modes = {
      qv::vision::testing::syntheticMode(qv::vision::testing::SyntheticFormat::yuy2, 640, 480, 30)};
  camera.frameIntervalMs = 60 * 60 * 1000;  // the pull waits for good
  devices->setCameras({camera});
  qv::vision::CameraCapture capture(devices);
  for (auto _ : state) {
    std::atomic<bool> first{false};
    if (!capture.start({}, 0, [&](const uint8_t*, int32_t, int32_t) { first.store(true); }).ok) {
      state.SkipWithError("camera did not start");
      return;
    }
    while (!first.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The capture thread is in its pull now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    capture.stop();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["goal_ms"] = 100;
}
BENCHMARK(StopDuringBlockedPull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
