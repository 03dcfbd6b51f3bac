/*
 * Keeps a column of widgets in step with the games controller: a header, an end notice and one
 * main part for the current status. Each controller change runs GameShell::refresh(), which
 * compares what is wanted with what stands and rebuilds only what differs. Two string keys decide
 * this, mainKey_ for the main part and turnKey_ for the turn area inside it, so a board survives
 * the many refreshes of one game. GameArea holds that board and lays the result card over it. What
 * belongs to a game hangs under main_, and clearMain() drops it together.
 */
#include "games_ui/ui/shell/game_shell.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "base/ui/scope.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/stage_seams.h"
#include "games_ui/ui/shell/game_picker.h"
#include "games_ui/ui/shell/shell_parts.h"

namespace qv::games {

// Takes the base over as its child and keeps it for life; only the result on top changes. There is
// no layout here, so the geometry of both is set by hand.
GameArea::GameArea(QWidget* base, QWidget* parent) : QWidget(parent), base_(base) {
  setObjectName(QStringLiteral("game-area"));
  base_->setParent(this);
  base_->show();
}

// Takes ownership of the new card and retires the one before; null just removes it. The card is
// given the current rect at once, because no resize event need follow, and is raised so that it
// lies over the base.
void GameArea::setResult(QWidget* result) {
  if (result_ != nullptr) retire(result_);
  result_ = result;
  if (result_ != nullptr) {
    result_->setParent(this);
    result_->setGeometry(rect());
    result_->show();
    result_->raise();
  }
  updateGeometry();
}

// The card does not count towards the height, only the base and the minimum set from outside. With
// a base of 220 and a minimum of 300 the area asks for 300; with a minimum of 0 it asks for 220.
int GameArea::heightForWidth(int width) const {
  const int base =
      base_->hasHeightForWidth() ? base_->heightForWidth(width) : base_->sizeHint().height();
  return std::max(base, minimumHeight());
}

QSize GameArea::sizeHint() const {
  return {base_->sizeHint().width(), heightForWidth(base_->sizeHint().width())};
}

// A minimum width of 0 lets the area become narrower than the base would like, so the board does
// not hold the window wide.
QSize GameArea::minimumSizeHint() const {
  return {0, minimumHeight()};
}

void GameArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  base_->setGeometry(rect());
  if (result_ != nullptr) result_->setGeometry(rect());
}

// Qt sends a layout request to a parent without a layout when a child's size hint changes. It is
// passed upwards with updateGeometry(), and the base is fitted again for the case that the area's
// own size stays as it is and no resize comes.
bool GameArea::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    base_->setGeometry(rect());
  }
  return QWidget::event(event);
}

GameShell::GameShell(GamesController& controller, const GameViewBuilders& builders, ArtBuilder art,
                     QWidget* parent)
    : QWidget(parent), controller_(controller), builders_(builders), art_(std::move(art)) {
  setObjectName(QStringLiteral("game-shell"));
  // The boards' places that take no tap tell the controller why.
  ui::setScope<GamesController>(this, &controller_);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Later changes arrive through the subscription; the direct call after it builds the screen for
  // the status the controller already has.
  sub_ = controller_.listen([this] { refresh(); });
  refresh();
}

// The pointers set to null here are main_ itself or widgets somewhere below it, so retiring main_
// takes them all, and none may be used afterwards. The empty keys and resultShown_ make the next
// game build its turn area and result from nothing. refusalShown_ is kept, so a refusal already
// said is not said again on a new line.
void GameShell::clearMain() {
  if (main_ != nullptr) retire(main_);
  main_ = nullptr;
  picker_ = nullptr;
  refusal_ = nullptr;
  turnArea_ = nullptr;
  indicator_ = nullptr;
  timer_ = nullptr;
  area_ = nullptr;
  resultRow_ = nullptr;
  container_ = nullptr;
  turnKey_.clear();
  resultShown_ = false;
  mainKey_.clear();
}

// The bar comes back without a parent: the caller hands it to the stage's turn display or uses it
// as the turn area itself. The seat switch is there only in self-play with developer options on.
QWidget* GameShell::buildCompactBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("compact-bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  if (controller_.selfPlay() != nullptr && controller_.developerOptions()) {
    auto* swap = new GameButton(
        ButtonLook::icon, QString(), [this] { controller_.selfPlaySwitchSeat(); }, bar);
    swap->setObjectName(QStringLiteral("selfplay-switch-player"));
    swap->setIcon(GameIcon::swap, 18);
    swap->setTip(QStringLiteral("Switch player"));
    row->addWidget(swap);
  }
  auto* leave = new GameButton(
      ButtonLook::icon, QString(), [this] { controller_.leave(); }, bar);
  leave->setObjectName(QStringLiteral("compact-leave"));
  leave->setIcon(GameIcon::leave, 18);
  leave->setTip(QStringLiteral("Leave game"));
  row->addWidget(leave);
  return bar;
}

void GameShell::refresh() {
  // A shell its dock has let go of (retired, deleted on a later turn) stands
  // under no texts any more and shows nothing again.
  if (ui::findScope<GamesUiLocalizations>(this) == nullptr) return;
  // The status is read once, so that all the steps below decide on the same value.
  const GamesStatus status = controller_.status();
  const bool playing = status == GamesStatus::playing;
  const bool finished = status == GamesStatus::finished;
  const bool inGame = playing || finished;
  // The compact layout counts only in a game; the picker and the invitations keep the normal
  // spacing in a small window too.
  compact_ = seams::compactHud(this) && inGame;
  layout_->setSpacing(compact_ ? 4 : 8);
  const GameDefinition* def = controller_.definition();
  const std::string title = def != nullptr ? def->title : std::string();
  const auto& texts = gamesUiLocalizationsOf(this);

  // 1. Who the game is with.
  if (!inGame) {
    const QString line = qstr(texts.playingWith(controller_.peerName()));
    if (header_ == nullptr) {
      header_ = new ElidedLabel(line, TextRole::titleSmall, this);
      header_->setObjectName(QStringLiteral("opponent-header"));
    }
    header_->setText(line);
  } else if (header_ != nullptr) {
    retire(header_);
    header_ = nullptr;
  }

  // 2. Why the last game ended, until dismissed.
  const auto reason = controller_.endNotice();
  if (reason && !inGame) {
    // The same reason keeps its widget through further refreshes; another reason replaces it.
    if (notice_ == nullptr || notice_->reason() != *reason) {
      if (notice_ != nullptr) retire(notice_);
      notice_ = new EndNotice(
          *reason, [this] { controller_.clearEndNotice(); }, this);
    }
  } else if (notice_ != nullptr) {
    retire(notice_);
    notice_ = nullptr;
  }

  // 3. The status part.
  std::string key;
  // The key names all that calls for a new main part. Title and friend's name are in it where the
  // banner is built around them, so another title replaces the banner. Playing and finished share
  // one key, which keeps the board in place when the game ends. Unavailable leaves the key empty,
  // and the main part is then cleared with nothing put in its place.
  switch (status) {
    case GamesStatus::unavailable:
      break;
    case GamesStatus::checking:
      key = "checking";
      break;
    case GamesStatus::peerUnsupported:
      key = "unsupported";
      break;
    case GamesStatus::idle:
      key = "picker";
      break;
    case GamesStatus::inviting:
      key = "inviting:" + title;
      break;
    case GamesStatus::invited:
      key = "invited:" + title + ":" + controller_.peerName();
      break;
    case GamesStatus::playing:
    case GamesStatus::finished:
      key = "game";
      break;
  }
  const bool onStage = stage::StageScope::maybeOf(this) != nullptr;
  // The board is wrapped differently on a stage, and the wrapping happens only at building, so
  // entering or leaving a stage has to change the key.
  if (key == "game" && onStage) key += ":stage";
  if (key != mainKey_) {
    clearMain();
    mainKey_ = key;
    if (key == "checking") {
      main_ = new LiveText(QStringLiteral("Checking whether your friend can play..."),
                           TextRole::body, this);
      main_->setObjectName(QStringLiteral("checking"));
    } else if (key == "unsupported") {
      main_ = new PeerUnsupportedNotice(this);
    } else if (key == "picker") {
      picker_ = new GamePicker(controller_, this);
      main_ = picker_;
    } else if (status == GamesStatus::inviting) {
      main_ = new OutgoingInviteBanner(controller_, title, this);
    } else if (status == GamesStatus::invited) {
      main_ = new IncomingInviteBanner(controller_, title, this);
    } else if (inGame) {
      main_ = new QWidget(this);
      main_->setObjectName(QStringLiteral("game-column"));
      auto* column = new QVBoxLayout(main_);
      column->setContentsMargins(0, 0, 0, 0);
      refusal_ = new LiveText(QString(), TextRole::body, main_, Qt::AlignCenter);
      refusal_->setObjectName(QStringLiteral("refusal"));
      refusal_->setWordWrap(true);
      column->addWidget(refusal_);
      // The leave button is the container's own only outside the compact layout, where the compact
      // bar has one instead.
      container_ = new GameViewContainer(controller_, builders_, art_, !compact_, main_);
      QWidget* base = onStage ? seams::stagePulse(container_) : container_;
      area_ = new GameArea(base, main_);
      column->addWidget(area_);
    }
  } else if (picker_ != nullptr) {
    // An unchanged key means the same picker, refreshed in place; a new one would lose the
    // unfolded game and the chosen versions.
    picker_->refresh();
  }

  // The turn area and the result over the board.
  if (inGame && main_ != nullptr) {
    // The cast holds because in a game the main part is the column built above with a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(main_->layout());
    column->setSpacing(compact_ ? 4 : 8);
    // Outside the compact layout the turn area goes when the game ends: the key changes from
    // "turn" to empty. In the compact layout the key stays "compact" through the end, so the bar
    // with its leave button remains.
    const std::string turnKey = compact_ ? "compact" : (playing ? "turn" : "");
    if (turnKey != turnKey_) {
      if (turnArea_ != nullptr) retire(turnArea_);
      turnArea_ = nullptr;
      indicator_ = nullptr;
      timer_ = nullptr;
      turnKey_ = turnKey;
      // Built before the stage's display, which carries it when there is one; without one the bar
      // becomes the turn area itself.
      QWidget* trailing = turnKey == "compact" ? buildCompactBar() : nullptr;
      // On a stage its own turn display carries the bar while playing.
      QWidget* hud = onStage && (turnKey == "turn" || (turnKey == "compact" && playing))
                         ? seams::turnHud(turnKey == "compact" ? trailing : nullptr)
                         : nullptr;
      if (hud != nullptr) {
        // The stage's display hides while nobody holds the turn; a clock
        // that runs then (a window both answer in, a round) still shows.
        turnArea_ = new QWidget;
        turnArea_->setObjectName(QStringLiteral("turn-area"));
        // Under the texts' scope before the clock reads its words.
        turnArea_->setParent(main_);
        auto* turnColumn = new QVBoxLayout(turnArea_);
        turnColumn->setContentsMargins(0, 0, 0, 0);
        turnColumn->setSpacing(4);
        hud->setParent(turnArea_);
        turnColumn->addWidget(hud);
        timer_ = new TurnTimerDisplay(controller_, turnArea_, true);
        turnColumn->addWidget(timer_);
      } else if (turnKey == "compact") {
        turnArea_ = trailing;
      } else if (turnKey == "turn") {
        turnArea_ = new QWidget;
        turnArea_->setObjectName(QStringLiteral("turn-display"));
        auto* turnColumn = new QVBoxLayout(turnArea_);
        turnColumn->setContentsMargins(0, 0, 0, 0);
        turnColumn->setSpacing(4);
        turnArea_->setParent(main_);
        indicator_ = new TurnIndicator(controller_, turnArea_);
        timer_ = new TurnTimerDisplay(controller_, turnArea_);
        turnColumn->addWidget(indicator_);
        turnColumn->addWidget(timer_);
      }
      if (turnArea_ != nullptr) {
        turnArea_->setParent(main_);
        // Index 0 puts it above the refusal line and the board, which are already in the column
        // when the turn area is swapped.
        column->insertWidget(0, turnArea_);
        turnArea_->show();
      }
    }
    // Either may be null: a stage's display replaces the indicator, and the plain compact bar has
    // no clock.
    if (indicator_ != nullptr) indicator_->refresh();
    if (timer_ != nullptr) timer_->refresh();
    // Said once per refusal or expiry (the newer of the two), and gone with
    // the next accepted move.
    const auto& refusal = controller_.refusal();
    const auto& timeUp = controller_.timeUp();
    // With a refusal of serial 4 and an expiry of serial 5 the expiry is said; a refusal of serial
    // 6 then wins over it. When late is false and one of the two exists, it must be the refusal,
    // so the last branch may read it unchecked.
    const bool late = timeUp && (!refusal || timeUp->serial > refusal->serial);
    if (refusal_ != nullptr) {
      // The line keeps its place when empty, so the board never jumps.
      if ((!refusal && !timeUp) || !playing) {
        if (!refusal_->text().isEmpty()) refusal_->setLive(QString());
      } else if (late && timeUp->serial != refusalShown_) {
        // Remembering the serial keeps a refresh for some other reason from announcing the same
        // event again.
        refusalShown_ = timeUp->serial;
        refusal_->setLive(timeUpWords(controller_, timeUp->player));
      } else if (!late && refusal->serial != refusalShown_) {
        refusalShown_ = refusal->serial;
        refusal_->setLive(refusalWords(refusal->reason));
      }
    }
    // The container outlives a change between compact and normal, so the value given at building
    // is renewed here.
    container_->setShowLeave(!compact_);
    container_->refresh();
    // A low board grows to make room for the card lying over it, and falls back to its own height
    // when play resumes.
    area_->setMinimumHeight(finished ? kFinishedMinHeight : 0);
    // Acts only when the game passes into or out of finished, so one card stands through later
    // refreshes. A new round under the same key comes through here as well and removes the card or
    // the row.
    if (finished != resultShown_) {
      resultShown_ = finished;
      // The realtime game's board shows its own result card (stars, score):
      // the actions go under it rather than over it.
      const bool ownResult = def != nullptr && def->kind == GameKind::realtime;
      if (resultRow_ != nullptr) retire(resultRow_);
      resultRow_ = nullptr;
      if (finished && ownResult) {
        resultRow_ = new ResultBar(controller_, true, main_, ResultBar::Place::below);
        column->addWidget(resultRow_);
        resultRow_->show();
        area_->setResult(nullptr);
      } else {
        // The card is made without a parent, as setResult() takes it over.
        area_->setResult(finished ? new ResultBar(controller_, seams::compactHud(this)) : nullptr);
      }
    }
  }

  // In order: header, notice, the status part.
  for (QWidget* w : {static_cast<QWidget*>(header_), static_cast<QWidget*>(notice_), main_}) {
    // Header and notice can be created long after the main part, so appending would put them below
    // it. Taking all out and inserting them again from 0 restores the order; with no header, the
    // notice gets 0 and the main part 1.
    if (w == nullptr) continue;
    layout_->removeWidget(w);
  }
  int index = 0;
  for (QWidget* w : {static_cast<QWidget*>(header_), static_cast<QWidget*>(notice_), main_}) {
    if (w == nullptr) continue;
    layout_->insertWidget(index++, w);
    // A child added to a parent that is already visible stays hidden until it is shown.
    w->show();
  }
}

}  // namespace qv::games
