// The two-thumb slider: the nearer thumb moves, thumbs never cross, keys
// step the focused thumb, and without an action it takes no input.

#include <gtest/gtest.h>

#include <QTest>

#include <utility>
#include <vector>

#include "feature_api/ui/web/web_pair_slider.h"

namespace qv::web {
namespace {

struct Recorder {
  std::vector<std::pair<double, double>> calls;
  WebPairSlider::Changed fn() {
    return [this](double lo, double hi) { calls.emplace_back(lo, hi); };
  }
};

TEST(WebPairSlider, ThePressTakesTheNearerThumbAndTheThumbsNeverCross) {
  Recorder r;
  WebPairSlider slider(0.2, 0.7, 0, 1, 100, r.fn());
  slider.resize(216, 24);  // a track of 200 from x = 8
  EXPECT_DOUBLE_EQ(slider.thumbX(0), 48);
  EXPECT_DOUBLE_EQ(slider.thumbX(1), 148);
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(58, 12));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_NEAR(r.calls.back().first, 0.25, 1e-12);
  EXPECT_NEAR(r.calls.back().second, 0.7, 1e-12);
  // Dragged past the high thumb it stops on it.
  QTest::mouseMove(&slider, QPoint(200, 12));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(200, 12));
  EXPECT_NEAR(slider.low(), 0.7, 1e-12);
  EXPECT_NEAR(slider.high(), 0.7, 1e-12);
  // Near the high end the high thumb answers.
  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(198, 12));
  EXPECT_NEAR(slider.high(), 0.95, 1e-12);
  EXPECT_NEAR(slider.low(), 0.7, 1e-12);
}

TEST(WebPairSlider, KeysStepTheFocusedThumbAndNoActionMeansDisabled) {
  Recorder r;
  WebPairSlider slider(0.17, 0.7, 0, 1, 100, r.fn());
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_NEAR(slider.low(), 0.18, 1e-12);
  WebPairSlider still(0.17, 0.7, 0, 1, 100, nullptr);
  EXPECT_FALSE(still.isEnabled());
}

}  // namespace
}  // namespace qv::web
