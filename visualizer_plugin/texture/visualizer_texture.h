// One attached renderer's texture: a GL kit device and the stage engine on
// a render thread of its own, three surfaces it draws into and reads back,
// and the pixel-buffer texture through which the UI engine shows the newest
// finished one.
//
// A surface's GL objects (target image, framebuffer, pack buffer) belong to
// the render thread alone; what the UI side may hold (the pixels, the
// presented counter, the descriptor) is a separate shared part, so no GL
// object is ever released on the UI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/texture_registrar.h"
#include "gfx_kit/device.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/texture/engine_table.h"
#include "visualizer_plugin/texture/frame_governor.h"
#include "visualizer_plugin/texture/frame_scale.h"
#include "visualizer_plugin/texture/power_source.h"
#include "visualizer_plugin/texture/render_clock.h"
#include "visualizer_plugin/texture/render_size.h"
#include "visualizer_plugin/texture/room_audio.h"

namespace qvv {

// Backend id of this path in answers and reports.
inline constexpr std::uint32_t kTextureBackend = 4;

struct TextureOptions {
  EngineTable engine = libraryEngineTable();
  std::shared_ptr<const PowerSource> power;  // null: the machine's power supplies
  std::shared_ptr<RenderClock> clock;        // null: the steady clock
  std::string audioModule = kAudioPluginModule;
  qv::gfx::DeviceOptions device;
  // The most of one core the stage may take, as processor time over wall
  // time per frame. Unset: kSoftwareCpuShare on a software rasteriser, no
  // limit on a GPU.
  std::optional<double> cpuShare;
  // Whether frames are stepped by a FrameGovernor (and a software
  // rasteriser's stage made with the lite profile); off, every frame is
  // drawn in full at the renderer's interval.
  bool governed = true;
  // Gives the allocator's free memory and the shader compiler's code back
  // to the system once frames have settled (null: malloc_trim and
  // gfx::releaseCompilerCode). The first frames compile the shaders, and
  // what the compiler used stays with the thread otherwise.
  std::function<void()> releaseFreeMemory;
};

// Counters of the render thread, for tests and benchmarks.
struct TextureStats {
  std::uint64_t passes = 0;
  std::uint64_t published = 0;
  std::uint64_t skipped = 0;
  std::uint64_t dropped = 0;  // GPU did not finish in time, or its wait failed
  std::uint64_t recoveries = 0;
  std::uint64_t audioLookups = 0;
  std::uint64_t releases = 0;  // free memory given back
  RenderSize lastSize;
  int level = 0;  // the governor's step
  double detail = 1;
};

class VisualizerTexture {
 public:
  static constexpr std::int64_t kPowerCheckNanos = 2'000'000'000;
  static constexpr std::int64_t kRecoveryRetryNanos = 200'000'000;
  // Added to the render thread's niceness (see threadMain).
  static constexpr int kRenderNiceness = 10;
  // A software rasteriser draws a quiet 1280 x 720 frame in 0.3-0.4 s of
  // processor time over every core; the stage is decoration and keeps to a
  // quarter of one core there, so a call on a small machine keeps the rest.
  static constexpr double kSoftwareCpuShare = 0.25;
  // The rest after a frame that overran its interval, in frame costs.
  static constexpr std::int64_t kRestPerOverrun = 3;
  // The longest rest after one pass: the first frames compile the stage's
  // shaders (seconds of processor time, once a run), and a loaded machine
  // stretches a frame's wall time; the stage comes alive again soon after.
  static constexpr std::int64_t kMaxRestNanos = 10'000'000'000;
  // Slices of the driver's blocking wait for a frame, so a stop is seen.
  static constexpr std::int64_t kGpuWaitSliceNanos = 5'000'000;
  static constexpr std::int64_t kGpuWaitNanos = 250'000'000;
  // Published frames after the start, a recovery or a step change before
  // the free memory is given back: past the governor's next decision.
  static constexpr int kReleaseAfterFrames = FrameGovernor::kSettle + FrameGovernor::kWindow + 1;
  // And then again every so many published frames (15 s at a software
  // rasteriser's 10 a second; a release costs a few milliseconds): the
  // background's cross-fade, a slide or a firework compiles shaders of its
  // own long after the stage settled.
  static constexpr int kReleaseEveryFrames = 150;

  VisualizerTexture(qv::engine::TextureRegistrar& registrar, RendererRef renderer,
                    TextureOptions options = {});
  ~VisualizerTexture();  // Stop()
  VisualizerTexture(const VisualizerTexture&) = delete;
  VisualizerTexture& operator=(const VisualizerTexture&) = delete;

  // On the platform thread: the device and the engine on a new render
  // thread, then the texture's registration; true once the thread draws.
  // False (and nothing left running or registered) when any step fails.
  bool Start();
  // Stops and joins the render thread, which destroys the engine and every
  // GL object; drops the surfaces. Safe more than once; never from the
  // render thread.
  void Stop();
  // Only sets the stop flag: the thread ends at its next check (tests that
  // hold the thread in a sleep ask for the stop before letting it go).
  void requestStop();

  std::int64_t textureId() const { return textureId_.load(); }
  Renderer* renderer() const { return renderer_.get(); }
  TextureStats stats() const;

  // The engine's copy callback: the newest finished frame, or null.
  const qv::engine::PixelBuffer* copyFrame(std::size_t width, std::size_t height);

  // Test switches, applied by the render thread at its next pass: the
  // device reports itself lost; fences never signal; every surface counts
  // as presented.
  void fakeDeviceLoss() { fakeLoss_.store(true); }
  void fakeStuckFences(bool stuck) { fakeStuck_.store(stuck ? 1 : 2); }
  void holdSurfaces(bool hold);

 private:
  struct SurfacePixels {
    explicit SurfacePixels(int w, int h);
    std::vector<std::uint8_t> bgrx;
    qv::engine::PixelBuffer descriptor;
    std::atomic<std::int32_t> presented{0};
  };
  struct Surface;  // the render thread's GL part

  enum class Startup { pending, ready, failed };

  void threadMain();
  void renderLoop();
  void teardown();
  bool CreateDevice();
  bool CreateEngine();
  bool RecreateDevice();
  // The GL target at the drawn size, the pixels at the size shown.
  bool EnsureSurfaces(int width, int height, const RenderSize& shown);
  // True when a frame was published.
  bool drawFrame(const RenderSize& size);
  void makeGovernor();
  void applyStep();
  bool waitAndPublish(Surface& surface, std::int64_t startNanos);
  void applyTestSwitches();
  void releaseFreeMemory();

  qv::engine::TextureRegistrar& registrar_;
  RendererRef renderer_;
  TextureOptions options_;
  std::shared_ptr<const PowerSource> power_;
  std::shared_ptr<RenderClock> clock_;
  qv::engine::PixelBufferTexture texture_;

  std::atomic<std::int64_t> textureId_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // Start's hand-shake with the thread.
  std::mutex startMutex_;
  std::condition_variable startChanged_;
  Startup startup_ = Startup::pending;
  bool go_ = false;

  std::atomic<std::uint32_t> wantedWidth_{0};
  std::atomic<std::uint32_t> wantedHeight_{0};

  // Render thread only.
  std::unique_ptr<qv::gfx::Device> device_;
  qvv_engine* engine_ = nullptr;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  RoomAudioSource audio_;
  float logicalWidth_ = 0, logicalHeight_ = 0, logicalRatio_ = 0;
  std::uint64_t skipped_ = 0;
  std::optional<FrameGovernor> governor_;
  int releaseIn_ = kReleaseAfterFrames;  // published frames until the next release
  bool settledRelease_ = false;          // released since the start, a recovery or a step
  bool restReleased_ = false;            // since the last published frame
  std::vector<std::uint8_t> drawn_;      // a frame read back before it is enlarged
  ScaleRows scaleRows_;

  // The surfaces lock: the shared parts of the current surfaces, the ready
  // and the presented one, and the descriptor last handed out.
  std::mutex surfacesMutex_;
  std::vector<std::shared_ptr<SurfacePixels>> shared_;
  std::shared_ptr<SurfacePixels> ready_;
  std::shared_ptr<SurfacePixels> presented_;
  qv::engine::PixelBuffer handedOut_;
  bool holding_ = false;

  std::atomic<bool> fakeLoss_{false};
  std::atomic<int> fakeStuck_{0};  // 0 nothing asked, 1 stuck, 2 real

  std::atomic<std::uint64_t> passes_{0}, published_{0}, skippedStat_{0}, dropped_{0},
      recoveries_{0}, lookups_{0}, releases_{0};
  std::atomic<int> lastWidth_{0}, lastHeight_{0};
  std::atomic<int> level_{0};
  std::atomic<double> detail_{1};
};

}  // namespace qvv
