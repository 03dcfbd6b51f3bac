#pragma once
// Which call or listening is current, as the call guard, the audio setup,
// the server list and the safety services all see it.
#include <optional>

#include "feature_api/call_types.h"

namespace qv::app {

struct ActivityInputs {
  bool sessionActive = false;   // the voice session is joining, connected or reconnecting
  bool friendCallRoom = false;  // the session's room is a friend call's room
  bool shellJoining = false;    // the main screen is joining a room
  bool hlsOnly = false;         // the main screen listens to a stream only
  bool friendCallHere = false;  // this device rings, is rung or takes part in a friend call
};

// Live while the session runs or a join of a room that is not listen-only
// is starting; a stream while listening only; a friend call while one rings
// or runs on this device. A live room or a stream comes before the friend
// call, so the call guard ends it when the call is taken.
inline std::optional<feature::ActivityKind> activityOf(const ActivityInputs& in) {
  if (in.sessionActive || (in.shellJoining && !in.hlsOnly)) {
    return in.friendCallRoom ? feature::ActivityKind::friendsCall : feature::ActivityKind::live;
  }
  if (in.hlsOnly) return feature::ActivityKind::stream;
  if (in.friendCallHere) return feature::ActivityKind::friendsCall;
  return std::nullopt;
}

}  // namespace qv::app
