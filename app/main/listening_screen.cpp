/*
 * Puts the shell inside the recovery banner, and the banner inside an activity detector when there
 * is an inactivity policy. Recovery changes and shell-state changes both end in syncBanner, which
 * works from the current state and not from the event, so their order does not matter.
 */
#include "main/listening_screen.h"

#include <QVBoxLayout>

#include "listening/hls_recovery_controller.h"
#include "listening/ui/hls_retry_banner.h"
#include "listening/ui/listening_activity_detector.h"
#include "main/wiring/listening_wiring.h"
#include "session/ui/app_shell.h"

namespace qv::app {

ListeningScreen::ListeningScreen(ListeningWiring& wiring, session_ui::AppShell* shell,
                                 StateChanges stateChanged, QWidget* parent)
    : QWidget(parent), wiring_(wiring), shell_(shell) {
  setObjectName(QStringLiteral("listening-screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  banner_ = new listening::HlsRetryBanner(
      shell,
      [this] {
        if (listening::HlsRecoveryController* recovery = wiring_.recovery()) recovery->retryNow();
      },
      nullptr);
  // The detector takes the banner as its content, so only the outermost widget goes into the
  // layout.
  if (listening::ListeningInactivityPolicy* policy = wiring_.inactivity()) {
    detector_ = new listening::ListeningActivityDetector(*policy, banner_, this);
    layout->addWidget(detector_);
  } else {
    layout->addWidget(banner_);
  }

  // Pushed once by hand, so the overlay has the present value without waiting for a change.
  shell_->setHlsOnboarding(wiring_.onboarding().value());
  onboardingSub_ = wiring_.onboarding().listen(
      [this] { shell_->setHlsOnboarding(wiring_.onboarding().value()); });
  if (listening::HlsRecoveryController* recovery = wiring_.recovery()) {
    recoverySub_ = recovery->changes().subscribe([this](const auto&) { syncBanner(); });
  }
  if (stateChanged) stateSub_ = stateChanged([this] { syncBanner(); });
  syncBanner();
}

ListeningScreen::~ListeningScreen() = default;

void ListeningScreen::syncBanner() {
  const listening::HlsRecoveryController* recovery = wiring_.recovery();
  const bool exhausted = recovery != nullptr && recovery->state().exhausted;
  // Exhausted recovery outside HLS-only listening leaves the banner hidden.
  const bool visible = exhausted && shell_->state().hlsOnly;
  if (visible != banner_->bannerVisible()) banner_->setBannerVisible(visible);
}

QWidget* wrapForListening(ListeningWiring* wiring, session_ui::AppShell* shell,
                          ListeningScreen::StateChanges stateChanged, QWidget* parent) {
  // Without a wiring `parent` goes unused, and a null shell gives null.
  if (wiring == nullptr || shell == nullptr) return shell;
  return new ListeningScreen(*wiring, shell, std::move(stateChanged), parent);
}

}  // namespace qv::app
