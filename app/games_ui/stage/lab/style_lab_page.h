// The developer's style lab: a live stage with a sample tic-tac-toe board
// and the turn HUD, and below it the controls that choose the pack, the
// turn display, its extras and the effects level, fire game moments at the
// stage, and pin the chosen pack for the real games. Favourite combinations
// live as long as the page.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/ui/stage_env.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace qv::feature {
class BackgroundSuspendGate;
}

namespace qv::stage {

class StageModel;
class StageView;
class StyleDirector;

class StyleLabPage final : public QWidget {
 public:
  static constexpr base::Millis kRefresh{500};
  static constexpr base::Millis kStreakStep{330};
  static constexpr int kStreakHits = 5;
  static constexpr std::int64_t kClockTotalMs = 10000;

  struct Inputs {
    StageEnv env;
    feature::BackgroundSuspendGate& gate;
    // The shared settings the "Use this style" switch writes.
    StyleSettings& settings;
    // The developer stage showcase; the button is disabled without one.
    std::function<void(QWidget* context)> openShowcase;
  };

  explicit StyleLabPage(Inputs inputs, QWidget* parent = nullptr);
  ~StyleLabPage() override;

  // Pushes the page on the navigator of `context`; completes when it
  // closes. The process's stage, gate and settings.
  static QCoro::Task<> open(QWidget* context);

  StyleDirector& director() noexcept { return *d_; }
  StageModel& model() noexcept { return *m_; }
  StageView* stage() const noexcept { return stage_; }
  const std::array<std::optional<std::string>, 9>& cells() const noexcept { return cells_; }
  const std::vector<std::string>& favourites() const noexcept { return favourites_; }
  bool suspendHeld() const noexcept { return suspend_; }
  // "ring + finisher/intro": the turn variant and extras in force.
  std::string combination() const;
  // What the status line shows now.
  QString statusText() const;
  QColor markColour() const;
  // Rebuilds the controls from the director, the model and the gate.
  void refresh();

 private:
  QWidget* buildBoard();
  QWidget* buildControls();
  QWidget* section(const QString& title, QVBoxLayout* into);
  QAbstractButton* chip(QWidget* row, const QString& key, const QString& label,
                        std::function<void()> onTap, std::function<bool()> selected);
  void tapCell(int index);
  void passTurn(bool mine);
  void roundStart();
  void countdown(int seconds);
  void finish(StageOutcome outcome);
  void streak();
  void fire(StageEvent event, bool remote = false);
  void toggleFavourite();
  void setSuspend(bool on);

  Inputs in_;
  std::unique_ptr<StyleDirector> d_;
  std::unique_ptr<StageModel> m_;
  std::array<std::optional<std::string>, 9> cells_;
  std::array<QAbstractButton*, 9> cellButtons_{};
  std::array<QLabel*, 9> cellLabels_{};
  std::vector<std::string> favourites_;
  bool suspend_ = false;
  StageView* stage_ = nullptr;
  QWidget* stageClip_ = nullptr;
  QWidget* board_ = nullptr;
  QAbstractButton* star_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* favouritesBox_ = nullptr;
  QLabel* favouritesList_ = nullptr;
  QCheckBox* reduce_ = nullptr;
  QCheckBox* full_ = nullptr;
  QCheckBox* suspendSwitch_ = nullptr;
  QCheckBox* useInGames_ = nullptr;
  std::vector<std::pair<QAbstractButton*, std::function<bool()>>> chips_;
  base::TimerHandle refresh_;
  base::TimerHandle countdown_;
  std::vector<base::TimerHandle> streak_;
  base::Subscription gateSub_, directorSub_, modelSub_, builtSub_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::stage
