// The games' part of the call screen: collapsed, a chip in the bottom-right
// corner that names the game and says when the user is wanted; open, the
// full-screen game over the call with its top bar and the shell in the
// stage. It opens itself on a friend's invitation and tells the controller
// whether the full-screen game is really shown.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "feature_api/slots.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/ui/board/game_view_context.h"
#include "games_ui/ui/shell/game_screen_env.h"

class QVariantAnimation;

namespace qv::feature {
struct CallChrome;
}  // namespace qv::feature
namespace qv::stage {
class GameStage;
}

namespace qv::games {

class BoardMemory;
class GameButton;
class GameShell;

struct GameDockInputs {
  GamesController& controller;
  const GameViewBuilders& builders;
  // From the call dock area: the lower edge of the call header and badges,
  // and of the toy lane (0 without one), from the area's top.
  double topInset = 0;
  double hapticSwitchBottom = 0;
  bool mainViewOnTop = true;
  feature::CallChrome* chrome = nullptr;
  std::function<void(bool muted)> setSoundMuted;
  // The module's, shared by every dock it builds: true shows the chip.
  base::ValueNotifier<bool>& collapsed;
  ArtBuilder art;
  GameScreenEnv env;
  // Kept by the screens across the docks they build; may be null.
  BoardMemory* memory = nullptr;
};

// Where the full-screen game sits in the dock area.
struct GamePlacement {
  double left = 0;
  double top = 0;
  static constexpr double kWideLane = 1108;
  static constexpr double kLaneWidth = 780;
  static GamePlacement of(double width, double topInset, double hapticSwitchBottom);
};

class GameChip final : public QAbstractButton {
 public:
  static constexpr int kMaxWidth = 220;
  static constexpr int kMinHeight = 48;
  GameChip(QWidget* parent);
  void setContent(const QString& title, std::optional<QString> status);
  const QString& title() const noexcept { return title_; }
  const std::optional<QString>& status() const noexcept { return status_; }
  QColor targetFill() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  std::optional<QString> status_;
  QColor fill_;
  QVariantAnimation* fade_;
};

class GameTopBar final : public QWidget {
 public:
  GameTopBar(const GameDockInputs& inputs, bool compact, bool compactHud, const QString& title,
             QWidget* parent);
  static int heightFor(bool compactHud) { return compactHud ? 44 : 52; }
};

class GameDock final : public QWidget, public feature::PlacedCallDock {
 public:
  GameDock(GameDockInputs inputs, QWidget* parent = nullptr);
  ~GameDock() override;

  // New insets or another page over the call: the game and its board stay
  // (what a person picked on it too) while the call page is on top.
  void place(const feature::CallPanelContext& context) override;

  // What the dock shows now.
  enum class Face { none, hidden, chip, game };
  Face face() const noexcept { return face_; }
  GamesController& controller() const noexcept { return in_.controller; }
  GameChip* chip() const noexcept { return chip_; }
  QWidget* game() const noexcept { return game_; }
  GameTopBar* topBar() const noexcept { return topBar_; }
  GameShell* shell() const noexcept { return shell_; }
  QWidget* scrollContent() const noexcept { return holder_; }

  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void report(bool shown);
  void layOut();
  void buildGame();
  void dropGame();
  void rebuildTopBar();
  bool compactHud() const;
  QString title() const;

  GameDockInputs in_;
  Face face_ = Face::none;
  GameChip* chip_ = nullptr;
  QWidget* game_ = nullptr;
  stage::GameStage* stage_ = nullptr;
  QWidget* column_ = nullptr;
  GameTopBar* topBar_ = nullptr;
  QWidget* holder_ = nullptr;
  GameShell* shell_ = nullptr;
  struct TopBarKey {
    bool compact = false;
    bool hud = false;
    QString title;
    bool myTurn = false;
    bool muted = false;
    stage::GameColorScheme scheme;
    bool operator==(const TopBarKey&) const = default;
  };
  TopBarKey topBarKey_;
  GamesStatus lastStatus_;
  std::optional<bool> reported_;
  base::Subscription controllerSub_, collapsedSub_;
};

}  // namespace qv::games
