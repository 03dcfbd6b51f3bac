#pragma once
// The composition root's room wiring: the room chat (service and transport)
// of the room being joined, the room catalogue of the server in use, the
// livestream title, room events (ended, name refused, rooms updated),
// reactions, live messages into the main screen's state, and the live room
// presence that rides on the chat transport's heartbeats. Main loop only.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "chat/room_chat_service.h"
#include "room/live_room_presence.h"
#include "room/room_catalog.h"
#include "session/join_intent.h"
#include "shell/shell_state.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::session {
class SessionService;
}
namespace qv::v2 {
class V2Port;
}

namespace qv::app {

inline constexpr const char* kNameReservedNotice =
    "This name is reserved for a performer on this server. Please choose another name.";
inline constexpr const char* kReactionText = "\U0001F386";

// "live.titleRoom" for the room: its title when the answer has a non-empty
// one; none for any other answer, a timeout (5 s) or an error.
QCoro::Task<std::optional<std::string>> fetchLivestreamTitle(v2::V2Port& connection,
                                                             std::string room);

class RoomWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    const base::Clock& clock;
    // A random version-4 UUID: the chat user id and the guest name's suffix.
    std::string instanceId;
    // The shared live connection, created when missing; none without a server.
    std::function<v2::V2Port*()> connection;
    std::function<bool()> mounted = [] { return true; };
    std::function<const shell::ShellState&()> state;
    std::function<void(shell::ShellState)> setState;
    std::function<const session::JoinIntent&()> launchIntent;
    // The shown address becomes the launch address without invite keys and room.
    std::function<void()> clearLaunchRoom = [] {};
    std::function<session::SessionService*()> session = [] { return nullptr; };
    // Leaves HLS listening and the session.
    std::function<QCoro::Task<>()> leaveListening;
    // Empty: the chat runs without an identity.
    chat::RoomChatService::IdentityLoader loadIdentity;
    // Presence.
    std::function<std::string()> clientId = [] { return std::string(); };
    std::function<void()> markKicked = [] {};
    // Empty: no voice core.
    std::function<void(bool permitted)> setRoomPermitted;
    std::function<bool()> hangingUp = [] { return false; };
    std::function<void(const std::string&)> log = [](const std::string&) {};
    std::function<std::vector<std::string>()> logLines = [] { return std::vector<std::string>(); };
    // Empty: no room archive.
    std::function<QCoro::Task<>(std::string room)> wipeRecordings;
    // The broadcast reader; each empty while there is none. readerLine is
    // the current line id, none while the reader has no state.
    std::function<void()> resetReader;
    std::function<void(const nlohmann::json&)> readerMessage;
    std::function<std::optional<std::string>()> readerLine;
    // Live access of a guest; empty: never locked.
    std::function<bool()> guestLocked;
    std::function<void()> promptLiveAccount = [] {};
    // The chat or the catalogue changed; called before the old one goes.
    std::function<void()> servicesChanged = [] {};
    std::function<std::optional<std::string>()> hlsListeningRoom = [] {
      return std::optional<std::string>();
    };
  };

  explicit RoomWiring(Context context);
  ~RoomWiring();
  RoomWiring(const RoomWiring&) = delete;
  RoomWiring& operator=(const RoomWiring&) = delete;

  // Points the room chat at (room, display name); the same pair again keeps it.
  void configureChat(const std::string& room, const std::string& displayName);
  std::unique_ptr<chat::IoRoomChatTransport> createChatTransport(
      const std::string& room, const std::string& displayName,
      const std::optional<std::string>& accessHash);
  // The launch intent's hash for its own room only.
  std::optional<std::string> accessHashFor(const std::string& room) const;
  void syncRoomEntry();
  void refreshLivestreamTitle(const std::string& room);
  void listenForRoomTerminated(chat::IoRoomChatTransport* transport);
  void listenForRoomsUpdated(chat::RoomChatService* service);
  void onRoomCatalogChanged();
  // One in flight; taps meanwhile are dropped.
  QCoro::Task<> requestReaction(double x, double y);
  void onLiveSocketMessage(const std::string& room, const nlohmann::json& message);

  // The origin-bound part: the catalogue for the room and hash, then the
  // chat of the current room. Stopping drops both and the presence.
  void startOriginServices(const std::string& room, const std::optional<std::string>& inviteHash);
  void stopOriginServices();
  // Forgets the room whose title was last asked for (a new server asks again).
  void forgetTitleRoom() { titleRoom_.reset(); }

  // The room presence over the chat transport's heartbeats.
  void ensurePresence(const std::optional<room_media::SessionIdentity>& identity);
  QCoro::Task<> stopPresence();
  void onRemovedFromRoom(const std::string& message);
  std::optional<std::string> presenceStatus() const;
  // The screen name's sinks: the chat's display name and the name the
  // presence's heartbeats carry.
  void setChatDisplayName(const std::string& name);
  void renamePresence(const std::string& name);

  // The chat goes before the connection it runs on.
  void releaseChat();
  // Room subscriptions, the presence and the catalogue, in that order.
  void disposeRoomSubscriptions();
  void disposePresence();
  void disposeCatalogue();

  chat::RoomChatService* chatService() const { return chat_.get(); }
  chat::IoRoomChatTransport* chatTransport() const { return chat_ ? &chat_->transport() : nullptr; }
  room::RoomCatalogService* catalog() const { return catalog_.get(); }
  room::LiveRoomPresence* presence() const { return presence_.get(); }
  const std::optional<std::string>& currentRoom() const { return currentRoom_; }
  const std::optional<std::string>& currentName() const { return currentName_; }
  bool reactionInFlight() const { return reactionInFlight_; }
  const std::string& instanceId() const { return context_.instanceId; }

 private:
  void setChat(std::unique_ptr<chat::RoomChatService> service);
  void setState(const shell::ShellState::Changes& changes);
  bool sessionActive() const;
  QCoro::Task<> refreshTitle(std::string room);
  QCoro::Task<> onNameRefused();
  QCoro::Task<> wipe(std::string room);

  Context context_;
  std::optional<std::string> currentRoom_;
  std::optional<std::string> currentName_;
  std::unique_ptr<chat::RoomChatService> chat_;
  std::unique_ptr<room::V2RoomCatalogApi> catalogApi_;
  std::unique_ptr<room::RoomCatalogService> catalog_;
  base::Subscription catalogListener_;
  std::optional<std::string> titleRoom_;
  std::optional<std::string> lastCatalogRoom_;
  base::Subscription roomTerminated_;
  base::Subscription nameRefused_;
  base::Subscription roomsUpdated_;
  bool reactionInFlight_ = false;
  std::shared_ptr<room::LiveRoomPresence> presence_;
  chat::IoRoomChatTransport* presenceTransport_ = nullptr;
  base::Subscription heartbeats_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::app
