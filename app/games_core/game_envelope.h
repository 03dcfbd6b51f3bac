#pragma once
// The record two players exchange for every turn-based game message, and
// its strict decoder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "games_core/json.h"

namespace qv::games {

struct GameEnvelope {
  std::int64_t v = 1;
  std::string gameId;     // a game id, or "games" for the capability probe
  std::string sessionId;  // the match id, "none" without a match
  std::int64_t seq = 0;
  std::string type;  // the signalling kind, e.g. "GAME_STATE"
  Json payload = Json::object();

  // Keys in the order v, gameId, sessionId, seq, type, payload.
  Json toJson() const;
  // "GameEnvelope(GAME_STATE trivia/<match> #12)" for logs.
  std::string toString() const;

  // Throws FormatError with the first failing check's message.
  static GameEnvelope fromJson(const Json& value);
  // None when fromJson throws a FormatError; other errors pass through.
  static std::optional<GameEnvelope> tryParse(const Json& value);
  // 1 to 64 characters of [A-Za-z0-9_.-].
  static bool isValidId(std::string_view text) noexcept;

  friend bool operator==(const GameEnvelope&, const GameEnvelope&) = default;
};

}  // namespace qv::games
