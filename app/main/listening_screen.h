#pragma once
// The main screen as HLS listening needs it: the onboarding configuration the
// listening wiring publishes goes to the shell's HLS overlay, the recovery
// banner lies over the screen while recovery has given up in HLS-only
// listening, and the activity detector around it all tells the inactivity
// policy about presses and unhandled keys.
#include <QWidget>

#include <functional>

#include "base/subscription.h"

namespace qv::listening {
class HlsRetryBanner;
class ListeningActivityDetector;
}  // namespace qv::listening
namespace qv::session_ui {
class AppShell;
}

namespace qv::app {

class ListeningWiring;

class ListeningScreen : public QWidget {
 public:
  using StateChanges = std::function<base::Subscription(std::function<void()>)>;

  // `shell` becomes this view's content. The wiring must outlive the view;
  // `stateChanged` is the root's shell-state stream, heard after the shell
  // itself took the new state.
  ListeningScreen(ListeningWiring& wiring, session_ui::AppShell* shell, StateChanges stateChanged,
                  QWidget* parent = nullptr);
  ~ListeningScreen() override;

  session_ui::AppShell* shell() const { return shell_; }
  listening::HlsRetryBanner* banner() const { return banner_; }
  // None while the wiring has no inactivity policy.
  listening::ListeningActivityDetector* detector() const { return detector_; }

 private:
  void syncBanner();

  ListeningWiring& wiring_;
  session_ui::AppShell* shell_;
  listening::HlsRetryBanner* banner_ = nullptr;
  listening::ListeningActivityDetector* detector_ = nullptr;
  base::Subscription onboardingSub_;
  base::Subscription recoverySub_;
  base::Subscription stateSub_;
};

// The shell wrapped for listening, or the shell itself without a wiring.
QWidget* wrapForListening(ListeningWiring* wiring, session_ui::AppShell* shell,
                          ListeningScreen::StateChanges stateChanged, QWidget* parent);

}  // namespace qv::app
