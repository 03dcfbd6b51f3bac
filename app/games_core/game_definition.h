#pragma once
// A game's registration: id, texts, category, kind and the factories the
// controller calls. Definitions are made once and shared.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "games_core/game_clock.h"
#include "games_core/game_session.h"
#include "games_core/json.h"

namespace qv::games {

// In catalogue order.
enum class GameCategory { competitive, bonding, cooperative };
enum class GameKind { turnBased, realtime };

std::string_view nameOf(GameCategory category) noexcept;
std::string_view nameOf(GameKind kind) noexcept;

struct GameVariant {
  std::string id;  // sent as the setup's "variant"
  std::string label;
  std::string hint;
};

// What every factory is given. A game may ignore sessionId.
struct SessionParams {
  std::string sessionId;
  std::vector<std::string> players;
  std::int64_t seed = 0;
  const base::Clock* clock = &systemGameClock();
};

// Base of the simulation object a realtime game's factory returns; the
// realtime runner knows the concrete type of its game.
class RealtimeGame {
 public:
  virtual ~RealtimeGame() = default;
};

struct GameDefinition {
  using Factory = std::function<std::unique_ptr<GameSession>(const SessionParams&)>;
  using SetupFactory =
      std::function<std::unique_ptr<GameSession>(const SessionParams&, const Json& setup)>;
  using RealtimeFactory =
      std::function<std::unique_ptr<RealtimeGame>(const SessionParams&, const Json& setup)>;

  std::string id;  // lower-case letters and digits; also every envelope's gameId
  std::string title;
  GameCategory category = GameCategory::competitive;
  int minPlayers = 2;
  int maxPlayers = 2;
  std::string description;
  std::vector<GameVariant> variants;  // the first is the default
  Factory factory;
  GameKind kind = GameKind::turnBased;
  RealtimeFactory createRealtime;  // only for the realtime game
  SetupFactory createWithSetup;    // only for games with setup choices

  // createWithSetup when present, else factory (the setup is then unused).
  std::unique_ptr<GameSession> create(std::vector<std::string> players, std::int64_t seed,
                                      std::string sessionId = {},
                                      const Json& setup = Json::object(),
                                      const base::Clock& clock = systemGameClock()) const;
};

}  // namespace qv::games
