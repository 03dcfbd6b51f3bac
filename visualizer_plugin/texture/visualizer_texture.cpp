#include "visualizer_plugin/texture/visualizer_texture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <malloc.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"
#include "visualizer_plugin/engine/stage_engine.h"
#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/texture/frame_scale.h"

namespace qvv {

namespace {

double seconds(std::int64_t nanos) {
  return static_cast<double>(nanos) / 1e9;
}

}  // namespace

// Surfaces are BGRA: the frames are opaque, and a view lays those bytes
// down as they are (RGBA it converts pixel by pixel).
struct VisualizerTexture::Surface {
  Surface(qv::gfx::Device& device, int w, int h, int shownWidth, int shownHeight)
      : target(device, {.width = w,
                        .height = h,
                        .format = qv::gfx::PixelFormat::bgra8,
                        .renderTarget = true,
                        .label = "qvv-surface"}),
        pixels(std::make_shared<SurfacePixels>(shownWidth, shownHeight)) {}
  bool enlarged() const {
    return static_cast<std::size_t>(target.width()) != pixels->descriptor.width ||
           static_cast<std::size_t>(target.height()) != pixels->descriptor.height;
  }
  qv::gfx::Image target;
  qv::gfx::PixelReadback readback;
  std::shared_ptr<SurfacePixels> pixels;
};

VisualizerTexture::SurfacePixels::SurfacePixels(int w, int h)
    : bgrx(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {
  descriptor.buffer = bgrx.data();
  descriptor.width = static_cast<std::size_t>(w);
  descriptor.height = static_cast<std::size_t>(h);
  descriptor.layout = qv::engine::PixelLayout::opaqueBgrx8888;
}

RenderSize shownSize(const RenderSize& drawn, std::uint32_t wantedWidth,
                     std::uint32_t wantedHeight) {
  // Only ever larger on both sides (a view scales a larger frame down as
  // before) and never past the largest render side.
  const auto w = static_cast<int>(std::min<std::uint32_t>(wantedWidth, kMaxRenderSide));
  const auto h = static_cast<int>(std::min<std::uint32_t>(wantedHeight, kMaxRenderSide));
  if (w < drawn.width || h < drawn.height) return drawn;
  return {w, h};
}

VisualizerTexture::VisualizerTexture(qv::engine::TextureRegistrar& registrar, RendererRef renderer,
                                     TextureOptions options)
    : registrar_(registrar),
      renderer_(std::move(renderer)),
      options_(std::move(options)),
      power_(options_.power ? options_.power : std::make_shared<SysfsPowerSource>()),
      clock_(options_.clock ? options_.clock : std::make_shared<SteadyRenderClock>()),
      texture_([this](std::size_t w, std::size_t h) { return copyFrame(w, h); }),
      audio_(options_.audioModule) {}

VisualizerTexture::~VisualizerTexture() {
  Stop();
}

bool VisualizerTexture::Start() {
  if (textureId_.load() >= 0 || thread_.joinable() || !renderer_) return false;
  stop_.store(false);
  clock_->setInterrupted(false);
  {
    std::lock_guard lock(startMutex_);
    startup_ = Startup::pending;
    go_ = false;
  }
  // The device is current only where it was made, so the thread makes it.
  thread_ = std::thread([this] { threadMain(); });
  Startup startup;
  {
    std::unique_lock lock(startMutex_);
    startChanged_.wait(lock, [this] { return startup_ != Startup::pending; });
    startup = startup_;
  }
  const std::int64_t id = startup == Startup::ready ? registrar_.registerTexture(&texture_) : -1;
  if (id < 0) {
    Stop();
    return false;
  }
  textureId_.store(id);
  {
    std::lock_guard lock(startMutex_);
    go_ = true;
  }
  startChanged_.notify_all();
  return true;
}

void VisualizerTexture::requestStop() {
  {
    // Under the hand-shake's lock, so a thread about to wait for its go
    // cannot miss it.
    std::lock_guard lock(startMutex_);
    stop_.store(true);
  }
  startChanged_.notify_all();
  clock_->setInterrupted(true);
}

void VisualizerTexture::Stop() {
  requestStop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) std::terminate();
    thread_.join();
  }
  std::lock_guard lock(surfacesMutex_);
  shared_.clear();
  ready_.reset();
  presented_.reset();
  handedOut_ = {};
}

TextureStats VisualizerTexture::stats() const {
  TextureStats s;
  s.passes = passes_.load();
  s.published = published_.load();
  s.skipped = skippedStat_.load();
  s.dropped = dropped_.load();
  s.recoveries = recoveries_.load();
  s.releases = releases_.load();
  s.audioLookups = lookups_.load();
  s.lastSize = {lastWidth_.load(), lastHeight_.load()};
  s.level = level_.load();
  s.detail = detail_.load();
  return s;
}

const qv::engine::PixelBuffer* VisualizerTexture::copyFrame(std::size_t width, std::size_t height) {
  wantedWidth_.store(static_cast<std::uint32_t>(std::min<std::size_t>(width, UINT32_MAX)));
  wantedHeight_.store(static_cast<std::uint32_t>(std::min<std::size_t>(height, UINT32_MAX)));
  std::lock_guard lock(surfacesMutex_);
  if (!ready_) return nullptr;
  if (ready_ != presented_) {
    if (presented_) presented_->presented.fetch_sub(1);
    presented_ = ready_;
    presented_->presented.fetch_add(1);
  }
  handedOut_ = presented_->descriptor;
  return &handedOut_;
}

void VisualizerTexture::holdSurfaces(bool hold) {
  std::lock_guard lock(surfacesMutex_);
  holding_ = hold;
}

// ---- The render thread ----

void VisualizerTexture::threadMain() {
  // The stage is decoration: on a software rasteriser a frame takes every
  // core for a tenth of a second or more, and the call's audio and network
  // work (the program's other threads) must not wait behind it. The
  // rasteriser's helper threads are made with the device, on this thread,
  // and share its lower priority.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid,
                std::min(::getpriority(PRIO_PROCESS, tid) + kRenderNiceness, 19));
  const bool ok = CreateDevice() && CreateEngine();
  {
    std::unique_lock lock(startMutex_);
    startup_ = ok ? Startup::ready : Startup::failed;
    startChanged_.notify_all();
    if (ok) startChanged_.wait(lock, [this] { return go_ || stop_.load(); });
  }
  if (ok && !stop_.load()) renderLoop();
  teardown();
}

void VisualizerTexture::teardown() {
  renderer_->setCommandWake({});
  if (engine_) options_.engine.destroy(engine_);
  engine_ = nullptr;
  audio_.release();
  {
    std::lock_guard lock(surfacesMutex_);
    shared_.clear();
    ready_.reset();
    presented_.reset();
  }
  surfaces_.clear();  // GL objects, while their context is still current
  device_.reset();
  // The stage's images and the driver's compiled shaders are free now (the
  // visualizer turned off).
  releaseFreeMemory();
}

bool VisualizerTexture::CreateDevice() {
  surfaces_.clear();
  device_.reset();
  device_ = qv::gfx::Device::create(options_.device);
  return device_ != nullptr;
}

bool VisualizerTexture::CreateEngine() {
  if (engine_) return true;
  if (!device_ || !options_.engine.create) return false;
  qvv_engine_desc desc{};
  desc.size = sizeof desc;
  desc.reserved0 = 1;
  desc.device = device_.get();
  engine_ = options_.engine.create(renderer_->handle(), &desc);
  if (engine_ && options_.governed && device_->software() && options_.engine.configure) {
    // A software rasteriser's stage is the lite one from its first frame:
    // the profile sizes the pools and grids, which a running stage keeps.
    const qvv_engine_config lite{sizeof(qvv_engine_config), 1, 0, 0};
    options_.engine.configure(engine_, &lite);
  }
  makeGovernor();
  return engine_ != nullptr;
}

void VisualizerTexture::makeGovernor() {
  if (!options_.governed || !device_) {
    governor_.reset();
    return;
  }
  governor_.emplace(device_->software());
  applyStep();
}

void VisualizerTexture::applyStep() {
  if (!governor_) return;
  const FrameStep& step = governor_->step();
  if (engine_ && options_.engine.setDetail) options_.engine.setDetail(engine_, step.detail);
  level_.store(governor_->level());
  detail_.store(step.detail);
}

bool VisualizerTexture::RecreateDevice() {
  Renderer& renderer = *renderer_.get();
  renderer.reportBackendLoss(kTextureBackend, 0);
  if (engine_) options_.engine.destroy(engine_);
  engine_ = nullptr;
  {
    std::lock_guard lock(surfacesMutex_);
    shared_.clear();
    ready_.reset();
    presented_.reset();
  }
  surfaces_.clear();
  if (!CreateDevice()) return false;
  if (!CreateEngine()) return false;
  if (logicalWidth_ > 0 && logicalHeight_ > 0) {
    // The new engine's stage starts at the size the old one had.
    const float ratio = logicalRatio_ > 0 ? logicalRatio_ : 1.0f;
    CommandBytes command{};
    const std::uint32_t size = kCommandSize;
    const std::uint32_t type = kResize;
    std::memcpy(command.data(), &size, 4);
    std::memcpy(command.data() + 4, &type, 4);
    std::memcpy(command.data() + 8, &logicalWidth_, 4);
    std::memcpy(command.data() + 12, &logicalHeight_, 4);
    std::memcpy(command.data() + 16, &ratio, 4);
    renderer.send(command.data());
  }
  renderer.reportBackendLoss(kTextureBackend, 1);
  recoveries_.fetch_add(1);
  releaseIn_ = kReleaseAfterFrames;
  settledRelease_ = false;
  return true;
}

void VisualizerTexture::applyTestSwitches() {
  if (!device_) return;
  if (fakeLoss_.exchange(false)) device_->fakeLoss();
  if (const int stuck = fakeStuck_.exchange(0)) device_->fakeStuckFences(stuck == 1);
}

void VisualizerTexture::renderLoop() {
  RenderClock& clock = *clock_;
  Renderer& renderer = *renderer_.get();
  std::int64_t deadline = clock.nowNanos();
  std::optional<std::uint32_t> power;
  std::int64_t lastPowerCheck = 0;
  // A command ends a rest (see below).
  renderer.setCommandWake([&clock] { clock.wake(); });
  while (!stop_.load()) {
    passes_.fetch_add(1);
    applyTestSwitches();
    const std::int64_t now = clock.nowNanos();
    // The processor clock is a system call: read only where a share may
    // apply (a device recovered in this pass may be a software one).
    const bool mayShare =
        options_.cpuShare ? *options_.cpuShare > 0 : (!device_ || device_->software());
    const std::int64_t cpu = mayShare || governor_ ? clock.cpuNanos() : 0;
    if (!power || now - lastPowerCheck >= kPowerCheckNanos) {
      const std::uint32_t state = power_->state();
      if (state != power) {
        renderer.setPowerState(state);
        power = state;
      }
      lastPowerCheck = now;
    }
    std::int64_t interval = static_cast<std::int64_t>(renderer.frameIntervalMicros()) * 1000;
    if (governor_) interval = governor_->intervalNanos(interval);

    if (!device_ || device_->lost() || !engine_) {
      if (!RecreateDevice()) {
        clock.sleepUntil(clock.nowNanos() + kRecoveryRetryNanos);
        continue;
      }
    }

    audio_.pull(&renderer);
    lookups_.store(audio_.lookups());

    EngineStageSize stage;
    const bool hasStage = options_.engine.stageSize && options_.engine.stageSize(engine_, &stage);
    if (hasStage) {
      logicalWidth_ = stage.width;
      logicalHeight_ = stage.height;
      logicalRatio_ = stage.pixelRatio;
    }
    qvv_stage_record record{};
    record.size = sizeof record;
    const bool hasRecord =
        !hasStage && renderer.getStage(reinterpret_cast<std::uint8_t*>(&record)) == 1;
    const std::optional<RenderSize> size =
        chooseRenderSize(hasStage ? &stage : nullptr, hasRecord ? &record : nullptr,
                         wantedWidth_.load(), wantedHeight_.load());
    bool published = false;
    if (size) {
      lastWidth_.store(size->width);
      lastHeight_.store(size->height);
      published = drawFrame(*size);
    }
    if (governor_) {
      // Only drawn frames say what a frame costs; a pass that drew none
      // (paused, no free surface) starts the count again.
      if (!published) {
        governor_->restart();
      } else {
        const std::int64_t wall = clock.nowNanos() - now;
        const std::int64_t spent = clock.cpuNanos() - cpu;
        if (governor_->onFrame(wall, spent)) {
          applyStep();
          releaseIn_ = kReleaseAfterFrames;
          settledRelease_ = false;
          // Rare (a step a window at most): says in the log what the stage draws.
          std::fprintf(
              stderr,
              "[stage] step %d: detail %.2f at %d fps (a frame %.1f ms, %.1f ms of processor)\n",
              governor_->level(), governor_->step().detail, governor_->step().fps,
              static_cast<double>(wall) / 1e6, static_cast<double>(spent) / 1e6);
        }
      }
    }

    if (published) restReleased_ = false;
    if (published && releaseIn_ > 0 && --releaseIn_ == 0) releaseFreeMemory();

    // A paused stage with no timeline running changes only when a command
    // comes: the thread sleeps until one is queued instead of passing at
    // the frame rate, then moves the stage's clocks to the wake as the
    // passes in between would have (the look at the wakes comes first, so
    // a command queued meanwhile ends the rest at once).
    if (options_.engine.rest && engine_) {
      const std::uint64_t seen = clock.wakes();
      if (options_.engine.rest(engine_, seconds(clock.nowNanos()))) {
        // Covered before its frames settled (the game dock over a new
        // call's stage): what the compiles left goes back now.
        if (!settledRelease_) releaseFreeMemory();
        clock.restUntil(clock.nowNanos() + kMaxRestNanos, seen);
        // Once a rest runs out without a command, once more: what covers
        // the stage (a board's effects, on the main thread's device) has
        // compiled its own shaders meanwhile.
        if (clock.wakes() == seen && !restReleased_ && !stop_.load()) {
          releaseFreeMemory();
          restReleased_ = true;
        }
        if (!stop_.load()) options_.engine.rest(engine_, seconds(clock.nowNanos()));
        deadline = clock.nowNanos();
        continue;
      }
    }

    // Against absolute deadlines; more than one interval late starts over
    // instead of catching up in a burst. Two rests give the machine to the
    // call when the stage cannot keep its rate (a software rasteriser:
    // every core for a tenth of a second or more): a frame that took
    // longer than its interval is followed by a rest kRestPerOverrun times
    // as long, and a pass is spread over at least its processor time (the
    // rasteriser's threads included) over its share of a core. Either rest
    // is at most kMaxRestNanos, so a frame that only waited for a loaded
    // machine does not stop the stage for minutes.
    const std::int64_t drawn = clock.nowNanos();
    const std::int64_t cost = drawn - now;
    std::int64_t next = deadline + interval;
    if (cost > interval) {
      next = std::max(next, drawn + std::min(kRestPerOverrun * cost, kMaxRestNanos));
    }
    const double share = options_.cpuShare
                             ? *options_.cpuShare
                             : (device_ && device_->software() ? kSoftwareCpuShare : 0.0);
    if (mayShare && share > 0) {
      const double spent = static_cast<double>(std::max<std::int64_t>(clock.cpuNanos() - cpu, 0));
      next = std::max(next, now + static_cast<std::int64_t>(
                                      std::min(spent / share, static_cast<double>(kMaxRestNanos))));
    }
    clock.sleepUntil(next);
    const std::int64_t after = clock.nowNanos();
    deadline = after > next + interval ? after : next;
  }
}

void VisualizerTexture::releaseFreeMemory() {
  // Compiling a software rasteriser's shaders takes tens of megabytes that
  // are free again after the first frames, and new surfaces and scene
  // images leave holes; the thread's arena would keep them all, and the
  // compiler's code would stay resident.
  releaseIn_ = kReleaseEveryFrames;
  settledRelease_ = true;
  if (options_.releaseFreeMemory) {
    options_.releaseFreeMemory();
  } else {
    ::malloc_trim(0);
    qv::gfx::releaseCompilerCode();
  }
  releases_.fetch_add(1);
}

bool VisualizerTexture::EnsureSurfaces(int width, int height, const RenderSize& shown) {
  if (surfaces_.size() == 3 && surfaces_.front()->target.width() == width &&
      surfaces_.front()->target.height() == height &&
      surfaces_.front()->pixels->descriptor.width == static_cast<std::size_t>(shown.width) &&
      surfaces_.front()->pixels->descriptor.height == static_cast<std::size_t>(shown.height)) {
    return true;
  }
  std::vector<std::unique_ptr<Surface>> built;
  for (int i = 0; i < 3; ++i) {
    auto surface = std::make_unique<Surface>(*device_, width, height, shown.width, shown.height);
    if (!surface->target.valid() || surface->target.framebuffer() == 0) return false;
    built.push_back(std::move(surface));
  }
  {
    std::lock_guard lock(surfacesMutex_);
    shared_.clear();
    for (const auto& surface : built) shared_.push_back(surface->pixels);
  }
  // The old GL parts go now; their pixels live on while ready or presented.
  surfaces_ = std::move(built);
  return true;
}

bool VisualizerTexture::drawFrame(const RenderSize& size) {
  Renderer& renderer = *renderer_.get();
  bool built = false;
  const RenderSize shown = shownSize(size, wantedWidth_.load(), wantedHeight_.load());
  try {
    built = EnsureSurfaces(size.width, size.height, shown);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  if (!built) return false;
  Surface* surface = nullptr;
  {
    std::lock_guard lock(surfacesMutex_);
    if (!holding_) {
      for (const auto& candidate : surfaces_) {
        if (candidate->pixels != ready_ && candidate->pixels->presented.load() == 0) {
          surface = candidate.get();
          break;
        }
      }
    }
  }
  if (!surface) {
    ++skipped_;
    skippedStat_.store(skipped_);
    renderer.reportFrameMetrics(0, skipped_);
    return false;
  }
  qvv_engine_target target{};
  target.size = sizeof target;
  target.width = size.width;
  target.height = size.height;
  target.color_format = 1;
  target.framebuffer = surface->target.framebuffer();
  const std::int64_t start = clock_->nowNanos();
  if (options_.engine.render(engine_, &target, seconds(clock_->nowNanos())) != 1) return false;
  if (waitAndPublish(*surface, start)) return true;
  dropped_.fetch_add(1);
  return false;
}

bool VisualizerTexture::waitAndPublish(Surface& surface, std::int64_t startNanos) {
  const int w = surface.target.width();
  const int h = surface.target.height();
  if (!surface.readback.start(surface.target.framebuffer(), w, h, qv::gfx::PixelFormat::bgra8)) {
    return false;
  }
  device_->commit();
  RenderClock& clock = *clock_;
  const std::int64_t giveUp = clock.nowNanos() + kGpuWaitNanos;
  while (!stop_.load()) {
    // The driver's blocking wait, in slices so a stop is seen; a software
    // rasteriser's frame takes a tenth of a second or more, which a poll
    // loop would spend spinning on a core of its own.
    const qv::gfx::FenceStatus status = surface.readback.wait(
        std::clamp<std::int64_t>(giveUp - clock.nowNanos(), 0, kGpuWaitSliceNanos));
    if (status == qv::gfx::FenceStatus::failed) return false;
    if (status == qv::gfx::FenceStatus::signaled) {
      SurfacePixels& pixels = *surface.pixels;
      if (surface.enlarged()) {
        drawn_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        if (!surface.readback.takeInto(drawn_.data(), drawn_.size())) return false;
        enlargeBilinear(drawn_.data(), w, h, pixels.bgrx.data(),
                        static_cast<int>(pixels.descriptor.width),
                        static_cast<int>(pixels.descriptor.height), scaleRows_);
      } else if (!surface.readback.takeInto(pixels.bgrx.data(), pixels.bgrx.size())) {
        return false;
      }
      const std::int64_t micros = (clock.nowNanos() - startNanos) / 1000;
      renderer_->reportFrameMetrics(static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0)),
                                    skipped_);
      {
        std::lock_guard lock(surfacesMutex_);
        ready_ = surface.pixels;
      }
      published_.fetch_add(1);
      registrar_.markTextureFrameAvailable(textureId_.load());
      return true;
    }
    if (clock.nowNanos() >= giveUp) return false;
    clock.yield();
  }
  return false;
}

// ---- Sizes, clocks, the library's engine ----

std::optional<RenderSize> chooseRenderSize(const EngineStageSize* stage,
                                           const qvv_stage_record* record,
                                           std::uint32_t wantedWidth, std::uint32_t wantedHeight) {
  double w = 0;
  double h = 0;
  if (stage) {
    w = std::max(1, stage->renderWidth);
    h = std::max(1, stage->renderHeight);
  } else if (record && record->configured != 0 && record->width > 0 && record->height > 0) {
    const float scale =
        std::min(record->pixel_ratio > 0 ? record->pixel_ratio : 1.0f, kMaxRecordRatio);
    w = std::floor(static_cast<double>(scale) * record->width);
    h = std::floor(static_cast<double>(scale) * record->height);
  } else {
    if (wantedWidth < 2 || wantedHeight < 2) return std::nullopt;
    w = wantedWidth;
    h = wantedHeight;
  }
  const auto clamp = [](double v) {
    if (!(v >= 1)) return 1;  // also NaN
    return v > kMaxRenderSide ? kMaxRenderSide : static_cast<int>(v);
  };
  return RenderSize{clamp(w), clamp(h)};
}

std::int64_t SteadyRenderClock::nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyRenderClock::sleepUntil(std::int64_t nanos) {
  std::unique_lock lock(mutex_);
  for (std::int64_t now = nowNanos(); now < nanos && !interrupted_; now = nowNanos()) {
    const std::int64_t millis = (nanos - now + 999'999) / 1'000'000;
    woken_.wait_for(lock, std::chrono::milliseconds(millis));
  }
}

std::uint64_t SteadyRenderClock::wakes() {
  std::lock_guard lock(mutex_);
  return wakes_;
}

void SteadyRenderClock::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  woken_.notify_all();
}

void SteadyRenderClock::restUntil(std::int64_t nanos, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (std::int64_t now = nowNanos(); now < nanos && !interrupted_ && wakes_ == seen;
       now = nowNanos()) {
    const std::int64_t millis = (nanos - now + 999'999) / 1'000'000;
    woken_.wait_for(lock, std::chrono::milliseconds(millis));
  }
}

void SteadyRenderClock::setInterrupted(bool on) {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = on;
  }
  woken_.notify_all();
}

std::int64_t SteadyRenderClock::cpuNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void SteadyRenderClock::yield() {
  std::this_thread::yield();
}

std::int64_t UnpacedRenderClock::nowNanos() {
  return steady_.nowNanos() + skipped_.load(std::memory_order_relaxed);
}

void UnpacedRenderClock::sleepUntil(std::int64_t nanos) {
  const std::int64_t ahead = nanos - nowNanos();
  if (ahead > 0) skipped_.fetch_add(ahead, std::memory_order_relaxed);
}

void UnpacedRenderClock::restUntil(std::int64_t nanos, std::uint64_t seen) {
  const std::int64_t skipped = skipped_.load(std::memory_order_relaxed);
  steady_.restUntil(nanos - skipped, seen);
}

namespace {

bool libraryStageSize(qvv_engine* engine, EngineStageSize* out) {
  if (!engine || !out) return false;
  const Visualizer* stage = StageEngine::fromHandle(engine)->stage();
  if (!stage) return false;
  const StageState& state = stage->state();
  const auto [rw, rh] = renderTargetSize(state);
  out->renderWidth = rw;
  out->renderHeight = rh;
  out->width = static_cast<float>(state.width);
  out->height = static_cast<float>(state.height);
  out->pixelRatio = static_cast<float>(state.pixelRatio);
  return true;
}

bool libraryRest(qvv_engine* engine, double time) {
  return engine && StageEngine::fromHandle(engine)->rest(time);
}

void librarySetDetail(qvv_engine* engine, double detail) {
  if (engine) StageEngine::fromHandle(engine)->setDetail(detail);
}

}  // namespace

EngineTable libraryEngineTable() {
  EngineTable table;
  table.create = &qvv_engine_create;
  table.destroy = &qvv_engine_destroy;
  table.render = &qvv_engine_render;
  table.stageSize = &libraryStageSize;
  table.rest = &libraryRest;
  table.configure = &qvv_engine_configure;
  table.setDetail = &librarySetDetail;
  return table;
}

}  // namespace qvv
