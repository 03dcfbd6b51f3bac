// The plug-in's texture channel over a real plug-in host, and the render
// thread on virtual time: a clock that parks the thread in every sleep
// until the test lets it go on, a stand-in engine that clears its target
// (or the real stage engine on llvmpipe), a fake power-supply tree and fake
// audio modules built beside the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "gfx_kit/device.h"
#include "visualizer_plugin/renderer/qvv_renderer.h"
#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/texture/frame_scale.h"
#include "visualizer_plugin/texture/lumastage_plugin.h"
#include "visualizer_plugin/texture/lumastage_plugin_c_api.h"
#include "visualizer_plugin/texture/visualizer_texture.h"

namespace qvv {
namespace {

namespace fs = std::filesystem;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodResponse;

constexpr std::int64_t kMs = 1'000'000;

template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Virtual time. The thread runs until its n-th sleep and is parked there,
// so the test reads a settled state; yields move time only when asked.
class GatedClock final : public RenderClock {
 public:
  std::int64_t nowNanos() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleepUntil(std::int64_t nanos) override {
    std::unique_lock lock(mutex_);
    now_ = std::max(now_, nanos) + std::exchange(jump_, 0);
    targets_.push_back(nanos);
    ++sleeps_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || sleeps_ < budget_; });
  }
  void yield() override {
    std::lock_guard lock(mutex_);
    now_ += yieldStep_;
  }
  std::int64_t cpuNanos() override {
    std::lock_guard lock(mutex_);
    return cpu_;
  }
  void chargeCpu(std::int64_t nanos) {
    std::lock_guard lock(mutex_);
    cpu_ += nanos;
  }

  // Lets the thread on to its next n sleeps, counted from the start (the
  // thread may or may not have reached its first yet); true once it is
  // parked in the last of them.
  bool run(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    budget_ += n;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::minutes(2), [this] { return sleeps_ >= budget_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void setYieldStep(std::int64_t nanos) {
    std::lock_guard lock(mutex_);
    yieldStep_ = nanos;
  }
  // The next sleep ends this much late (a stall).
  void stallNextSleep(std::int64_t nanos) {
    std::lock_guard lock(mutex_);
    jump_ = nanos;
  }
  std::vector<std::int64_t> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = 1000 * kMs;
  std::int64_t yieldStep_ = 0;
  std::int64_t cpu_ = 0;
  std::int64_t jump_ = 0;
  std::uint64_t sleeps_ = 0;
  std::uint64_t budget_ = 0;
  bool open_ = false;
  std::vector<std::int64_t> targets_;
};

// An engine that clears its target to one colour and counts.
struct FakeEngine {
  std::atomic<int> creates{0}, destroys{0}, renders{0};
  std::atomic<int> answer{1};
  std::atomic<bool> refuseCreate{false};
  std::atomic<bool> hasStage{false};
  EngineStageSize stage{320, 180, 320, 180, 1.5f};
  qv::gfx::Device* device = nullptr;  // render thread only
  std::function<void()> onRender;     // render thread only, set before start
  std::atomic<double> detail{1};
  std::atomic<int> configuredLite{-1};
};
FakeEngine* gFake = nullptr;

qvv_engine* fakeCreate(qvv_renderer*, const qvv_engine_desc* desc) {
  if (gFake->refuseCreate.load()) return nullptr;
  gFake->creates.fetch_add(1);
  gFake->device = static_cast<qv::gfx::Device*>(desc->device);
  return reinterpret_cast<qvv_engine*>(gFake);
}
void fakeDestroy(qvv_engine*) {
  gFake->destroys.fetch_add(1);
}
std::int32_t fakeRender(qvv_engine*, const qvv_engine_target* target, double) {
  gFake->renders.fetch_add(1);
  if (gFake->onRender) gFake->onRender();
  const int answer = gFake->answer.load();
  if (answer == 1) {
    gFake->device->beginPass(target->framebuffer, target->width, target->height,
                             qv::gfx::PixelFormat::rgba8,
                             {qv::gfx::LoadAction::clear, {0.2f, 0.4f, 0.6f, 1.0f}});
    gFake->device->endPass();
  }
  return answer;
}
bool fakeStageSize(qvv_engine*, EngineStageSize* out) {
  if (!gFake->hasStage.load()) return false;
  *out = gFake->stage;
  return true;
}
std::int32_t fakeConfigure(qvv_engine*, const qvv_engine_config* config) {
  gFake->configuredLite.store(static_cast<int>(config->mobile_profile));
  return 0;
}
void fakeSetDetail(qvv_engine*, double detail) {
  gFake->detail.store(detail);
}
EngineTable fakeTable() {
  EngineTable t{&fakeCreate, &fakeDestroy, &fakeRender, &fakeStageSize};
  t.configure = &fakeConfigure;
  t.setDetail = &fakeSetDetail;
  return t;
}

// A power-supply tree like /sys/class/power_supply.
class PowerTree {
 public:
  PowerTree() {
    char pattern[] = "/tmp/qvv-power-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~PowerTree() { fs::remove_all(root_); }
  void supply(const std::string& name, const std::string& type, std::optional<int> online) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "type") << type << "\n";
    if (online) std::ofstream(root_ / name / "online") << *online << "\n";
  }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

std::vector<qvv_event_record> drainEvents(Renderer& renderer) {
  std::vector<qvv_event_record> events;
  qvv_event_record record{};
  record.size = sizeof record;
  while (renderer.pollEvent(reinterpret_cast<std::uint8_t*>(&record)) == 1) {
    events.push_back(record);
    record.size = sizeof record;
  }
  return events;
}
std::size_t countOf(const std::vector<qvv_event_record>& events, std::uint32_t type) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [type](const qvv_event_record& e) { return e.type == type; }));
}

// ---- Rules without a thread ----

TEST(RenderSize, FollowsTheStageThenTheRecordThenTheViewAndClamps) {
  const auto record = [](std::uint32_t configured, float w, float h, float ratio) {
    return qvv_stage_record{24, configured, 0, w, h, ratio};
  };
  const EngineStageSize bigStage{9000, 0, 5000, 5000, 2};
  const EngineStageSize smallStage{160, 90, 160, 90, 1};
  struct Case {
    const char* name;
    const EngineStageSize* stage;
    std::optional<qvv_stage_record> record;
    std::uint32_t wantedW, wantedH;
    std::optional<RenderSize> expected;
  };
  const Case cases[] = {
      {"stage wins over record and view", &smallStage, record(1, 800, 600, 1), 50, 50,
       RenderSize{160, 90}},
      {"stage sides clamped to 1..8192", &bigStage, std::nullopt, 0, 0, RenderSize{8192, 1}},
      {"record ratio capped at 1.75, then clamped", nullptr, record(1, 5000, 5000, 2), 0, 0,
       RenderSize{8192, 8192}},
      {"record scaled and floored", nullptr, record(1, 801, 601, 1.5f), 0, 0,
       RenderSize{1201, 901}},
      {"record without ratio counts 1", nullptr, record(1, 640, 360, 0), 0, 0,
       RenderSize{640, 360}},
      {"unconfigured record: the view's size", nullptr, record(0, 640, 360, 1), 300, 200,
       RenderSize{300, 200}},
      {"record without a size: the view's size", nullptr, record(1, 0, 360, 1), 300, 200,
       RenderSize{300, 200}},
      {"view of 1 x 1 draws nothing", nullptr, std::nullopt, 1, 1, std::nullopt},
      {"view of 0 x 500 draws nothing", nullptr, std::nullopt, 0, 500, std::nullopt},
      {"huge view clamped", nullptr, std::nullopt, 100000, 3, RenderSize{8192, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseRenderSize(c.stage, c.record ? &*c.record : nullptr, c.wantedW, c.wantedH),
              c.expected);
  }
}

TEST(ShownSize, AFrameIsEnlargedOnlyToAViewLargerOnBothSides) {
  struct Case {
    const char* name;
    RenderSize drawn;
    std::uint32_t wantedW, wantedH;
    RenderSize expected;
  };
  const Case cases[] = {
      {"a step below full: the view's size", {240, 135}, 1280, 720, {1280, 720}},
      {"drawn at the view's size", {640, 360}, 640, 360, {640, 360}},
      {"view narrower: as drawn", {640, 360}, 600, 720, {640, 360}},
      {"view lower: as drawn", {640, 360}, 1280, 300, {640, 360}},
      {"no view size yet: as drawn", {640, 360}, 0, 0, {640, 360}},
      {"a huge view: the largest side", {640, 360}, 100000, 720, {kMaxRenderSide, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownSize(c.drawn, c.wantedW, c.wantedH), c.expected);
  }
}

// What a bilinear enlargement at pixel centres with clamped edges gives,
// in doubles, one channel of four-channel pixels.
double bilinearAt(const std::vector<std::uint8_t>& src, int sw, int sh, int w, int h, int x, int y,
                  int channel) {
  const auto clampTo = [](double v, int side) { return std::clamp(v, 0.0, double(side - 1)); };
  const double sx = clampTo((x + 0.5) * sw / w - 0.5, sw);
  const double sy = clampTo((y + 0.5) * sh / h - 0.5, sh);
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
  const auto at = [&](int px, int py) {
    return double(src[(std::size_t(py) * sw + px) * 4 + channel]);
  };
  const double fx = sx - x0, fy = sy - y0;
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
  const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

TEST(FrameScale, EnlargesBilinearlyWithinTwoLevelsAndCopiesAnEqualSize) {
  struct Case {
    int sw, sh, w, h;
  };
  // Odd ratios, one side kept, a single row and column, the same size.
  const Case cases[] = {{7, 5, 31, 23}, {48, 27, 256, 144}, {10, 6, 10, 17},
                        {1, 1, 9, 4},   {5, 1, 13, 3},      {33, 19, 33, 19}};
  ScaleRows rows;  // reused across sizes, as the render thread does
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
    std::vector<std::uint8_t> src(std::size_t(c.sw) * c.sh * 4);
    for (auto& byte : src) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<std::uint8_t> out(std::size_t(c.w) * c.h * 4, 0);
    enlargeBilinear(src.data(), c.sw, c.sh, out.data(), c.w, c.h, rows);
    if (c.sw == c.w && c.sh == c.h) {
      EXPECT_EQ(out, src);
      continue;
    }
    int worst = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          const double want = bilinearAt(src, c.sw, c.sh, c.w, c.h, x, y, ch);
          const int got = out[(std::size_t(y) * c.w + x) * 4 + ch];
          worst = std::max(worst, static_cast<int>(std::ceil(std::abs(got - want) - 1e-9)));
        }
      }
    }
    EXPECT_LE(worst, 2);  // weights in 1/256, rounded once a row and once a column
  }
  // A smaller destination is refused, its bytes untouched.
  std::vector<std::uint8_t> src(8 * 8 * 4, 200);
  std::vector<std::uint8_t> out(4 * 4 * 4, 9);
  enlargeBilinear(src.data(), 8, 8, out.data(), 4, 4, rows);
  EXPECT_EQ(out, std::vector<std::uint8_t>(4 * 4 * 4, 9));
}

TEST(PowerSource, BatteryOnlyWithAMainsSupplyAndNoneOnline) {
  struct Supply {
    const char* name;
    const char* type;
    std::optional<int> online;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"no supplies (a desktop without sysfs entries)", {}, kPowerMains},
      {"mains online", {{"AC", "Mains", 1}, {"BAT0", "Battery", std::nullopt}}, kPowerMains},
      {"mains offline", {{"AC", "Mains", 0}, {"BAT0", "Battery", std::nullopt}}, kPowerBattery},
      {"one of two mains online", {{"AC", "Mains", 0}, {"ADP1", "Mains", 1}}, kPowerMains},
      {"a battery but no mains supply", {{"BAT0", "Battery", std::nullopt}}, kPowerMains},
      {"mains without an online file", {{"AC", "Mains", std::nullopt}}, kPowerBattery},
      {"only a USB supply offline", {{"usb", "USB", 0}}, kPowerMains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerTree tree;
    for (const Supply& s : c.supplies) tree.supply(s.name, s.type, s.online);
    EXPECT_EQ(SysfsPowerSource(tree.path()).state(), c.expected);
  }
  EXPECT_EQ(SysfsPowerSource("/nonexistent/power").state(), kPowerMains);
}

// ---- The render thread ----

class RenderThread : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<FakeEngine>();
    gFake = fake_.get();
    handle_ = qvv_renderer_create(0);
    ASSERT_NE(handle_, nullptr);
    renderer_ = Renderer::fromHandle(handle_);
    power_.supply("AC", "Mains", 1);
  }
  void TearDown() override {
    if (texture_) {
      texture_->requestStop();
      clock_->open();
      texture_->Stop();
      texture_.reset();
    }
    qvv_renderer_destroy(handle_);
    gFake = nullptr;
  }
  TextureOptions options() {
    TextureOptions o;
    o.engine = fakeTable();
    o.power = std::make_shared<SysfsPowerSource>(power_.path());
    o.clock = clock_;
    o.audioModule = "libqvv_no_such_module.so";
    o.governed = false;  // every frame at the renderer's interval
    return o;
  }
  // Started with the view asking for 160 x 90.
  void start(TextureOptions o) {
    texture_ = std::make_unique<VisualizerTexture>(host_.textureRegistrar(), RendererRef(renderer_),
                                                   std::move(o));
    texture_->copyFrame(160, 90);
    ASSERT_TRUE(texture_->Start());
  }
  void start() { start(options()); }
  void run(std::uint64_t sleeps) { ASSERT_TRUE(clock_->run(sleeps)); }
  // No pass after the ones the test ran: the flag is up before the clock
  // lets the thread go.
  void stop() {
    texture_->requestStop();
    clock_->open();
    texture_->Stop();
  }

  qv::engine::PluginHost host_;
  std::unique_ptr<FakeEngine> fake_;
  std::shared_ptr<GatedClock> clock_ = std::make_shared<GatedClock>();
  PowerTree power_;
  qvv_renderer* handle_ = nullptr;
  Renderer* renderer_ = nullptr;
  std::unique_ptr<VisualizerTexture> texture_;
};

TEST_F(RenderThread, PacesOnAbsoluteDeadlinesFollowsThePowerStateAndRestartsAfterAStall) {
  start();
  run(10);
  EXPECT_EQ(texture_->stats().published, 10u);
  EXPECT_EQ(texture_->stats().lastSize, (RenderSize{160, 90}));

  // Unplugged: 30 frames a second from the next power check (2 s at most).
  power_.supply("AC", "Mains", 0);
  run(160);
  // A stall of 100 ms: the schedule starts again from the late wake-up.
  clock_->stallNextSleep(100 * kMs);
  run(2);
  power_.supply("AC", "Mains", 1);
  run(100);

  const std::vector<std::int64_t> t = clock_->targets();
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < t.size(); ++i) steps.push_back(t[i] - t[i - 1]);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(steps[i], 16'667 * 1000) << i;
  // The first slow step comes within 2.5 s of the unplugging.
  std::size_t firstSlow = 0;
  while (firstSlow < steps.size() && steps[firstSlow] != 33'333 * 1000) ++firstSlow;
  ASSERT_LT(firstSlow, steps.size());
  EXPECT_LE(t[firstSlow + 1] - t[9], 2'500 * kMs);
  for (std::size_t i = firstSlow; i < 170; ++i) EXPECT_EQ(steps[i], 33'333 * 1000) << i;
  // After the stall: one step of the stall plus one interval, then the
  // plain interval again; never a burst of short catch-up steps.
  EXPECT_EQ(steps[170], 100 * kMs + 33'333 * 1000);
  EXPECT_EQ(steps[171], 33'333 * 1000);
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_GE(steps[i], 16'667 * 1000) << i;
  // Plugged in again: back to 60.
  EXPECT_EQ(steps.back(), 16'667 * 1000);
  EXPECT_EQ(renderer_->frameIntervalMicros(), 16'667u);
}

TEST_F(RenderThread, PublishesUprightFramesThroughTheCopyAndNeverDrawsIntoTheShownOne) {
  fake_->answer.store(0);  // the engine skips: nothing to show yet
  start();
  run(3);
  EXPECT_EQ(fake_->renders.load(), 3);
  EXPECT_EQ(texture_->copyFrame(160, 90), nullptr);

  fake_->answer.store(1);
  run(1);
  const qv::engine::PixelBuffer* frame = texture_->copyFrame(160, 90);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 160u);
  ASSERT_EQ(frame->height, 90u);
  // Opaque 32-bit RGB bytes (B, G, R, 255), which a view lays down as they are.
  EXPECT_EQ(frame->layout, qv::engine::PixelLayout::opaqueBgrx8888);
  const std::uint8_t* first = frame->buffer;
  EXPECT_NEAR(first[0], 153, 1);
  EXPECT_NEAR(first[1], 102, 1);
  EXPECT_NEAR(first[2], 51, 1);
  EXPECT_EQ(first[3], 255);

  // The shown surface stays untouched while newer frames come and go.
  run(6);
  EXPECT_EQ(texture_->stats().published, 7u);
  EXPECT_EQ(texture_->stats().skipped, 0u);
  const qv::engine::PixelBuffer* newer = texture_->copyFrame(160, 90);
  ASSERT_NE(newer, nullptr);
  EXPECT_NE(newer->buffer, first);
}

TEST_F(RenderThread, DrawsNothingForATinyViewAndCountsSkippedFramesWhileEverySurfaceIsHeld) {
  texture_ = std::make_unique<VisualizerTexture>(host_.textureRegistrar(), RendererRef(renderer_),
                                                 options());
  texture_->copyFrame(1, 1);
  ASSERT_TRUE(texture_->Start());
  run(5);
  EXPECT_EQ(fake_->renders.load(), 0);
  EXPECT_EQ(texture_->stats().passes, 5u);

  texture_->copyFrame(160, 90);
  texture_->holdSurfaces(true);
  run(4);
  EXPECT_EQ(fake_->renders.load(), 0);
  EXPECT_EQ(texture_->stats().skipped, 4u);
  stop();
  std::vector<std::uint64_t> skippedReports;
  for (const qvv_event_record& e : drainEvents(*renderer_)) {
    if (e.type != kEventFrameMetrics) continue;
    EXPECT_EQ(e.first, 0u);  // frame time 0
    skippedReports.push_back(e.second);
  }
  EXPECT_EQ(skippedReports, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(RenderThread, RecoversALostDeviceOnceWithTheLastLogicalSize) {
  fake_->hasStage.store(true);
  renderer_->setTextureId(7);
  start();
  run(3);
  drainEvents(*renderer_);
  texture_->fakeDeviceLoss();
  run(3);
  const TextureStats stats = texture_->stats();
  EXPECT_EQ(stats.recoveries, 1u);
  EXPECT_EQ(stats.published, 6u);  // drawing goes on with the new device
  EXPECT_EQ(fake_->creates.load(), 2);
  EXPECT_EQ(fake_->destroys.load(), 1);
  stop();
  EXPECT_EQ(fake_->destroys.load(), 2);

  const auto events = drainEvents(*renderer_);
  EXPECT_EQ(countOf(events, kEventBackendLost), 1u);
  EXPECT_EQ(countOf(events, kEventBackendRestored), 1u);
  const auto ready = std::find_if(events.begin(), events.end(), [](const qvv_event_record& e) {
    return e.type == kEventTextureReady;
  });
  ASSERT_NE(ready, events.end());
  EXPECT_EQ(ready->second, 7u);
  CommandBytes command;
  std::vector<CommandBytes> resizes;
  while (renderer_->takeCommand(command)) {
    if (CommandView(command.data()).type() == kResize) resizes.push_back(command);
  }
  ASSERT_EQ(resizes.size(), 1u);
  const CommandView resize(resizes[0].data());
  EXPECT_EQ(resize.f32(8), 320.0f);
  EXPECT_EQ(resize.f32(12), 180.0f);
  EXPECT_EQ(resize.f32(16), 1.5f);
}

TEST_F(RenderThread, RetriesAFailedRecoveryEvery200Ms) {
  start();
  run(2);
  fake_->refuseCreate.store(true);
  texture_->fakeDeviceLoss();
  run(3);
  const auto t = clock_->targets();
  EXPECT_EQ(t[3] - t[2], 200 * kMs);
  EXPECT_EQ(t[4] - t[3], 200 * kMs);
  EXPECT_EQ(texture_->stats().published, 2u);
  fake_->refuseCreate.store(false);
  run(2);
  EXPECT_EQ(texture_->stats().recoveries, 1u);
  EXPECT_GE(texture_->stats().published, 3u);
  stop();
  const auto events = drainEvents(*renderer_);
  EXPECT_EQ(countOf(events, kEventBackendLost), 4u);  // one report per attempt
  EXPECT_EQ(countOf(events, kEventBackendRestored), 1u);
}

TEST_F(RenderThread, DropsAFrameWhoseFenceNeverSignalsAfter250Ms) {
  start();
  run(2);
  // Only the stuck wait spends virtual time: real fences are waited for
  // however long the loaded machine takes.
  clock_->setYieldStep(1 * kMs);
  texture_->fakeStuckFences(true);
  run(1);  // the switch applies at the top of the pass; its fence never signals
  EXPECT_EQ(texture_->stats().dropped, 1u);
  EXPECT_EQ(texture_->stats().published, 2u);
  clock_->setYieldStep(0);
  texture_->fakeStuckFences(false);
  run(2);
  EXPECT_EQ(texture_->stats().dropped, 1u);
  EXPECT_EQ(texture_->stats().published, 4u);
  // The wait took its 250 ms, so that pass ended late and the schedule
  // started over from there.
  const auto t = clock_->targets();
  EXPECT_GE(t[3] - t[1], 250 * kMs);
}

// A frame that takes longer than its interval (a software rasteriser, or
// a loaded machine) is followed by a rest three times as long, at most
// 10 s; a frame within its interval keeps the rate.
TEST_F(RenderThread, RestsThreeTimesAsLongAsAFrameThatOverranItsIntervalAtMost10s) {
  struct Case {
    std::int64_t yieldStep;  // the pass polls its stuck fence until 250 ms passed
    std::int64_t step;       // from the late pass's start to the next one
  };
  const Case cases[] = {
      {1 * kMs, 4 * 250 * kMs},     // 250 ms, then 750 ms of rest
      {40 * kMs, 4 * 280 * kMs},    // seven polls: 280 ms, then 840 ms
      {5'000 * kMs, 15'000 * kMs},  // 5 s, then 10 s rather than 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yieldStep);
    TearDown();
    clock_ = std::make_shared<GatedClock>();
    SetUp();
    start();
    run(2);
    clock_->setYieldStep(c.yieldStep);
    texture_->fakeStuckFences(true);
    run(1);
    clock_->setYieldStep(0);
    texture_->fakeStuckFences(false);
    run(2);
    const auto t = clock_->targets();
    EXPECT_EQ(t[1] - t[0], 16'667 * 1000);
    EXPECT_EQ(t[2] - t[1], c.step);
    EXPECT_EQ(t[3] - t[2], 16'667 * 1000);
    EXPECT_EQ(t[4] - t[3], 16'667 * 1000);
  }
}

// The stage's share of a core: a pass that took this much processor time
// (the rasteriser's threads included) is spread over at least that time
// over the share; a cheap pass keeps the frame rate. Unset, a software
// rasteriser keeps to a quarter of a core.
TEST_F(RenderThread, KeepsToItsShareOfTheProcessor) {
  struct Case {
    const char* name;
    std::optional<double> share;
    std::int64_t cpuPerFrame;
    std::int64_t step;
  };
  const Case cases[] = {
      {"a quarter of a core, 100 ms a frame", 0.25, 100 * kMs, 400 * kMs},
      {"half a core, 100 ms a frame", 0.5, 100 * kMs, 200 * kMs},
      {"a cheap frame keeps the rate", 0.25, 1 * kMs, 16'667 * 1000},
      {"no share at all", 0.0, 100 * kMs, 16'667 * 1000},
      {"a compiling pass rests at most 10 s", 0.25, 8'000 * kMs, 10'000 * kMs},
      {"unset on a software rasteriser", std::nullopt, 100 * kMs, 400 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    clock_ = std::make_shared<GatedClock>();
    SetUp();
    fake_->onRender = [this, cpu = c.cpuPerFrame] { clock_->chargeCpu(cpu); };
    TextureOptions o = options();
    o.cpuShare = c.share;
    start(std::move(o));
    run(4);
    if (!c.share && !fake_->device->software()) GTEST_SKIP() << "not a software rasteriser";
    const auto t = clock_->targets();
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(t[i] - t[i - 1], c.step) << i;
    EXPECT_EQ(texture_->stats().published, 4u);
  }
}

// Feeds `frames` frames whose cost follows their pixels (`full` at detail
// 1) and returns the step after each.
std::vector<int> feed(FrameGovernor& g, std::int64_t full, int frames) {
  std::vector<int> levels;
  for (int i = 0; i < frames; ++i) {
    const double d = g.step().detail;
    const auto cost = static_cast<std::int64_t>(std::llround(static_cast<double>(full) * d * d));
    g.onFrame(cost, cost);
    levels.push_back(g.level());
  }
  return levels;
}

// Frames too dear for their step step it down one step a window until they
// fit, then it holds; frames that cost much less step it up again, short
// of a step that would be at the budget's edge. A software rasteriser is
// judged by processor time against a share of a core, a GPU by wall time
// against the interval.
TEST(FrameGovernor, StepsDownUntilFramesFitAndUpWhenTheyHaveRoom) {
  struct Case {
    const char* name;
    bool software;
    std::int64_t full;  // a frame at detail 1
    int start;
    int settled;
    std::int64_t laterFull;
    int later;
  };
  const Case cases[] = {
      // 200 ms: the room's quiet stage on llvmpipe.
      {"software, a dear stage", true, 200 * kMs, FrameGovernor::kSoftwareStart, 8, 2 * kMs, 3},
      {"software, a dearer stage", true, 300 * kMs, FrameGovernor::kSoftwareStart,
       FrameGovernor::kStepCount - 1, 2 * kMs, 3},
      {"software, a cheap stage", true, 1 * kMs, FrameGovernor::kSoftwareStart, 2, 1 * kMs, 2},
      {"GPU, frames late at 60", false, 30 * kMs, 0, 2, 5 * kMs, 0},
      {"GPU, frames in time", false, 10 * kMs, 0, 0, 10 * kMs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameGovernor g(c.software);
    EXPECT_EQ(g.level(), c.start);
    feed(g, c.full, 200);
    EXPECT_EQ(g.level(), c.settled);
    // Settled: no step more, however long it runs.
    for (int level : feed(g, c.full, 200)) EXPECT_EQ(level, c.settled);
    feed(g, c.laterFull, 200);
    EXPECT_EQ(g.level(), c.later);
    for (int level : feed(g, c.laterFull, 200)) EXPECT_EQ(level, c.later);
  }
  // Steps move one at a time, and only after a whole window past the
  // frames that follow a change.
  FrameGovernor g(true);
  const std::vector<int> levels = feed(g, 200 * kMs, 3 * (FrameGovernor::kSettle + 8));
  EXPECT_EQ(levels[FrameGovernor::kSettle + FrameGovernor::kWindow - 2],
            FrameGovernor::kSoftwareStart);
  EXPECT_EQ(levels[FrameGovernor::kSettle + FrameGovernor::kWindow - 1],
            FrameGovernor::kSoftwareStart + 1);
  // The pace: the step's rate, never faster than the renderer's.
  FrameGovernor gpu(false);
  EXPECT_EQ(gpu.intervalNanos(16'667 * 1000), 16'667 * 1000);
  EXPECT_EQ(gpu.intervalNanos(33'333 * 1000), 33'333 * 1000);
  EXPECT_EQ(g.intervalNanos(16'667 * 1000), 1'000'000'000 / g.step().fps);
}

// Governed on a software rasteriser, the thread makes the stage lite,
// starts at the software step, and steps down while frames cost more than
// the stage's share: each step's detail reaches the engine and the thread
// paces at the step's rate.
TEST_F(RenderThread, OnASoftwareRasteriserFramesStepDownToWhatTheyCanAfford) {
  fake_->onRender = [this] {
    const double d = fake_->detail.load();
    clock_->chargeCpu(static_cast<std::int64_t>(std::llround(300.0 * kMs * d * d)));
  };
  TextureOptions o = options();
  o.governed = true;
  int releases = 0;
  o.releaseFreeMemory = [&releases] { ++releases; };
  start(std::move(o));
  run(1);
  if (!fake_->device->software()) GTEST_SKIP() << "not a software rasteriser";
  EXPECT_EQ(fake_->configuredLite.load(), 1);
  EXPECT_EQ(texture_->stats().level, FrameGovernor::kSoftwareStart);
  run(60);
  const TextureStats stats = texture_->stats();
  const int floor = FrameGovernor::kStepCount - 1;
  EXPECT_EQ(stats.level, floor);
  EXPECT_EQ(stats.detail, FrameGovernor::kSteps[floor].detail);
  EXPECT_EQ(fake_->detail.load(), FrameGovernor::kSteps[floor].detail);
  const auto t = clock_->targets();
  EXPECT_EQ(t[t.size() - 1] - t[t.size() - 2], 1'000'000'000 / FrameGovernor::kSteps[floor].fps);
  // The free memory goes back once the steps have settled, not at every step.
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(stats.releases, 1u);
  stop();  // its last release counts into `releases` before the test ends
}

// The free memory goes back once frames have settled after the start and
// after a recovered device (both compile every shader again), then only
// every kReleaseEveryFrames frames, and once more when the thread ends.
TEST_F(RenderThread, GivesFreeMemoryBackOnceFramesSettle) {
  TextureOptions o = options();
  std::atomic<int> releases{0};
  o.releaseFreeMemory = [&releases] { releases.fetch_add(1); };
  start(std::move(o));
  run(VisualizerTexture::kReleaseAfterFrames - 1);
  EXPECT_EQ(releases.load(), 0);
  run(1);
  EXPECT_EQ(releases.load(), 1);
  run(40);
  EXPECT_EQ(releases.load(), 1);
  // Then once every kReleaseEveryFrames frames: later compiles go back too.
  run(VisualizerTexture::kReleaseEveryFrames - 40);
  EXPECT_EQ(releases.load(), 2);
  texture_->fakeDeviceLoss();
  run(VisualizerTexture::kReleaseAfterFrames + 1);
  EXPECT_EQ(texture_->stats().recoveries, 1u);
  EXPECT_EQ(releases.load(), 3);
  EXPECT_EQ(texture_->stats().releases, 3u);
  // And when the thread ends (the visualizer turned off), after the stage
  // and the device are gone.
  stop();
  EXPECT_EQ(releases.load(), 4);
}

// A stop during a long rest ends the sleep instead of waiting it out.
TEST(SteadyRenderClock, AnInterruptEndsASleepAndHoldsUntilCleared) {
  SteadyRenderClock clock;
  std::promise<void> woke;
  std::thread sleeper([&] {
    clock.sleepUntil(clock.nowNanos() + 3'600 * 1000 * kMs);
    woke.set_value();
  });
  clock.setInterrupted(true);
  EXPECT_EQ(woke.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  sleeper.join();
  // Still interrupted: a sleep returns at once; cleared, it sleeps again.
  clock.sleepUntil(clock.nowNanos() + 3'600 * 1000 * kMs);
  clock.setInterrupted(false);
  const std::int64_t before = clock.nowNanos();
  clock.sleepUntil(before + 2 * kMs);
  EXPECT_GE(clock.nowNanos(), before + 2 * kMs);
  EXPECT_GT(clock.cpuNanos(), 0);
}

// A wake ends a rest begun after the wakes were looked at, or at once when
// one came in between; a plain sleep is not ended by it.
TEST(SteadyRenderClock, AWakeEndsARestButNotASleep) {
  SteadyRenderClock clock;
  const std::int64_t hour = 3'600 * 1000 * kMs;
  std::uint64_t seen = clock.wakes();
  std::promise<void> rested;
  std::thread rester([&] {
    clock.restUntil(clock.nowNanos() + hour, seen);
    rested.set_value();
  });
  clock.wake();
  EXPECT_EQ(rested.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  rester.join();
  clock.restUntil(clock.nowNanos() + hour, seen);  // the wake came after `seen`
  seen = clock.wakes();
  std::promise<void> slept;
  std::thread sleeper([&] {
    const std::int64_t before = clock.nowNanos();
    clock.sleepUntil(before + 20 * kMs);
    EXPECT_GE(clock.nowNanos(), before + 20 * kMs);
    slept.set_value();
  });
  clock.wake();
  EXPECT_EQ(slept.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  sleeper.join();
  EXPECT_NE(clock.wakes(), seen);
}

// Sleeps return at once and move the clock on by what they would have
// waited; a rest still waits for a wake, and ends at a deadline read on the
// moved clock.
TEST(UnpacedRenderClock, SleepsMoveItOnAtOnceAndRestsStillWaitForAWake) {
  UnpacedRenderClock clock;
  const std::int64_t hour = 3'600 * 1000 * kMs;
  const std::int64_t before = clock.nowNanos();
  clock.sleepUntil(before + hour);
  const std::int64_t after = clock.nowNanos();
  EXPECT_GE(after, before + hour);
  clock.sleepUntil(before);  // a deadline passed already moves nothing
  EXPECT_GE(clock.nowNanos(), after);
  EXPECT_LT(clock.nowNanos(), after + hour);

  std::atomic<bool> ended{false};
  std::promise<void> rested;
  const std::uint64_t seen = clock.wakes();
  std::thread rester([&] {
    clock.restUntil(clock.nowNanos() + hour, seen);
    ended.store(true);
    rested.set_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load()) << "a rest is no pacing sleep";
  clock.wake();
  EXPECT_EQ(rested.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  rester.join();

  std::promise<void> timedOut;
  std::thread timer([&] {
    clock.restUntil(clock.nowNanos() + 2 * kMs, clock.wakes());
    timedOut.set_value();
  });
  EXPECT_EQ(timedOut.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready)
      << "the deadline counts the skipped hour";
  timer.join();
}

TEST_F(RenderThread, LooksForTheAudioModuleOnTheFirstPassThenEvery61st) {
  start();
  run(61);
  EXPECT_EQ(texture_->stats().audioLookups, 1u);
  run(1);
  EXPECT_EQ(texture_->stats().audioLookups, 2u);
  run(61);
  EXPECT_EQ(texture_->stats().audioLookups, 3u);
}

TEST_F(RenderThread, AModuleWithoutTheReaderIsReleasedAndLookedForAgain) {
  const std::string path = std::string(QVV_FAKE_AUDIO_DIR) + "/libqvv_fake_audio_noreader.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  TextureOptions o = options();
  o.audioModule = "libqvv_fake_audio_noreader.so";
  start(o);
  run(62);
  EXPECT_EQ(texture_->stats().audioLookups, 2u);
  EXPECT_EQ(renderer_->pcmWriteCounter(), 0u);
  stop();
  ::dlclose(module);
}

TEST_F(RenderThread, ReadsFourFullBlocksOfRoomAudioAPassFromReaderOne) {
  const std::string path = std::string(QVV_FAKE_AUDIO_DIR) + "/libquorvanta_audio_plugin.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto reads = reinterpret_cast<std::uint64_t (*)()>(::dlsym(module, "qvv_fake_audio_reads"));
  auto lastReader =
      reinterpret_cast<std::uint32_t (*)()>(::dlsym(module, "qvv_fake_audio_last_reader"));
  ASSERT_TRUE(reads && lastReader);
  TextureOptions o = options();
  o.audioModule = kAudioPluginModule;  // the product's name, found among the loaded
  start(o);
  run(3);
  stop();
  EXPECT_EQ(texture_->stats().audioLookups, 1u);
  EXPECT_EQ(reads(), 12u);
  EXPECT_EQ(lastReader(), 1u);
  EXPECT_EQ(renderer_->pcmWriteCounter(), 3u * 4u * 2048u);
  std::vector<float> newest(2048);
  renderer_->newestSamples(newest.data(), newest.size());
  const float peak = *std::max_element(newest.begin(), newest.end());
  EXPECT_NEAR(peak, 16000.0f / 32768.0f, 0.01f);
  ::dlclose(module);
}

TEST_F(RenderThread, StartFailsWithoutAnEngineAndStopIsSafeTwice) {
  fake_->refuseCreate.store(true);
  texture_ = std::make_unique<VisualizerTexture>(host_.textureRegistrar(), RendererRef(renderer_),
                                                 options());
  EXPECT_FALSE(texture_->Start());
  EXPECT_EQ(texture_->textureId(), -1);
  fake_->refuseCreate.store(false);
  ASSERT_TRUE(texture_->Start());
  EXPECT_FALSE(texture_->Start());  // already registered
  run(1);
  stop();
  texture_->Stop();
  EXPECT_EQ(fake_->destroys.load(), 1);
  EXPECT_EQ(texture_->copyFrame(160, 90), nullptr);
}

// The real stage engine on llvmpipe, drawing the room's sine.
TEST_F(RenderThread, TheStageEngineDrawsAndHearsTheRoom) {
  const std::string path = std::string(QVV_FAKE_AUDIO_DIR) + "/libquorvanta_audio_plugin.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  TextureOptions o = options();
  o.engine = libraryEngineTable();
  o.audioModule = kAudioPluginModule;
  start(o);
  run(8);
  const qv::engine::PixelBuffer* frame = texture_->copyFrame(160, 90);
  ASSERT_NE(frame, nullptr);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < frame->width * frame->height * 4; i += 4) sum += frame->buffer[i + 2];
  EXPECT_GT(sum, 0u);  // the background drew something
  stop();
  std::vector<float> newest(1024);
  renderer_->newestSamples(newest.data(), newest.size());
  EXPECT_GT(*std::max_element(newest.begin(), newest.end()), 0.1f);
  ::dlclose(module);
}

// A paused stage sleeps until a command comes, but not while a timeline
// still moves (a cross-fade completes while paused), and a resume brings the
// frames back at the interval.
TEST_F(RenderThread, APausedStageSleepsUntilACommandOnceNothingMoves) {
  TextureOptions o = options();
  o.engine = libraryEngineTable();
  o.cpuShare = 0.0;
  auto releases = std::make_shared<std::atomic<int>>(0);
  o.releaseFreeMemory = [releases] { releases->fetch_add(1); };
  start(o);
  const auto send = [&](std::uint32_t type) {
    CommandBytes command{};
    const std::uint32_t size = kCommandSize;
    std::memcpy(command.data(), &size, 4);
    std::memcpy(command.data() + 4, &type, 4);
    ASSERT_EQ(renderer_->send(command.data()), 1);
  };
  const auto lastStep = [&] {
    const std::vector<std::int64_t> t = clock_->targets();
    return t[t.size() - 1] - t[t.size() - 2];
  };
  constexpr std::int64_t kInterval = 16'667 * 1000;
  run(4);
  EXPECT_EQ(lastStep(), kInterval);
  send(kPause);
  send(kNextBackground);
  // The cross-fade runs out at the frame rate, then the thread rests.
  std::uint64_t passes = 0;
  while (lastStep() != VisualizerTexture::kMaxRestNanos && passes < 2000) {
    EXPECT_EQ(lastStep(), kInterval);
    run(1);
    ++passes;
  }
  ASSERT_LT(passes, 2000u);
  EXPECT_GT(passes, 10u);
  const std::uint64_t published = texture_->stats().published;
  run(3);
  EXPECT_EQ(lastStep(), VisualizerTexture::kMaxRestNanos);
  EXPECT_EQ(texture_->stats().published, published);
  // Paused before its frames settled, the stage gave its free memory back
  // as it went to rest, and once more when a rest ran out; not at every rest.
  EXPECT_EQ(releases->load(), 2);
  // Woken by the resume (this clock lets the rest run out): frames again.
  send(kResume);
  run(3);
  EXPECT_EQ(lastStep(), kInterval);
  EXPECT_GT(texture_->stats().published, published);
  EXPECT_EQ(releases->load(), 2);
}

// ---- The channel ----

// Hands out the host's messenger and plug-in list, but a texture registrar
// that refuses every texture.
class RefusingRegistrar final : public qv::engine::PluginRegistrar {
 public:
  explicit RefusingRegistrar(qv::engine::PluginRegistrar& inner) : inner_(inner) {}
  const std::string& pluginName() const override { return inner_.pluginName(); }
  qv::engine::BinaryMessenger& messenger() override { return inner_.messenger(); }
  qv::engine::TextureRegistrar& textureRegistrar() override { return refusing_; }
  void addPlugin(std::unique_ptr<qv::engine::Plugin> plugin) override {
    inner_.addPlugin(std::move(plugin));
  }
  QWidget* topLevelWindow() override { return nullptr; }
  int registerTopLevelWindowEventDelegate(qv::engine::TopLevelWindowEventDelegate) override {
    return 0;
  }
  void unregisterTopLevelWindowEventDelegate(int) override {}

 private:
  struct Refusing final : qv::engine::TextureRegistrar {
    std::int64_t registerTexture(qv::engine::PixelBufferTexture*) override { return -1; }
    bool markTextureFrameAvailable(std::int64_t) override { return false; }
    void unregisterTexture(std::int64_t, std::function<void()> done) override {
      if (done) done();
    }
  };
  qv::engine::PluginRegistrar& inner_;
  Refusing refusing_;
};

class TextureChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<FakeEngine>();
    gFake = fake_.get();
    handle_ = qvv_renderer_create(0);
    ASSERT_NE(handle_, nullptr);
    renderer_ = Renderer::fromHandle(handle_);
  }
  void TearDown() override {
    clock_->open();
    host_.shutdown();
    qvv_renderer_destroy(handle_);
    gFake = nullptr;
  }
  void registerPlugin(qv::engine::PluginRegistrar* registrar) {
    LumastagePlugin::RegisterWithRegistrar(registrar, [this] {
      TextureOptions o;
      o.engine = fakeTable();
      o.clock = clock_;
      o.audioModule = "libqvv_no_such_module.so";
      return o;
    });
  }
  void registerPlugin() { registerPlugin(host_.registrarForPlugin("LumastagePlugin")); }
  MethodResponse call(const char* method, EncodableValue arguments) {
    std::optional<MethodResponse> response;
    channel_.invokeMethod(method, std::move(arguments),
                          [&](MethodResponse r) { response = std::move(r); });
    EXPECT_TRUE(spinUntil([&] { return response.has_value(); })) << method;
    return response.value_or(MethodResponse{});
  }
  static EncodableValue handleArgs(EncodableValue value) {
    return EncodableMap{{EncodableValue("rendererHandle"), std::move(value)}};
  }
  EncodableValue ours() const {
    return handleArgs(
        EncodableValue(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle_))));
  }
  static std::int64_t member(const MethodResponse& r, const char* key) {
    const auto* map = r.value.get<EncodableMap>();
    const EncodableValue* v = map ? qv::engine::findKey(*map, key) : nullptr;
    return v ? v->longValue() : -100;
  }

  qv::engine::PluginHost host_;
  qv::engine::MethodChannel channel_{host_.appMessenger(), kTextureChannel};
  std::unique_ptr<FakeEngine> fake_;
  std::shared_ptr<GatedClock> clock_ = std::make_shared<GatedClock>();
  qvv_renderer* handle_ = nullptr;
  Renderer* renderer_ = nullptr;
};

TEST_F(TextureChannel, AttachesOnceAnswersTheSameTextureAndDetachesFromTheCompletion) {
  registerPlugin();
  drainEvents(*renderer_);
  const MethodResponse first = call("attachRenderer", ours());
  ASSERT_EQ(first.kind, MethodResponse::Kind::success);
  const std::int64_t id = member(first, "textureId");
  EXPECT_GE(id, 0);
  EXPECT_EQ(member(first, "backendId"), 4);
  const MethodResponse second = call("attachRenderer", ours());
  EXPECT_EQ(member(second, "textureId"), id);
  EXPECT_EQ(fake_->creates.load(), 1);  // one texture, one thread

  // Before the first frame the copy gives nothing; the size it asks for is
  // what the thread draws at, and its frames reach the engine's registrar.
  EXPECT_FALSE(host_.textureRegistrar().copyFrame(id, 64, 64, [](const auto&) {}));
  ASSERT_TRUE(clock_->run(2));
  bool copied = false;
  host_.textureRegistrar().copyFrame(id, 64, 64, [&](const qv::engine::PixelBuffer& frame) {
    copied = frame.width == 64 && frame.height == 64;
  });
  EXPECT_TRUE(copied);

  clock_->open();
  const MethodResponse detached = call("detachRenderer", ours());
  EXPECT_EQ(detached.kind, MethodResponse::Kind::success);
  EXPECT_TRUE(detached.value.isNull());
  EXPECT_EQ(fake_->destroys.load(), 1);
  EXPECT_FALSE(host_.textureRegistrar().copyFrame(id, 64, 64, [](const auto&) {}));
  EXPECT_EQ(countOf(drainEvents(*renderer_), kEventFallback), 0u);
}

// The test entry registers only with a whole options record.
TEST_F(TextureChannel, TheTestEntryRegistersOnlyWithAWholeOptionsRecord) {
  qv::engine::PluginRegistrar* registrar = host_.registrarForPlugin("LumastagePlugin");
  const EncodableValue unknown = handleArgs(EncodableValue(std::int64_t{12345}));
  LumastagePluginRegisterForTests(registrar, nullptr);
  const LumastageTestOptions cut{sizeof(LumastageTestOptions) - 1, 1, 0.5};
  LumastagePluginRegisterForTests(registrar, &cut);
  EXPECT_EQ(call("detachRenderer", unknown).kind, MethodResponse::Kind::notImplemented)
      << "nothing on the channel";
  const LumastageTestOptions whole{sizeof(LumastageTestOptions), 1, 0.5};
  LumastagePluginRegisterForTests(registrar, &whole);
  EXPECT_EQ(call("detachRenderer", unknown).kind, MethodResponse::Kind::success);
}

TEST_F(TextureChannel, HandlesThatAreNotLiveRenderersGetNoValueAndNoReport) {
  registerPlugin();
  drainEvents(*renderer_);
  const auto address = reinterpret_cast<std::uintptr_t>(handle_);
  struct Case {
    const char* name;
    const char* method;
    EncodableValue arguments;
  };
  const Case cases[] = {
      {"handle as a 32-bit integer", "attachRenderer",
       handleArgs(EncodableValue(static_cast<std::int32_t>(address)))},
      {"unknown 64-bit handle", "attachRenderer",
       handleArgs(EncodableValue(static_cast<std::int64_t>(address + 64)))},
      {"no handle", "attachRenderer", EncodableMap{}},
      {"arguments not a map", "attachRenderer", EncodableValue(std::int64_t{5})},
      {"detach of a handle never attached", "detachRenderer", ours()},
      {"detach of an unknown handle", "detachRenderer",
       handleArgs(EncodableValue(std::int64_t{12345}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MethodResponse r = call(c.method, c.arguments);
    EXPECT_EQ(r.kind, MethodResponse::Kind::success);
    EXPECT_TRUE(r.value.isNull());
  }
  EXPECT_EQ(fake_->creates.load(), 0);
  EXPECT_TRUE(drainEvents(*renderer_).empty());
  EXPECT_EQ(call("somethingElse", ours()).kind, MethodResponse::Kind::notImplemented);

  // A destroyed renderer's handle is no longer live either.
  qvv_renderer* gone = qvv_renderer_create(0);
  const auto goneArgs =
      handleArgs(EncodableValue(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(gone))));
  qvv_renderer_destroy(gone);
  EXPECT_TRUE(call("attachRenderer", goneArgs).value.isNull());
  EXPECT_EQ(fake_->creates.load(), 0);
}

TEST_F(TextureChannel, StartFailuresAreFallbacksOfReasonTwo) {
  RefusingRegistrar refusing(*host_.registrarForPlugin("LumastagePlugin"));
  registerPlugin(&refusing);
  drainEvents(*renderer_);
  MethodResponse r = call("attachRenderer", ours());
  EXPECT_EQ(r.kind, MethodResponse::Kind::success);
  EXPECT_TRUE(r.value.isNull());
  EXPECT_EQ(fake_->creates.load(), 1);
  EXPECT_EQ(fake_->destroys.load(), 1);  // the refused texture's engine is gone

  auto events = drainEvents(*renderer_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventFallback);
  EXPECT_EQ(events[0].second, (std::uint64_t{4} << 32) | 2);
}

TEST_F(TextureChannel, AnEngineThatCannotStartIsAFallbackToo) {
  registerPlugin();
  fake_->refuseCreate.store(true);
  drainEvents(*renderer_);
  EXPECT_TRUE(call("attachRenderer", ours()).value.isNull());
  const auto events = drainEvents(*renderer_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (std::uint64_t{4} << 32) | 2);
}

TEST_F(TextureChannel, ShutdownStopsEveryTexture) {
  registerPlugin();
  ASSERT_GE(member(call("attachRenderer", ours()), "textureId"), 0);
  clock_->open();
  host_.shutdown();
  EXPECT_EQ(fake_->destroys.load(), 1);
}

TEST_F(TextureChannel, DestroyBeforeDetachLeavesTheTextureARendererOfItsOwn) {
  registerPlugin();
  ASSERT_GE(member(call("attachRenderer", ours()), "textureId"), 0);
  ASSERT_TRUE(clock_->run(2));
  // The application destroys first; the render thread still holds its
  // reference and sees a stopped renderer.
  qvv_renderer_destroy(handle_);
  const EncodableValue args = ours();
  handle_ = qvv_renderer_create(0);  // for TearDown
  ASSERT_TRUE(clock_->run(3));
  clock_->open();
  EXPECT_EQ(call("detachRenderer", args).kind, MethodResponse::Kind::success);
  EXPECT_EQ(fake_->destroys.load(), 1);
}

}  // namespace
}  // namespace qvv
