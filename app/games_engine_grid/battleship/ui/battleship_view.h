// The battleship screen: the placement screen while "phase" is "place",
// the battle screen after. It keeps no game state: every refresh reads the
// view map again; the board cells and the mini map stay so that they
// animate only what changed.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/ui/effect_slot.h"
#include "games_engine_grid/battleship/ui/battleship_placement.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"

class QScrollArea;
class QVBoxLayout;

namespace qv::stage {
class LiquidSurface;
class PlacementCell;
class ScaleEffect;
class Tween;
}  // namespace qv::stage

namespace qv::games {
class BoardMemory;
class LiveText;
class TileGridBoard;
}  // namespace qv::games

namespace qv::games::grid {

QWidget* buildBattleshipView(QWidget* parent, const GameViewContext& context);

namespace battleship_ui {

// What an enemy-board cell shows; the placement board uses the first two.
enum class ShotKind { water, ship, hit, miss, sunk, revealed };
QString kindWords(ShotKind kind);

// The values both screens read from one view map, defensively.
struct BattleRead {
  std::string phase;
  std::vector<int> fleet;
  Ships myShips;
  bool myReady = false;
  bool oppReady = false;
  std::set<int> hits, misses, sunk, revealed, incomingHits, incomingMisses;
  int myAfloat = 0, oppAfloat = 0;
  std::optional<std::string> winner;
};
BattleRead readBattleView(const Json& view);

ShotKind enemyKind(const BattleRead& r, int cell);
// The sentence for the latest shot.
QString lastText(const Json& view, const std::string& selfId, const QString& peerName);
// The enemy board beside the own waters.
bool wideLayout(double width, double height);
// The mini map's side for the width it is given (none: unbounded).
double miniMapSide(std::optional<double> available, double screenHeight);

struct Incoming {
  int cell = 0;
  bool hit = false;
  friend bool operator==(const Incoming&, const Incoming&) = default;
};
// The latest shot when the opponent fired it.
std::optional<Incoming> incomingShot(const Json& view, const std::string& selfId);

}  // namespace battleship_ui

// A small outlined or filled button with one of the screen's own icons.
class BsButton final : public QAbstractButton {
 public:
  enum class Icon { rotate, shuffle, undo, clearAll, check };
  BsButton(bool filled, Icon icon, const QString& text, std::function<void()> onTap,
           QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool filled_;
  Icon icon_;
};

// A ship chip: one square per cell and a check once placed.
class ShipChip final : public QAbstractButton {
 public:
  ShipChip(int index, int length, bool placed, bool selected, std::function<void()> onTap,
           QWidget* parent = nullptr);
  bool placed() const noexcept { return placed_; }
  bool selected() const noexcept { return selected_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int length_;
  bool placed_, selected_;
};

// One cell of the placement board; pops in when a ship lands on it.
class PlaceCellView final : public QWidget {
 public:
  struct Inputs {
    bool occupied = false;
    std::optional<int> number;
    int ghost = 0;  // 0 none, 1 fits, 2 blocked
    std::optional<battleship_ui::Pop> pop;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  static constexpr double kPopMs = 320;
  static constexpr double kImpactAt = 0.46;

  PlaceCellView(int cell, QWidget* parent = nullptr);
  ~PlaceCellView() override;
  void setInputs(Inputs inputs);
  const Inputs& inputs() const noexcept { return in_; }
  // 1 at rest; 0 while a pop waits for its start.
  double c() const;
  bool impacted() const noexcept { return impacted_; }
  stage::LiquidSurface* tile() const noexcept { return tile_; }

 private:
  void pop();
  void changed();
  void sync();

  int cell_;
  Inputs in_;
  QWidget* content_;
  stage::LiquidSurface* tile_;
  // Scales the cell for its pop and hides it while it waits.
  qv::ui::EffectSlot<stage::ScaleEffect> effect_{this};
  std::unique_ptr<stage::Tween> c_;
  base::TimerHandle timer_;
  bool impacted_ = false;
  bool big_ = false;
};

// One cell of the enemy board: a stage placement cell over its mark.
class ShotCellView final : public QWidget {
 public:
  explicit ShotCellView(int cell, QWidget* parent = nullptr);
  void set(battleship_ui::ShotKind kind, bool canFire, bool lastMine);
  battleship_ui::ShotKind kind() const noexcept { return kind_; }
  stage::PlacementCell* cell() const noexcept { return placement_; }

 private:
  int cell_;
  battleship_ui::ShotKind kind_ = battleship_ui::ShotKind::water;
  QWidget* content_;
  stage::PlacementCell* placement_;
};

// The own waters: ships, incoming hits and misses, and the latest incoming
// shot flying in.
class MiniMap final : public QWidget {
 public:
  static constexpr double kMaxSide = 280;
  static constexpr double kFlightMs = 760;
  static constexpr double kImpactAt = 0.46;

  explicit MiniMap(QWidget* parent = nullptr);
  ~MiniMap() override;
  // A new view map; the first one never animates.
  void update(const Json& view, const std::string& selfId);
  void setSide(double side);
  double side() const noexcept { return side_; }
  double c() const;
  std::optional<int> incomingCell() const noexcept { return cell_; }
  bool beaten() const noexcept { return beaten_; }
  int impacts() const noexcept { return impacts_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void beat();

  std::set<int> ships_, hits_, misses_;
  std::optional<battleship_ui::Incoming> last_;
  bool first_ = true;
  std::optional<int> cell_;
  bool hit_ = false;
  bool beaten_ = false;
  int impacts_ = 0;
  double side_ = 240;
  double still_ = 0;  // _c when no tween exists
  std::unique_ptr<stage::Tween> c_;
};

class BattleshipView final : public QWidget, public FollowingBoard {
 public:
  BattleshipView(const GameViewContext& context, QWidget* parent);
  ~BattleshipView() override;
  void refresh() override;
  // The whole page, so that a layout gives it its height when it can; the
  // page scrolls only in less.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

  QScrollArea* scroll() const noexcept { return scroll_; }
  bool placing() const noexcept { return placing_; }
  bool wide() const noexcept { return wide_; }
  int selectedShip() const noexcept { return selected_; }
  bool horizontal() const noexcept { return horizontal_; }
  LiveText* headline() const noexcept { return headline_; }
  LiveText* notice() const noexcept { return notice_; }
  LiveText* peerLine() const noexcept { return peerLine_; }
  LiveText* countLine() const noexcept { return countLine_; }
  // What the placement clock does, said before and when it acts.
  LiveText* clockLine() const noexcept { return clockLine_; }
  QWidget* boardLabel() const noexcept { return boardLabel_; }
  std::vector<ShipChip*> chips() const { return chips_; }
  // rotate, auto, remove, clear, ready.
  BsButton* button(int i) const { return buttons_[i]; }
  TileGridBoard* board() const noexcept { return board_; }
  PlaceCellView* placeCell(int cell) const { return placeCells_[cell]; }
  ShotCellView* shotCell(int cell) const { return shotCells_[cell]; }
  MiniMap* miniMap() const noexcept { return miniMap_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize screen() const;
  void keepPieces();
  void buildPlacement(const battleship_ui::BattleRead& r, QVBoxLayout* page);
  void buildBattle(const battleship_ui::BattleRead& r, QVBoxLayout* page);
  QWidget* enemyBlock(const battleship_ui::BattleRead& r, bool beside, QWidget* parent);
  QWidget* mineBlock(QWidget* parent);
  void place(int row, int col);
  void noteAutoPlacing(const battleship_ui::BattleRead& r);
  void syncGhosts();
  int selected(const battleship_ui::BattleRead& r) const;
  // Keeps the selection and direction where a board built again finds them.
  void remember();

  GameViewContext context_;
  BoardMemory* memory_ = nullptr;
  QScrollArea* scroll_;
  QWidget* keeper_;
  // Screen state, kept across rebuilds and the phase change.
  int selected_ = 0;
  bool horizontal_ = true;
  QString noticeText_;
  std::optional<int> pressed_;
  std::optional<battleship_ui::Ships> shownShips_;
  // Who was ready at the last placement view, and what the placement clock
  // did when it ended the placing (shown until the first shot).
  std::optional<std::pair<bool, bool>> placingReady_;
  QString autoPlaced_;
  // What the last build laid out by.
  bool placing_ = true;
  bool wide_ = false;
  QSize builtScreen_;

  LiveText* headline_ = nullptr;
  LiveText* notice_ = nullptr;
  LiveText* peerLine_ = nullptr;
  LiveText* clockLine_ = nullptr;
  LiveText* countLine_ = nullptr;
  QWidget* boardLabel_ = nullptr;
  std::vector<ShipChip*> chips_;
  BsButton* buttons_[5] = {};
  TileGridBoard* board_ = nullptr;
  std::vector<PlaceCellView*> placeCells_;
  std::vector<ShotCellView*> shotCells_;
  MiniMap* miniMap_ = nullptr;
};

}  // namespace qv::games::grid
