// The tic-tac-toe board: both players' chips, the variant chooser before
// the first mark, a status line and the board (a plain grid, or nine small
// boards for ultimate). It keeps no game state: every refresh reads the
// view map again; the cells stay so that their marks animate.
#pragma once

#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_engine_grid/tictactoe/tictactoe_session.h"

class QVBoxLayout;

namespace qv::stage {
class LiquidSurface;
class PlacementCell;
}  // namespace qv::stage

namespace qv::games {
class LiveText;
class TileGridBoard;
}  // namespace qv::games

namespace qv::games::grid {

QWidget* buildTictactoeView(QWidget* parent, const GameViewContext& context);

// What the board reads from one view map.
struct TttLayout {
  TttVariant variant = TttVariant::classic;
  std::vector<int> cells;
  std::vector<int> subs;  // nine for ultimate
  std::optional<int> forced;
  std::set<int> winLine;
  std::optional<int> lastMove;
  bool finished = false;
  bool canChooseVariant = false;
  std::optional<std::string> winner;
  std::string xPlayer;
};
TttLayout readTttView(const Json& view);

// 1 "X", 2 "O", 3 "drawn", else "empty".
QString tttMarkName(int value);
// "Classic 3x3", "4x4 four in a row", "Ultimate", "Misere 3x3".
QString tttVariantName(TttVariant v);
// The plain grid's largest cell for a window height.
double tttMaxCell(double windowHeight, int side);
// An ultimate cell's edge for the available width (none: unbounded).
double ultimateCellSize(std::optional<double> width);

// A cell: a placement cell over its mark art.
class TttCellFace final : public QWidget {
 public:
  struct Inputs {
    int index = 0;
    int value = 0;
    bool win = false;
    bool last = false;
    bool mine = false;
    std::string ghost = "X";
    bool ghostOffered = false;
    std::optional<std::uint32_t> highlight;
  };
  explicit TttCellFace(Inputs inputs, QWidget* parent = nullptr);
  void setInputs(Inputs inputs);
  const Inputs& inputs() const noexcept { return in_; }
  stage::PlacementCell* cell() const noexcept { return cell_; }

 private:
  void showMark();
  Inputs in_;
  QWidget* markBox_;
  QWidget* art_ = nullptr;
  int artValue_ = 0;
  stage::PlacementCell* cell_;
};

class UltimateBoard;

class TictactoeView final : public QWidget, public FollowingBoard {
 public:
  TictactoeView(const GameViewContext& context, QWidget* parent);
  void refresh() override;

  LiveText* status() const noexcept { return status_; }
  QWidget* chips() const noexcept { return chips_; }
  // Null while the chooser is not offered.
  QWidget* chooser() const noexcept { return chooser_; }
  // The plain grid, or null for ultimate.
  TileGridBoard* grid() const noexcept { return grid_; }
  UltimateBoard* ultimate() const noexcept { return ultimate_; }
  TttCellFace* face(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool canPlay(const TttLayout& l) const;
  int ownMark(const TttLayout& l) const;
  void buildChips(const TttLayout& l);
  void buildChooser(const TttLayout& l);
  void buildBoard(const TttLayout& l);
  void buildGrid(const TttLayout& l);

  GameViewContext context_;
  QVBoxLayout* layout_;
  QWidget* chips_ = nullptr;
  QWidget* chooser_ = nullptr;
  LiveText* status_;
  TileGridBoard* grid_ = nullptr;
  UltimateBoard* ultimate_ = nullptr;
  std::vector<TttCellFace*> faces_;
  double builtMaxCell_ = -1;
};

// Nine small boards of nine cells, each on a liquid panel, a decided one
// covered by its winner's mark or "=".
class UltimateBoard final : public QWidget {
 public:
  struct State {
    std::vector<int> cells;
    std::vector<int> subs;
    std::optional<int> forced;
    std::set<int> winLine;
    std::optional<int> lastMove;
    bool finished = false;
    bool canPlay = false;
    int ownMark = 1;
    std::optional<std::uint32_t> activeColour;
  };
  UltimateBoard(State state, std::function<void(int)> place, QWidget* parent = nullptr);
  void setState(State state);
  bool active(int board) const;
  bool tappable(int index) const;

  stage::LiquidSurface* panel(int board) const { return panels_[board]; }
  // The cover of a decided board, else null.
  QWidget* cover(int board) const;
  QWidget* cellButton(int index) const { return buttons_[index]; }
  // The cell's placement cell on a stage; null off it, where the small
  // board draws its cells.
  TttCellFace* face(int index) const { return faces_[index]; }
  double cellSize() const noexcept { return cell_; }
  // The width the board may take (none: unbounded); sets the cell size.
  void setAvailableWidth(std::optional<double> width);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followStage();
  void sync();
  void sizeCells();

  State s_;
  std::function<void(int)> place_;
  std::vector<QWidget*> boxes_;
  std::vector<stage::LiquidSurface*> panels_;
  std::vector<QWidget*> covers_;
  std::vector<QWidget*> buttons_;
  std::vector<QWidget*> painters_;
  std::vector<TttCellFace*> faces_;
  bool onStage_ = false;
  double cell_ = 0;
  std::optional<double> available_;
};

}  // namespace qv::games::grid
