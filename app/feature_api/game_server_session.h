// How games talk to the server: the server's record of a game session and
// the error of a game server request.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "base/coded_error.h"

namespace qv::feature {

struct GameServerSession {
  std::string sessionId;
  std::string gameId;
  std::string hostId;
  std::string guestId;
  int statusCode = 0;
  std::int64_t seq = 0;
  std::int64_t leaseEpoch = 0;
  std::optional<std::string> currentPlayer;
  std::optional<std::string> winner;
  bool finished = false;
  nlohmann::json setup = nlohmann::json::object();
  nlohmann::json timer = nlohmann::json::object();
  nlohmann::json scores = nlohmann::json::object();
  nlohmann::json view = nlohmann::json::object();  // the state as this user may see it
  std::optional<nlohmann::json> fullState;

  bool operator==(const GameServerSession&) const = default;
};

class GameServerException : public base::CodedError {
 public:
  GameServerException(std::string codeText, bool retryable)
      : CodedError("GameServerException", std::move(codeText), retryable) {}
};

}  // namespace qv::feature
