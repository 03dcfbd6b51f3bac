// The application's visualizer bridge over the built renderer library: the
// bindings, the renderer and its controller on virtual time, sentences from
// the sentence pipeline, and this test in the render thread's place,
// drawing the renderer's frames through qvv_engine_render into a
// framebuffer it reads back.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/qt_sentence_pipeline.h"
#include "visualizer_plugin/engine/qvv_engine.h"
#include "visualizer_plugin/tests/png_writer.h"

namespace qv::visualizer {
namespace {

using namespace std::chrono_literals;

// Hands out one texture and keeps the renderer handle it was given, as the
// plug-in's texture channel would.
class CapturingTextureHost final : public NativeVisualizerTextureHost {
 public:
  // Finishes without suspending, so the handle is known as soon as the renderer's initialisation
  // has called it.
  QCoro::Task<std::optional<NativeVisualizerTexture>> attachRenderer(
      std::uintptr_t handle) override {
    attached = handle;
    co_return NativeVisualizerTexture{1, 4};
  }
  QCoro::Task<> detachRenderer(std::uintptr_t) override {
    attached = 0;
    co_return;
  }
  std::uintptr_t attached = 0;
};

// The engine functions of the same loaded library.
struct EngineFunctions {
  // Must stay the first member: default initialisers run in declaration order, and each dlsym
  // below takes this handle.
  void* library = ::dlopen(QVV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  decltype(&qvv_engine_create) create =
      reinterpret_cast<decltype(&qvv_engine_create)>(::dlsym(library, "qvv_engine_create"));
  decltype(&qvv_engine_render) render =
      reinterpret_cast<decltype(&qvv_engine_render)>(::dlsym(library, "qvv_engine_render"));
  decltype(&qvv_engine_destroy) destroy =
      reinterpret_cast<decltype(&qvv_engine_destroy)>(::dlsym(library, "qvv_engine_destroy"));
  decltype(&qvv_engine_configure) configure =
      reinterpret_cast<decltype(&qvv_engine_configure)>(::dlsym(library, "qvv_engine_configure"));
};

// Awaits the task and moves its result out through a pointer. The pointer must stay valid until
// the task has finished, because the write comes last.
QCoro::Task<> into(QCoro::Task<TextSamples> task, TextSamples* out) {
  *out = co_await std::move(task);
}

class Bridge : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  void SetUp() override {
    auto owned = std::make_unique<CapturingTextureHost>();
    // Taken before the move on the next line empties owned; the raw pointer only observes.
    host = owned.get();
    auto bindings = FfiNativeVisualizerBindings::open(QVV_LIBRARY_PATH, std::move(owned));
    // Read here because the bindings move into the renderer on the next line.
    abi = bindings->abiVersion();
    renderer = std::make_unique<FfiNativeRenderer>(std::move(bindings), scheduler);
    controller = std::make_unique<NativeVisualizerController>(*renderer);
    base::runDetached(renderer->initialize(), "test");
    // Runs what is due now without moving virtual time. The attach has to be through before the
    // next check, since the engine below is created from that handle.
    scheduler.advance(0ms);
    ASSERT_NE(host->attached, 0u);
    device = gfx::Device::create();
    ASSERT_TRUE(device);
    target = gfx::Image(*device, {.width = kWidth, .height = kHeight, .renderTarget = true});
    ASSERT_TRUE(engineFunctions.create && engineFunctions.render);
    const qvv_engine_desc desc{sizeof desc, 1, device.get(), nullptr, nullptr};
    // The integer the texture host kept is the renderer's address, so the engine draws the very
    // renderer that the controller drives.
    engine = engineFunctions.create(reinterpret_cast<qvv_renderer*>(host->attached), &desc);
    ASSERT_NE(engine, nullptr);
    const qvv_engine_config config{16, 0, 1, 4242};
    engineFunctions.configure(engine, &config);
    ASSERT_TRUE(controller->resize(false, kWidth, kHeight, 1));
  }

  void TearDown() override {
    // The engine goes first, while the renderer it was created from still exists. It is null when
    // a failed assertion ended SetUp early, as TearDown runs even then.
    if (engine) engineFunctions.destroy(engine);
    controller->dispose();
    base::runDetached(renderer->dispose(), "test");
    scheduler.advance(0ms);
  }

  // One frame at 60 fps, then what the application's loop reads of it: the
  // worker events the renderer signalled, the polls of its 16 ms.
  int frame() {
    qvv_engine_target t{};
    t.size = sizeof t;
    t.width = kWidth;
    t.height = kHeight;
    t.color_format = 2;
    t.framebuffer = target.framebuffer();
    // The stage runs on this clock and the bridge on the scheduler's. A frame adds 1/60 s here and
    // 17 ms there, just over the poll's 16 ms, so a poll falls due in each frame.
    time += 1.0 / 60;
    const int drawn = engineFunctions.render(engine, &t, time);
    // Delivers the events queued during the render before the polls run, so both are visible to a
    // test when frame() returns.
    QCoreApplication::processEvents();
    scheduler.advance(17ms);
    return drawn;
  }
  std::vector<std::uint8_t> pixels() {
    std::vector<std::uint8_t> out;
    gfx::readPixels(target, out);
    return out;
  }
  TextSamples sample(const std::string& text) {
    const SentenceLayoutPtr layout = pipeline.layoutSentence(text, {}, kHeight, kWidth);
    TextSamples out;
    // The returned task is dropped and out is a local, so the sampling has to finish inside this
    // call; a longer text that suspended would later write to a dead object.
    into(pipeline.sampleSentence(layout, false, 1), &out);  // short: never suspends
    return out;
  }

  // Members are destroyed in reverse order, so the order matters here: the controller goes before
  // the renderer, the renderer before the scheduler, and the image before its device.
  base::VirtualScheduler scheduler;
  CapturingTextureHost* host = nullptr;
  std::uint32_t abi = 0;
  std::unique_ptr<FfiNativeRenderer> renderer;
  std::unique_ptr<NativeVisualizerController> controller;
  QtSentencePipeline pipeline;
  EngineFunctions engineFunctions;
  std::unique_ptr<gfx::Device> device;
  gfx::Image target;
  qvv_engine* engine = nullptr;
  double time = 20;
};

// Pixels brighter than the night sky can be.
int brightPixels(const std::vector<std::uint8_t>& rgba) {
  int n = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // All three channels must pass, so a strongly coloured pixel such as 200, 200, 100 does not
    // count.
    if (rgba[i] > 140 && rgba[i + 1] > 140 && rgba[i + 2] > 140) ++n;
  }
  return n;
}

TEST_F(Bridge, TheBindingsTakeAllElevenFunctionsAndVersionEight) {
  EXPECT_EQ(abi, 8u);
  EXPECT_EQ(frame(), 1);
  // The stage's frame rate reaches the controller through the worker queue.
  for (int i = 0; i < 40; ++i) frame();
  ASSERT_TRUE(controller->fps().value());
  EXPECT_GT(*controller->fps().value(), 30);
}

TEST_F(Bridge, AnUploadedSentenceFliesInAsLightAndTheControllerFollowsTheSlide) {
  const TextSamples first = sample("Every word gathers");
  const TextSamples second = sample("quietly home");
  ASSERT_FALSE(first.points.empty());
  ASSERT_TRUE(controller->uploadSentences({first, second}));
  frame();
  // The baseline is taken with the sentences uploaded but no slide started, so the later gain
  // comes from the slide.
  const int before = brightPixels(pixels());
  std::vector<int> seen;
  int brightest = 0;
  std::vector<std::uint8_t> brightestFrame;
  ASSERT_TRUE(controller->triggerSlide(0, true));
  // At most 360 frames, six seconds of stage time; the loop ends early once the controller reports
  // the slide as committed.
  for (int i = 0; i < 60 * 6 && !controller->slideCommitted().value(); ++i) {
    frame();
    // Reading pixels back is costly, so one frame in five is measured and the brightest is kept.
    if (i % 5 == 0) {
      std::vector<std::uint8_t> p = pixels();
      const int lit = brightPixels(p);
      if (lit > brightest) {
        brightest = lit;
        brightestFrame = std::move(p);
      }
    }
  }
  qvv::testing::maybeWriteFrame("bridge_slide", kWidth, kHeight, brightestFrame);
  EXPECT_GT(brightest, before + 100);
  ASSERT_TRUE(controller->layerSchedule().value());
  ASSERT_EQ(controller->layerSchedule().value()->layers.size(), 1u);
  const VisualizerController::Opacities& opacities = controller->opacity(0).value();
  // One opacity for each entry of charWordIds, so the sizes must agree before the values mean
  // anything.
  ASSERT_EQ(opacities.size(), first.charWordIds.size());
  for (double o : opacities) EXPECT_EQ(o, 1.0);  // landed: the crisp text takes over
  ASSERT_TRUE(controller->slideCommitted().value());
  EXPECT_EQ(controller->slideCommitted().value()->shown, 0);
  EXPECT_FALSE(controller->slideTransitioning().value());
}

TEST_F(Bridge, AReactionBlastAtTheCentreLightsWarmPixelsThereWithinTwoSeconds) {
  frame();
  // Seed 90: the warm "Void Singularity Embers" in a plain shell.
  ASSERT_TRUE(controller->send(VisualizerReactionBlast{kWidth / 2.0, kHeight / 2.0, 90}));
  int warm = 0;
  for (int i = 0; i < 120; ++i) {
    // Draws 120 frames, two seconds, and measures the 10th, 20th and so on, twelve in all.
    frame();
    if (i % 10 != 9) continue;
    const std::vector<std::uint8_t> p = pixels();
    int n = 0;
    // A 60 by 60 box around the centre at 160, 90: columns 130 to 189 and rows 60 to 119.
    for (int y = kHeight / 2 - 30; y < kHeight / 2 + 30; ++y) {
      for (int x = kWidth / 2 - 30; x < kWidth / 2 + 30; ++x) {
        // Four bytes a pixel, row by row: column 130 of row 60 starts at (60 * 320 + 130) * 4 =
        // 77320.
        const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        // Red must be strong and above blue, so white or grey light is not taken for warm.
        if (p[at] > 150 && p[at] > p[at + 2]) ++n;
      }
    }
    // Keeps the best single frame rather than a sum, so the limit below must be met at one moment.
    warm = std::max(warm, n);
  }
  EXPECT_GT(warm, 50);
  EXPECT_EQ(controller->clickFxLabel().value(), "Swirling embers \xC2\xB7 Void Singularity Embers");
}

}  // namespace
}  // namespace qv::visualizer
