// The tracker's worker on stepped time: every frame is pushed at a chosen
// clock reading and the test waits for its result before the next one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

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

// Runs a Tracker against a manual clock, a processor pipeline posing as a GPU one, and analysers
// that can be held at a gate. A test sets params, pushes drawn frames through TrackerRig and
// compares each published result with the position, stroke or state that the drawing implies.
// Results are counted from 1, so a skipped or extra one shows up as a wrong sequence number.
// Frames that publish nothing are followed through FakeStats instead. Objects that the worker or
// an analyser uses are declared before the rig, because locals are destroyed in reverse order.
constexpr double kFrameMs = 1000.0 / 30;

// Owns one tracker with its clock and keeps the number of the next result. The waiter behind the
// callback is reached through static calls, so two live rigs would share it.
class TrackerRig {
 public:
  explicit TrackerRig(TrackerOptions options = {}) {
    // The reset comes before the callback is installed, so that waits can count this tracker's
    // results from 1.
    ResultWaiter::reset();
    options.clock = &clock;
    tracker = Tracker::create(std::move(options));
    tracker->setCallback(&ResultWaiter::callback);
  }

  // The clock moves before the push, so the frame carries the new reading as its stamp. Rows are
  // tightly packed at w * 4 bytes, and `frame` has to hold h of them.
  void push(const std::vector<uint8_t>& frame, int w, int h, double dtMs = kFrameMs) {
    clock.advance(dtMs);
    tracker->pushFrame(frame.data(), w, h, w * 4, 0, clock.monotonicMs());
  }

  // Pushes one frame and returns the result it gives.
  QvvisResult step(const std::vector<uint8_t>& frame, int w, int h, double dtMs = kFrameMs) {
    push(frame, w, h, dtMs);
    return await();
  }

  // Counts results, not pushes: after a push that publishes nothing, calling this would wait for a
  // result that does not come. The checks are EXPECTs because gtest's ASSERT macros need a
  // function returning void.
  QvvisResult await() {
    ++expected;
    EXPECT_TRUE(ResultWaiter::waitFor(expected)) << "no result " << expected;
    QvvisResult r{};
    EXPECT_TRUE(tracker->readResult(r));
    EXPECT_EQ(r.seq, expected);
    return r;
  }

  void set(const QvvisParams& p) { tracker->setParams(&p); }

  // Declared before the tracker, which holds a pointer to it, so the clock is destroyed after the
  // tracker.
  ManualClock clock;
  std::unique_ptr<Tracker> tracker;
  int64_t expected = 0;
};

// At 1.5 Hz and 30 frames a second one period takes 20 frames. Frame 5 is a quarter period in,
// giving x = 470; frame 15 gives 170.
double sineX(int frame, double hz = 1.5, double amplitude = 150) {
  return 320 + amplitude * std::sin(2 * std::numbers::pi * hz * frame * kFrameMs / 1000.0);
}

std::vector<uint8_t> ballAt(double x, double y = 240, Rgb colour = kRed) {
  return makeFrame(640, 480, kGrey, {{x, y, 30, colour}});
}

// Pearson correlation of two series; `b` needs at least as many values as `a`. A constant or empty
// series divides zero by zero, and the resulting NaN fails any greater-than check.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const auto n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i] / n;
    mb += b[i] / n;
  }
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(TrackerWorker, RedBallOnASineIsFollowedAndItsStrokeMeasured) {
  TrackerRig rig;
  QvvisParams p = defaultParams();
  p.strokePx = 300;  // the whole stroke maps onto 0..1
  rig.set(p);
  std::vector<double> pos;
  std::vector<double> expected;
  for (int i = 0; i < 120; ++i) {
    const double x = sineX(i);
    const QvvisResult r = rig.step(ballAt(x), 640, 480);
    // An ASSERT, since the stroke values mean nothing once the ball is lost.
    ASSERT_EQ(r.objects[0].found, 1) << "frame " << i;
    EXPECT_NEAR(r.objects[0].x, x, 6) << "frame " << i;
    EXPECT_NEAR(r.objects[0].y, 240, 6) << "frame " << i;
    EXPECT_EQ(r.gpu, 0);
    EXPECT_EQ(r.mode, 0);
    // The tracking image is 112 wide and keeps the frame's shape: 112 * 480 / 640 = 84.
    EXPECT_EQ(r.trackWidth, 112);
    EXPECT_EQ(r.trackHeight, 84);
    if (i >= 60) {  // two full periods seen
      EXPECT_EQ(r.strokeValid, 1);
      EXPECT_NEAR(r.strokeHz, 1.5, 0.03) << "frame " << i;
      // The sine runs from 170 to 470, a range of 300 px.
      EXPECT_NEAR(r.rangePx, 300, 12);
      EXPECT_EQ(r.packet.active, 1);
      EXPECT_NEAR(r.packet.freq, 1.5, 0.03);
      EXPECT_NEAR(r.fps, 30, 0.01);
      // The axis points towards smaller x, so the output runs against x;
      // compare with the target one frame back (the smoothing lag).
      pos.push_back(r.packet.pos);
      // With the ball at 470 one frame back this gives (320 - 470) / 300 + 0.5 = 0, and at 170 it
      // gives 1.
      expected.push_back((320 - sineX(i - 1)) / 300 + 0.5);
    }
  }
  EXPECT_GT(correlation(pos, expected), 0.95);
  // Correlation is blind to scale and offset, so the extremes are checked separately to show that
  // the output really spans most of 0..1.
  EXPECT_LT(*std::min_element(pos.begin(), pos.end()), 0.15);
  EXPECT_GT(*std::max_element(pos.begin(), pos.end()), 0.85);
}

// Counters written on the tracker's side and read by the test, hence the mutex. They are held by
// shared_ptr, so factory, pipeline and test can each keep them alive.
struct FakeStats {
  std::mutex mutex;
  std::condition_variable changed;
  int factoryCalls = 0;
  int processed = 0;
  int resets = 0;

  // Lets a test wait for a frame that publishes no result. The predicate tests the count itself,
  // so a notification sent before the wait began is not lost; after 20 seconds it gives up and
  // returns false.
  bool waitProcessed(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return processed >= n; });
  }
};

// The processor pipeline posing as the GPU one: its sums come `lag` frames
// late, as read-backs do, and it can turn unhealthy after its first frame.
class FakeGpuPipeline final : public Pipeline {
 public:
  FakeGpuPipeline(std::shared_ptr<FakeStats> stats, int lag, bool unhealthy)
      : stats_(std::move(stats)), lag_(static_cast<size_t>(lag)), unhealthy_(unhealthy) {}
  bool isGpu() const override { return true; }
  void process(const FrameView& frame, const QvvisParams& params, const BalanceGains& gains,
               double timeMs, double frameTimeMs) override {
    // The real work is done at once by the processor pipeline; only the handing out of its sums is
    // delayed, through the queue.
    inner_.process(frame, params, gains, timeMs, frameTimeMs);
    PipelineSums s;
    inner_.takeResult(s, 0);
    queue_.push_back(s);
    // The count rises after the sums are queued, so a test that sees n processed frames knows that
    // their sums are in place.
    std::lock_guard lock(stats_->mutex);
    ++stats_->processed;
    stats_->changed.notify_all();
  }
  bool takeResult(PipelineSums& out, double) override {
    // With lag 1 the first frame leaves one entry and nothing is given out; the second makes two,
    // and the first frame's sums are returned. With lag 0 each frame's sums are ready straight
    // after process().
    if (queue_.size() <= lag_) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
  }
  bool readSmall(std::vector<uint8_t>& out, int32_t& w, int32_t& h) override {
    return inner_.readSmall(out, w, h);
  }
  void resetBackground() override {
    inner_.resetBackground();
    std::lock_guard lock(stats_->mutex);
    ++stats_->resets;
  }
  bool healthy() const override { return !unhealthy_; }

 private:
  std::shared_ptr<FakeStats> stats_;
  CpuPipeline inner_;
  std::deque<PipelineSums> queue_;
  size_t lag_;
  bool unhealthy_;
};

enum class Gpu { works, failsToStart, turnsUnhealthy };

// Builds a factory that counts each call before deciding its outcome, so a failed start is counted
// too. Failure is reported by an error text and a null pipeline.
PipelineFactory fakeGpu(std::shared_ptr<FakeStats> stats, Gpu kind, int lag = 0) {
  return [stats, kind, lag](std::string& error) -> std::unique_ptr<Pipeline> {
    {
      std::lock_guard lock(stats->mutex);
      ++stats->factoryCalls;
    }
    if (kind == Gpu::failsToStart) {
      error = "no device";
      return nullptr;
    }
    return std::make_unique<FakeGpuPipeline>(stats, lag, kind == Gpu::turnsUnhealthy);
  };
}

// Each case pushes two frames and expects both balls found, whichever pipeline does the work. In
// the unhealthy case the fake processes frame 1, the processor repeats it so that result 1 already
// reports gpu 0, and frame 2 never reaches the fake: one processed frame and one factory call,
// with no second attempt.
TEST(TrackerWorker, PipelineChoiceAndFallback) {
  struct Case {
    const char* name;
    int32_t mode;
    Gpu gpu;
    int32_t reportedGpu;
    int factoryCalls;
    int fakeFrames;  // frames the fake processed before the processor took over
  };
  const Case cases[] = {
      {"a colour tracker never asks for the GPU", 0, Gpu::works, 0, 0, 0},
      {"GPU pipeline", 1, Gpu::works, 1, 1, 2},
      {"GPU cannot start", 1, Gpu::failsToStart, 0, 1, 0},
      {"unhealthy GPU hands the same frame to the processor", 1, Gpu::turnsUnhealthy, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = std::make_shared<FakeStats>();
    TrackerOptions options;
    options.mode = c.mode;
    options.gpuFactory = fakeGpu(stats, c.gpu);
    TrackerRig rig(std::move(options));
    for (int i = 0; i < 2; ++i) {
      const QvvisResult r = rig.step(ballAt(200 + 10 * i), 640, 480);
      EXPECT_EQ(r.gpu, c.reportedGpu);
      EXPECT_EQ(r.objects[0].found, 1);
      EXPECT_NEAR(r.objects[0].x, 200 + 10 * i, 6);
    }
    // Declared after the rig, so the mutex is free again before the tracker is destroyed.
    std::lock_guard lock(stats->mutex);
    EXPECT_EQ(stats->factoryCalls, c.factoryCalls);
    EXPECT_EQ(stats->processed, c.fakeFrames);
  }
}

// With a lag of one frame, five pushes give three results. Frame 1 publishes nothing, frame 2
// delivers the sums of frame 1, frame 3 delivers colour sums after the switch to motion and they
// are dropped, and frames 4 and 5 deliver the motion sums of frames 3 and 4.
TEST(TrackerWorker, ModeSwitchResetsOnceAndDropsSumsOfTheOldMode) {
  auto stats = std::make_shared<FakeStats>();
  TrackerOptions options;
  options.mode = 1;
  options.gpuFactory = fakeGpu(stats, Gpu::works, 1);
  TrackerRig rig(std::move(options));

  rig.push(ballAt(200), 640, 480);
  // Without this wait the second push could replace the first frame before the worker took it, and
  // the lag would no longer line up.
  ASSERT_TRUE(stats->waitProcessed(1));  // sums in flight, nothing published
  QvvisResult r = rig.step(ballAt(210), 640, 480);
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.gpu, 1);
  EXPECT_EQ(r.objects[0].found, 1);
  EXPECT_NEAR(r.objects[0].x, 200, 6);  // the first frame's sums

  QvvisParams p = defaultParams();
  p.mode = QVVIS_MODE_MOTION;
  rig.set(p);
  rig.push(ballAt(220), 640, 480);
  ASSERT_TRUE(stats->waitProcessed(3));  // delivers the colour sums of frame 2: dropped
  r = rig.step(ballAt(230), 640, 480);
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.objects[0].found, 0);  // colour tracks were reset
  EXPECT_EQ(r.motion.enabled, 1);
  EXPECT_EQ(r.motion.found, 0);  // the background restarted
  r = rig.step(ballAt(240), 640, 480);
  EXPECT_EQ(r.mode, 1);
  EXPECT_GT(r.motionFill, 0);  // motion against the reseeded background
  std::lock_guard lock(stats->mutex);
  // The switch resets the background once, not on each motion frame that follows.
  EXPECT_EQ(stats->resets, 1);
}

// Red follows the sine for slot 0 while blue moves steadily for slot 2. Blue never stops, so a
// speed of 0 for slot 2 can only come from its reset, not from the picture.
TEST(TrackerWorker, TurningASlotOffResetsOnlyThatSlot) {
  TrackerRig rig;
  QvvisParams p = defaultParams();
  p.iso = 0;  // isolation would black out every colour but slot 0's
  p.slots[2].on = 1;
  rig.set(p);
  int i = 0;
  // Each call draws the next moment, also while slot 2 is off: blue gains 8 px a frame, from 108
  // on the first call to 244 on the eighteenth.
  auto frame = [&] {
    ++i;
    return makeFrame(640, 480, kGrey, {{sineX(i), 150, 30, kRed}, {100.0 + 8 * i, 350, 30, kBlue}});
  };
  QvvisResult r{};
  for (int k = 0; k < 15; ++k) r = rig.step(frame(), 640, 480);
  // These ASSERTs make sure that both slots have a history to lose before one is switched off.
  ASSERT_EQ(r.objects[2].found, 1);
  ASSERT_GT(r.objects[2].speed, 0);
  ASSERT_EQ(r.strokeValid, 1);

  p.slots[2].on = 0;
  rig.set(p);
  r = rig.step(frame(), 640, 480);
  EXPECT_EQ(r.objects[2].enabled, 0);
  EXPECT_EQ(r.objects[2].found, 0);
  EXPECT_EQ(r.objects[2].speed, 0);
  EXPECT_EQ(r.objects[0].found, 1);
  EXPECT_GT(r.objects[0].speed, 0);
  EXPECT_EQ(r.strokeValid, 1);  // slot 0 kept its path

  p.slots[2].on = 1;
  rig.set(p);
  r = rig.step(frame(), 640, 480);
  EXPECT_EQ(r.objects[2].enabled, 1);
  EXPECT_EQ(r.objects[2].found, 1);
  EXPECT_EQ(r.objects[2].speed, 0);  // starts from nothing
  // Speed needs two positions, so it returns with the second frame after the slot comes back.
  r = rig.step(frame(), 640, 480);
  EXPECT_GT(r.objects[2].speed, 0);
}

TEST(TrackerWorker, SwitchingOutputOffPublishesOneInactivePacket) {
  TrackerRig rig;
  QvvisParams p = defaultParams();
  p.strokePx = 300;  // keeps the output moving, so it never fades as still
  rig.set(p);
  QvvisResult r{};
  for (int i = 0; i < 40; ++i) r = rig.step(ballAt(sineX(i)), 640, 480);
  ASSERT_EQ(r.packet.active, 1);
  // Packets have their own numbering, apart from the result's. If this is n, the switch-off frame
  // ends at n + 2 and the frame after it at n + 3.
  const int64_t before = r.packet.seq;

  p.outOn = 0;
  rig.set(p);
  r = rig.step(ballAt(sineX(40)), 640, 480);
  EXPECT_EQ(r.packet.active, 0);
  EXPECT_EQ(r.packet.pos, 0);
  EXPECT_EQ(r.packet.amp, 0);
  EXPECT_EQ(r.packet.speed, 0);
  EXPECT_EQ(r.packet.freq, -1);
  // Packets are stamped with wall time, while frames carry monotonic time. Exact equality holds
  // because the manual clock moves only on a push.
  EXPECT_EQ(r.packet.t, rig.clock.wallMs());
  EXPECT_EQ(r.packet.seq, before + 2);  // the reset took a number, the frame's packet lent its own
  r = rig.step(ballAt(sineX(41)), 640, 480);
  EXPECT_EQ(r.packet.active, 0);
  EXPECT_EQ(r.packet.seq, before + 3);
  EXPECT_EQ(r.strokeValid, 1);  // tracking goes on
}

TEST(TrackerWorker, BalanceMeasuresEveryHundredMillisecondsAndRestartsOnANewSize) {
  const double lo = 80 / 255.0;
  const double hi = 200 / 255.0;
  // The third frame comes 33 + 100 = 133 ms after the last measurement, and 4.1 s is the default
  // time constant. The weight is 1 - exp(-0.133 / 4.1), about 0.032, which takes the luma from
  // 0.3137 to about 0.3287.
  const double slowStep = 1 - std::exp(-0.133 / 4.1);
  struct Step {
    const char* name;
    uint8_t grey;
    int w, h;
    double dt;
    int abOn;
    double luma;
    bool unitGains;
  };
  // The rows run in order on one tracker, each starting from the state the last one left. Row four
  // is only 33 ms after row three, so its measurement comes from the new size alone. Row five
  // waits 200 ms with a much darker frame, so an unchanged luma shows that nothing was measured.
  const Step steps[] = {
      {"first measurement takes the frame", 80, 64, 48, 33, 1, lo, false},
      {"under 100 ms: no measurement", 200, 64, 48, 33, 1, lo, false},
      {"smoothed towards the new frame", 200, 64, 48, 100, 1, lo + (hi - lo) * slowStep, false},
      {"a new size restarts with weight 1", 200, 80, 60, 33, 1, hi, false},
      {"balance off: gains 1, the last luma", 30, 80, 60, 200, 0, hi, true},
  };
  TrackerRig rig;
  QvvisParams p = defaultParams();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    p.abOn = s.abOn;
    rig.set(p);
    const QvvisResult r =
        rig.step(makeFrame(s.w, s.h, Rgb{s.grey, s.grey, s.grey}), s.w, s.h, s.dt);
    EXPECT_NEAR(r.luma, s.luma, 1e-6);
    if (s.unitGains) {
      EXPECT_EQ(r.gain, 1);
      EXPECT_EQ(r.gainR, 1);
      EXPECT_EQ(r.gainG, 1);
      EXPECT_EQ(r.gainB, 1);
    } else {
      // The gain aims at a luma of 0.31 within 0.5 to 4. At 80 / 255 it is about 0.988; at 200 /
      // 255 the quotient 0.395 is raised to 0.5.
      EXPECT_NEAR(r.gain, std::clamp(0.31 / s.luma, 0.5, 4.0), 1e-5);
      EXPECT_NEAR(r.gainR, 1, 1e-6);  // grey frames need no colour correction
    }
  }
}

// A latch the analyser can wait on.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The flag is tested under the mutex, so a release that came before the wait still lets the
    // caller through. The gate stays open, which makes a second release harmless.
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

// Opens gates when a test ends early, so the tracker's destruction never
// waits for an analysis that nobody releases.
struct OpenOnExit {
  std::vector<Gate*> gates;
  ~OpenOnExit() {
    for (Gate* g : gates) g->release();
  }
};

// Polls in real time, since the analysis does not run on the stepped clock. After 20000 sleeps of
// at least 1 ms it returns false and leaves the failure to the caller.
bool waitForState(Tracker& t, int32_t state) {
  for (int i = 0; i < 20000; ++i) {
    if (t.autotuneState(nullptr) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Asks twice: the first call gives the size with the closing zero, the second copies the text and
// returns its length without it. For "done" these are 5 and 4. Without a report the first call
// gives -1 and the result is empty. A successful read also takes the report, so it works once.
std::string reportOf(Tracker& t) {
  const int32_t n = t.autotuneReport(nullptr, 0);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  const int32_t len = t.autotuneReport(reinterpret_cast<uint8_t*>(text.data()), n);
  text.resize(static_cast<size_t>(std::max(len, 0)));
  return text;
}

TEST(TrackerAutotune, RecordsAtLeastOneSecondAndKeepsTheFirstStart) {
  TrackerOptions options;
  options.analyser = [](const AutotuneCapture&) { return std::string("done"); };
  TrackerRig rig(std::move(options));
  const auto frame = makeFrame(160, 120, kGrey, {{80, 60, 10, kRed}});
  float progress = -1;
  rig.tracker->autotuneStart(200);
  EXPECT_EQ(rig.tracker->autotuneState(&progress), QVVIS_AUTOTUNE_RECORDING);
  EXPECT_EQ(progress, 0);  // no frame yet
  EXPECT_EQ(rig.tracker->autotuneReport(nullptr, 0), -1);
  rig.step(frame, 160, 120, 100);  // starts the clock of the recording
  for (int i = 1; i <= 5; ++i) rig.step(frame, 160, 120, 100);
  rig.tracker->autotuneStart(5000);  // ignored while recording
  EXPECT_EQ(rig.tracker->autotuneState(&progress), QVVIS_AUTOTUNE_RECORDING);
  // 500 of 1000 ms. This shows both rules at once: a recording of 200 ms would have ended by now,
  // and one stretched to 5000 ms would stand at 0.1.
  EXPECT_FLOAT_EQ(progress, 0.5f);
  for (int i = 6; i <= 9; ++i) rig.step(frame, 160, 120, 100);
  EXPECT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_RECORDING);
  rig.step(frame, 160, 120, 100);  // 1000 ms after the first frame
  // The analyser returns at once, so the state may already be READY; only the end of the recording
  // is certain here.
  EXPECT_NE(rig.tracker->autotuneState(&progress), QVVIS_AUTOTUNE_RECORDING);
  EXPECT_EQ(progress, 1);
  ASSERT_TRUE(waitForState(*rig.tracker, QVVIS_AUTOTUNE_READY));
  EXPECT_EQ(reportOf(*rig.tracker), "done");
  EXPECT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_IDLE);
}

// Frames come every 33.3 ms and samples are at least 66 ms apart, so every second frame is kept,
// 66.7 ms from the last. Over 5000 ms that makes about 75.
TEST(TrackerAutotune, FiveSecondsAtThirtyFramesKeepsAboutSeventyFiveSamples) {
  struct Seen {
    std::mutex mutex;
    AutotuneCapture capture;
  };
  auto seen = std::make_shared<Seen>();
  TrackerOptions options;
  options.analyser = [seen](const AutotuneCapture& c) {
    std::lock_guard lock(seen->mutex);
    seen->capture = c;
    return std::string("{}");
  };
  TrackerRig rig(std::move(options));
  QvvisParams p = defaultParams();
  p.zoom = 2;
  rig.set(p);
  const auto frame = makeFrame(160, 120, kGrey, {{80, 60, 10, kRed}});
  rig.tracker->autotuneStart(5000);
  // Stops as soon as recording ends. The limit of 200 frames, about 6.7 seconds of stepped time,
  // keeps a recording that never ends from looping forever.
  for (int i = 0; i < 200 && rig.tracker->autotuneState(nullptr) == QVVIS_AUTOTUNE_RECORDING; ++i)
    rig.step(frame, 160, 120);
  ASSERT_TRUE(waitForState(*rig.tracker, QVVIS_AUTOTUNE_READY));
  std::lock_guard lock(seen->mutex);
  const AutotuneCapture& c = seen->capture;
  EXPECT_GE(c.frames.size(), 74u);
  EXPECT_LE(c.frames.size(), 77u);
  ASSERT_EQ(c.timesMs.size(), c.frames.size());
  for (size_t i = 1; i < c.timesMs.size(); ++i) EXPECT_GE(c.timesMs[i] - c.timesMs[i - 1], 66);
  EXPECT_EQ(c.width, 240);
  EXPECT_EQ(c.height, 180);
  // Source pixels per sample pixel: zoom 2 leaves half the width, 80 px, spread over 240, which is
  // one third.
  EXPECT_DOUBLE_EQ(c.scale, 160 * 0.5 / 240);
  EXPECT_EQ(c.crop.size, 0.5);
  EXPECT_EQ(c.frameWidth, 160);
  EXPECT_EQ(c.frameHeight, 120);
  ASSERT_FALSE(c.frames.empty());
  ASSERT_EQ(c.frames[0].size(), 240u * 180 * 4);
  // The crop's centre is the ball; its corner the grey background.
  const uint8_t* centre = &c.frames[0][(90 * 240 + 120) * 4];
  EXPECT_GT(centre[0], 200);
  EXPECT_LT(centre[1], 40);
  EXPECT_EQ(centre[3], 255);
  EXPECT_NEAR(c.frames[0][0], 80, 5);
}

// Two analyses overlap here, each held at its own gate. The first is cancelled but goes on
// running, and its late end must neither publish "report 1" nor disturb the state of the second.
TEST(TrackerAutotune, CancelDuringAnalysisDiscardsItsReport) {
  Gate first;
  Gate second;
  std::atomic<int> calls{0};
  TrackerOptions options;
  options.analyser = [&](const AutotuneCapture&) {
    // The call number is taken once into n, so each analysis keeps its own gate and report text
    // even when both run together. The counter is atomic because the test reads it too.
    const int n = ++calls;
    (n == 1 ? first : second).wait();
    return "report " + std::to_string(n);
  };
  TrackerRig rig(std::move(options));
  // Declared after the rig, so it is destroyed first and opens the gates before the tracker waits
  // for its analyses. The gates are declared earlier still and outlive both.
  const OpenOnExit guard{{&first, &second}};
  const auto frame = makeFrame(160, 120, kGrey);

  rig.tracker->autotuneStart(1000);
  // Eleven frames: the first starts the recording's clock and the last comes 1000 ms later, ending
  // it.
  for (int i = 0; i <= 10; ++i) rig.step(frame, 160, 120, 100);
  ASSERT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_ANALYSING);
  rig.tracker->autotuneCancel();
  float progress = -1;
  EXPECT_EQ(rig.tracker->autotuneState(&progress), QVVIS_AUTOTUNE_IDLE);
  EXPECT_EQ(progress, 0);

  // A new recording: handing it over starts the second analysis, then waits
  // for the first one, which ends only when released.
  rig.tracker->autotuneStart(1000);
  for (int i = 0; i < 10; ++i) rig.step(frame, 160, 120, 100);
  // A push without waiting, because the worker blocks on this frame until the first analysis is
  // released; step() would wait for a result held back by the test itself.
  rig.push(frame, 160, 120, 100);
  for (int i = 0; i < 20000 && calls < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(calls, 2);  // the hand-over happened; the worker now waits for the first
  first.release();
  // Collects the result of the frame pushed before the release, which keeps the rig's count in
  // step.
  rig.await();
  // The first analysis has ended and found a newer generation.
  EXPECT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_ANALYSING);
  second.release();
  ASSERT_TRUE(waitForState(*rig.tracker, QVVIS_AUTOTUNE_READY));
  EXPECT_EQ(reportOf(*rig.tracker), "report 2");
}

// The flag is set only after the gate opens, and the gate opens about 30 ms after the opener
// starts. Finding it set right after shutdown() shows that the call waited for the analysis.
TEST(TrackerAutotune, DestroyWaitsForARunningAnalysis) {
  Gate gate;
  std::atomic<bool> finished{false};
  TrackerOptions options;
  options.analyser = [&](const AutotuneCapture&) {
    gate.wait();
    finished = true;
    return std::string("late");
  };
  TrackerRig rig(std::move(options));
  const OpenOnExit guard{{&gate}};
  const auto frame = makeFrame(160, 120, kGrey);
  rig.tracker->autotuneStart(1000);
  for (int i = 0; i <= 10; ++i) rig.step(frame, 160, 120, 100);
  ASSERT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_ANALYSING);
  // Started after the last ASSERT. An early return between here and the join would destroy a
  // joinable thread, which ends the program.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.release();
  });
  rig.tracker->shutdown();
  EXPECT_TRUE(finished);
  // The report of the finished analysis is not offered after the shutdown.
  EXPECT_EQ(rig.tracker->autotuneState(nullptr), QVVIS_AUTOTUNE_IDLE);
  opener.join();
}

}  // namespace
}  // namespace qv::vision
