// The shared jigsaw's board: a progress line, a hint line and the square
// table, the picture area with its faint guide and grid inside a margin
// where the loose pieces lie. A piece is dragged near its home, or tapped
// and then a cell tapped; locked pieces fly home in the stage pack's
// motion. It keeps only local state (selection, drag, dropped positions,
// lock flights); the pieces themselves come from the view map.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "games_engine_canvas/ui/jigsaw_art.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::games {
class LiveText;
class GameButton;
}  // namespace qv::games

namespace qv::games::canvas {

QWidget* buildJigsawView(QWidget* parent, const GameViewContext& context);

// What the board reads from one view map; none when it cannot be drawn
// ("size" outside 4..6, "x" no list, or lists of the wrong length).
struct JigsawState {
  int size = 4;
  int count = 16;
  std::uint32_t sceneSeed = 0;
  std::vector<int> x, y;
  // Every index once: the view's order (entries out of range or repeated
  // skipped), then the missing ones in index order.
  std::vector<int> order;
  std::vector<std::optional<std::string>> lockedBy;
  int locked = 0;
  bool finished = false;
  std::int64_t completionMs = 0;
  bool isLocked(int piece) const { return lockedBy[static_cast<std::size_t>(piece)].has_value(); }
};
std::optional<JigsawState> readJigsawView(const Json& view);
bool jigsawCanShow(const Json& view);

// The table's geometry for a table side and grid size.
struct JigsawGeometry {
  double side = 0, d = 0, g = 0, cellPx = 0;
  static JigsawGeometry of(double side, int size);
  QPointF toPx(QPointF units) const { return units * (d / 1000) + QPointF(g, g); }
  double pieceSide() const { return 1.6 * cellPx; }
};
// The smaller of width − 8 and height − 8; width − 8 without a height.
double jigsawTableSide(double width, std::optional<double> height);
// "m:ss".
QString jigsawTime(std::int64_t ms);
// The milestone a change of the locked count passes: 1..3 the quarters
// (the last passed wins), 4 the whole picture, 0 none.
int jigsawMilestone(int before, int after, int count);

// How a lock flight moves in a liquid style (none: off the stage).
struct JigsawFlight {
  int ms = 1;
  stage::EaseCurve curve;
  // Scale at progress f while flying.
  double scaleAt(double f) const;
  bool paperDrop = false;
  double lift = 0.05;
  static JigsawFlight of(std::optional<stage::LiquidStyle> style);
};

class JigsawView;

// One piece: its own cached layer, repainted only when its painter's
// inputs or its size change, drawn scaled about its centre. Pointer input
// goes to the table; the button is for assistive technology.
class JigsawPieceView final : public QAbstractButton {
 public:
  JigsawPieceView(int index, QWidget* parent);
  int index() const noexcept { return index_; }
  void setPiece(JigsawPiecePainter::Inputs inputs, double baseSide, double scale, QPointF centre);
  bool hits(QPointF local) const;
  // Whether a press at `local` reaches the piece: its shape and the margin
  // about it (the mask).
  bool takesPress(QPointF local) const;
  double scale() const noexcept { return scale_; }
  QPointF centre() const noexcept { return centre_; }
  int layerPaints() const noexcept { return layerPaints_; }
  const JigsawPiecePainter& painter() const noexcept { return painter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void toTable(QMouseEvent* event);
  // What the mask was made for.
  struct Shape {
    double base = 0, scale = 0;
    QSize box;
    bool operator==(const Shape&) const = default;
  };

  int index_;
  Shape shape_;
  JigsawPiecePainter painter_{{}};
  std::optional<JigsawPieceClipper> clipper_;
  double base_ = 0;
  double scale_ = 1;
  QPointF centre_;
  QPixmap layer_;
  bool stale_ = true;
  int layerPaints_ = 0;
};

// One cell of the tap-to-place grid.
class JigsawCellTarget final : public QAbstractButton {
 public:
  JigsawCellTarget(int row, int col, QWidget* parent);
  void setTarget(const QString& label, bool enabled, QColor colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

class JigsawView final : public QWidget, public FollowingBoard {
 public:
  // Moves while dragging: the host applies them at once; a guest's go
  // through its outbox, which drains every 100 ms.
  static constexpr std::int64_t kHostMoveMs = 70;
  static constexpr std::int64_t kGuestMoveMs = 100;
  static constexpr int kPendingMs = 900;
  static constexpr int kStaggerMs = 60;
  static constexpr int kMomentDelayMs = 160;
  static constexpr int kSnapKeepMs = 700;

  struct Snap {
    QPointF from;
    std::int64_t startMs = 0;  // monotonic
    bool mine = false;
    bool landed = false;
    QPointF targetPx;
  };
  using ChoreoSource = std::function<std::optional<stage::StageChoreo>(const QWidget*)>;

  JigsawView(const GameViewContext& context, QWidget* parent);
  ~JigsawView() override;
  void refresh() override;

  // Where the board finds its stage's choreography (the stage's own by
  // default).
  void setChoreoSource(ChoreoSource source);

  QWidget* table() const noexcept { return table_; }
  JigsawPieceView* piece(int index) const;
  JigsawCellTarget* cellTarget(int row, int col) const;
  LiveText* hint() const noexcept { return hint_; }
  GameButton* cancelButton() const noexcept { return cancel_; }
  QString progressText() const;
  const JigsawGeometry& geometry() const noexcept { return geo_; }
  const std::map<int, Snap>& snaps() const noexcept { return snaps_; }
  int milestone() const noexcept { return milestone_; }
  std::optional<int> selected() const noexcept { return selected_; }
  std::optional<int> dragging() const noexcept { return dragging_; }
  QPointF dragPos() const noexcept { return dragPos_; }
  const std::map<int, QPointF>& pending() const noexcept { return pending_; }
  bool ticking() const;
  // Pieces bottom to top.
  std::vector<int> stacking() const;

  // Table input, in table coordinates.
  void pointerDown(QPointF at);
  void pointerMove(QPointF at);
  void pointerUp(QPointF at, bool cancelled = false);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<stage::StageChoreo> choreo() const;
  std::int64_t nowMs() const;
  void build();
  void buildTexts();
  void layoutTable();
  void placePieces();
  void placeCells();
  QPointF unitsOf(int piece) const;
  std::optional<int> pieceAt(QPointF at) const;
  void tap(int piece);
  void dragStart(int piece);
  void dragBy(QPointF deltaPx);
  void drop();
  void sendMove(bool drop);
  void noteLocks(const std::optional<JigsawState>& before);
  void startTicker();
  void stepSnaps();
  void moment(int milestone, QPointF at);

  GameViewContext context_;
  stage::ChoreoOwned owned_;
  ChoreoSource choreoSource_;
  std::optional<JigsawState> state_;
  JigsawGeometry geo_;
  std::optional<ScenePalette> builtPalette_;

  QWidget* progress_;
  LiveText* placed_;
  LiveText* mine_;
  LiveText* peer_;
  LiveText* done_;
  LiveText* hint_;
  GameButton* cancel_;
  QWidget* area_;
  QWidget* table_;
  std::vector<JigsawPieceView*> pieces_;
  std::vector<JigsawCellTarget*> cells_;

  std::map<int, Snap> snaps_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  double cellPx_ = 60;
  double tablePx_ = 300;
  int milestone_ = 0;
  std::optional<int> pressed_;
  std::optional<int> selected_;
  std::optional<int> dragging_;
  QPointF dragPos_;
  QPointF pressAt_;
  QPointF lastAt_;
  std::map<int, QPointF> pending_;
  std::map<int, base::TimerHandle> dropTimers_;
  std::optional<std::int64_t> lastSent_;
  base::TimerHandle clearSelection_;
  std::vector<base::TimerHandle> moments_;
};

}  // namespace qv::games::canvas
