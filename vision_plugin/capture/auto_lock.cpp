#include <linux/videodev2.h>

#include "capture/camera_devices.h"

namespace qv::vision {

namespace {

// One automatic control with the value it governs: lock writes the current
// value back under manual control; unlock restores the automatic default.
void applyPair(CameraControls& c, uint32_t autoId, int32_t manualValue, uint32_t valueId,
               bool lock) {
  if (lock) {
    const std::optional<int32_t> current = c.value(valueId);
    if (!current) return;
    c.setValue(autoId, manualValue);
    c.setValue(valueId, *current);
    return;
  }
  if (const std::optional<int32_t> automatic = c.defaultValue(autoId))
    c.setValue(autoId, *automatic);
}

}  // namespace

void applyAutoLock(CameraControls& controls, bool lock) {
  applyPair(controls, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, V4L2_CID_EXPOSURE_ABSOLUTE,
            lock);
  applyPair(controls, V4L2_CID_AUTO_WHITE_BALANCE, 0, V4L2_CID_WHITE_BALANCE_TEMPERATURE, lock);
}

}  // namespace qv::vision
