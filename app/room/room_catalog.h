/*
 * Splits the catalogue into a request side, which asks for rooms once, and a service side, which
 * holds list, phase, selection and invite state between requests. Callers start refresh(), listen
 * to changed() and then read the accessors. The service refers to the API without owning it, and
 * dispose() closes both.
 */
#pragma once
// The public rooms of the current server, the built-in live room that is
// always offered, the user's selection, and whether the invite's room is gone.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/subscription.h"
#include "room_media/core/room_values.h"
#include "room_media/core/session_values.h"

namespace qv::v2 {
class V2Port;
}

namespace qv::room {

// Serves as both id and title of the built-in room, and as the fallback selection when an invite
// expires.
inline constexpr const char* kBuiltInLiveRoom = "quorvanta-live";

struct PublicRoom {
  std::string id;
  std::string title;
  bool isPrivate = false;
  room_media::LiveCapacity liveCapacity;

  static PublicRoom builtInLive();
  // "<title>[ (private)][ · <n>/<m> live]"
  std::string label() const;
  bool operator==(const PublicRoom&) const = default;
};

// After an error the last fetched list is still offered; the phase only tells how the latest
// refresh went.
enum class RoomCatalogPhase { loading, ready, error };

// The connection's request failed.
class RoomCatalogRequestFailed : public std::runtime_error {
 public:
  RoomCatalogRequestFailed() : std::runtime_error("Room catalog request failed.") {}
};

class RoomCatalogApi {
 public:
  virtual ~RoomCatalogApi() = default;
  // Without a room the hash has no effect in the implementation below. Failures arrive as
  // exceptions from the awaited task.
  virtual QCoro::Task<std::vector<PublicRoom>> fetchRooms(std::optional<std::string> hash,
                                                          std::optional<std::string> room) = 0;
  virtual void dispose() = 0;
};

// Over the shared live connection; 5 s per request.
class V2RoomCatalogApi final : public RoomCatalogApi {
 public:
  explicit V2RoomCatalogApi(std::function<v2::V2Port*()> connection)
      : connection_(std::move(connection)) {}
  QCoro::Task<std::vector<PublicRoom>> fetchRooms(std::optional<std::string> hash,
                                                  std::optional<std::string> room) override;
  void dispose() override { disposed_ = true; }

 private:
  std::function<v2::V2Port*()> connection_;
  bool disposed_ = false;
};

class RoomCatalogService {
 public:
  using UpdateStream =
      std::function<base::Subscription(std::function<void(const room_media::RoomsUpdatedEvent&)>)>;

  // The API must outlive the service.
  RoomCatalogService(RoomCatalogApi& api, std::string requestedRoom,
                     std::optional<std::string> inviteHash);
  ~RoomCatalogService();

  std::vector<PublicRoom> rooms() const;
  // The reference follows the selection: its text changes when the selection does.
  const std::string& selectedRoomId() const { return selected_; }
  RoomCatalogPhase phase() const { return phase_; }
  bool inviteExpired() const { return inviteExpired_; }
  // Told after every change.
  base::Broadcast<>& changed() { return changed_; }

  // Pass the id from a deletion event so that an invite to that very room can expire; otherwise
  // leave it out.
  QCoro::Task<> refresh(std::optional<std::string> deletedRoom = std::nullopt);
  void listenForUpdates(UpdateStream stream);
  void select(const std::string& roomId);
  void dispose();

 private:
  void notify();
  bool hashGiven() const { return inviteHash_ && !inviteHash_->empty(); }

  RoomCatalogApi& api_;
  std::string requested_;
  std::optional<std::string> inviteHash_;
  // Declared after requested_, from which the constructor copies it; members are initialized in
  // this order.
  std::string selected_;
  // Empty until a refresh succeeds, and also when the server lists no rooms.
  std::vector<PublicRoom> fetched_;
  RoomCatalogPhase phase_ = RoomCatalogPhase::loading;
  bool inviteExpired_ = false;
  bool disposed_ = false;
  // True until an answer arrives without the requested room; then refreshes stop asking for it.
  bool includeRequested_ = true;
  // Number of the latest refresh; a coroutine holding an older number discards its answer.
  std::uint64_t generation_ = 0;
  base::Subscription updates_;
  base::Broadcast<> changed_;
  // Shared with running refreshes, so they can learn that the service was destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::room
