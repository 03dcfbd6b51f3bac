// What a game view gets from the shell: its window on the running session
// (the view of the game, sending moves, whose turn, who is who, whether it
// has finished), the games texts and the game art. Every operation reads the
// controller at the moment of the call; the context keeps nothing itself.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <string>

#include "base/subscription.h"
#include "games_core/game_action.h"
#include "games_core/json.h"

class QWidget;

namespace qv::games {

class GamesController;
class GamesUiLocalizations;

// Art by key and skin, as a new widget the caller takes.
using ArtBuilder = std::function<QWidget*(const QString& key, int skin)>;

class GameViewContext {
 public:
  GameViewContext(GamesController& controller, const GamesUiLocalizations& texts, ArtBuilder art);

  GamesController& controller() const noexcept { return *controller_; }
  const GamesUiLocalizations& texts() const noexcept { return *texts_; }

  const Json& view() const;
  void send(const GameAction& action) const;
  // A tap the board takes no move from (an occupied place): said in words.
  void refuse(const std::string& reason) const;
  bool isMyTurn() const;
  std::string peerId() const;
  std::string selfId() const;
  std::string peerName() const;
  bool finished() const;
  // Null when no art builder was given.
  QWidget* art(const QString& key, int skin = 0) const;
  // Views redraw on every change of the session.
  base::Subscription listen(std::function<void()> onChange) const;

 private:
  GamesController* controller_;
  const GamesUiLocalizations* texts_;
  ArtBuilder art_;
};

// A game's board for the running session; the builder's widget is given the
// parent and belongs to it.
using GameViewBuilder = std::function<QWidget*(QWidget* parent, const GameViewContext& context)>;
using GameViewBuilders = std::map<std::string, GameViewBuilder>;

// A single-player game that opens as a page of its own.
struct SoloGame {
  std::string id;
  std::string title;
  std::string subtitle;
  std::function<QWidget*(QWidget* parent)> builder;
};

}  // namespace qv::games
