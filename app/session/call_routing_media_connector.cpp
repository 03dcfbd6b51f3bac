/*
 * Sends a join down one of three paths by room id and role. A friend call takes the fast connector
 * or fails with a MurmurlinkMediaFailure; it does not fall back to the room connector. In other
 * rooms a publisher is first tried as a live speaker and, when refused, joins through the room
 * connector with the refusal as a note; other roles go straight there. The connectors are plain
 * functions, which routingConnectorsOver fills from the real objects.
 */
#include "session/call_routing_media_connector.h"

#include "room_media/core/call_diag_log.h"
#include "session/lean_call_media_connector.h"
#include "session/lean_call_rules.h"
#include "session/murmurlink_media_connector.h"

namespace qv::session {

// friends and speakers have the same type, so swapped arguments would still compile; speakers is
// used only through connectLive.
RoutingConnectors routingConnectorsOver(LeanCallMediaConnector& friends,
                                        LeanCallMediaConnector& speakers,
                                        MurmurlinkMediaConnector& rooms) {
  RoutingConnectors c;
  c.friendSupports = [&friends](const MurmurlinkMediaJoin& j) { return friends.supports(j); };
  c.friendUnsupportedReason = [&friends](const MurmurlinkMediaJoin& j) {
    return friends.unsupportedReason(j);
  };
  c.friendConnect = [&friends](MurmurlinkMediaJoin j) { return friends.connect(std::move(j)); };
  c.speakerConnectLive = [&speakers](MurmurlinkMediaJoin j, std::string id) {
    return speakers.connectLive(std::move(j), std::move(id));
  };
  c.roomConnect = [&rooms](MurmurlinkMediaJoin j, std::optional<std::string> note) {
    return rooms.connectWithNote(std::move(j), std::move(note));
  };
  return c;
}

std::string fastPathReasonText(const std::string& reason) {
  if (reason == "unsupportedPlatform") return "not available on this platform";
  if (reason == "libraryMissing") return "not installed in this build";
  if (reason == "notRegistered") return "this device is not set up for it yet";
  if (reason == "peerNotRegistered") return "your friend has not set up calls yet";
  return reason;
}

CallRoutingMediaConnector::CallRoutingMediaConnector(
    RoutingConnectors connectors, std::function<std::string()> clientId,
    std::function<bool(const std::string& roomId)> peerRegistered)
    : connectors_(std::move(connectors)),
      clientId_(std::move(clientId)),
      peerRegistered_(std::move(peerRegistered)) {}

MediaSessionTask CallRoutingMediaConnector::connect(MurmurlinkMediaJoin join) {
  // Refers into join, so it must not be read once join has been moved on.
  const std::string& roomId = join.identity.roomId;
  if (!isFriendCallRoom(roomId)) {
    if (join.identity.role == room_media::SessionRole::publisher) {
      co_return co_await connectSpeaker(std::move(join));
    }
    co_return co_await connectors_.roomConnect(std::move(join), std::nullopt);
  }
  const bool peer = peerRegistered_ && peerRegistered_(roomId);
  if (peer && connectors_.friendSupports(join)) {
    room_media::callDiag("carrier", "lean");
    co_return co_await connectors_.friendConnect(std::move(join));
  }
  // The connector's own reason comes first, even for an unregistered peer. Without one, an
  // unregistered peer gives "your friend has not set up calls yet", while "notSupported" has no
  // text above and is shown as it is.
  std::optional<std::string> reason = connectors_.friendUnsupportedReason(join);
  if (!reason) reason = peer ? "notSupported" : "peerNotRegistered";
  room_media::callDiag("carrier",
                       "none, the call cannot use the fast connection (reason: " + *reason + ")");
  throw MurmurlinkMediaFailure("The call could not use the fast connection (" +
                               fastPathReasonText(*reason) + "). Try again.");
}

MediaSessionTask CallRoutingMediaConnector::connectSpeaker(MurmurlinkMediaJoin join) {
  std::optional<LiveSpeakingRefused> refused;
  // A named local: GCC mishandles temporaries of a conditional inside co_await.
  std::string clientId;
  if (clientId_) clientId = clientId_();
  try {
    // join is copied, since a refusal still needs it for the room connector below.
    auto session = co_await connectors_.speakerConnectLive(join, std::move(clientId));
    room_media::callDiag("carrier", "lean live room (speaker)");
    co_return session;
  } catch (const LiveSpeakingRefused& r) {
    // Kept for after the handler, because co_await is not allowed inside one. Other exceptions
    // pass to the caller.
    refused = r;
  }
  room_media::callDiag("carrier", "live room as audience (" + refused->code() + ")");
  co_return co_await connectors_.roomConnect(std::move(join), refused->sentence());
}

}  // namespace qv::session
