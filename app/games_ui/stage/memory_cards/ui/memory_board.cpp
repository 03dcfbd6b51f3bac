/*
 * Gathers the card centres reported within one short window and turns them into a single stage
 * reaction at their average point. matched() collects the points and starts a timer on the stage's
 * scheduler. When it ends, fire() averages and empties the list and maps the result from global to
 * stage coordinates. The reaction goes to the sink set by setReactions(), else to a short-lived
 * adapter over the enclosing StageView.
 */
#include "games_ui/stage/memory_cards/ui/memory_board.h"

#include <QVBoxLayout>

#include <algorithm>

#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/motion/motion_views.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/stage_view.h"

namespace qv::stage {

namespace {

StageView* stageViewOf(const QWidget* w) {
  for (QWidget* p = w != nullptr ? w->parentWidget() : nullptr; p != nullptr;
       p = p->parentWidget()) {
    if (auto* v = dynamic_cast<StageView*>(p)) return v;
  }
  return nullptr;
}

class StageReactions final : public MemoryReactions {
 public:
  explicit StageReactions(StageView& view) : view_(view) {}
  void wave(QPointF at, double cell) override { view_.placement().wave(at, cell); }
  void push() override { view_.push().forward(); }
  void good(double fx, double fy, bool remote) override {
    view_.gfx().kind(ReactionKind::good, FxPoint{fx, fy}, remote);
  }

 private:
  StageView& view_;
};

}  // namespace

MemoryBoard::MemoryBoard(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_ != nullptr) layout->addWidget(child_);
}

// Takes no claim on the stage's placement effects, so releases none.
MemoryBoard::~MemoryBoard() = default;

MemoryBoard* MemoryBoard::of(const QWidget* card) {
  for (QWidget* p = card != nullptr ? card->parentWidget() : nullptr; p != nullptr;
       p = p->parentWidget()) {
    if (auto* b = dynamic_cast<MemoryBoard*>(p)) return b;
  }
  return nullptr;
}

void MemoryBoard::matched(QPointF globalCentre, bool remote) {
  pending_.push_back(globalCentre);
  // The latest report in a window decides the flag for the whole reaction.
  remote_ = remote;
  // The window runs from the first report and later ones do not extend it: cards reporting at 0
  // and 10 ms share one fire() at 40 ms.
  if (fireTimer_.active()) return;
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == nullptr || scope->values().scheduler == nullptr) {
    // Off the stage a match has no reaction to gather for.
    pending_.clear();
    return;
  }
  fireTimer_ = scope->values().scheduler->after(kGather, [this] { fire(); });
}

void MemoryBoard::fire() {
  fireTimer_ = {};
  if (pending_.empty()) return;
  QPointF sum;
  for (const QPointF& p : pending_) sum += p;
  const QPointF centre = sum / static_cast<double>(pending_.size());
  // Emptied before the early returns below, so a skipped reaction leaves no points to shift the
  // next average.
  pending_.clear();
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == nullptr || scope->placement() == nullptr || scope->director() == nullptr) return;
  StageView* view = stageViewOf(this);
  if (view == nullptr) return;
  const double w = view->width(), h = view->height();
  if (w <= 0 || h <= 0) return;
  const QPointF p = view->mapFromGlobal(centre);
  StageReactions stage(*view);
  MemoryReactions& out = reactions_ != nullptr ? *reactions_ : stage;
  const StyleDirector& d = *scope->director();
  if (!d.reducedMotion()) {
    // A 600 by 900 stage gives a cell of 100.
    out.wave(p, std::min(w, h) / 6);
    out.push();
  }
  // Sent under reduced motion too, unlike the wave and the push. The fractions are clamped because
  // a centre can map outside the view.
  out.good(std::clamp(p.x() / w, 0.0, 1.0), std::clamp(p.y() / h, 0.0, 1.0), remote_);
}

}  // namespace qv::stage
