/*
 * Puts the current game's board above a row of buttons and places both inside a zoomable viewport.
 * refresh compares the controller's game with the one last built for and calls buildView when they
 * differ, then sets which buttons show. A view reaches the column wrapped in a FitGameView, and a
 * game without a usable builder gets the placeholder.
 */
#include "games_ui/ui/board/game_view_container.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "games_ui/session/games_controller.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/fit_game_view.h"
#include "games_ui/ui/board/game_viewport.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {

MissingGameView::MissingGameView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("missing-game-view"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* text = new LiveText(QString::fromUtf8(kText), TextRole::body, this, Qt::AlignCenter);
  text->setObjectName(QStringLiteral("missing-game-text"));
  layout->addWidget(text, 0, Qt::AlignCenter);
}

// The controller and the builder table are kept by reference, so both must outlive this widget.
GameViewContainer::GameViewContainer(GamesController& controller, const GameViewBuilders& builders,
                                     ArtBuilder art, bool showLeave, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      builders_(builders),
      art_(std::move(art)),
      showLeave_(showLeave) {
  setObjectName(QStringLiteral("game-view-container"));
  column_ = new QWidget;
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(8);
  row_ = new QWidget(column_);
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  rowLayout->addStretch(1);
  switch_ = new GameButton(
      ButtonLook::text, QStringLiteral("Switch player"),
      [this] { controller_.selfPlaySwitchSeat(); }, row_);
  switch_->setObjectName(QStringLiteral("selfplay-switch-player"));
  switch_->setIcon(GameIcon::swap, 18);
  leave_ = new GameButton(
      ButtonLook::text, QStringLiteral("Leave game"), [this] { controller_.leave(); }, row_);
  leave_->setObjectName(QStringLiteral("leave-game"));
  leave_->setIcon(GameIcon::leave, 18);
  rowLayout->addWidget(switch_);
  rowLayout->addWidget(leave_);
  columnLayout_->addWidget(row_);
  // The viewport makes the parentless column_ its own child.
  viewport_ = new GameViewport(column_, kMinHeight, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewport_);
  // Last, because refresh uses the column, the row and the switch button made above.
  refresh();
}

void GameViewContainer::setShowLeave(bool showLeave) {
  if (showLeave == showLeave_) return;
  showLeave_ = showLeave;
  refresh();
}

QWidget* GameViewContainer::gameView() const {
  // Goes through fit_, since the view is the child of that wrapper and not of the column.
  return fit_ != nullptr ? fit_->view() : nullptr;
}

void GameViewContainer::buildView() {
  builtFor_ = controller_.gameId();
  // Needed beside builtFor_: with no game running at the start, both ids are empty and compare
  // equal, and without this flag the first refresh would build nothing.
  built_ = true;
  if (fit_ != nullptr) {
    columnLayout_->removeWidget(fit_);
    retire(fit_);
  }
  QWidget* view = nullptr;
  const auto it = builtFor_ ? builders_.find(*builtFor_) : builders_.end();
  if (it != builders_.end() && it->second) {
    // The context lives only for this call, so a builder whose view needs it later must copy it,
    // as FollowFrame does.
    const GameViewContext context(controller_, gamesUiLocalizationsOf(this), art_);
    view = it->second(column_, context);
  }
  if (view == nullptr) view = new MissingGameView;
  fit_ = new FitGameView(view, FitGameView::kMinWidth, column_);
  // Index 0 keeps the board above the button row when it is replaced.
  columnLayout_->insertWidget(0, fit_);
}

void GameViewContainer::refresh() {
  if (!built_ || controller_.gameId() != builtFor_) buildView();
  switch_->setVisible(controller_.selfPlay() != nullptr && controller_.developerOptions());
  row_->setVisible(showLeave_);
}

}  // namespace qv::games
