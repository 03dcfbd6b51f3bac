/*
 * Checks how the field painter chooses between a program and its own drawing. With a program it
 * hands over the whole rectangle and the packed inputs; without one it draws each impulse itself,
 * faded by age. The controller supplies the impulses and the time, so a test adds impulses, steps
 * the clock and then paints.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "games_ui/stage/liquid/ui/liquid_field_painter.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

// Takes the program's place and keeps the last call's rectangle and first input, drawing nothing
// itself.
struct Recorder : LiquidProgram {
  void fill(QPainter&, const QRectF& rect, const LiquidInputs& inputs) override {
    filled = rect;
    first = inputs[0];
    ++calls;
  }
  QRectF filled;
  float first = 0;
  int calls = 0;
};

TEST(LiquidFieldPainter, NothingAtRestAndTheProgramWhenThere) {
  LiquidController c;
  Recorder program;
  LiquidFieldPainter painter(c, LiquidSpec{}, &program, 1.0);
  testing::RecordingDevice device;
  QPainter p(&device);
  painter.paint(p, QSizeF(300, 200));
  EXPECT_EQ(program.calls, 0);
  c.addImpulse({0.5, 0.5}, 0xFFFFFFFF, 0.5);
  // An impulse is live now, but a size without width still must not reach the program.
  painter.paint(p, QSizeF(0, 200));
  EXPECT_EQ(program.calls, 0);
  painter.paint(p, QSizeF(300, 200));
  EXPECT_EQ(program.calls, 1);
  EXPECT_EQ(program.filled, QRectF(0, 0, 300, 200));
  // The first packed input is the width.
  EXPECT_EQ(program.first, 300);
  EXPECT_TRUE(device.ops().empty());
}

TEST(LiquidFieldPainter, FallbackDrawsRingsAndTrails) {
  LiquidController c;
  c.fullEffects = true;
  c.addImpulse({0.5, 0.5}, 0xFFFF0000, 0.5, ImpulseKind::ring);
  c.addImpulse({0.25, 0.5}, 0xFF00FF00, 0.5, ImpulseKind::trail);
  // Both impulses were added at time 0, so this makes them 1 s old; the bump below is new.
  c.step(1.0);
  c.addImpulse({0.5, 0.5}, 0xFF0000FF, 0.01, ImpulseKind::bump);  // too faint
  LiquidFieldPainter painter(c, LiquidSpec{}, nullptr, 0.85);
  testing::RecordingDevice device;
  {
    QPainter p(&device);
    painter.paint(p, QSizeF(400, 200));
  }
  ASSERT_EQ(device.ops().size(), 2u);
  // Smooth whatever the caller's hints (the field's own paint sets none).
  EXPECT_TRUE(device.ops()[0].antialiased);
  EXPECT_TRUE(device.ops()[1].antialiased);
  // Decay over 1 s, times strength, times the painter's opacity: about 0.047.
  const double a = std::exp(-2.2) * 0.5 * 0.85;
  const auto& ring = device.ops()[0];
  EXPECT_TRUE(ring.strokes());
  EXPECT_DOUBLE_EQ(ring.pen.widthF(), 3.0);
  EXPECT_NEAR(ring.pen.color().alphaF(), a * 0.8, 0.003);
  // The radius starts at 0.012 and grows 0.55 a second, in units of the 200 px height: 112.4 px
  // after 1 s.
  EXPECT_NEAR(ring.path.boundingRect().width(), 2 * (0.55 + 0.012) * 200, 1e-6);
  EXPECT_EQ(ring.path.boundingRect().center(), QPointF(200, 100));
  const auto& trail = device.ops()[1];
  EXPECT_TRUE(trail.fills());
  EXPECT_NEAR(trail.brush.color().alphaF(), a * 0.6, 0.003);
  EXPECT_NEAR(trail.path.boundingRect().width(), 2 * 18.0, 1e-6);
  EXPECT_EQ(trail.path.boundingRect().center(), QPointF(100, 100));
}

}  // namespace
}  // namespace qv::stage
