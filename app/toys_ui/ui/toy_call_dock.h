// The toys module's dock over the call view: the "Allow Haptic Control"
// switch, a reconnect row for a remembered device that is away, the output
// meter along the bottom, and the simple controls as soon as somebody in
// the call allows control. It reads the session and the controller and
// keeps no toy state; only its body outlives rebuilds of the dock (the
// dock layer makes a new dock for every change of its context), so the
// controls keep their mode and level.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "feature_api/ui/web/web_buttons.h"
#include "toys_ui/ui/toy_accessibility.h"
#include "toys_ui/ui/toy_simple_controls.h"

class QLabel;
class QVBoxLayout;

namespace qv::feature::ui {
class DockFlag;
class DockBottomReporter;
}  // namespace qv::feature::ui

namespace qv::web {
class SettingsBtn;
}

namespace qv::toys_ui {

class ToyController;
class ToyControlSession;

// The "Allow Haptic Control" row: a tap anywhere on it, on its switch or
// a screen reader's toggle reports the opposite of the shown value.
class ToyHapticToggle : public web::TapToggle {
 public:
  ToyHapticToggle(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  QWidget* switchWidget() const { return switch_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showValue(bool value) override;

 private:
  QLabel* text_;
  QWidget* switch_;
};

// "<name>: not connected" with a Connect button; empty without such a
// device.
class ToyDockConnectRow : public QWidget {
 public:
  explicit ToyDockConnectRow(ToyController& controller, QWidget* parent = nullptr);
  void refresh();
  bool shown() const { return id_.has_value(); }

 private:
  ToyController& controller_;
  std::optional<std::string> id_;
  QLabel* text_;
  web::SettingsBtn* connect_;
  QLabel* note_;
};

// A bar 8 high filled to the strongest output level. It follows that
// level alone: a change repaints it and rebuilds nothing.
class ToyOutputMeter : public QWidget, public ToySemantics {
 public:
  explicit ToyOutputMeter(ToyController& controller, QWidget* parent = nullptr);
  double shownLevel() const;
  int paints() const { return paints_; }
  QSize sizeHint() const override { return {200, 8}; }

  QAccessible::Role semanticsRole() const override { return QAccessible::ProgressBar; }
  QString semanticsValue() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ToyController& controller_;
  base::Subscription sub_;
  int paints_ = 0;
};

// The dock's content over one session.
class ToySimpleCallBody : public QWidget {
 public:
  ToySimpleCallBody(std::shared_ptr<ToyControlSession> session, ToyController& controller,
                    ToyUiTiming timing, QWidget* parent = nullptr);
  ~ToySimpleCallBody() override;
  // Follows the session and the controller, in the space given.
  void refresh(QSize space, bool wide);
  const std::shared_ptr<ToyControlSession>& session() const { return session_; }
  ToyHapticToggle* toggle() const { return toggle_; }
  ToyDockConnectRow* connectRow() const { return connectRow_; }
  // Null while nobody allows control.
  ToySimpleControls* controls() const { return controls_; }
  int refreshes() const { return refreshes_; }

 private:
  void dropControls();
  std::shared_ptr<ToyControlSession> session_;
  ToyController& controller_;
  ToyUiTiming timing_;
  feature::ui::DockBottomReporter* reporter_;
  ToyHapticToggle* toggle_;
  ToyDockConnectRow* connectRow_;
  QWidget* column_;
  QVBoxLayout* columnLayout_;
  feature::ui::DockFlag* flag_ = nullptr;
  ToySimpleControls* controls_ = nullptr;
  int refreshes_ = 0;
};

// What one module's docks share: the body and the dock that holds it.
struct ToyDockMemory {
  QPointer<ToySimpleCallBody> body;
  const QWidget* owner = nullptr;
};

class ToyCallDock : public QWidget {
 public:
  using CurrentSession = base::ValueNotifier<std::shared_ptr<ToyControlSession>>;
  // visible: the host wants call docks shown (read once, at build time).
  ToyCallDock(CurrentSession& currentSession, ToyController& controller, bool visible,
              ToyUiTiming timing, std::shared_ptr<ToyDockMemory> memory = nullptr,
              QWidget* parent = nullptr);
  ~ToyCallDock() override;

  // Null while the dock shows nothing.
  ToySimpleCallBody* body() const;
  ToyOutputMeter* meter() const { return meter_; }
  bool showsContent() const;
  // Where the content may go: the margins and the largest size.
  QRect contentArea() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  void refresh();
  void place();
  bool ownsBody() const;

  CurrentSession& currentSession_;
  ToyController& controller_;
  bool visible_;
  ToyUiTiming timing_;
  std::shared_ptr<ToyDockMemory> memory_;
  ToyOutputMeter* meter_;
  base::Subscription sessionSub_, sessionChanges_, controllerSub_;
  std::weak_ptr<ToyControlSession> followed_;
};

}  // namespace qv::toys_ui
