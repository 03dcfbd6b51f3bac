// The vision module as the product shell builds it: the tracking service
// over the camera plug-in's channel and the tracker library, the page's
// "Video ball detect" explanation, and the ball feed the toys module
// shares with the people who allow it.
#pragma once

#include <functional>
#include <memory>

#include "base/broadcast.h"
#include "base/subscription.h"
#include "toys_ui/wire/control_wire.h"
#include "vision/ball_tracking_service.h"
#include "vision/ui/ball_tracking_module.h"

namespace qv::engine {
class BinaryMessenger;
class TextureRegistrar;
}  // namespace qv::engine

namespace qv::app {

inline constexpr const char* kVideoBallNotAllowed =
    "Video ball detect needs a person in a call to allow it for you first. Ask them to switch "
    "it on in their haptic device control.";

// Every packet of the tracking service as a ball sample, at once, for the
// rest of the process.
class BallVideoFeed {
 public:
  explicit BallVideoFeed(tracking::BallTrackingService& service);
  base::Broadcast<toys_ui::BallSample>& balls() { return balls_; }
  static toys_ui::BallSample sampleOf(const tracking::BallPacket& packet);

 private:
  base::Subscription packets_;
  base::Broadcast<toys_ui::BallSample> balls_;
};

// The heading and explanation the ball tracking page shows.
QWidget* videoBallDetectHint(QWidget* parent);

struct VisionModuleOptions {
  engine::BinaryMessenger* messenger = nullptr;
  engine::TextureRegistrar* textures = nullptr;
  // Tests give their own service; unset, the product's over the camera
  // channel and the tracker library.
  tracking::BallTrackingModule::ServiceFactory makeService;
};

// The module with its camera channel client and main-loop timing, which
// live exactly as long as the module.
std::shared_ptr<tracking::BallTrackingModule> buildVisionModule(VisionModuleOptions options);

}  // namespace qv::app
