/*
 * Builds the small widgets placed around a game: notices, invitation banners, turn and clock
 * displays, the score strip and the result card, plus functions that word outcomes and refusals.
 * The widgets only borrow the controller and their buttons call straight into it, so it has to
 * outlive them. Nothing here subscribes to it: the turn and clock displays read it again in
 * refresh, while the others take their words when built. The clock runs a timer of its own while
 * visible and counts down between the timer views the controller holds. The result card makes and
 * drops a score strip as its statistics are opened and closed.
 */
#include "games_ui/ui/shell/shell_parts.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/ui/accessibility.h"
#include "base/ui/hit_audit.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {

namespace {

// Anything but a number under the key yields 0 instead of throwing. For the clock that means no
// time left, or no bar if it is the total that is missing.
std::int64_t intMember(const Json& map, const char* key) {
  if (!map.is_object()) return 0;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return 0;
  // A number may arrive as a float; the cast cuts its fraction, so 14999.7 becomes 14999.
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

// Only a JSON true counts. A missing key, the number 1 and the string "true" all give false,
// because the comparison takes the value's type into account.
bool trueMember(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && *it == true;
}

// A thin bar of the turn's time left.
class TimeBar final : public QWidget {
 public:
  explicit TimeBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hideFromAccessibility(this);
  }
  // Expects a fraction from 0 to 1 and does not clamp it; the caller does.
  void setValue(double value) {
    value_ = value;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    p.setPen(Qt::NoPen);
    p.setBrush(argbColor(s.surfaceContainerHighest.value_or(s.outline)));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setBrush(argbColor(s.primary));
    // Drawn over the full-width track: a value of 0.5 on a bar 200 wide fills the left 100.
    p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 3, 3);
  }

 private:
  double value_ = 0;
};

// Moves the card's margins into its new row. A layout adds its own margins to those of its widget,
// so they are read first and then zeroed on the card; otherwise a left margin of 12 would come out
// as 24.
QHBoxLayout* cardRow(GameCard* card) {
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(card->contentsMargins());
  card->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  return row;
}

}  // namespace

// The switch has no default, so a compiler can point out a reason added without words. The line
// after it serves a value outside the enum, and a blocked game reads the same neutral way.
std::string endNoticeText(GameEndReason reason) {
  switch (reason) {
    case GameEndReason::declined:
      return "Your friend declined the game.";
    case GameEndReason::left:
      return "The game was closed.";
    case GameEndReason::blocked:
      return "The game ended.";
    case GameEndReason::callEnded:
      return "The call ended, so the game ended.";
    case GameEndReason::removedByFlag:
      return "This game is not available right now.";
    case GameEndReason::unsupportedPeer:
      return "Your friend's app cannot play this game.";
    case GameEndReason::completed:
      return "Game over.";
    case GameEndReason::versionMismatch:
      return "Your friend's app has a different version of this game.";
    case GameEndReason::timeout:
      return "Your friend did not answer in time.";
    case GameEndReason::tooSlow:
      return "The connection is too slow for this game live. Try Fix connection, or play alone.";
  }
  return "The game ended.";
}

// Codes are matched exactly, and several share one sentence: "occupied" and "overlap" both say the
// place is taken. A code not listed here, the empty string included, falls through to the general
// sentence, so a new rules code still gets words.
QString refusalWords(const std::string& reason) {
  if (reason == "not_your_turn") return QStringLiteral("It's not your turn.");
  if (reason == "occupied" || reason == "overlap") return QStringLiteral("That place is taken.");
  if (reason == "finished") return QStringLiteral("The game is over.");
  if (reason == "time_up" || reason == "timeout") return QStringLiteral("Time is up.");
  if (reason == "out_of_range") return QStringLiteral("That is off the board.");
  if (reason == "limit" || reason == "too_many") return QStringLiteral("That is over the limit.");
  if (reason == "unavailable" || reason == "bad_phase" || reason == "wrong_phase" ||
      reason == "not_playing" || reason == "placement_closed" || reason == "pending") {
    return QStringLiteral("That can't be played now.");
  }
  return QStringLiteral("That move isn't allowed.");
}

// No player means a clock that belonged to nobody. An id other than this seat's own is worded as
// the friend's, without being compared with the peer's id.
QString timeUpWords(const GamesController& controller, const std::optional<std::string>& player) {
  if (!player) return QStringLiteral("Time ran out.");
  if (*player == controller.selfId()) return QStringLiteral("Your time ran out.");
  return qstr(controller.peerName()) + QStringLiteral("'s time ran out.");
}

// Without a winner the category decides: competitive is a draw, cooperative gives no line at all,
// and another category or a missing definition gets the neutral sentence. With a winner, an id
// that is not this seat's own is named as the peer, so when one seat reads "You won!" the other
// reads the winner's name.
std::string resultText(const GamesController& controller) {
  const auto& winner = controller.winner();
  const GameDefinition* def = controller.definition();
  if (!winner) {
    if (def != nullptr && def->category == GameCategory::cooperative) return {};
    if (def != nullptr && def->category == GameCategory::competitive) return "It's a draw.";
    return "Game finished.";
  }
  if (*winner == controller.selfId()) return "You won!";
  return controller.peerName() + " won.";
}

// Dismiss only runs the callback. The notice does not hide or delete itself, so whoever passes the
// callback has to take it away.
EndNotice::EndNotice(GameEndReason reason, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), reason_(reason) {
  setObjectName(QStringLiteral("end-notice"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard({12, 4, 0, 4}, this);
  auto* row = cardRow(card);
  auto* text = new LiveText(qstr(endNoticeText(reason)), TextRole::body, card);
  text->setObjectName(QStringLiteral("end-notice-text"));
  row->addWidget(text, 1);
  auto* dismiss =
      new GameButton(ButtonLook::text, QStringLiteral("Dismiss"), std::move(onDismiss), card);
  dismiss->setObjectName(QStringLiteral("end-notice-dismiss"));
  row->addWidget(dismiss);
  outer->addWidget(card);
}

PeerUnsupportedNotice::PeerUnsupportedNotice(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("peer-unsupported"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard({12, 12, 12, 12}, this);
  auto* row = cardRow(card);
  row->addWidget(new GameGlyph(GameIcon::info, 20, std::nullopt, card));
  row->addWidget(new LiveText(QStringLiteral("Your friend's app does not support games yet."),
                              TextRole::body, card),
                 1);
  outer->addWidget(card);
}

// Peer name and title are put into the text once, here; a change of either needs a new banner.
IncomingInviteBanner::IncomingInviteBanner(GamesController& controller, const std::string& title,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("incoming-invite"));
  const auto& texts = gamesUiLocalizationsOf(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard({12, 12, 12, 12}, this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  card->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* text =
      new LiveText(qstr(texts.statusInvited(controller.peerName(), title)), TextRole::body, card);
  text->setObjectName(QStringLiteral("incoming-invite-text"));
  column->addWidget(text);
  auto* buttons = new QWidget(card);
  auto* wrap = new WrapLayout(8, 8, buttons);
  // Capturing the reference parameter binds to the controller itself, not to the parameter, so the
  // action stays valid after the constructor returns for as long as the controller lives.
  auto* accept = new GameButton(
      ButtonLook::filled, QStringLiteral("Accept"), [&controller] { controller.accept(); },
      buttons);
  accept->setObjectName(QStringLiteral("invite-accept"));
  auto* decline = new GameButton(
      ButtonLook::outlined, QStringLiteral("Not now"), [&controller] { controller.decline(); },
      buttons);
  decline->setObjectName(QStringLiteral("invite-decline"));
  wrap->addWidget(accept);
  wrap->addWidget(decline);
  column->addWidget(buttons);
  outer->addWidget(card);
}

OutgoingInviteBanner::OutgoingInviteBanner(GamesController& controller, const std::string& title,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("outgoing-invite"));
  const auto& texts = gamesUiLocalizationsOf(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard({12, 4, 0, 4}, this);
  auto* row = cardRow(card);
  auto* text = new LiveText(qstr(texts.inviteWaiting(title)), TextRole::body, card);
  text->setObjectName(QStringLiteral("outgoing-invite-text"));
  row->addWidget(text, 1);
  // Taking back an invitation goes through leave(), the same call that the result card uses to
  // leave a finished game.
  auto* cancel = new GameButton(
      ButtonLook::text, QStringLiteral("Cancel"), [&controller] { controller.leave(); }, card);
  cancel->setObjectName(QStringLiteral("invite-cancel"));
  row->addWidget(cancel);
  outer->addWidget(card);
}

TurnIndicator::TurnIndicator(GamesController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("turn-indicator"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  icon_ = new GameGlyph(GameIcon::hourglass, 20, std::nullopt, this);
  label_ = new LiveText(QString(), TextRole::titleMedium, this);
  row->addWidget(icon_);
  row->addWidget(label_, 1);
  refresh();
}

QString TurnIndicator::text() const {
  return label_->text();
}

// Has to be called by the owner after a change of turn. Without a turn the widget hides and
// returns early, so icon and label keep their last state and text() still gives the old words.
void TurnIndicator::refresh() {
  const auto& turn = controller_.turn();
  setVisible(turn.has_value());
  if (!turn) return;
  const bool mine = *turn == controller_.selfId();
  icon_->setIcon(mine ? GameIcon::playCircle : GameIcon::hourglass);
  const auto& texts = gamesUiLocalizationsOf(this);
  label_->setLive(mine ? QStringLiteral("Your turn")
                       : qstr(texts.friendTurn(controller_.peerName())));
}

// The closing refresh writes to label_ and bar_, which have no initial value in the class, so both
// must be assigned before it.
TurnTimerDisplay::TurnTimerDisplay(GamesController& controller, QWidget* parent, bool openTurnOnly)
    : QWidget(parent), controller_(controller), openTurnOnly_(openTurnOnly) {
  setObjectName(QStringLiteral("turn-timer"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new GameGlyph(GameIcon::timer, 18, std::nullopt, this));
  label_ = new ElidedLabel(QString(), TextRole::body, this);
  row->addWidget(label_);
  bar_ = new TimeBar(this);
  row->addWidget(bar_, 1);
  refresh();
}

QString TurnTimerDisplay::text() const {
  return label_->text();
}

void TurnTimerDisplay::refresh() {
  const std::int64_t now = controller_.clock().monotonicMs();
  // A new serial means a new timer view, whose remaining time counts from this moment. seen_
  // starts empty and differs from whatever serial comes first, so the first call sets the baseline
  // too. This runs ahead of the early return below: a view first seen while the widget is hidden
  // would otherwise start its countdown only when shown.
  if (seen_ != controller_.timerViewSerial()) {
    seen_ = controller_.timerViewSerial();
    baseline_ = now;
  }
  const Json& map = controller_.timerView();
  // Hidden also means no ticking, so it takes a refresh from outside to bring the widget back. The
  // progress is reset so that progress() does not report the bar of an earlier clock.
  if (!trueMember(map, "active") || controller_.status() != GamesStatus::playing ||
      (openTurnOnly_ && controller_.turn().has_value())) {
    setVisible(false);
    progress_.reset();
    return;
  }
  setVisible(true);
  std::int64_t remaining = intMember(map, "remainingMs");
  // A clock that is active but not running keeps its remaining time. For a running one the time
  // since the baseline comes off: 15000 ms seen 4000 ms ago leaves 11000. The floor at 0 covers
  // the time until the next view arrives.
  if (trueMember(map, "running")) remaining -= now - baseline_;
  remaining = std::max<std::int64_t>(remaining, 0);
  // Rounds up, so 0 is read only once the time is really gone: 11000 gives 11, 10001 also gives
  // 11, and 1 gives 1.
  const std::int64_t seconds = (remaining + 999) / 1000;
  label_->setText(qstr(gamesUiLocalizationsOf(this).timeLeft(seconds)));
  const std::int64_t total = intMember(map, "totalMs");
  if (total > 0) {
    // The check above keeps the division from a total of 0. The clamp covers a remaining time
    // larger than the total: 20000 of 15000 gives 1.0, while 11000 of 15000 gives about 0.73.
    progress_ = std::clamp(static_cast<double>(remaining) / static_cast<double>(total), 0.0, 1.0);
    // The cast holds because the constructor puts nothing but a TimeBar into bar_; the header
    // knows it as a plain QWidget since the class is local here.
    static_cast<TimeBar*>(bar_)->setValue(*progress_);
    bar_->show();
  } else {
    progress_.reset();
    bar_->hide();
  }
}

void TurnTimerDisplay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt also sends show events when a window is restored, so the check keeps a second timer from
  // replacing one that runs.
  if (!tick_.active()) tick_ = controller_.scheduler().every(kTick, [this] { refresh(); });
}

void TurnTimerDisplay::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // This can run inside the tick's own callback: refresh hides the widget, and hiding it lands
  // here.
  tick_.cancel();
}

// The tally is read once, so an open strip does not follow later results; the result card builds a
// new one each time the statistics are opened.
ScoreStrip::ScoreStrip(GamesController& controller, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("score-strip"));
  setAccessibleName(QStringLiteral("Games won"));
  setAccessibleRole(this, QAccessible::Grouping);
  const auto& texts = gamesUiLocalizationsOf(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(plainLabel(QStringLiteral("Games won"), TextRole::labelMedium, this));
  const auto& tally = controller.tally();
  auto* you = plainLabel(qstr(texts.scoreEntry("You", tally.pointsOf(controller.selfId()))),
                         TextRole::body, this);
  you->setObjectName(QStringLiteral("score-you"));
  auto* peer =
      plainLabel(qstr(texts.scoreEntry(controller.peerName(), tally.pointsOf(controller.peerId()))),
                 TextRole::body, this);
  peer->setObjectName(QStringLiteral("score-peer"));
  column->addWidget(you);
  column->addWidget(peer);
}

ResultBar::ResultBar(GamesController& controller, bool compact, QWidget* parent, Place place)
    : QWidget(parent), controller_(controller), place_(place) {
  setObjectName(QStringLiteral("result-bar"));
  setAccessibleName(QStringLiteral("Result"));
  if (place_ == Place::over) {
    // The dim takes every press over the board on purpose: what it covers
    // is out of reach while the card shows.
    ::qv::ui::markModal(this, true);
    ui::markPressBarrier(this);
  } else {
    setAccessibleRole(this, QAccessible::Dialog);
  }
  // Only the veil scrolls its card, so a card taller than the board area can still be reached. The
  // area is in no layout; layOut gives it its size.
  auto* scroll = place_ == Place::over ? new QScrollArea(this) : nullptr;
  if (scroll != nullptr) {
    scroll->setObjectName(QStringLiteral("result-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
  }
  // Created without a parent; the layout that takes it in at the end of either branch gives it
  // one.
  card_ = new GameCard(compact ? QMargins(10, 10, 10, 10) : QMargins(20, 20, 20, 20));
  card_->setObjectName(QStringLiteral("result-card"));
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(card_->contentsMargins());
  card_->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const std::string text = resultText(controller);
  if (!text.empty()) {
    auto* title = new LiveText(qstr(text), TextRole::titleLarge, card_, Qt::AlignCenter);
    title->setObjectName(QStringLiteral("result-text"));
    column->addWidget(title);
    column->addSpacing(12);
  }
  // Below a board the actions sit side by side, so the board keeps its room.
  QBoxLayout* actions = column;
  if (place_ == Place::below) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    column->addLayout(row);
    actions = row;
  }
  // The three actions go through `actions`, which is either the card's column or the row nested in
  // it, so one piece of code serves both places.
  auto* rematch = new GameButton(
      ButtonLook::filled, QStringLiteral("Rematch"), [this] { controller_.rematch(); }, card_);
  rematch->setObjectName(QStringLiteral("result-rematch"));
  rematch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  actions->addWidget(rematch);
  statsButton_ = new GameButton(
      ButtonLook::text, QStringLiteral("View stats"),
      [this, column] {
        stats_ = !stats_;
        statsButton_->setText(stats_ ? QStringLiteral("Hide stats") : QStringLiteral("View stats"));
        statsButton_->setAccessibleName(statsButton_->text());
        if (stats_) {
          strip_ = new ScoreStrip(controller_, card_);
          // indexOf looks at the column's direct items only. Over the board the items are title,
          // gap, rematch, stats, gap and leave, so the button is at 3 and the strip goes in at 4.
          // Below a board the buttons sit in the nested row, the result is -1 and the strip is
          // appended under that row.
          const int at = column->indexOf(statsButton_);
          column->insertWidget(at >= 0 ? at + 1 : column->count(), strip_);
        } else if (strip_ != nullptr) {
          retire(strip_);
          // Cleared so that the next closing cannot retire the same strip twice.
          strip_ = nullptr;
        }
        layOut();
      },
      card_);
  statsButton_->setObjectName(QStringLiteral("result-stats"));
  statsButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  actions->addWidget(statsButton_);
  // A vertical gap makes sense only when the buttons are stacked; in the row the spacing of 8 does
  // the work.
  if (actions == column) column->addSpacing(4);
  auto* leave = new GameButton(
      ButtonLook::outlined, QStringLiteral("Leave game"), [this] { controller_.leave(); }, card_);
  leave->setObjectName(QStringLiteral("result-leave"));
  leave->setIcon(GameIcon::leave, 18);
  leave->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  actions->addWidget(leave);
  if (place_ == Place::below) {
    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->addWidget(card_);
    return;
  }
  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* centre = new QVBoxLayout(holder);
  centre->setContentsMargins(12, 12, 12, 12);
  centre->addStretch(1);
  // Equal stretches above and below keep the card in the middle while there is room to spare.
  centre->addWidget(card_, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  card_->setMaximumWidth(320);
  scroll->setWidget(holder);
  // The scroll area fills what it holds; the dimmed board must show.
  holder->setAutoFillBackground(false);
  layOut();
}

// Finds nothing for Place::below, where the card sits in an ordinary layout. The constructor calls
// it as well, so the scroll area has a size before the first resize event.
void ResultBar::layOut() {
  if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("result-scroll"))) {
    scroll->setGeometry(rect());
  }
}

void ResultBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void ResultBar::paintEvent(QPaintEvent*) {
  // An alpha of 128 out of 255 leaves about half of the board's brightness.
  if (place_ == Place::over) QPainter(this).fillRect(rect(), QColor(0, 0, 0, 128));
}

void ResultBar::mousePressEvent(QMouseEvent* event) {
  // The dimmed area keeps taps from the board below.
  if (place_ == Place::over) event->accept();
}

void ResultBar::mouseReleaseEvent(QMouseEvent* event) {
  if (place_ == Place::over) event->accept();
}

}  // namespace qv::games
