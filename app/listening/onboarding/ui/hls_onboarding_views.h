#pragma once
// The onboarding screens in the stage area: the scope that owns one
// controller per configuration, the gate that shows checking, waiting,
// failure or the playing view, and the tune-in question.
#include <QDialog>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/subscription.h"
#include "listening/onboarding/hls_onboarding_controller.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace qv::listening {

// Reading the onboarding configuration outside any scope.
class OnboardingScopeMissing : public std::logic_error {
 public:
  OnboardingScopeMissing() : std::logic_error("hlsOnboardingConfigProvider") {}
};

// Owns the controller of one configuration; a new configuration replaces
// it (the old one is disposed) and rebuilds the child.
class HlsOnboardingScope : public QWidget {
 public:
  using ChildBuilder =
      std::function<QWidget*(HlsOnboardingController& controller, QWidget* parent)>;

  HlsOnboardingScope(std::shared_ptr<const HlsOnboardingConfig> config, ChildBuilder child,
                     base::Scheduler& scheduler, QWidget* parent = nullptr);
  ~HlsOnboardingScope() override;

  void setConfig(std::shared_ptr<const HlsOnboardingConfig> config);
  HlsOnboardingController& controller() const { return *controller_; }

  // The nearest enclosing scope's; throws OnboardingScopeMissing.
  static const HlsOnboardingConfig& configOf(const QWidget* widget);
  static HlsOnboardingController& controllerOf(const QWidget* widget);

 private:
  void build();

  std::shared_ptr<const HlsOnboardingConfig> config_;
  ChildBuilder child_;
  base::Scheduler& scheduler_;
  std::unique_ptr<HlsOnboardingController> controller_;
  QWidget* childWidget_ = nullptr;
};

class HlsTuneInDialog : public QDialog {
 public:
  static constexpr const char* kBarrierLabel = "Dismiss and start from now";

  explicit HlsTuneInDialog(QWidget* parent = nullptr);
  ~HlsTuneInDialog() override;
  // Set once the dialog closed through one of its buttons.
  std::optional<HlsPlaybackMode> choice() const { return choice_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<HlsPlaybackMode> choice_;
};

// The chosen mode, or none when dismissed.
QCoro::Task<std::optional<HlsPlaybackMode>> showHlsTuneInDialog(QWidget* context);

class HlsPlayerGate : public QWidget {
 public:
  // The view shown while playing.
  using Builder = std::function<QWidget*(QWidget* parent)>;
  // Asks how to tune in; replaceable for tests.
  using Asker = std::function<QCoro::Task<std::optional<HlsPlaybackMode>>(QWidget* context)>;

  HlsPlayerGate(HlsOnboardingController& controller, Builder builder, QWidget* parent = nullptr,
                Asker ask = showHlsTuneInDialog);
  ~HlsPlayerGate() override;

  // The view on top: one of the object names below, or the builder's view.
  QWidget* current() const;

 private:
  void show(const HlsOnboardingState& state);
  void maybeAsk(const HlsOnboardingState& state);
  QCoro::Task<> ask();

  HlsOnboardingController& controller_;
  Builder builder_;
  Asker ask_;
  QStackedLayout* stack_;
  QWidget* checking_;
  QWidget* waiting_;
  QLabel* waitingError_;
  QWidget* failure_;
  QLabel* failureText_;
  QWidget* choosing_;
  QWidget* playing_ = nullptr;
  bool asking_ = false;
  bool modalWasOpen_ = false;
  base::Subscription changes_;
  std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace qv::listening
