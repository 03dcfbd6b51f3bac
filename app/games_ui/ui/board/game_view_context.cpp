/*
 * Gives a board its access to the running session by passing calls on to the controller. Nothing
 * read from the session is stored, so a long-lived context still answers with the current state.
 */
#include "games_ui/ui/board/game_view_context.h"

#include "games_ui/session/games_controller.h"

namespace qv::games {

// Holds plain pointers, which makes the context cheap to copy, but the controller and the texts
// must outlive its copies.
GameViewContext::GameViewContext(GamesController& controller, const GamesUiLocalizations& texts,
                                 ArtBuilder art)
    : controller_(&controller), texts_(&texts), art_(std::move(art)) {}

const Json& GameViewContext::view() const {
  return controller_->view();
}

void GameViewContext::send(const GameAction& action) const {
  controller_->play(action);
}

void GameViewContext::refuse(const std::string& reason) const {
  controller_->noteRefusal(reason);
}

bool GameViewContext::isMyTurn() const {
  const auto& turn = controller_->turn();
  // While no turn is set, it is nobody's turn and the answer is false.
  return turn && *turn == controller_->selfId();
}

std::string GameViewContext::peerId() const {
  return controller_->peerId();
}

std::string GameViewContext::selfId() const {
  return controller_->selfId();
}

std::string GameViewContext::peerName() const {
  return controller_->peerName();
}

bool GameViewContext::finished() const {
  return controller_->finished();
}

QWidget* GameViewContext::art(const QString& key, int skin) const {
  return art_ ? art_(key, skin) : nullptr;
}

base::Subscription GameViewContext::listen(std::function<void()> onChange) const {
  return controller_->listen(std::move(onChange));
}

}  // namespace qv::games
