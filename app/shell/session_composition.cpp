/*
 * Pure functions that derive the shell's state, identities and log lines from session snapshots;
 * they keep nothing between calls. Each state function takes the old state and returns a new one,
 * so the caller has to store the result and pass it in next time. That matters because several
 * results depend on the transition, not just the new phase: the previous session phase decides
 * whether idle resets the status text and which log lines appear.
 */
#include "shell/session_composition.h"

#include <algorithm>
#include <string_view>

namespace qv::shell {

using room_media::SessionPhase;
using room_media::SessionRole;
using room_media::SessionSnapshot;

namespace {

constexpr const char* kFailedToConnect = "Failed to connect.";

// Reconnecting counts as live, so a dropped and restored connection is not logged as a new start.
bool live(SessionPhase phase) {
  return phase == SessionPhase::connected || phase == SessionPhase::reconnecting;
}

// The view rules work on this reduced copy. A field added to ShellViewState must be filled here
// too, or the rules see its default.
settings::ShellViewState viewStateOf(const ShellState& s) {
  settings::ShellViewState v;
  v.session = s.session;
  v.activeView = s.activeView;
  v.stageVisible = s.stageVisible;
  v.launchRoom = s.defaultRoomId;
  v.initialName = s.initialName;
  v.livestreamTitle = s.livestreamTitle;
  v.serverVisualizerEnabled = s.serverVisualizerEnabled;
  v.hlsOnly = s.hlsOnly;
  return v;
}

// Covers both an absent failure and one with an empty message, and gives the status text and the
// log line the same wording.
std::string failureMessage(const SessionSnapshot& snapshot) {
  if (snapshot.failure && !snapshot.failure->message.empty()) return snapshot.failure->message;
  return kFailedToConnect;
}

}  // namespace

bool roleSpeaks(SessionRole role) {
  return role != SessionRole::listener;
}

// Compares the two states through the view rules and overrides only activeView; if the rules agree
// with `next`, it is returned as it is.
ShellState shellStateWithPhoneView(const ShellState& previous, const ShellState& next) {
  const MobileView view = settings::phoneViewAfterChange(viewStateOf(previous), viewStateOf(next));
  if (view == next.activeView) return next;
  return next.copyWith({.activeView = view});
}

ShellState shellStateForSession(const ShellState& state, const SessionSnapshot& snapshot,
                                const std::optional<std::string>& presenceStatus) {
  // Taken from the old state, before the snapshot replaces its session.
  const bool wasActive =
      state.session.phase != SessionPhase::idle && state.session.phase != SessionPhase::error;
  ShellState next = state.copyWith({.session = snapshot, .participants = snapshot.participants});
  switch (snapshot.phase) {
    case SessionPhase::connected: {
      // A snapshot without an identity is treated as listen-only.
      const bool listenOnly = !snapshot.identity || !roleSpeaks(snapshot.identity->role);
      // A presence status wins over the count built here. Without one, a listener in a session
      // with a count of 3 gets "Listening • 3 listening".
      std::string status = presenceStatus
                               ? *presenceStatus
                               : std::string(listenOnly ? "Listening \u2022 " : "Live \u2022 ") +
                                     std::to_string(snapshot.participantCount) + " listening";
      return next.copyWith(
          {.statusText = std::move(status), .joining = false, .listenOnly = listenOnly});
    }
    case SessionPhase::idle:
      // After an error, a following idle snapshot ends here, so the failure message stays on
      // screen instead of giving way to the not-connected text.
      if (!wasActive) return next;
      return next.copyWith(
          {.statusText = kNotConnectedStatus, .joining = false, .listenOnly = false});
    case SessionPhase::error:
      return next.copyWith({.statusText = failureMessage(snapshot), .joining = false});
    // Phases in between keep the current status text, joining and listenOnly; only the session and
    // participants move on.
    case SessionPhase::preparing:
    case SessionPhase::joining:
    case SessionPhase::reconnecting:
    case SessionPhase::stopping:
      return next;
  }
  return next;
}

ShellState shellStateAfterLeave(const ShellState& state) {
  const settings::ShellViewState r = settings::resetAfterLeave(viewStateOf(state));
  // Starts from a default state, so whatever is not copied below, such as the participants and the
  // room name, is dropped on leaving.
  ShellState next;
  next.defaultRoomId = state.defaultRoomId;
  next.initialName = r.initialName;
  next.stageVisible = r.stageVisible;
  next.livestreamTitle = r.livestreamTitle.value_or("");
  next.serverVisualizerEnabled = r.serverVisualizerEnabled;
  next.activeView = r.activeView;
  next.statusText = r.statusText;
  return next;
}

// Keeps the session that leaving would drop, so a later idle snapshot still sees an active
// previous phase in shellStateForSession() and sets the not-connected status.
ShellState shellStateAfterHangUp(const ShellState& state) {
  ShellState next = shellStateAfterLeave(state);
  next.session = state.session;
  next.roomDisplayName = state.roomDisplayName;
  next.roomIsPrivate = state.roomIsPrivate;
  next.statusText.clear();
  return next;
}

room_media::SessionIdentity sessionIdentityForJoin(const std::string& roomId,
                                                   const JoinAllowed& allowed) {
  return {roomId, allowed.displayName,
          allowed.listenOnly ? SessionRole::listener : SessionRole::publisher};
}

// The last value is the listen-only flag, the inverse of roleSpeaks(): a join with listenOnly set
// becomes a listener and yields true here.
PresenceIdentity heartbeatIdentityFor(const room_media::SessionIdentity& identity,
                                      const std::string& clientId) {
  return {clientId, identity.displayName, !roleSpeaks(identity.role)};
}

std::vector<std::string> speakingParticipants(
    const std::vector<room_media::SessionParticipant>& participants) {
  std::vector<std::string> ids;
  for (const auto& p : participants) {
    // Keeps the order of first appearance and lists an id once: receiving entries a, b, a give a,
    // b.
    if (p.receiving && std::find(ids.begin(), ids.end(), p.participantId) == ids.end()) {
      ids.push_back(p.participantId);
    }
  }
  return ids;
}

std::vector<std::string> connectionLogMessages(const SessionSnapshot& previous,
                                               const SessionSnapshot& next) {
  std::vector<std::string> lines;
  // An ending or failed session may come without an identity; the previous one then still tells a
  // publisher from a listener.
  const auto& identity = next.identity ? next.identity : previous.identity;
  const bool speaks = identity && roleSpeaks(identity->role);
  if (next.phase == SessionPhase::connected && !live(previous.phase)) {
    lines.push_back(speaks ? "publishing as: " + identity->roomId + "/" + identity->displayName
                           : std::string("Listening live."));
  }
  if (next.phase == SessionPhase::error && previous.phase != SessionPhase::error) {
    lines.push_back((speaks ? "publish failed: " : "Listen connect failed: ") +
                    failureMessage(next));
  }
  // Idle after preparing, joining or error logs nothing, as no live call was ended.
  if (next.phase == SessionPhase::idle &&
      (live(previous.phase) || previous.phase == SessionPhase::stopping)) {
    lines.push_back("call ended");
  }
  // Only a changed status with one of these three prefixes is logged, so a repeated snapshot adds
  // no second line.
  if (!next.status.empty() && next.status != previous.status) {
    const std::string_view s = next.status;
    if (s.starts_with("Local ") || s.starts_with("Remote ") || s.starts_with("Room-tone ")) {
      lines.push_back(next.status);
    }
  }
  return lines;
}

}  // namespace qv::shell
