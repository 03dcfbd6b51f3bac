// The game family over one server connection: the server's copy of the
// two-player games played in direct conversations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature_api/game_server_session.h"
#include "proto_v2/families/game.h"
#include "v2_client/v2_port.h"

namespace qv::v2 {

// Why the server ended a session.
enum class GameServerEnd : std::uint8_t {
  declined,
  expired,
  left,
  forfeit,
  abandoned,
  opponentDeleted,
  removed,
  completed,
  unknown,
};

std::string_view toString(GameServerEnd end) noexcept;
GameServerEnd gameServerEndOfWire(unsigned code) noexcept;

struct GameEndedEvent {
  std::string convId;
  GameServerEnd end = GameServerEnd::unknown;
  std::string sessionId;
  bool operator==(const GameEndedEvent&) const = default;
};

struct GameHostMovedEvent {
  std::int64_t leaseEpoch = 0;
  std::string sessionId;
  bool operator==(const GameHostMovedEvent&) const = default;
};

struct GameCommitResult {
  std::int64_t seq = 0;
  std::int64_t updatedAt = 0;
  bool operator==(const GameCommitResult&) const = default;
};

// What one commit carries besides the session id.
struct GameCommit {
  std::int64_t leaseEpoch = 0;  // under which the committing host holds the session
  std::int64_t seq = 0;         // the last sequence number seen from the server
  nlohmann::json state = nlohmann::json::object();
  nlohmann::json peerView = nlohmann::json::object();
  std::optional<std::string> turn;
  std::optional<std::string> winner;
  bool finished = false;
  nlohmann::json timer = nlohmann::json::object();
  nlohmann::json scores = nlohmann::json::object();
  std::optional<std::string> lastActor;
};

// Key of a request refused before sending because a field is over its
// wire limit; never retryable.
inline constexpr std::string_view kPayloadTooLarge = "payload_too_large";

// The server's session record; JSON texts that hold no object give {}.
feature::GameServerSession gameSessionOf(const proto::GameSession& s);

// The error of a failed request as the games module sees it.
feature::GameServerException gameServerErrorOf(const V2RequestError& error);

class GamesClient {
 public:
  using ConvIdFor = std::function<std::optional<std::string>(const std::string& peerUserId)>;

  GamesClient(V2Port& connection, ConvIdFor convIdFor);
  ~GamesClient();
  GamesClient(const GamesClient&) = delete;
  GamesClient& operator=(const GamesClient&) = delete;

  base::Broadcast<feature::GameServerSession>& states() { return states_; }
  base::Broadcast<GameEndedEvent>& ended() { return ended_; }
  base::Broadcast<GameHostMovedEvent>& hostMoved() { return hostMoved_; }
  base::Broadcast<>& readyChanges() { return readyChanges_; }

  // The connection is ready (V2Ready) with a live link.
  bool isReady() const;

  // The direct conversation with a peer, or none.
  std::optional<std::string> convIdFor(const std::string& peerUserId) const;

  QCoro::Task<feature::GameServerSession> open(std::string convId, std::string gameId,
                                               std::string sessionId, nlohmann::json setup,
                                               nlohmann::json state, nlohmann::json scores,
                                               nlohmann::json timer, nlohmann::json peerView);
  QCoro::Task<feature::GameServerSession> accept(std::string sessionId);
  QCoro::Task<> decline(std::string sessionId);
  QCoro::Task<feature::GameServerSession> claim(std::string sessionId);
  // None when the conversation has no session on the server.
  QCoro::Task<std::optional<feature::GameServerSession>> resume(std::string convId);
  QCoro::Task<GameCommitResult> commit(std::string sessionId, GameCommit commit);
  QCoro::Task<> leave(std::string sessionId);

  QCoro::Task<> dispose();

 private:
  V2Port& port_;
  ConvIdFor convIdFor_;
  std::vector<base::Subscription> subscriptions_;
  bool disposed_ = false;
  base::Broadcast<feature::GameServerSession> states_;
  base::Broadcast<GameEndedEvent> ended_;
  base::Broadcast<GameHostMovedEvent> hostMoved_;
  base::Broadcast<> readyChanges_;
};

}  // namespace qv::v2
