// What the shell shows while both friends could play: the games both apps
// have, by kind of play, each inviting at once when it is simple, unfolding
// its versions or its own lobby otherwise. The unfolded game and the chosen
// versions last while the picker is shown.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "games_core/game_definition.h"

class QVBoxLayout;

namespace qv::games {

class GamesController;

// The versions of one game as chips, and "Play " + the chosen version.
class VariantChooser final : public QWidget {
 public:
  VariantChooser(const GameDefinition& definition, const GameVariant& chosen,
                 std::function<void(const GameVariant&)> onChange, std::function<void()> onStart,
                 QWidget* parent = nullptr);
};

class GamePicker final : public QWidget {
 public:
  explicit GamePicker(GamesController& controller, QWidget* parent = nullptr);

  // Follows the controller: the games on offer and the realtime refusal.
  void refresh();
  const std::optional<std::string>& expanded() const noexcept { return expanded_; }
  // The game's chosen version: the remembered one, else its first.
  const GameVariant* chosenVariant(const GameDefinition& definition) const;
  void choose(const std::string& gameId, const std::string& variantId);

  static bool isSimple(const GameDefinition& definition);
  static std::string playerRange(const GameDefinition& definition);

 private:
  void toggle(const std::string& gameId);
  QWidget* unfolded(const GameDefinition& definition);

  GamesController& controller_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  std::optional<std::string> expanded_;
  std::map<std::string, std::string> chosen_;
  // The lobby of the unfolded game keeps its state across refreshes.
  QWidget* lobby_ = nullptr;
  std::string lobbyFor_;
};

}  // namespace qv::games
