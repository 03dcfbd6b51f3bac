#include "games_engine_grid/registration/ui/grid_view_builders.h"

#include <QVBoxLayout>
#include <QWidget>

#include "base/subscription.h"
#include "games_engine_grid/battleship/ui/battleship_view.h"
#include "games_engine_grid/maze/ui/maze_view.h"
#include "games_engine_grid/memory/ui/memory_view.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

class FollowFrame final : public QWidget {
 public:
  FollowFrame(std::string gameId, GameViewBuilder build, BoardCanShow canShow,
              const GameViewContext& context, QWidget* parent)
      : QWidget(parent),
        gameId_(std::move(gameId)),
        build_(std::move(build)),
        canShow_(std::move(canShow)),
        context_(context) {
    setObjectName(QStringLiteral("grid-board-frame"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The frame alone listens: a board replaced here is never called again.
    sub_ = context_.listen([this] { follow(); });
  }

 private:
  bool shows() const {
    return canShow_ ? canShow_(gameId_, context_.view()) : gridBoardCanShow(gameId_, context_.view());
  }

  void follow() {
    auto* board = dynamic_cast<FollowingBoard*>(child_);
    if (shows() && board != nullptr) {
      board->refresh();
      return;
    }
    const bool placeholder = dynamic_cast<MissingGameView*>(child_) != nullptr;
    if (placeholder && !shows()) return;
    rebuild();
  }

  void rebuild() {
    if (child_ != nullptr) {
      layout_->removeWidget(child_);
      retire(child_);
    }
    child_ = build_ ? build_(this, context_) : nullptr;
    if (child_ == nullptr) child_ = new MissingGameView(this);
    layout_->addWidget(child_);
    child_->show();
  }

  std::string gameId_;
  GameViewBuilder build_;
  BoardCanShow canShow_;
  GameViewContext context_;
  QVBoxLayout* layout_;
  QWidget* child_ = nullptr;
  base::Subscription sub_;
};

}  // namespace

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

GameViewBuilder followView(std::string gameId, GameViewBuilder build, BoardCanShow canShow) {
  return [gameId = std::move(gameId), build = std::move(build), canShow = std::move(canShow)](
             QWidget* parent, const GameViewContext& context) -> QWidget* {
    return new FollowFrame(gameId, build, canShow, context, parent);
  };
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
    m.emplace("maze", followView("maze", buildMazeView));
    return m;
  }();
  return map;
}

}  // namespace qv::games::grid
