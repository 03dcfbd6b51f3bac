// The render thread's whole path on this machine's GL (Mesa's software
// rasteriser here): engine frame, pixel-pack read-back behind a fence, the
// copy into the shown buffer and its publication, then the UI side's copy
// of the newest frame. 1280 × 720 at pixel ratio 1, full and lite, with a
// moving background, a running show and 30,000 live sparks. Then the
// pacing alone at a cheap size on the steady clock: the mean interval
// against 16,667 µs and the shortest interval after a 100 ms stall (a
// catch-up burst would show as intervals near 0).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/texture_registrar.h"
#include "visualizer_plugin/engine/stage_engine.h"
#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/stage/fireworks/fireworks_show.h"
#include "visualizer_plugin/stage/fireworks/spark_pool.h"
#include "visualizer_plugin/stage/stage_random.h"
#include "visualizer_plugin/texture/visualizer_texture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Records when each frame is published; the view's copy is made by the
// bench's main thread, as the UI engine would.
class BenchRegistrar final : public qv::engine::TextureRegistrar {
 public:
  // Only the pointer is kept. copyOnce later pulls frames through it, so a texture must have
  // registered before the first copy.
  std::int64_t registerTexture(qv::engine::PixelBufferTexture* texture) override {
    texture_ = texture;
    return 1;
  }
  bool markTextureFrameAvailable(std::int64_t) override {
    std::lock_guard lock(mutex_);
    // The time is read with the lock held, so the list stays in time order.
    marks_.push_back(Clock::now());
    return true;
  }
  void unregisterTexture(std::int64_t, std::function<void()> done) override {
    if (done) done();
  }
  // Hands out a copy, so the caller can walk the list while further frames are being marked.
  std::vector<Clock::time_point> marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }
  qv::engine::PixelBufferTexture* texture_ = nullptr;

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> marks_;
};

// The library's engine with a busy stage: every frame the pool is kept
// full and a show keeps running; the background moves on every 2 s.
struct BusyEngine {
  // Static because the engine table takes plain functions with no context argument. One set of
  // values serves each run, so wholePath resets them before it starts a texture, and runs must not
  // overlap.
  static inline bool lite = false;
  static inline double renderSeconds = 0;
  static inline std::uint64_t renders = 0;
  static inline std::uint64_t frame = 0;
  static std::int32_t render(qvv_engine* engine, const qvv_engine_target* target, double time) {
    qvv::StageEngine* e = qvv::StageEngine::fromHandle(engine);
    if (qvv::Visualizer* stage = e->stage()) {
      qvv::StageState& s = stage->state();
      // frame advances only once a stage exists, so the show starts on the first call that has one
      // and is not started again in that run.
      if (frame == 0) qvv::startShow(s, 2024, 3600, 0);
      qvv::SparkPool& p = s.fireworks.sparks;
      for (std::size_t i = 0; i < p.capacity && i < 30000; ++i) {
        // A slot is refilled at a life of 0.5 or less, without waiting for it to reach zero, which
        // keeps the live count near 30,000 or the pool's capacity if that is smaller. A random
        // draw of 0.5 gives position 0 and a life of 3.5.
        if (p.life[i] > 0.5f) continue;
        p.position[i * 3] = static_cast<float>((qvv::nextRandom(s.random) - 0.5) * 40);
        p.position[i * 3 + 1] = static_cast<float>((qvv::nextRandom(s.random) - 0.5) * 24);
        p.velocity[i * 3] = static_cast<float>(qvv::nextRandom(s.random) * 4 - 2);
        p.life[i] = p.maxLife[i] = static_cast<float>(2 + 3 * qvv::nextRandom(s.random));
        // 5 and 13 share no factor, so any 65 consecutive slots hold every pairing of class and
        // type once. Slot 17 gets class 2 and type 4.
        p.sparkClass[i] = static_cast<std::uint8_t>(i % 5);
        p.type[i] = static_cast<float>(i % 13);
        p.size[i] = 1;
        for (int k = 0; k < 3; ++k) p.color[i * 3 + k] = 1.0f;
      }
      ++frame;
    }
    // The clock starts after the refill, so renderSeconds holds the engine call alone.
    const auto start = Clock::now();
    const std::int32_t r = qvv_engine_render(engine, target, time);
    renderSeconds += secondsSince(start);
    ++renders;
    return r;
  }
};

// Builds the record by hand: size at byte 0, type at byte 4, floats from byte 8. The values must
// fit in what is left of the buffer; {1280, 720, 1} takes bytes 8 to 19, and the rest stays zero.
void sendCommand(qvv::Renderer& renderer, std::uint32_t type, std::initializer_list<float> values) {
  qvv::CommandBytes c{};
  const std::uint32_t size = qvv::kCommandSize;
  std::memcpy(c.data(), &size, 4);
  std::memcpy(c.data() + 4, &type, 4);
  std::size_t at = 8;
  for (float v : values) {
    std::memcpy(c.data() + at, &v, 4);
    at += 4;
  }
  renderer.send(c.data());
}

// Stands in for the table's create so that the profile is set before the first render.
// BusyEngine::lite must therefore be set before the texture starts; a null engine is passed on
// unconfigured.
qvv_engine* createConfigured(qvv_renderer* r, const qvv_engine_desc* d) {
  qvv_engine* engine = qvv_engine_create(r, d);
  const qvv_engine_config config{16, BusyEngine::lite ? 1u : 0u, 1, 2024};
  if (engine) qvv_engine_configure(engine, &config);
  return engine;
}

// The UI side: copies the newest frame out as the engine's paint does.
double copyOnce(qv::engine::PixelBufferTexture& texture, std::vector<std::uint8_t>& into) {
  const auto start = Clock::now();
  const qv::engine::PixelBuffer* frame = texture.copyPixelBuffer(1280, 720);
  // -1 marks a pass without a frame; the caller leaves it out of the mean, where a 0 would pull
  // the mean down.
  if (!frame) return -1;
  // The vector keeps its storage between calls, so after the first copy a frame of the same size
  // (3,686,400 bytes at 1280 × 720) needs no new allocation.
  into.assign(frame->buffer, frame->buffer + frame->width * frame->height * 4);
  return secondsSince(start);
}

// Takes the counters after warm-up and again after about eight seconds, and reports the
// differences, so that compile time stays out of the figures.
void wholePath(bool lite) {
  qvv::Renderer* renderer = qvv::Renderer::create();
  BenchRegistrar registrar;
  BusyEngine::lite = lite;
  BusyEngine::renderSeconds = 0;
  BusyEngine::renders = 0;
  BusyEngine::frame = 0;
  qvv::TextureOptions options;
  // Starts from the library's table and replaces two entries; destroying the engine and reporting
  // the stage size stay with the library.
  options.engine = qvv::libraryEngineTable();
  options.engine.create = &createConfigured;
  options.engine.render = &BusyEngine::render;
  options.audioModule = "libqvv_no_such_module.so";
  sendCommand(*renderer, qvv::kResize, {1280, 720, 1});
  auto texture = std::make_unique<qvv::VisualizerTexture>(registrar, qvv::RendererRef(renderer),
                                                          std::move(options));
  if (!texture->Start()) {
    std::printf("no GL device\n");
    renderer->release();
    return;
  }
  // Warm-up: programs compile on first use.
  while (texture->stats().published < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const qvv::TextureStats before = texture->stats();
  const double renderBefore = BusyEngine::renderSeconds;
  const std::uint64_t rendersBefore = BusyEngine::renders;
  // Drain the metrics so far; from here each published frame reports the
  // time from the engine call to publication.
  qvv_event_record e{};
  const auto poll = [&] {
    // Set before each poll because the same record is reused for every event.
    e.size = sizeof e;
    return renderer->pollEvent(reinterpret_cast<std::uint8_t*>(&e)) == 1;
  };
  while (poll()) {
  }
  std::vector<std::uint8_t> copy;
  double copySeconds = 0;
  int copies = 0;
  double frameMicros = 0;
  int metrics = 0;
  const auto start = Clock::now();
  double nextBackground = 0;
  while (secondsSince(start) < 8.0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    if (secondsSince(start) >= nextBackground) {
      sendCommand(*renderer, qvv::kNextBackground, {});
      // Adding to the due time instead of restarting from now keeps the changes at 0, 2, 4 s and
      // so on, however late a pass notices one.
      nextBackground += 2.0;
    }
    const double c = copyOnce(*registrar.texture_, copy);
    if (c >= 0) {
      copySeconds += c;
      ++copies;
    }
    // Empties the queue on each pass. Events of other kinds, and metrics without a positive time,
    // are discarded.
    while (poll()) {
      if (e.type == qvv::kEventFrameMetrics && e.first > 0) {
        frameMicros += static_cast<double>(e.first);
        ++metrics;
      }
    }
  }
  // Taken before Stop, so the time to shut down does not lower the frame rate.
  const double elapsed = secondsSince(start);
  const qvv::TextureStats after = texture->stats();
  texture->Stop();
  const double frames = static_cast<double>(after.published - before.published);
  // Divides by engine calls and not by published frames, as the two counts can differ. Both
  // BusyEngine values are read after Stop, so they cover the same calls.
  const double renders = static_cast<double>(BusyEngine::renders - rendersBefore);
  const double renderMs =
      1000 * (BusyEngine::renderSeconds - renderBefore) / std::max(renders, 1.0);
  // Stays 0 if no metrics arrived. The subtraction in the report is then clamped at 0: a path of
  // 34 ms with 30 ms in the engine shows 4, and a path of 0 shows 0 instead of -30.
  const double pathMs = metrics ? frameMicros / metrics / 1000 : 0;
  std::printf(
      "%-5s 1280x720: %.2f fps published; ms per frame: engine call %.1f, read-back wait and "
      "copy into the surface %.1f, whole path %.1f; UI copy %.2f ms; dropped %llu, skipped %llu\n",
      lite ? "lite" : "full", frames / elapsed, renderMs, std::max(pathMs - renderMs, 0.0), pathMs,
      copies ? 1000 * copySeconds / copies : 0.0,
      static_cast<unsigned long long>(after.dropped - before.dropped),
      static_cast<unsigned long long>(after.skipped - before.skipped));
  texture.reset();
  renderer->release();
}

// ---- Pacing ----

struct CheapEngine {
  static inline qv::gfx::Device* device = nullptr;
  // Set by the main thread and consumed by the next render; the exchange makes one request stall
  // one frame only.
  static inline std::atomic<bool> stallOnce{false};
  static qvv_engine* create(qvv_renderer*, const qvv_engine_desc* d) {
    device = static_cast<qv::gfx::Device*>(d->device);
    // The handle only has to be non-null: the functions here ignore it and reach the device
    // through the static.
    return reinterpret_cast<qvv_engine*>(&device);
  }
  static void destroy(qvv_engine*) {}
  static std::int32_t render(qvv_engine*, const qvv_engine_target* t, double) {
    if (stallOnce.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device->beginPass(t->framebuffer, t->width, t->height, qv::gfx::PixelFormat::rgba8,
                      {qv::gfx::LoadAction::clear, {0.1f, 0.2f, 0.3f, 1}});
    device->endPass();
    return 1;
  }
  // The size is fixed here, so pacing sends no resize command.
  static bool stageSize(qvv_engine*, qvv::EngineStageSize* out) {
    *out = {64, 36, 64, 36, 1};
    return true;
  }
};

void pacing() {
  qvv::Renderer* renderer = qvv::Renderer::create();
  BenchRegistrar registrar;
  qvv::TextureOptions options;
  options.engine = {&CheapEngine::create, &CheapEngine::destroy, &CheapEngine::render,
                    &CheapEngine::stageSize};
  options.audioModule = "libqvv_no_such_module.so";
  auto texture = std::make_unique<qvv::VisualizerTexture>(registrar, qvv::RendererRef(renderer),
                                                          std::move(options));
  if (!texture->Start()) {
    std::printf("no GL device\n");
    renderer->release();
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // The number of marks before the stall is the dividing line for the intervals below.
  const std::size_t stallAt = registrar.marks().size();
  CheapEngine::stallOnce.store(true);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto stopStart = Clock::now();
  texture->Stop();
  const double stopMs = 1000 * secondsSince(stopStart);
  // Read after Stop, so the list also holds the last frames.
  const std::vector<Clock::time_point> marks = registrar.marks();
  std::vector<double> intervals;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    // Interval i runs from mark i to mark i + 1, so n marks give n - 1 intervals.
    intervals.push_back(std::chrono::duration<double, std::micro>(marks[i] - marks[i - 1]).count());
  }
  // Mean over the steady part (after a second of warm-up, before the stall).
  const std::size_t from = std::min<std::size_t>(60, intervals.size());
  // With 600 marks before the stall, intervals 0 to 598 lie wholly before it, so the end is 599
  // and the mean covers 60 to 598. The test for more than one mark keeps the unsigned subtraction
  // from wrapping.
  const std::size_t to = std::min(stallAt > 1 ? stallAt - 1 : 0, intervals.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += intervals[i];
  const double mean = to > from ? sum / static_cast<double>(to - from) : 0;
  std::vector<double> steady(intervals.begin() + static_cast<std::ptrdiff_t>(from),
                             intervals.begin() + static_cast<std::ptrdiff_t>(to));
  // Sorts the copy; intervals must keep its time order for the loop after the stall.
  std::sort(steady.begin(), steady.end());
  const double median = steady.empty() ? 0 : steady[steady.size() / 2];
  // The limit is 25,000.5 µs, one and a half frame intervals.
  const auto late = static_cast<std::size_t>(
      std::count_if(steady.begin(), steady.end(), [](double v) { return v > 1.5 * 16667; }));
  double shortestAfter = 1e9;
  std::size_t burst = 0;
  // Skips the two intervals next to the stall request (599 and 600 in the example), since a frame
  // already under way may be published before the stalled one.
  for (std::size_t i = stallAt + 1; i < intervals.size(); ++i) {
    shortestAfter = std::min(shortestAfter, intervals[i]);
    // 8,000 µs is a little under half a frame interval, so a frame this close to the last one
    // counts as catching up.
    if (intervals[i] < 8000) ++burst;
  }
  std::printf(
      "pacing 64x36: %zu frames, mean interval %.1f us (%.2f %% off 16,667), median %.0f us, "
      "%zu passes more than half an interval late; after a 100 ms stall the shortest interval "
      "%.0f us, %zu under 8 ms; Stop joined in %.1f ms\n",
      to - from, mean, 100 * (mean - 16667) / 16667, median, late, shortestAfter, burst, stopMs);
  texture.reset();
  renderer->release();
}

}  // namespace

int main() {
  wholePath(false);
  wholePath(true);
  pacing();
  return 0;
}
