// The developer's stage showcase: a tic-tac-toe board on the stage without
// a real game. The developer picks one of the thirteen style packs and a
// placement intensity and plays a scripted seven-move match with the turn
// display, placement waves, the board push, the pack's liquid tiles, the
// stage's hero and liquid reactions, threat glows and the closing strike
// of the winning line. The style lab opens it.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/ui/stage_env.h"

class QAbstractButton;

namespace qv::games {
class GameSounds;
class SystemSounds;
}  // namespace qv::games

namespace qv::stage {

class PlacementBoard;
class PlacementFx;
class StageModel;
class StageScope;
class StageView;
class StyleDirector;
class Tween;

namespace showcase {
class MatchBoard;
}

class ShowcasePage final : public QWidget {
 public:
  // The packs in chip order, with their labels.
  struct Chip {
    std::string_view id;
    std::string_view label;
  };
  static const std::array<Chip, 13>& chips();
  static constexpr double kPushMs = 280;

  struct Inputs {
    StageEnv env;
    // What the never-muted sounds play through.
    games::SystemSounds& system;
  };

  explicit ShowcasePage(Inputs inputs, QWidget* parent = nullptr);
  ~ShowcasePage() override;

  // Pushes the page on the navigator of `context` as a full-screen page;
  // completes when it closes. The process's stage and system sounds.
  static QCoro::Task<> open(QWidget* context);

  // Starts the scripted match afresh; a match already running is given up
  // at its next wait.
  void play();

  StyleDirector& director() noexcept { return *d_; }
  StageModel& model() noexcept { return *m_; }
  StageView* stage() const noexcept { return stage_; }
  PlacementBoard& board() noexcept { return *board_; }
  PlacementFx& effects() noexcept { return *effects_; }
  const std::array<std::optional<std::string>, 9>& marks() const noexcept { return marks_; }
  const std::array<bool, 9>& remote() const noexcept { return remote_; }
  const std::vector<int>& line() const noexcept { return line_; }
  int run() const noexcept { return run_; }
  const std::string& pack() const noexcept { return pack_; }
  // The push's value now (0 at rest) and the scale the board is drawn at.
  double push() const noexcept;
  double boardScale() const noexcept;
  showcase::MatchBoard* matchBoard() const noexcept { return boardView_; }

  // A mark landed in `cell`: its wave, the push, the move and the cell's
  // scripted moment on the stage's bus, and the sounds.
  void impact(int cell, bool mine);
  // The threat glows of the marks as they stand.
  void updateGlows();
  // The cell's centre in the stage's coordinates and its width; the
  // origin and 80 px before the board is laid out.
  QPointF cellCentre(int cell) const;
  double cellWidth() const;

 private:
  QCoro::Task<> match(int run);
  // Waits `ms`; false when the page or this match has gone since.
  QCoro::Task<bool> wait(base::Millis ms, int run);
  void later(base::Millis ms, int run, std::function<void()> fn);
  void choosePack(const std::string& id);
  void chooseIntensity(PlacementIntensity level);
  void refreshControls();
  void applyTheme();

  Inputs in_;
  // Boards that stage their own placement: one claim while the page lives.
  struct PlacementClaim {
    PlacementClaim();
    ~PlacementClaim();
    PlacementClaim(const PlacementClaim&) = delete;
    PlacementClaim& operator=(const PlacementClaim&) = delete;
  } claim_;
  std::unique_ptr<StyleDirector> d_;
  std::unique_ptr<games::GameSounds> sounds_;
  std::unique_ptr<StageModel> m_;
  std::unique_ptr<PlacementBoard> board_;
  std::unique_ptr<PlacementFx> effects_;
  std::array<std::optional<std::string>, 9> marks_;
  std::array<bool, 9> remote_{};
  std::vector<int> line_;
  int run_ = 0;
  std::string pack_ = "neon";
  std::map<int, StageEvent> events_;
  std::unique_ptr<Tween> push_;

  StageView* stage_ = nullptr;
  showcase::MatchBoard* boardView_ = nullptr;
  QWidget* controls_ = nullptr;
  std::vector<std::pair<QAbstractButton*, std::string>> packChips_;
  std::vector<std::pair<QAbstractButton*, PlacementIntensity>> segments_;
  std::vector<base::TimerHandle> timers_;
  std::unique_ptr<StageScope> themeScope_;
  base::Subscription directorSub_, levelSub_, boardSub_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::stage
