/*
 * Turns what happens on a board into effects on the stage that holds it. Widget coordinates are
 * first mapped up the parent chain into stage coordinates, with zoomed viewports on the way taken
 * into account. An impact then starts a wave, a push, a router moment and a sound, or joins the
 * impact just before it. Winning cells are collected for a short while and then joined by one
 * strike. The timings run on the monotonic clock, and dispose has to come before the objects used
 * here go away.
 */
#include "games_ui/stage/ui/stage_placement.h"

#include <QVariant>

#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/motion/motion_views.h"

namespace qv::stage {

int& PlacementBoards::active() {
  static int count = 0;
  return count;
}

int& PlacementBoards::reacting() {
  static int count = 0;
  return count;
}

// Climbs from the box to the stage, at each step adding the widget's position and then the
// parent's content transform. With a box at (10, 20) in a parent that zooms by 2, the box's origin
// lands at (20, 40) in that parent. The stage's own content transform counts too, while box ==
// stage gives the identity.
std::optional<QTransform> stageTransformOf(const QWidget* box, const QWidget* stage) {
  if (box == nullptr || stage == nullptr) return std::nullopt;
  QTransform t;
  for (const QWidget* w = box; w != stage; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    // The top of the widget tree was reached without meeting the stage.
    if (parent == nullptr) return std::nullopt;
    t *= QTransform::fromTranslate(w->x(), w->y());
    const QVariant content = parent->property(kStageContentTransform);
    if (content.isValid() && content.canConvert<QTransform>()) t *= content.value<QTransform>();
  }
  return t;
}

double stageScaleOf(const QWidget* box, const QWidget* stage) {
  const auto t = stageTransformOf(box, stage);
  if (!t || !t->isInvertible()) return 1;
  // The length of each mapped unit axis, so a rotation doesn't hide the scale: a quarter turn with
  // zoom 2 has m11 = 0 and m12 = 2, which still gives 2.
  const double sx = std::hypot(t->m11(), t->m12());
  const double sy = std::hypot(t->m21(), t->m22());
  const double s = std::max(sx, sy);
  if (!std::isfinite(s) || !(s > 0)) return 1;
  return s;
}

QRectF stageRectOf(const QWidget* box, const QWidget* stage) {
  const auto t = stageTransformOf(box, stage);
  if (!t) throw std::invalid_argument("the stage does not hold the box");
  return t->mapRect(QRectF(QPointF(0, 0), QSizeF(box->size())));
}

StagePlacement::StagePlacement(StyleDirector& director, StageGfx* gfx, PushTimeline* push,
                               games::GameSounds* sounds, QWidget* stage,
                               base::Scheduler& scheduler, const base::Clock& clock)
    : director_(director),
      gfx_(gfx),
      push_(push),
      sounds_(sounds),
      stage_(stage),
      scheduler_(scheduler),
      clock_(clock),
      fx_(clock) {}

StagePlacement::~StagePlacement() {
  dispose();
}

QSizeF StagePlacement::stageSize() const {
  if (!stage_) return {};
  const QSize s = stage_->size();
  if (s.width() <= 0 || s.height() <= 0) return {};
  return QSizeF(s);
}

// The end is exclusive: a stop of 80 ms set at 1000 freezes through 1079 and is over at 1080.
bool StagePlacement::frozen() const {
  return clock_.monotonicMs() < frozenUntil_;
}

std::int64_t StagePlacement::hitStop(std::int64_t ms) {
  frozenUntil_ = clock_.monotonicMs() + ms;
  return frozenUntil_;
}

void StagePlacement::pushStage() {
  if (!disposed_ && push_ != nullptr) push_->forward();
}

void StagePlacement::stageKind(ReactionKind kind, QPointF fraction, bool remote) {
  if (!disposed_ && gfx_ != nullptr) gfx_->kind(kind, {fraction.x(), fraction.y()}, remote);
}

bool StagePlacement::admitSoftFlash() {
  if (disposed_ || gfx_ == nullptr) return false;
  return gfx_->admitFlash(fx::FxFlashClass::soft, 0.5, 0.03);
}

std::optional<QRectF> StagePlacement::rectOf(const QWidget* box) const {
  if (box == nullptr || !stage_ || stageSize().isEmpty()) return std::nullopt;
  if (box->width() <= 0 || box->height() <= 0 || !box->isVisibleTo(stage_)) return std::nullopt;
  // stageRectOf throws for a box outside the stage, so that case is sorted out here and becomes
  // nullopt.
  if (!stageTransformOf(box, stage_)) return std::nullopt;
  return stageRectOf(box, stage_);
}

void StagePlacement::whoosh() {
  if (sounds_ != nullptr) sounds_->whoosh();
}

void StagePlacement::impact(QPointF centre, bool mine, bool push, double cell, bool audio) {
  if (disposed_) return;
  // Pieces landing together (a board's marks placed at once) would each
  // start the router's moment and a wave: one of each is what shows, and
  // nine overlapping ones cost the frame many times over.
  const std::int64_t now = clock_.monotonicMs();
  // The window runs from the first impact of the burst and isn't extended by later ones, so a
  // steady stream still starts a new wave every so often.
  if (burst_ && now - burst_->at < kCoalesceMs) {
    // The wave sits at the old mean and moves to the new one. Centres at x = 100, 200 and 300 put
    // it at 100, then 150, then 200. If the wave can't be moved, the code below starts a fresh
    // burst from this impact alone.
    const QPointF before = burst_->sum / burst_->count;
    burst_->sum += centre;
    ++burst_->count;
    const QPointF mean = burst_->sum / burst_->count;
    if (fx_.moveLastWave({before.x(), before.y()}, {mean.x(), mean.y()})) {
      ++coalesced_;
      return;
    }
  }
  burst_ = Burst{now, 1, centre};
  fx_.wave({centre.x(), centre.y()}, {centre.x(), centre.y()}, cell);
  const bool reduced = director_.reducedMotion();
  // Reduced motion leaves out the push, while the wave, the router's moment and the cue still
  // come.
  if (push && !reduced && push_ != nullptr) push_->forward();
  const QSizeF size = stageSize();
  if (size.width() > 0 && size.height() > 0 && gfx_ != nullptr) {
    gfx_->impact({centre.x() / size.width(), centre.y() / size.height()}, mine);
  }
  if (!audio || sounds_ == nullptr) return;
  // Packs without a liquid spec, and styles not listed below, keep the thud.
  games::GameCue cue = games::GameCue::thud;
  if (const auto spec = director_.pack().liquid()) {
    switch (spec->style) {
      case LiquidStyle::neon:
      case LiquidStyle::blueprint:
      case LiquidStyle::retro:
      case LiquidStyle::origami:
      case LiquidStyle::holo:
        cue = games::GameCue::snap;
        break;
      case LiquidStyle::candy:
      case LiquidStyle::sunset:
        cue = games::GameCue::plop;
        break;
      default:
        break;
    }
  }
  sounds_->cue(cue);
}

void StagePlacement::impactAt(const QWidget* element, bool mine, bool push, double cell,
                              std::optional<QPointF> local) {
  if (element == nullptr || !stage_) return;
  if (element->width() <= 0 || element->height() <= 0) return;
  const auto t = stageTransformOf(element, stage_);
  if (!t) return;
  const QPointF at = local.value_or(QRectF(element->rect()).center());
  // The cell size is given in the element's own units, so it grows with the zoom: 40 at scale 2
  // becomes 80 on the stage.
  impact(t->map(at), mine, push, cell * stageScaleOf(element, stage_), true);
}

void StagePlacement::wave(QPointF centre, double cell) {
  fx_.wave({centre.x(), centre.y()}, {centre.x(), centre.y()}, cell);
}

void StagePlacement::winCell(QPointF centre) {
  if (disposed_) return;
  pendingWins_.push_back(centre);
  // The strike waits, so that the cells of a line reported one after another are joined in one go.
  winTimer_ = scheduler_.after(kWinQuiet, [this] { fireStrike(); });
}

// Strikes between the two cells farthest apart, so the order of the reports doesn't matter. For
// cells at x = 0, 200, 100 the first and last would span 100, the search finds 200. A single cell
// draws no strike.
void StagePlacement::fireStrike() {
  if (pendingWins_.size() > 1 && !director_.reducedMotion()) {
    QPointF a = pendingWins_.front(), b = pendingWins_.back();
    double best = 0;
    for (const QPointF& p : pendingWins_) {
      for (const QPointF& q : pendingWins_) {
        const double d = std::hypot(q.x() - p.x(), q.y() - p.y());
        if (d > best) {
          best = d;
          a = p;
          b = q;
        }
      }
    }
    fx_.strike({a.x(), a.y()}, {b.x(), b.y()});
  }
  // Cleared also when no strike was drawn, or these cells would leak into the next line.
  pendingWins_.clear();
}

// Makes a new object on each call, even for the same cell and mark. The returned pointer lets a
// caller tell its own ghost from a later one.
Ghost StagePlacement::setGhost(std::variant<int, std::string> cell, std::string mark) {
  auto state = std::make_shared<const GhostState>(GhostState{std::move(cell), std::move(mark)});
  ghost_.set(state);
  return state;
}

void StagePlacement::clearGhost() {
  if (ghost_.value() != nullptr) ghost_.set(nullptr);
}

// The result isn't clamped: a point outside the stage gives a fraction below 0 or above 1.
std::optional<QPointF> StagePlacement::fractionOf(const QWidget* element, QPointF local) const {
  if (element == nullptr || !stage_) return std::nullopt;
  if (element->width() <= 0 || element->height() <= 0) return std::nullopt;
  if (stage_->width() <= 0 || stage_->height() <= 0) return std::nullopt;
  const auto t = stageTransformOf(element, stage_);
  if (!t) return std::nullopt;
  const QPointF p = t->map(local);
  return QPointF(p.x() / stage_->width(), p.y() / stage_->height());
}

void StagePlacement::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // The pending callback captures this, so it must not outlive the object.
  winTimer_.cancel();
}

}  // namespace qv::stage
