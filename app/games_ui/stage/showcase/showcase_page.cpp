/*
 * Plays a scripted tic-tac-toe match on a StageView while the user switches style pack and
 * placement intensity. play() raises run_ and starts match(), a coroutine that writes marks,
 * events and the pressed cell into the page and refreshes the board; the cells read that state
 * back through the page. When a mark reports its impact, the cell calls impact(), which sets off
 * the wave, the push, the bus events and the sounds. Delayed steps carry the run number they began
 * with and give up once run_ has moved on or the page has gone.
 */
#include "games_ui/stage/showcase/showcase_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/detached_task.h"
#include "base/ui/effect_slot.h"
#include "base/ui/navigator.h"
#include "base/value_notifier.h"
#include "games_ui/sounds/canberra_system_sounds.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/choreo/choreographer.h"
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/pieces/scale_effect.h"
#include "games_ui/stage/ui/placement_fx_layer.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::stage {

namespace {

using namespace std::chrono_literals;

constexpr Argb kTeal = 0xFF009688;
constexpr int kMinTap = 44;
constexpr double kPi = std::numbers::pi;

// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// One scripted turn. An event of StageEvent::move adds nothing to the plain move that impact()
// sends anyway; another value follows it as a second event.
struct Move {
  int cell;
  bool mine;
  StageEvent event;
};
// X takes 4, 8, 7 and 6, which fills the bottom row. match() strikes cells 6 to 8 by number, so a
// change to these moves has to be carried over there.
constexpr Move kScript[] = {
    {4, true, StageEvent::move},      {0, false, StageEvent::move}, {8, true, StageEvent::hit},
    {1, false, StageEvent::nearMiss}, {7, true, StageEvent::hit},   {2, false, StageEvent::miss},
    {6, true, StageEvent::hit},
};
constexpr int kLines[8][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 3, 6},
                              {1, 4, 7}, {2, 5, 8}, {0, 4, 8}, {2, 4, 6}};
// Offsets from the moment a mark is placed; the gaps shrink from 110 to 80 to 60 ms, so the ticks
// speed up.
constexpr std::int64_t kCountdownMs[] = {0, 110, 190, 250};

// A segment of the intensity control: the label, selected or not, no
// check mark.
class Segment final : public QAbstractButton {
 public:
  // Auto-exclusive buttons uncheck one another only among siblings, so the segments of one control
  // need the same parent.
  Segment(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kMinTap);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // Leaves 16 px on each side of the label.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 32, kMinTap};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GameColorScheme& s = games::gameThemeOf(this).scheme;
    // The half pixel puts the 1 px outline on whole pixels. The further 4 px above and below make
    // the drawn box slimmer than the 44 px that can be clicked.
    const QRectF box = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
    p.setPen(QPen(QColor::fromRgba(s.outline), 1));
    p.setBrush(QColor::fromRgba(isChecked() ? s.secondaryContainerFill() : s.textGround()));
    p.drawRect(box);
    p.setPen(QColor::fromRgba(isChecked() ? s.onSecondaryContainerInk() : s.onSurface));
    p.drawText(box, Qt::AlignCenter, text());
  }
};

// Draws `w` scaled about its centre through an effect that exists only
// while the scale is not 1 (nested effects are slow, and Qt's grab warns).
void scaleWidget(ui::EffectSlot<ScaleEffect>& slot, QWidget* w, double scale) {
  // The exact comparison works because resting callers pass 1.0 itself, and the push curve in
  // setPush() comes to exactly 1 at both ends.
  if (scale == 1) {
    slot.clear();
    return;
  }
  if (ScaleEffect* effect = slot.ensure([w] { return new ScaleEffect(w); })) {
    effect->setScale(scale);
  }
}

}  // namespace

namespace showcase {

// One cell: a liquid tile around the cell's mark, lifted while previewed.
class Cell final : public QWidget {
 public:
  // The mark is built first because the tile wraps it. markInputs() already runs here, so it may
  // use page_ and index_ but not the tile or the mark.
  Cell(ShowcasePage& page, int index, base::Scheduler& scheduler, const base::Clock& clock,
       QWidget* parent)
      : QWidget(parent), page_(page), index_(index) {
    setObjectName(QStringLiteral("showcase-cell-%1").arg(index));
    mark_ = new PlacementMark(markInputs(), scheduler, clock);
    LiquidSurfaceOptions o;
    o.role = LiquidRole::tile;
    o.phaseIndex = index;
    o.padding = QMargins(10, 10, 10, 10);
    o.breathe = true;
    o.pressable = true;
    o.enterOrder = Choreographer::centerOut(index, 3, 3);
    tile_ = new LiquidSurface(mark_, o, this);
    refresh();
  }

  PlacementMark* mark() const noexcept { return mark_; }
  LiquidSurface* tile() const noexcept { return tile_; }

  // Brings the tile, the mark and the lift in line with the page's current state. It keeps no
  // history, so it can be called after any change, in any number.
  void refresh() {
    const PlacementBoard& board = page_.board();
    const bool preview = board.pressedCell == index_;
    LiquidSurfaceOptions o = tile_->options();
    o.selected = preview;
    // The tile's win follows the page's line(), which match() fills 700 ms after the strike
    // begins; the mark's own win follows the board's winningCells instead.
    o.win = std::find(page_.line().begin(), page_.line().end(), index_) != page_.line().end();
    // Starts from the tile's present options and sets them only on a difference, so a refresh that
    // changes nothing here leaves the tile alone.
    if (!(o == tile_->options())) tile_->setOptions(o);
    mark_->setInputs(markInputs());
    scaleWidget(lift_, this, preview ? PlacementCell::kLift : 1.0);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { tile_->setGeometry(rect()); }

 private:
  PlacementMarkInputs markInputs() {
    const PlacementBoard& board = page_.board();
    const auto& win = board.winningCells;
    const auto at = std::find(win.begin(), win.end(), index_);
    PlacementMarkInputs in;
    in.mark = page_.marks()[index_];
    const auto spec = page_.director().pack().liquid();
    if (spec) in.style = spec->style;
    in.reduced = page_.director().reducedMotion();
    in.opponent = page_.remote()[index_];
    in.ghost = board.pressedCell == index_;
    in.ghostMark = "X";
    in.win = at != win.end();
    // Winning marks go one after another by their place in winningCells: 650, 780 and 910 ms for
    // the first three.
    in.winDelay = base::Millis(650 + 130 * (at != win.end() ? at - win.begin() : 0));
    in.winKey = board.winCount;
    // Null while the page is still building its board, since the stage is created after it; the
    // refresh at the end of the page's constructor fills it in.
    in.clock = page_.stage() != nullptr ? &page_.stage()->clock() : nullptr;
    const int index = index_;
    ShowcasePage* page = &page_;
    // Holds the page and the index rather than the cell, which newCells() deletes. The side is
    // looked up when the mark lands, so remote() must be up to date by then.
    in.onImpact = [page, index] { page->impact(index, !page->remote()[index]); };
    return in;
  }

  ShowcasePage& page_;
  int index_;
  PlacementMark* mark_;
  LiquidSurface* tile_;
  ui::EffectSlot<ScaleEffect> lift_{this};
};

// The board the stage holds: the turn display along the top, the pushed
// three by three cells in the middle and the placement effects over them.
class MatchBoard final : public QWidget {
 public:
  // The push slot starts empty and gets its target once the box exists. newCells() comes last
  // because it lays out the display, the box and the effects layer together.
  MatchBoard(ShowcasePage& page, StageEnv env) : page_(page), env_(env) {
    setObjectName(QStringLiteral("showcase-board"));
    hud_ = new TurnHud(nullptr, this);
    box_ = new QWidget(this);
    push_.retarget(box_);
    box_->setObjectName(QStringLiteral("showcase-cells"));
    fx_ = new PlacementFxLayer(page.effects(), std::nullopt, false, true, env.scheduler, env.clock,
                               this);
    fx_->setAttribute(Qt::WA_TransparentForMouseEvents);
    newCells();
  }

  QWidget* box() const noexcept { return box_; }
  PlacementFxLayer* fx() const noexcept { return fx_; }
  const std::vector<Cell*>& cells() const noexcept { return cells_; }
  double scale() const noexcept { return push_ ? push_->scale() : 1.0; }

  // Every match builds fresh cells.
  void newCells() {
    for (Cell* c : cells_) delete c;
    cells_.clear();
    for (int i = 0; i < 9; ++i) {
      auto* cell = new Cell(page_, i, env_.scheduler, env_.clock, box_);
      // A child added to a parent that is already visible stays hidden until it is shown, which is
      // the case for each match after the page opens.
      cell->show();
      cells_.push_back(cell);
    }
    layOut();
  }

  void refresh() {
    for (Cell* c : cells_) c->refresh();
    const auto spec = page_.director().pack().liquid();
    fx_->setInputs(spec ? std::optional<LiquidStyle>(spec->style) : std::nullopt,
                   page_.director().reducedMotion(), !page_.director().fullEffects());
    // Applies the current push value again, since a new pack or reduced motion changes the scale
    // that the same value gives.
    setPush(page_.push());
  }

  // Turns the push's progress, 0 to 1, into a brief swell of the box. With k() at 1, v = 0.5 gives
  // 1 + 0.027 * 2 * 1 * 0.5 = 1.027. At v = 0 the sine is 0 and at v = 1 the last factor is 0, so
  // both ends give exactly 1 and the effect is removed. Reduced motion and the retro style hold
  // the scale at 1.
  void setPush(double v) {
    const auto spec = page_.director().pack().liquid();
    if (page_.director().reducedMotion()) v = 0;
    const double f = PlacementTune::k();
    const bool retro = spec && spec->style == LiquidStyle::retro;
    scaleWidget(push_, box_, retro ? 1.0 : 1 + f * 0.027 * 2 * std::sin(kPi * v) * (1 - v));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { layOut(); }

 private:
  void layOut() {
    const int hudHeight = hud_->sizeHint().height();
    hud_->setGeometry(12, 8, std::max(0, width() - 24), hudHeight);
    // The square takes 80% of the width or the height less 200 px, whichever is smaller, kept
    // within 150 to 520. A 400 by 800 board gives min(320, 600) = 320 and a box at (40, 240).
    const double side = std::clamp(std::min(0.8 * width(), height() - 200.0), 150.0, 520.0);
    const QRect box(static_cast<int>(std::lround((width() - side) / 2)),
                    static_cast<int>(std::lround((height() - side) / 2)),
                    static_cast<int>(std::lround(side)), static_cast<int>(std::lround(side)));
    box_->setGeometry(box);
    const double cw = box.width() / 3.0;
    for (int i = 0; i < static_cast<int>(cells_.size()); ++i) {
      // Rounds the edges, not the widths, so neighbours share an edge without gap or overlap. A
      // 320 px box has edges at 0, 107, 213 and 320, and so widths of 107, 106 and 107.
      const int x0 = static_cast<int>(std::lround((i % 3) * cw));
      const int y0 = static_cast<int>(std::lround((i / 3) * cw));
      const int x1 = static_cast<int>(std::lround((i % 3 + 1) * cw));
      const int y1 = static_cast<int>(std::lround((i / 3 + 1) * cw));
      cells_[i]->setGeometry(x0, y0, x1 - x0, y1 - y0);
    }
    // The effects layer in the stage's own coordinates.
    const StageView* stage = page_.stage();
    // mapFrom() needs the stage to be an ancestor, which it is not yet while the page's
    // constructor builds this board. The layer's origin then falls on the stage's, matching the
    // points cellCentre() returns.
    if (stage != nullptr && stage->isAncestorOf(this)) {
      fx_->setGeometry(QRect(mapFrom(stage, QPoint(0, 0)), stage->size()));
    } else {
      fx_->setGeometry(rect());
    }
    fx_->raise();
  }

  ShowcasePage& page_;
  StageEnv env_;
  TurnHud* hud_;
  QWidget* box_;
  ui::EffectSlot<ScaleEffect> push_{nullptr};  // on the box
  PlacementFxLayer* fx_;
  std::vector<Cell*> cells_;
};

}  // namespace showcase

using showcase::MatchBoard;

// A shared count rather than a flag, so with two pages open the claim lasts until the second one
// closes.
ShowcasePage::PlacementClaim::PlacementClaim() {
  ++PlacementBoards::active();
}

ShowcasePage::PlacementClaim::~PlacementClaim() {
  int& n = PlacementBoards::active();
  // Stops at zero, so the count cannot go negative if it was lowered elsewhere.
  n = std::max(0, n - 1);
}

const std::array<ShowcasePage::Chip, 13>& ShowcasePage::chips() {
  // The ids go to StyleDirector::setPack() as they stand. The array size is fixed, so a missing
  // row would still compile and leave a chip with no id or label.
  static constexpr std::array<Chip, 13> kChips{{
      {"neon", "Neon Arcade"},
      {"glass", "Liquid Glass"},
      {"candy", "Candy Jelly"},
      {"paper", "Paper-craft"},
      {"retro_handheld", "Retro handheld"},
      {"stained_glass", "Stained glass"},
      {"clay_felt", "Clay or Felt"},
      {"blueprint", "Blueprint"},
      {"sunset_synthwave", "Sunset Synthwave"},
      {"origami", "Origami"},
      {"ink", "Ink and Brush"},
      {"cosmic", "Cosmic Particle Storm"},
      {"holo", "Holo Wireframe"},
  }};
  return kChips;
}

// Members are built in the header's order, which puts sounds_ before the model that receives its
// raw pointer. The director's starting pack must equal pack_'s default, because the chips are
// ticked by pack_.
ShowcasePage::ShowcasePage(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(inputs),
      d_(std::make_unique<StyleDirector>("tictactoe", "neon", 42)),
      sounds_(std::make_unique<games::GameSounds>(in_.system, [] { return false; })),
      m_(std::make_unique<StageModel>(in_.env.clock, sounds_.get())),
      board_(std::make_unique<PlacementBoard>()),
      effects_(std::make_unique<PlacementFx>(in_.env.clock)) {
  setObjectName(QStringLiteral("showcase"));
  d_->followSettings = false;
  m_->selfName = "You";
  m_->peerName = "Sam";
  m_->myTurn = false;
  push_ = std::make_unique<Tween>(this, in_.env.scheduler, in_.env.clock, [this] {
    // The tween is created before the board view and reset before the view goes, so the pointer
    // can be null outside that span.
    if (boardView_ != nullptr) boardView_->setPush(push());
  });

  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The app bar: black with white text, one action.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("showcase-bar"));
  QPalette barPalette = bar->palette();
  barPalette.setColor(QPalette::Window, Qt::black);
  barPalette.setColor(QPalette::WindowText, Qt::white);
  barPalette.setColor(QPalette::ButtonText, Qt::white);
  barPalette.setColor(QPalette::Button, Qt::black);
  bar->setPalette(barPalette);
  bar->setAutoFillBackground(true);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 4, 8, 4);
  auto* back = new QPushButton(QStringLiteral("Back"), bar);
  back->setObjectName(QStringLiteral("showcase-back"));
  back->setAccessibleName(QStringLiteral("Back"));
  back->setFlat(true);
  back->setMinimumSize(kMinTap, kMinTap);
  connect(back, &QPushButton::clicked, this, [this] {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popIfTopHolds(this);
  });
  auto* title = new QLabel(QStringLiteral("Showcase: tic-tac-toe"), bar);
  title->setObjectName(QStringLiteral("showcase-title"));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* playButton = new QPushButton(QStringLiteral("Play match"), bar);
  playButton->setObjectName(QStringLiteral("showcase-play"));
  playButton->setAccessibleName(QStringLiteral("Play match"));
  playButton->setFlat(true);
  playButton->setMinimumSize(kMinTap, kMinTap);
  connect(playButton, &QPushButton::clicked, this, [this] { play(); });
  barRow->addWidget(back);
  barRow->addWidget(title, 1);
  barRow->addWidget(playButton);
  outer->addWidget(bar);

  // The pack chips and the intensity segments, in the page's teal theme.
  controls_ = new QWidget(this);
  controls_->setObjectName(QStringLiteral("showcase-controls"));
  themeScope_ = std::make_unique<StageScope>();
  // Attached to controls_ alone, so that the teal theme is published for the chips and segments
  // and not for the whole page.
  themeScope_->attach(controls_);
  auto* column = new QVBoxLayout(controls_);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(0);
  auto* chipsBox = new QWidget(controls_);
  chipsBox->setObjectName(QStringLiteral("showcase-packs"));
  auto* wrap = new games::WrapLayout(8, 4, chipsBox);
  wrap->setContentsMargins(0, 0, 0, 0);
  for (const Chip& c : chips()) {
    // An owned copy, because the callback below and packChips_ both keep the id.
    const std::string id(c.id);
    auto* chip = new games::ChoiceChip(
        qs(c.label), id == pack_, [this, id] { choosePack(id); }, chipsBox);
    chip->setObjectName(QStringLiteral("showcase-pack-") + qs(c.id));
    chip->setAccessibleName(qs(c.label));
    wrap->addWidget(chip);
    packChips_.emplace_back(chip, id);
  }
  column->addWidget(chipsBox);
  column->addSpacing(12);
  auto* segmentsBox = new QWidget(controls_);
  segmentsBox->setObjectName(QStringLiteral("showcase-intensity"));
  segmentsBox->setAccessibleName(QStringLiteral("Placement intensity"));
  auto* segmentsRow = new QHBoxLayout(segmentsBox);
  segmentsRow->setContentsMargins(0, 0, 0, 0);
  segmentsRow->setSpacing(0);
  for (const PlacementIntensity level : {PlacementIntensity::calm, PlacementIntensity::standard,
                                         PlacementIntensity::hero, PlacementIntensity::wild}) {
    auto* segment = new Segment(qs(labelOf(level)), segmentsBox);
    segment->setObjectName(QStringLiteral("showcase-intensity-") + qs(labelOf(level)).toLower());
    // Uses clicked, which setChecked() does not emit, so refreshControls() can move the selection
    // without setting the level again.
    connect(segment, &QAbstractButton::clicked, this, [this, level] { chooseIntensity(level); });
    segmentsRow->addWidget(segment);
    segments_.emplace_back(segment, level);
  }
  column->addWidget(segmentsBox);
  outer->addWidget(controls_);

  // The stage over the match board.
  boardView_ = new MatchBoard(*this, in_.env);
  stage_ = new StageView(*d_, *m_, boardView_, in_.env, this);
  stage_->setObjectName(QStringLiteral("showcase-stage"));
  outer->addWidget(stage_, 1);

  directorSub_ = d_->listen([this] {
    applyTheme();
    refreshControls();
    if (boardView_ != nullptr) boardView_->refresh();
  });
  // The level is shared beyond this page, so the segments follow the notifier and also show a
  // change made elsewhere.
  levelSub_ = PlacementTune::level().listen([this] { refreshControls(); });
  // The cells follow the board; the effects layer follows the effects.
  boardSub_ = board_->listen([this] {
    if (boardView_ != nullptr) boardView_->refresh();
  });
  applyTheme();
  refreshControls();
  // The cells were built before the stage existed; this pass hands their marks the stage's clock.
  boardView_->refresh();
}

ShowcasePage::~ShowcasePage() {
  // A running match stops at its next wait; its timers go now.
  ++run_;
  // Makes the tokens held by waiting coroutines and timer callbacks invalid, so they return before
  // they touch a member.
  guard_.invalidate();
  for (auto& t : timers_) t.cancel();
  timers_.clear();
  directorSub_.cancel();
  levelSub_.cancel();
  boardSub_.cancel();
  push_.reset();
  // The stage uses the director and the model by reference. Left to QWidget's own child cleanup,
  // it would be deleted after those members had already been destroyed.
  delete stage_;
  stage_ = nullptr;
  boardView_ = nullptr;
  m_->dispose();
  d_->dispose();
}

QCoro::Task<> ShowcasePage::open(QWidget* context) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) co_return;
  auto route = std::make_unique<ui::Route>(
      QStringLiteral("showcase"), ui::Route::Kind::page, [](QWidget* parent) -> QWidget* {
        // Made at the first opening and shared by later ones. Inputs keeps only a reference, so
        // the object has to outlive the page.
        static games::CanberraSystemSounds system;
        return new ShowcasePage(Inputs{StageEnv::process(), system}, parent);
      });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  co_await std::move(waiting);
}

double ShowcasePage::push() const noexcept {
  return push_ ? push_->value() : 0;
}

double ShowcasePage::boardScale() const noexcept {
  return boardView_ != nullptr ? boardView_->scale() : 1;
}

// Only light or dark comes from the pack; the seed colour stays teal. The new values are published
// before the repaint because Segment looks up its theme while painting.
void ShowcasePage::applyTheme() {
  const Brightness b = d_->pack().brightness();
  StageScope::Values v;
  v.theme = GameTheme::fromSeed(kTeal, b);
  themeScope_->publish(std::move(v));
  controls_->update();
  for (QWidget* w : controls_->findChildren<QWidget*>()) w->update();
}

void ShowcasePage::refreshControls() {
  for (auto& [chip, id] : packChips_) {
    // A chip's width follows its check mark.
    chip->setChecked(id == pack_);
    chip->updateGeometry();
  }
  const PlacementIntensity level = PlacementTune::level().value();
  // Qt ignores unchecking the checked button of an exclusive group, but checking the new one
  // unchecks it, so the result does not depend on the loop's order.
  for (auto& [segment, value] : segments_) segment->setChecked(value == level);
}

void ShowcasePage::choosePack(const std::string& id) {
  // Set before the director is told, because its listener runs refreshControls(), which compares
  // the chips with pack_.
  pack_ = id;
  d_->setPack(id);
  refreshControls();
}

void ShowcasePage::chooseIntensity(PlacementIntensity level) {
  PlacementTune::level().set(level);
}

double ShowcasePage::cellWidth() const {
  const QWidget* box = boardView_ != nullptr ? boardView_->box() : nullptr;
  if (box == nullptr || !box->isVisible() || stage_ == nullptr) return 80;
  return box->width() / 3.0;
}

// Works from the unrounded cell width, so a centre can differ by a fraction of a pixel from the
// laid-out cell. In a 320 px box, cell 5 is column 2, row 1: (2.5, 1.5) * 106.67 = (266.7, 160),
// added to the box's top left corner in the stage.
QPointF ShowcasePage::cellCentre(int cell) const {
  const QWidget* box = boardView_ != nullptr ? boardView_->box() : nullptr;
  if (box == nullptr || !box->isVisible() || stage_ == nullptr || !stage_->isAncestorOf(box)) {
    return {0, 0};
  }
  const double cw = box->width() / 3.0;
  const QPointF local(((cell % 3) + 0.5) * cw, ((cell / 3) + 0.5) * cw);
  return stageRectOf(box, stage_).topLeft() + local;
}

void ShowcasePage::impact(int cell, bool mine) {
  const double cw = cellWidth();
  const QPointF at = cellCentre(cell);
  const QPointF local(((cell % 3) + 0.5) * cw, ((cell / 3) + 0.5) * cw);
  // The wave takes the centre twice, in the stage's coordinates and in the box's own.
  effects_->wave({at.x(), at.y()}, {local.x(), local.y()}, cw);
  if (!d_->reducedMotion()) {
    // Back to 0 first, so a mark landing during an earlier push starts a full new one.
    push_->set(0);
    push_->run(1, kPushMs);
  }
  m_->bus().emitAt(StageEvent::move, !mine);
  const auto scripted = events_.find(cell);
  // A plain move was sent just above, so only other events follow. Cell 8, for example, sends move
  // at once and hit 90 ms later.
  if (scripted != events_.end() && scripted->second != StageEvent::move) {
    const StageEvent event = scripted->second;
    later(90ms, run_, [this, event, mine] { m_->bus().emitAt(event, !mine); });
  }
  sounds_->win();
  if (PlacementTune::k() >= 1) later(70ms, run_, [this] { sounds_->tap(); });
}

void ShowcasePage::updateGlows() {
  effects_->glows.clear();
  int number = 0;
  for (const auto& line : kLines) {
    int xs = 0, os = 0;
    std::vector<int> crosses;
    for (const int c : line) {
      if (marks_[c] == "X") {
        ++xs;
        crosses.push_back(c);
      } else if (marks_[c] == "O") {
        ++os;
      }
    }
    // Needs exactly two crosses and an empty third cell, so crosses has both entries read below. A
    // completed line has three and drops out.
    if (xs != 2 || os != 0) continue;
    const QPointF from = cellCentre(crosses[0]), to = cellCentre(crosses[1]);
    effects_->glows.push_back({{from.x(), from.y()}, {to.x(), to.y()}, ++number});
    effects_->bump();
  }
}

void ShowcasePage::later(base::Millis ms, int run, std::function<void()> fn) {
  const base::LifetimeToken alive = guard_.token();
  // Fired timers are dropped on the next one.
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  timers_.push_back(in_.env.scheduler.after(ms, [this, alive, run, fn = std::move(fn)] {
    // The token is tested first because run_ belongs to the page, which may no longer exist.
    if (!alive || run != run_) return;
    fn();
  }));
}

// The token is taken before the pause and kept in the coroutine's own frame, so it can be read
// after the page has gone. On false the caller must return at once without using a member.
QCoro::Task<bool> ShowcasePage::wait(base::Millis ms, int run) {
  const base::LifetimeToken alive = guard_.token();
  base::Scheduler& scheduler = in_.env.scheduler;
  co_await scheduler.delay(ms);
  co_return alive.valid() && run == run_;
}

void ShowcasePage::play() {
  // Raised before anything is cleared, so the previous match and its pending later() calls fail
  // their run check from here on.
  ++run_;
  effects_->clear();
  board_->reset();
  board_->notify();
  marks_.fill(std::nullopt);
  remote_.fill(false);
  line_.clear();
  events_.clear();
  if (boardView_ != nullptr) {
    // Built after the marks are cleared, since a cell's constructor reads them.
    boardView_->newCells();
    boardView_->refresh();
  }
  base::runDetached(match(run_), "showcase match");
}

// Runs one match through to its end. X's turns take 900 + 380 + 1080 = 2360 ms and O's 900 + 1080
// = 1980 ms, so with 4300 ms at the start and 700 ms at the end the waits add up to 20380 ms.
QCoro::Task<> ShowcasePage::match(int run) {
  const base::LifetimeToken alive = guard_.token();
  m_->setTimer(0, false, false, 0);
  m_->update(
      {.myTurn = false, .phase = StagePhase::playing, .outcome = StageOutcome::none, .round = 1});
  m_->bus().emitAt(StageEvent::roundStart);
  if (!co_await wait(4300ms, run)) co_return;

  for (const Move& move : kScript) {
    m_->setTimer(6000, true, true, 6000);
    m_->update({.myTurn = move.mine});
    m_->bus().emitAt(StageEvent::turnStart);
    if (!co_await wait(900ms, run)) co_return;
    if (move.mine) {
      // Shows X's choice for 380 ms as a lifted cell with a ghost mark; notify() reaches the cells
      // through boardSub_. It is cleared before the real mark is written, so the cell is not both
      // at once.
      board_->pressedCell = move.cell;
      board_->notify();
      if (!co_await wait(380ms, run)) co_return;
      board_->pressedCell.reset();
      board_->notify();
    }
    for (const std::int64_t at : kCountdownMs) {
      later(base::Millis(at), run, [this] { sounds_->countdownTick(); });
    }
    // The event, mark and side are all written before the refresh that hands the mark to its cell,
    // because the impact that follows looks up events_ and remote_.
    events_[move.cell] = move.event;
    marks_[move.cell] = move.mine ? "X" : "O";
    remote_[move.cell] = !move.mine;
    if (boardView_ != nullptr) boardView_->refresh();
    if (!co_await wait(1080ms, run)) co_return;
    updateGlows();
  }

  m_->setTimer(0, false, false, 0);
  board_->win();
  board_->notify();
  const QPointF from = cellCentre(6), to = cellCentre(8);
  effects_->strike({from.x(), from.y()}, {to.x(), to.y()});
  if (!co_await wait(700ms, run)) co_return;
  // Filled only after the strike has had its 700 ms, and then refreshed by hand, since line_ does
  // not notify anyone.
  line_ = {6, 7, 8};
  if (boardView_ != nullptr) boardView_->refresh();
  m_->update({.phase = StagePhase::finished, .outcome = StageOutcome::win});
  m_->bus().emitAt(StageEvent::win);
  (void)alive;
}

}  // namespace qv::stage
