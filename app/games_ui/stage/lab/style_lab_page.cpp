/*
 * Builds a page for trying out the stage's styles on a small nine-cell board. Each control writes
 * to a private StyleDirector or StageModel, to the gate or to the shared settings. refresh() then
 * reads those sources back and sets every chip, switch, mark and text, so the widgets hold no
 * state of their own that counts. It runs after taps, on director, gate and stage-built notices,
 * and on a repeating timer. The board must exist before the StageView that wraps it, and all the
 * controls before the first refresh().
 */
#include "games_ui/stage/lab/style_lab_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/navigator.h"
#include "feature_api/hubs.h"
#include "games_ui/stage/lab/style_swatch.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/showcase/showcase_page.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/stage/ui/turn/stage_pulse.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::stage {

namespace {

constexpr int kPad = 12;
// The floor for both sides of a tappable widget. It also fixes the smallest board, because
// buildBoard() derives the square's minimum side from it.
constexpr int kMinTap = 44;

// Passes the length explicitly, because a string_view need not end in a null character.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Keeps its one child a centred square of the largest size that fits.
class SquareBox final : public QWidget {
 public:
  // `minSide`: the child's smallest square; the layout keeps that room, so
  // a short window never squeezes the board's cells past their tap size
  // and cuts its last row and column off.
  SquareBox(QWidget* child, int minSide, QWidget* parent)
      : QWidget(parent), child_(child), minSide_(minSide) {
    // The box has no layout of its own: it becomes the child's Qt parent, and so its owner, and
    // places it by hand in resizeEvent().
    child_->setParent(this);
  }
  // Without a layout Qt would not work out a minimum from the child, so the box has to report one
  // itself.
  QSize minimumSizeHint() const override { return {minSide_, minSide_}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The shorter side wins and the rest is split evenly: a 300 by 200 box gives a 200 square at x
    // = 50, y = 0.
    const int side = std::min(width(), height());
    child_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
  }

 private:
  QWidget* child_;
  int minSide_;
};

// A board cell: the mark on a liquid tile; only an empty cell takes taps.
class LabCell final : public QAbstractButton {
 public:
  // `label` is an out-parameter: the new QLabel is written straight into the caller's slot, here
  // cellLabels_[i], so that refresh() can set the mark later. The cell itself never changes its
  // text.
  LabCell(int index, QLabel*& label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("lab-cell-%1").arg(index));
    label = new QLabel();
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(36);
    font.setWeight(QFont::Black);
    label->setFont(font);
    // The label and the surface cover the whole button. Both let mouse events through, otherwise
    // they would take the press and clicked() would not fire.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    LiquidSurfaceOptions options;
    options.role = LiquidRole::tile;
    options.phaseIndex = index;
    auto* surface = new LiquidSurface(label, options, this);
    surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
    setMinimumSize(kMinTap, kMinTap);
  }

 protected:
  // QAbstractButton leaves paintEvent() pure virtual, so it has to be defined. It stays empty
  // because the LiquidSurface child does the drawing.
  void paintEvent(QPaintEvent*) override {}
};

// Adds a checkbox to `into`, with an indented hint under it unless `line` is empty. The box is
// returned unconnected: the caller hooks up clicked() and keeps the pointer, so that refresh() can
// set the tick.
QCheckBox* labSwitch(const QString& key, const QString& label, const QString& line,
                     QVBoxLayout* into, QWidget* parent) {
  auto* box = new QCheckBox(label, parent);
  box->setObjectName(key);
  box->setMinimumHeight(kMinTap);
  into->addWidget(box);
  if (!line.isEmpty()) {
    auto* hint = new QLabel(line, parent);
    hint->setTextFormat(Qt::PlainText);
    hint->setContentsMargins(26, 0, 0, 6);
    into->addWidget(hint);
  }
  return box;
}

std::string_view tierName(StageQuality q) {
  return nameOf(q);
}

}  // namespace

// The model takes its clock from in_, not from `inputs`, which has been moved from by then.
// Members initialise in declaration order, so in_ has to stay declared ahead of m_.
StyleLabPage::StyleLabPage(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(std::move(inputs)),
      d_(std::make_unique<StyleDirector>("tictactoe", "neon", 7)),
      m_(std::make_unique<StageModel>(in_.env.clock)) {
  setObjectName(QStringLiteral("style-lab"));
  // What the lab sets stays set: the shared settings never overwrite it.
  d_->followSettings = false;
  m_->peerName = "Friend";
  m_->myTurn = true;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The app bar.
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 4, 8, 4);
  auto* back = new QPushButton(QStringLiteral("Back"), bar);
  back->setObjectName(QStringLiteral("lab-back"));
  back->setMinimumSize(kMinTap, kMinTap);
  // Without a Navigator above the page the button does nothing.
  connect(back, &QPushButton::clicked, this, [this] {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popIfTopHolds(this);
  });
  auto* title = new QLabel(QStringLiteral("Game style lab"), bar);
  title->setObjectName(QStringLiteral("lab-title"));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* showcase = new QPushButton(QStringLiteral("Showcase"), bar);
  showcase->setObjectName(QStringLiteral("lab-showcase"));
  showcase->setFlat(true);
  showcase->setMinimumSize(kMinTap, kMinTap);
  // The button is greyed out when the page was given no way to open the showcase; the handler
  // tests the callback again before calling it.
  showcase->setEnabled(static_cast<bool>(in_.openShowcase));
  connect(showcase, &QPushButton::clicked, this, [this] {
    if (in_.openShowcase) in_.openShowcase(this);
  });
  auto* star = new QToolButton(bar);
  star->setObjectName(QStringLiteral("lab-favorite"));
  star->setToolTip(QStringLiteral("Favorite this combination"));
  star->setAccessibleName(QStringLiteral("Favorite this combination"));
  star->setCheckable(true);
  star->setMinimumSize(kMinTap, kMinTap);
  // Large enough that the outline star's strokes read (3:1) and not only
  // their anti-aliased fringe.
  QFont starFont = star->font();
  starFont.setPixelSize(24);
  star->setFont(starFont);
  // A checkable button flips its own state before clicked() arrives. toggleFavourite() ends in
  // refresh(), which sets the star again from the favourites list.
  connect(star, &QToolButton::clicked, this, [this] { toggleFavourite(); });
  star_ = star;
  barRow->addWidget(back);
  barRow->addWidget(title, 1);
  barRow->addWidget(showcase);
  barRow->addWidget(star);
  outer->addWidget(bar);

  // The stage over the sample board, then the controls.
  board_ = buildBoard();
  // The stage holds on to the director and the model, which is why the destructor deletes it
  // before either of them goes.
  stage_ = new StageView(*d_, *m_, board_, in_.env, this);
  stage_->setObjectName(QStringLiteral("lab-stage"));
  auto* stageClip = new QWidget(this);
  auto* clipLayout = new QVBoxLayout(stageClip);
  clipLayout->setContentsMargins(0, 0, 0, 0);
  stage_->setParent(stageClip);
  clipLayout->addWidget(stage_);
  stageClip_ = stageClip;
  // Height is shared by stretch, 5 parts for the stage to 6 for the scrolling controls, while the
  // bar keeps its natural height. refresh() puts a floor under the stage's part.
  outer->addWidget(stageClip, 5);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("lab-controls"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(buildControls());
  outer->addWidget(scroll, 6);

  // These callbacks are set up only now because refresh() uses board_, star_, status_ and the
  // switches without null checks. The timer keeps the frame rate and particle count current, since
  // statusText() only reads them when asked.
  refresh_ = in_.env.scheduler.every(kRefresh, [this] { refresh(); });
  gateSub_ = in_.gate.suspendedChanges().subscribe([this](bool) { refresh(); });
  directorSub_ = d_->listen([this] { refresh(); });
  // The marks take the stage theme, which the stage publishes as it builds.
  if (StageScope* scope = StageScope::maybeOf(board_)) {
    builtSub_ = scope->listenBuilt([this] { refresh(); });
  }
  // The switches and chips were created unticked and the status line empty; this first pass gives
  // them their real values.
  refresh();
}

// Order matters here. The timers stop first, so nothing scheduled runs into a half-dismantled
// page. The gate claim is given up while the board, stage and director still exist, because a
// change it causes can still reach refresh() through the subscription.
StyleLabPage::~StyleLabPage() {
  refresh_.cancel();
  countdown_.cancel();
  streak_.clear();
  // Leaving never keeps the call background paused.
  in_.gate.claim(this, false);
  gateSub_.cancel();
  directorSub_.cancel();
  modelSub_.cancel();
  // Deleted by hand because Qt would delete child widgets only in the QWidget base destructor,
  // which runs after the members d_ and m_ have been destroyed, and the stage was built on both.
  delete stage_;
  stage_ = nullptr;
  m_->dispose();
  d_->dispose();
}

// Returns at once when `context` has no Navigator. Otherwise it pushes the page as a route and
// waits on it, ignoring any result. `context` is not used after the wait begins, so it need not
// outlive it.
QCoro::Task<> StyleLabPage::open(QWidget* context) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) co_return;
  auto route = std::make_unique<ui::Route>(
      QStringLiteral("style-lab"), ui::Route::Kind::page, [](QWidget* parent) -> QWidget* {
        return new StyleLabPage(
            Inputs{StageEnv::process(), feature::BackgroundSuspendGate::instance(),
                   StyleSettings::shared(),
                   [](QWidget* context) {
                     // The callback is a plain function returning nothing, so the showcase
                     // coroutine is run detached instead of being awaited.
                     base::runDetached(ShowcasePage::open(context), "stage showcase");
                   }},
            parent);
      });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route), context);
  co_await std::move(waiting);
}

// ---- The sample board.

QWidget* StyleLabPage::buildBoard() {
  // Created without a parent; the constructor hands it to the StageView. It stacks the turn
  // display over the square grid.
  auto* board = new QWidget();
  board->setObjectName(QStringLiteral("lab-board"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(kPad, kPad, kPad, kPad);
  column->setSpacing(0);
  column->addWidget(new TurnHud(nullptr, board));
  column->addSpacing(12);
  auto* grid = new QWidget();
  grid->setObjectName(QStringLiteral("lab-grid"));
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(6);
  for (int i = 0; i < 9; ++i) {
    auto* cell = new LabCell(i, cellLabels_[i], grid);
    connect(cell, &QAbstractButton::clicked, this, [this, i] { tapCell(i); });
    cellButtons_[i] = cell;
    // Cells run row by row: index 5 lands in row 1, column 2.
    cells->addWidget(cell, i / 3, i % 3);
  }
  auto* pulse = new StagePulse(grid, in_.env.scheduler, in_.env.clock);
  // Three tap-sized cells and the two gaps between them: 3 * 44 + 2 * 6 = 144 pixels is the
  // smallest side.
  column->addWidget(new SquareBox(pulse, 3 * kMinTap + 2 * cells->spacing(), board), 1);
  return board;
}

// A filled cell ignores the tap. The mark depends on the turn as it was before the tap, so it is
// read first: on my turn X is placed, then the turn passes to the other side, whose next tap
// places O.
void StyleLabPage::tapCell(int index) {
  if (cells_[index]) return;
  const bool mine = m_->myTurn;
  cells_[index] = mine ? "X" : "O";
  fire(StageEvent::move);
  passTurn(!mine);
}

// ---- The controls.

QWidget* StyleLabPage::section(const QString& title, QVBoxLayout* into) {
  // Returns the row, not its layout. The heading is the first item of the wrapping layout, and
  // callers add their buttons through row->layout(), so they flow on after it.
  auto* row = new QWidget();
  auto* wrap = new games::WrapLayout(6, 4, row);
  auto* heading = new QLabel(title);
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setMinimumHeight(kMinTap);
  wrap->addWidget(heading);
  into->addWidget(row);
  into->addSpacing(6);
  return row;
}

// Makes a checkable button and stores it in chips_ with its `selected` test, which refresh() asks
// again on each pass. The director's answer therefore decides the check mark, not the tap.
QAbstractButton* StyleLabPage::chip(QWidget* row, const QString& key, const QString& label,
                                    std::function<void()> onTap, std::function<bool()> selected) {
  auto* button = new QPushButton(label, row);
  button->setObjectName(key);
  button->setCheckable(true);
  button->setMinimumSize(kMinTap, kMinTap);
  if (!label.isEmpty()) button->setAccessibleName(label);
  // The refresh is needed even if onTap() changes nothing: tapping the chip already in force makes
  // Qt uncheck it, and refresh() checks it again.
  connect(button, &QPushButton::clicked, this, [this, onTap = std::move(onTap)] {
    onTap();
    refresh();
  });
  row->layout()->addWidget(button);
  chips_.emplace_back(button, std::move(selected));
  return button;
}

QWidget* StyleLabPage::buildControls() {
  auto* content = new QWidget();
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(kPad, kPad, kPad, kPad);
  list->setSpacing(0);

  // 1. The style packs, with their swatches.
  QWidget* styles = section(QStringLiteral("Style"), list);
  // Counts from 1, so the first swatch is given number 1.
  int n = 0;
  for (std::string_view id : StylePacks::kIds) {
    ++n;
    const std::string packId(id);
    // The label is empty because a swatch is laid inside the button, so chip() sets no accessible
    // name and the swatch's text supplies it below.
    QAbstractButton* b = chip(
        styles, QStringLiteral("lab-style-") + qs(id), QString(),
        [this, packId] { d_->setPack(packId); }, [this, packId] { return d_->packId() == packId; });
    auto* swatch = new StyleSwatch(StylePacks::resolve(id), n, b);
    b->setAccessibleName(swatch->text());
    auto* inner = new QHBoxLayout(b);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->addWidget(swatch);
    // A push button sizes itself from its own text, which is empty here, and ignores the layout
    // inside it. The width is therefore set by hand: the swatch plus the 10 pixel margin on each
    // side.
    b->setMinimumWidth(swatch->sizeHint().width() + 20);
  }

  // 2. The turn display.
  QWidget* turn = section(QStringLiteral("Turn"), list);
  chip(
      turn, QStringLiteral("lab-turn-default"), QStringLiteral("Pack default"),
      [this] { d_->setTurn(std::nullopt); }, [this] { return !d_->turnOverride(); });
  // An empty override equals none of these values, so with no override only the "Pack default"
  // chip is checked.
  for (TurnVariant v : {TurnVariant::classic, TurnVariant::banner, TurnVariant::panels,
                        TurnVariant::bars, TurnVariant::ring, TurnVariant::duel}) {
    chip(
        turn, QStringLiteral("lab-turn-") + qs(nameOf(v)), qs(labelOf(v)),
        [this, v] { d_->setTurn(v); }, [this, v] { return d_->turnOverride() == v; });
  }

  // 3. The extras in force.
  QWidget* extras = section(QStringLiteral("Extras"), list);
  // Unlike the turn chips these toggle independently, so several can be checked at once.
  for (TurnExtra e : {TurnExtra::intro, TurnExtra::pulse, TurnExtra::finisher}) {
    chip(
        extras, QStringLiteral("lab-extra-") + qs(nameOf(e)), qs(labelOf(e)),
        [this, e] { d_->toggleExtra(e); }, [this, e] { return d_->extras().count(e) != 0; });
  }

  // 4. The effects level.
  QWidget* level = section(QStringLiteral("Effects level"), list);
  chip(
      level, QStringLiteral("lab-quality-auto"), QStringLiteral("Auto"),
      [this] { d_->setQualityOverride(std::nullopt); }, [this] { return !d_->qualityOverride(); });
  const std::pair<StageQuality, const char*> levels[] = {
      {StageQuality::full, "High"}, {StageQuality::lite, "Medium"}, {StageQuality::minimal, "Low"}};
  // `q = q` copies the value into the lambda; a structured binding cannot be captured by name
  // before C++20.
  for (const auto& [q, label] : levels) {
    chip(
        level, QStringLiteral("lab-quality-") + qs(nameOf(q)), QString::fromUtf8(label),
        [this, q = q] { d_->setQualityOverride(q); },
        [this, q = q] { return d_->qualityOverride() == q; });
  }

  // 5. Game moments.
  QWidget* simulate = section(QStringLiteral("Simulate"), list);
  const std::pair<const char*, std::function<void()>> moments[] = {
      {"My turn", [this] { passTurn(true); }},
      {"Their turn", [this] { passTurn(false); }},
      {"10 s countdown", [this] { countdown(10); }},
      {"Last 3 s", [this] { countdown(3); }},
      {"Round start", [this] { roundStart(); }},
      {"Win", [this] { finish(StageOutcome::win); }},
      {"Lose", [this] { finish(StageOutcome::lose); }},
      {"Draw", [this] { finish(StageOutcome::draw); }},
      {"Match", [this] { fire(StageEvent::match); }},
      {"Miss", [this] { fire(StageEvent::miss); }},
      {"Combo", [this] { fire(StageEvent::combo); }},
      {"Hit", [this] { fire(StageEvent::hit); }},
      {"Near miss", [this] { fire(StageEvent::nearMiss); }},
      {"Opponent move", [this] { fire(StageEvent::move, true); }},
      {"Streak x3", [this] { streak(); }},
  };
  // The object names follow the array order, from lab-sim-0 for "My turn" to lab-sim-14 for
  // "Streak x3". Inserting a moment in the middle renames all those after it.
  int index = 0;
  for (const auto& [label, action] : moments) {
    auto* b = new QPushButton(QString::fromUtf8(label), simulate);
    b->setObjectName(QStringLiteral("lab-sim-%1").arg(index++));
    b->setMinimumSize(kMinTap, kMinTap);
    // The action is copied because `moments` is a local array, gone once this method returns. The
    // refresh also serves moments that do not refresh themselves, such as "Round start", which
    // empties the cells.
    connect(b, &QPushButton::clicked, this, [this, action = action] {
      action();
      refresh();
    });
    simulate->layout()->addWidget(b);
  }

  // 6.-9. The switches.
  reduce_ = labSwitch(QStringLiteral("lab-reduce-motion"), QStringLiteral("Reduce motion"),
                      QString(), list, content);
  // The switches listen to clicked(), not toggled(): refresh() calls setChecked(), which emits
  // toggled() but not clicked(), so it cannot trigger these handlers.
  connect(reduce_, &QCheckBox::clicked, this, [this](bool on) { d_->setReduceOverride(on); });
  full_ =
      labSwitch(QStringLiteral("lab-full-effects"), QStringLiteral("Full effects (flashes, shake)"),
                QStringLiteral("Off by default; still capped at 3 per second"), list, content);
  connect(full_, &QCheckBox::clicked, this, [this](bool on) { d_->setFullEffects(on); });
  suspendSwitch_ =
      labSwitch(QStringLiteral("lab-suspend"),
                QStringLiteral("Suspend call background (test gate)"), QString(), list, content);
  connect(suspendSwitch_, &QCheckBox::clicked, this, [this](bool on) { setSuspend(on); });
  useInGames_ =
      labSwitch(QStringLiteral("lab-use-in-games"), QStringLiteral("Use this style in the games"),
                QStringLiteral("Saved in Settings > Games (Pin one style)"), list, content);
  connect(useInGames_, &QCheckBox::clicked, this, [this](bool on) {
    // Mode and pin are both written before notify(), so listeners see a matching pair. Unticking
    // goes back to shuffle and still stores the current pack as the pin.
    in_.settings.mode = on ? StyleMode::pin : StyleMode::shuffle;
    in_.settings.pin = std::string(d_->packId());
    in_.settings.notify();
    refresh();
  });

  // 10. The status line.
  status_ = new QLabel(content);
  status_->setObjectName(QStringLiteral("lab-status"));
  status_->setTextFormat(Qt::PlainText);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  status_->setFont(mono);
  list->addWidget(status_);

  // 11. The favourites.
  favouritesBox_ = new QWidget(content);
  favouritesBox_->setObjectName(QStringLiteral("lab-favorites"));
  auto* fav = new QVBoxLayout(favouritesBox_);
  fav->setContentsMargins(0, 8, 0, 0);
  auto* favTitle = new QLabel(QStringLiteral("Favorites"), favouritesBox_);
  QFont bold = favTitle->font();
  bold.setBold(true);
  favTitle->setFont(bold);
  fav->addWidget(favTitle);
  favouritesList_ = new QLabel(favouritesBox_);
  favouritesList_->setObjectName(QStringLiteral("lab-favorites-list"));
  favouritesList_->setTextFormat(Qt::PlainText);
  fav->addWidget(favouritesList_);
  auto* copy = new QPushButton(QStringLiteral("Copy favorites"), favouritesBox_);
  copy->setObjectName(QStringLiteral("lab-copy-favorites"));
  copy->setFlat(true);
  copy->setMinimumSize(kMinTap, kMinTap);
  connect(copy, &QPushButton::clicked, this, [this] {
    QStringList lines;
    for (const std::string& f : favourites_) lines << QString::fromStdString(f);
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  });
  fav->addWidget(copy, 0, Qt::AlignLeft);
  list->addWidget(favouritesBox_);
  list->addStretch(1);
  return content;
}

// ---- Moments.

void StyleLabPage::fire(StageEvent event, bool remote) {
  // Only emits the event; turn, phase and timer stay as they are. Methods that also change the
  // model do so first, so that listeners find the new state.
  m_->bus().emitAt(event, remote);
}

void StyleLabPage::passTurn(bool mine) {
  m_->update({.myTurn = mine, .phase = StagePhase::playing, .outcome = StageOutcome::none});
  fire(mine ? StageEvent::turnStart : StageEvent::turnEnd);
  refresh();
}

// The new round number is the current one plus one. The marks are dropped from cells_ only; they
// leave the screen at the next refresh().
void StyleLabPage::roundStart() {
  m_->update({.phase = StagePhase::playing, .outcome = StageOutcome::none, .round = m_->round + 1});
  cells_ = {};
  fire(StageEvent::roundStart);
}

// Restarting cancels the pending deadline first, or the earlier one would end the new countdown
// too soon. The timer and the scheduled callback use the same length, so 10 gives 10 000 ms for
// both.
void StyleLabPage::countdown(int seconds) {
  countdown_.cancel();
  m_->setTimer(seconds * 1000, true, true, kClockTotalMs);
  m_->update({.myTurn = true, .phase = StagePhase::playing, .outcome = StageOutcome::none});
  auto alive = guard_.token();
  countdown_ = in_.env.scheduler.after(base::Millis(seconds * 1000), [this, alive] {
    // Tested before any member is touched, in case the callback runs after the page has gone.
    if (!alive) return;
    m_->setTimer(0, false, true, kClockTotalMs);
    // Elsewhere setTimer() is followed by an update(); here nothing else in the model changes, so
    // it is told to notify directly.
    m_->notify();
    fire(StageEvent::timeout);
  });
}

// The countdown is cancelled first, otherwise its callback would still set the timer and emit a
// timeout after the game had finished. Any outcome other than win or lose is sent as a draw.
void StyleLabPage::finish(StageOutcome outcome) {
  countdown_.cancel();
  m_->setTimer(0, false, false, 0);
  m_->update({.phase = StagePhase::finished, .outcome = outcome});
  fire(outcome == StageOutcome::win    ? StageEvent::win
       : outcome == StageOutcome::lose ? StageEvent::lose
                                       : StageEvent::draw);
}

// Queues all the hits at once, each one step later than the last: the first has no delay, the
// third waits two steps. The handles go into streak_, which the destructor clears.
void StyleLabPage::streak() {
  auto alive = guard_.token();
  for (int i = 0; i < kStreakHits; ++i) {
    streak_.push_back(in_.env.scheduler.after(kStreakStep * i, [this, alive] {
      if (alive) fire(StageEvent::hit);
    }));
  }
}

void StyleLabPage::setSuspend(bool on) {
  // Recorded before the claim, because the gate's change notice can run refresh() at once, and
  // that reads suspend_ for the switch. The status line asks the gate itself instead.
  suspend_ = on;
  in_.gate.claim(this, on);
  refresh();
}

// ---- Favourites and the status line.

std::string StyleLabPage::combination() const {
  // Builds the text by which favourites are compared. Names are sorted so the order of the extras
  // cannot make two different entries: a turn named "ring" with extras "pulse" and "intro" gives
  // "ring + intro/pulse". The style pack is not part of the text.
  std::vector<std::string> names;
  for (TurnExtra e : d_->extras()) names.emplace_back(nameOf(e));
  std::sort(names.begin(), names.end());
  std::string out = std::string(nameOf(d_->turnVariant())) + " + ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "/" : "") + names[i];
  return out;
}

// Appends only when the text is absent, so the list holds no duplicates and keeps the order in
// which entries were added.
void StyleLabPage::toggleFavourite() {
  const std::string current = combination();
  auto it = std::find(favourites_.begin(), favourites_.end(), current);
  if (it != favourites_.end()) {
    favourites_.erase(it);
  } else {
    favourites_.push_back(current);
  }
  refresh();
}

QString StyleLabPage::statusText() const {
  const double average = d_->governor().averageMs();
  // An average of 16.7 ms shows as 60, and 5 ms, which would be 200, is capped at 120. With no
  // positive average a dash is shown, which also avoids dividing by zero. The limits are long to
  // match what lround() returns.
  const QString fps = average > 0
                          ? QString::number(std::clamp(std::lround(1000.0 / average), 0L, 120L))
                          : QStringLiteral("-");
  std::size_t particles = 0;
  // The count stays 0 while the board has no scope or the scope has no particle controller.
  if (const StageScope* scope = StageScope::maybeOf(board_)) {
    if (scope->particles() != nullptr) particles = scope->particles()->particles().size();
  }
  return QStringLiteral("FPS ~%1  |  particles %2  |  tier %3  |  call background: %4")
      .arg(fps)
      .arg(particles)
      .arg(qs(tierName(d_->quality())))
      .arg(in_.gate.suspended() ? QStringLiteral("paused") : QStringLiteral("running"));
}

QColor StyleLabPage::markColour() const {
  // The stage theme's on-surface colour: the page's own text colour is made
  // for the page, and a light pack's tiles under it can be as light.
  if (const StageScope* scope = StageScope::maybeOf(board_)) {
    return QColor::fromRgba(scope->theme().scheme.onSurface);
  }
  return palette().color(QPalette::WindowText);
}

// Copies the current state into the widgets and changes none of that state, so it can run as often
// as needed; one tap may cause several passes.
void StyleLabPage::refresh() {
  // The stage lays the board over its whole room, whatever the board's
  // own minimum (a pack's turn display is taller than another's): the
  // room is kept here, and the controls under it scroll.
  const int need = board_->minimumSizeHint().height();
  if (stageClip_->minimumHeight() != need) stageClip_->setMinimumHeight(need);
  const QString markStyle = QStringLiteral("color: %1").arg(markColour().name());
  for (int i = 0; i < 9; ++i) {
    cellLabels_[i]->setText(cells_[i] ? QString::fromStdString(*cells_[i]) : QString());
    // Setting a style sheet makes Qt restyle the label even if the text is the same, so it is
    // skipped unless the colour has changed.
    if (cellLabels_[i]->styleSheet() != markStyle) cellLabels_[i]->setStyleSheet(markStyle);
  }
  for (auto& [button, selected] : chips_) button->setChecked(selected());
  const bool starred =
      std::find(favourites_.begin(), favourites_.end(), combination()) != favourites_.end();
  star_->setChecked(starred);
  star_->setText(starred ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
  reduce_->setChecked(d_->reducedMotion());
  full_->setChecked(d_->fullEffects());
  suspendSwitch_->setChecked(suspend_);
  // Ticked only while the pinned pack is the one shown. Choosing another pack in the lab unticks
  // it but leaves the saved pin alone, and returning to the pinned pack ticks it again.
  useInGames_->setChecked(in_.settings.mode == StyleMode::pin && in_.settings.pin == d_->packId());
  status_->setText(statusText());
  QStringList lines;
  for (const std::string& f : favourites_) lines << QString::fromStdString(f);
  favouritesList_->setText(lines.join(QLatin1Char('\n')));
  // Hides the heading and the copy button along with the list, so an empty list cannot be copied.
  favouritesBox_->setVisible(!favourites_.empty());
}

}  // namespace qv::stage
