/*
 * Hosts a self-play game in a scrolling shell on a stage, and builds the settings section from
 * which such games are opened. The page's constructor makes the shell, wraps it in a scroll area
 * and hands that to the stage, then listens to the controller. A change that leaves no self-play
 * or no game makes the page schedule its own removal from the navigator, once. Shell and stage
 * both work on the controller the page owns, so teardown runs in a fixed order. The section only
 * calls the callback it was given.
 */
#include "games_ui/ui/shell/self_play_page.h"

#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "base/ui/navigator.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/ui/game_stage.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/shell/game_shell.h"

namespace qv::games {

namespace {

// The shell, centred at the top, at most 960 wide, in a vertical scroll.
QScrollArea* scrollingShell(GameShell* shell, QMargins padding) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("game-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAttribute(Qt::WA_TranslucentBackground);
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(padding);
  shell->setParent(holder);
  shell->setMaximumWidth(SelfPlayPage::kMaxShellWidth);
  // Only a vertical alignment is set, so the layout centres the shell sideways once it reaches its
  // maximum: with 1200 to give, the shell gets 960 and 120 stay free on each side.
  column->addWidget(shell, 0, Qt::AlignTop);
  column->addStretch(1);
  scroll->setWidget(holder);
  // Has to follow setWidget, which switches the holder's background fill on; set earlier, it would
  // be undone.
  holder->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

// The body goes through controller_ throughout: the parameter has been moved from and is null by
// then.
SelfPlayPage::SelfPlayPage(std::unique_ptr<GamesController> controller,
                           const GameViewBuilders& builders, ArtBuilder art, GameScreenEnv env,
                           QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setObjectName(QStringLiteral("selfplay-page"));
  // Built here first, where the texts are found, then moved into the stage.
  shell_ = new GameShell(*controller_, builders, std::move(art), this);
  shell_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QScrollArea* content = scrollingShell(shell_, {8, 8, 8, 20});
  stage_ = new stage::GameStage(*controller_, content, env.motion, env.stage(), this);
  stage_->setGeometry(rect());
  // The shell finds the stage now that it sits in it.
  shell_->refresh();
  // Listening starts once shell and stage exist. The direct call after it covers a controller that
  // has no self-play or no game from the start, for which no change need ever follow.
  sub_ = controller_->listen([this] { onChange(); });
  onChange();
}

// Left to ~QWidget, the children would go only after the members, controller_ among them, so the
// stage is deleted by hand. The subscription and the pending close are dropped before it, so
// neither calls into a page half torn down.
SelfPlayPage::~SelfPlayPage() {
  sub_ = {};
  close_.cancel();
  // The stage reads the controller: it goes first.
  delete stage_;
  stage_ = nullptr;
  controller_->dispose();
}

void SelfPlayPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (stage_ != nullptr) stage_->setGeometry(rect());
  if (shell_ != nullptr) shell_->refresh();
}

void SelfPlayPage::onChange() {
  // A latch that nothing clears: several changes lead to one close, and a game that comes back
  // does not call it off.
  if (closing_) return;
  if (controller_->selfPlay() != nullptr && controller_->gameId().has_value()) return;
  closing_ = true;
  // After the current turn: the change may come from a button on this page.
  close_ = controller_->scheduler().after(base::Millis(0), [this] {
    if (ui::Navigator* nav = ui::Navigator::of(this); nav != nullptr && nav->canPop()) {
      nav->popIfTopHolds(this);
    }
  });
}

DevSelfPlaySection::DevSelfPlaySection(const std::vector<GameDefinition>& definitions,
                                       const std::vector<std::string>& soloIds, Open open,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("dev-selfplay"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto& scheme = gameThemeOf(parent).scheme;
  auto* band = new QWidget(this);
  band->setAutoFillBackground(true);
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window,
               argbColor(scheme.errorContainer.value_or(QColor(0x5C, 0x1A, 0x1A).rgba())));
  band->setPalette(pal);
  auto* bandRow = new QVBoxLayout(band);
  bandRow->setContentsMargins(16, 8, 16, 8);
  auto* heading = plainLabel(QStringLiteral("Dev: test games (play both sides)"), TextRole::body,
                             band, argbColor(scheme.onErrorContainer.value_or(0xFFFFDAD6)));
  QFont bold = heading->font();
  bold.setWeight(QFont::Bold);
  heading->setFont(bold);
  bandRow->addWidget(heading);
  column->addWidget(band);
  auto* blurb = plainLabel(
      QStringLiteral("You control both players on this device: no network, no friend, no "
                     "computer opponent, nothing is saved or sent. The visual style above is "
                     "honoured. Test accounts on dev builds only."),
      TextRole::bodySmall, this);
  blurb->setContentsMargins(16, 8, 16, 4);
  column->addWidget(blurb);
  for (const GameDefinition& def : definitions) {
    const bool solo = std::find(soloIds.begin(), soloIds.end(), def.id) != soloIds.end();
    if (solo || def.kind == GameKind::realtime) {
      auto* tile = new GameListTile(
          qstr(def.title),
          QStringLiteral("Single-player game: not applicable (use \"Play ... alone\" above)."), {},
          this);
      tile->setObjectName(qstr("selfplay-na-" + def.id));
      column->addWidget(tile);
      continue;
    }
    const bool versions = def.variants.size() >= 2;
    // front() is read only with two or more variants, so an empty list is fine. Variants labelled
    // "Short" and "Long" give "Play both sides (test), default: Short".
    const QString subtitle =
        versions ? qstr("Play both sides (test), default: " + def.variants.front().label)
                 : QStringLiteral("Play both sides (test)");
    // The callback and the definition are copied into the action, since the vector is only
    // borrowed and a tap comes later. No variant id is passed here; the menu below passes one.
    auto* tile = new GameListTile(
        qstr(def.title), subtitle, [this, open, def] { open(this, def, std::nullopt); }, this);
    tile->setObjectName(qstr("selfplay-" + def.id));
    if (!versions) {
      tile->setTrailing(new GameGlyph(GameIcon::play, 24));
    } else {
      auto* menuButton = new GameButton(ButtonLook::icon, QString(), {}, tile);
      menuButton->setObjectName(qstr("selfplay-variant-" + def.id));
      menuButton->setIcon(GameIcon::tune, 24);
      menuButton->setTip(QStringLiteral("Variant"));
      auto* menu = new QMenu(menuButton);
      for (const GameVariant& v : def.variants) {
        QAction* item = menu->addAction(qstr(v.label));
        item->setObjectName(qstr("selfplay-variant-" + def.id + "-" + v.id));
        QObject::connect(item, &QAction::triggered,
                         [this, open, def, id = v.id] { open(this, def, id); });
      }
      menuButton->setAction([menuButton, menu] {
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
      });
      tile->setTrailing(menuButton);
    }
    column->addWidget(tile);
  }
}

}  // namespace qv::games
