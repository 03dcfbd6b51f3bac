/*
 * Turns a join into an open call session. Both entry points check the join's facts first and then
 * share one build path, which makes the audio port, the engine over it and the session over both,
 * and opens the session before returning it. Missing factories or null results end in an
 * exception.
 */
#include "session/lean_call_media_connector.h"

#include "session/lantern_call_audio_port.h"

namespace qv::session {

LeanCallMediaConnector::LeanCallMediaConnector(LeanCallConnectorDeps deps)
    : deps_(std::move(deps)) {}

bool LeanCallMediaConnector::supports(const MurmurlinkMediaJoin& join) const {
  return deps_.facts && leanSupports(deps_.facts(join));
}

std::optional<std::string> LeanCallMediaConnector::unsupportedReason(
    const MurmurlinkMediaJoin& join) const {
  // Without a facts source supports is false, so a reason has to be given here too.
  if (!deps_.facts) return "libraryMissing";
  return leanUnsupportedReason(deps_.facts(join));
}

QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> LeanCallMediaConnector::connect(
    MurmurlinkMediaJoin join) {
  const auto facts = deps_.facts ? deps_.facts(join) : LeanJoinFacts{};
  // Only the binding is checked; a caller that wants the verdict of leanSupports asks supports
  // first. The facts are read before join is moved away.
  if (!facts.hasBinding) throw MurmurlinkMediaFailure("This call has no lean binding.");
  auto building = build(std::move(join), nullptr);
  co_return co_await std::move(building);
}

QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> LeanCallMediaConnector::connectLive(
    MurmurlinkMediaJoin join, std::string participantId) {
  const auto facts = deps_.facts ? deps_.facts(join) : LeanJoinFacts{};
  // Refused before the live port is requested, so an unsupported join opens none.
  if (auto text = liveUnsupportedText(facts)) throw LiveSpeakingRefused(*text, "unsupported");
  auto live = deps_.livePort ? deps_.livePort(join, participantId) : nullptr;
  if (!live) throw MurmurlinkMediaFailure("Could not connect to the speakers. Try again.");
  auto building = build(std::move(join), std::move(live));
  co_return co_await std::move(building);
}

QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> LeanCallMediaConnector::build(
    MurmurlinkMediaJoin join, std::unique_ptr<LiveRoomPort> live) {
  std::shared_ptr<LanternCallAudioPort> port =
      deps_.audioPort ? std::shared_ptr<LanternCallAudioPort>(deps_.audioPort()) : nullptr;
  if (!port || !deps_.engine)
    throw MurmurlinkMediaFailure("The call could not start: the call engine is not available.");
  std::shared_ptr<LiveRoomPort> livePort(std::move(live));
  auto engine = deps_.engine(join, *port, livePort.get());
  if (!engine)
    throw MurmurlinkMediaFailure("The call could not start: the call engine is not available.");
  // A copy, so this call's port and resources do not end up in the shared deps_.
  auto collaborators = deps_.collaborators;
  collaborators.audioPort = port.get();
  // The session keeps the ports alive as long as the engine may use them.
  collaborators.resources = std::make_shared<
      std::pair<std::shared_ptr<LanternCallAudioPort>, std::shared_ptr<LiveRoomPort>>>(port,
                                                                                       livePort);
  auto session = std::make_shared<LeanCallSession>(std::move(join), std::move(engine),
                                                   livePort.get(), std::move(collaborators));
  // Set before opening, so active can find the session while it opens. It replaces the previous
  // session without closing it.
  last_ = session;
  auto opening = session->open();
  co_await std::move(opening);
  co_return session;
}

std::shared_ptr<LeanCallSession> LeanCallMediaConnector::active() const {
  return last_ && !last_->closed() ? last_ : nullptr;
}

}  // namespace qv::session
