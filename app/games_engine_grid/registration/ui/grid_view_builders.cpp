#include "games_engine_grid/registration/ui/grid_view_builders.h"

#include <QWidget>

#include "games_engine_grid/battleship/ui/battleship_view.h"
#include "games_engine_grid/memory/ui/memory_view.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {

SizedByWidth::SizedByWidth(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SizedByWidth::setChild(QWidget* child) {
  if (child_ != nullptr && child_ != child) retire(child_);
  child_ = child;
  if (child_ != nullptr) {
    child_->setParent(this);
    child_->setGeometry(rect());
    child_->show();
  }
  updateGeometry();
}

int SizedByWidth::heightForWidth(int width) const {
  return child_ != nullptr ? child_->heightForWidth(width) : 0;
}

QSize SizedByWidth::sizeHint() const {
  return child_ != nullptr ? child_->sizeHint() : QSize();
}

void SizedByWidth::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_ != nullptr) child_->setGeometry(rect());
}

GameViewBuilder followView(std::string gameId, GameViewBuilder build) {
  return games::followView(
      [gameId = std::move(gameId)](const Json& view) { return gridBoardCanShow(gameId, view); },
      std::move(build));
}

const GameViewBuilders& memoryViewBuilders() {
  static const GameViewBuilders map = {{"memory", followView("memory", buildMemoryView)}};
  return map;
}

const GameViewBuilders& gridViewBuilders() {
  static const GameViewBuilders map = [] {
    GameViewBuilders m = memoryViewBuilders();
    m.emplace("tictactoe", followView("tictactoe", buildTictactoeView));
    m.emplace("battleship", followView("battleship", buildBattleshipView));
    return m;
  }();
  return map;
}

}  // namespace qv::games::grid
