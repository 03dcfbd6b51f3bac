/*
 * Checks which writes applyAutoLock makes to a camera's controls, and in which order, without a
 * camera. The tests hand a recording fake to applyAutoLock through an adapter and then compare the
 * fake's log of "id=value" strings, so a right value written at the wrong moment fails as well.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "capture/camera_devices.h"
#include "capture/testing/synthetic_camera.h"

namespace qv::vision {
namespace {

using testing::RecordingControls;

std::string written(uint32_t id, int32_t value) {
  return std::to_string(id) + "=" + std::to_string(value);
}

class ControlsAdapter final : public CameraControls {
 public:
  explicit ControlsAdapter(RecordingControls& c) : c_(c) {}
  std::optional<int32_t> value(uint32_t id) override { return c_.read(id); }
  std::optional<int32_t> defaultValue(uint32_t id) override { return c_.readDefault(id); }
  bool setValue(uint32_t id, int32_t v) override { return c_.write(id, v); }

 private:
  // A reference, not a share: the fake has to outlive the adapter.
  RecordingControls& c_;
};

TEST(AutoLock, LockFreezesCurrentValuesAndUnlockRestoresTheAutomaticDefaults) {
  auto controls = RecordingControls::typical();
  ControlsAdapter view(*controls);
  applyAutoLock(view, true);
  // In both pairs the automatic is switched off before the value is written, since drivers
  // commonly refuse a manual value while the automatic is on.
  EXPECT_EQ(controls->writes(),
            (std::vector<std::string>{written(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL),
                                      written(V4L2_CID_EXPOSURE_ABSOLUTE, 157),
                                      written(V4L2_CID_AUTO_WHITE_BALANCE, 0),
                                      written(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600)}));
  // Unlocking writes just the two switches, which takes the log from four entries to six.
  applyAutoLock(view, false);
  EXPECT_EQ(controls->value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(controls->value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
  // The frozen values stay; the camera's automatics take over from them.
  EXPECT_EQ(controls->writes().size(), 6u);
}

TEST(AutoLock, MissingControlsAreSkipped) {
  RecordingControls exposureOnly;
  // The pair is current value, then default: the lock has to write 300, not 250.
  exposureOnly.add(V4L2_CID_EXPOSURE_ABSOLUTE, {300, 250});
  exposureOnly.add(V4L2_CID_EXPOSURE_AUTO, {3, 3});
  ControlsAdapter view(exposureOnly);
  applyAutoLock(view, true);
  applyAutoLock(view, false);
  EXPECT_EQ(exposureOnly.writes(),
            (std::vector<std::string>{written(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL),
                                      written(V4L2_CID_EXPOSURE_ABSOLUTE, 300),
                                      written(V4L2_CID_EXPOSURE_AUTO, 3)}));

  RecordingControls none;
  ControlsAdapter empty(none);
  applyAutoLock(empty, true);
  applyAutoLock(empty, false);
  EXPECT_TRUE(none.writes().empty());
}

}  // namespace
}  // namespace qv::vision
