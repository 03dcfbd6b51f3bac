/*
 * Shows marks landing on board cells of the stage and lifts a cell while it is pressed. A press
 * sets the placement's ghost, the cells listening to it redraw or scale themselves, and a release
 * clears it. When a state with a new mark arrives, the mark view drops it in timed tweens and
 * reports the hit back to the placement. The widgets look up their scope again on a parent change
 * or show. A scope notification drops the ghost subscription first, so that the sync after it
 * binds to the ghost of the current placement.
 */
#include "games_ui/stage/ui/pieces/placement_pieces.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "base/ui/frame_ticker.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/pieces/scale_effect.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Gives none without a scope, without a director or when the pack has no liquid spec. PlacedMark
// takes none as being off the stage and shows its fallback.
std::optional<LiquidStyle> styleOf(const StageScope* scope) {
  if (scope == nullptr || scope->director() == nullptr) return std::nullopt;
  const auto spec = scope->director()->pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

// A missing scope or director counts as reduced, so callers may pass null and get no motion.
bool reducedOf(const StageScope* scope) {
  return scope == nullptr || scope->director() == nullptr || scope->director()->reducedMotion();
}

// Moves are left out, so a drag neither sets nor clears a ghost. The filters test TouchCancel
// separately.
bool isPointer(QEvent::Type t) {
  return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
         t == QEvent::MouseButtonDblClick;
}

// Installs or removes `scale` through the slot (an effect of 1 is none).
void applyScale(ui::EffectSlot<ScaleEffect>& slot, QWidget* target, double scale) {
  // The exact comparison works because callers pass the literal 1.0 for rest. Clearing the slot
  // takes the effect off the widget instead of drawing through one that changes nothing.
  if (scale == 1) {
    slot.clear();
    return;
  }
  // The slot may give no effect, in which case the scale is dropped.
  if (ScaleEffect* effect = slot.ensure([target] { return new ScaleEffect(target); })) {
    effect->setScale(scale);
  }
}

QVBoxLayout* fill(QWidget* host) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

// --- Tween ---

Tween::Tween(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock,
             std::function<void()> changed)
    : scheduler_(scheduler), clock_(clock), changed_(std::move(changed)) {
  ticker_ = std::make_unique<ui::FrameTicker>(owner, scheduler, clock, [this](double) { tick(); });
}

// The end timer's callback holds `this`, so it must be cancelled before the members go.
Tween::~Tween() {
  end_.cancel();
  ticker_->stop();
}

// Jumps to a value and drops a run in progress, whose `done` is then never called.
void Tween::set(double value) {
  end_.cancel();
  ticker_->stop();
  running_ = false;
  value_ = value;
  if (changed_) changed_();
}

// Moves in a straight line from the current value, so a run started in the middle of another
// continues without a jump. The replaced run's `done` is not called. The ticker only supplies
// values in between; the end timer finishes the run.
void Tween::run(double to, double ms, std::function<void()> done) {
  end_.cancel();
  from_ = value_;
  to_ = to;
  ms_ = ms;
  startUs_ = clock_.monotonicUs();
  running_ = true;
  ticker_->start();
  end_ = scheduler_.after(base::Millis(static_cast<std::int64_t>(std::lround(ms))),
                          [this, done = std::move(done)] {
                            // The run is closed and the exact end value set before `done`, so
                            // `done` may start the next run from there. It also makes the end
                            // independent of the last tick and of the rounding of `ms`.
                            ticker_->stop();
                            running_ = false;
                            value_ = to_;
                            if (changed_) changed_();
                            if (done) done();
                          });
}

void Tween::tick() {
  // A run of zero length has no fraction to compute, so it is left to the end timer.
  if (!running_ || ms_ <= 0) return;
  // Microseconds become milliseconds, then a share of the run: 50,000 µs into a 200 ms run gives
  // 0.25, so a run from 0.4 to 1 stands at 0.55. The clamp keeps a late tick from overshooting.
  const double f = std::clamp((clock_.monotonicUs() - startUs_) / 1000.0 / ms_, 0.0, 1.0);
  value_ = from_ + (to_ - from_) * f;
  if (changed_) changed_();
}

// --- PlacementMark ---

PlacementMark::PlacementMark(PlacementMarkInputs inputs, base::Scheduler& scheduler,
                             const base::Clock& clock, QWidget* parent)
    : QWidget(parent),
      in_(std::move(inputs)),
      scheduler_(scheduler),
      mark_(this, scheduler, clock, [this] { update(); }),
      pulse_(this, scheduler, clock, [this] { update(); }),
      random_(std::random_device{}()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  angle_ = std::uniform_real_distribution<double>(0, kTwoPi)(random_);
  // A mark that is there when the cell first shows is drawn settled.
  if (in_.mark) mark_.set(1);
  syncClock();
}

// Both timers call back into this widget, so they are cancelled with it.
PlacementMark::~PlacementMark() {
  hitStop_.cancel();
  winTimer_.cancel();
}

// Follows the scope's clock to repaint on its changes. Reduced motion counts as having no clock,
// which ends those repaints. An unchanged clock keeps its subscription, so this can be called on
// each input change.
void PlacementMark::syncClock() {
  const auto* clock = in_.reduced ? nullptr : in_.clock;
  if (clock == listened_) return;
  listened_ = clock;
  clockSub_ = clock != nullptr
                  ? const_cast<base::ValueNotifier<double>*>(clock)->listen([this] { update(); })
                  : base::Subscription{};
}

void PlacementMark::setInputs(PlacementMarkInputs inputs) {
  const PlacementMarkInputs old = std::move(in_);
  in_ = std::move(inputs);
  syncClock();
  // Runs after `in_` is replaced, because place() reads the new reduced flag. A mark swapped for
  // another falls again; a removed mark starts no tween.
  if (in_.mark != old.mark && in_.mark) place();
  // The key must change as well as `win` being set, so repeated inputs during a win do not restart
  // the pulse.
  if (in_.winKey != old.winKey && in_.win) {
    winTimer_ = scheduler_.after(in_.winDelay, [this] {
      pulse_.set(0);
      pulse_.run(1, kPulseMs);
    });
  }
  update();
}

// Drops the mark in three steps: a tween to kFall that ends in the impact, a pause, then a tween
// over the rest of kLengthMs. The tween's value stays at kFall during the pause, which holds the
// picture still.
void PlacementMark::place() {
  angle_ = std::uniform_real_distribution<double>(0, kTwoPi)(random_);
  // Each placing takes a new number, and the callbacks below compare theirs with it, so a step
  // left from an earlier placing cannot move the new mark.
  const int generation = ++generation_;
  hitStop_.cancel();
  mark_.set(0);
  auto impact = [this] {
    ++impacts_;
    if (in_.onImpact) in_.onImpact();
  };
  // Reduced motion skips the fall and the pause but still reports the impact, at the end of the
  // one short tween.
  if (in_.reduced) {
    mark_.run(1, kReducedMs, impact);
    return;
  }
  mark_.run(MarkPainter::kFall, PlacementBeats::kToImpactMs, [this, generation, impact] {
    if (generation != generation_) return;
    impact();
    hitStop_ = scheduler_.after(base::Millis(PlacementBeats::hitStopMs()), [this, generation] {
      if (generation != generation_) return;
      mark_.run(1, kLengthMs - PlacementBeats::kToImpactMs);
    });
  });
}

MarkInputs PlacementMark::painterInputs() const {
  MarkInputs m;
  m.u = mark_.value();
  m.ghost = in_.ghost;
  m.ghostMark = in_.ghostMark;
  m.mark = in_.mark;
  // The palette is passed as a pointer, null when there is no style.
  m.palette = in_.style ? &PackPalette::of(*in_.style) : nullptr;
  m.k = PlacementTune::k();
  m.angle = angle_;
  m.pulse = pulse_.value();
  m.reduced = in_.reduced;
  m.opponent = in_.opponent;
  m.style = in_.style;
  if (!in_.reduced && in_.clock != nullptr) m.clock = in_.clock->value();
  m.win = in_.win;
  return m;
}

void PlacementMark::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::Antialiasing, true);
  MarkPainter(painterInputs()).paint(canvas, QSizeF(size()));
}

// --- PlacedMark ---

PlacedMark::PlacedMark(int index, State state, QWidget* fallback, bool push, QWidget* parent)
    : QWidget(parent), index_(index), state_(std::move(state)), fallback_(fallback), push_(push) {
  // Counts the living PlacedMarks. LiftOnTouch sets no ghost while there is one, so the destructor
  // must take its share back.
  ++PlacementBoards::active();
  fill(this);
  if (fallback_ != nullptr) layout()->addWidget(fallback_);
  attach();
}

PlacedMark::~PlacedMark() {
  int& count = PlacementBoards::active();
  count = std::max(0, count - 1);
}

bool PlacedMark::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
  return QWidget::event(event);
}

void PlacedMark::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (markView_ != nullptr) markView_->setGeometry(rect());
}

// Moves the subscriptions to the scope now above the widget. The same scope returns early, so the
// repeated calls from event() and setState() cost little.
void PlacedMark::attach() {
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == scope_) return;
  scope_ = scope;
  scopeSub_ = {};
  builtSub_ = {};
  ghostSub_ = {};
  if (scope_ != nullptr) {
    scopeSub_ = scope_->listen([this] {
      ghostSub_ = {};
      rebuild();
    });
    builtSub_ = scope_->listenBuilt([this] { rebuild(); });
  }
  rebuild();
}

// Makes the mark view or the fallback match the scope, the state and the ghost. It runs on changes
// of any of these, so it updates an existing view instead of making a new one, which would lose a
// fall in progress.
void PlacedMark::rebuild() {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const auto style = styleOf(scope_);
  // PlacementMark takes the scheduler and the time by reference, so both must exist before one is
  // built.
  const bool onStage = placement != nullptr && style && scope_->values().scheduler != nullptr &&
                       scope_->values().time != nullptr;
  if (!onStage) {
    delete markView_;
    markView_ = nullptr;
    ghostSub_ = {};
    if (fallback_ != nullptr) fallback_->show();
    return;
  }
  if (!ghostSub_.active()) ghostSub_ = placement->ghost().listen([this] { rebuild(); });
  const Ghost& ghost = placement->ghost().value();
  PlacementMarkInputs in;
  in.mark = state_.mark;
  in.style = style;
  in.reduced = reducedOf(scope_);
  in.opponent = !state_.mine;
  // Only an empty cell shows the ghost. The index is compared as the variant's int, so a ghost set
  // with a string id never matches a board cell.
  in.ghost =
      !state_.mark && ghost != nullptr && ghost->cell == std::variant<int, std::string>(index_);
  in.ghostMark = ghost != nullptr ? ghost->mark : "X";
  in.win = state_.win;
  in.winDelay = winDelayOf(index_);
  // Goes from 0 to 1 when the win begins, which starts the pulse in setInputs(). A view first
  // built during a win sees no change and does not pulse.
  in.winKey = state_.win ? 1 : 0;
  in.clock = scope_->clock();
  in.onImpact = [this] { impact(); };
  if (markView_ == nullptr) {
    if (fallback_ != nullptr) fallback_->hide();
    markView_ =
        new PlacementMark(std::move(in), *scope_->values().scheduler, *scope_->values().time, this);
    markView_->setGeometry(rect());
    markView_->show();
  } else {
    markView_->setInputs(std::move(in));
  }
}

// Gives the centre in the stage's coordinates, or none when there is no stage, the box has no area
// yet or no transform to the stage is found.
std::optional<QPointF> PlacedMark::stageCentre() const {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const QWidget* box = markView_ != nullptr ? static_cast<const QWidget*>(markView_) : this;
  if (placement == nullptr || placement->stage() == nullptr || box->width() <= 0 ||
      box->height() <= 0) {
    return std::nullopt;
  }
  const auto t = stageTransformOf(box, placement->stage());
  if (!t) return std::nullopt;
  return t->map(QRectF(box->rect()).center());
}

void PlacedMark::impact() {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const auto centre = stageCentre();
  if (placement == nullptr || !centre) return;
  const QWidget* box = markView_ != nullptr ? static_cast<const QWidget*>(markView_) : this;
  // The size is measured on the stage: a 50 × 40 box at a stage scale of 2 gives 50 × 1.3 × 2 =
  // 130.
  const double cell =
      std::max(box->width(), box->height()) * 1.3 * stageScaleOf(box, placement->stage());
  placement->impact(*centre, state_.mine, push_, cell, true);
}

void PlacedMark::setState(State state) {
  const State old = std::move(state_);
  // Set before the ghost is cleared, because a ghost change calls rebuild(), which reads the
  // state.
  state_ = std::move(state);
  attach();
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  // Only a mark in a cell that was empty clears the ghost and whooshes. The impact follows later,
  // from the mark view that rebuild() updates.
  if (placement != nullptr && !old.mark && state_.mark) {
    placement->clearGhost();
    placement->whoosh();
  }
  if (placement != nullptr && !old.win && state_.win) {
    if (const auto centre = stageCentre()) placement->winCell(*centre);
  }
  rebuild();
}

// --- PlacementCell ---

PlacementCell::PlacementCell(PlacementCellInputs inputs, QWidget* content, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  // Built without a parent, then handed to the tile as its content.
  placed_ = new PlacedMark(in_.index, {in_.mark, in_.mine, in_.win}, content, in_.push);
  LiquidSurfaceOptions options;
  options.role = LiquidRole::tile;
  tile_ = new LiquidSurface(placed_, options, this);
  fill(this)->addWidget(tile_);
  sync();
  attach();
}

PlacementCell::~PlacementCell() {
  // The filter sits on the application, so it is removed here if sync() installed it.
  if (filtering_) qApp->removeEventFilter(this);
}

void PlacementCell::setInputs(PlacementCellInputs inputs) {
  in_ = std::move(inputs);
  placed_->setState({in_.mark, in_.mine, in_.win});
  sync();
}

bool PlacementCell::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
  return QWidget::event(event);
}

void PlacementCell::attach() {
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == scope_) return;
  scope_ = scope;
  scopeSub_ = scope_ != nullptr ? scope_->listen([this] {
    ghostSub_ = {};
    sync();
  })
                                : base::Subscription{};
  ghostSub_ = {};
  sync();
}

// Brings the filter, the ghost subscription, the tile's options and the lift in line with the
// scope and the inputs. It can be called at any time, as each part is changed only when needed.
void PlacementCell::sync() {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  const bool wanted = placement != nullptr;
  // `filtering_` records whether the filter is installed, so it is added once and removed once.
  if (wanted != filtering_) {
    filtering_ = wanted;
    if (wanted) {
      qApp->installEventFilter(this);
    } else {
      qApp->removeEventFilter(this);
    }
  }
  if (placement != nullptr && !ghostSub_.active())
    ghostSub_ = placement->ghost().listen([this] { sync(); });
  const Ghost ghost = placement != nullptr ? placement->ghost().value() : nullptr;
  lifted_ =
      ghost != nullptr && ghost->cell == std::variant<int, std::string>(in_.index) && !in_.mark;
  LiquidSurfaceOptions options = tile_->options();
  options.role = LiquidRole::tile;
  options.color = in_.colour;
  options.selected = lifted_ || in_.raised;
  options.win = in_.win;
  options.phaseIndex = 0;
  options.padding = in_.padding;
  options.pressable = true;
  if (!(options == tile_->options())) tile_->setOptions(options);
  // Reduced motion drops only the scaling; the tile still shows as selected.
  applyScale(effect_, this, lifted_ && !reducedOf(scope_) ? kLift : 1.0);
}

// Watches the whole application because the press goes to a child of the cell, not to the cell. It
// returns false for the events it handles, so they still reach the child.
bool PlacementCell::eventFilter(QObject* watched, QEvent* event) {
  if (!isPointer(event->type()) && event->type() != QEvent::TouchCancel) {
    return QObject::eventFilter(watched, event);
  }
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || (w != this && !isAncestorOf(w))) return QObject::eventFilter(watched, event);
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  if (placement == nullptr) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    if (in_.canPlace && !in_.mark) {
      const Ghost& g = placement->ghost().value();
      // An ignored press is passed on to the parent widget and comes through here again, so a
      // ghost already on this cell is not set twice.
      const bool already = g != nullptr && g->cell == std::variant<int, std::string>(in_.index);
      if (!already) placement->setGhost(in_.index, in_.ghostMark);
    }
  } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TouchCancel) {
    // Qt sends the release to the widget that took the press, so it arrives here even when the
    // pointer has left the cell.
    placement->clearGhost();
  }
  return false;
}

// --- ShockCell ---

ShockCell::ShockCell(QWidget* child, std::optional<std::string> id, QWidget* parent)
    : QWidget(parent), child_(child), id_(std::move(id)) {
  auto* layout = fill(this);
  if (child_ != nullptr) layout->addWidget(child_);
  attach();
}

ShockCell::~ShockCell() = default;

bool ShockCell::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
  return QWidget::event(event);
}

void ShockCell::attach() {
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == scope_) return;
  scope_ = scope;
  ghostSub_ = {};
  scopeSub_ = scope_ != nullptr ? scope_->listen([this] {
    ghostSub_ = {};
    sync();
  })
                                : base::Subscription{};
  tickSub_ = scope_ != nullptr ? scope_->listenBuilt([this] { sync(); }) : base::Subscription{};
  sync();
}

void ShockCell::sync() {
  StagePlacement* placement = scope_ != nullptr ? scope_->placement() : nullptr;
  if (placement != nullptr && !ghostSub_.active())
    ghostSub_ = placement->ghost().listen([this] { sync(); });
  const Ghost ghost = placement != nullptr ? placement->ghost().value() : nullptr;
  // Without an id the cell never lifts. The id is compared as the variant's string, so it does not
  // match a ghost set by a board cell's index.
  const bool lifted = id_ && ghost != nullptr &&
                      ghost->cell == std::variant<int, std::string>(*id_) && !reducedOf(scope_);
  scale_ = lifted ? 1.03 : 1.0;
  if (child_ != nullptr) applyScale(effect_, this, scale_);
}

// --- LiftOnTouch ---

LiftOnTouch::LiftOnTouch(std::string id, QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), enabled_(enabled) {
  shock_ = new ShockCell(child, id_, this);
  fill(this)->addWidget(shock_);
  qApp->installEventFilter(this);
}

LiftOnTouch::~LiftOnTouch() {
  qApp->removeEventFilter(this);
}

// Sets the ghost by id, which makes the ShockCell inside scale up. The scope is looked up for each
// event, so nothing has to be kept in step when the widget moves.
bool LiftOnTouch::eventFilter(QObject* watched, QEvent* event) {
  if (!isPointer(event->type()) && event->type() != QEvent::TouchCancel) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || (w != this && !isAncestorOf(w))) return false;
  StageScope* scope = StageScope::maybeOf(this);
  StagePlacement* placement = scope != nullptr ? scope->placement() : nullptr;
  if (placement == nullptr) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    // With a PlacedMark alive the ghost is left to the board's cells.
    if (enabled_ && PlacementBoards::active() < 1) {
      const Ghost& g = placement->ghost().value();
      if (g == nullptr || g->cell != std::variant<int, std::string>(id_)) {
        placement->setGhost(id_, "");
      }
    }
  } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TouchCancel) {
    placement->clearGhost();
  }
  return false;
}

// --- PlacementBoard ---

void PlacementBoard::win() {
  winningCells = {6, 7, 8};
  // Rises with each win, so a listener can tell a new win from the last even though the cells are
  // the same.
  ++winCount;
  notify();
}

// Leaves `winCount` as it is, so the count runs on across resets. The notification comes last,
// when all the fields are cleared.
void PlacementBoard::reset() {
  pressedCell.reset();
  winningCells.clear();
  progress.set(0.0);
  notify();
}

}  // namespace qv::stage
