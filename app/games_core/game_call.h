#pragma once
// How the games controller reaches the call: sending and receiving
// envelopes, and who is in the call. Implemented by the games module over
// the call's signalling.
#include <functional>
#include <string>

#include "base/broadcast.h"
#include "games_core/game_envelope.h"

namespace qv::games {

class GameTransport {
 public:
  virtual ~GameTransport() = default;
  // done(true) once the envelope was handed to the signalling layer,
  // done(false) when that failed. done may run before send returns.
  virtual void send(const GameEnvelope& envelope, std::function<void(bool)> done) = 0;
  // Envelopes from the peer that decoded and whose type equals the kind
  // they arrived under.
  virtual base::Broadcast<GameEnvelope>& incoming() = 0;
  // The signalling path became ready (true) or stopped being ready.
  virtual base::Broadcast<bool>& readyChanges() = 0;
  // Stops receiving; incoming delivers nothing afterwards.
  virtual void dispose() = 0;
};

class GameCallContext {
 public:
  virtual ~GameCallContext() = default;
  virtual std::string peerId() const = 0;  // empty when there is none
  virtual std::string selfId() const = 0;  // empty when unknown
  // True when the id is not one of the call's current participants.
  virtual bool isBlocked(const std::string& participantId) const = 0;
};

}  // namespace qv::games
