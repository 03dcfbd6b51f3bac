/*
 * Drives DockFlag and DockBottomReporter with frames drawn by hand and checks when the notifiers
 * handed to them change. Mounting, moving or deleting a widget leaves the value alone until the
 * next frame is drawn, which is why each check follows drawFrame(). The last test sets no frame
 * source and relies on the window's own paints.
 */
#include "feature_api/ui/call_dock_insets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <memory>

#include "base/ui/frames.h"

namespace qv::feature::ui {
namespace {

// The root is declared after the frames, so it is destroyed first and its children go while the
// frame source still exists.
struct Scene {
  qv::ui::ManualFrames frames;
  std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
  Scene() {
    qv::ui::setFrameSource(root.get(), &frames);
    qv::ui::setDrawnFrames(root.get(), &frames);
    root->resize(200, 200);
    root->show();
  }
};

TEST(DockFlag, TurnsFalseOnlyAfterTheLastFlagIsGoneAndAFrameDrawn) {
  Scene scene;
  base::ValueNotifier<bool> lane(false);
  auto* first = new DockFlag(lane, new QLabel("a"), scene.root.get());
  auto* second = new DockFlag(lane, new QLabel("b"), scene.root.get());
  EXPECT_FALSE(lane.value()) << "set after the next frame, not while mounting";
  scene.frames.drawFrame();
  EXPECT_TRUE(lane.value());
  EXPECT_EQ(DockFlag::liveCount(lane), 2);

  delete first;
  scene.frames.drawFrame();
  EXPECT_TRUE(lane.value());

  // Replaced within one frame: never seen false.
  delete second;
  // The live count drops to zero and returns to one before a frame is drawn, so listeners are not
  // told of the gap.
  auto* replacement = new DockFlag(lane, new QLabel("c"), scene.root.get());
  int changes = 0;
  auto sub = lane.listen([&] { ++changes; });
  scene.frames.drawFrame();
  EXPECT_TRUE(lane.value());
  EXPECT_EQ(changes, 0);

  delete replacement;
  EXPECT_TRUE(lane.value());
  scene.frames.drawFrame();
  EXPECT_FALSE(lane.value());
  EXPECT_EQ(DockFlag::liveCount(lane), 0);
}

TEST(DockBottomReporter, ReportsMovesPastHalfAPixelAfterDrawnFrames) {
  Scene scene;
  base::ValueNotifier<double> bottom(0.0);
  double at = 40.0;
  auto* reporter = new DockBottomReporter(bottom, new QLabel("switch"), scene.root.get());
  // The measure reads `at` by reference, so assigning to it moves the switch without any layout.
  reporter->setMeasure([&](const QWidget&) { return at; });
  EXPECT_EQ(bottom.value(), 0.0) << "nothing before a frame";
  scene.frames.drawFrame();
  EXPECT_EQ(bottom.value(), 40.0);

  struct Step {
    double to;
    double expected;
  };
  // Each position is compared with the last reported value, not the last position. From 40, 40.4
  // is too near and 40.6 is reported; from 40.6, 40.2 is only 0.4 away and 39.9 is 0.7 away.
  for (const Step& s :
       {Step{40.4, 40.0}, Step{40.0, 40.0}, Step{40.6, 40.6}, Step{40.2, 40.6}, Step{39.9, 39.9}}) {
    at = s.to;
    scene.frames.drawFrame();
    EXPECT_DOUBLE_EQ(bottom.value(), s.expected) << "moved to " << s.to;
  }

  // The last bottom outlives the reporter until the next frame, which resets it to zero.
  delete reporter;
  EXPECT_DOUBLE_EQ(bottom.value(), 39.9);
  scene.frames.drawFrame();
  EXPECT_EQ(bottom.value(), 0.0);
}

TEST(DockBottomReporter, MeasuresTheWindowBottomAndZeroWhileHidden) {
  Scene scene;
  base::ValueNotifier<double> bottom(0.0);
  auto* reporter = new DockBottomReporter(bottom, nullptr, scene.root.get());
  // Top 30 plus height 20 gives the expected bottom of 50.
  reporter->setGeometry(10, 30, 50, 20);
  reporter->show();
  QApplication::processEvents();
  scene.frames.drawFrame();
  EXPECT_EQ(bottom.value(), 50.0);

  reporter->hide();
  scene.frames.drawFrame();
  EXPECT_EQ(bottom.value(), 0.0);
}

TEST(DockBottomReporter, WithoutAScopeFollowsTheWindowsPaints) {
  // Declared outside the block so that it outlives the window and can still be reset afterwards.
  base::ValueNotifier<double> bottom(0.0);
  {
    QWidget window;
    window.resize(120, 120);
    auto* reporter = new DockBottomReporter(bottom, nullptr, &window);
    reporter->setGeometry(0, 10, 40, 25);
    window.show();
    window.update();
    // A real window may need several rounds of events before it paints; the bound of five keeps a
    // failure from hanging the test. The expected bottom is 10 + 25 = 35.
    for (int i = 0; i < 5 && bottom.value() == 0.0; ++i) {
      QApplication::processEvents();
      window.repaint();
      QApplication::processEvents();
    }
    EXPECT_EQ(bottom.value(), 35.0);
  }
  QApplication::processEvents();
  EXPECT_EQ(bottom.value(), 0.0);
}

}  // namespace
}  // namespace qv::feature::ui
