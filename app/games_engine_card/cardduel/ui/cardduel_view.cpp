/*
 * Draws a two-player card duel from the JSON view one player may see, sends that player's moves
 * back, and animates what changed between two successive views. The pure functions read the view
 * defensively and decide layout, valid targets and wording; the slot and plate widgets keep their
 * animated pieces alive while the board rebuilds everything around them. On a refresh the new
 * snapshot is stored first, then compared with the old one to file arrivals, ghosts and timed
 * effects, and build runs last because it consumes what was filed. Lanes are keyed "m0" to "m2"
 * for the viewer and "o0" to "o2" for the opponent, and those keys join slots, effect controllers,
 * ghosts and pending arrivals. Selecting a card is local state; a move leaves through the context,
 * and the board changes when a later view arrives.
 */
#include "games_engine_card/cardduel/ui/cardduel_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_card/registration/ui/card_board_parts.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/cards_art/ui/pack_views.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::card {
namespace {

using stage::PackCue;

// Strikes and volleys are shown after half of a placed piece's time to impact, counted from the
// start of the reaction.
constexpr int kHalfImpactMs = stage::PlacementBeats::kToImpactMs / 2;
// Unit and hand faces are laid out this wide and scaled down to fit.
constexpr int kFaceWidth = 80;

// A missing or non-object value becomes an empty object, so callers can look up members without
// checking first. The result is a copy and stays valid when the view it came from is replaced.
Json mapOf(const Json* v) {
  return v != nullptr && v->is_object() ? *v : Json::object();
}

// Missing keys, non-numbers and numbers that truncatedOf cannot give all read as 0, so a partial
// view still draws.
std::int64_t intIn(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  return v != nullptr && v->is_number() ? truncatedOf(*v).value_or(0) : 0;
}

// Returns an empty string for a missing or non-string value, which then matches neither "play" nor
// "end" when a log entry's type is read.
std::string textIn(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Position is the lane number, so an entry that is not an object leaves its own lane empty instead
// of moving later ones up. For [null, unit] the result is empty, unit, empty; entries past the
// third are ignored.
Lanes lanesOf(const Json* v) {
  Lanes out;
  if (v == nullptr || !v->is_array()) return out;
  for (std::size_t i = 0; i < 3 && i < v->size(); ++i) {
    if ((*v)[i].is_object()) out[i] = (*v)[i];
  }
  return out;
}

// Cards, atk, hp and fresh decide whether a unit changed.
bool sameUnit(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  for (const char* k : {"card", "atk", "hp", "fresh"}) {
    const Json* x = member(*a, k);
    const Json* y = member(*b, k);
    // A key absent from both units counts as equal, while one present on a single side counts as a
    // change. The pointers are compared for null before the values are read.
    if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) return false;
  }
  return true;
}

bool isFresh(const Json& unit) {
  return isTrue(unit, "fresh");
}

// Null covers both a unit without a card id and an id the table does not know. Callers have to
// handle it: a slot then shows nothing, and a face falls back to "?".
const DuelCard* cardOf(const Json& unit) {
  const Json* c = member(unit, "card");
  return c != nullptr && c->is_string() ? duelCardById(c->get<std::string>()) : nullptr;
}

// Positions in this list are the indexes that select, selection and playAt work with, and the one
// sent as "hand" in a move.
std::vector<std::string> handOf(const Json& me) {
  std::vector<std::string> out;
  const Json* h = member(me, "hand");
  if (h == nullptr || !h->is_array()) return out;
  for (const Json& c : *h) {
    if (c.is_string()) out.push_back(c.get<std::string>());
  }
  return out;
}

// The cue colours the card art by effect: damage is bad, healing and strengthening are good. The
// switch has no default, so a compiler can warn when a new kind is added; the last return serves
// values outside the enumeration.
PackCue spellCue(const DuelCard& card) {
  switch (card.kind) {
    case DuelKind::creature:
      return PackCue::mine;
    case DuelKind::strike:
    case DuelKind::volley:
      return PackCue::bad;
    case DuelKind::mend:
    case DuelKind::rally:
      return PackCue::good;
    case DuelKind::insight:
      return PackCue::neutral;
  }
  return PackCue::neutral;
}

QLabel* line(const QString& text, double points, bool bold, QWidget* parent) {
  QLabel* l = plainLabel(text, TextRole::body, parent);
  l->setWordWrap(false);
  QFont f = l->font();
  f.setPointSizeF(points);
  f.setBold(bold);
  l->setFont(f);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

void clearChildren(QWidget* w) {
  for (QObject* o : w->children()) {
    if (o->isWidgetType()) delete o;
  }
  // A widget accepts one layout at a time, so the old one has to go before a caller installs the
  // next on the same face.
  delete w->layout();
}

// The unit's face inside its piece.
void fillUnitFace(QWidget* face, const Json& unit, bool mine, bool valid,
                  const stage::PieceState& state) {
  clearChildren(face);
  // May be null, in which case the face keeps its shape with a "?" glyph and an empty name.
  const DuelCard* card = cardOf(unit);
  auto* inner = new QWidget;
  auto* l = new QVBoxLayout(inner);
  l->setContentsMargins(2, 2, 2, 2);
  l->setSpacing(1);
  auto* art = new stage::PackFaceArt(std::string(card != nullptr ? card->icon : "?"),
                                     mine ? PackCue::mine : PackCue::opp, inner);
  art->setFixedSize(38, 52);
  l->addWidget(art, 0, Qt::AlignHCenter);
  auto* name = new ElidedLabel(card != nullptr ? qstr(std::string(card->name)) : QString(),
                               TextRole::small, inner);
  l->addWidget(name);
  // Attack and health come from the unit and not from the card table, because play changes them: a
  // card printed with 3 health that has taken 2 damage shows H1.
  l->addWidget(line(QStringLiteral("A%1  H%2").arg(intIn(unit, "atk")).arg(intIn(unit, "hp")), 13,
                    true, inner));
  if (isFresh(unit)) l->addWidget(line(QStringLiteral("New"), 11, false, inner));
  if (valid) l->addWidget(line(QStringLiteral("Tap"), 11, false, inner));
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::piece;
  // The highlight has two sources: the lane can be tapped for the chosen card, or the running
  // effect has raised the glow above 0.3.
  o.selected = valid || state.glow > 0.3;
  auto* surface = new stage::LiquidSurface(new ScaledToFit(inner, kFaceWidth), o, face);
  auto* fill = new QVBoxLayout(face);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(surface);
}

}  // namespace

// --- pure parts ---

DuelSnap DuelSnap::of(const Json& view) {
  // Copies out the parts that later comparisons need, so that a snapshot does not depend on the
  // view it was taken from.
  DuelSnap s;
  const Json me = mapOf(member(view, "me"));
  const Json opp = mapOf(member(view, "opp"));
  s.mine = lanesOf(member(me, "lanes"));
  s.theirs = lanesOf(member(opp, "lanes"));
  s.myLife = intIn(me, "life");
  s.oppLife = intIn(opp, "life");
  // The log runs oldest first, so its last entry is the move that led to this view. Without one,
  // last stays as constructed and build shows a blank log line.
  if (const Json* log = member(view, "log"); log != nullptr && log->is_array() && !log->empty()) {
    s.last = mapOf(&log->back());
  }
  return s;
}

// The last log entry is left out on purpose of the comparison: a move that altered no life total
// and no lane sets off no reaction in refresh, though the board is still rebuilt.
bool DuelSnap::differsFrom(const DuelSnap& o) const {
  if (myLife != o.myLife || oppLife != o.oppLife) return true;
  for (int i = 0; i < 3; ++i) {
    if (!sameUnit(mine[i], o.mine[i]) || !sameUnit(theirs[i], o.theirs[i])) return true;
  }
  return false;
}

// Side by side needs a window that is both clearly wider than tall and short. 1000 by 500
// qualifies, as 1000 exceeds 625 and 500 is under 560; 1000 by 700 passes the ratio but is too
// tall and gets one column.
bool duelWide(double width, double height) {
  return width > 1.25 * height && height < 560;
}

// Creatures need an empty lane of the viewer's own, rallies an occupied one of their own, and
// strikes an occupied lane opposite. Turn order is not checked here; build combines the answer
// with whether it is the viewer's move.
bool duelValidTarget(const DuelCard* card, bool affordable, bool theirRow, bool occupied) {
  if (card == nullptr || !affordable) return false;
  switch (card->kind) {
    case DuelKind::creature:
      return !theirRow && !occupied;
    case DuelKind::rally:
      return !theirRow && occupied;
    case DuelKind::strike:
      return theirRow && occupied;
    // The remaining kinds have no lane to tap and are played with the button that build adds for
    // them.
    default:
      return false;
  }
}

QString duelPrompt(bool myMove, bool finished, const DuelCard* card, bool affordable) {
  // The end of the game is looked at inside this branch alone, so the caller must pass myMove as
  // false once the game is over, as build does.
  if (!myMove) {
    return finished ? QStringLiteral("Game over.")
                    : QStringLiteral("Waiting for the other player.");
  }
  if (card == nullptr) return QStringLiteral("Choose a card from your hand.");
  const QString what =
      card->kind == DuelKind::creature
          ? QStringLiteral("Creature %1 attack, %2 health").arg(card->attack).arg(card->health)
          : QStringLiteral("Spell");
  QString hint;
  if (!affordable) {
    hint = QStringLiteral("Not enough energy.");
  } else if (card->kind == DuelKind::creature || card->kind == DuelKind::strike ||
             card->kind == DuelKind::rally) {
    hint = QStringLiteral("Tap a lane marked \"Tap\".");
  } else {
    hint = QStringLiteral("Press Play card.");
  }
  // The first two calls fill %1 and %2. The last passes three strings at once, which fills %3 to
  // %5 in a single pass, so a percent sign in the card text is not taken for a marker.
  return QStringLiteral("%1, cost %2, %3. %4 %5")
      .arg(qstr(std::string(card->name)))
      .arg(card->cost)
      .arg(what, qstr(std::string(card->text)), hint);
}

QString duelLogText(const Json& last, const std::string& selfId, const QString& peerName) {
  // The entry's "p" is the id of the player who acted; an id other than the viewer's is shown
  // under the peer's name.
  const QString actor = textIn(last, "p") == selfId ? QStringLiteral("You") : peerName;
  if (textIn(last, "t") == "play") {
    if (const DuelCard* c = duelCardById(textIn(last, "c"))) {
      return QStringLiteral("%1 played %2.").arg(actor, qstr(std::string(c->name)));
    }
  }
  return QStringLiteral("%1 ended the turn: %2 damage to life, %3 creatures defeated.")
      .arg(actor)
      .arg(intIn(last, "n"))
      .arg(intIn(last, "k"));
}

// Gives assistive tools the figures that the plate draws as icons and short labels. A side with 20
// life, 1 of 1 energy, 4 cards in hand and 16 in the deck reads "You  Life 20  Energy 1/1  Hand 4
// Deck 16".
QString duelPlateLabel(const QString& name, const Json& side) {
  return QStringLiteral("%1  Life %2  Energy %3/%4  Hand %5  Deck %6")
      .arg(name)
      .arg(intIn(side, "life"))
      .arg(intIn(side, "energy"))
      .arg(intIn(side, "maxEnergy"))
      .arg(intIn(side, "handCount"))
      .arg(intIn(side, "deckCount"));
}

// The view is checked before a board is made from it; if it cannot be shown, a placeholder widget
// takes the board's place.
QWidget* buildCardduelView(QWidget* parent, const GameViewContext& context) {
  if (!cardBoardCanShow("cardduel", context.view())) return new MissingGameView(parent);
  return new DuelBoard(context, parent);
}

// --- DuelSlot ---

DuelSlot::DuelSlot(stage::PieceFxController& controller, std::function<void()> tap, QWidget* parent)
    : QWidget(parent), controller_(controller), tap_(std::move(tap)) {
  backgroundText_ =
      new LiveText(QStringLiteral("Empty"), TextRole::labelMedium, nullptr, Qt::AlignCenter);
  // The slot carries its own accessible name, set with each update, so reading this text as well
  // would announce the lane twice.
  hideFromAccessibility(backgroundText_);
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::piece;
  background_ = new stage::LiquidSurface(backgroundText_, o, this);
}

void DuelSlot::set(Data data, std::optional<stage::PieceArrive> arrive, int height) {
  // This has to be worked out before d_ is overwritten, since it compares the incoming identity
  // with the one on display. The same identity means the same piece, which is redrawn in place and
  // keeps any effect it is running.
  const bool newPiece = data.identity != d_.identity || !piece_;
  d_ = std::move(data);
  setFixedHeight(height);
  setMinimumWidth(60);
  // A unit whose card is not in the table is treated as an empty lane here, so the code below may
  // use cardOf without a null check.
  const bool shown = d_.unit.has_value() && cardOf(*d_.unit) != nullptr;
  QString label = d_.name + QStringLiteral(", empty");
  // A ghost is a defeated unit still on screen for its last effect, so it is drawn but announced
  // as an empty lane.
  if (shown && !d_.ghost) {
    const DuelCard* card = cardOf(*d_.unit);
    label = QStringLiteral("%1, %2, attack %3, health %4")
                .arg(d_.name, qstr(std::string(card->name)))
                .arg(intIn(*d_.unit, "atk"))
                .arg(intIn(*d_.unit, "hp"));
    if (isFresh(*d_.unit)) label += QStringLiteral(", cannot attack yet");
  }
  if (d_.valid) label += QStringLiteral(", valid target");
  setAccessibleName(label);
  setAccessibleRole(this, d_.valid ? QAccessible::Button : QAccessible::StaticText);
  setCursor(d_.valid ? Qt::PointingHandCursor : Qt::ArrowCursor);
  backgroundText_->setText(d_.valid ? QStringLiteral("Tap") : QStringLiteral("Empty"));
  // A unit's piece lies over the background; its see-through surface must
  // not show "Empty" under the unit.
  backgroundText_->setVisible(!shown);
  auto* bg = static_cast<stage::LiquidSurface*>(background_);
  stage::LiquidSurfaceOptions o = bg->options();
  // An empty valid lane is marked on the background. With a unit present the unit's own face
  // carries the mark, because it covers the background.
  o.selected = d_.valid && !d_.unit;
  bg->setOptions(o);

  // Three outcomes: nothing to show retires the piece, a new identity replaces it, and an
  // unchanged identity refreshes the face through sync.
  if (!shown) {
    if (piece_) retire(piece_);
    piece_ = nullptr;
  } else if (newPiece) {
    if (piece_) retire(piece_);
    // The builder remembers the face and the effect state it was given, so sync can refill that
    // face later without making a new piece. It reads d_ when it runs, which is the new data by
    // now.
    piece_ = new stage::PieceFx(
        controller_,
        [this](QWidget* parent, const stage::PieceState& state) -> QWidget* {
          auto* face = new QWidget(parent);
          face_ = face;
          state_ = state;
          if (d_.unit) fillUnitFace(face, *d_.unit, d_.mine, d_.valid, state);
          return face;
        },
        // Off the stage a piece never flies, and one given an arrival would
        // wait for it unseen.
        d_.ghost || stage::StageScope::maybeOf(this) == nullptr ? std::nullopt : std::move(arrive),
        this);
    // The piece covers the whole slot, so without this it would take the clicks that
    // mouseReleaseEvent needs.
    piece_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout manages the piece, so it is sized here once and afterwards by resizeEvent.
    piece_->setGeometry(rect());
    // Qt does not show a child added to an already visible parent by itself.
    piece_->show();
  } else {
    sync();
  }
}

void DuelSlot::sync() {
  // Both conditions matter: the face exists only after the builder has run, and the lane may have
  // no unit to draw.
  if (face_ && d_.unit) fillUnitFace(face_, *d_.unit, d_.mine, d_.valid, state_);
}

void DuelSlot::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // The slot that took the press also receives the release, even when the pointer has left it, so
  // the position is checked to let a player cancel by dragging away.
  if (d_.valid && rect().contains(event->position().toPoint()) && tap_) tap_();
}

void DuelSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  background_->setGeometry(rect());
  if (piece_) piece_->setGeometry(rect());
}

// --- DuelPlate ---

DuelPlate::DuelPlate(stage::PieceFxController& controller, bool mine, QWidget* parent)
    : QWidget(parent), controller_(controller), mine_(mine), side_(Json::object()) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  piece_ = new stage::PieceFx(
      controller_,
      [this](QWidget* parent, const stage::PieceState& state) -> QWidget* {
        auto* face = new QWidget(parent);
        face_ = face;
        state_ = state;
        sync();
        return face;
      },
      std::nullopt, this);
  l->addWidget(piece_);
}

void DuelPlate::set(const QString& name, const Json& side) {
  name_ = name;
  side_ = side;
  setAccessibleName(duelPlateLabel(name, side));
  sync();
}

void DuelPlate::sync() {
  // Values may be set before the piece has built its face. They are stored in that case, and the
  // builder's own call to this method draws them once the face exists.
  if (!face_) return;
  QWidget* face = face_;
  clearChildren(face);
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(10, 6, 10, 6);
  auto* name = new ElidedLabel(name_, TextRole::labelLarge, inner);
  QFont f = name->font();
  f.setBold(true);
  name->setFont(f);
  row->addWidget(name, 1);
  auto* stats = new QWidget(inner);
  auto* wrap = new WrapLayout(8, 4, stats);
  auto icon = [stats](const char* glyph, PackCue cue, const QString& mark, QColor colour) {
    return new stage::PackIcon(glyph, cue, 18, markIcon(mark, colour), stats);
  };
  wrap->addWidget(icon("heart", PackCue::good, QStringLiteral("\u2665"), QColor(0xe0, 0x60, 0x70)));
  wrap->addWidget(line(QString::number(intIn(side_, "life")), 12, true, stats));
  wrap->addWidget(icon("bolt", mine_ ? PackCue::mine : PackCue::opp, QStringLiteral("\u26a1"),
                       QColor(0xf0, 0xc0, 0x40)));
  wrap->addWidget(
      line(QStringLiteral("%1/%2").arg(intIn(side_, "energy")).arg(intIn(side_, "maxEnergy")), 12,
           true, stats));
  wrap->addWidget(line(QStringLiteral("Hand %1  Deck %2")
                           .arg(intIn(side_, "handCount"))
                           .arg(intIn(side_, "deckCount")),
                       11, false, stats));
  row->addWidget(stats, 2);
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::chip;
  // The plate lights up with its piece's effect, using the same threshold as a unit's face.
  o.selected = state_.glow > 0.3;
  auto* surface = new stage::LiquidSurface(inner, o, face);
  auto* fill = new QVBoxLayout(face);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(surface);
}

// --- DuelBoard ---

DuelBoard::DuelBoard(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("cardduel-view"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(8, 8, 8, 8);
  // The column is at most as wide as its content may be, centred, and the
  // board's height is the content's at that width.
  column_ = new SizedByWidth(this);
  outer_->addWidget(column_, 0, Qt::AlignTop);
  // The order of keys is fixed for the life of the board: the six slots are made once here and
  // moved between layouts, not recreated.
  for (const char* row : {"m", "o"}) {
    for (int lane = 0; lane < 3; ++lane) {
      const std::string key = row + std::to_string(lane);
      // The tap passes the lane number and no row. The row follows from the kind of the chosen
      // card, and duelValidTarget lets taps through in that row alone.
      auto* slot = new DuelSlot(c(key), [this, lane] { playAt(lane); });
      slots_[key] = slot;
      // The cell becomes the slot's parent, which is why build moves and shows parentWidget() and
      // not the slot itself.
      new stage::ShockCell(slot, key, this);
    }
  }
  myPlate_ = new DuelPlate(c("myPlate"), true, this);
  oppPlate_ = new DuelPlate(c("oppPlate"), false, this);
  // Has to precede build, which reads the lanes from the snapshot. Units already in play at this
  // point appear without a reaction.
  snap_ = DuelSnap::of(context_.view());
  build();
}

DuelBoard::~DuelBoard() {
  // The scheduled steps hold a pointer to this board, so their handles are dropped before the
  // members those steps use are destroyed.
  timers_.clear();
}

// Makes the controller on first use. Each sits behind its own pointer, so the references held by
// slots and plates stay valid while the map grows.
stage::PieceFxController& DuelBoard::c(const std::string& key) {
  auto& slot = controllers_[key];
  if (!slot) slot = std::make_unique<stage::PieceFxController>();
  return *slot;
}

DuelSlot* DuelBoard::slot(const std::string& key) const {
  const auto it = slots_.find(key);
  return it != slots_.end() ? it->second : nullptr;
}

int DuelBoard::arrivals(const std::string& key) const {
  const auto it = arrivals_.find(key);
  return it != arrivals_.end() ? it->second : 0;
}

// Handles that have fired stay in the list until the next react prunes it, so the list's size
// would count too many.
std::size_t DuelBoard::pendingTimers() const {
  return static_cast<std::size_t>(std::count_if(
      timers_.begin(), timers_.end(), [](const base::TimerHandle& t) { return t.active(); }));
}

// A stored index can outlive the hand it was chosen from, so it is checked against the current
// view. With index 3 stored and a hand that shrank to 3 cards, the result is none. Callers use
// this instead of selected_ for that reason.
std::optional<int> DuelBoard::selection() const {
  const Json me = mapOf(member(context_.view(), "me"));
  const bool myMove = context_.isMyTurn() && !context_.finished();
  if (selected_ && myMove && *selected_ < static_cast<int>(handOf(me).size())) return selected_;
  return std::nullopt;
}

// Gives global coordinates, so points from different parents can be compared. None means the key
// is unknown or its widget is hidden or has no width yet.
std::optional<QPointF> DuelBoard::centreOf(const std::string& key) const {
  const QWidget* w = nullptr;
  if (key == "myPlate") w = myPlate_;
  if (key == "oppPlate") w = oppPlate_;
  if (key == "hand") w = handStrip_;
  if (DuelSlot* s = slot(key)) w = s;
  if (w == nullptr || !w->isVisible() || w->width() <= 0) return std::nullopt;
  return QPointF(w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0)));
}

// The delay counts from this call, and the handle is kept so that the destructor can drop steps
// that are still waiting.
void DuelBoard::at(int ms, std::function<void()> step) {
  timers_.push_back(context_.controller().scheduler().after(base::Millis(ms), std::move(step)));
}

void DuelBoard::note(const std::string& what, const std::string& key) {
  // Entries read like "lunge m1 150": what happened, to which key, and how many milliseconds after
  // the reaction began.
  steps_.push_back(what + " " + key + " " +
                   std::to_string(context_.controller().clock().monotonicMs() - reactStart_));
}

void DuelBoard::kill(const std::string& key, bool own) {
  note("defeat", key);
  // The ghost stays until the defeat effect reports its end. Erasing it then and rebuilding is
  // what empties the lane on screen.
  c(key).defeat(own, [this, key] {
    ghosts_.erase(key);
    build();
  });
}

void DuelBoard::refresh() {
  const DuelSnap now = DuelSnap::of(context_.view());
  // The old snapshot is saved before being replaced: react needs both states, and build draws the
  // lanes from snap_.
  const DuelSnap before = snap_;
  snap_ = now;
  if (now.differsFrom(before)) react(before, now);
  build();
}

void DuelBoard::react(const DuelSnap& before, const DuelSnap& now) {
  // Zero point for the times that note records.
  reactStart_ = context_.controller().clock().monotonicMs();
  const bool actorMine = textIn(now.last, "p") == context_.selfId();
  const std::string move = textIn(now.last, "t");
  const DuelCard* card = duelCardById(textIn(now.last, "c"));
  // Finished handles are removed here, which keeps the list from growing over a long game; steps
  // still waiting from an earlier move are kept.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const base::TimerHandle& t) { return !t.active(); }),
                timers_.end());

  // Arrivals: mine from the top of the hand, theirs from their plate.
  for (const bool mineRow : {true, false}) {
    const Lanes& was = mineRow ? before.mine : before.theirs;
    const Lanes& is = mineRow ? now.mine : now.theirs;
    for (int lane = 0; lane < 3; ++lane) {
      // An arrival is a lane that was empty and now is not. A unit whose values merely changed
      // keeps its piece.
      if (was[lane] || !is[lane]) continue;
      const std::string key = (mineRow ? "m" : "o") + std::to_string(lane);
      // The count is part of the piece's identity. When the same card enters the same lane a
      // second time, its suffix goes from 1 to 2 and the slot makes a new piece.
      ++arrivals_[key];
      // The newcomer takes the lane even if a defeated unit was still being shown there.
      ghosts_.erase(key);
      stage::PieceArrive a;
      a.mine = mineRow;
      if (mineRow) {
        // The start point is a function, so it is found when asked for and not now, before build
        // has replaced the hand. Half the strip's height is taken off its centre: a centre at y
        // 500 with height 124 gives 438, the top edge.
        a.from = [this]() -> std::optional<QPointF> {
          auto c = centreOf("hand");
          if (c && handStrip_ != nullptr) *c -= QPointF(0, handStrip_->height() / 2.0);
          return c;
        };
      } else {
        a.from = [this] { return centreOf("oppPlate"); };
      }
      pending_[key] = std::move(a);
    }
  }

  // From here on, lanes are named by who acted and not by who is looking, so one set of rules
  // animates both players' moves.
  const char* actorRow = actorMine ? "m" : "o";
  const char* defRow = actorMine ? "o" : "m";
  const Lanes& attackerWas = actorMine ? before.mine : before.theirs;
  const Lanes& defenderWas = actorMine ? before.theirs : before.mine;
  const Lanes& defenderIs = actorMine ? now.theirs : now.mine;
  const Lanes& attackerIs = actorMine ? now.mine : now.theirs;
  const std::string defPlate = actorMine ? "oppPlate" : "myPlate";
  const std::string ownPlate = actorMine ? "myPlate" : "oppPlate";
  const bool defenderMine = !actorMine;

  if (move == "end") {
    for (int lane = 0; lane < 3; ++lane) {
      // Attackers are read from the earlier state, because the new view already shows the board
      // after the turn ended. Fresh units did not strike and are passed over.
      if (!attackerWas[lane] || isFresh(*attackerWas[lane])) continue;
      const std::string attacker = actorRow + std::to_string(lane);
      const std::string defender = defRow + std::to_string(lane);
      const bool atPlate = !defenderWas[lane];
      const bool gone = !atPlate && !defenderIs[lane];
      // The unit is already gone from the new view, so its old data is kept for drawing until the
      // blow lands and its defeat has played.
      if (gone) ghosts_[defender] = *defenderWas[lane];
      const std::string target = atPlate ? defPlate : defender;
      // Strikes start 150 ms apart, at 0, 150 and 300 ms for lanes 0, 1 and 2; a skipped lane
      // keeps its gap. The captures are copies because the step runs after this method has
      // returned.
      at(lane * 150, [this, attacker, target, atPlate, gone, actorMine, defenderMine] {
        note("lunge", attacker);
        const QPointF to = centreOf(target).value_or(QPointF());
        // The target reacts from the lunge's callback and not from a second timer, so the hit
        // follows the attacker's movement.
        c(attacker).lunge(to, actorMine, [this, target, atPlate, gone, defenderMine] {
          if (atPlate || !gone) {
            note("hurt", target);
            c(target).hurt(defenderMine);
          } else {
            kill(target, defenderMine);
          }
        });
      });
    }
  } else if (move == "play" && card != nullptr) {
    switch (card->kind) {
      case DuelKind::strike:
        // The struck lane is found by comparing the defender's lanes before and after, so a unit
        // that did not change gets a step that does nothing.
        for (int lane = 0; lane < 3; ++lane) {
          if (!defenderWas[lane]) continue;
          const std::string key = defRow + std::to_string(lane);
          const bool gone = !defenderIs[lane];
          const bool changed = !sameUnit(defenderWas[lane], defenderIs[lane]);
          if (gone) ghosts_[key] = *defenderWas[lane];
          at(kHalfImpactMs, [this, key, gone, changed, defenderMine] {
            if (gone) {
              kill(key, defenderMine);
            } else if (changed) {
              note("hurt", key);
              c(key).hurt(defenderMine);
            }
          });
        }
        break;
      case DuelKind::rally:
        for (int lane = 0; lane < 3; ++lane) {
          if (!attackerIs[lane] || sameUnit(attackerWas[lane], attackerIs[lane])) continue;
          // A lane that was empty before is an arrival, handled above, and not a unit that was
          // strengthened.
          if (!attackerWas[lane]) continue;
          const std::string key = actorRow + std::to_string(lane);
          at(120, [this, key, actorMine] {
            note("boost", key);
            c(key).boost(actorMine, true);
          });
        }
        break;
      case DuelKind::mend:
        at(120, [this, ownPlate, actorMine] {
          note("boost", ownPlate);
          c(ownPlate).boost(actorMine, true);
        });
        break;
      case DuelKind::volley:
        // A volley is aimed at the player and not at a lane, so the defender's plate takes the
        // effect.
        at(kHalfImpactMs, [this, defPlate, defenderMine] {
          note("hurt", defPlate);
          c(defPlate).hurt(defenderMine);
        });
        break;
      // A creature's entrance was already filed with the arrivals, and an insight has no effect to
      // show on lanes or plates.
      case DuelKind::creature:
      case DuelKind::insight:
        break;
    }
  }
}

void DuelBoard::select(int index) {
  // Choosing the selected card again clears the choice. Comparing with selection() means that an
  // outdated index does not count as selected.
  selected_ = selection() == index ? std::nullopt : std::optional<int>(index);
  build();
}

void DuelBoard::playAt(std::optional<int> lane) {
  const std::optional<int> sel = selection();
  if (!sel) return;
  // A creature from hand position 2 played to the first lane is sent as hand 2, lane 0. Cards that
  // need no lane leave the key out.
  Json data = {{"hand", *sel}};
  if (lane) data["lane"] = *lane;
  // Cleared before sending, so that the next build does not apply the old index to a hand that has
  // since changed.
  selected_.reset();
  context_.send(GameAction("play", data));
}

void DuelBoard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Size changes inside one layout are left to Qt; a full rebuild happens when the window crosses
  // the limit between the two layouts.
  if (duelWide(window()->width(), window()->height()) != wide_) build();
}

void DuelBoard::build() {
  const Json& view = context_.view();
  const Json me = mapOf(member(view, "me"));
  const Json opp = mapOf(member(view, "opp"));
  const std::vector<std::string> hand = handOf(me);
  const std::int64_t energy = intIn(me, "energy");
  const bool myMove = context_.isMyTurn() && !context_.finished();
  const std::optional<int> sel = selection();
  // The index is in range because selection checked it against the hand of this same view. The id
  // may still be unknown, which leaves card null.
  const DuelCard* card = sel ? duelCardById(hand[*sel]) : nullptr;
  const bool affordable = card != nullptr && energy >= card->cost;
  const QString peer = qstr(context_.peerName());
  wide_ = duelWide(window()->width(), window()->height());
  const int slotHeight = wide_ ? 84 : 112;

  // Lanes and plates carry over into the new layout.
  for (auto& [key, s] : slots_) s->parentWidget()->setParent(this);
  myPlate_->setParent(this);
  oppPlate_->setParent(this);
  content_ = new QWidget(this);
  content_->setMaximumWidth(wide_ ? 1000 : 640);

  for (const bool mineRow : {true, false}) {
    const Lanes& lanes = mineRow ? snap_.mine : snap_.theirs;
    for (int lane = 0; lane < 3; ++lane) {
      const std::string key = (mineRow ? "m" : "o") + std::to_string(lane);
      DuelSlot::Data d;
      d.name = (mineRow ? QStringLiteral("Your") : peer) + QStringLiteral(" lane %1").arg(lane + 1);
      d.mine = mineRow;
      d.unit = lanes[lane];
      // A ghost fills in only where the snapshot has no unit, so a living unit takes precedence.
      if (!d.unit) {
        if (auto g = ghosts_.find(key); g != ghosts_.end()) {
          d.unit = g->second;
          d.ghost = true;
        }
      }
      // Occupancy is taken from the snapshot and not from d.unit, so a lane where a defeated unit
      // is still fading already accepts a new creature.
      d.valid = myMove && duelValidTarget(card, affordable, !mineRow, lanes[lane].has_value());
      // A ghost has the same card and arrival count as the unit it was, hence the same identity,
      // and the existing piece goes on to play its defeat.
      if (d.unit) d.identity = textIn(*d.unit, "card") + "-" + std::to_string(arrivals(key));
      std::optional<stage::PieceArrive> arrive;
      // An arrival is used up by the first build that sees it; later builds of the same state do
      // not repeat the flight.
      if (auto p = pending_.find(key); p != pending_.end()) {
        arrive = std::move(p->second);
        pending_.erase(p);
      }
      slots_[key]->set(std::move(d), std::move(arrive), slotHeight);
    }
  }
  myPlate_->set(QStringLiteral("You"), me);
  oppPlate_->set(peer, opp);

  auto row = [this](const char* r) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    for (int lane = 0; lane < 3; ++lane) {
      // Adding the cell to this layout moves it into the new row, so the function can be used once
      // for each row in a build.
      l->addWidget(slots_[r + std::to_string(lane)]->parentWidget(), 1);
    }
    return w;
  };

  // The previous banner belongs to the content being replaced, so the pointer is cleared and stays
  // null while the game goes on.
  banner_ = nullptr;
  QWidget* bannerBox = nullptr;
  if (context_.finished() || isTrue(view, "finished")) {
    // A winner that is missing or not a string leaves the text at "Draw".
    const Json* w = member(view, "winner");
    QString text = QStringLiteral("Draw");
    if (w != nullptr && w->is_string()) {
      text = w->get<std::string>() == context_.selfId() ? QStringLiteral("You win!")
                                                        : peer + QStringLiteral(" wins");
    }
    banner_ = new LiveText(QString(), TextRole::titleLarge, nullptr, Qt::AlignCenter);
    QFont f = banner_->font();
    f.setPointSizeF(20);
    f.setWeight(QFont::ExtraBold);
    banner_->setFont(f);
    banner_->setObjectName(QStringLiteral("cardduel-banner"));
    banner_->setLive(text);
    stage::LiquidSurfaceOptions o;
    o.role = stage::LiquidRole::banner;
    bannerBox = new stage::LiquidSurface(banner_, o);
  }

  log_ = new LiveText(QString(), TextRole::bodySmall, nullptr, Qt::AlignCenter);
  log_->setObjectName(QStringLiteral("cardduel-log"));
  // Before the first move the line keeps a fixed height, which holds a gap between the two rows of
  // lanes.
  if (snap_.last.empty()) {
    log_->setFixedHeight(20);
  } else {
    log_->setLive(duelLogText(snap_.last, context_.selfId(), peer));
  }

  prompt_ = new LiveText(QString(), TextRole::body, nullptr, Qt::AlignCenter);
  prompt_->setObjectName(QStringLiteral("cardduel-prompt"));
  prompt_->setWordWrap(true);
  prompt_->setLive(duelPrompt(myMove, context_.finished(), card, affordable));

  const QSize cardSize = wide_ ? QSize(76, 100) : QSize(92, 124);
  CardHand::OnTap onTap;
  // Left empty when it is not the viewer's move, so the hand can be seen but gives no way to
  // select.
  if (myMove) onTap = [this](int i) { select(i); };
  std::set<int> selectedSet;
  if (sel) selectedSet.insert(*sel);
  // The functions passed here copy the hand and the energy, so they do not depend on this method's
  // local variables when they are called later.
  hand_ = new CardHand(
      static_cast<int>(hand.size()),
      [hand, energy](QWidget* parent, int i) -> QWidget* {
        const DuelCard* c = duelCardById(hand[i]);
        if (c == nullptr) return new stage::PackFaceArt("?", PackCue::neutral, parent);
        auto* face = new QWidget;
        auto* l = new QVBoxLayout(face);
        l->setContentsMargins(2, 2, 2, 2);
        l->setSpacing(1);
        l->addWidget(line(QStringLiteral("Cost %1").arg(c->cost), 12, true, face));
        auto* art = new stage::PackFaceArt(std::string(c->icon), spellCue(*c), face);
        art->setFixedSize(38, 52);
        l->addWidget(art, 0, Qt::AlignHCenter);
        l->addWidget(new ElidedLabel(qstr(std::string(c->name)), TextRole::small, face));
        l->addWidget(line(c->kind == DuelKind::creature
                              ? QStringLiteral("A%1  H%2").arg(c->attack).arg(c->health)
                              : QStringLiteral("Spell"),
                          12, false, face));
        return new ScaledToFit(face, kFaceWidth, energy < c->cost ? 0.5 : 1, parent);
      },
      std::move(onTap), selectedSet,
      [hand, energy](int i) {
        const DuelCard* c = duelCardById(hand[i]);
        if (c == nullptr) return QStringLiteral("Card");
        QString label = QStringLiteral("%1, cost %2").arg(qstr(std::string(c->name))).arg(c->cost);
        if (energy < c->cost) label += QStringLiteral(", not enough energy");
        return label;
      },
      cardSize.width(), cardSize.height());
  hand_->setObjectName(QStringLiteral("cardduel-hand"));
  // A pending arrival looks this pointer up when it asks for its start point, and so finds the new
  // hand.
  handStrip_ = hand_;

  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  play_ = nullptr;
  // Being affordable implies that card is not null. These are the kinds for which duelValidTarget
  // accepts no lane, so each kind has one way to be played.
  if (affordable && myMove &&
      (card->kind == DuelKind::mend || card->kind == DuelKind::insight ||
       card->kind == DuelKind::volley)) {
    auto* play = new GameButton(
        ButtonLook::filled, QStringLiteral("Play card"), [this] { playAt(std::nullopt); }, buttons);
    play->setObjectName(QStringLiteral("cardduel-play"));
    play->setMinimum(QSize(44, 48));
    bl->addWidget(play, 1);
    play_ = play;
  }
  auto* end = new GameButton(
      ButtonLook::outlined, QStringLiteral("End turn"),
      [this] {
        // The choice belongs to the turn being given up, so it is cleared before the move goes
        // out.
        selected_.reset();
        context_.send(GameAction("end", Json::object()));
      },
      buttons);
  end->setObjectName(QStringLiteral("cardduel-end"));
  end->setMinimum(QSize(44, 48));
  end->setEnabled(myMove);
  bl->addWidget(end, 1);
  end_ = end;

  auto* left = new QWidget;
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(8);
  if (bannerBox != nullptr) ll->addWidget(bannerBox);
  ll->addWidget(oppPlate_);
  ll->addWidget(row("o"));
  ll->addWidget(log_);
  ll->addWidget(row("m"));
  ll->addWidget(myPlate_);
  // In the narrow layout right and rl stay aliases of the left column, and the controls are
  // appended under the board. The wide layout points them at a second column.
  QWidget* right = left;
  QBoxLayout* rl = ll;
  if (wide_) {
    right = new QWidget;
    rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
  }
  rl->addWidget(prompt_);
  rl->addWidget(hand_);
  rl->addWidget(buttons);
  rl->addStretch(1);
  // The casts give both branches a common type, which the conditional operator needs. In the wide
  // layout the stretch factors then share the width 5 to 4 in favour of the board.
  auto* cl = wide_ ? static_cast<QBoxLayout*>(new QHBoxLayout(content_))
                   : static_cast<QBoxLayout*>(new QVBoxLayout(content_));
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(16);
  cl->addWidget(left, 5);
  if (wide_) cl->addWidget(right, 4);
  column_->setChild(content_);
  // Changing a widget's parent hides it in Qt, so the plates and lane cells that were moved have
  // to be shown again.
  myPlate_->show();
  oppPlate_->show();
  for (auto& [key, s] : slots_) s->parentWidget()->show();
  // Comes last, when the new content is in place and its height can be asked for.
  relayoutAbove(this);
}

}  // namespace qv::games::card
