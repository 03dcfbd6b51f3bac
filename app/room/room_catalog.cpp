#include "room/room_catalog.h"

#include <algorithm>
#include <cctype>

#include "base/detached_task.h"
#include "proto_v2/families/ctl.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_request_error.h"

namespace qv::room {

namespace {

constexpr base::Millis kFetchTimeout{5000};

std::string trimmed(std::string_view s) {
  // The unsigned char parameter keeps std::isspace defined for non-ASCII bytes.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

PublicRoom PublicRoom::builtInLive() {
  return {kBuiltInLiveRoom, kBuiltInLiveRoom, false, {}};
}

std::string PublicRoom::label() const {
  std::string text = title;
  if (isPrivate) text += " (private)";
  if (const auto capacity = liveCapacity.label()) text += " \u00b7 " + *capacity;
  return text;
}

QCoro::Task<std::vector<PublicRoom>> V2RoomCatalogApi::fetchRooms(std::optional<std::string> hash,
                                                                  std::optional<std::string> room) {
  if (disposed_) throw std::logic_error("Room catalog API disposed");
  // The port is asked for on each request, so a replaced connection is picked up; none at all
  // counts as a failed request.
  v2::V2Port* port = connection_ ? connection_() : nullptr;
  if (!port) throw RoomCatalogRequestFailed();
  const std::string wanted = trimmed(room.value_or(""));
  const std::string accessHash = hash.value_or("");
  proto::AnyMessage answer;
  bool failed = false;
  // A named request builder: GCC destroys capturing temporaries inside
  // co_await twice.
  v2::V2Requests::Build build = [wanted, accessHash](uint32_t rid) {
    proto::CtlListRooms request{{.rid = rid}};
    // The access hash travels only together with a named room; without one the request is for the
    // plain list.
    if (!wanted.empty()) {
      request.roomId = proto::ProtoStr::of(wanted);
      request.accessHash = proto::ProtoStr::of(accessHash);
    }
    return proto::AnyMessage(std::move(request));
  };
  try {
    answer = co_await port->call(std::move(build), kFetchTimeout);
  } catch (const v2::V2RequestError&) {
    failed = true;
  }
  if (failed) throw RoomCatalogRequestFailed();
  const auto* list = answer.as<proto::CtlRooms>();
  // The call succeeded but brought another message type, which is reported apart from a failed
  // request.
  if (!list) throw room_media::FormatError("Room catalog response was invalid.");
  std::vector<PublicRoom> rooms;
  for (const auto& entry : list->rooms) {
    std::string id = trimmed(entry.id.toString());
    // An entry whose id is blank could not be selected, so it is left out.
    if (id.empty()) continue;
    std::string title = trimmed(entry.displayName.toString());
    PublicRoom r;
    // The title must be set before the id is moved away. A blank title falls back to the id;
    // otherwise the title keeps its own spacing.
    r.title = title.empty() ? id : entry.displayName.toString();
    r.id = std::move(id);
    r.isPrivate = entry.isPrivate;
    r.liveCapacity.liveCount = entry.liveCount;
    r.liveCapacity.liveLimit = entry.liveCapacity;
    rooms.push_back(std::move(r));
  }
  co_return rooms;
}

RoomCatalogService::RoomCatalogService(RoomCatalogApi& api, std::string requestedRoom,
                                       std::optional<std::string> inviteHash)
    : api_(api),
      requested_(std::move(requestedRoom)),
      inviteHash_(std::move(inviteHash)),
      selected_(requested_) {}

RoomCatalogService::~RoomCatalogService() {
  *alive_ = false;
}

// Never returns an empty list, which refresh() relies on when it takes the first room. Before the
// first list, a selected room other than the built-in one is offered ahead of it, so the selection
// can be shown.
std::vector<PublicRoom> RoomCatalogService::rooms() const {
  if (!fetched_.empty()) return fetched_;
  if (phase_ == RoomCatalogPhase::ready || selected_.empty() || selected_ == kBuiltInLiveRoom) {
    return {PublicRoom::builtInLive()};
  }
  return {PublicRoom{selected_, selected_, false, {}}, PublicRoom::builtInLive()};
}

void RoomCatalogService::notify() {
  if (!disposed_) changed_.emit();
}

// Only the latest call may change the result: if refresh 2 starts while refresh 1 waits, answer 1
// is dropped whenever it arrives.
QCoro::Task<> RoomCatalogService::refresh(std::optional<std::string> deletedRoom) {
  if (disposed_) co_return;
  // This copy outlives the service. After the await it has to be tested first, because the members
  // may be gone by then.
  const auto alive = alive_;
  const std::uint64_t generation = ++generation_;
  phase_ = RoomCatalogPhase::loading;
  notify();
  const bool askRequested = includeRequested_ && !requested_.empty();
  std::vector<PublicRoom> fetched;
  bool failed = false;
  // Named locals: GCC mishandles temporaries of a conditional inside co_await.
  std::optional<std::string> hash;
  std::optional<std::string> room;
  if (askRequested) {
    hash = inviteHash_;
    room = requested_;
  }
  try {
    fetched = co_await api_.fetchRooms(std::move(hash), std::move(room));
  } catch (...) {  // connection errors are not all std::exception
    failed = true;
  }
  // A newer refresh started meanwhile: its answer is the one that counts.
  if (!*alive || disposed_ || generation != generation_) co_return;
  if (failed) {
    // The previous list and selection stay, so a failed refresh does not empty the catalogue.
    phase_ = RoomCatalogPhase::error;
    notify();
    co_return;
  }
  fetched_ = std::move(fetched);
  const auto listed = [this](const std::string& id) {
    return std::any_of(fetched_.begin(), fetched_.end(),
                       [&](const PublicRoom& r) { return r.id == id; });
  };
  const bool requestedMissing = !listed(requested_);
  bool expired = false;
  // The event names the room that is both invited to and selected, so the invite is over even if
  // the new list still shows that room.
  if (deletedRoom && *deletedRoom == selected_ && *deletedRoom == requested_ && hashGiven()) {
    expired = true;
  } else if (includeRequested_ && requestedMissing &&
             (hashGiven() || requested_ != kBuiltInLiveRoom)) {
    // The room was asked for by name and still did not come back. A missing built-in room without
    // a hash does not count, as no invite was involved.
    expired = true;
  }
  if (expired) {
    inviteExpired_ = true;
    selected_ = kBuiltInLiveRoom;
  } else if (!listed(selected_)) {
    // The selected room has vanished without the invite being involved; if the answer has rooms,
    // its first one takes over.
    selected_ = rooms().front().id;
  }
  // From now on the room is no longer asked for, so its absence cannot expire the invite again and
  // override what the user selects later.
  if (includeRequested_ && requestedMissing) includeRequested_ = false;
  phase_ = RoomCatalogPhase::ready;
  notify();
}

void RoomCatalogService::listenForUpdates(UpdateStream stream) {
  // The old subscription ends first, so two streams never trigger refreshes side by side; an empty
  // stream just stops listening.
  updates_.cancel();
  if (!stream) return;
  updates_ = stream([this](const room_media::RoomsUpdatedEvent& event) {
    // Nobody awaits this refresh, so it runs detached.
    base::runDetached(refresh(event.roomId), "room catalogue refresh");
  });
}

void RoomCatalogService::select(const std::string& roomId) {
  // An id that is not on offer is ignored silently, so the selection cannot be set to an arbitrary
  // string.
  const auto offered = rooms();
  if (std::none_of(offered.begin(), offered.end(),
                   [&](const PublicRoom& r) { return r.id == roomId; })) {
    return;
  }
  if (roomId == selected_) return;
  selected_ = roomId;
  // The user has made a new choice, so the notice about the old invite goes away.
  inviteExpired_ = false;
  notify();
}

void RoomCatalogService::dispose() {
  if (disposed_) return;
  // Set before the API is closed: a refresh still waiting sees it and leaves without touching the
  // state or notifying.
  disposed_ = true;
  updates_.cancel();
  api_.dispose();
}

}  // namespace qv::room
