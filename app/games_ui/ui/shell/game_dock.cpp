/*
 * Shows a call's game as a full game with top bar, stage and shell, as a chip that leads back to
 * it, or not at all. Controller notifications, the collapsed flag and the host's place() lead to
 * refresh(), which picks the face, drops the widgets the new face does not use, builds or updates
 * the others, lays them out and reports whether the game is shown. The chip and the top bar's
 * buttons do not call the dock: they set the collapsed flag, and its subscription does the rest.
 */
#include "games_ui/ui/shell/game_dock.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "feature_api/call_types.h"
#include "games_ui/stage/ui/game_stage.h"
#include "games_ui/ui/board/board_memory.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/stage_seams.h"
#include "games_ui/ui/shell/game_shell.h"

namespace qv::games {

namespace {

constexpr int kMaxShellWidth = 960;

}  // namespace

// With a haptic switch on screen (haptic is its bottom edge, 0 for none), a wide dock leaves a
// lane at the left and keeps the top inset. A narrower one starts the game 4 below the switch,
// unless the inset is lower still: inset 20 and switch bottom 60 give top 64, while inset 80 stays
// 80.
GamePlacement GamePlacement::of(double width, double topInset, double haptic) {
  if (haptic > 0 && width >= kWideLane) return {kLaneWidth, topInset};
  if (haptic > 0) return {0, std::max(topInset, haptic + 4)};
  return {0, topInset};
}

GameChip::GameChip(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("game-chip"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(200);
  // Painting reads fill_, so the fade works by storing each step there and asking for a repaint.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    fill_ = v.value<QColor>();
    update();
  });
}

QColor GameChip::targetFill() const {
  const auto& s = gameThemeOf(this).scheme;
  if (status_) return argbColor(s.primary);
  return argbColor(s.secondaryContainer.value_or(s.secondary));
}

// Takes the old target colour before status_ changes, since targetFill() depends on it. The first
// content sets the fill at once; later a fade runs only when a status line appears or goes, not
// when its words change.
void GameChip::setContent(const QString& title, std::optional<QString> status) {
  const QColor before = targetFill();
  const bool first = !fill_.isValid();
  title_ = title;
  status_ = std::move(status);
  QString label = QStringLiteral("Back to game: ") + title_;
  if (status_) label += QStringLiteral(", ") + *status_;
  setAccessibleName(label);
  const QColor after = targetFill();
  if (first) {
    fill_ = after;
  } else if (after != before) {
    // Starts from the colour now on show rather than the old target, so a fade cut short by
    // another change does not jump.
    fade_->stop();
    fade_->setStartValue(fill_);
    fade_->setEndValue(after);
    fade_->start();
  }
  updateGeometry();
  update();
}

QSize GameChip::sizeHint() const {
  QFont titleFont = roleFont(TextRole::body);
  titleFont.setWeight(QFont::DemiBold);
  const QFontMetrics tm(titleFont);
  int text = tm.horizontalAdvance(title_);
  int h = tm.height();
  if (status_) {
    const QFontMetrics sm(roleFont(TextRole::small));
    text = std::max(text, sm.horizontalAdvance(*status_));
    h += sm.height();
  }
  // Left margin, icon, gap, text, 2 spare and right margin: a text of 100 gives 158. paintEvent()
  // then has 158 - 28 - 28 = 102 for the text, so it is not elided unless kMaxWidth cut the chip
  // short.
  const int w = std::min(kMaxWidth, 14 + 20 + 8 + text + 2 + 14);
  return {w, std::max(kMinHeight, h + 12)};
}

void GameChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  const QColor on =
      status_ ? argbColor(s.onPrimary) : argbColor(s.onSecondaryContainer.value_or(s.onSecondary));
  // Raised: a soft shadow below the plate.
  p.setPen(Qt::NoPen);
  // The plate ends 3 above the widget's bottom edge and the shadow shows in that strip. The inner
  // rectangle loses the same 3, which centres icon and text on the plate, not on the widget.
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, 0), 24, 24);
  p.setBrush(fill_.isValid() ? fill_ : targetFill());
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -3), 24, 24);
  const QRectF inner = QRectF(rect()).adjusted(14, 0, -14, -3);
  paintGameIcon(p, GameIcon::controller, QRectF(inner.left(), inner.center().y() - 10, 20, 20), on);
  const double x = inner.left() + 28;
  const double w = inner.right() - x;
  QFont titleFont = roleFont(TextRole::body);
  titleFont.setWeight(QFont::DemiBold);
  const QFontMetrics tm(titleFont);
  p.setPen(on);
  p.setFont(titleFont);
  if (!status_) {
    p.drawText(QRectF(x, 0, w, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title_, Qt::ElideRight, static_cast<int>(w)));
    return;
  }
  const QFont small = roleFont(TextRole::small);
  const QFontMetrics sm(small);
  // Centres the two lines as one block; the status starts where the title's line height ends.
  const double top = inner.center().y() - (tm.height() + sm.height()) / 2.0;
  p.drawText(QRectF(x, top, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, static_cast<int>(w)));
  p.setFont(small);
  p.drawText(QRectF(x, top + tm.height(), w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             sm.elidedText(*status_, Qt::ElideRight, static_cast<int>(w)));
}

// The bar is a snapshot: it does not listen to the controller, and the dock replaces it when
// something it shows has changed. Compact leaves out the words of the back button and the turn
// badge. Chat, settings and end call get a button only if the chrome has that callback when the
// bar is built.
GameTopBar::GameTopBar(const GameDockInputs& in, bool compact, bool compactHud,
                       const QString& title, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("game-top-bar"));
  setFixedHeight(heightFor(compactHud));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(0);
  // The button handlers outlive this constructor. Captured through these references they hold the
  // controller and the notifier themselves, not the inputs struct, so both must live as long as
  // the bar.
  GamesController& controller = in.controller;
  base::ValueNotifier<bool>& collapsed = in.collapsed;
  auto collapse = [&collapsed] { collapsed.set(true); };
  GameButton* back = nullptr;
  if (compact) {
    back = new GameButton(ButtonLook::icon, QString(), collapse, this);
    back->setTip(QStringLiteral("Back to call"));
    back->setIcon(GameIcon::phone, 24);
  } else {
    back = new GameButton(ButtonLook::text, QStringLiteral("Back to call"), collapse, this);
    back->setIcon(GameIcon::phone, 18);
  }
  back->setObjectName(QStringLiteral("game-back"));
  row->addWidget(back);
  auto* middle = new QHBoxLayout;
  middle->setSpacing(8);
  auto* name = new ElidedLabel(title, TextRole::titleSmall, this);
  name->setObjectName(QStringLiteral("game-title"));
  middle->addWidget(name, 1);
  if (!compact && controller.status() == GamesStatus::playing && controller.isMyTurn()) {
    const auto& s = gameThemeOf(parent).scheme;
    auto* text =
        plainLabel(QStringLiteral("Your turn"), TextRole::small, nullptr, argbColor(s.onPrimary));
    text->setWordWrap(false);
    seams::SurfaceLook look;
    look.role = seams::SurfaceRole::chip;
    // The accent as it reads on the stage: the chip's glass lightens its
    // tint, and paper's primary under white read 4.48:1.
    look.tint = argbColor(s.accentInk());
    look.padding = QMargins(10, 3, 10, 3);
    QWidget* badge = seams::liquidSurface(text, look);
    badge->setObjectName(QStringLiteral("game-your-turn"));
    badge->setParent(this);
    middle->addWidget(badge, 0, Qt::AlignVCenter);
  }
  middle->addStretch(0);
  row->addLayout(middle, 1);
  auto icon = [this, row](const char* id, GameIcon glyph, const QString& tip,
                          std::function<void()> action) {
    auto* b = new GameButton(ButtonLook::icon, QString(), std::move(action), this);
    b->setObjectName(QString::fromUtf8(id));
    b->setIcon(glyph, 24);
    b->setTip(tip);
    row->addWidget(b);
    return b;
  };
  const bool muted = controller.soundMuted;
  auto setMuted = in.setSoundMuted;
  icon("game-sound", muted ? GameIcon::speakerOff : GameIcon::speaker,
       muted ? QStringLiteral("Unmute game sounds") : QStringLiteral("Mute game sounds"),
       [setMuted, &controller] {
         // Reads the flag at the click, so it flips the present state even if that has changed
         // since the icon was chosen.
         if (setMuted) setMuted(!controller.soundMuted);
       });
  feature::CallChrome* chrome = in.chrome;
  if (chrome != nullptr && chrome->openChat) {
    icon("game-chat", GameIcon::chat, QStringLiteral("Chat"), [collapse, chrome] {
      collapse();
      // Asked again because the callback may have been cleared since the button was made. The
      // chrome is held by pointer and must outlive the bar.
      if (chrome->openChat) chrome->openChat();
    });
  }
  if (chrome != nullptr && chrome->openSettings) {
    icon("game-settings", GameIcon::gear, QStringLiteral("Settings"), [collapse, chrome] {
      collapse();
      if (chrome->openSettings) chrome->openSettings();
    });
  }
  if (chrome != nullptr && chrome->hangUp) {
    GameButton* end = icon("game-end-call", GameIcon::hangUp, QStringLiteral("End call"), [chrome] {
      if (chrome->hangUp) chrome->hangUp();
    });
    end->setIconColour(argbColor(gameThemeOf(parent).scheme.error));
  }
}

// lastStatus_ starts at the present status, so an invitation already pending when the dock is made
// does not count as new and leaves a collapsed game collapsed. The closing refresh() builds the
// first face.
GameDock::GameDock(GameDockInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), lastStatus_(in_.controller.status()) {
  setObjectName(QStringLiteral("game-dock"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (in_.memory != nullptr) ui::setScope<BoardMemory>(this, in_.memory);
  controllerSub_ = in_.controller.listen([this] {
    // A friend's invitation opens the game; one already showing does not.
    const GamesStatus now = in_.controller.status();
    const bool invitedNow = now == GamesStatus::invited && lastStatus_ != GamesStatus::invited;
    lastStatus_ = now;
    // Setting the flag runs refresh() through the other subscription, so this one returns without
    // a second pass.
    if (invitedNow && in_.collapsed.value()) {
      in_.collapsed.set(false);
      return;
    }
    refresh();
  });
  collapsedSub_ = in_.collapsed.listen([this] { refresh(); });
  refresh();
}

// The subscriptions go first, so that nothing the controller sends in answer to the report can
// call refresh() on a dock being torn down.
GameDock::~GameDock() {
  controllerSub_ = {};
  collapsedSub_ = {};
  // Gone from the screen: the game is not shown.
  if (reported_.value_or(false) || face_ != Face::none) in_.controller.setDockExpanded(false, this);
  dropGame();
}

void GameDock::report(bool shown) {
  reported_ = shown;
  in_.controller.setDockExpanded(shown, this);
}

QString GameDock::title() const {
  const GameDefinition* def = in_.controller.definition();
  return def != nullptr ? qstr(def->title) : QStringLiteral("Games");
}

bool GameDock::compactHud() const {
  return seams::compactHud(this);
}

// The other pointers are to widgets inside game_, so they are cleared along with it. Their being
// null is what rebuildTopBar(), layOut() and resizeEvent() test before touching the game.
void GameDock::dropGame() {
  if (game_ == nullptr) return;
  // The stage reads the controller and the shell listens to it.
  retire(game_);
  game_ = nullptr;
  stage_ = nullptr;
  column_ = nullptr;
  topBar_ = nullptr;
  holder_ = nullptr;
  shell_ = nullptr;
}

// The order matters: rebuildTopBar() puts the bar into column_'s layout above the divider and sets
// the margins of holder_'s layout, so both must exist before it is called.
void GameDock::buildGame() {
  game_ = new QWidget(this);
  game_->setObjectName(QStringLiteral("full-screen-game"));
  game_->setAutoFillBackground(true);
  QPalette pal = game_->palette();
  pal.setColor(QPalette::Window, argbColor(gameThemeOf(this).scheme.surface));
  game_->setPalette(pal);
  column_ = new QWidget(game_);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* divider = new QFrame(column_);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette dp = divider->palette();
  dp.setColor(QPalette::Window, argbColor(gameThemeOf(this).scheme.outline));
  divider->setPalette(dp);
  auto* scroll = new QScrollArea(column_);
  scroll->setObjectName(QStringLiteral("game-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  holder_ = new QWidget;
  auto* holderColumn = new QVBoxLayout(holder_);
  shell_ = new GameShell(in_.controller, in_.builders, in_.art, this);
  shell_->setMaximumWidth(kMaxShellWidth);
  // Adding the shell to this layout moves it from the dock to holder_, so it goes when game_ does.
  holderColumn->addWidget(shell_, 0, Qt::AlignTop);
  holderColumn->addStretch(1);
  scroll->setWidget(holder_);
  // Must follow setWidget(), which turns the background fill on; before it, this line would have
  // no effect.
  holder_->setAutoFillBackground(false);
  column->addWidget(divider);
  column->addWidget(scroll, 1);
  stage_ = new stage::GameStage(in_.controller, column_, in_.env.motion, in_.env.stage(), game_);
  rebuildTopBar();
  shell_->refresh();
}

// Compact is judged by the width left to the game, after any lane beside the haptic switch, not by
// the dock's own width. The holder's margins are set only past the key test, which works because
// the HUD flag they depend on is part of the key.
void GameDock::rebuildTopBar() {
  if (column_ == nullptr) return;
  const bool compact =
      width() - GamePlacement::of(width(), in_.topInset, in_.hapticSwitchBottom).left < 400;
  const bool hud = compactHud();
  // Built again only when what it shows changes: a resize or new insets
  // replaced it, and the keyboard focus on its buttons went with it.
  const GamesController& controller = in_.controller;
  TopBarKey key{compact,
                hud,
                title(),
                controller.status() == GamesStatus::playing && controller.isMyTurn(),
                controller.soundMuted,
                gameThemeOf(column_).scheme};
  if (topBar_ != nullptr && topBarKey_ == key) return;
  topBarKey_ = std::move(key);
  auto* column = static_cast<QVBoxLayout*>(column_->layout());
  if (topBar_ != nullptr) retire(topBar_);
  topBar_ = new GameTopBar(in_, compact, hud, title(), column_);
  column->insertWidget(0, topBar_);
  static_cast<QVBoxLayout*>(holder_->layout())
      ->setContentsMargins(hud ? QMargins(8, 4, 8, 8) : QMargins(8, 8, 8, 20));
}

void GameDock::layOut() {
  if (chip_ != nullptr) {
    const QSize s = chip_->sizeHint();
    // Keeps 8 from the right edge and 84 from the bottom: a 158 × 50 chip in a 400 × 800 dock goes
    // to (234, 666).
    chip_->setGeometry(width() - 8 - s.width(), height() - 84 - s.height(), s.width(), s.height());
  }
  if (game_ != nullptr) {
    const GamePlacement at = GamePlacement::of(width(), in_.topInset, in_.hapticSwitchBottom);
    game_->setGeometry(QRectF(at.left, at.top, width() - at.left, height() - at.top).toRect());
    stage_->setGeometry(game_->rect());
  }
}

// Can be called at any time and as often as needed: it works out the face from the present inputs
// and keeps widgets that still fit it. A game that stays is not rebuilt, only its top bar is
// checked. Collapsing, or another page on top, drops the game's widgets, and they are built afresh
// on return.
void GameDock::refresh() {
  const GamesStatus status = in_.controller.status();
  Face next = Face::none;
  if (status != GamesStatus::unavailable) {
    if (!in_.mainViewOnTop) {
      next = Face::hidden;
    } else {
      next = in_.collapsed.value() ? Face::chip : Face::game;
    }
  }
  if (next != Face::chip && chip_ != nullptr) {
    retire(chip_);
    chip_ = nullptr;
  }
  if (next != Face::game) dropGame();
  face_ = next;
  if (next == Face::chip) {
    if (chip_ == nullptr) {
      chip_ = new GameChip(this);
      connect(chip_, &QAbstractButton::clicked, this, [this] { in_.collapsed.set(false); });
      // A child made after its parent is on screen stays hidden until it is shown.
      chip_->QWidget::show();
    }
    std::optional<QString> line;
    if (status == GamesStatus::playing && in_.controller.isMyTurn()) {
      line = QStringLiteral("Your turn");
    } else if (status == GamesStatus::invited) {
      line = QStringLiteral("Invitation");
    }
    chip_->setContent(title(), line);
  } else if (next == Face::game) {
    if (game_ == nullptr) {
      buildGame();
      game_->show();
    } else {
      rebuildTopBar();
    }
  }
  layOut();
  // Unavailable: the reporter goes with the dock's content.
  if (next == Face::none) {
    // reported_ is empty until the first report, and empty differs from false, so a dock that
    // starts unavailable still reports once; later passes stay quiet.
    if (reported_ != false) report(false);
  } else {
    // Sent on each pass, changed or not. A setDockExpanded() that notified its listeners for an
    // unchanged value would come back here through the controller subscription without end.
    report(in_.mainViewOnTop && !in_.collapsed.value());
  }
}

// Stores all three values before the one refresh(), so the face and the geometry are never worked
// out from a mix of old and new.
void GameDock::place(const feature::CallPanelContext& context) {
  in_.topInset = context.topInset;
  in_.hapticSwitchBottom = context.hapticSwitchBottom;
  in_.mainViewOnTop = context.callPageOnTop;
  refresh();
}

void GameDock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can cross the compact limit or move the game beside the lane, so the bar is
  // checked before the layout.
  if (face_ == Face::game) rebuildTopBar();
  layOut();
  if (shell_ != nullptr) shell_->refresh();
}

}  // namespace qv::games
