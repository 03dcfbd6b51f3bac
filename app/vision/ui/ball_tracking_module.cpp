/*
 * Ties the ball tracking service to the application's life and to its settings. The service is
 * made on first need, with storage if attaching comes first, and otherwise gets its storage on
 * attaching. Detaching, going to the background without leave to track, and an emergency halt stop
 * the camera or the tracking, while the halt's end resumes it. The settings section listens to the
 * service, rebuilds its row on changes, and opens the tracker page through the module, which must
 * outlive both section and page.
 */
#include "vision/ui/ball_tracking_module.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/module_storage.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::tracking {

namespace {

// The module's storage slot as the service's store.
class ModuleStore final : public VisionStore {
 public:
  explicit ModuleStore(std::shared_ptr<feature::ModuleStorage> storage)
      : storage_(std::move(storage)) {}
  QCoro::Task<std::optional<std::string>> read() override {
    // The copy in the coroutine's frame keeps the storage alive until the read ends, even if this
    // store is replaced meanwhile. The write does the same.
    std::shared_ptr<feature::ModuleStorage> storage = storage_;
    co_return co_await storage->read();
  }
  QCoro::Task<> write(std::string text) override {
    std::shared_ptr<feature::ModuleStorage> storage = storage_;
    co_await storage->write(std::move(text));
  }

 private:
  std::shared_ptr<feature::ModuleStorage> storage_;
};

}  // namespace

BallTrackingModule::BallTrackingModule(std::vector<WidgetBuilder> pageSections,
                                       ServiceFactory makeService,
                                       engine::TextureRegistrar* textures)
    : pageSections_(std::move(pageSections)),
      makeService_(std::move(makeService)),
      textures_(textures) {}

// Both callbacks hold a pointer to this module, so they are cut off before its members go.
BallTrackingModule::~BallTrackingModule() {
  controllerSub_.cancel();
  lifecycleWatch_.cancel();
}

BallTrackingService& BallTrackingModule::service() {
  // Without storage so far: onAttach hands it over later. Once made, the service is not replaced,
  // so references to it stay valid as long as the module.
  if (!service_) service_ = makeService_(nullptr);
  return *service_;
}

QCoro::Task<> BallTrackingModule::onAttach(feature::FeatureHostApi& host) {
  host_ = &host;
  if (!lifecycleWatched_) {
    // Set before the attempt, so a later attach does not subscribe twice, nor try again after a
    // failure or a missing lifecycle source.
    lifecycleWatched_ = true;
    try {
      if (auto* lifecycle = host.lifecycleChanges()) {
        lifecycleWatch_ = lifecycle->subscribe(
            [this](feature::AppLifecycleState state) { onLifecycleState(state); });
      }
    } catch (...) {
      // Tracking still works without the watch.
    }
  }
  auto store = std::make_shared<ModuleStore>(
      std::shared_ptr<feature::ModuleStorage>(host.storageFor(kId)));
  // A page or settings section may have asked for the service before the attach. That one is kept,
  // since others may already listen to it.
  if (!service_) {
    service_ = makeService_(store);
  } else {
    service_->useStore(store);
  }
  // Detached, so attaching does not wait for the stored settings.
  base::runDetached(service_->load(), "vision settings load");
  co_return;
}

void BallTrackingModule::onLifecycleState(feature::AppLifecycleState state) {
  if (state == feature::AppLifecycleState::detached) {
    // From here on background tracking is refused, until another state clears the flag.
    detached_ = true;
    base::runDetached(service().stop(), "vision stop on detach");
  } else {
    detached_ = false;
  }
}

void BallTrackingModule::onAppBackgrounded() {
  if (!keepsCameraInBackground()) base::runDetached(stopCamera(), "vision stop in background");
}

bool BallTrackingModule::keepsCameraInBackground() const {
  // Reads the field and not service(), so that a mere query does not create the service.
  if (detached_ || !service_) return false;
  return service_->allowedToTrack();
}

bool BallTrackingModule::cameraActive() const {
  return service_ && service_->state() == TrackingState::running;
}

QCoro::Task<> BallTrackingModule::stopCamera() { return service().stop(); }

QCoro::Task<> BallTrackingModule::shutdown() {
  BallTrackingService& s = service();
  co_await s.stop();
  co_await s.flushSave();
}

std::vector<feature::SettingsSectionSlot> BallTrackingModule::settingsSections() const {
  // The section needs a module it can change, but this method is const.
  auto* self = const_cast<BallTrackingModule*>(this);
  return {feature::SettingsSectionSlot{
      "vision.settings", "Ball tracking",
      [self](QWidget* parent, feature::FeatureHostApi&) -> QWidget* {
        return new VisionSettingsSection(*self, parent);
      },
      40}};
}

// May be called again: the old subscription ends before the halt query is replaced. An empty query
// counts as not halted. Without a change source only the state at this moment is acted on.
void BallTrackingModule::wireEmergencyStop(WidgetBuilder stopAllButton,
                                           base::Broadcast<>* controllerChanges,
                                           std::function<bool()> halted) {
  stopAllButton_ = std::move(stopAllButton);
  controllerSub_.cancel();
  halted_ = std::move(halted);
  // A halt already in force stops tracking at once, and storing it here keeps the next
  // notification from stopping again.
  lastHalted_ = halted_ && halted_();
  if (lastHalted_) emergencyStop();
  if (controllerChanges) controllerSub_ = controllerChanges->subscribe([this] { haltedChanged(); });
}

// Acts on changes only: the readings false, true, true, false give one stop and one resume.
void BallTrackingModule::haltedChanged() {
  const bool now = halted_ && halted_();
  if (now && !lastHalted_) emergencyStop();
  if (!now && lastHalted_) resumeAfterStop();
  lastHalted_ = now;
}

QCoro::Task<> BallTrackingModule::openTracker(QWidget* context) {
  // Callers without a widget get the host's overlay, if the module is attached.
  if (context == nullptr && host_ != nullptr) context = host_->overlayContext();
  BallTrackingPage::Options options;
  options.service = &service();
  options.textures = textures_;
  options.emergencyStop = stopAllButton_;
  options.sections = pageSections_;
  co_await BallTrackingPage::open(context, std::move(options));
}

// --- settings section ---

VisionSettingsSection::VisionSettingsSection(BallTrackingModule& module, QWidget* parent)
    : QWidget(parent), module_(module) {
  setObjectName(QStringLiteral("vision-settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(web::fieldHint(
      QStringLiteral("Video ball detect: in a call, move a colored ball in front of your camera "
                     "and the haptic devices of someone who allowed it follow the movement live. "
                     "It never moves your own haptic devices and the camera image stays on this "
                     "device."),
      this));
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  layout->addWidget(row_);
  // Subscribed only after the row exists, because rebuild works on it.
  sub_ = module_.service().listen([this] { rebuild(); });
  rebuild();
}

void VisionSettingsSection::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(row_->layout());
  // takeAt passes the layout item to the caller, but its widget still belongs to the row. The
  // widget is hidden at once and deleted later, because a click on one of these buttons may be
  // what led here.
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  BallTrackingService& service = module_.service();
  const bool running = service.state() == TrackingState::running;
  auto* open = new web::SettingsBtn(
      QStringLiteral("Open ball tracking"),
      [this] {
        // The settings dialog closes first: the page opens below the
        // navigator's overlay, where the dialog would cover it.
        ui::Navigator* nav = ui::Navigator::of(this);
        // With no navigator there is no dialog to clear away, so the page opens directly.
        if (nav == nullptr) {
          base::runDetached(module_.openTracker(this), "open ball tracking");
          return;
        }
        BallTrackingModule* module = &module_;
        QPointer<ui::Navigator> target = nav;
        // Runs once the click has been handled. This section may be gone by then, so the callback
        // holds guarded pointers and the module, not the section itself. Qt drops the call if the
        // navigator dies first.
        QTimer::singleShot(0, nav, [module, target, section = QPointer<QWidget>(this)] {
          if (!target) return;
          // The dialog holding this section, if it is on top.
          ui::Route* dialog = target->top();
          bool holds = false;
          // Walks up the parents to see whether the top route contains this section. A deleted
          // section or an empty navigator leaves the answer false.
          for (const QWidget* w = section; dialog && w; w = w->parentWidget()) {
            holds = holds || w == dialog->view();
          }
          // The page goes on top first, then the dialog below it goes.
          base::runDetached(module->openTracker(&target->overlay()), "open ball tracking");
          // The opening task runs up to its first wait within the call above. If the dialog is
          // still on top, no page covered it, and it stays.
          if (holds && target->top() != dialog) target->remove(*dialog);
        });
      },
      false,
      std::nullopt, false, row_);
  open->setObjectName(QStringLiteral("vision-open"));
  row->addWidget(open);
  if (running) {
    auto* stop = new web::SettingsBtn(
        QStringLiteral("Stop camera"),
        [this] { base::runDetached(module_.service().stop(), "stop camera"); }, false,
        std::nullopt, false, row_);
    stop->setObjectName(QStringLiteral("vision-stop"));
    row->addWidget(stop);
  }
  auto* label = new QLabel(running ? QStringLiteral("Camera on") : QStringLiteral("Camera off"),
                           row_);
  label->setObjectName(QStringLiteral("vision-camera-state"));
  label->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(web::colors::secondaryText)));
  row->addWidget(label);
  row->addStretch(1);
}

}  // namespace qv::tracking
