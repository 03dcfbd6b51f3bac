#pragma once
// The feature module "vision": owns the process' one ball tracking
// service, gives it the module's storage, stops the camera in the
// background unless tracking is allowed and always when the application
// detaches, adds the "Ball tracking" settings section, opens the ball
// tracking page, and mutes the OSC output while the toy controller is
// halted.

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/broadcast.h"
#include "base/subscription.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/feature_module.h"
#include "vision/ball_tracking_service.h"
#include "vision/ui/ball_tracking_page.h"

namespace qv::tracking {

class BallTrackingModule final : public feature::FeatureModule {
 public:
  static constexpr const char* kId = "vision";
  // Makes the service, with the given store or none (then it keeps its
  // settings in memory until it is offered one).
  using ServiceFactory =
      std::function<std::unique_ptr<BallTrackingService>(std::shared_ptr<VisionStore>)>;

  BallTrackingModule(std::vector<WidgetBuilder> pageSections, ServiceFactory makeService,
                     engine::TextureRegistrar* textures = nullptr);
  ~BallTrackingModule() override;

  // Created on first access.
  BallTrackingService& service();

  std::string id() const override { return kId; }
  std::vector<feature::SignalingKind> signalingKinds() const override { return {}; }
  QCoro::Task<> onAttach(feature::FeatureHostApi& host) override;
  void onAppBackgrounded() override;
  bool keepsCameraInBackground() const override;
  bool cameraActive() const override;
  QCoro::Task<> stopCamera() override;
  std::vector<feature::SettingsSectionSlot> settingsSections() const override;

  // Links the emergency stop to the OSC output; a second call drops the
  // first controller.
  void wireEmergencyStop(WidgetBuilder stopAllButton, base::Broadcast<>* controllerChanges,
                         std::function<bool()> halted);
  void emergencyStop() { service().muteOsc(); }
  void resumeAfterStop() { service().unmuteOsc(); }
  // Opens the page over the navigator of `context`, else of the host's
  // overlay.
  QCoro::Task<> openTracker(QWidget* context = nullptr);
  void onLifecycleState(feature::AppLifecycleState state);
  // At exit: the camera stops and the tracker goes, then a waiting save is
  // written.
  QCoro::Task<> shutdown();

  bool detached() const { return detached_; }
  feature::FeatureHostApi* host() const { return host_; }

 private:
  void haltedChanged();

  std::vector<WidgetBuilder> pageSections_;
  ServiceFactory makeService_;
  engine::TextureRegistrar* textures_;
  std::unique_ptr<BallTrackingService> service_;
  WidgetBuilder stopAllButton_;
  feature::FeatureHostApi* host_ = nullptr;
  bool detached_ = false;
  bool lifecycleWatched_ = false;
  base::Subscription lifecycleWatch_;
  base::Subscription controllerSub_;
  std::function<bool()> halted_;
  bool lastHalted_ = false;
};

// The "Ball tracking" section of the settings dialog; follows the service.
class VisionSettingsSection : public QWidget {
 public:
  VisionSettingsSection(BallTrackingModule& module, QWidget* parent = nullptr);

 private:
  void rebuild();
  BallTrackingModule& module_;
  QWidget* row_;
  base::Subscription sub_;
};

}  // namespace qv::tracking
