// Pointer input on the preview: the frame point under the pointer, zoom
// about it, the pinch that zooms then pans, and drags in both pictures.

#include <gtest/gtest.h>

#include <cmath>

#include "vision/model/preview_gestures.h"

namespace qv::tracking {
namespace {

// On this size 40 pixels across are 0.1 of the width, which the drag tests build on.
const PreviewGeometry kCamera{400, 300, false, false};

// The pointer is a quarter in from the left and the top, away from the centre, so a zoom that
// ignored it would shift the frame point. The factor is exp(0.2).
TEST(PreviewGestures, WheelUpZoomsInKeepingTheFramePointUnderThePointer) {
  const BallParams params;
  const PreviewPoint pointer{100, 75};
  const PreviewPoint before = toFrame(params, kCamera, pointer);
  const double factor = wheelFactor(-100);
  EXPECT_NEAR(factor, 1.2214, 1e-4);
  const BallParams zoomed = zoomAbout(params, kCamera, pointer, factor);
  EXPECT_NEAR(zoomed.zoom, 1.2214, 1e-4);
  // The same frame point is under the pointer in the new crop window.
  const CropWindow w = zoomed.crop();
  // The pointer's fraction of the view, laid over the new window, must land on the old frame
  // point.
  EXPECT_NEAR(w.left + pointer.x / kCamera.width * w.size, before.x, 1e-9);
  EXPECT_NEAR(w.top + pointer.y / kCamera.height * w.size, before.y, 1e-9);
  // Clamped to 8 however far it scrolls.
  EXPECT_DOUBLE_EQ(zoomAbout(params, kCamera, pointer, wheelFactor(-5000)).zoom, 8);
}

TEST(PreviewGestures, TheFramePointFollowsMirrorAndSmallImage) {
  const BallParams zoomed = BallParams().withCrop(2, 0.5, 0.5);
  struct Case {
    PreviewGeometry view;
    double x, y;
  } cases[] = {
      {{400, 300, false, false}, 0.25, 0.5},
      {{400, 300, true, false}, 0.75, 0.5},
      {{400, 300, false, true}, 0.375, 0.5},
      {{400, 300, true, true}, 0.625, 0.5},
  };
  for (const auto& c : cases) {
    const PreviewPoint p = toFrame(zoomed, c.view, {100, 150});
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.y, c.y);
  }
}

TEST(PreviewGestures, APinchOfTheSameScaleTwiceZoomsThenPans) {
  PreviewGesture gesture;
  gesture.start();
  const BallParams params;
  const BallParams first = gesture.update(params, kCamera, 2, {200, 150}, {0, 0}, 1.5);
  EXPECT_DOUBLE_EQ(first.zoom, 1.5);
  EXPECT_DOUBLE_EQ(gesture.lastScale(), 1.5);
  // The scale is still 1.5, so this event pans by 40 / 400; the centre 0.6 is still allowed at
  // zoom 1.5.
  const BallParams second = gesture.update(first, kCamera, 2, {200, 150}, {40, 0}, 1.5);
  EXPECT_DOUBLE_EQ(second.zoom, 1.5);
  EXPECT_NEAR(second.panX, first.panX + 0.1, 1e-12);
  gesture.start();
  EXPECT_DOUBLE_EQ(gesture.lastScale(), 1);
}

// On the small image the 0.1 drag is scaled by the window size 0.25 and reversed: 0.5 - 0.025 =
// 0.475.
TEST(PreviewGestures, DragsMoveTheCropWithOrAgainstTheFinger) {
  const BallParams zoomed = BallParams().withCrop(4, 0.5, 0.5);  // size 0.25
  struct Case {
    const char* name;
    PreviewGeometry view;
    double panX;
  } cases[] = {
      {"camera picture: the box follows", {400, 300, false, false}, 0.6},
      {"small image: the content follows", {400, 300, false, true}, 0.475},
      {"mirrored camera: right moves it left", {400, 300, true, false}, 0.4},
  };
  for (const auto& c : cases) {
    const BallParams moved = panBy(zoomed, c.view, {40, 0});
    EXPECT_NEAR(moved.panX, c.panX, 1e-12) << c.name;
    EXPECT_DOUBLE_EQ(moved.panY, 0.5) << c.name;
  }
  // Pulled back inside the frame.
  EXPECT_DOUBLE_EQ(panBy(zoomed, kCamera, {4000, 0}).panX, 0.875);
}

}  // namespace
}  // namespace qv::tracking
