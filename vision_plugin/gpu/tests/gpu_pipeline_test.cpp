// The GPU pipeline on Mesa's software rasteriser through EGL, with the
// processor pipeline as the reference. Read-backs are waited for with a
// bounded wait; nothing asserts how fast they come.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "gpu/gpu_pipeline.h"
#include "tracker/cpu_pipeline.h"
#include "tracker/tracker.h"
#include "vision_test_support.h"

namespace qv::vision {
namespace {

using testing::Disc;
using testing::kBlue;
using testing::kGrey;
using testing::kRed;
using testing::makeFrame;
using testing::ManualClock;
using testing::ResultWaiter;
using testing::Rgb;

constexpr Rgb kGreen{30, 200, 40};
constexpr Rgb kYellow{220, 210, 30};
constexpr Rgb kSkin{224, 172, 140};

GpuPipelineOptions software() {
  GpuPipelineOptions o;
  o.allowSoftware = true;
  return o;
}

// Records a failed creation with its message but still returns null, so each test asserts the
// pointer before using it.
std::unique_ptr<GpuPipeline> makeGpu(GpuPipelineOptions options = software()) {
  std::string error;
  auto p = GpuPipeline::create(error, std::move(options));
  EXPECT_TRUE(p) << error;
  return p;
}

// Waits (bounded) for the pending read-back.
bool take(Pipeline& p, PipelineSums& out) {
  // At most 2000 polls of 10 ms, about 20 seconds. When nothing is pending, the GPU pipeline
  // returns false at once and the loop ends quickly.
  for (int i = 0; i < 2000; ++i)
    if (p.takeResult(out, 10)) return true;
  return false;
}

// view() borrows the pixels, so the Frame must outlive it. A temporary as in frame({}).view()
// lasts until the process call it is passed to has returned.
struct Frame {
  std::vector<uint8_t> pixels;
  int width = 320;
  int height = 180;
  int format = 0;
  FrameView view() const { return {pixels.data(), width, height, width * 4, format}; }
};

Frame frame(std::initializer_list<Disc> discs, int format = 0, int w = 320, int h = 180) {
  return {makeFrame(w, h, kGrey, discs, format), w, h, format};
}

struct Output {
  PipelineSums sums;
  std::vector<uint8_t> small;
  int32_t width = 0;
  int32_t height = 0;
};

// Processes one frame and waits for its sums, so no read-back is left in flight and the next run
// reads its own frame. BalanceGains stays at its defaults, the same for both pipelines.
Output run(Pipeline& p, const Frame& f, const QvvisParams& params, double timeMs) {
  Output o;
  p.process(f.view(), params, BalanceGains{}, timeMs, timeMs);
  EXPECT_TRUE(take(p, o.sums));
  EXPECT_TRUE(p.readSmall(o.small, o.width, o.height));
  return o;
}

// Slots 0 to 3 look for red, green, blue and yellow. Isolation is turned off because it would keep
// the slots other than 0 from finding their discs.
QvvisParams allSlots() {
  QvvisParams p = defaultParams();
  p.iso = 0;
  const float hues[4] = {352, 120, 240, 60};
  for (int k = 0; k < 4; ++k) {
    p.slots[k].on = 1;
    p.slots[k].hue = hues[k];
  }
  return p;
}

// The two pipelines do not round alike, so image, mass and centre are compared within tolerances,
// while sizes, mode and crop must be equal.
void expectAgree(const Output& gpu, const Output& cpu, bool motion) {
  ASSERT_EQ(gpu.width, cpu.width);
  ASSERT_EQ(gpu.height, cpu.height);
  ASSERT_EQ(gpu.small.size(), cpu.small.size());
  size_t off = 0;
  // Counts pixels, not channels: the break leaves after the first channel that is off by more than
  // one.
  for (size_t i = 0; i < cpu.small.size(); i += 4) {
    for (size_t c = 0; c < 4; ++c) {
      if (std::abs(int(gpu.small[i + c]) - int(cpu.small[i + c])) > 1) {
        ++off;
        break;
      }
    }
  }
  // At most one pixel in a hundred may differ: of the 7056 pixels in a 112 x 63 image, 70 pass and
  // 71 fail.
  EXPECT_LE(off * 100, cpu.small.size() / 4) << off << " pixels differ by more than one level";
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    const double c = cpu.sums.mass[k];
    const double g = gpu.sums.mass[k];
    // The tolerance is relative with a floor of 1: a mass of 500 may be off by 5 in colour mode
    // and by 10 in motion mode, a mass of 20 by 1 in both.
    EXPECT_NEAR(g, c, std::max((motion ? 0.02 : 0.01) * c, 1.0));
    // Mass divides the position sums into a centre, so slots that are almost empty are left out;
    // their centre would be noise or a division by zero.
    if (c >= 1 && g >= 1) {
      EXPECT_NEAR(gpu.sums.massX[k] / g, cpu.sums.massX[k] / c, 0.002);
      EXPECT_NEAR(gpu.sums.massY[k] / g, cpu.sums.massY[k] / c, 0.002);
    }
  }
  EXPECT_EQ(gpu.sums.trackWidth, cpu.sums.trackWidth);
  EXPECT_EQ(gpu.sums.trackHeight, cpu.sums.trackHeight);
  EXPECT_EQ(gpu.sums.mode, cpu.sums.mode);
  EXPECT_EQ(gpu.sums.crop.left, cpu.sums.crop.left);
  EXPECT_EQ(gpu.sums.crop.size, cpu.sums.crop.size);
}

TEST(GpuPipeline, AgreesWithTheProcessorPipeline) {
  const Disc red{80, 60, 26, kRed};
  const Disc green{240, 60, 26, kGreen};
  const Disc blue{80, 130, 26, kBlue};
  const Disc yellow{240, 130, 26, kYellow};
  struct Case {
    const char* name;
    std::function<void(QvvisParams&)> set;
    std::vector<Frame> frames;
    unsigned found;  // slots (bits) the last frame must find
  };
  const std::vector<Case> cases = {
      {"four slot hues on grey",
       [](QvvisParams& p) { p = allSlots(); },
       {frame({red, green, blue, yellow})},
       0xF},
      {"the same frame as BGRA",
       [](QvvisParams& p) { p = allSlots(); },
       {frame({red, green, blue, yellow}, 1)},
       0xF},
      {"a skin-tone patch beside the ball",
       [](QvvisParams&) {},
       {frame({red, {220, 120, 40, kSkin}})},
       0x1},
      {"isolation with margin 0",
       [](QvvisParams& p) {
         // allSlots replaces the whole parameter set, so isolation has to be turned back on after
         // it, not before.
         p = allSlots();
         p.iso = 1;
       },
       {frame({red, green, blue})},
       0x1},
      {"isolation with margin 0.1",
       [](QvvisParams& p) {
         p = allSlots();
         p.iso = 1;
         p.isoMargin = 0.1f;
       },
       {frame({red, green, blue})},
       0x1},
      {"zoom 2 off centre",
       [](QvvisParams& p) {
         p.zoom = 2;
         p.panX = 0.3f;
         p.panY = 0.65f;
       },
       {frame({{100, 110, 20, kRed}, {260, 40, 20, kRed}})},
       0x1},
      {"stable 0.5 over two frames",
       [](QvvisParams& p) { p.stable = 0.5f; },
       {frame({red}), frame({{120, 70, 26, kRed}})},
       0x1},
      {"motion over two frames",
       [](QvvisParams& p) { p.mode = QVVIS_MODE_MOTION; },
       {frame({red}), frame({{140, 80, 26, kRed}})},
       0x1},
      {"motion in BGRA without isolation",
       [](QvvisParams& p) {
         p.mode = QVVIS_MODE_MOTION;
         p.iso = 0;
       },
       {frame({blue}, 1), frame({{130, 110, 26, kBlue}}, 1)},
       0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvvisParams params = defaultParams();
    c.set(params);
    // Both pipelines are new for each case, so no background model carries over from the case
    // before.
    auto gpu = makeGpu();
    ASSERT_TRUE(gpu);
    CpuPipeline cpu;
    const bool motion = params.mode == QVVIS_MODE_MOTION;
    Output g;
    Output r;
    double t = 1000;
    // Both pipelines get the same times, which gives their background updates the same weight.
    // After the loop g and r hold the last frame's output.
    for (const Frame& f : c.frames) {
      g = run(*gpu, f, params, t);
      r = run(cpu, f, params, t);
      expectAgree(g, r, motion);
      t += 33;
    }
    // Agreement alone would also hold if both found nothing, so the reference is checked against
    // the expected slots. A mass above 20 counts as found, and with 0x1 the slots 1 to 3 must stay
    // at or below it.
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(r.sums.mass[k] > 20, ((c.found >> k) & 1) != 0) << "slot " << k;
    EXPECT_TRUE(gpu->healthy());
  }
}

TEST(GpuPipeline, ReductionLevelsShrinkByFourToOneTexel) {
  auto gpu = makeGpu();
  ASSERT_TRUE(gpu);
  const QvvisParams params = defaultParams();
  gpu->process(frame({}).view(), params, {}, 1000, 1000);  // 320 x 180 -> 112 x 63
  const std::vector<TrackSize> levels = gpu->levelSizes();
  // 63 rows giving 16 shows the rounding up, and 2 x 1 giving 1 x 1 shows that a side already at
  // one stays there.
  const std::vector<std::pair<int, int>> expected = {{28, 16}, {7, 4}, {2, 1}, {1, 1}};
  ASSERT_EQ(levels.size(), expected.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i].width, expected[i].first);
    EXPECT_EQ(levels[i].height, expected[i].second);
  }
}

// In motion mode a restart shows as a frame without motion.
TEST(GpuPipeline, AFormatChangeOrAResetRestartsTheBackground) {
  auto gpu = makeGpu();
  ASSERT_TRUE(gpu);
  QvvisParams params = defaultParams();
  params.mode = QVVIS_MODE_MOTION;
  double t = 1000;
  // Each call moves the shared time on by 33 ms and returns the mass of slot 0, where these tests
  // expect motion to show.
  auto motionOf = [&](const Frame& f) { return run(*gpu, f, params, t += 33).sums.mass[0]; };
  const Disc a{80, 90, 26, kRed};
  const Disc b{160, 90, 26, kRed};
  EXPECT_EQ(motionOf(frame({a})), 0);  // the first frame seeds
  EXPECT_GT(motionOf(frame({b})), 50);
  EXPECT_EQ(gpu->resourceBuilds(), 1);
  EXPECT_EQ(motionOf(frame({a}, 1)), 0);  // BGRA: new resources
  EXPECT_EQ(gpu->resourceBuilds(), 2);
  EXPECT_GT(motionOf(frame({b}, 1)), 50);
  // Unlike the format change, a reset keeps the images: the next frame seeds the model again, but
  // the build count stays at 2.
  gpu->resetBackground();
  EXPECT_EQ(motionOf(frame({a}, 1)), 0);
  EXPECT_GT(motionOf(frame({b}, 1)), 50);
  EXPECT_EQ(gpu->resourceBuilds(), 2);
}

TEST(GpuPipeline, AFrameDrawnWhileAReadbackIsPendingIsNeverRead) {
  auto gpu = makeGpu();
  ASSERT_TRUE(gpu);
  const QvvisParams params = defaultParams();
  // The two times differ by 10 ms, so mixing them up on the way to the sums would fail the checks
  // below.
  gpu->process(frame({{60, 90, 26, kRed}}).view(), params, {}, 1000, 990);
  EXPECT_TRUE(gpu->pending());
  // This frame is drawn but gets no read-back. If it replaced the first one, the centre would come
  // out near 0.81 instead of 0.19.
  gpu->process(frame({{260, 90, 26, kRed}}).view(), params, {}, 1033, 1023);
  PipelineSums s;
  ASSERT_TRUE(take(*gpu, s));
  EXPECT_EQ(s.timeMs, 1000);
  EXPECT_EQ(s.frameTimeMs, 990);
  ASSERT_GT(s.mass[0], 20);
  EXPECT_NEAR(s.massX[0] / s.mass[0], 60.0 / 320, 0.01);
  EXPECT_FALSE(gpu->pending());
  EXPECT_FALSE(gpu->takeResult(s, 0));  // the second frame's sums are gone
}

TEST(GpuPipeline, WithoutKeepSmallTheLastSmallImageStays) {
  auto gpu = makeGpu();
  ASSERT_TRUE(gpu);
  std::vector<uint8_t> small;
  int32_t w = 0;
  int32_t h = 0;
  // No read-back has been delivered yet, so there is no image to return.
  EXPECT_FALSE(gpu->readSmall(small, w, h));
  QvvisParams params = defaultParams();
  const Output first = run(*gpu, frame({{60, 90, 26, kRed}}), params, 1000);
  EXPECT_EQ(first.width, 112);
  EXPECT_EQ(first.height, 63);
  // The second run still gets an image from readSmall, the one left by the first run, while its
  // sums already follow the disc to 260.
  params.keepSmall = 0;
  const Output second = run(*gpu, frame({{260, 90, 26, kRed}}), params, 1033);
  EXPECT_EQ(second.small, first.small);
  EXPECT_NEAR(second.sums.massX[0] / second.sums.mass[0], 260.0 / 320, 0.01);
}

// Each pipeline makes its own context current before it works, also after
// another one on the same thread went away.
TEST(GpuPipeline, TwoPipelinesOnOneThreadKeepTheirOwnState) {
  auto one = makeGpu();
  auto two = makeGpu();
  ASSERT_TRUE(one && two);
  const QvvisParams params = defaultParams();
  const Frame left = frame({{60, 90, 26, kRed}});
  const Frame right = frame({{260, 90, 26, kRed}});
  one->process(left.view(), params, {}, 1000, 1000);
  two->process(right.view(), params, {}, 1000, 1000);
  PipelineSums a;
  PipelineSums b;
  // Taken in reverse order: two's context is still current from its process call, and one must
  // then switch back to its own before it can poll.
  ASSERT_TRUE(take(*two, b));
  ASSERT_TRUE(take(*one, a));  // one's context is current as two goes
  EXPECT_NEAR(a.massX[0] / a.mass[0], 60.0 / 320, 0.01);
  EXPECT_NEAR(b.massX[0] / b.mass[0], 260.0 / 320, 0.01);
  // The destructor makes two's context current before destroying it, so the run below works only
  // if one makes its own current again.
  two.reset();
  const Output again = run(*one, right, params, 1033);
  EXPECT_NEAR(again.sums.massX[0] / again.sums.mass[0], 260.0 / 320, 0.01);
  EXPECT_TRUE(one->healthy());
}

TEST(GpuPipeline, CreationAndLoss) {
  {
    auto probe = gfx::Device::create();
    ASSERT_TRUE(probe);
    // The refusal can be seen only where the device is a software one, so the check is skipped on
    // a hardware device.
    if (probe->software()) {
      std::string error;
      EXPECT_FALSE(GpuPipeline::create(error));
      EXPECT_EQ(error, "no hardware GL device");
    }
  }
  struct Case {
    const char* name;
    int loseAfter;
    bool fakeLoss;
  };
  // In the first case the delivery inside run reaches the limit of 1, so the next process call
  // loses the device; in the second the test loses it by hand between the frames.
  const Case cases[] = {{"the lost-device switch after one read-back", 1, false},
                        {"the device lost mid-run", -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuPipelineOptions options = software();
    options.loseAfterReadbacks = c.loseAfter;
    auto gpu = makeGpu(options);
    ASSERT_TRUE(gpu);
    const QvvisParams params = defaultParams();
    run(*gpu, frame({{60, 90, 26, kRed}}), params, 1000);
    EXPECT_TRUE(gpu->healthy());
    if (c.fakeLoss) gpu->device().fakeLoss();
    // The loss is noticed before any pass is drawn, so this frame starts no read-back and pending
    // stays false.
    gpu->process(frame({}).view(), params, {}, 1033, 1033);
    EXPECT_FALSE(gpu->healthy());
    EXPECT_FALSE(gpu->pending());
  }
}

// The tracker on stepped time with the real GPU pipeline; the wrapper only
// waits longer for each read-back than the worker's polls do, so every
// frame yields its own result.
class PatientGpu final : public Pipeline {
 public:
  explicit PatientGpu(std::unique_ptr<GpuPipeline> inner) : inner_(std::move(inner)) {}
  bool isGpu() const override { return true; }
  void process(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
               double timeMs, double frameTimeMs) override {
    inner_->process(frame, params, gains, timeMs, frameTimeMs);
  }
  // The caller's timeout is ignored in favour of the longer bounded wait in take.
  bool takeResult(PipelineSums& out, double) override { return take(*inner_, out); }
  bool readSmall(std::vector<uint8_t>& out, int32_t& w, int32_t& h) override {
    return inner_->readSmall(out, w, h);
  }
  void resetBackground() override { inner_->resetBackground(); }
  bool healthy() const override { return inner_->healthy(); }

 private:
  std::unique_ptr<GpuPipeline> inner_;
};

struct StrokeRun {
  float strokeHz = 0;
  int gpuFrames = 0;
  int found = 0;
};

// Runs a tracker over 90 frames, three seconds at 30 frames per second, of a ball swinging
// sideways at 1.5 Hz. The clock moves only when the loop advances it, so the measured frequency
// does not depend on how fast the machine is.
StrokeRun sineBall(int32_t mode, PipelineFactory factory) {
  ManualClock clock;
  // The waiter's state is static and shared by both runs; without the reset the second would start
  // from the first one's results.
  ResultWaiter::reset();
  TrackerOptions options;
  options.mode = mode;
  options.clock = &clock;
  options.gpuFactory = std::move(factory);
  auto tracker = Tracker::create(std::move(options));
  tracker->setCallback(&ResultWaiter::callback);
  QvvisParams p = defaultParams();
  // The full swing in pixels, twice the amplitude of 150 used below.
  p.strokePx = 300;
  tracker->setParams(&p);
  StrokeRun out;
  constexpr double kFrameMs = 1000.0 / 30;
  for (int i = 0; i < 90; ++i) {
    // One cycle takes 20 frames: x starts at 320, reaches 470 at frame 5, and is back at 320 at
    // frame 10 on its way to 170.
    const double x = 320 + 150 * std::sin(2 * std::numbers::pi * 1.5 * i * kFrameMs / 1000.0);
    const auto px = makeFrame(640, 480, kGrey, {{x, 240, 30, kRed}});
    clock.advance(kFrameMs);
    tracker->pushFrame(px.data(), 640, 480, 640 * 4, 0, clock.monotonicMs());
    // Waiting for each result before the next push gives every frame its own. If one fails to
    // come, the run ends early and found stays below 90.
    if (!ResultWaiter::waitFor(i + 1)) break;
    QvvisResult r{};
    tracker->readResult(r);
    out.gpuFrames += r.gpu;
    out.found += r.objects[0].found;
    // Overwritten on each frame, so the run reports the frequency measured at its end.
    out.strokeHz = r.strokeHz;
  }
  tracker->shutdown();
  return out;
}

TEST(GpuPipeline, TrackerOnTheGpuMeasuresTheStrokeOfTheProcessor) {
  const StrokeRun cpu = sineBall(0, {});
  const StrokeRun gpu = sineBall(1, [](std::string& error) -> std::unique_ptr<Pipeline> {
    auto inner = GpuPipeline::create(error, software());
    if (!inner) return nullptr;
    return std::make_unique<PatientGpu>(std::move(inner));
  });
  EXPECT_EQ(cpu.found, 90);
  EXPECT_EQ(gpu.found, 90);
  // Each result must come from the GPU; a tracker that had changed to the processor midway would
  // find the ball just as well but fall short here.
  EXPECT_EQ(gpu.gpuFrames, 90);
  EXPECT_NEAR(cpu.strokeHz, 1.5, 0.05);
  // The processor's own measurement is the reference: 2 % of 1.5 Hz allows a difference of about
  // 0.03 Hz.
  EXPECT_NEAR(gpu.strokeHz, cpu.strokeHz, 0.02 * cpu.strokeHz);
}

}  // namespace
}  // namespace qv::vision
