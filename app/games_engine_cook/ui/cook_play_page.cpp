/*
 * Runs one cook kitchen on screen, from the start card through play and pause to the result card.
 * The ticker adds real time to an accumulator, and onTicker takes whole simulation steps out of
 * it. Pointer events and held keys merely update controls_ and keyboard_; step reads that state
 * once per tick. rebuild derives the HUD, touch buttons and card from started_, paused_ and
 * sim_->finished, so code that changes one of these must call it afterwards.
 */
#include "games_engine_cook/ui/cook_play_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/frame_ticker.h"
#include "base/ui/navigator.h"
#include "games_art/cook/cook_art.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/controls/cook_controls.h"
#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/ui/cook_hud.h"
#include "games_engine_cook/ui/cook_keyboard.h"
#include "games_engine_cook/ui/cook_settings_page.h"
#include "games_engine_cook/ui/cook_widgets.h"

namespace qv::games::cook {

namespace {

// The dark veil behind a card.
class Scrim : public QWidget {
 public:
  explicit Scrim(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Alpha 0xCC is 204 of 255, so the black covers 80 percent and the kitchen stays faintly
    // visible.
    p.fillRect(rect(), QColor::fromRgba(0xCC000000));
  }
};

QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

}  // namespace

CookPlayPage::CookPlayPage(Args args, CookScreenEnv env, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), env_(env) {
  ui::identify(this, "cook-play-page");
  setAccessibleName(QStringLiteral("Cook"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#cook-play-page{background:#2B2A33;}"));
  // The controls are given the keyboard's held set, so the keyboard is made first. It is also a
  // QObject child of the page, but the smart pointer destroys it before the QWidget base deletes
  // its children, so it is freed once.
  keyboard_ = std::make_unique<CookKeyboard>(this);
  controls_ = std::make_unique<CookControls>(*env_.clock, keyboard_->held());
  audio_ = std::make_unique<CookAudio>([] { return CookSettings::muted(); }, *env_.clock,
                                       *env_.system, env_.audio);
  // The ticker counts in milliseconds and the page in whole microseconds: 16.667 ms becomes 16667.
  ticker_ = std::make_unique<ui::FrameTicker>(
      this, *env_.scheduler, *env_.clock, [this](double ms) { onTicker(std::llround(ms * 1000)); });
  ticker_->setManual(env_.manualFrames);
  // newSim reads level_, and the rebuild at the end reads sim_, so these steps keep their order.
  level_ = &CookContent::byId(args_.levelId);
  newSim();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  playArea_ = new QWidget(this);
  ui::identify(playArea_, "cook-play-area");
  playArea_->setAttribute(Qt::WA_AcceptTouchEvents);
  playArea_->installEventFilter(this);
  world_ = new CookWorldView(repaint_, playArea_);
  column->addWidget(playArea_, 1);
  rebuild();
}

CookPlayPage::~CookPlayPage() {
  // Tokens go dead first, so a settings wait that resumes later finds the page gone and leaves it
  // alone.
  guard_.invalidate();
  audio_->dispose();
  ticker_->stop();
  // The touch buttons let go of the controls as they go, so they go first.
  delete touch_;
  touch_ = nullptr;
}

std::unique_ptr<ui::Route> CookPlayPage::route(Args args, CookScreenEnv env) {
  return std::make_unique<ui::Route>(QStringLiteral("cook:play"), ui::Route::Kind::page,
                                     [args = std::move(args), env](QWidget* parent) {
                                       // The lambda owns its copy of args, so the route can build
                                       // the page after the caller's arguments are gone.
                                       return new CookPlayPage(args, env, parent);
                                     });
}

// Replaces the controls for the player's own chef only; a bot, or the idle second chef, is still
// driven by step.
void CookPlayPage::setInputSource(std::function<CookInput(const CookSim&)> source) {
  inputSource_ = std::move(source);
}

void CookPlayPage::newSim() {
  std::int64_t seed;
  // The daily mode is tested first, so its seed depends on the day alone, even when env_ brings a
  // fixed seed.
  if (args_.mode == CookMode::daily) {
    seed = CookDaily::seedFor(args_.day);
  } else if (env_.seed) {
    seed = *env_.seed;
  } else {
    // The mask keeps the low 31 bits, so the seed lies between 0 and 2147483647 and is never
    // negative.
    seed = env_.clock->nowMs() & 0x7FFFFFFF;
  }
  // The bot plays chef 1. A null bot_ means that one player has both chefs, which is what step,
  // switchChef and rebuild test for.
  bot_ = args_.bot ? std::make_unique<CookBot>(1, seed, *args_.bot) : nullptr;
  sim_ =
      std::make_unique<CookSim>(args_.difficulty, args_.mode == CookMode::endless, *level_, seed);
  // Both settings are copied into the simulation here, so a change made during a run waits for the
  // next restart.
  if (CookSettings::burnGrace()) sim_->burnGrace = 90;
  sim_->slowAccel = CookSettings::slowAccel();
}

void CookPlayPage::restart() {
  level_ = &CookContent::byId(args_.levelId);
  // The HUD and the world painter were built on the simulation that this replaces, so the rebuild
  // below must follow before anything is painted.
  newSim();
  unlockNote_.clear();
  selfIndex_ = 0;
  started_ = true;
  paused_ = false;
  recorded_ = false;
  accumulatorUs_ = 0;
  rebuild();
  // The button that was pressed goes away with its card, so the page takes the focus to receive
  // the keys.
  setFocus(Qt::OtherFocusReason);
}

void CookPlayPage::togglePause() {
  // Before the start and after the end another card is up, and pausing would have no run to hold.
  if (!started_ || sim_->finished) return;
  paused_ = !paused_;
  rebuild();
}

void CookPlayPage::switchChef() {
  if (bot_ || !started_ || paused_ || sim_->finished) return;
  // The index is 0 or 1, so subtracting it from 1 flips it.
  selfIndex_ = 1 - selfIndex_;
  rebuild();
}

void CookPlayPage::onTicker(std::int64_t elapsedUs) {
  const std::int64_t previous = lastElapsedUs_;
  // Updated during a pause too, so the first frame after resuming adds its own length and not the
  // whole pause.
  lastElapsedUs_ = elapsedUs;
  games_art::CookArt::time = static_cast<double>(elapsedUs) / 1e6;
  if (started_ && !paused_ && !sim_->finished) {
    // A clock that went back counts as no time.
    accumulatorUs_ += std::max<std::int64_t>(0, elapsedUs - previous);
    int steps = 0;
    // Time left over stays for the next frame: with two and a half ticks saved up, two steps run
    // and half a tick remains. The cap bounds the work of one frame.
    while (accumulatorUs_ >= kTickUs && steps < kMaxTicksPerFrame) {
      step();
      accumulatorUs_ -= kTickUs;
      ++steps;
    }
    // After a stall the backlog is dropped, not caught up.
    if (steps == kMaxTicksPerFrame) accumulatorUs_ = 0;
    // The audio looks once per frame, after the steps, so it sees their combined outcome.
    audio_->observe(*sim_);
    // restart clears recorded_, so a run is recorded once. Recording comes before the rebuild
    // because the result card shows the best score and the unlock note.
    if (sim_->finished && !recorded_) {
      recorded_ = true;
      record();
      rebuild();
    }
  }
  repaint_.emit();
}

void CookPlayPage::step() {
  CookSim& sim = *sim_;
  const auto own = [&](int chef) {
    return inputSource_ ? inputSource_(sim) : controls_->read(chef, &sim);
  };
  // The player's input is set before the bot looks at the simulation, and both inputs are in place
  // before the tick, so the two chefs act in the same step.
  if (bot_) {
    sim.setInput(0, own(0));
    sim.setInput(1, bot_->step(sim));
  } else {
    const int other = 1 - selfIndex_;
    sim.setInput(selfIndex_, own(selfIndex_));
    // A chef left at a board or sink goes on working; one walking stops.
    sim.setInput(other, sim.chefs[other].busy ? CookInput{0, 0, 2} : CookInput{});
  }
  sim.tick();
}

void CookPlayPage::record() {
  // The counts must be taken before the score is stored, as the notes come from their growth: 3
  // open levels before and 4 after give "New level open".
  const int skinsBefore = CookProgress::skinsOpen();
  const std::size_t levelsBefore = CookProgress::openLevels().size();
  std::string key;
  // best must choose its key in the same way, or the result card would show the best of another
  // mode.
  switch (args_.mode) {
    case CookMode::daily:
      key = cookDailyKey(args_.day);
      break;
    case CookMode::endless:
      key = cookEndlessKey(level_->id);
      break;
    case CookMode::campaign:
      key = cookBestKey(level_->id);
      break;
  }
  GameBests::record(key, sim_->score);
  QStringList notes;
  if (CookProgress::openLevels().size() > levelsBefore) notes << QStringLiteral("New level open");
  if (CookProgress::skinsOpen() > skinsBefore) notes << QStringLiteral("New chef look unlocked");
  unlockNote_ = notes.join(QStringLiteral(". "));
}

std::int64_t CookPlayPage::best() const {
  switch (args_.mode) {
    case CookMode::daily:
      return GameBests::of(cookDailyKey(args_.day));
    case CookMode::endless:
      return GameBests::of(cookEndlessKey(level_->id));
    // The campaign leaves the switch for the return below, which also gives the function a value
    // on every path.
    case CookMode::campaign:
      break;
  }
  return GameBests::of(cookBestKey(level_->id));
}

const CookLevel* CookPlayPage::next() const {
  // Only a campaign run with at least one star leads on; the result card and goNext both rely on
  // the null.
  if (args_.mode != CookMode::campaign || level_->starsFor(sim_->score) < 1) return nullptr;
  const auto& levels = CookContent::levels();
  // Comparing i + 1 with the size leaves out the last level, which has no successor, and also
  // holds for an empty list, where size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    if (levels[i].id != level_->id) continue;
    return CookProgress::levelOpen(static_cast<int>(i + 1)) ? &levels[i + 1] : nullptr;
  }
  return nullptr;
}

void CookPlayPage::retire(QWidget*& widget) {
  if (widget == nullptr) return;
  // Deleted later: the widget may hold the button whose press got us here.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
  // Cleared through the reference, so a member that rebuild does not fill again stays null and
  // layoutPlayArea skips it.
  widget = nullptr;
}

void CookPlayPage::rebuild() {
  games_art::CookArt::reduceMotion = CookSettings::reduceMotion();
  games_art::CookArt::highContrast = CookSettings::highContrast();
  const bool live = started_ && !paused_ && !sim_->finished;

  // The new HUD goes in at index 0, above the play area, before the old one is retired; hud_ is
  // overwritten, so the old pointer is saved first.
  QWidget* oldHud = hud_;
  CookHud::Actions actions;
  actions.close = [this] { close(); };
  actions.pause = [this] { togglePause(); };
  // With a bot the action stays empty, as the second chef is not the player's to take.
  if (!bot_) actions.switchChef = [this] { switchChef(); };
  hud_ = new CookHud(*sim_, repaint_, selfIndex_, paused_, std::move(actions), this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, hud_);
  hud_->show();
  retire(oldHud);

  // Chef 0 wears the chosen look and chef 1 a different one: look 1 as a rule, but 0 when 1 is
  // chosen, so the two never match.
  const int chosen = CookProgress::chosenSkin();
  // While painting, the painter reports where each chef stands on the screen, and the controls are
  // told.
  world_->setPainter(std::make_unique<CookWorldPainter>(
      *sim_, selfIndex_, camera_,
      [this](int chef, QPointF at) { controls_->setChefScreen(chef, at.x(), at.y()); },
      [chosen](int chef) { return chef == 0 ? chosen : (chosen == 1 ? 0 : 1); }));

  retire(emotes_);
  if (live) emotes_ = new CookEmoteBar(*controls_, playArea_);
  retire(touch_);
  // Touch buttons wait for a first touch; the pointer code calls rebuild when down asks for it,
  // and then they appear.
  if (live && controls_->touchSeen()) touch_ = touchButtons();
  retire(overlay_);
  if (!started_) {
    overlay_ = startCard();
  } else if (sim_->finished) {
    overlay_ = resultCard();
  } else if (paused_) {
    overlay_ = pauseCard();
  }
  for (QWidget* w : {emotes_, touch_, overlay_}) {
    if (w) w->show();
  }
  // The widgets just made have no filter yet. For those that do, Qt merely moves an installed
  // filter to the front, so events are not handled twice.
  watchPointers(playArea_);
  layoutPlayArea();
}

void CookPlayPage::layoutPlayArea() {
  const QRect area = playArea_->rect();
  // These widgets sit in the play area without a layout, so they are placed by hand. Each is
  // raised in turn and the card last, so it covers the emotes and touch buttons.
  world_->setGeometry(area);
  if (emotes_) {
    emotes_->adjustSize();
    emotes_->move(0, 0);
    emotes_->raise();
  }
  if (touch_) {
    touch_->adjustSize();
    const QSize size = touch_->size();
    // With the value 1 the buttons sit 12 pixels from the left, otherwise 16 from the right: a box
    // 200 wide in an area of 800 starts at 584.
    const int x = CookSettings::oneHand() == 1 ? 12 : area.width() - 16 - size.width();
    touch_->move(x, area.height() - 16 - size.height());
    touch_->raise();
  }
  if (overlay_) {
    overlay_->setGeometry(area);
    overlay_->raise();
  }
}

bool CookPlayPage::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(e);
    // Caught here because QWidget::event uses Tab to move the focus before keyPressEvent gets to
    // see it.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Tab never moves the focus off the kitchen.
      if (e->type() == QEvent::KeyPress && !key->isAutoRepeat()) switchChef();
      e->accept();
      return true;
    }
  }
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize) {
    const bool done = QWidget::event(e);
    layoutPlayArea();
    return done;
  }
  return QWidget::event(e);
}

// By default Qt passes a child's request for the next focus widget up to its parents, so refusing
// here covers the buttons inside the page as well.
bool CookPlayPage::focusNextPrevChild(bool) {
  return false;
}

void CookPlayPage::keyPressEvent(QKeyEvent* e) {
  // Without the repeat test, holding Escape down would flip the pause over and over.
  if (e->key() == Qt::Key_Escape && !e->isAutoRepeat()) {
    togglePause();
    e->accept();
    return;
  }
  // Other keys are read from the held set on each tick.
  e->accept();
}

void CookPlayPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first showing starts the ticker and takes the focus; a page hidden and shown again
  // goes on as it was.
  if (!shown_) {
    shown_ = true;
    ticker_->start();
    setFocus(Qt::OtherFocusReason);
  }
}

void CookPlayPage::watchPointers(QWidget* root) {
  root->installEventFilter(this);
  // findChildren goes down the whole tree, so presses on buttons nested in the play area are seen
  // too.
  for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool CookPlayPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == playArea_ && e->type() == QEvent::Resize) layoutPlayArea();
  // This only observes: the base filter returns false, so a button under the pointer still gets
  // its event.
  pointer(watched, e);
  return QWidget::eventFilter(watched, e);
}

void CookPlayPage::pointer(QObject* watched, QEvent* e) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != playArea_ && !playArea_->isAncestorOf(widget))) return;
  // An event carries coordinates of the widget that received it. Mapping them to the play area
  // makes a drag that begins on a child comparable with one on the kitchen.
  const auto at = [&](QPointF local) { return QPointF(widget->mapTo(playArea_, local.toPoint())); };
  const double width = playArea_->width();
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      // Touches come as touch events; their mouse copies are not counted.
      if (m->source() != Qt::MouseEventNotSynthesized) return;
      const QPointF p = at(m->position());
      // On a release, buttons() no longer holds the button let go, so lifting the left button
      // alone gives 0.
      int buttons = 0;
      if (m->buttons() & Qt::LeftButton) buttons |= CookPointer::primary;
      if (m->buttons() & Qt::RightButton) buttons |= CookPointer::secondary;
      // The mouse has the fixed id -1, while touches bring the id of their point.
      const CookPointer pointer{-1, false, buttons, p.x(), p.y()};
      if (e->type() == QEvent::MouseButtonPress) {
        controls_->down(pointer, width);
      } else if (e->type() == QEvent::MouseMove) {
        controls_->move(pointer);
      } else {
        controls_->up(pointer);
      }
      return;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* t = static_cast<QTouchEvent*>(e);
      bool rebuildNow = false;
      for (const QEventPoint& point : t->points()) {
        const QPointF p = at(point.position());
        const CookPointer pointer{point.id(), true, 0, p.x(), p.y()};
        // A cancelled touch lifts each of its points whatever their state, so nothing stays
        // pressed.
        if (e->type() == QEvent::TouchCancel || point.state() == QEventPoint::Released) {
          controls_->up(pointer);
        } else if (point.state() == QEventPoint::Pressed) {
          // down stands on the left of the or so that it runs for each new point; the other way
          // round, a first true would skip the rest.
          rebuildNow = controls_->down(pointer, width) || rebuildNow;
        } else {
          controls_->move(pointer);
        }
      }
      // Done after the loop, because rebuild takes widgets out of the play area and the remaining
      // points are still mapped through the one that got the event.
      if (rebuildNow) rebuild();
      return;
    }
    default:
      return;
  }
}

QWidget* CookPlayPage::overlay(const QString& title, const QString& body, QWidget* extra) {
  auto* scrim = new Scrim(playArea_);
  ui::identify(scrim, "cook-overlay");
  auto* outer = new QVBoxLayout(scrim);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* scroll = new QScrollArea(scrim);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The scroll area's viewport and holder would paint over the veil if they were not transparent.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  auto* holder = new QWidget(scroll);
  auto* centre = new QVBoxLayout(holder);
  centre->setAlignment(Qt::AlignCenter);
  auto* card = new QFrame(holder);
  ui::identify(card, "cook-card");
  card->setMaximumWidth(480);
  card->setStyleSheet(QStringLiteral("#cook-card{background:#3C3B47;border-radius:16px;}"));
  auto* lines = new QVBoxLayout(card);
  lines->setContentsMargins(24, 20, 24, 20);
  lines->setSpacing(12);
  auto* heading = wrapped(cookLabel(title, card, 24, true));
  ui::identify(heading, "cook-card-title");
  heading->setAccessibleName(title);
  lines->addWidget(heading);
  if (!body.isEmpty()) {
    auto* text = wrapped(cookLabel(body, card, 14));
    ui::identify(text, "cook-card-body");
    lines->addWidget(text);
  }
  // The card builders make this widget without a parent; adding it to the layout hands it to the
  // card, which then owns it.
  if (extra) lines->addWidget(extra);
  centre->addWidget(card, 0, Qt::AlignCenter);
  scroll->setWidget(holder);
  outer->addWidget(scroll);
  ui::announce(heading, title);
  return scrim;
}

QWidget* CookPlayPage::startCard() {
  QString mode;
  if (args_.mode == CookMode::endless)
    mode = QStringLiteral("Endless: five missed orders end the run.\n");
  if (args_.mode == CookMode::daily) {
    mode = QStringLiteral("Daily kitchen ") + QString::fromStdString(args_.day) +
           QStringLiteral(".\n");
  }
  auto* row = new QWidget();
  auto* buttons = new QHBoxLayout(row);
  buttons->setAlignment(Qt::AlignCenter);
  // Start goes through restart, so the simulation made in the constructor only stands behind the
  // start card and play begins with a new one.
  buttons->addWidget(cookButton(
      QStringLiteral("Start"), "cook-start", [this] { restart(); }, row));
  return overlay(QString::fromStdString(level_->name), mode + QString::fromUtf8(kHelp), row);
}

QWidget* CookPlayPage::pauseCard() {
  auto* row = new QWidget();
  auto* buttons = new QHBoxLayout(row);
  buttons->setAlignment(Qt::AlignCenter);
  buttons->addWidget(cookButton(
      QStringLiteral("Resume"), "cook-resume", [this] { togglePause(); }, row));
  buttons->addWidget(cookButton(
      QStringLiteral("Restart"), "cook-restart", [this] { restart(); }, row, false));
  buttons->addWidget(cookButton(
      QStringLiteral("Settings"), "cook-open-settings", [this] { openSettings(); }, row, false));
  return overlay(QStringLiteral("Paused"), QString(), row);
}

QWidget* CookPlayPage::resultCard() {
  auto* box = new QWidget();
  auto* lines = new QVBoxLayout(box);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  if (args_.mode == CookMode::campaign) {
    const int stars = level_->starsFor(sim_->score);
    auto* row = cookLabel(QString(), box, 40, false, kCookAmber);
    QString text;
    // Three characters in any case: a result of 2 gives two filled stars and one hollow.
    for (int i = 0; i < 3; ++i) text += i < stars ? QChar(0x2605) : QChar(0x2606);
    row->setText(text);
    row->setAlignment(Qt::AlignCenter);
    ui::identify(row, "cook-result-stars");
    row->setAccessibleName(QStringLiteral("%1 of 3 stars").arg(stars));
    lines->addWidget(row);
  }
  auto* score = wrapped(
      cookLabel(QStringLiteral("Score %1   Best %2").arg(sim_->score).arg(best()), box, 16, true));
  ui::identify(score, "cook-result-score");
  lines->addWidget(score);
  auto* served = wrapped(cookLabel(
      QStringLiteral("Served %1   Missed %2").arg(sim_->served).arg(sim_->missed), box, 15));
  ui::identify(served, "cook-result-served");
  lines->addWidget(served);
  if (!unlockNote_.isEmpty()) {
    auto* note = wrapped(cookLabel(unlockNote_, box, 15, true, kCookAmber));
    ui::identify(note, "cook-result-note");
    ui::announce(note, unlockNote_);
    lines->addWidget(note);
  }
  auto* row = new QWidget(box);
  auto* buttons = new QHBoxLayout(row);
  buttons->setAlignment(Qt::AlignCenter);
  const bool hasNext = next() != nullptr;
  if (hasNext) {
    buttons->addWidget(cookButton(
        QStringLiteral("Next level"), "cook-next", [this] { goNext(); }, row));
  }
  // A daily run gets neither this button nor Next level, since next is null outside the campaign,
  // so Levels is the one button on its card.
  if (args_.mode != CookMode::daily) {
    buttons->addWidget(cookButton(
        QStringLiteral("Play again"), "cook-again", [this] { restart(); }, row, !hasNext));
  }
  buttons->addWidget(cookButton(
      QStringLiteral("Levels"), "cook-levels", [this] { close(); }, row, false));
  lines->addWidget(row);
  return overlay(
      args_.mode == CookMode::endless ? QStringLiteral("Run over") : QStringLiteral("Service over"),
      QString(), box);
}

QWidget* CookPlayPage::touchButtons() {
  auto* box = new QWidget(playArea_);
  ui::identify(box, "cook-touch");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // A retired button has no parent and is deleted later, so it may outlive the page; its callback
  // then finds this pointer null and does nothing.
  const QPointer<CookPlayPage> self(this);
  // The outer lambda captures by reference and is used only inside this function. The callback it
  // hands to the button holds copies, as it runs long after.
  const auto hold = [&](const char* letter, std::function<void(CookControls&, bool)> set) {
    return new CookHoldButton(
        QString::fromLatin1(letter),
        [self, set = std::move(set)](bool held) {
          if (self) set(*self->controls_, held);
        },
        box);
  };
  auto* extra = new QVBoxLayout();
  extra->setSpacing(10);
  extra->addStretch(1);
  if (level_->throwing)
    extra->addWidget(hold("T", [](CookControls& c, bool v) { c.setTouchThrow(v); }));
  if (level_->dash) extra->addWidget(hold("D", [](CookControls& c, bool v) { c.setTouchDash(v); }));
  auto* main = new QVBoxLayout();
  main->setSpacing(12);
  main->addWidget(hold("B", [](CookControls& c, bool v) { c.setTouchB(v); }), 0, Qt::AlignRight);
  main->addWidget(hold("A", [](CookControls& c, bool v) { c.setTouchA(v); }), 0, Qt::AlignRight);
  // The order is mirrored so that A and B lie at the outer edge of the screen on either side.
  if (CookSettings::oneHand() == 1) {
    row->addLayout(main);
    row->addLayout(extra);
  } else {
    row->addLayout(extra);
    row->addLayout(main);
  }
  return box;
}

void CookPlayPage::close() {
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popIfTopHolds(this);
}

void CookPlayPage::goNext() {
  // Worked out again at the press, so the answer fits the progress of now and not of when the card
  // was built.
  const CookLevel* following = next();
  ui::Navigator* navigator = ui::Navigator::of(this);
  if (following == nullptr || navigator == nullptr) return;
  ui::Route* top = navigator->top();
  // The route is replaced only while its view is this page or holds it; otherwise the press would
  // swap out some other screen on top.
  if (top == nullptr || top->view() == nullptr ||
      (top->view() != this && !top->view()->isAncestorOf(this))) {
    return;
  }
  // Difficulty and bot carry over, and the day stays empty because the next level is a campaign
  // run. The id is copied before replace, which may take this page down.
  Args nextArgs{following->id, args_.difficulty, CookMode::campaign, args_.bot, {}};
  navigator->replace(*top, route(std::move(nextArgs), env_));
}

void CookPlayPage::openSettings() {
  ui::Navigator* navigator = ui::Navigator::of(this);
  if (navigator == nullptr) return;
  const base::LifetimeToken alive = guard_.token();
  // The lambda captures nothing on purpose: captures live in the lambda object, which is gone once
  // this function returns, while parameters are copied into the coroutine and last through the
  // wait.
  auto waiting = [](ui::Navigator* nav, base::LifetimeToken alive,
                    CookPlayPage* page) -> QCoro::Task<> {
    co_await nav->pushAndWait(cookSettingsRoute());
    // Changed settings take effect on this page's next build.
    if (alive) page->rebuild();
  };
  base::runDetached(waiting(navigator, alive, this), "cook settings");
}

}  // namespace qv::games::cook
