// The memory-match board: the score line over a grid of cards, four to a
// row, a tap on a face-down card sending one "flip". It keeps no game
// state: every refresh reads the view map again, and the cards stay so
// that they animate the changes.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/stage/model/stage_enums.h"

class QVBoxLayout;

namespace qv::stage {
class MemoryBoard;
class MemoryCard;
}  // namespace qv::stage

namespace qv::games {
class LiveText;
class TileGridBoard;
}  // namespace qv::games

namespace qv::games::grid {

// The placeholder when the view holds no cards (or more than the game
// deals), else the board.
QWidget* buildMemoryView(QWidget* parent, const GameViewContext& context);

// What the board reads from one view map.
struct MemoryLayout {
  std::vector<std::optional<std::string>> cards;  // none: face down
  std::vector<stage::MemoryCardState> states;
  int rows = 0;
  bool pendingHide = false;
};
MemoryLayout readMemoryView(const Json& view);
// The largest cell for a window height (the grid keeps it between its
// smallest and this).
double memoryMaxCell(double windowHeight, int rows);
// "Card 3, Card, face up, star".
QString memoryCardLabel(int index, const std::optional<std::string>& face);

class MemoryView final : public QWidget, public FollowingBoard {
 public:
  static constexpr int kColumns = 4;

  MemoryView(const GameViewContext& context, QWidget* parent);
  void refresh() override;

  stage::MemoryBoard* board() const noexcept { return board_; }
  TileGridBoard* grid() const noexcept { return grid_; }
  LiveText* ownScore() const noexcept { return own_; }
  LiveText* peerScore() const noexcept { return peer_; }
  stage::MemoryCard* card(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool canFlip(const MemoryLayout& layout) const;
  void rebuildGrid();

  GameViewContext context_;
  stage::MemoryBoard* board_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  LiveText* own_;
  LiveText* peer_;
  SizedByWidth* holder_;
  TileGridBoard* grid_ = nullptr;
  std::vector<stage::MemoryCard*> cards_;
  double builtMaxCell_ = -1;
};

}  // namespace qv::games::grid
