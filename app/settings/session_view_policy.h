// Which view the narrow layout shows when a session starts or ends, and the
// main screen's state after leaving a session. Pure functions over a small
// state value that the main screen's own state converts to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "room_media/core/room_values.h"
#include "room_media/core/session_values.h"

namespace qv::settings {

enum class MobileView { config, chat, script };

// The members of the main screen's state that these rules read or build.
struct ShellViewState {
  room_media::SessionSnapshot session;
  MobileView activeView = MobileView::config;
  bool stageVisible = true;
  std::optional<std::string> launchRoom;
  std::string initialName;
  std::optional<std::string> banner;
  std::optional<std::string> livestreamTitle;
  std::optional<std::string> roomDisplayName;
  std::optional<std::string> friendCallName;
  bool roomIsPrivate = false;
  std::string statusText;
  bool joining = false;
  bool listenOnly = false;
  bool hlsOnly = false;
  bool hlsWaiting = false;
  bool serverVisualizerEnabled = false;
  std::vector<room_media::ParticipantState> participants;
  std::vector<std::string> logLines;
};

// HLS-only listening, or a session connected or reconnecting.
bool sessionViewActive(const ShellViewState& state);
MobileView phoneViewAfterChange(const ShellViewState& previous, const ShellViewState& next);
ShellViewState resetAfterLeave(const ShellViewState& state);

}  // namespace qv::settings
