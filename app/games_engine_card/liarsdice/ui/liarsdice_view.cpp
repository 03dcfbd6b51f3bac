/*
 * Shows the dice board and turns changes of the view into a timed story. refresh digests the view
 * into a DiceSnap, compares it with the previous one and decides whether to hold the old dice,
 * deal new ones or let a bid fly in; build then lays out the board anew around the few pieces it
 * keeps. A settled call opens a RevealCard, whose play coroutine flips, counts and judges the dice
 * and then calls revealDone, which lets the new roll appear. Player input changes the picker or is
 * sent through the context.
 */
#include "games_engine_card/liarsdice/ui/liarsdice_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "base/detached_task.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_card/registration/ui/card_board_parts.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/cards_art/ui/pack_views.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::card {
namespace {

using stage::PackCue;
using namespace std::chrono_literals;

// A missing key, a value that is no number and a number truncatedOf cannot turn into an integer
// give the fallback.
std::int64_t diceInt(const Json& m, std::string_view key, std::int64_t fallback = 0) {
  const Json* v = member(m, key);
  return v != nullptr && v->is_number() ? truncatedOf(*v).value_or(fallback) : fallback;
}

std::string diceText(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<int> facesOf(const Json* list) {
  std::vector<int> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    // Odd entries become a legal face and are not dropped, so the number of dice drawn stays that
    // of the list: 9 turns into 6, a string into 1.
    out.push_back(v.is_number()
                      ? static_cast<int>(std::clamp<std::int64_t>(truncatedOf(v).value_or(1), 1, 6))
                      : 1);
  }
  return out;
}

std::optional<std::pair<int, int>> bidOf(const Json& view) {
  const Json* bid = member(view, "bid");
  if (bid == nullptr || !bid->is_object()) return std::nullopt;
  const Json* c = member(*bid, "count");
  const Json* f = member(*bid, "face");
  // Half a bid counts as none, so callers get both numbers or nothing.
  if (c == nullptr || f == nullptr || !c->is_number() || !f->is_number()) return std::nullopt;
  return std::pair{static_cast<int>(truncatedOf(*c).value_or(0)),
                   static_cast<int>(truncatedOf(*f).value_or(0))};
}

// The theme's help icon, else a drawn question mark.
QIcon helpIcon() {
  return QIcon::fromTheme(QStringLiteral("help-contents"),
                          markIcon(QStringLiteral("?"), QColor(0xb8, 0xc0, 0xd0)));
}

// A face-up die on its tile.
QWidget* dieTile(int face, int size, bool lit, bool lose, PackCue cue, bool ticked,
                 QWidget* parent) {
  auto* die = new stage::PackDie(face, cue, ticked);
  // The drawing stays out of the accessibility tree; the piece or card around it carries the
  // spoken name.
  hideFromAccessibility(die);
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::piece;
  o.selected = lit;
  o.lose = lose;
  o.padding = QMargins(4, 4, 4, 4);
  auto* tile = new stage::LiquidSurface(die, o, parent);
  tile->setFixedSize(size, size);
  return tile;
}

QWidget* dieBack(PackCue cue, double iconSize, QWidget* parent) {
  auto* icon = new stage::PackIcon("?", cue, iconSize, helpIcon());
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::piece;
  o.padding = QMargins(4, 4, 4, 4);
  auto* tile = new stage::LiquidSurface(icon, o, parent);
  tile->setFixedSize(44, 44);
  hideFromAccessibility(tile);
  return tile;
}

// Dice and face buttons stand in centred lines that wrap.
QWidget* wrapRow(QWidget* parent) {
  auto* w = new QWidget(parent);
  (new WrapLayout(6, 6, w))->setCentred(true);
  return w;
}

QLabel* centred(const QString& text, TextRole role, QWidget* parent = nullptr) {
  QLabel* l = plainLabel(text, role, parent);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  return l;
}

// A face choice of the picker.
class FaceButton final : public QAbstractButton {
 public:
  FaceButton(int face, bool chosen, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(chosen);
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Face %1").arg(face));
    auto* die = new stage::PackDie(face, PackCue::mine, false);
    hideFromAccessibility(die);
    stage::LiquidSurfaceOptions o;
    o.role = stage::LiquidRole::piece;
    o.selected = chosen;
    o.padding = QMargins(4, 4, 4, 4);
    auto* tile = new stage::LiquidSurface(die, o, this);
    // The tile covers the whole button and would otherwise take the clicks itself.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    tile->setGeometry(0, 0, 48, 48);
  }

 protected:
  // The tile child does the drawing, but QAbstractButton leaves paintEvent pure virtual, so it
  // must be defined.
  void paintEvent(QPaintEvent*) override {}
  // A click would toggle the check mark on its own; here it follows face_, which the board's click
  // handler sets before it builds new buttons.
  void nextCheckState() override {}
};

}  // namespace

// --- pure parts ---

DiceSnap DiceSnap::of(const Json& view) {
  DiceSnap s;
  s.myDice = facesOf(member(view, "myDice"));
  if (const Json* counts = member(view, "counts"); counts != nullptr && counts->is_object()) {
    for (const auto& [id, n] : counts->items()) {
      s.counts[id] = n.is_number() ? static_cast<int>(truncatedOf(n).value_or(0)) : 0;
    }
  }
  const std::int64_t round = diceInt(view, "round", 1);
  if (const Json* bid = member(view, "bid"); bid != nullptr && bid->is_object()) {
    // The round is part of the key, so the same bid made again in a later round still counts as
    // new. A bid of 2 x 5 by p1 in round 3 gives "2x5byp1r3".
    s.bidKey = std::to_string(diceInt(*bid, "count")) + "x" +
               std::to_string(diceInt(*bid, "face")) + "by" + diceText(*bid, "by") + "r" +
               std::to_string(round);
  }
  if (const Json* r = member(view, "reveal"); r != nullptr && r->is_object()) {
    // The session raises the round with each settled call, so the number alone tells two reveals
    // apart.
    s.revealKey = "rev" + std::to_string(round);
  }
  return s;
}

// Proposes the lowest raise: nothing standing gives 1 x 1, 2 x 5 gives 2 x 6, and 2 x 6 gives 3 x
// 1.
std::pair<int, int> diceNextBid(std::optional<std::pair<int, int>> standing, int total) {
  std::pair<int, int> next{1, 1};
  if (standing) {
    next = standing->second >= 6 ? std::pair{standing->first + 1, 1}
                                 : std::pair{standing->first, standing->second + 1};
  }
  // At the ceiling there is no raise left: 10 x 6 of 10 dice comes out as 10 x 1, which diceBeats
  // turns down, so the bid button stays disabled.
  next.first = std::min(next.first, total);
  return next;
}

// The same test that apply makes in the session, so the button and the rules agree on what a raise
// is.
bool diceBeats(int count, int face, std::optional<std::pair<int, int>> standing) {
  if (!standing) return true;
  return count > standing->first || (count == standing->first && face > standing->second);
}

// Matches countOf in the session for a single die, which keeps the card's running tally in step
// with the reported count.
bool diceCounts(int face, int bidFace, bool wild) {
  return face == bidFace || (wild && face == 1 && bidFace != 1);
}

// 700 x 500 is wide, since 700 > 625; 900 x 600 is not, being too high.
bool diceWide(double width, double height) {
  return width > 1.25 * height && height < 560;
}

QWidget* buildLiarsdiceView(QWidget* parent, const GameViewContext& context) {
  if (!cardBoardCanShow("liarsdice", context.view())) return new MissingGameView(parent);
  return new LiarsDiceBoard(context, parent);
}

// --- LiarsDiceBoard ---

LiarsDiceBoard::LiarsDiceBoard(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("liarsdice-view"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(8, 8, 8, 8);
  // The column is at most as wide as its content may be, centred, and the
  // board's height is the content's at that width.
  column_ = new SizedByWidth(this);
  outer_->addWidget(column_, 0, Qt::AlignTop);
  const Json& view = context_.view();
  snap_ = DiceSnap::of(view);
  // A reveal already there when the board opens is old news; build compares against this key and
  // shows it settled.
  firstReveal_ = snap_.revealKey;
  const Json* reveal = member(view, "reveal");
  const bool fresh =
      (reveal == nullptr || !reveal->is_object()) && diceInt(view, "round", 1) <= 1 && !bidOf(view);
  // Dice fly in at the opening just for a game that has barely begun. Opened later, the board
  // starts with deal_ at 0, which build takes as no arrival, and the next deal raises it.
  deal_ = fresh ? 1 : 0;
  build();
}

// The reveal card's callback holds its own share of alive_ and looks at it before it calls into
// this board.
LiarsDiceBoard::~LiarsDiceBoard() {
  *alive_ = false;
}

// Makes a controller on first use and keeps it under its key, so a piece built anew for the same
// place goes on with the same controller.
stage::PieceFxController& LiarsDiceBoard::c(const std::string& key) {
  auto& slot = controllers_[key];
  if (!slot) slot = std::make_unique<stage::PieceFxController>();
  return *slot;
}

QAbstractButton* LiarsDiceBoard::faceButton(int face) const {
  // Faces run from 1 to 6. Off the player's turn faces_ is empty and the answer is null.
  return face >= 1 && face <= static_cast<int>(faces_.size()) ? faces_[face - 1] : nullptr;
}

QString LiarsDiceBoard::who(const std::string& id) const {
  return id == context_.selfId() ? QStringLiteral("You") : qstr(context_.peerName());
}

// Global point for the start of a flight. dx is in pixels but dy in widget heights: for a row 44
// high, dy = -2.2 gives 22 - 96.8, about 75 pixels above its top edge. A key other than "myDice"
// and "oppDice" means the action area; an absent or hidden widget gives nothing.
std::optional<QPointF> LiarsDiceBoard::centreOf(const std::string& key, double dx,
                                                double dy) const {
  const QWidget* w = key == "myDice" ? myTray_ : key == "oppDice" ? hidden_ : picker_;
  if (w == nullptr || !w->isVisible() || w->width() <= 0) return std::nullopt;
  return QPointF(
      w->mapToGlobal(QPointF(w->width() / 2.0 + dx, w->height() / 2.0 + dy * w->height())));
}

void LiarsDiceBoard::syncPicker() {
  const Json& view = context_.view();
  const auto bid = bidOf(view);
  const std::string key =
      bid ? std::to_string(bid->first) + "x" + std::to_string(bid->second) : "none";
  // Without this test each rebuild, even the one after a press on plus, would throw away the count
  // and face being chosen. They are proposed afresh just when the standing bid changes.
  if (key == pickerKey_) return;
  pickerKey_ = key;
  const auto [count, face] = diceNextBid(bid, static_cast<int>(diceInt(view, "total", 10)));
  count_ = count;
  face_ = face;
}

void LiarsDiceBoard::refresh() {
  const Json& view = context_.view();
  const DiceSnap now = DiceSnap::of(view);
  const DiceSnap before = snap_;
  snap_ = now;
  // In a game that goes on, the session has rolled again by the time a call shows up in the view.
  // The earlier digest is held so the board keeps showing the old hands, without giving the new
  // ones away, until the card is done.
  if (now.revealKey != before.revealKey && now.revealKey != "none") {
    held_ = before;
  } else {
    // The next bid can clear the reveal before its card has finished; the held hands are let go
    // here and the new deal is shown at once.
    if (now.revealKey == "none" && before.revealKey != "none" && held_) {
      held_.reset();
      ++deal_;
    }
    if (now.bidKey != before.bidKey && now.bidKey != "none") {
      ++bidSeq_;
      const bool own = diceText(view["bid"], "by") == context_.selfId();
      stage::PieceArrive a;
      a.mine = own;
      // Looked up when called, as build below replaces the widgets. A bid flies from the action
      // area if it is the player's own, else from the peer's dice.
      a.from = [this, own] { return centreOf(own ? "picker" : "oppDice", 0, 0); };
      bidArrive_ = std::move(a);
    } else if (!held_ && now.myDice != before.myDice) {
      // While hands are held a change of dice waits: revealDone raises deal_ when it lets them go.
      ++deal_;
    }
  }
  build();
  // The banner took its arrival; later builds show it in place.
  bidArrive_.reset();
}

void LiarsDiceBoard::revealDone() {
  // refresh may have let the hands go already; a second raise of deal_ would deal the same dice
  // twice.
  if (!held_) return;
  held_.reset();
  ++deal_;
  build();
}

void LiarsDiceBoard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // build sets wide_, so resizing within the same shape costs no rebuild.
  if (diceWide(window()->width(), window()->height()) != wide_) build();
}

void LiarsDiceBoard::build() {
  syncPicker();
  const Json& view = context_.view();
  // Hands and counts come from the held digest while a card plays; the bid, the turn and the total
  // come straight from the view.
  const DiceSnap& shown = held_ ? *held_ : snap_;
  const std::string self = context_.selfId();
  const std::string peer = context_.peerId();
  const QString peerName = qstr(context_.peerName());
  const auto countOf = [&shown](const std::string& id) -> std::optional<int> {
    const auto it = shown.counts.find(id);
    return it != shown.counts.end() ? std::optional<int>(it->second) : std::nullopt;
  };
  const int myCount = countOf(self).value_or(static_cast<int>(shown.myDice.size()));
  const int peerCount = countOf(peer).value_or(0);
  const bool wild = isTrue(view, "wildOnes");
  const bool finished = context_.finished();
  const Json* reveal = member(view, "reveal");
  const bool revealOn = reveal != nullptr && reveal->is_object();
  const auto bid = bidOf(view);
  const int total = static_cast<int>(diceInt(view, "total", 10));
  // Off the stage a piece never flies, and one given an arrival would wait
  // for it unseen.
  const bool onStage = stage::StageScope::maybeOf(this) != nullptr;
  // Dice that are merely held over, or were there when a running game was opened, are put in place
  // without a flight.
  const bool animateDice = onStage && deal_ >= 1 && !held_;
  wide_ = diceWide(window()->width(), window()->height());

  // The reveal card, the dice and the banner outlive the layout.
  for (QWidget* keep :
       {static_cast<QWidget*>(reveal_), myDicePieces_, hiddenPieces_, bannerPiece_}) {
    // Moved out of the old content_, since a Qt parent deletes its children with it. setParent
    // also hides a widget, which is why the end of build shows them again.
    if (keep != nullptr) keep->setParent(this);
  }
  content_ = new QWidget(this);
  content_->setMaximumWidth(wide_ ? 1000 : 640);
  // These point into the content being replaced. Cleared first, they stay null for whatever this
  // build leaves out, and faceButton and centreOf rely on that.
  faces_.clear();
  bid_ = call_ = minus_ = plus_ = nullptr;
  myTray_ = hidden_ = picker_ = nullptr;
  banner_ = nullptr;

  auto* left = new QWidget;
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(10);
  // In the narrow shape right and rl are just other names for the left column, so the code below
  // can add to both without asking.
  QWidget* right = left;
  QVBoxLayout* rl = ll;
  if (wide_) {
    right = new QWidget;
    rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(10);
  }

  header_ = new LiveText(QString(), TextRole::titleSmall, nullptr, Qt::AlignCenter);
  header_->setObjectName(QStringLiteral("liarsdice-header"));
  header_->setLive(
      QStringLiteral("You: %1 dice    %2: %3 dice").arg(myCount).arg(peerName).arg(peerCount));
  ll->addWidget(header_);
  if (wild) ll->addWidget(centred(QStringLiteral("Ones are wild"), TextRole::body));

  // At the end the reveal card shows both hands face up, so the trays and the banner are left out.
  const bool endShown = finished && revealOn;
  if (!endShown) {
    auto* label = centred(peerName + QStringLiteral("'s dice (hidden)"), TextRole::labelLarge);
    setAccessibleRole(label, QAccessible::Heading);
    ll->addWidget(label);
    // The row is built anew for a new deal or another count and is reused otherwise. Without the
    // key, a press in the picker would start the arrivals again.
    const std::string hiddenKey = std::to_string(deal_) + "/" + std::to_string(peerCount);
    if (hiddenPieces_ == nullptr || hiddenKey != hiddenKey_) {
      if (hiddenPieces_ != nullptr) retire(hiddenPieces_);
      hiddenKey_ = hiddenKey;
      hiddenPieces_ = new QWidget(this);
      auto* l = new QVBoxLayout(hiddenPieces_);
      l->setContentsMargins(0, 0, 0, 0);
      if (peerCount == 0) {
        l->addWidget(centred(QStringLiteral("No dice left"), TextRole::body));
      } else {
        QWidget* wrap = wrapRow(hiddenPieces_);
        for (int i = 0; i < peerCount; ++i) {
          std::optional<stage::PieceArrive> arrive;
          if (animateDice) {
            stage::PieceArrive a;
            a.mine = false;
            a.spin = 0.6 + 0.13 * i;
            a.quiet = true;
            // The peer's dice set off at 40, 130, 220 ms and so on, each 40 ms after the player's
            // die of the same index.
            a.delay = base::Millis(90 * i + 40);
            a.from = [this] { return centreOf("oppDice", 0, -2.2); };
            arrive = std::move(a);
            ++arriving_;
          }
          auto* piece = new stage::PieceFx(
              c("h" + std::to_string(i)),
              [](QWidget* parent, const stage::PieceState&) -> QWidget* {
                auto* icon = new stage::PackIcon("?", PackCue::opp, 26, helpIcon());
                stage::LiquidSurfaceOptions o;
                o.role = stage::LiquidRole::piece;
                o.padding = QMargins(4, 4, 4, 4);
                auto* tile = new stage::LiquidSurface(icon, o, parent);
                tile->setFixedSize(44, 44);
                return tile;
              },
              std::move(arrive), wrap);
          piece->setFixedSize(44, 44);
          wrap->layout()->addWidget(piece);
        }
        l->addWidget(wrap);
      }
    }
    hidden_ = hiddenPieces_;
    hidden_->setObjectName(QStringLiteral("liarsdice-hidden"));
    hidden_->setAccessibleName(
        QStringLiteral("%1 has %2 hidden dice").arg(peerName).arg(peerCount));
    setAccessibleRole(hidden_, QAccessible::Grouping);
    ll->addWidget(hidden_);

    // The standing bid.
    const std::string bannerKey = "bid-" + std::to_string(bidSeq_) + snap_.bidKey;
    if (bannerPiece_ == nullptr || bannerKey != bannerKey_) {
      if (bannerPiece_ != nullptr) retire(bannerPiece_);
      bannerKey_ = bannerKey;
      if (!bid) {
        auto* none = new LiveText(QString(), TextRole::body, this, Qt::AlignCenter);
        none->setLive(QStringLiteral("No bid yet"));
        bannerPiece_ = none;
      } else {
        const std::string by = diceText(view["bid"], "by");
        const bool own = by == self;
        const QString whoText = who(by);
        const int count = bid->first;
        const int face = bid->second;
        auto* piece = new stage::PieceFx(
            c("bid"),
            [whoText, count, face, own](QWidget* parent, const stage::PieceState& st) -> QWidget* {
              auto* inner = new QWidget;
              auto* row = new QHBoxLayout(inner);
              row->setContentsMargins(10, 6, 10, 6);
              auto* text = new ElidedLabel(QStringLiteral("%1: %2 x").arg(whoText).arg(count),
                                           TextRole::titleMedium, inner);
              row->addWidget(text, 1);
              auto* die =
                  new stage::PackDie(face, own ? PackCue::mine : PackCue::opp, false, inner);
              die->setFixedSize(44, 44);
              row->addWidget(die);
              stage::LiquidSurfaceOptions o;
              o.role = stage::LiquidRole::banner;
              o.selected = st.glow > 0.3;
              return new stage::LiquidSurface(inner, o, parent);
            },
            onStage ? bidArrive_ : std::nullopt, this);
        piece->setAccessibleName(
            QStringLiteral("%1 bid %2 of face %3").arg(whoText).arg(count).arg(face));
        bannerPiece_ = piece;
      }
      bannerPiece_->setObjectName(QStringLiteral("liarsdice-banner"));
    }
    // The cast finds the "No bid yet" text. With a standing bid the piece is a PieceFx and banner_
    // is null.
    banner_ = dynamic_cast<LiveText*>(bannerPiece_);
    ll->addWidget(bannerPiece_);
  }

  if (revealOn) {
    // The card runs its own timed play, so it must survive rebuilds; a new one is made just when
    // the reveal's key changes.
    if (reveal_ == nullptr || revealFor_ != snap_.revealKey) {
      if (reveal_ != nullptr) retire(reveal_);
      revealFor_ = snap_.revealKey;
      // False just for the reveal found when the board opened, with no hands held: a board opened
      // at "rev3" shows that card finished and plays "rev4".
      const bool animate = !(snap_.revealKey == firstReveal_ && !held_);
      std::shared_ptr<bool> alive = alive_;
      reveal_ = new RevealCard(
          *reveal, context_, wild, animate,
          [this, alive] {
            if (*alive) revealDone();
          },
          [this](const std::string& id) { return who(id); }, this);
    }
    ll->addWidget(reveal_);
  } else if (reveal_ != nullptr) {
    retire(reveal_);
    reveal_ = nullptr;
    revealFor_.clear();
  }

  if (!endShown) {
    auto* label = centred(QStringLiteral("Your dice"), TextRole::labelLarge);
    setAccessibleRole(label, QAccessible::Heading);
    rl->addWidget(label);
    if (shown.myDice.empty()) {
      rl->addWidget(centred(QStringLiteral("No dice left"), TextRole::body));
    } else {
      // The key joins deal and faces, as in "2/13556", so a new roll that happens to repeat the
      // old faces is still dealt anew.
      std::string key = std::to_string(deal_) + "/";
      for (int f : shown.myDice) key += std::to_string(f);
      if (myDicePieces_ == nullptr || key != myDiceKey_) {
        if (myDicePieces_ != nullptr) retire(myDicePieces_);
        myDiceKey_ = key;
        myDicePieces_ = wrapRow(this);
        const int n = static_cast<int>(shown.myDice.size());
        for (int i = 0; i < n; ++i) {
          std::optional<stage::PieceArrive> arrive;
          if (animateDice) {
            stage::PieceArrive a;
            a.mine = true;
            a.spin = 0.9 + 0.17 * i;
            a.quiet = i != n - 1;
            a.delay = base::Millis(90 * i);
            // The starts are spread 6 pixels apart around the middle, 3.2 tray heights above the
            // centre: five dice begin at -12, -6, 0, 6 and 12.
            a.from = [this, i, n] { return centreOf("myDice", (i - (n - 1) / 2.0) * 6, -3.2); };
            arrive = std::move(a);
            ++arriving_;
          }
          const int face = shown.myDice[i];
          auto* piece = new stage::PieceFx(
              c("d" + std::to_string(i)),
              [face](QWidget* parent, const stage::PieceState& st) -> QWidget* {
                return dieTile(face, 56, st.glow > 0.3, st.hit, PackCue::mine, false, parent);
              },
              std::move(arrive), myDicePieces_);
          piece->setFixedSize(56, 56);
          piece->setAccessibleName(QString::number(face));
          myDicePieces_->layout()->addWidget(piece);
        }
      }
      myTray_ = myDicePieces_;
      myTray_->setObjectName(QStringLiteral("liarsdice-mydice"));
      QStringList faces;
      for (int f : shown.myDice) faces << QString::number(f);
      myTray_->setAccessibleName(
          qstr(context_.texts().diceTrayLabel(faces.join(QStringLiteral(", ")).toStdString())));
      setAccessibleRole(myTray_, QAccessible::Grouping);
      rl->addWidget(myTray_);
    }
  }

  // The action area.
  picker_ = new QWidget;
  picker_->setObjectName(QStringLiteral("liarsdice-actions"));
  auto* al = new QVBoxLayout(picker_);
  al->setContentsMargins(0, 0, 0, 0);
  al->setSpacing(8);
  // Controls exist on the player's turn alone. Otherwise picker_ holds a waiting text or, after
  // the end, nothing, but it is there for centreOf.
  if (context_.isMyTurn() && !finished) {
    auto* countRow = new QWidget;
    auto* cr = new QHBoxLayout(countRow);
    cr->setContentsMargins(0, 0, 0, 0);
    auto* minus = new GameButton(ButtonLook::icon, QStringLiteral("\u2212"), [this] {
      count_ = std::max(1, count_ - 1);
      // The handler's own button goes with the old content, so nothing may follow this call that
      // uses the row.
      build();
    });
    minus->setTip(QStringLiteral("Fewer dice"));
    // The buttons stop at the same limits as their handlers, 1 and total, so a press is not a step
    // that changes nothing.
    minus->setEnabled(count_ >= 2);
    auto* countText = new LiveText(QString(), TextRole::titleLarge, nullptr, Qt::AlignCenter);
    countText->setText(QString::number(count_));
    countText->setAccessibleName(QStringLiteral("Count %1").arg(count_));
    countText->setFixedWidth(56);
    auto* plus = new GameButton(ButtonLook::icon, QStringLiteral("+"), [this, total] {
      count_ = std::min(total, count_ + 1);
      build();
    });
    plus->setTip(QStringLiteral("More dice"));
    plus->setEnabled(count_ < total);
    cr->addStretch(1);
    cr->addWidget(minus);
    cr->addWidget(countText);
    cr->addWidget(plus);
    cr->addStretch(1);
    minus_ = minus;
    plus_ = plus;
    al->addWidget(countRow);
    auto* faceRow = wrapRow(nullptr);
    for (int f = 1; f <= 6; ++f) {
      auto* b = new FaceButton(f, f == face_, faceRow);
      // A press on a face just stores it; the new buttons built here take their check mark from
      // face_.
      connect(b, &QAbstractButton::clicked, this, [this, f] {
        face_ = f;
        build();
      });
      faceRow->layout()->addWidget(b);
      faces_.push_back(b);
    }
    al->addWidget(faceRow);
    // A choice that does not beat the standing bid disables the button, and its caption then says
    // what to change.
    const bool beats = diceBeats(count_, face_, bid);
    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    auto* bidButton =
        new GameButton(ButtonLook::filled,
                       beats ? QStringLiteral("Bid %1 x %2").arg(count_).arg(face_)
                             : QStringLiteral("Raise the count or face"),
                       [this] {
                         // Both values go out as integers, which apply insists on. Nothing is
                         // drawn ahead: the banner changes once refresh finds the bid in the view.
                         context_.send(GameAction("bid", Json{{"count", count_}, {"face", face_}}));
                       });
    bidButton->setMinimum(QSize(44, 48));
    bidButton->setEnabled(beats);
    auto* callButton = new GameButton(ButtonLook::outlined, QStringLiteral("Call bluff"), [this] {
      context_.send(GameAction("call", Json::object()));
    });
    callButton->setMinimum(QSize(44, 48));
    // The session turns down a call without a bid as "no_bid"; the button is off in the same case.
    callButton->setEnabled(bid.has_value());
    bl->addStretch(1);
    bl->addWidget(bidButton);
    bl->addWidget(callButton);
    bl->addStretch(1);
    bid_ = bidButton;
    call_ = callButton;
    al->addWidget(buttons);
  } else if (!finished) {
    al->addWidget(centred(QStringLiteral("Waiting for ") + peerName, TextRole::body));
  }
  rl->addWidget(picker_);
  rl->addStretch(1);

  // Both arms are cast because ?: needs one common type for the two layouts.
  auto* cl = wide_ ? static_cast<QBoxLayout*>(new QHBoxLayout(content_))
                   : static_cast<QBoxLayout*>(new QVBoxLayout(content_));
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(16);
  cl->addWidget(left, 1);
  // When narrow, right is left itself and has been added already.
  if (wide_) cl->addWidget(right, 1);
  column_->setChild(content_);
  for (QWidget* keep :
       {static_cast<QWidget*>(reveal_), myDicePieces_, hiddenPieces_, bannerPiece_}) {
    // Still a child of the board means this build gave the piece no place, as with the trays at
    // the end; shown, it would lie loose over the content.
    if (keep != nullptr && keep->parentWidget() == this)
      keep->hide();
    else if (keep != nullptr)
      keep->show();
  }
  relayoutAbove(this);
}

// --- RevealCard ---

RevealCard::RevealCard(const Json& reveal, const GameViewContext& context, bool wild, bool animate,
                       std::function<void()> onDone, std::function<QString(const std::string&)> who,
                       QWidget* parent)
    : QWidget(parent),
      reveal_(reveal),
      context_(context),
      wild_(wild),
      onDone_(std::move(onDone)),
      who_(std::move(who)),
      verdictFx_(std::make_unique<stage::PieceFxController>()),
      animate_(animate) {
  setObjectName(QStringLiteral("liarsdice-reveal"));
  const Json* dice = member(reveal_, "dice");
  const auto of = [dice](const std::string& id) {
    return dice != nullptr && dice->is_object() ? facesOf(member(*dice, id)) : std::vector<int>{};
  };
  // The peer's dice come first, then the player's. The index into all_ is also that of fx_,
  // flipped_ and counted_, so the order must not change afterwards.
  for (int f : of(context_.peerId())) all_.push_back({false, f});
  for (int f : of(context_.selfId())) all_.push_back({true, f});
  for (std::size_t i = 0; i < all_.size(); ++i) {
    fx_.push_back(std::make_unique<stage::PieceFxController>());
  }
  const int face = static_cast<int>(diceInt(reveal_, "face", 1));
  // Goes straight to the state play would end in: the dice face up, the matches counted and the
  // verdict out.
  if (!animate_) {
    for (int i = 0; i < static_cast<int>(all_.size()); ++i) {
      flipped_.insert(i);
      if (diceCounts(all_[i].face, face, wild_)) {
        counted_.insert(i);
        ++tallied_;
      }
    }
    verdict_ = true;
  }
  // Tells the outcome in words from the start, whether or not the dice are still turning.
  setAccessibleName(QStringLiteral("%1 called bluff on %2 x %3. There were %4. %5 lost a die.")
                        .arg(who_(diceText(reveal_, "caller")))
                        .arg(diceInt(reveal_, "count"))
                        .arg(face)
                        .arg(diceInt(reveal_, "actual"))
                        .arg(who_(diceText(reveal_, "loser"))));
  setAccessibleRole(this, QAccessible::Grouping);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // play looks for the pieces attached to the controllers, so the body is built first.
  rebuild();
  if (animate_) base::runDetached(play(alive_), "liarsdice reveal");
}

// play checks the flag after each of its waits and stops before it touches a card that is gone.
RevealCard::~RevealCard() {
  *alive_ = false;
}

// Draws the body anew from flipped_, counted_, tallied_ and verdict_. The controllers belong to
// the card and not to the body, so a new piece picks up the one of its die.
void RevealCard::rebuild() {
  if (body_ != nullptr) {
    layout_->removeWidget(body_);
    retire(body_);
  }
  const int face = static_cast<int>(diceInt(reveal_, "face", 1));
  auto* inner = new QWidget;
  auto* l = new QVBoxLayout(inner);
  l->setContentsMargins(12, 10, 12, 10);
  l->setSpacing(6);
  l->addWidget(
      centred(QStringLiteral("Bluff called on %1 x %2").arg(diceInt(reveal_, "count")).arg(face),
              TextRole::titleSmall));
  auto row = [this](bool mine) {
    QWidget* wrap = wrapRow(nullptr);
    for (int i = 0; i < static_cast<int>(all_.size()); ++i) {
      if (all_[i].mine != mine) continue;
      const PackCue cue = mine ? PackCue::mine : PackCue::opp;
      const int f = all_[i].face;
      auto* piece = new stage::PieceFx(
          *fx_[i],
          [this, i, f, cue](QWidget* parent, const stage::PieceState& st) -> QWidget* {
            const bool counted = counted_.count(i) != 0;
            // The back shows until a flip passes its middle. From there st.flipping keeps the face
            // up, and once the flip is over flipped_ does, also across rebuilds.
            const bool up = !st.firstHalf && (flipped_.count(i) != 0 || st.flipping);
            if (!up) return dieBack(cue, 28, parent);
            return dieTile(f, 44, counted || st.glow > 0.3, false, cue, counted, parent);
          },
          std::nullopt, wrap);
      piece->setFixedSize(44, 44);
      wrap->layout()->addWidget(piece);
    }
    return wrap;
  };
  l->addWidget(centred(qstr(context_.peerName()) + QStringLiteral(" had"), TextRole::body));
  l->addWidget(row(false));
  l->addWidget(centred(QStringLiteral("You had"), TextRole::body));
  l->addWidget(row(true));
  // The number runs up with tallied_ during the count and gives way to the session's own "actual"
  // with the verdict.
  countLine_ = new LiveText(QString(), TextRole::body, nullptr, Qt::AlignCenter);
  // Left out of speech, since the card's name already gives the result.
  hideFromAccessibility(countLine_);
  // The bid is named whole: "Counted 4 of 2" read as four dice of face two.
  countLine_->setText(QStringLiteral("Counted %1 of the %2 x %3 bid")
                          .arg(verdict_ ? diceInt(reveal_, "actual") : tallied_)
                          .arg(diceInt(reveal_, "count"))
                          .arg(face));
  l->addWidget(countLine_);
  if (verdict_) {
    const std::string loser = diceText(reveal_, "loser");
    const bool iLost = loser == context_.selfId();
    std::optional<stage::PieceArrive> arrive;
    if (animate_ && stage::StageScope::maybeOf(this) != nullptr) {
      stage::PieceArrive a;
      a.mine = iLost;
      a.verdict = !iLost;
      arrive = std::move(a);
    }
    const QString text = who_(loser) + QStringLiteral(" lost a die");
    auto* chip = new stage::PieceFx(
        *verdictFx_,
        [text, iLost](QWidget* parent, const stage::PieceState& st) -> QWidget* {
          auto* label = centred(text, TextRole::titleMedium);
          QFont f = label->font();
          f.setWeight(QFont::ExtraBold);
          label->setFont(f);
          stage::LiquidSurfaceOptions o;
          o.role = stage::LiquidRole::chip;
          o.selected = !iLost;
          o.lose = iLost || st.hit;
          return new stage::LiquidSurface(label, o, parent);
        },
        std::move(arrive), inner);
    chip->setObjectName(QStringLiteral("liarsdice-verdict"));
    l->addWidget(chip);
    animate_ = false;  // the chip flies in once
  }
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::panel;
  body_ = new stage::LiquidSurface(inner, o, this);
  layout_->addWidget(body_);
  body_->show();
  // The verdict can make the card taller.
  relayoutAbove(this);
}

// The count goes down even when the card is gone, as it lives in a share of its own; flipped_
// belongs to the card and is touched only while alive holds true.
std::function<void()> RevealCard::flipDone(std::shared_ptr<bool> alive,
                                           std::shared_ptr<int> flipping, int i) {
  return [this, alive = std::move(alive), flipping = std::move(flipping), i] {
    --*flipping;
    if (*alive) flipped_.insert(i);
  };
}

// Plays the reveal: the dice turn one after another, the matches are counted, the verdict comes
// out and the board is told. alive is taken by value, so the coroutine keeps its own share and can
// still read it when the card has been deleted during a wait.
QCoro::Task<> RevealCard::play(std::shared_ptr<bool> alive) {
  base::Scheduler& scheduler = context_.controller().scheduler();
  // After the card's first frame.
  co_await scheduler.delay(0ms);
  if (!*alive) co_return;
  const int face = static_cast<int>(diceInt(reveal_, "face", 1));
  auto flipping = std::make_shared<int>(0);
  for (int i = 0; i < static_cast<int>(all_.size()); ++i) {
    // Flips start 110 ms apart without waiting for the one before. As a flip lasts 460 ms, several
    // run at once and *flipping counts those still open.
    co_await scheduler.delay(110ms);
    if (!*alive) co_return;
    std::function<void()> done = flipDone(alive, flipping, i);
    // Raised before the flip starts, because done takes one off and may run at once, as in the
    // branch below.
    ++*flipping;
    if (fx_[i]->attached() == nullptr) {
      // With no piece attached there is nothing to turn; the die is marked as flipped straight
      // away.
      done();
    } else {
      fx_[i]->flip(all_[i].mine, done);
    }
  }
  // A flip lasts 460 ms; one whose piece went away never reports back.
  for (int waited = 0; *flipping > 0 && waited < 600; waited += 10) {
    co_await scheduler.delay(10ms);
    if (!*alive) co_return;
  }
  rebuild();
  co_await scheduler.delay(220ms);
  if (!*alive) co_return;
  for (int i = 0; i < static_cast<int>(all_.size()); ++i) {
    // With wild ones and a bid on threes, dice 3, 1, 5, 3 are counted at the first, second and
    // fourth, and the 5 costs no wait.
    if (!diceCounts(all_[i].face, face, wild_)) continue;
    co_await scheduler.delay(150ms);
    if (!*alive) co_return;
    counted_.insert(i);
    ++tallied_;
    // The die is redrawn lit before the boost, which then runs on the new piece.
    rebuild();
    fx_[i]->boost(all_[i].mine, false);
  }
  co_await scheduler.delay(260ms);
  if (!*alive) co_return;
  verdict_ = true;
  verdictAt_ = context_.controller().clock().monotonicMs();
  rebuild();
  // Leaves the verdict readable for 900 ms before onDone_ lets the board drop the held hands and
  // deal the new roll.
  co_await scheduler.delay(900ms);
  if (!*alive) co_return;
  if (onDone_) onDone_();
}

}  // namespace qv::games::card
