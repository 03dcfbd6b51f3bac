#pragma once
// What the live room's heartbeat answers say about the user: the listener
// count, the host's moderation settings and removal. Qt-free.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/session_composition.h"

namespace qv::room {

inline constexpr const char* kRemovedByHostMessage =
    "You have been removed and blocked from this session by the host.";

struct LiveRoomPresenceActions {
  std::function<void(const std::string& message)> onRemoved;
  std::function<void()> markKicked;
  std::function<void(bool permitted)> setRoomPermitted;
  std::function<void(const std::string& text)> setStatusText;
};

class LiveRoomPresence {
 public:
  LiveRoomPresence(shell::PresenceIdentity identity, LiveRoomPresenceActions actions);

  // One heartbeat answer; never throws.
  void apply(const nlohmann::json& answer);
  // "Live • N listening" or "Listening • N listening".
  std::string statusText() const;
  // Keeps and returns the identity under the new name.
  const shell::PresenceIdentity& renamed(const std::string& name);
  void leave() { active_ = false; }

  bool active() const { return active_; }
  std::int64_t listenerCount() const { return listenerCount_; }
  const nlohmann::json& adminSettings() const { return adminSettings_; }
  const shell::PresenceIdentity& identity() const { return identity_; }

 private:
  void applyUnchecked(const nlohmann::json& answer);
  void removed(std::optional<std::string> message);

  shell::PresenceIdentity identity_;
  LiveRoomPresenceActions actions_;
  bool active_ = true;
  bool forcedUnpublish_ = false;
  std::int64_t listenerCount_ = 0;
  nlohmann::json adminSettings_;
};

namespace livestream_title {
// The text when it is not blank, else "".
std::string normalize(const std::string& text);
// The title a live-room message carries, if it is one that does.
std::optional<std::string> fromSocketMessage(const nlohmann::json& message);
}  // namespace livestream_title

}  // namespace qv::room
