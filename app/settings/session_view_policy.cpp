/*
 * Picks the narrow layout's view from two state values and builds the state that follows a leave,
 * keeping nothing between calls.
 */
#include "settings/session_view_policy.h"

namespace qv::settings {

namespace {

bool voicePhaseActive(room_media::SessionPhase phase) {
  return phase == room_media::SessionPhase::connected ||
         phase == room_media::SessionPhase::reconnecting;
}

}  // namespace

bool sessionViewActive(const ShellViewState& state) {
  return state.hlsOnly || voicePhaseActive(state.session.phase);
}

MobileView phoneViewAfterChange(const ShellViewState& previous, const ShellViewState& next) {
  const bool wasActive = sessionViewActive(previous);
  // An HLS-only start skips this branch and keeps the view already set in next.
  if (!wasActive && voicePhaseActive(next.session.phase) && !next.hlsOnly) {
    return MobileView::script;
  }
  if (!wasActive) return next.activeView;
  // Reached when the previous state was active, so this is the moment a session ends.
  if (!sessionViewActive(next)) return MobileView::config;
  return next.activeView;
}

ShellViewState resetAfterLeave(const ShellViewState& state) {
  // Starting from defaults clears participants, log lines, banner and mode flags; a new member is
  // lost on leave unless it is copied here.
  ShellViewState next;
  next.session = room_media::SessionSnapshot();
  next.activeView = MobileView::config;
  next.stageVisible = state.stageVisible;
  next.launchRoom = state.launchRoom;
  next.initialName = state.initialName;
  next.livestreamTitle = state.livestreamTitle;
  next.serverVisualizerEnabled = state.serverVisualizerEnabled;
  next.statusText = "Not connected";
  return next;
}

}  // namespace qv::settings
