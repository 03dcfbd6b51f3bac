// The current call or listening, and the safety answers that follow it.
#include <optional>
#include <string>

#include "feature_api/call_types.h"
#include "main/current_activity.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "session/lean_call_rules.h"
#include "session/session_service.h"
#include "social/server_friend_calls.h"

namespace qv::app {

// Collects plain flags from the session, the shell state and the friend call controller, and
// leaves the choice of kind to activityOf. Nothing is cached, so each call reflects the state at
// that moment, and a service that does not exist leaves its own inputs untouched.
std::optional<feature::ActivityKind> QuorvantaAppState::currentActivity() const {
  ActivityInputs in;
  if (sessionService_) {
    const room_media::SessionSnapshot& s = sessionService_->current();
    // Joining and reconnecting count as active too, so a session that loses its connection for a
    // moment is still reported as running.
    in.sessionActive = s.phase == room_media::SessionPhase::joining ||
                       s.phase == room_media::SessionPhase::connected ||
                       s.phase == room_media::SessionPhase::reconnecting;
    in.friendCallRoom = s.identity && session::isFriendCallRoom(s.identity->roomId);
  }
  in.shellJoining = shellState_.joining;
  in.hlsOnly = shellState_.hlsOnly;
  if (chats::ServerFriendCalls* calls = friendCalls_ ? friendCalls_->calls() : nullptr) {
    in.friendCallHere = calls->state().value().isMine();
  }
  return activityOf(in);
}

bool QuorvantaAppState::activityPresent() const {
  return currentActivity().has_value();
}

// Tries the call's own room, then the current room, then the room from the launch intent. An empty
// string counts as absent at each step: a call with roomId "" falls through to rooms_.
std::optional<std::string> QuorvantaAppState::safetySessionId() const {
  const auto activity = currentActivity();
  const bool inCall = activity && *activity != feature::ActivityKind::stream;
  if (inCall && sessionService_) {
    const auto& identity = sessionService_->current().identity;
    if (identity && !identity->roomId.empty()) return identity->roomId;
  }
  if (rooms_ && rooms_->currentRoom() && !rooms_->currentRoom()->empty()) {
    return rooms_->currentRoom();
  }
  if (!launchIntent_.room.empty()) return launchIntent_.room;
  return std::nullopt;
}

// Only friendsCall and serverlessP2p answer false. With no activity the answer is true, as it is
// for a stream.
bool QuorvantaAppState::safetyServerRoom() const {
  const auto activity = currentActivity();
  return !activity || (*activity != feature::ActivityKind::friendsCall &&
                       *activity != feature::ActivityKind::serverlessP2p);
}

bool QuorvantaAppState::isSelfId(const std::string& id) const {
  // Without this check an empty id would match whenever the client id or the participant id is
  // itself empty.
  if (id.empty()) return false;
  if (servers_ && id == servers_->clientId()) return true;
  return sessionService_ && sessionService_->current().localParticipantId() == id;
}

}  // namespace qv::app
