/*
 * Builds the ball tracking module with what its service runs on, and turns tracking packets into
 * the samples the toys module reads. A service factory given by the caller replaces the whole
 * camera path; otherwise one is made over a camera bridge on the given messenger or on a stand-by
 * in-process one. The factory goes into the module, and the objects it borrows stay in a timing
 * block that the module's deleter holds.
 */
#include "main/wiring/vision_wiring.h"

#include <QBoxLayout>
#include <QLabel>

#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "engine/binary_messenger.h"
#include "engine/in_process_messenger.h"
#include "feature_api/ui/web/web_forms.h"
#include "vision/channel_camera_bridge.h"
#include "vision/ffi_tracker_engine.h"

namespace qv::app {

// The callback captures this, so the feed must stay at one address while it is subscribed.
BallVideoFeed::BallVideoFeed(tracking::BallTrackingService& service) {
  packets_ = service.packets().subscribe(
      [this](const tracking::BallPacket& packet) { balls_.emit(sampleOf(packet)); });
}

toys_ui::BallSample BallVideoFeed::sampleOf(const tracking::BallPacket& packet) {
  toys_ui::BallSample s;
  // A negative sequence number is sent as 0, so -1 becomes 0 while 7 stays 7; the other fields
  // pass unchanged.
  s.seq = packet.seq < 0 ? 0 : packet.seq;
  s.active = packet.active;
  s.pos = packet.pos;
  s.amp = packet.amp;
  s.speed = packet.speed;
  s.freq = packet.freq;
  return s;
}

// The parent owns the returned box and, through it, the layout and both labels; with a null parent
// the caller has to take ownership.
QWidget* videoBallDetectHint(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("vision-video-ball-detect"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(web::settingsHeading(QStringLiteral("Video ball detect"), 16, 8, box));
  layout->addWidget(web::fieldHint(
      QStringLiteral(
          "In a call, the person whose haptic devices you control allows Video ball detect for "
          "you, and you switch it on for them in the call's haptic device control. Your ball "
          "movement then moves their devices: ball position drives position-based (linear) and "
          "air-pulse devices, movement size drives intensity, movement speed drives oscillation "
          "and rotation speed. Their limits and their Stop All always apply. Only these numbers "
          "are sent, never your camera image, and your own haptic devices are not moved by it. "
          "When the ball stops or leaves the view, their devices stop, and the camera stops when "
          "nobody allows it any more."),
      box));
  return box;
}

namespace {

// Member order matters: members are destroyed in reverse, so the camera bridge goes before the
// messenger it may have been built on, and before the poster, scheduler and clock.
struct VisionTiming {
  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  // Without the application's messenger no plug-in answers: starts fail
  // with the missing plug-in's text.
  std::unique_ptr<engine::InProcessMessenger> unanswered;
  std::unique_ptr<tracking::ChannelCameraBridge> camera;
};

}  // namespace

std::shared_ptr<tracking::BallTrackingModule> buildVisionModule(VisionModuleOptions options) {
  auto timing = std::make_shared<VisionTiming>();
  tracking::BallTrackingModule::ServiceFactory make = std::move(options.makeService);
  // With a caller's factory this block is skipped, so no camera bridge is made and the messenger
  // goes unused.
  if (!make) {
    engine::BinaryMessenger* messenger = options.messenger;
    if (messenger == nullptr) {
      timing->unanswered = std::make_unique<engine::InProcessMessenger>();
      messenger = &timing->unanswered->appSide();
    }
    timing->camera = std::make_unique<tracking::ChannelCameraBridge>(*messenger);
    // The factory borrows the timing block through a raw pointer, which stays valid because the
    // module's deleter below shares ownership of that block. It must not be kept or called beyond
    // the module's life.
    make = [t = timing.get()](std::shared_ptr<tracking::VisionStore> store) {
      return std::make_unique<tracking::BallTrackingService>(
          tracking::BallTrackingService::Dependencies{t->clock, t->scheduler, *t->camera,
                                                      tracking::ffiTrackerEngineFactory(t->poster)},
          std::move(store));
    };
  }
  auto* module = new tracking::BallTrackingModule({[](QWidget* parent) {
                                                     return videoBallDetectHint(parent);
                                                   }},
                                                  std::move(make), options.textures);
  // The timing and the camera client go after the module and its service.
  return std::shared_ptr<tracking::BallTrackingModule>(
      module, [timing](tracking::BallTrackingModule* m) { delete m; });
}

}  // namespace qv::app
