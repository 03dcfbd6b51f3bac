#pragma once
// Pure rules that derive the next main-screen state, connection log lines
// and identities from a session snapshot. They read and change nothing else.
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_state.h"

namespace qv::shell {

// What the join gate allowed: the final name and whether only to listen.
struct JoinAllowed {
  std::string displayName;
  bool listenOnly = false;
  bool operator==(const JoinAllowed&) const = default;
};

// Who room presence says the user is.
struct PresenceIdentity {
  std::string clientId;
  std::string name;
  bool listener = false;
  bool operator==(const PresenceIdentity&) const = default;
};

// A role that sends its own voice.
bool roleSpeaks(room_media::SessionRole role);

ShellState shellStateWithPhoneView(const ShellState& previous, const ShellState& next);
ShellState shellStateForSession(const ShellState& state,
                                const room_media::SessionSnapshot& snapshot,
                                const std::optional<std::string>& presenceStatus = std::nullopt);
ShellState shellStateAfterHangUp(const ShellState& state);
// The fresh idle state after a session or call ends.
ShellState shellStateAfterLeave(const ShellState& state);
room_media::SessionIdentity sessionIdentityForJoin(const std::string& roomId,
                                                   const JoinAllowed& allowed);
PresenceIdentity heartbeatIdentityFor(const room_media::SessionIdentity& identity,
                                      const std::string& clientId);
// Ids of receiving participants, in list order, without duplicates.
std::vector<std::string> speakingParticipants(
    const std::vector<room_media::SessionParticipant>& participants);
std::vector<std::string> connectionLogMessages(const room_media::SessionSnapshot& previous,
                                               const room_media::SessionSnapshot& next);

}  // namespace qv::shell
