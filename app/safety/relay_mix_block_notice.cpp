/*
 * Words the warning for a user who has blocked someone in a room with a relay, counting blocked
 * people who are present and naming a lone one.
 */
#include "safety/relay_mix_block_notice.h"

namespace qv::safety {

std::optional<std::string> relayMixBlockNotice(
    const std::set<std::string>& blocked,
    const std::vector<room_media::SessionParticipant>& participants,
    std::string_view localParticipantId) {
  const room_media::SessionParticipant* relay = nullptr;
  for (const auto& p : participants) {
    if (p.transport == "relay") {
      relay = &p;
      break;
    }
  }
  if (relay == nullptr || relay->participantId == localParticipantId) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& p : participants) {
    // The id test also skips a second entry of the relay under the same participant id, which the
    // address test alone would let through.
    if (&p == relay || p.participantId == relay->participantId) continue;
    if (blocked.count(p.participantId) != 0) names.push_back(p.displayName);
  }
  if (names.empty()) return std::nullopt;
  const std::string who =
      names.size() == 1 ? names.front() : std::to_string(names.size()) + " people";
  return "Blocked. " + who +
         " can no longer reach you directly. If the host mixes their voice into the room "
         "broadcast, the broadcast is muted for you until the host can leave them out.";
}

}  // namespace qv::safety
