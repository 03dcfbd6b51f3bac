/*
 * Runs one player's view of a two-chef match. Each ticker frame goes through frameStep(), which
 * rebinds to the controller's current runner, takes in snapshots and events, settles the status
 * and calls rebuild() when the state to show differs from the state last built. Input goes the
 * other way: Qt events fill the controls, and the runner pulls them through the input source that
 * bind() installs. The host draws the simulation as it stands, while the guest draws predicted and
 * interpolated positions through painter hooks. The simulation belongs to the runner, so a change
 * of runner needs bind() and then rebuild() before anything is drawn.
 */
#include "games_engine_cook/ui/cook_coop_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/frame_ticker.h"
#include "base/ui/navigator.h"
#include "games_art/cook/cook_art.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/controls/cook_controls.h"
#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/ui/cook_hud.h"
#include "games_engine_cook/ui/cook_keyboard.h"
#include "games_engine_cook/ui/cook_settings_page.h"
#include "games_engine_cook/ui/cook_widgets.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/realtime_sim.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/sounds/game_sounds.h"

namespace qv::games::cook {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The dark veil behind a card.
class Scrim : public QWidget {
 public:
  explicit Scrim(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The colour is ARGB: alpha 0xCC is 204 of 255, so a fifth of the kitchen still shows through.
    p.fillRect(rect(), QColor::fromRgba(0xCC000000));
  }
};

QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

Bytes bytesOf(const CookInput& input) {
  const auto encoded = input.encode();
  return Bytes(encoded.begin(), encoded.end());
}

// The toast of an event kind, or null.
const char* toastOf(int kind) {
  switch (kind) {
    case 4:
      return "Burnt!";
    case 5:
      return "Served!";
    case 6:
      return "Not on the list";
    case 7:
      return "New order";
    case 8:
      return "Order missed";
    case 10:
      return "Fire! Grab the extinguisher";
    case 11:
      return "Fire out";
    case 15:
      return "Item lost";
    default:
      return nullptr;
  }
}

// Gives nothing for a missing map, a map that is no object, an absent key or a number stored as a
// float, so callers can fall back to the simulation's own count with value_or().
std::optional<std::int64_t> intIn(const std::optional<Json>& map, const char* key) {
  if (!map || !map->is_object()) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// One long side is enough: 18 by 8 counts as large. boardRect() gives such a level the whole board
// area instead of fitting its shape.
bool largeLevel(const CookLevel& level) {
  return level.width >= 18 || level.height >= 12;
}

}  // namespace

// Null both without a runner and for a runner of another kind of simulation, so sim_ can be null
// while runner_ is set. The pointer is borrowed from the runner and must not outlive it.
CookSim* cookSimOf(RealtimeSessionRunner* runner) {
  return runner ? dynamic_cast<CookSim*>(&runner->sim()) : nullptr;
}

CookCoopView::CookCoopView(const GameViewContext& context, CookScreenEnv env, QWidget* parent)
    : QWidget(parent), context_(context), env_(env) {
  ui::identify(this, "cook-coop-view");
  setAccessibleName(QStringLiteral("Cook"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#cook-coop-view{background:#2B2A33;}"));
  GamesController& controller = context_.controller();
  // The gaps in env_ are filled before anything below is built, because the clock, scheduler and
  // sounds are handed on by reference to the controls, audio and ticker.
  if (env_.clock == nullptr) env_.clock = &controller.clock();
  if (env_.scheduler == nullptr) env_.scheduler = &controller.scheduler();
  if (env_.system == nullptr) {
    // Static, so the address kept in env_ stays valid however long the view lives, and views
    // without a platform sound share the one object.
    static SilentSystemSounds silent;
    env_.system = &silent;
  }
  clockStartMs_ = env_.clock->monotonicMs();
  keyboard_ = std::make_unique<CookKeyboard>(this);
  controls_ = std::make_unique<CookControls>(*env_.clock, keyboard_->held());
  GamesController* games = &controller;
  audio_ =
      std::make_unique<CookAudio>([games] { return CookSettings::muted() || games->soundMuted; },
                                  *env_.clock, *env_.system, env_.audio);
  // The ticker reports milliseconds and frames are counted in whole microseconds: 16.667 ms
  // becomes 16667.
  ticker_ = std::make_unique<ui::FrameTicker>(
      this, *env_.scheduler, *env_.clock, [this](double ms) { onTicker(std::llround(ms * 1000)); });
  ticker_->setManual(env_.manualFrames);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  board_ = new QWidget(this);
  ui::identify(board_, "cook-coop-board");
  // Without this attribute Qt would turn touches into synthesized mouse events, and pointer()
  // drops those.
  board_->setAttribute(Qt::WA_AcceptTouchEvents);
  board_->installEventFilter(this);
  world_ = new CookWorldView(repaint_, board_);
  world_->installEventFilter(this);
  column->addWidget(board_, 1);

  controllerSub_ = context_.listen([this] { sync(); });
  // Called directly, since sync() returns early when there is no runner and would leave the view
  // without its waiting message.
  bind(controller.realtimeRunner());
  rebuild();
}

CookCoopView::~CookCoopView() {
  // The runner's input source holds a token of this guard: once it is gone
  // the runner gets no input from here, and nothing here touches it.
  guard_.invalidate();
  controllerSub_.cancel();
  audio_->dispose();
  ticker_->stop();
  // The touch buttons call into controls_. As child widgets they would otherwise be deleted by the
  // base destructor, after the members are gone.
  delete touch_;
  touch_ = nullptr;
}

// Milliseconds since the view was made. Toasts, the pending item, the friend's absence and the
// interpolator all use this scale, so their times can be compared.
std::int64_t CookCoopView::nowMs() const {
  return env_.clock->monotonicMs() - clockStartMs_;
}

bool CookCoopView::isHost() const {
  return context_.controller().isHost();
}

// The result is kept to 0 or 1, so that 1 - ownIndex() is a valid chef as well. A player who is
// not in the list counts as 0, and a third entry at position 2 is cut to 1.
int CookCoopView::ownIndex() const {
  if (sim_ == nullptr) return 0;
  const std::string self = context_.controller().selfId();
  const auto& players = sim_->players();
  const auto it = std::find(players.begin(), players.end(), self);
  return it == players.end() ? 0 : std::min<int>(static_cast<int>(it - players.begin()), 1);
}

// Endless and timed play of the same level keep separate bests. record() writes under this key and
// resultCard() reads under it, so both must go through here.
std::string CookCoopView::bestKey() const {
  if (sim_ == nullptr) return {};
  return sim_->endless() ? cookEndlessKey(sim_->level().id) : cookBestKey(sim_->level().id);
}

// Every frame, togglePause(), startCover() and stopCover() call this first, so that they act on
// the runner the controller has now and not on one it has let go of.
void CookCoopView::sync() {
  GamesController& controller = context_.controller();
  RealtimeSessionRunner* current = controller.realtimeRunner();
  // A new match may get its runner where the last one was: the session
  // tells them apart.
  if (current == runner_ && (current == nullptr || controller.sessionId() == boundSession_)) return;
  bind(current);
  rebuild();
}

// Clears what belongs to one match and hooks the view into the new runner. It leaves the widgets
// alone: the painter and the HUD still refer to the old simulation until the caller runs
// rebuild().
void CookCoopView::bind(RealtimeSessionRunner* runner) {
  runner_ = runner;
  sim_ = cookSimOf(runner);
  boundSession_ = context_.controller().sessionId();
  interpolator_.clear();
  lastSnapshotCount_ = -1;
  // -1 means no starting point yet: consumeEvents() then skips the events it finds and only notes
  // the last number.
  lastEventSeq_ = -1;
  eventsTaken_ = 0;
  resultRecorded_ = false;
  holdingForReady_ = false;
  readyAsked_ = false;
  pending_.reset();
  if (runner_ != nullptr) {
    // The token is copied into the source, so the check works even after the view is gone. The
    // runner then gets empty bytes and `this` is not touched.
    const base::LifetimeToken alive = guard_.token();
    runner_->inputSource = [this, alive]() -> Bytes {
      if (!alive) return {};
      return localInput();
    };
    const Bytes idle = bytesOf(CookInput{});
    // Encoded once and captured by value, so the idle input needs nothing from the view.
    runner_->idleInput = [idle] { return idle; };
  }
  coverBot_.reset();
  friendAwaySinceMs_ = -1;
  friendBack_ = false;
  offerCover_ = false;
}

// Runs when the runner asks for input, not once per frame. Bit 1 is the grab button, and only its
// change from up to down marks a pending item, so holding it does not restart the mark. The host
// needs no guess, as its own simulation is the one that counts.
std::vector<std::uint8_t> CookCoopView::localInput() {
  const CookInput input = controls_->read(ownIndex(), sim_);
  const bool grab = (input.buttons & 1) != 0;
  if (grab && !grabWasDown_ && !isHost()) markPending();
  grabWasDown_ = grab;
  return bytesOf(input);
}

// Guesses the outcome of a grab so that the guest sees it before the host answers. The guess only
// changes what is drawn, never the simulation, and it ends with a matching event or after
// kPendingMs.
void CookCoopView::markPending() {
  if (sim_ == nullptr) return;
  const int own = ownIndex();
  const int cell = sim_->predictedTarget(own);
  const CookLevel& level = sim_->level();
  // The target is negative when the chef faces nothing usable, and the upper bound keeps the index
  // inside the tile map.
  if (cell < 0 || cell >= static_cast<int>(level.tiles.size())) return;
  const int tile = level.tiles[cell];
  // Only stations where slot 0 is a plain item can be guessed. On a rack, for instance, slot 0 is
  // the number of plates.
  if (tile != kCounter && tile != kBoard && tile != kAssembly && tile != kHatch) return;
  // What the host last said the chef holds, and what lies there.
  const int held = sim_->chefs[own].held;
  const int slot = sim_->slotOf(cell, 0);
  const bool holding = held != kNoItem;
  const bool lying = slot != kNoItem && slot >= 0;
  // Exactly one side may be full. A tomato in hand over an empty counter is shown lying there, and
  // empty hands at a counter with lettuce mark the lettuce. With both full or both empty there is
  // no simple move to show.
  if (holding == lying) return;
  pending_ = Pending{cell, holding ? held : slot};
  pendingUntilMs_ = nowMs() + kPendingMs;
  if (!context_.controller().soundMuted) {
    try {
      env_.system->click();
    } catch (...) {
      // A failing platform sound is not the match's problem.
    }
  }
}

void CookCoopView::consumeEvents(const CookSim& sim, std::int64_t now) {
  const std::vector<CookEvent>& events = sim.events();
  for (const CookEvent& event : events) {
    if (lastEventSeq_ < 0) continue;
    const int seq = event.seq & 0xFFFF;
    // Sequence numbers wrap at 16 bits, so the distance is taken modulo 65536. After 65535 the
    // number 0 gives 1 and is new; after 10 the number 8 gives 65534, which is in the upper half
    // and so counts as old.
    const int d = (seq - lastEventSeq_) & 0xFFFF;
    // Already consumed, or older.
    if (d == 0 || d >= 32768) continue;
    lastEventSeq_ = seq;
    ++eventsTaken_;
    audio_->onEvent(sim, event);
    // Kinds 0 and 1 at the guessed cell are the real outcome of the grab, so the guess gives way
    // to what the simulation now holds.
    if (pending_ && pending_->cell == event.value && (event.kind == 0 || event.kind == 1)) {
      pending_.reset();
    }
    // There is one toast at a time: when several events arrive in a frame, the last one with a
    // text wins and restarts the time.
    if (const char* text = toastOf(event.kind)) {
      toast_ = QString::fromUtf8(text);
      toastUntilMs_ = now + kToastMs;
    }
  }
  // What was there when the view bound is never toasted or sounded.
  if (lastEventSeq_ < 0) {
    if (!events.empty()) {
      lastEventSeq_ = events.back().seq & 0xFFFF;
    } else if (runner_ != nullptr) {
      // An empty list still needs a starting point. With 65535 the first event, numbered 0, is at
      // distance 1 and is not lost.
      lastEventSeq_ = 65535;
    }
  }
}

bool CookCoopView::matchOver() const {
  return context_.controller().finished() || (runner_ != nullptr && runner_->finished());
}

// Only the host can put a bot in the friend's place, so only the host keeps this clock. The
// absence must last kCoverOfferMs without a break; one frame with the friend present starts it
// again.
void CookCoopView::watchFriend(std::int64_t now) {
  if (runner_ == nullptr || !isHost() || matchOver()) return;
  // A friend still reading the controls is not away.
  const bool away = (runner_->peerPaused() && runner_->peerWhy() != "ready") || runner_->stale();
  // While the bot cooks there is nothing left to offer. Only friendBack_ is kept up to date, and
  // it can fall back to false if the friend drops out again before the chef is handed over.
  if (coverBot_) {
    if (away == friendBack_) friendBack_ = !away;
    return;
  }
  if (away) {
    if (friendAwaySinceMs_ < 0) friendAwaySinceMs_ = now;
    offerCover_ = now - friendAwaySinceMs_ >= kCoverOfferMs;
  } else if (friendAwaySinceMs_ >= 0) {
    friendAwaySinceMs_ = -1;
    offerCover_ = false;
  }
}

// The order is the priority: a finished match beats any pause, and the player's own pause beats
// the friend's. With a cover bot in place the friend's pause or silence no longer stops the
// kitchen, so both are passed over.
RealtimeStatus CookCoopView::computeStatus() const {
  if (runner_ == nullptr) return RealtimeStatus::running;
  if (runner_->finished()) return RealtimeStatus::finished;
  if (runner_->paused()) return RealtimeStatus::localPaused;
  if (runner_->autoPaused()) return RealtimeStatus::autoPaused;
  if (!runner_->hasPeerCover()) {
    if (runner_->peerPaused()) return RealtimeStatus::peerPaused;
    if (runner_->stale()) return RealtimeStatus::reconnecting;
  }
  return RealtimeStatus::running;
}

// Uses the status_ settled by the last frame and does not work it out again. Without a runner
// computeStatus() also answers running, hence the separate null check.
bool CookCoopView::running() const {
  return runner_ != nullptr && runner_->started() && !matchOver() &&
         status_ == RealtimeStatus::running;
}

// Called on each frame but stores one score per binding. It waits for the controller to finish,
// because the agreed result, which takes precedence over the local score, is read from there. The
// flag is also part of Shown, so setting it redraws the result card with the new best.
void CookCoopView::record() {
  if (sim_ == nullptr || resultRecorded_ || !context_.controller().finished()) return;
  resultRecorded_ = true;
  const std::int64_t score =
      intIn(context_.controller().realtimeResult(), "score").value_or(sim_->score);
  GameBests::record(bestKey(), score);
}

void CookCoopView::onTicker(std::int64_t elapsedUs) {
  // The step comes before the signal, so that everything listening to repaint_ draws this frame's
  // state and not the last one's.
  frameStep(elapsedUs);
  repaint_.emit();
}

void CookCoopView::frameStep(std::int64_t elapsedUs) {
  // A clock that went back counts as no time.
  const double seconds = std::max<std::int64_t>(0, elapsedUs - lastElapsedUs_) / 1e6;
  lastElapsedUs_ = elapsedUs;
  games_art::CookArt::time = static_cast<double>(elapsedUs) / 1e6;
  sync();
  // A match that started under a card nobody had time to read held nobody
  // to its clock: the kitchen waits at its first ticks for "Ready". A view
  // made later in the match does not hold it again.
  if (runner_ != nullptr && sim_ != nullptr && runner_->started() && !readyAsked_) {
    // Set even when the hold below is skipped, so that each match is asked once, at the first
    // frame after its start.
    readyAsked_ = true;
    if (!matchOver() && sim_->currentTick() < kReadyHoldTicks) {
      holdingForReady_ = true;
      context_.controller().setRealtimePaused(true, "ready");
    }
  }
  // The pause can also be lifted by another route, or the match can end during it. The flag must
  // follow, or the Ready card would stay over a running kitchen.
  if (holdingForReady_ && (runner_ == nullptr || !runner_->paused() || matchOver())) {
    holdingForReady_ = false;
  }
  if (runner_ != nullptr && sim_ != nullptr) {
    const std::int64_t now = nowMs();
    if (!isHost()) {
      sim_->decayCorrection(seconds);
      const int snapshots = runner_->snapshotsApplied();
      // A new point is pushed only when the count has moved. Several snapshots between two frames
      // give one point, the latest. Pushing on every frame would record the friend as standing
      // still between snapshots.
      if (snapshots != lastSnapshotCount_) {
        lastSnapshotCount_ = snapshots;
        const CookChef& friendChef = sim_->chefs[1 - ownIndex()];
        interpolator_.push(static_cast<double>(now), friendChef.x, friendChef.y);
      }
    }
    consumeEvents(*sim_, now);
    // Worked out afresh, because status_ still has the value of the last frame at this point.
    if (computeStatus() == RealtimeStatus::running && !matchOver()) {
      audio_->observe(*sim_, false);
    }
    watchFriend(now);
    if (pending_ && pendingUntilMs_ < now) pending_.reset();
    if (!toast_.isEmpty() && toastUntilMs_ < now) toast_.clear();
    status_ = computeStatus();
    record();
  }
  // All the state above is settled before this comparison, so several changes in one frame cost
  // one rebuild.
  if (!built_ || !(shownNow() == *built_)) rebuild();
}

// The host draws the simulation's own position. The guest draws its own chef where prediction puts
// it, and the friend a little in the past, between known snapshots. Without enough points to
// interpolate, the last known position is used.
std::array<double, 2> CookCoopView::chefPosition(int chef) const {
  if (sim_ == nullptr) return {0, 0};
  const int i = chef == 1 ? 1 : 0;
  const CookChef& authoritative = sim_->chefs[i];
  if (isHost()) return {static_cast<double>(authoritative.x), static_cast<double>(authoritative.y)};
  if (i == ownIndex()) {
    const auto [x, y] = sim_->ownRender(i);
    return {x, y};
  }
  const double delay = runner_ != nullptr ? runner_->renderDelayMs() : 100;
  // At 5000 ms with a delay of 100 ms this asks for the position at 4900 ms, which usually lies
  // between two received points and so needs no guessing ahead.
  if (const auto at = interpolator_.at(static_cast<double>(nowMs()) - delay)) return *at;
  return {static_cast<double>(authoritative.x), static_cast<double>(authoritative.y)};
}

// The number comes from the other player's device, so a missing, non-integer or out of range value
// falls back to look 0. Valid looks are 0 to 11.
int CookCoopView::friendSkin() const {
  const Json extras = context_.controller().peerExtras("cook");
  const auto it = extras.find("skin");
  if (it == extras.end() || !it->is_number_integer()) return 0;
  const std::int64_t skin = it->get<std::int64_t>();
  return skin >= 0 && skin <= 11 ? static_cast<int>(skin) : 0;
}

int CookCoopView::skinOf(int chef) const {
  const int own = ownIndex();
  const int mine = CookProgress::chosenSkin();
  const int theirs = friendSkin();
  const int look = chef == own ? mine : theirs;
  // Two chefs in one look could not be told apart (and both start in the
  // blue one): chef 2 then wears orange, or blue when the look is orange.
  if (mine == theirs && chef == 1) return look == 1 ? 0 : 1;
  return look;
}

void CookCoopView::togglePause() {
  sync();
  if (runner_ == nullptr || !runner_->started() || matchOver()) return;
  // During the ready hold the pause key means Ready. A plain toggle would lift the pause but leave
  // holdingForReady_ set until the next frame.
  if (holdingForReady_) {
    ready();
    return;
  }
  context_.controller().setRealtimePaused(!runner_->paused());
}

void CookCoopView::ready() {
  if (!holdingForReady_) return;
  holdingForReady_ = false;
  context_.controller().setRealtimePaused(false);
  rebuild();
}

// Puts a bot in the other chef's seat, on the host only. The bot is shared between the runner's
// source and coverBot_: the source steps it, and coverBot_ tells the view that a cover is active.
void CookCoopView::startCover() {
  sync();
  if (runner_ == nullptr || sim_ == nullptr || !isHost() || matchOver()) return;
  auto bot = std::make_shared<CookBot>(1 - ownIndex(), sim_->seed());
  bot->reset();
  // The source keeps what it needs itself: the kitchen lives as long as
  // the runner that calls it.
  CookSim* sim = sim_;
  runner_->setPeerCover([bot, sim] { return bytesOf(bot->step(*sim)); });
  coverBot_ = std::move(bot);
  rebuild();
}

// An empty function takes the bot's source away. The absence clock is cleared too, so if the
// friend is gone again the offer comes back only after the full wait.
void CookCoopView::stopCover() {
  sync();
  if (runner_ != nullptr) runner_->setPeerCover({});
  coverBot_.reset();
  friendAwaySinceMs_ = -1;
  friendBack_ = false;
  offerCover_ = false;
  rebuild();
}

// Holds everything that decides which widgets rebuild() makes. A new condition there needs a field
// here as well, or frameStep() will not notice that it changed.
CookCoopView::Shown CookCoopView::shownNow() const {
  Shown s;
  s.runner = runner_;
  s.status = status_;
  s.finished = context_.controller().finished();
  s.recorded = resultRecorded_;
  s.toast = toast_;
  s.covering = coverBot_ != nullptr;
  s.friendBack = friendBack_;
  s.offerCover = offerCover_;
  s.touch = controls_->touchSeen();
  if (runner_ != nullptr) {
    s.started = runner_->started();
    s.holding = holdingForReady_;
    s.peerHolding = runner_->peerPaused() && runner_->peerWhy() == "ready";
    s.relayed = runner_->relayed();
    s.shaky = runner_->degraded();
    s.shedding = runner_->shedLevel() > 0;
  }
  return s;
}

// Takes the pointer by reference and nulls it, so layoutBoard() skips the widget from then on.
// Taking it off its parent at once also keeps it out of watchPointers(), although it is deleted
// only later.
void CookCoopView::retire(QWidget*& widget) {
  if (widget == nullptr) return;
  // Deleted later: the widget may hold the button whose press got us here.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
  widget = nullptr;
}

// Throws away the widgets that depend on state and makes them anew, while board_ and world_ stay.
// The state is noted first, so the next frame compares against what this build was made from.
void CookCoopView::rebuild() {
  ++builds_;
  built_ = shownNow();
  games_art::CookArt::reduceMotion = CookSettings::reduceMotion();
  games_art::CookArt::highContrast = CookSettings::highContrast();
  auto* column = static_cast<QVBoxLayout*>(layout());
  for (QWidget** w : {&message_, &emotes_, &touch_, &toastChip_, &chips_, &cover_, &overlay_}) {
    retire(*w);
  }
  QWidget* oldHud = hud_;
  hud_ = nullptr;
  if (runner_ == nullptr || sim_ == nullptr) {
    // The painter refers to the simulation, so it has to go when there is none to draw.
    world_->setPainter(nullptr);
    board_->hide();
    if (oldHud) retire(oldHud);
    message_ = new CookMessage(QStringLiteral("Getting the kitchen ready..."), this);
    column->insertWidget(0, message_, 1);
    message_->show();
    updateGeometry();
    return;
  }
  board_->show();
  const int own = ownIndex();
  CookHud::Actions actions;
  GamesController* games = &context_.controller();
  actions.close = [games] { games->leave(); };
  actions.pause = [this] { togglePause(); };
  hud_ = new CookHud(*sim_, repaint_, own, runner_->paused(), std::move(actions), this);
  column->insertWidget(0, hud_);
  hud_->show();
  if (oldHud) retire(oldHud);

  CookWorldPainter::Hooks hooks;
  // Only the guest needs hooks, since its simulation trails the host's. They give the painter
  // smoothed positions, predicted chefs and targets, and the pending item.
  if (!isHost()) {
    CookSim* sim = sim_;
    hooks.chefPos = [this](int chef) { return chefPosition(chef); };
    hooks.chefOf = [sim](int chef) { return sim->predictedChef(chef); };
    hooks.targetOf = [sim](int chef) { return sim->predictedTarget(chef); };
    hooks.pending = [this]() -> std::optional<CookWorldPainter::Pending> {
      if (!pending_) return std::nullopt;
      return CookWorldPainter::Pending{pending_->cell, pending_->item};
    };
  }
  // The painter keeps referring to this simulation and must be replaced after every bind(). It
  // also reports each chef's place on screen to the controls as it draws.
  world_->setPainter(std::make_unique<CookWorldPainter>(
      *sim_, own, camera_,
      [this](int chef, QPointF at) { controls_->setChefScreen(chef, at.x(), at.y()); },
      [this](int chef) { return skinOf(chef); }, std::move(hooks)));

  if (running()) {
    emotes_ = new CookEmoteBar(*controls_, board_);
    if (controls_->touchSeen()) touch_ = touchButtons();
  }
  if (!toast_.isEmpty()) {
    auto* chip = new CookChip(toast_, board_);
    ui::identify(chip, "cook-toast");
    ui::announce(chip, toast_);
    toastChip_ = chip;
  }
  if (runner_->started()) chips_ = linkChips();
  if (coverBot_) cover_ = coverBar();
  overlay_ = stateCard();
  for (QWidget* w : {emotes_, touch_, toastChip_, chips_, cover_, overlay_}) {
    if (w) w->show();
  }
  // The widgets made above have no event filter yet. Installing it again on older ones is
  // harmless, as Qt keeps one entry per filter object.
  watchPointers(board_);
  updateGeometry();
  layoutBoard();
}

// Fits the level into the board area by width first and by height if that is too tall. A 12 by 6
// level in 1000 by 400 would need a height of 500, so it becomes 800 by 400 with 100 free on each
// side.
QRect CookCoopView::boardRect() const {
  const QRect area = board_->rect();
  if (sim_ == nullptr || largeLevel(sim_->level())) return area;
  // Small kitchens keep their shape, centred and shrunk to fit.
  const double cols = std::max(1, sim_->level().width);
  const double rows = std::max(1, sim_->level().height);
  double w = area.width();
  double h = w * rows / cols;
  if (h > area.height()) {
    h = area.height();
    w = h * cols / rows;
  }
  const int x = static_cast<int>(std::lround((area.width() - w) / 2));
  const int y = static_cast<int>(std::lround((area.height() - h) / 2));
  return QRect(x, y, static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

// Places each child that exists and raises it. The order of the raises is the stacking order, so
// the card comes last and covers the rest. Calling it again changes nothing, so every resize and
// layout request may do so.
void CookCoopView::layoutBoard() {
  const QRect r = boardRect();
  world_->setGeometry(r);
  if (emotes_) {
    emotes_->adjustSize();
    emotes_->move(r.topLeft());
    emotes_->raise();
  }
  if (touch_) {
    touch_->adjustSize();
    const QSize size = touch_->size();
    // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1. With
    // a left edge of 0, a width of 800 and buttons 200 wide, x is 799 + 1 - 16 - 200 = 584.
    const int x = CookSettings::oneHand() == 1 ? r.left() + 12 : r.right() + 1 - 16 - size.width();
    touch_->move(x, r.bottom() + 1 - 16 - size.height());
    touch_->raise();
  }
  if (toastChip_) {
    toastChip_->adjustSize();
    toastChip_->move(r.left() + (r.width() - toastChip_->width()) / 2, r.top() + 8);
    toastChip_->raise();
  }
  if (chips_) {
    chips_->adjustSize();
    chips_->move(r.right() + 1 - 8 - chips_->width(), r.top() + 8);
    chips_->raise();
  }
  if (cover_) {
    cover_->adjustSize();
    cover_->move(r.left() + (r.width() - cover_->width()) / 2,
                 r.bottom() + 1 - 12 - cover_->height());
    cover_->raise();
  }
  if (overlay_) {
    overlay_->setGeometry(r);
    overlay_->raise();
  }
}

// The HUD's height plus the level's shape at this width: 720 wide with a 12 by 6 level adds 360.
// The division is in whole numbers, and std::max keeps a zero width from dividing by zero.
int CookCoopView::heightForWidth(int width) const {
  const int hud = hud_ ? hud_->sizeHint().height() : 0;
  if (sim_ == nullptr) return std::max(240, hud);
  const CookLevel& level = sim_->level();
  return hud + width * std::max(1, level.height) / std::max(1, level.width);
}

QSize CookCoopView::sizeHint() const {
  return {720, heightForWidth(720)};
}

// Each line has its matching field in Shown, so a change in the connection leads to a rebuild.
// With nothing to report it returns null and no box is made.
QWidget* CookCoopView::linkChips() {
  QStringList lines;
  if (runner_->relayed())
    lines << QStringLiteral("Connection is relayed, the game may feel slower");
  if (runner_->degraded()) lines << QStringLiteral("Connection is shaky");
  if (runner_->shedLevel() > 0) lines << QStringLiteral("Sharing the line with your call");
  if (lines.isEmpty()) return nullptr;
  auto* box = new QWidget(board_);
  ui::identify(box, "cook-link-chips");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (const QString& line : lines) column->addWidget(new CookChip(line, box), 0, Qt::AlignRight);
  return box;
}

QWidget* CookCoopView::coverBar() {
  auto* bar = new QWidget(board_);
  ui::identify(bar, "cook-cover-bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  if (!friendBack_) {
    row->addWidget(new CookChip(QStringLiteral("A bot is cooking for your friend"), bar));
  } else {
    row->addWidget(new CookChip(QStringLiteral("Your friend is back"), bar));
    row->addWidget(cookButton(
        QStringLiteral("Give the chef back"), "cook-cover-stop", [this] { stopCover(); }, bar,
        false));
  }
  return bar;
}

// Builds the card inside a scroll area, so long text stays reachable on a small board. The `extra`
// widget may come without a parent: adding it to the layout hands it to the card, and it is
// deleted with the overlay.
QWidget* CookCoopView::overlay(const QString& title, const QString& body, QWidget* extra) {
  auto* scrim = new Scrim(board_);
  ui::identify(scrim, "cook-overlay");
  auto* outer = new QVBoxLayout(scrim);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* scroll = new QScrollArea(scrim);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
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
  auto* heading = wrapped(cookLabel(title, card, 22, true));
  ui::identify(heading, "cook-card-title");
  heading->setAccessibleName(title);
  lines->addWidget(heading);
  if (!body.isEmpty()) {
    auto* text = wrapped(cookLabel(body, card, 14));
    ui::identify(text, "cook-card-body");
    lines->addWidget(text);
  }
  if (extra) lines->addWidget(extra);
  centre->addWidget(card, 0, Qt::AlignCenter);
  scroll->setWidget(holder);
  outer->addWidget(scroll);
  ui::announce(heading, title);
  return scrim;
}

// Picks the one card for the current state, or null while the kitchen runs. The checks are
// ordered: a finished match comes before the start check, and both come before any pause.
// rebuild() calls this only with a runner and a simulation present.
QWidget* CookCoopView::stateCard() {
  if (context_.controller().finished()) return resultCard();
  if (!runner_->started()) return introCard();
  // The row is made without a parent and passes to the card through overlay(). When no button is
  // wanted it stays null, and overlay() then adds nothing.
  const auto buttons = [](QWidget*& row) {
    row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setAlignment(Qt::AlignCenter);
    return line;
  };
  // Has to come before the switch: the hold is a local pause as well and would otherwise show the
  // plain Paused card.
  if (holdingForReady_) {
    QWidget* row = nullptr;
    QHBoxLayout* line = buttons(row);
    line->addWidget(cookButton(
        QStringLiteral("Ready"), "cook-ready", [this] { ready(); }, row));
    return overlay(QString::fromStdString(sim_->level().name), introText(false), row);
  }
  switch (status_) {
    case RealtimeStatus::localPaused: {
      QWidget* row = nullptr;
      QHBoxLayout* line = buttons(row);
      line->addWidget(cookButton(
          QStringLiteral("Resume"), "cook-resume", [this] { togglePause(); }, row));
      line->addWidget(cookButton(
          QStringLiteral("Settings"), "cook-open-settings", [this] { openSettings(); }, row,
          false));
      return overlay(QStringLiteral("Paused"), QString(), row);
    }
    case RealtimeStatus::peerPaused: {
      const std::string& why = runner_->peerWhy();
      if (why == "ready") {
        return overlay(QStringLiteral("Waiting for your friend to get ready"), introText(false),
                       nullptr);
      }
      const QString title = why == "voice" ? QStringLiteral(
                                                 "Paused so your friend's call audio "
                                                 "stays clear")
                            : why == "slow" ? QStringLiteral("Connection too slow, paused")
                                            : QStringLiteral("Your friend paused");
      return overlay(title, QString(), nullptr);
    }
    case RealtimeStatus::autoPaused: {
      const QString title = runner_->autoWhy() == "voice"
                                ? QStringLiteral("Paused so the call audio stays clear")
                                : QStringLiteral("Connection too slow, paused");
      return overlay(title, QStringLiteral("It continues by itself when the line is better."),
                     nullptr);
    }
    case RealtimeStatus::reconnecting: {
      QWidget* row = nullptr;
      if (offerCover_) {
        QHBoxLayout* line = buttons(row);
        line->addWidget(cookButton(
            QStringLiteral("Let a bot cook for them"), "cook-cover-start", [this] { startCover(); },
            row));
      }
      return overlay(QStringLiteral("Reconnecting..."), QString(), row);
    }
    case RealtimeStatus::running:
    case RealtimeStatus::finished:
      break;
  }
  return nullptr;
}

QString CookCoopView::introText(bool checking) const {
  const int own = ownIndex();
  const std::string_view word = cookDifficultyLabel(static_cast<int>(sim_->difficulty().value));
  // A string_view need not end in a zero byte, so its length is passed along.
  QString body = QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
  if (sim_->endless()) body += QStringLiteral(", endless");
  body += QStringLiteral(". You are Chef %1 (%2).\n")
              .arg(own + 1)
              .arg(own == 0 ? QStringLiteral("blue") : QStringLiteral("orange"));
  if (checking) body += QStringLiteral("Checking the connection to your friend...\n");
  body += QString::fromUtf8(kKeys);
  return body;
}

QWidget* CookCoopView::introCard() {
  return overlay(QString::fromStdString(sim_->level().name), introText(true), nullptr);
}

QWidget* CookCoopView::resultCard() {
  const std::optional<Json>& r = context_.controller().realtimeResult();
  const CookLevel& level = sim_->level();
  auto* box = new QWidget();
  auto* lines = new QVBoxLayout(box);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  // Here and below, the shared result comes first and the local simulation fills in what it lacks,
  // so the card is complete even without a result.
  const std::int64_t score = intIn(r, "score").value_or(sim_->score);
  const std::int64_t stars = intIn(r, "stars").value_or(level.starsFor(sim_->score));
  auto* row = cookLabel(QString(), box, 40, false, kCookAmber);
  QString text;
  // Two stars give two filled and one empty. A count outside 0 to 3 still draws three signs, and
  // the accessible name is clamped to match.
  for (int i = 0; i < 3; ++i) text += i < stars ? QChar(0x2605) : QChar(0x2606);
  row->setText(text);
  row->setAlignment(Qt::AlignCenter);
  ui::identify(row, "cook-result-stars");
  row->setAccessibleName(
      QStringLiteral("%1 of 3 stars").arg(std::clamp<std::int64_t>(stars, 0, 3)));
  lines->addWidget(row);
  const std::int64_t best = GameBests::of(bestKey());
  auto* scoreLine =
      wrapped(cookLabel(QStringLiteral("Score %1   Best %2").arg(score).arg(best), box, 16, true));
  ui::identify(scoreLine, "cook-result-score");
  lines->addWidget(scoreLine);
  const std::int64_t served = intIn(r, "served").value_or(sim_->served);
  const std::int64_t missed = intIn(r, "missed").value_or(sim_->missed);
  auto* servedLine =
      wrapped(cookLabel(QStringLiteral("Served %1   Missed %2").arg(served).arg(missed), box, 15));
  ui::identify(servedLine, "cook-result-served");
  lines->addWidget(servedLine);
  if (sim_->competitive()) {
    const int target = level.stars.back();
    if (target > 0) {
      auto* team =
          wrapped(cookLabel(QStringLiteral("Team target for 3 stars: %1").arg(target), box, 15));
      ui::identify(team, "cook-result-target");
      lines->addWidget(team);
    }
    std::array<std::int64_t, 2> tips{sim_->tips[0], sim_->tips[1]};
    if (r && r->is_object()) {
      const auto it = r->find("tips");
      if (it != r->end() && it->is_array() && it->size() == 2) {
        for (int i = 0; i < 2; ++i) {
          const Json& entry = (*it)[static_cast<std::size_t>(i)];
          // A list of two replaces both local tips. An entry that is not an integer then shows as
          // 0 and does not fall back to the simulation's value.
          tips[i] = entry.is_number_integer() ? entry.get<std::int64_t>() : 0;
        }
      }
    }
    const int mine = std::clamp(ownIndex(), 0, 1);
    auto* jar = wrapped(cookLabel(
        QStringLiteral("Your tip jar %1   Your friend %2").arg(tips[mine]).arg(tips[1 - mine]), box,
        15));
    ui::identify(jar, "cook-result-tips");
    lines->addWidget(jar);
  }
  return overlay(QStringLiteral("Service over"), QString(), box);
}

QWidget* CookCoopView::touchButtons() {
  auto* box = new QWidget(board_);
  ui::identify(box, "cook-touch");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The buttons are deleted later than they are replaced, so their callbacks check through this
  // pointer that the view still exists.
  const QPointer<CookCoopView> self(this);
  const auto hold = [&](const char* letter, std::function<void(CookControls&, bool)> set) {
    return new CookHoldButton(
        QString::fromLatin1(letter),
        [self, set = std::move(set)](bool held) {
          if (self) set(*self->controls_, held);
        },
        box);
  };
  const CookLevel& level = sim_->level();
  auto* extra = new QVBoxLayout();
  extra->setSpacing(10);
  extra->addStretch(1);
  if (level.throwing) {
    extra->addWidget(hold("T", [](CookControls& c, bool v) { c.setTouchThrow(v); }));
  }
  if (level.dash) extra->addWidget(hold("D", [](CookControls& c, bool v) { c.setTouchDash(v); }));
  auto* main = new QVBoxLayout();
  main->setSpacing(12);
  main->addWidget(hold("B", [](CookControls& c, bool v) { c.setTouchB(v); }), 0, Qt::AlignRight);
  main->addWidget(hold("A", [](CookControls& c, bool v) { c.setTouchA(v); }), 0, Qt::AlignRight);
  // The main buttons sit on the outer edge, nearest the thumb. The order swaps here to match
  // layoutBoard(), which moves the whole box to the left for the same setting.
  if (CookSettings::oneHand() == 1) {
    row->addLayout(main);
    row->addLayout(extra);
  } else {
    row->addLayout(extra);
    row->addLayout(main);
  }
  return box;
}

void CookCoopView::openSettings() {
  ui::Navigator* navigator = ui::Navigator::of(this);
  if (navigator == nullptr) return;
  const base::LifetimeToken alive = guard_.token();
  // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
  // while captures would live in the lambda object, which is gone before the settings page closes.
  // The token tells whether the view outlived the wait.
  auto waiting = [](ui::Navigator* nav, base::LifetimeToken alive,
                    CookCoopView* view) -> QCoro::Task<> {
    co_await nav->pushAndWait(cookSettingsRoute());
    // Changed settings take effect on the next build.
    if (alive) view->rebuild();
  };
  base::runDetached(waiting(navigator, alive, this), "cook settings");
}

bool CookCoopView::event(QEvent* e) {
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize) {
    // The base class goes first, so that the column layout has given board_ its new size before
    // the children are placed by it.
    const bool done = QWidget::event(e);
    layoutBoard();
    return done;
  }
  return QWidget::event(e);
}

void CookCoopView::keyPressEvent(QKeyEvent* e) {
  // Auto-repeat is left out, or holding Escape down would flip the pause back and forth.
  if (e->key() == Qt::Key_Escape && !e->isAutoRepeat()) {
    togglePause();
    e->accept();
    return;
  }
  // Movement and action keys are read from the held set on each tick.
  QWidget::keyPressEvent(e);
}

void CookCoopView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The view can be shown more than once but the ticker is started only the first time. Focus is
  // taken on each show, as key presses go to the focused widget.
  if (!shownOnce_) {
    shownOnce_ = true;
    ticker_->start();
  }
  setFocus(Qt::OtherFocusReason);
}

// Qt delivers an event to the innermost widget, so the filter has to sit on every descendant and
// not just on the root. Widgets added later need another call.
void CookCoopView::watchPointers(QWidget* root) {
  root->installEventFilter(this);
  for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
}

// Observes and lets events pass: the result comes from the base class, so buttons and chips still
// get their own presses and paints.
bool CookCoopView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == board_ && e->type() == QEvent::Resize) layoutBoard();
  if (watched == world_ && e->type() == QEvent::Paint) {
    // The kitchen of a runner the controller let go of may be gone: never
    // draw it, rebind first.
    GamesController& controller = context_.controller();
    if (controller.realtimeRunner() != runner_ || controller.sessionId() != boundSession_) {
      world_->setPainter(nullptr);
      // Put off until the event loop runs again, since sync() replaces widgets and that must not
      // happen inside a paint event. With `this` as context the call is dropped if the view goes
      // first.
      QTimer::singleShot(0, this, [this] { sync(); });
    }
  }
  pointer(watched, e);
  return QWidget::eventFilter(watched, e);
}

// Turns mouse and touch events into CookPointer calls in board coordinates, whichever child
// received them. A widget no longer under board_ is ignored, as mapTo() needs board_ to be its
// ancestor.
void CookCoopView::pointer(QObject* watched, QEvent* e) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != board_ && !board_->isAncestorOf(widget))) return;
  const auto at = [&](QPointF local) { return QPointF(widget->mapTo(board_, local.toPoint())); };
  const double width = this->width() > 0 ? this->width() : kNoSizeWidth;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      // Touches come as touch events; their mouse copies are not counted.
      if (m->source() != Qt::MouseEventNotSynthesized) return;
      const QPointF p = at(m->position());
      int buttons = 0;
      if (m->buttons() & Qt::LeftButton) buttons |= CookPointer::primary;
      if (m->buttons() & Qt::RightButton) buttons |= CookPointer::secondary;
      // The mouse always uses id -1, while each touch point brings its own id, so several fingers
      // can be followed side by side.
      const CookPointer pointer{-1, false, buttons, p.x(), p.y()};
      if (e->type() == QEvent::MouseButtonPress) {
        if (controls_->down(pointer, width)) rebuild();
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
        // A cancel lifts every point whatever its state says, or a finger could stay held in the
        // controls for good.
        if (e->type() == QEvent::TouchCancel || point.state() == QEventPoint::Released) {
          controls_->up(pointer);
        } else if (point.state() == QEventPoint::Pressed) {
          // down() stands on the left of the || so that it runs for each new finger. The other way
          // round, a true rebuildNow would skip the call and that finger would be lost.
          rebuildNow = controls_->down(pointer, width) || rebuildNow;
        } else {
          controls_->move(pointer);
        }
      }
      // Kept until after the loop: rebuild() may take the watched widget off the board, and
      // mapping the remaining points would then fail.
      if (rebuildNow) rebuild();
      return;
    }
    default:
      return;
  }
}

}  // namespace qv::games::cook
