// The co-op maze screen: a header, then the mover's close-up with a pad to
// move, the navigator's whole maze with a pad to suggest, or the round's
// end with the marker's last cell. The map board keeps its animations
// across panels: the screen owns one and hands it to every panel.
#pragma once

#include <QPointF>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games_engine_grid/registration/ui/board_stage.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"

class QAbstractButton;
class QVBoxLayout;

namespace qv::stage {
class Tween;
}

namespace qv::games {
class LiveText;
}

namespace qv::games::grid {

QWidget* buildMazeView(QWidget* parent, const GameViewContext& context);

// Directions 0..3 are "N", "E", "S", "W"; none for anything else.
std::optional<int> mazeDirOf(const std::string& letter);
// The screen is wide at a width of at least 600 above 1.1 × its height.
bool mazeWide(double width, double height);
// The map's side: min(width, max(180, min(maxSide, 0.6 × screen height))).
double mazeMapSide(double width, double screenHeight, double maxSide);
// "row 2, column 3" of a cell of a side × side grid.
QString mazeWhere(int cell, int side);

// How far the close-up still stands off its place, in cells along the
// step, at step progress p: 1 until 12 %, 0 from 46 %.
double mazeSlide(double p);
// The mover's marker at step progress p along unit u: its offset in cells
// and its two scales.
struct MazeMarkerPose {
  QPointF offset;
  double sx = 1, sy = 1;
  friend bool operator==(const MazeMarkerPose&, const MazeMarkerPose&) = default;
};
MazeMarkerPose mazeMarkerPose(double p, QPointF u);

struct MazeMapInputs {
  std::vector<int> cells;  // masks; -1 outside the grid
  int side = 6;
  int exit = -1;
  std::optional<int> start;
  std::optional<int> marker;
  bool mover = false;
  int moves = 0;
  std::optional<int> lastDir;
  std::optional<int> aimDir;
  bool celebrate = false;
};

// The map board: walls, outside hatching, start, exit flag and marker; the
// mover's step slides the close-up and squashes the marker, a reached exit
// rings. Off the stage, or with motion reduced, changes show at once.
class MazeMap final : public QWidget {
 public:
  static constexpr double kStepMs = 700;
  static constexpr double kStepImpact = 0.46;
  static constexpr double kCelebrateMs = 1000;
  static constexpr double kCelebrateImpact = 0.2;

  explicit MazeMap(QWidget* parent = nullptr);
  ~MazeMap() override;
  void setInputs(MazeMapInputs inputs);
  const MazeMapInputs& inputs() const noexcept { return in_; }
  // 1 at rest.
  double stepProgress() const;
  double celebrationProgress() const;
  std::optional<int> stepDir() const noexcept { return stepDir_; }
  bool claimed() const noexcept { return claim_ != nullptr; }
  int impacts() const noexcept { return impacts_; }
  int whooshes() const noexcept { return whooshes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void stepFrame();
  void celebrationFrame();
  void impact(bool strong);
  QRectF rectOf(int i, double c) const;

  MazeMapInputs in_;
  bool first_ = true;
  std::unique_ptr<stage::Tween> c_, f_;
  std::optional<int> stepDir_;
  bool fired_ = false;
  std::unique_ptr<BoardClaim> claim_;
  int impacts_ = 0;
  int whooshes_ = 0;
};

class MazeView final : public QWidget, public FollowingBoard {
 public:
  MazeView(const GameViewContext& context, QWidget* parent);
  ~MazeView() override;
  void refresh() override;

  MazeMap* map() const noexcept { return map_; }
  LiveText* header() const noexcept { return header_; }
  // The pad button of a letter, null when no pad shows.
  QAbstractButton* padButton(const std::string& letter) const;
  QAbstractButton* nextButton() const noexcept { return next_; }
  LiveText* outcome() const noexcept { return outcome_; }
  LiveText* hintLine() const noexcept { return hint_; }
  // The map's square frame (its side and accessible label).
  QWidget* mapFrame() const noexcept { return frame_; }
  bool wide() const noexcept { return wide_; }
  std::optional<int> aimed() const noexcept { return aim_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* moverPanel(const Json& view);
  QWidget* navigatorPanel(const Json& view, int size);
  QWidget* roundOver(const Json& view, int size);
  QWidget* mapFrame(MazeMapInputs inputs, const QString& label, double maxSide);
  struct PadKeys {
    std::array<bool, 4> enabled{};
    std::array<bool, 4> open{};
    bool walls = false;            // closed sides show a blocked sign
    std::optional<int> outline;    // the suggested side
    bool aims = false;             // holding a button previews its cell
    std::function<void(int)> press;
  };
  QWidget* dirPad(const QString& label, const PadKeys& keys);
  QWidget* split(QWidget* map, QWidget* controls, bool stack);
  void setAim(std::optional<int> dir);

  GameViewContext context_;
  QVBoxLayout* layout_;
  LiveText* header_;
  QWidget* panel_ = nullptr;
  QWidget* frame_ = nullptr;
  MazeMap* map_;
  LiveText* outcome_ = nullptr;
  LiveText* hint_ = nullptr;
  QAbstractButton* next_ = nullptr;
  std::vector<QAbstractButton*> pad_;
  std::optional<int> aim_;
  std::optional<int> lastSent_;
  bool wide_ = false;
  QSize builtFor_;
};

}  // namespace qv::games::grid
