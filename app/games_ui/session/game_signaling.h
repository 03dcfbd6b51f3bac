// The games' module signals: the eleven kinds, the game transport over the
// feature host's signalling service, the call context, and the registries
// through which a game adds hello capabilities and a lobby view.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "feature_api/signaling_service.h"
#include "games_core/game_call.h"
#include "games_core/game_definition.h"

class QWidget;

namespace qv::feature {
class FeatureHostApi;
struct ParticipantRef;
}  // namespace qv::feature

namespace qv::games {

inline constexpr const char* kGamesModuleId = "games";

// In registration order: the ten envelope kinds, then GAME_RT.
std::vector<feature::SignalingKind> gameSignalingKinds();
// The envelope kinds' validator: "e" decodes as an envelope of this type.
bool validGameSignal(const std::string& kind, const feature::Json& payload);

class SignalingGameTransport final : public GameTransport {
 public:
  SignalingGameTransport(std::string peerId, feature::SignalingService& signaling);
  ~SignalingGameTransport() override;

  const std::string& peerId() const noexcept { return peerId_; }
  // Kind = the envelope's type, payload {"e": envelope}, to the peer only.
  // done(false) for any refusal or failure; never throws.
  void send(const GameEnvelope& envelope, std::function<void(bool)> done) override;
  base::Broadcast<GameEnvelope>& incoming() override { return incoming_; }
  base::Broadcast<bool>& readyChanges() override { return readyChanges_; }
  void dispose() override;
  // The peer link's own cap on a control text in UTF-16 units, when it has
  // one (a friend call's peer link drops longer ones).
  std::optional<std::size_t> controlUnitLimit() const noexcept { return controlUnitLimit_; }
  void setControlUnitLimit(std::optional<std::size_t> limit) { controlUnitLimit_ = limit; }

 private:
  void onSignal(const feature::InboundSignal& signal);

  std::string peerId_;
  feature::SignalingService& signaling_;
  base::Broadcast<GameEnvelope> incoming_;
  base::Broadcast<bool> readyChanges_;
  base::Subscription inboundSub_;
  base::Subscription readySub_;
  bool disposed_ = false;
  std::optional<std::size_t> controlUnitLimit_;
  base::LifetimeGuard guard_;
};

// Who the peer is, read from the host's participant list on every call.
class HostGameCallContext final : public GameCallContext {
 public:
  explicit HostGameCallContext(feature::FeatureHostApi& host) : host_(host) {}
  const feature::ParticipantRef* peer() const;
  std::string peerId() const override;
  std::string selfId() const override;
  // Blocked or departed peers (and "") are not in the list.
  bool isBlocked(const std::string& participantId) const override;

 private:
  feature::FeatureHostApi& host_;
};

// Process-wide, filled by games at start-up.
class GameExtensions {
 public:
  using HelloExtra = std::function<Json()>;
  using LobbyBuilder = std::function<QWidget*(QWidget* parent, const GameDefinition& definition,
                                              std::function<void(const Json& setup)> start)>;
  static std::map<std::string, HelloExtra>& helloExtras();
  static std::map<std::string, LobbyBuilder>& lobbies();
};

}  // namespace qv::games
