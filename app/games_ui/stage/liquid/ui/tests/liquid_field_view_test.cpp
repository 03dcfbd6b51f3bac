/*
 * Runs a liquid field on a virtual clock with the CPU painter and checks when its ticker runs, how
 * it steps the controller and what it draws. An added impulse starts the ticker, each frame moves
 * the controller's time on, and the ticker stops once the last impulse has expired. The tests read
 * this from the controller's time and listeners, the scheduler's pending count and the number of
 * lit pixels.
 */
#include "games_ui/stage/liquid/ui/liquid_field.h"

#include <gtest/gtest.h>

#include <QImage>

#include "base/asset_bundle.h"
#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// Renders the widget onto a transparent image and counts pixels with some alpha, so 0 means that
// the field drew nothing, not even a background.
int litPixels(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image);
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return n;
}

struct FieldRig {
  FieldRig() {
    controller.fullEffects = true;
    field.resize(320, 180);
    field.show();
  }
  // Members are built in this order and destroyed in reverse. The shader and the field are given
  // the scheduler, and the field also the controller and the shader, so those must come first.
  base::VirtualScheduler scheduler;
  // No device: the CPU painter draws.
  LiquidShader shader{scheduler,
                      [] { return std::make_shared<base::MemoryAssetBundle>(); },
                      [] { return static_cast<gfx::Device*>(nullptr); },
                      {}};
  LiquidController controller;
  LiquidField field{controller, LiquidSpec{}, 1.0, scheduler, scheduler.clock(), &shader};
};

TEST(LiquidField, StepsTheControllerEveryFrameAndEverySecondOneAtLite) {
  FieldRig rig;
  rig.controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 0.7);
  EXPECT_TRUE(rig.field.ticker().running());
  rig.scheduler.advance(160ms);
  // Ten frames in 160 ms are 16 ms each, and the controller's time is their sum.
  EXPECT_EQ(rig.field.frames(), 10);
  EXPECT_DOUBLE_EQ(rig.controller.time, 0.16);
  rig.controller.quality = StageQuality::lite;
  int steps = 0;
  auto sub = rig.controller.listen([&] { ++steps; });
  rig.scheduler.advance(160ms);
  // The same 160 ms again hold ten frames, of which every second one steps the controller.
  EXPECT_EQ(steps, 5);
}

TEST(LiquidField, ReducedMotionStopsTheTickerAndStillsTheLiquid) {
  FieldRig rig;
  rig.scheduler.advance(500ms);
  rig.controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 0.7);
  rig.controller.reduced = true;
  // The flag is a plain member of the controller; the field is given its inputs again before the
  // effects are checked.
  rig.field.setInputs(LiquidSpec{}, 0.85);
  EXPECT_FALSE(rig.field.ticker().running());
  EXPECT_FALSE(rig.controller.hasImpulses());
  EXPECT_EQ(rig.controller.time, 0);
  EXPECT_EQ(litPixels(rig.field), 0);
  rig.scheduler.advance(1s);
  // Not just an idle ticker: no timer at all is left waiting on the scheduler.
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  rig.controller.reduced = false;
  rig.field.setInputs(LiquidSpec{}, 1.0);
  rig.controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 0.7);
  EXPECT_TRUE(rig.field.ticker().running());
}

// Nothing is drawn without impulses: no timer and no step from the last
// one's end to the next, whose frames read the time since the field was
// made, as a ticker that kept running would.
TEST(LiquidField, TheClockRunsOnlyWhileImpulsesLive) {
  FieldRig rig;
  int steps = 0;
  auto sub = rig.controller.listen([&] { ++steps; });
  rig.scheduler.advance(1s);
  EXPECT_FALSE(rig.field.ticker().running());
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_EQ(steps, 0);

  rig.controller.addImpulse({0.3, 0.6}, 0xFFFFFFFF, 1.0);
  EXPECT_TRUE(rig.field.ticker().running());
  rig.scheduler.advance(3s);  // past the impulse's 2.4 s
  EXPECT_FALSE(rig.controller.hasImpulses());
  EXPECT_FALSE(rig.field.ticker().running());
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_GT(rig.controller.time, LiquidController::kImpulseLife);
  // Counting starts afresh, so the ten quiet seconds must add no step of their own.
  steps = 0;
  rig.scheduler.advance(10s);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(litPixels(rig.field), 0);

  rig.controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 1.0);
  rig.scheduler.advance(160ms);
  // Stops the test here if the list is empty, because back() on an empty list is undefined.
  ASSERT_TRUE(rig.controller.hasImpulses());
  // The clock stood still for most of these 14 s, yet the new impulse is born at the full time. A
  // stale time would make it look older than it is at its first frame.
  EXPECT_DOUBLE_EQ(rig.controller.impulses.back().born, 1 + 3 + 10);
  EXPECT_NEAR(rig.controller.time, 1 + 3 + 10 + 0.16, 1e-9);
  EXPECT_GT(litPixels(rig.field), 0);
}

TEST(LiquidField, ARingFadesFromTheCpuPainterBeforeTheControllerDropsIt) {
  FieldRig rig;
  EXPECT_EQ(litPixels(rig.field), 0);  // nothing live: nothing drawn
  rig.controller.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 1.0);
  rig.scheduler.advance(1700ms);
  // The fade is exp(−2.2 × age) and drawing ends below 0.02: at 1.7 s it is about 0.024, at 1.8 s
  // about 0.019.
  EXPECT_GT(litPixels(rig.field), 0);
  rig.scheduler.advance(100ms);  // past ln(50) / 2.2 ≈ 1.78 s
  EXPECT_EQ(litPixels(rig.field), 0);
  // At 1.8 s the impulse is invisible but still within its 2.4 s life, so the controller keeps it.
  EXPECT_TRUE(rig.controller.hasImpulses());
  // Brings the age to 2.42 s, just past that life.
  rig.scheduler.advance(620ms);
  EXPECT_FALSE(rig.controller.hasImpulses());
}

}  // namespace
}  // namespace qv::stage
