/*
 * Joins the session service to one media session at a time and runs room audio for listeners. A
 * join checks the identity, has the connector open a session, stores it and passes its events to
 * the transport's own subscribers; leaving waits out a running join, stops the forwarding and
 * closes the session, and disposing bars new joins before it leaves. Coroutines here can outlast
 * their object, so after an await they check a liveness flag or token before touching members. The
 * playback backend is separate: it drives the shared playback and reports phases until it is
 * closed.
 */
#include "session/murmurlink_session_transport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "base/detached_task.h"
#include "base/platform_channel_error.h"

namespace qv::session {

using room_media::SessionIdentity;
using room_media::SessionRole;

namespace {

// Cuts the name after the last "::", so std::runtime_error gives "runtime_error". If demangling
// fails, the raw type name is used instead.
std::string typeName(const std::exception& e) {
  int status = 0;
  char* plain = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : typeid(e).name();
  // __cxa_demangle allocates with malloc, so free is the matching release; name already holds a
  // copy, and free accepts null.
  std::free(plain);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // A string of nothing but whitespace becomes empty, which doJoin rejects.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

MurmurlinkSessionTransport::MurmurlinkSessionTransport(SessionTransportInputs inputs,
                                                       MurmurlinkMediaConnectorApi& connector,
                                                       base::Scheduler& scheduler)
    : inputs_(std::move(inputs)), connector_(connector), scheduler_(scheduler) {}

// Suspended coroutines and the forwarding callback hold their own share of the flag, so they can
// still read false once the transport is gone.
MurmurlinkSessionTransport::~MurmurlinkSessionTransport() {
  *alive_ = false;
  forwarding_.cancel();
}

base::Subscription MurmurlinkSessionTransport::subscribeEvents(
    std::function<void(const room_media::SessionEvent&)> listener) {
  return events_.subscribe(std::move(listener));
}

QCoro::Task<> MurmurlinkSessionTransport::join(SessionIdentity identity) {
  if (disposed_) throw std::logic_error("Session transport disposed");
  // Only leave clears session_, so a session that ended by itself still blocks a new join until
  // leave has run.
  if (session_) throw std::logic_error("A call session is already active");
  if (identity.role != SessionRole::publisher && identity.role != SessionRole::listener) {
    throw std::invalid_argument("identity.role: Calls support publisher and listener roles");
  }
  if (joinRun_.running()) {
    // A repeated join for the same identity may share the running attempt; one for another
    // identity would get the result of the wrong room, so it is refused.
    if (joinIdentity_ != identity) {
      throw std::logic_error("A different join is already in progress");
    }
  } else {
    joinIdentity_ = identity;
  }
  co_await joinRun_.run([&] { return doJoin(identity); });
}

QCoro::Task<> MurmurlinkSessionTransport::doJoin(SessionIdentity identity) {
  // Copied before the first await, because alive_ itself cannot be read after the transport is
  // destroyed.
  const auto alive = alive_;
  // A missing callback and a blank id both end up empty and fail before the connector is asked.
  const std::string participantId = trimmed(inputs_.participantId ? inputs_.participantId() : "");
  if (participantId.empty()) throw std::logic_error("Participant identifier is empty");
  const std::string& room = identity.roomId;
  MurmurlinkMediaJoin request;
  request.identity = identity;
  request.participantId = participantId;
  // Without a callback both flags count as true and the access hash as absent.
  request.roomFlag1 = inputs_.roomFlag1 ? inputs_.roomFlag1(room) : true;
  request.roomFlag2 = inputs_.roomFlag2 ? inputs_.roomFlag2(room) : true;
  request.accessHash = inputs_.accessHash ? inputs_.accessHash(room) : std::nullopt;

  std::shared_ptr<MurmurlinkMediaSession> session;
  std::optional<std::string> failure;
  try {
    session = co_await connector_.connect(std::move(request));
  } catch (const MurmurlinkMediaFailure& f) {
    // This text is passed on unchanged, while other exceptions are wrapped: a std::runtime_error
    // becomes "Connection failed (runtime_error)." The first matching handler wins, so
    // std::exception must stay below the specific types.
    failure = f.message();
  } catch (const base::PlatformChannelError& e) {
    failure = "Connection failed (" + e.code() + ").";
  } catch (const std::exception& e) {
    failure = "Connection failed (" + typeName(e) + ").";
  } catch (...) {
    failure = "Connection failed (unknown error).";
  }
  if (failure) throw MurmurlinkSessionFailure(*failure);
  // The flag comes first: if the transport is gone, disposed_ must not be read, and the short
  // circuit prevents that.
  if (!*alive || disposed_) {
    // Nobody will ever leave this session: close it here.
    co_await session->close();
    throw std::logic_error("Session transport disposed during join");
  }
  session_ = session;
  // Checks the flag before using this, as the callback might run after the transport has gone.
  forwarding_ = session->subscribeEvents([this, alive](const room_media::SessionEvent& e) {
    if (*alive) events_.emit(e);
  });
  room_media::SessionSnapshot connected;
  connected.phase = room_media::SessionPhase::connected;
  connected.identity = identity;
  connected.status = "Connected";
  // Sent after session_ is set, so a listener that reacts by calling the transport finds the
  // session in place.
  events_.emit(room_media::SessionStateChanged{connected});
}

QCoro::Task<> MurmurlinkSessionTransport::waitForJoin() {
  const auto running = joinRun_.current();
  if (!running) co_return;
  try {
    // The failure already reaches whoever called join; a caller of leave only needs the attempt to
    // be over.
    co_await *running;
  } catch (...) {
  }
}

QCoro::Task<> MurmurlinkSessionTransport::leave() {
  const auto alive = alive_;
  co_await waitForJoin();
  if (!*alive) co_return;
  // Cancelled before closing, so events from the shutdown are not forwarded.
  forwarding_.cancel();
  // Emptied before the await, so a second leave during the close finds null and does not close the
  // session again.
  auto session = std::exchange(session_, nullptr);
  if (session) co_await session->close();
}

QCoro::Task<> MurmurlinkSessionTransport::setParticipantGain(std::string participantId,
                                                             double gain) {
  // Casting a null pointer gives null, so having no session and having one without this ability
  // take the same path. Here that throws, while updateDisplayName does nothing and retryLiveSlot
  // returns false.
  auto* capable = dynamic_cast<MurmurlinkParticipantGainSession*>(session_.get());
  if (!capable) throw std::logic_error("Local participant playback gain is unavailable");
  // A leave during the await empties session_; this extra share keeps the object behind capable
  // alive until the call returns.
  auto keep = session_;
  co_await capable->setParticipantGain(std::move(participantId), gain);
}

QCoro::Task<> MurmurlinkSessionTransport::updateDisplayName(std::string name) {
  auto* capable = dynamic_cast<MurmurlinkDisplayNameSession*>(session_.get());
  if (!capable) co_return;
  auto keep = session_;
  co_await capable->updateDisplayName(std::move(name));
}

QCoro::Task<bool> MurmurlinkSessionTransport::retryLiveSlot() {
  auto* capable = dynamic_cast<MurmurlinkLiveSlotSession*>(session_.get());
  if (!capable) co_return false;
  auto keep = session_;
  co_return co_await capable->retryLiveSlot();
}

QCoro::Task<> MurmurlinkSessionTransport::dispose() {
  if (disposed_) co_return;
  // Set before leave waits, so a join still running sees it afterwards and closes its new session
  // itself.
  disposed_ = true;
  co_await leave();
}

base::Subscription MurmurlinkPlaybackBackend::subscribePhases(
    std::function<void(listening::PlaybackPhase)> listener) {
  return phases_.subscribe(std::move(listener));
}

QCoro::Task<> MurmurlinkPlaybackBackend::startListener(SessionIdentity identity) {
  if (identity.role != SessionRole::listener) co_return;
  // Its owner may let it go while the channel answers.
  const auto alive = guard_.token();
  co_await playback_.start();
  // If start throws, this is skipped and the caller gets the error. The token is tested before
  // closed_, which is a member and may be gone.
  if (alive && !closed_) phases_.emit(listening::PlaybackPhase::live);
}

QCoro::Task<> MurmurlinkPlaybackBackend::stop() {
  const auto alive = guard_.token();
  co_await playback_.stop();
  if (alive && !closed_) phases_.emit(listening::PlaybackPhase::stopped);
}

QCoro::Task<> MurmurlinkPlaybackBackend::dispose() {
  const auto alive = guard_.token();
  try {
    // Runs while closed_ is still false, otherwise the stopped phase would be held back.
    co_await stop();
  } catch (...) {
    // A failed stop still closes the backend, so no later phase goes out, and the error is passed
    // on.
    if (alive) closed_ = true;
    throw;
  }
  if (alive) closed_ = true;
}

}  // namespace qv::session
