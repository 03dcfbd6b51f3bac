// When the viewport takes a pointer sequence from the board: two pointers at
// once, or one that moved more than 18 from where it went down while the
// board may be panned. A taken sequence reports its pan, its pinch factor
// (from the spread of the first two pointers, once both spreads exceed 8)
// and the centroid; a sequence never taken is left to the board.
#pragma once

#include <QPointF>

#include <functional>
#include <utility>
#include <vector>

namespace qv::games {

class ViewportRecognizer {
 public:
  static constexpr double kPanSlop = 18;
  static constexpr double kMinSpread = 8;
  using Update = std::function<void(QPointF delta, double factor, QPointF focal)>;

  std::function<bool()> canPan = [] { return false; };
  Update onUpdate;
  // Called once when the sequence is taken, before any update.
  std::function<void()> onClaim;

  void add(int pointer, QPointF at);
  void move(int pointer, QPointF at);
  // Up or cancelled.
  void remove(int pointer);

  bool claimed() const noexcept { return claimed_; }
  bool tracking() const noexcept { return !pointers_.empty(); }
  QPointF centroid() const noexcept { return centroid_; }
  double spread() const noexcept { return spread_; }

 private:
  void claim();
  void recompute();

  // In the order they went down.
  std::vector<std::pair<int, QPointF>> pointers_;
  QPointF start_;
  bool claimed_ = false;
  QPointF centroid_;
  double spread_ = 0;
};

}  // namespace qv::games
