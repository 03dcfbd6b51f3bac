#pragma once
// The wrapper above every screen: while an update installs, or while one
// found right after start-up downloads, the update screen covers the whole
// window; after a check the user started, short notices show at the bottom.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "updater/updater_state.h"

class QLabel;
class QProgressBar;

namespace qv::base {
class Clock;
}

namespace qv::updater {

class UpdaterChannel;

// The full-window screen of an update: the application name, a title, a
// second line and a progress bar (a fraction while downloading or
// extracting with a known progress, else running). Identifiers
// "update-screen", "update-screen-title", "update-screen-detail",
// "update-screen-progress".
class UpdateScreen : public QWidget {
 public:
  UpdateScreen(const std::string& appName, QWidget* parent = nullptr);
  void showState(const UpdaterState& state);

  // What the screen writes for a state; none for no second line.
  static std::string titleFor(const std::string& appName, const UpdaterState& state);
  static std::optional<std::string> detailFor(const std::string& appName,
                                              const UpdaterState& state);
  // The bar's fraction, or none for a running bar.
  static std::optional<double> fractionFor(const UpdaterState& state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string appName_;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

class UpdateGate : public QWidget {
 public:
  struct Timing {
    base::Millis startupWindow{300'000};
    base::Millis longestCover{360'000};
    // The Qt loop and the real clock when null; both outlive the gate.
    base::Scheduler* scheduler = nullptr;
    const base::Clock* clock = nullptr;
  };

  // Takes the content over as its child. The channel is the process's when
  // null.
  UpdateGate(QWidget* content, std::string appName, Timing timing, QWidget* parent = nullptr,
             UpdaterChannel* channel = nullptr);
  ~UpdateGate() override;

  QWidget* content() const { return content_; }
  bool covering() const;
  bool givenUp() const { return givenUp_; }
  const std::optional<std::string>& notice() const { return notice_; }
  UpdateScreen* screen() const { return screen_; }
  QLabel* noticeLabel() const { return noticeLabel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();
  void rebuild();
  void placeOverlays();
  std::optional<std::string> noticeFor(const UpdaterState& state) const;

  QWidget* content_;
  std::string appName_;
  Timing timing_;
  UpdaterChannel& channel_;
  std::unique_ptr<base::Scheduler> ownScheduler_;
  std::unique_ptr<base::Clock> ownClock_;
  std::int64_t startMs_ = 0;
  base::TimerHandle coverTimer_;
  base::TimerHandle noticeTimer_;
  bool givenUp_ = false;
  std::optional<std::string> notice_;
  UpdatePhase lastPhase_ = UpdatePhase::idle;
  UpdateScreen* screen_ = nullptr;
  QLabel* noticeLabel_ = nullptr;
  base::Subscription subscription_;
  std::shared_ptr<bool> alive_;
};

}  // namespace qv::updater
