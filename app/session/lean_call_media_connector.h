// Decides whether a join can take the fast call path and builds its
// session: friend calls, and speakers in live rooms.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/call_media_engine.h"
#include "session/lean_call_rules.h"
#include "session/lean_call_session.h"
#include "session/media_session.h"

namespace qv::session {

struct LeanCallConnectorDeps {
  // The readiness, device key and binding facts of a join.
  std::function<LeanJoinFacts(const MurmurlinkMediaJoin&)> facts;
  std::function<std::unique_ptr<LanternCallAudioPort>()> audioPort;
  // The live room's signalling port over a new connection.
  std::function<std::unique_ptr<LiveRoomPort>(const MurmurlinkMediaJoin&,
                                              const std::string& participantId)>
      livePort;
  // The engine over the audio port and, for a live speaker, the live port.
  std::function<std::unique_ptr<CallMediaEngine>(const MurmurlinkMediaJoin&, LanternCallAudioPort&,
                                                 LiveRoomPort*)>
      engine;
  LeanCallCollaborators collaborators;
};

class LeanCallMediaConnector final : public MurmurlinkMediaConnectorApi {
 public:
  explicit LeanCallMediaConnector(LeanCallConnectorDeps deps);

  bool supports(const MurmurlinkMediaJoin& join) const;
  std::optional<std::string> unsupportedReason(const MurmurlinkMediaJoin& join) const;
  // A friend call. Throws MurmurlinkMediaFailure.
  QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> connect(MurmurlinkMediaJoin join) override;
  // A live speaker slot. Throws LiveSpeakingRefused or MurmurlinkMediaFailure.
  QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> connectLive(MurmurlinkMediaJoin join,
                                                                   std::string participantId);
  // The last session built, unless it has closed.
  std::shared_ptr<LeanCallSession> active() const;
  // Where its sessions hand module messages.
  feature::LiveExtensionChannel* extensions() const { return deps_.collaborators.extensions; }

 private:
  QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> build(MurmurlinkMediaJoin join,
                                                             std::unique_ptr<LiveRoomPort> live);
  LeanCallConnectorDeps deps_;
  std::shared_ptr<LeanCallSession> last_;
};

}  // namespace qv::session
