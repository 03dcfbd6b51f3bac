#pragma once
// What a voice session announces to the composition root and the screens.
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "room_media/core/session_values.h"

namespace qv::room_media {

struct SessionStateChanged {
  SessionSnapshot snapshot;
};
struct SessionAdminStateChanged {
  std::set<std::string> moderatorMuted;  // participant ids
  std::set<std::string> soloed;
};
struct SessionRemovedByHost {
  std::string message;  // the sentence to show
};
struct SessionRoomInfoChanged {
  std::optional<std::string> roomName;
  bool isPrivate = false;
};
struct SessionMixBlockedChanged {
  std::vector<std::string> names;
};
struct SessionLiveSlotChanged {
  std::optional<LiveFullNotice> notice;  // none: a slot is free again
};
struct SessionTransportStatsChanged {
  SessionTransportStats stats;
};
struct SessionParticipantsChanged {
  std::vector<SessionParticipant> participants;
};

using SessionEvent =
    std::variant<SessionStateChanged, SessionAdminStateChanged, SessionRemovedByHost,
                 SessionRoomInfoChanged, SessionMixBlockedChanged, SessionLiveSlotChanged,
                 SessionTransportStatsChanged, SessionParticipantsChanged>;

}  // namespace qv::room_media
