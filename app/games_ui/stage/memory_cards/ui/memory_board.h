// The memory-match board: wraps the score row and the grid, and gathers
// the match reports of a pair's two cards into one stage reaction at their
// midpoint.
#pragma once

#include <QPointF>
#include <QWidget>

#include <vector>

#include "base/scheduler.h"

namespace qv::stage {

// Where a board's reaction goes: the stage it sits in, or a test's record.
class MemoryReactions {
 public:
  virtual ~MemoryReactions() = default;
  // `at` in the stage's coordinates, `size` its size.
  virtual void wave(QPointF at, double cell) = 0;
  virtual void push() = 0;
  virtual void good(double fx, double fy, bool remote) = 0;
};

class MemoryBoard final : public QWidget {
 public:
  static constexpr base::Millis kGather{40};

  explicit MemoryBoard(QWidget* child, QWidget* parent = nullptr);
  ~MemoryBoard() override;

  // A card's centre in global coordinates; `remote` when the opponent made
  // the match.
  void matched(QPointF globalCentre, bool remote);
  // Tests: reactions go here instead of the stage (the stage's size and
  // reduce flags still come from the stage).
  void setReactions(MemoryReactions* reactions) { reactions_ = reactions; }

  const std::vector<QPointF>& pending() const noexcept { return pending_; }
  bool remote() const noexcept { return remote_; }
  // The board a card sits in, or null.
  static MemoryBoard* of(const QWidget* card);

 private:
  void fire();

  QWidget* child_;
  std::vector<QPointF> pending_;
  bool remote_ = false;
  base::TimerHandle fireTimer_;
  MemoryReactions* reactions_ = nullptr;
};

}  // namespace qv::stage
