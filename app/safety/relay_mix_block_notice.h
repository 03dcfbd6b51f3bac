// The notice after blocking someone whose voice may still reach the user
// through the room broadcast that a relay participant mixes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "room_media/core/session_values.h"

namespace qv::safety {

// None when the room has no relay participant, the user is the relay, or
// nobody newly blocked (other than the relay) is in the room.
std::optional<std::string> relayMixBlockNotice(
    const std::set<std::string>& blocked,
    const std::vector<room_media::SessionParticipant>& participants,
    std::string_view localParticipantId);

}  // namespace qv::safety
