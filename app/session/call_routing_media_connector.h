#pragma once
// Chooses the media path of a join: the fast call connector for friend
// calls, the live-speaker connector for speakers in live rooms, and the
// room media connector for listeners and refused speakers.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/media_session.h"

namespace qv::session {

class LeanCallMediaConnector;
class MurmurlinkMediaConnector;

using MediaSessionTask = QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>>;

// The three connectors as the routing reads them.
struct RoutingConnectors {
  std::function<bool(const MurmurlinkMediaJoin&)> friendSupports;
  std::function<std::optional<std::string>(const MurmurlinkMediaJoin&)> friendUnsupportedReason;
  std::function<MediaSessionTask(MurmurlinkMediaJoin)> friendConnect;
  // Throws LiveSpeakingRefused when the live room refuses a speaker.
  std::function<MediaSessionTask(MurmurlinkMediaJoin, std::string clientId)> speakerConnectLive;
  std::function<MediaSessionTask(MurmurlinkMediaJoin, std::optional<std::string> note)> roomConnect;
};

// Over the real connectors, which must outlive the result.
RoutingConnectors routingConnectorsOver(LeanCallMediaConnector& friends,
                                        LeanCallMediaConnector& speakers,
                                        MurmurlinkMediaConnector& rooms);

// "not available on this platform" and the like; other codes as they are.
std::string fastPathReasonText(const std::string& reason);

class CallRoutingMediaConnector final : public MurmurlinkMediaConnectorApi {
 public:
  CallRoutingMediaConnector(RoutingConnectors connectors, std::function<std::string()> clientId,
                            std::function<bool(const std::string& roomId)> peerRegistered);

  MediaSessionTask connect(MurmurlinkMediaJoin join) override;

 private:
  MediaSessionTask connectSpeaker(MurmurlinkMediaJoin join);

  RoutingConnectors connectors_;
  std::function<std::string()> clientId_;
  std::function<bool(const std::string&)> peerRegistered_;
};

}  // namespace qv::session
