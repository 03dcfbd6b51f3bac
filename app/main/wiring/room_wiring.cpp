/*
 * Manages what surrounds a live room on the server in use: its chat, catalogue entry, livestream
 * title, presence heartbeat and reactions. `startOriginServices` builds the catalogue and chat on
 * a new connection, `configureChat` moves the chat to another room or name, and `setChat` swaps
 * the service and its subscriptions together. Server events come back through the chat transport
 * and end up as shell state changes or as leaving the room. Presence borrows the transport by raw
 * pointer, so it has to stop before the chat that owns the transport goes. Coroutines that touch
 * this object after a wait take a lifetime token first and test it afterwards.
 */
#include "main/wiring/room_wiring.h"

#include <cctype>
#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/scheduler.h"
#include "main/room_composition.h"
#include "proto_v2/families/live.h"
#include "session/session_service.h"
#include "shell/session_composition.h"
#include "v2_client/v2_port.h"

namespace qv::app {

using room_media::SessionPhase;

namespace {

constexpr base::Millis kLivestreamTitleTimeout{5000};
constexpr const char* kRecordingWipeFailed = "Failed to clear local recordings after kick: ";

std::string trimmedText(std::string_view s) {
  // The parameter is an unsigned char because `std::isspace` is undefined for negative values,
  // which the bytes of UTF-8 text can be where char is signed.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Gives no title for an error, an answer of another type or an empty title, so the caller has one
// case to handle. The room is taken by value because the coroutine outlives the caller's string;
// the connection is a reference and has to last until the answer is in.
QCoro::Task<std::optional<std::string>> fetchLivestreamTitle(v2::V2Port& connection,
                                                             std::string room) {
  v2::V2Requests::Build build = [room](std::uint32_t rid) {
    return proto::AnyMessage(
        proto::LiveTitleRoom{{.rid = rid, .roomId = proto::ProtoStr::of(room)}});
  };
  std::optional<std::string> title;
  try {
    QCoro::Task<proto::AnyMessage> asking =
        connection.call(std::move(build), kLivestreamTitleTimeout, false);
    const proto::AnyMessage answer = co_await std::move(asking);
    if (const auto* rsp = answer.as<proto::LiveTitleRoomRsp>()) {
      if (rsp->title && !rsp->title->toString().empty()) title = rsp->title->toString();
    }
  } catch (...) {  // connection errors are not all std::exception
    title.reset();
  }
  co_return title;
}

RoomWiring::RoomWiring(Context context) : context_(std::move(context)) {
  // A loader that yields no identity stands in for a missing one, so the other methods can call it
  // without a test. Reactions are then sent unsigned.
  if (!context_.loadIdentity) {
    context_.loadIdentity = []() -> QCoro::Task<chat::RoomChatService::Identity> {
      co_return chat::RoomChatService::Identity{};
    };
  }
}

// Presence is disposed before the chat because it holds a pointer to the chat's transport. That
// also clears `presenceTransport_`, so `releaseChat` starts no detached stop during destruction.
RoomWiring::~RoomWiring() {
  disposeRoomSubscriptions();
  disposePresence();
  disposeCatalogue();
  releaseChat();
}

// The changes are laid over the state as it is now, so fields not named in them keep values that
// others have set meanwhile.
void RoomWiring::setState(const shell::ShellState::Changes& changes) {
  context_.setState(context_.state().copyWith(changes));
}

// Joining counts as active here, so a room that terminates or a refused name also ends a join
// still under way.
bool RoomWiring::sessionActive() const {
  session::SessionService* service = context_.session();
  if (!service) return false;
  const SessionPhase phase = service->current().phase;
  return phase == SessionPhase::joining || phase == SessionPhase::connected ||
         phase == SessionPhase::reconnecting;
}

// ---- chat ----

void RoomWiring::configureChat(const std::string& room, const std::string& displayName) {
  // The same room and name with a chat in place is left alone. If an earlier attempt found no
  // connection, `chat_` is null and the call tries again.
  if (currentRoom_ == room && currentName_ == displayName && chat_) return;
  // `stopPresence` has no wait in its body and a QCoro task starts at once, so it has finished
  // before the next line. It must be done before `setChat` disposes the chat whose transport it
  // uses.
  base::runDetached(stopPresence(), "room presence stop");
  // A change of name alone keeps the reader's contents; they are reset only for another room.
  if (currentRoom_ != room && context_.resetReader) context_.resetReader();
  std::unique_ptr<chat::IoRoomChatTransport> transport =
      createChatTransport(room, displayName, accessHashFor(room));
  std::unique_ptr<chat::RoomChatService> service;
  // Without a connection the service stays null and the old chat is still removed below. The room
  // and name are remembered, so `startOriginServices` can open this chat once there is a
  // connection.
  if (transport) {
    service = std::make_unique<chat::RoomChatService>(std::move(transport), context_.loadIdentity,
                                                      context_.scheduler, context_.clock);
  }
  currentRoom_ = room;
  currentName_ = displayName;
  setChat(std::move(service));
  // A title already requested for this room, for instance when the catalogue selected it, is not
  // requested twice.
  if (titleRoom_ != room) refreshLivestreamTitle(room);
  syncRoomEntry();
}

// The subscriptions are moved to the new service, or cancelled when it is null, before the old one
// is disposed, so no listener is left on a dead service.
void RoomWiring::setChat(std::unique_ptr<chat::RoomChatService> service) {
  std::unique_ptr<chat::RoomChatService> old = std::move(chat_);
  chat_ = std::move(service);
  listenForRoomsUpdated(chat_.get());
  listenForRoomTerminated(chatTransport());
  context_.servicesChanged();
  // The old service goes after the new one is in place.
  if (old) old->dispose();
}

std::unique_ptr<chat::IoRoomChatTransport> RoomWiring::createChatTransport(
    const std::string& room, const std::string& displayName,
    const std::optional<std::string>& accessHash) {
  v2::V2Port* port = context_.connection ? context_.connection() : nullptr;
  if (!port) return nullptr;
  chat::IoRoomChatTransport::Options options;
  options.roomId = room;
  options.clientId = context_.instanceId;
  options.displayName = chatNameFor(displayName, context_.instanceId);
  options.accessHash = accessHash.value_or("");
  // The tap carries the room it was made for, so a message from a transport since replaced can be
  // recognised and dropped in `onLiveSocketMessage`. The token covers a message arriving after
  // this object is gone.
  options.tap = [this, room, alive = guard_.token()](const chat::TapMap& message) {
    if (alive) onLiveSocketMessage(room, nlohmann::json(message));
  };
  return std::make_unique<chat::IoRoomChatTransport>(*port, context_.scheduler, context_.clock,
                                                     std::move(options));
}

// The hash belongs to the launch intent's room. With an intent for room "a", asking for "b" gives
// none, so the hash is not sent along to another room.
std::optional<std::string> RoomWiring::accessHashFor(const std::string& room) const {
  const session::JoinIntent& intent = context_.launchIntent();
  if (room == intent.room) return intent.hash;
  return std::nullopt;
}

void RoomWiring::releaseChat() {
  if (presenceTransport_) base::runDetached(stopPresence(), "room presence stop");
  roomTerminated_.cancel();
  nameRefused_.cancel();
  roomsUpdated_.cancel();
  // The catalogue's listener was set up on this chat service, so it is detached before the service
  // is disposed.
  if (catalog_) catalog_->listenForUpdates(nullptr);
  // The service is moved out before `servicesChanged` runs, so whoever looks again in that
  // callback finds no chat rather than one about to be disposed.
  auto service = std::move(chat_);
  if (service) context_.servicesChanged();
  if (service) service->dispose();
}

// ---- room entry and title ----

void RoomWiring::syncRoomEntry() {
  // The first source with a room wins: the session's identity, then the room heard over HLS, then
  // the catalogue's selection, then the chat's room. A user connected to "a" who selects "b" in
  // the catalogue therefore still sees the entry of "a".
  std::optional<std::string> room;
  if (session::SessionService* service = context_.session()) {
    if (const auto& identity = service->current().identity) room = identity->roomId;
  }
  if (!room) room = context_.hlsListeningRoom();
  if (!room && catalog_) room = catalog_->selectedRoomId();
  if (!room) room = currentRoom_;
  const std::vector<room::PublicRoom> rooms =
      catalog_ ? catalog_->rooms() : std::vector<room::PublicRoom>{};
  const auto entry = roomCatalogEntry(rooms, room);
  // A room the catalogue does not list leaves the displayed name and privacy as they were.
  if (!entry) return;
  const shell::ShellState& state = context_.state();
  // An unchanged entry sets no state, which spares the state's listeners a notice each time the
  // catalogue changes.
  if (state.roomDisplayName == entry->title && state.roomIsPrivate == entry->isPrivate) return;
  shell::ShellState::Changes changes;
  changes.roomDisplayName = entry->title;
  changes.roomIsPrivate = entry->isPrivate;
  setState(changes);
}

void RoomWiring::refreshLivestreamTitle(const std::string& room) {
  if (room.empty()) return;
  // Recorded before the request starts, because `refreshTitle` compares against it when the answer
  // arrives. If "a" is requested and then "b", the answer for "a" finds "b" here and is dropped.
  titleRoom_ = room;
  base::runDetached(refreshTitle(room), "livestream title");
}

QCoro::Task<> RoomWiring::refreshTitle(std::string room) {
  // Taken before the wait: afterwards this object may be gone, so the token is the first thing
  // tested.
  auto alive = guard_.token();
  v2::V2Port* port = context_.connection ? context_.connection() : nullptr;
  if (!port) co_return;
  QCoro::Task<std::optional<std::string>> fetching = fetchLivestreamTitle(*port, room);
  const std::optional<std::string> title = co_await std::move(fetching);
  // A late answer for a room the user has left is dropped.
  if (!alive || !title || !context_.mounted() || titleRoom_ != room) co_return;
  shell::ShellState::Changes changes;
  changes.livestreamTitle = room::livestream_title::normalize(*title);
  setState(changes);
}

// ---- room events ----

void RoomWiring::listenForRoomTerminated(chat::IoRoomChatTransport* transport) {
  // The old subscription is cancelled even for a null transport, so releasing a chat and replacing
  // it can use the same call.
  roomTerminated_.cancel();
  if (transport) {
    roomTerminated_ = transport->roomTerminated().subscribe([this] {
      // The session is left only while one is active, but the launch room is cleared either way,
      // so a terminated room does not stay as the one to join.
      if (sessionActive() && context_.leaveListening) {
        base::runDetached(context_.leaveListening(), "leave listening");
      }
      context_.clearLaunchRoom();
    });
  }
  nameRefused_.cancel();
  if (transport) {
    nameRefused_ = transport->nameRefused().subscribe(
        [this] { base::runDetached(onNameRefused(), "name refused"); });
  }
}

QCoro::Task<> RoomWiring::onNameRefused() {
  auto alive = guard_.token();
  // Leaving is awaited before the notice is written, so that state changes made while leaving do
  // not replace it. A failure to leave is swallowed, because the user must still learn why the
  // name was refused.
  if (sessionActive() && context_.leaveListening) {
    try {
      QCoro::Task<> leaving = context_.leaveListening();
      co_await std::move(leaving);
    } catch (...) {
    }
  }
  if (!alive || !context_.mounted()) co_return;
  shell::ShellState::Changes changes;
  changes.banner = kNameReservedNotice;
  changes.statusText = kNameReservedNotice;
  changes.joining = false;
  setState(changes);
}

void RoomWiring::listenForRoomsUpdated(chat::RoomChatService* service) {
  roomsUpdated_.cancel();
  if (!service) {
    // An empty stream stops the catalogue's updates.
    if (catalog_) catalog_->listenForUpdates(nullptr);
    return;
  }
  if (catalog_) {
    // The function given to the catalogue captures the service by raw pointer. It stays valid
    // because `setChat` and `releaseChat` replace or clear it before they dispose that service.
    catalog_->listenForUpdates(
        [service](std::function<void(const room_media::RoomsUpdatedEvent&)> listener) {
          return service->roomsUpdated().subscribe(std::move(listener));
        });
  }
  roomsUpdated_ =
      service->roomsUpdated().subscribe([this](const room_media::RoomsUpdatedEvent& event) {
        // An event without a room id, or for a room other than the selected one, concerns the
        // catalogue's list and must not end what the user is hearing.
        if (!event.roomId || !catalog_ || *event.roomId != catalog_->selectedRoomId()) return;
        const shell::ShellState& state = context_.state();
        const SessionPhase held = state.session.phase;
        // The phase comes from the shell state and joining is not included, unlike in
        // `sessionActive`. The launch room is cleared below in either case.
        if (state.hlsOnly || held == SessionPhase::connected ||
            held == SessionPhase::reconnecting) {
          if (session::SessionService* service = context_.session()) {
            base::runDetached(service->leave(), "session leave");
          }
        }
        context_.clearLaunchRoom();
      });
}

void RoomWiring::onRoomCatalogChanged() {
  if (!context_.mounted() || !catalog_) return;
  const std::string selected = catalog_->selectedRoomId();
  // The catalogue reports changes of many kinds; comparing with the last selection limits title
  // requests to those where another room was selected.
  if (lastCatalogRoom_ != selected) {
    lastCatalogRoom_ = selected;
    const shell::ShellState& state = context_.state();
    const SessionPhase held = state.session.phase;
    // While the user is joining, connected or listening over HLS, the title shown belongs to that
    // room, so selecting another one does not fetch over it.
    if (!state.hlsOnly && held != SessionPhase::connected && held != SessionPhase::reconnecting &&
        !state.joining) {
      refreshLivestreamTitle(selected);
    }
  }
  syncRoomEntry();
  // The catalogue is tested again because `syncRoomEntry` may set the state, and the callback
  // behind that runs outside this class.
  if (catalog_ && catalog_->inviteExpired()) context_.clearLaunchRoom();
}

// ---- origin services ----

void RoomWiring::startOriginServices(const std::string& room,
                                     const std::optional<std::string>& inviteHash) {
  // The old catalogue has to go before `catalogApi_` is replaced, since it was built over that
  // object.
  disposeCatalogue();
  catalogApi_ = std::make_unique<room::V2RoomCatalogApi>(context_.connection);
  catalog_ = std::make_unique<room::RoomCatalogService>(*catalogApi_, room, inviteHash);
  catalogListener_ = catalog_->changed().subscribe([this] { onRoomCatalogChanged(); });
  context_.servicesChanged();
  // Recorded before the refresh, so the first change with the same selection does not request the
  // title again: it is requested two lines below.
  lastCatalogRoom_ = catalog_->selectedRoomId();
  base::runDetached(catalog_->refresh(), "room catalogue refresh");
  refreshLivestreamTitle(catalog_->selectedRoomId());
  // The chat of the current room on the new connection.
  const std::string chatRoom = currentRoom_.value_or(room);
  const std::string chatName = currentName_.value_or(context_.launchIntent().name);
  // The invite's hash, for its own room only, goes with the first server.
  const std::optional<std::string> chatHash =
      inviteHash ? accessHashFor(chatRoom) : std::optional<std::string>();
  auto transport = createChatTransport(chatRoom, chatName, chatHash);
  std::unique_ptr<chat::RoomChatService> service;
  if (transport) {
    service = std::make_unique<chat::RoomChatService>(std::move(transport), context_.loadIdentity,
                                                      context_.scheduler, context_.clock);
  }
  // Both fields are set before `setChat`, because that calls `servicesChanged` and the listeners
  // may look at the current room.
  currentRoom_ = chatRoom;
  currentName_ = chatName;
  setChat(std::move(service));
}

// `currentRoom_` and `currentName_` are kept, so the next `startOriginServices` reopens the same
// chat on the new server.
void RoomWiring::stopOriginServices() {
  base::runDetached(stopPresence(), "room presence stop");
  disposeCatalogue();
  releaseChat();
}

// ---- reactions and live messages ----

QCoro::Task<> RoomWiring::requestReaction(double x, double y) {
  if (context_.guestLocked && context_.guestLocked()) {
    context_.promptLiveAccount();
    co_return;
  }
  // One reaction at a time: a tap made while another is being signed or sent is dropped, not
  // queued. A tap without a chat or a reader line is dropped too.
  if (reactionInFlight_ || !chatTransport() || !context_.readerLine) co_return;
  const std::optional<std::string> line = context_.readerLine();
  if (!line) co_return;
  auto alive = guard_.token();
  reactionInFlight_ = true;
  const std::string name = trimmedText(currentName_.value_or(""));
  std::optional<room_media::ChatMessageAuth> auth;
  std::optional<std::int64_t> at;
  // The signature covers the room id confirmed by the server. Before that confirmation the
  // reaction goes out without one.
  const std::optional<std::string> joined = chatTransport()->confirmedRoomId();
  if (joined) {
    try {
      QCoro::Task<chat::RoomChatService::Identity> loading = context_.loadIdentity();
      const chat::RoomChatService::Identity identity = co_await std::move(loading);
      if (identity && alive) {
        // One reading of the clock serves both the signature and the `at` sent with it. Two
        // readings could differ by a millisecond, and the signed time would then not match the
        // message.
        const std::int64_t now = context_.clock.nowMs();
        QCoro::Task<room_media::ChatMessageAuth> signing =
            room_media::ChatMessageAuth::create(*identity, *joined, now, kReactionText);
        auth = co_await std::move(signing);
        at = now;
      }
    } catch (...) {  // an unsigned reaction instead
      auth.reset();
      at.reset();
    }
  }
  // Nothing of this object may be touched once the token is dead, not even `reactionInFlight_`.
  if (!alive) co_return;
  // The transport is fetched again because the chat may have been replaced or released during the
  // waits above.
  if (chat::IoRoomChatTransport* transport = chatTransport()) {
    try {
      QCoro::Task<> sending =
          transport->sendReaction(auth, *line, at, name.empty() ? "Guest" : name,
                                  static_cast<float>(x), static_cast<float>(y));
      co_await std::move(sending);
    } catch (...) {
    }
  }
  // Reached after a failed send as well, since the exception is swallowed; otherwise one failure
  // would block every later reaction.
  if (alive) reactionInFlight_ = false;
}

void RoomWiring::onLiveSocketMessage(const std::string& room, const nlohmann::json& message) {
  // A message from the chat of a room the user has left is dropped, so it changes neither the
  // reader nor the shell state.
  if (!context_.mounted() || currentRoom_ != room) return;
  if (context_.readerMessage) context_.readerMessage(message);
  if (auto next = shellStateForLiveMessage(context_.state(), message)) {
    context_.setState(std::move(*next));
  }
}

// ---- presence ----

void RoomWiring::ensurePresence(const std::optional<room_media::SessionIdentity>& identity) {
  // Can be called repeatedly: it does nothing while a presence exists, and it waits for both an
  // identity and a chat transport.
  if (!context_.mounted() || presence_ || !identity || !chatTransport()) return;
  const shell::PresenceIdentity heartbeat =
      shell::heartbeatIdentityFor(*identity, context_.clientId());
  room::LiveRoomPresenceActions actions;
  actions.onRemoved = [this](const std::string& message) { onRemovedFromRoom(message); };
  actions.markKicked = [this] { context_.markKicked(); };
  actions.setRoomPermitted = [this](bool permitted) {
    if (context_.setRoomPermitted) context_.setRoomPermitted(permitted);
  };
  actions.setStatusText = [this](const std::string& text) {
    // `stopPresence` empties `presence_` before it leaves, so a status text sent during or after
    // the stop does not overwrite the one set there. A text sent from inside the constructor is
    // dropped as well, which is why the status is read and set explicitly at the end.
    if (!context_.mounted() || !presence_) return;
    shell::ShellState::Changes changes;
    changes.statusText = text;
    setState(changes);
  };
  presence_ = std::make_shared<room::LiveRoomPresence>(heartbeat, std::move(actions));
  presenceTransport_ = chatTransport();
  // Subscribed before the transport gets its heartbeat identity, so the answer to the first
  // heartbeat has a listener.
  heartbeats_ = presenceTransport_->heartbeatResults().subscribe(
      [this](const nlohmann::ordered_json& answer) {
        // A removal in this answer may stop the presence from inside apply:
        // the object stays until apply returns.
        std::shared_ptr<room::LiveRoomPresence> keep = presence_;
        if (keep) keep->apply(nlohmann::json(answer));
      });
  presenceTransport_->setHeartbeatIdentity(
      chat::HeartbeatIdentity{heartbeat.clientId, heartbeat.name, heartbeat.listener});
  shell::ShellState::Changes changes;
  changes.statusText = presence_->statusText();
  setState(changes);
}

QCoro::Task<> RoomWiring::stopPresence() {
  if (!presence_) co_return;
  // Every field is cleared before anything else runs, so a second stop or a
  // new presence never sees this one half torn down.
  std::shared_ptr<room::LiveRoomPresence> presence = std::move(presence_);
  base::Subscription heartbeats = std::move(heartbeats_);
  chat::IoRoomChatTransport* transport = std::exchange(presenceTransport_, nullptr);
  // Clearing the identity uses the transport, so the stop has to come while the chat still exists.
  if (transport) transport->setHeartbeatIdentity(std::nullopt);
  // A host's restriction never outlives the room.
  if (context_.setRoomPermitted) context_.setRoomPermitted(true);
  heartbeats.cancel();
  // During a hang-up the status text is left to the hang-up, and "not connected" is not written
  // over it.
  if (context_.mounted() && !context_.hangingUp()) {
    shell::ShellState::Changes changes;
    changes.statusText = shell::kNotConnectedStatus;
    setState(changes);
  }
  // Called last, on the local pointer: whatever it triggers finds the fields already empty and the
  // shell state already set.
  presence->leave();
}

void RoomWiring::setChatDisplayName(const std::string& name) {
  if (chat::IoRoomChatTransport* transport = chatTransport()) transport->setDisplayName(name);
}

void RoomWiring::renamePresence(const std::string& name) {
  // Without a presence there is no heartbeat to rename; the chat's own name is changed separately
  // by `setChatDisplayName`.
  if (!presence_ || !presenceTransport_) return;
  const shell::PresenceIdentity& heartbeat = presence_->renamed(name);
  presenceTransport_->setHeartbeatIdentity(
      chat::HeartbeatIdentity{heartbeat.clientId, heartbeat.name, heartbeat.listener});
}

std::optional<std::string> RoomWiring::presenceStatus() const {
  if (!presence_) return std::nullopt;
  return presence_->statusText();
}

void RoomWiring::onRemovedFromRoom(const std::string& message) {
  // Logged first, so that the log lines copied into the state below can include this message.
  context_.log(message);
  if (context_.mounted()) {
    shell::ShellState::Changes changes;
    changes.banner = message;
    changes.statusText = message;
    changes.logLines = context_.logLines();
    setState(changes);
  }
  // The room is worked out before anything leaves, because the session's identity may be gone
  // afterwards. The chat's room and then the launch room serve when there is no session identity.
  std::optional<std::string> room;
  if (session::SessionService* service = context_.session()) {
    if (const auto& identity = service->current().identity) room = identity->roomId;
  }
  if (!room) room = currentRoom_;
  if (!room) room = context_.launchIntent().room;
  if (context_.wipeRecordings) base::runDetached(wipe(*room), "recording wipe");
  if (context_.leaveListening) base::runDetached(context_.leaveListening(), "leave listening");
}

QCoro::Task<> RoomWiring::wipe(std::string room) {
  auto alive = guard_.token();
  std::string failure;
  // A separate flag is needed because `what()` may return an empty text, and such a failure must
  // still be logged.
  bool failed = false;
  try {
    QCoro::Task<> wiping = context_.wipeRecordings(room);
    co_await std::move(wiping);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "unknown error";
  }
  if (alive && failed) context_.log(kRecordingWipeFailed + failure);
}

// ---- disposal ----

void RoomWiring::disposeRoomSubscriptions() {
  roomsUpdated_.cancel();
  roomTerminated_.cancel();
  nameRefused_.cancel();
}

// The teardown counterpart of `stopPresence`: it writes no shell state and does not restore the
// room permission.
void RoomWiring::disposePresence() {
  std::shared_ptr<room::LiveRoomPresence> presence = std::move(presence_);
  heartbeats_.cancel();
  if (presenceTransport_) presenceTransport_->setHeartbeatIdentity(std::nullopt);
  presenceTransport_ = nullptr;
  if (presence) presence->leave();
}

void RoomWiring::disposeCatalogue() {
  // The listener is cancelled first, so disposal cannot lead back into `onRoomCatalogChanged`.
  catalogListener_.cancel();
  // Moved out before `servicesChanged`, so the callback finds no catalogue. The catalogue is then
  // destroyed before the API object it was built over.
  auto catalog = std::move(catalog_);
  if (catalog) context_.servicesChanged();
  if (catalog) catalog->dispose();
  if (catalogApi_) catalogApi_->dispose();
  catalog.reset();
  catalogApi_.reset();
}

}  // namespace qv::app
