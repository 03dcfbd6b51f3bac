/*
 * Joins a room over a v2 connection and presents it as a media session, from the join and its
 * retries to a single shared close. Inbound messages are queued and handled one at a time, so the
 * joined notice, which supplies the room reference and releases the waiting join, takes effect in
 * order with the messages around it. Relay audio bypasses that queue and is checked against the
 * state the queue maintains. When the connection returns, the session either resumes in place or
 * joins again. Module stops are held until the connection takes them, and the close gives them a
 * last chance before it leaves the room.
 */
#include "session/murmurlink_media_connector.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "accounts/live_refusal_text.h"
#include "audio/audio_core_v2.h"
#include "audio/encoded_audio_frame_queue.h"
#include "base/detached_task.h"
#include "feature_api/live_extension_channel.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/toy.h"
#include "room_media/lean/lean_transport_host.h"
#include "room_media/lean/murmurlink_frame_codec.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "session/toy_v2_wire.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_request_error.h"

namespace qv::session {

namespace {

using room_media::SessionPhase;
using Millis = std::chrono::milliseconds;

// Source slot for relay audio, both for frames enqueued in the voice core and for the analysis
// selection while the room is heard.
constexpr int kRelaySlot = 8;
// Samples of one 20 ms frame at 48 kHz.
constexpr std::uint64_t kRelayFrameSamples = 960;
constexpr std::size_t kMinStaging = 4096;
// How recent a participant's last frame must be for the receiving flag. The heartbeat below
// rechecks it, so the flag falls at the latest about 3.5 s after the last frame: 1.5 s of window
// plus one 2 s period.
constexpr std::int64_t kReceivingWindowMs = 1500;
constexpr Millis kHeartbeat{2000};
constexpr Millis kRequestTimeout{5000};
constexpr Millis kDrainStep{25};
constexpr int kRejoinAttempts = 5;

constexpr const char* kNotConfirmed = "The server did not confirm the join.";
constexpr const char* kRoomEnded = "The room session has ended.";
constexpr const char* kAccessRefused =
    "Your access to this server was refused. Ask the host for a new invite.";
constexpr const char* kNewerVersion = "This server needs a newer version of the app.";
constexpr const char* kInterrupted = "Connection interrupted. Reconnecting";

// Generations are kept and compared as this lower-case text; the byte 0xA5 becomes "a5".
std::string hex(const proto::Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes.span()) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string text(const proto::ProtoStr& s) {
  return std::string(s.text());
}

// Text made only of blanks comes back empty, which both callers treat as no name given.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string recordingKindName(proto::RecKind kind) {
  return std::string(proto::valueName(kind));
}

proto::RecKind recKindOf(safety::RecordingKind kind) {
  switch (kind) {
    case safety::RecordingKind::video:
      return proto::RecKind::video;
    case safety::RecordingKind::screen:
      return proto::RecKind::screen;
    case safety::RecordingKind::audio:
      // Audio leaves the switch for the shared return below, which also answers for a value
      // outside the enumeration.
      break;
  }
  return proto::RecKind::audio;
}

// A stop's recipient; two absent ones are equal.
feature::Json toOf(const feature::Json& m) {
  const auto it = m.find("to");
  return it == m.end() ? feature::Json() : *it;
}

std::string participantsStatus(std::size_t n) {
  return "Connected · " + std::to_string(n) + " participants";
}

}  // namespace

// A refusal sentence found for the failure's reason wins over the general text for its kind. Kinds
// without a sentence of their own read as an unreachable server.
std::string connectFailureText(const v2::V2Failure& failure) {
  if (auto refusal = account::liveRefusalText(failure.reason, failure.untilMs)) return *refusal;
  switch (failure.kind) {
    case v2::V2FailureKind::unsupportedVersion:
      return kNewerVersion;
    case v2::V2FailureKind::quicRequired:
      return "The fast server connection is set to Force and could not be used. Change it in "
             "Settings > Network.";
    case v2::V2FailureKind::unauthorized:
    case v2::V2FailureKind::forbidden:
    case v2::V2FailureKind::noCredential:
      return kAccessRefused;
    default:
      return "Could not reach the server. Check your connection and try again.";
  }
}

// ---- connector ----------------------------------------------------------------

MurmurlinkMediaConnector::MurmurlinkMediaConnector(RoomMediaCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> MurmurlinkMediaConnector::connect(
    MurmurlinkMediaJoin join) {
  auto connecting = connectWithNote(std::move(join), std::nullopt);
  co_return co_await std::move(connecting);
}

// Hands the session out only after open() has succeeded. If open() throws, the session has already
// closed itself and the caller gets just the error. The note is appended to the "Listening live"
// status.
QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> MurmurlinkMediaConnector::connectWithNote(
    MurmurlinkMediaJoin join, std::optional<std::string> note) {
  // An unset factory and one that yields no connection end alike, in the failure for an
  // unreachable server.
  auto connection = collaborators_.connectionFactory ? collaborators_.connectionFactory() : nullptr;
  if (!connection)
    throw MurmurlinkMediaFailure(
        "Could not reach the server. Check your connection and try again.");
  auto session = std::make_shared<RoomMediaSession>(std::move(join), std::move(note),
                                                    std::move(connection), collaborators_);
  auto opening = session->open();
  co_await std::move(opening);
  co_return session;
}

// ---- recording sender -----------------------------------------------------------

class RoomMediaSession::RecordingSender final : public safety::RecordingSender {
 public:
  // The session is held weakly, so whoever keeps this sender does not keep the room alive. Once
  // the session is gone, both requests answer false.
  explicit RecordingSender(std::weak_ptr<RoomMediaSession> session)
      : session_(std::move(session)) {}
  QCoro::Task<bool> start(safety::RecordingKind kind) override {
    auto s = session_.lock();
    if (!s) co_return false;
    proto::SafetyRecordingStart m;
    m.roomRef = s->roomRef_;
    m.kind = recKindOf(kind);
    co_return s->sendSafety(m);
  }
  QCoro::Task<bool> stop(std::optional<safety::RecordingKind> kind) override {
    auto s = session_.lock();
    if (!s) co_return false;
    proto::SafetyRecordingStop m;
    m.roomRef = s->roomRef_;
    if (kind) m.kind = recKindOf(*kind);
    co_return s->sendSafety(m);
  }

 private:
  std::weak_ptr<RoomMediaSession> session_;
};

// ---- session ----------------------------------------------------------------------

RoomMediaSession::RoomMediaSession(MurmurlinkMediaJoin join, std::optional<std::string> note,
                                   std::unique_ptr<v2::V2Connection> connection,
                                   const RoomMediaCollaborators& collaborators)
    : join_(std::move(join)),
      note_(std::move(note)),
      connection_(std::move(connection)),
      c_(collaborators),
      scheduler_(*collaborators.scheduler),
      clock_(*collaborators.clock),
      displayName_(join_.identity.displayName) {
  // The scheduler and the clock are dereferenced above and must be given; the resume signal and
  // the block service may be absent.
  if (c_.appResumed) resumeSub_ = c_.appResumed->subscribe([this] { onAppResumed(); });
  if (c_.blocks) {
    // Newly blocked people leave the list, unblocked ones come back.
    blocksSub_ = c_.blocks->changes().subscribe([this] {
      if (!closed_) emitRoster();
    });
  }
}

// Covers a session that goes away without a close; after a close it repeats the unbinding done
// there.
RoomMediaSession::~RoomMediaSession() {
  if (c_.extensions) c_.extensions->unbind(this);
  if (c_.recordings) c_.recordings->unbind(this);
}

// The replay runs inside this call, before the listener is subscribed. When the stream has already
// ended, the listener still gets the replay, then `ended` runs at once and the returned
// subscription is empty.
base::Subscription RoomMediaSession::subscribeEvents(SessionEventListener listener,
                                                     std::function<void()> ended) {
  for (const auto* last : {&lastState_, &lastAdmin_, &lastParticipants_})
    if (*last) listener(**last);
  // A room that was full when the join was answered says so before anybody
  // listens: the notice is replayed like the state.
  if (liveFull_) listener(room_media::SessionLiveSlotChanged{*liveFull_});
  if (eventsClosed_) {
    if (ended) ended();
    return {};
  }
  auto sub = events_.subscribe(std::move(listener));
  // `ended` has a subscription of its own, apart from the returned one, so what it captures must
  // stay usable until the stream closes.
  if (ended) {
    // Kept alive by the broadcast; ends with it.
    auto holder = std::make_shared<base::Subscription>();
    *holder = eventsEnded_.subscribe([ended, holder] { ended(); });
  }
  return sub;
}

// Remembers the newest state, admin and participants events for the replay in subscribeEvents();
// other kinds are passed on without being stored here. Once the stream has closed, nothing is
// stored or sent.
void RoomMediaSession::emit(const room_media::SessionEvent& event) {
  if (eventsClosed_) return;
  if (std::holds_alternative<room_media::SessionStateChanged>(event)) lastState_ = event;
  if (std::holds_alternative<room_media::SessionAdminStateChanged>(event)) lastAdmin_ = event;
  if (std::holds_alternative<room_media::SessionParticipantsChanged>(event))
    lastParticipants_ = event;
  events_.emit(event);
}

// After the close has begun only an error still gets through, so a late "Connected" cannot follow
// the end of the session.
void RoomMediaSession::setStatus(SessionPhase phase, const std::string& status) {
  if (closed_ && phase != SessionPhase::error) return;
  phase_ = phase;
  room_media::SessionSnapshot snapshot;
  snapshot.phase = phase;
  snapshot.identity = join_.identity;
  snapshot.status = status;
  if (phase == SessionPhase::error)
    snapshot.failure = room_media::AppFailure{"transport_ended", status, false};
  emit(room_media::SessionStateChanged{std::move(snapshot)});
}

// A missing queue or an error from it is ignored, so the choice of analysis source cannot stop a
// join, a roster update or the close.
void RoomMediaSession::selectAnalysis(std::optional<int> slot) {
  if (!c_.frameQueue) return;
  try {
    c_.frameQueue->selectAnalysisSourceSlot(slot);
  } catch (...) {
  }
}

std::int64_t RoomMediaSession::monotonicMs() const {
  return clock_.monotonicMs();
}

// Until the joined notice names this participant, the id from the join request is used.
std::string RoomMediaSession::localId() const {
  return selfId_.empty() ? join_.participantId : selfId_;
}

// The account's username wins over the display name, which is why updateDisplayName() does nothing
// while there is one.
std::string RoomMediaSession::joinName() const {
  if (auto account = connection_->accountUsername(); account && !account->empty()) return *account;
  return displayName_;
}

void RoomMediaSession::onAppResumed() {
  if (closed_ || failed_) return;
  base::runDetached(connection_->reconnectNow(), "room media resume");
}

// ---- open, join -----------------------------------------------------------------

QCoro::Task<> RoomMediaSession::open() {
  // A local owner keeps the session alive while this coroutine is suspended, even if the caller
  // lets go.
  auto self = shared_from_this();
  selectAnalysis(std::nullopt);
  // Bound before the join, so a stop sent meanwhile is accepted and held; onJoined() flushes it.
  bindExtensions();
  std::exception_ptr error;
  try {
    auto joining = connectAndJoin();
    co_await std::move(joining);
    if (c_.playback) {
      auto starting = c_.playback->start();
      co_await std::move(starting);
    }
    // From here on onConnectionState() reports a closed connection; before this, the error thrown
    // from here tells the caller.
    opened_ = true;
  } catch (...) {
    // A catch handler cannot contain co_await, so the error is kept, the session closed, and the
    // error thrown again afterwards.
    error = std::current_exception();
  }
  if (!error) co_return;
  auto closing = close();
  co_await std::move(closing);
  std::rethrow_exception(error);
}

// Runs before connect(), so messages, frames and states that arrive during it are not missed. The
// flag turns a second call into nothing.
void RoomMediaSession::subscribeConnection() {
  if (subscribed_) return;
  subscribed_ = true;
  messagesSub_ =
      connection_->messages().subscribe([this](const proto::AnyMessage& m) { queueMessage(m); });
  audioSub_ = connection_->audioFrames().subscribe(
      [this](const v2::V2InboundAudio& a) { onRelayAudio(a); });
  statesSub_ =
      connection_->states().subscribe([this](const v2::V2State& s) { onConnectionState(s); });
}

QCoro::Task<> RoomMediaSession::connectAndJoin() {
  subscribeConnection();
  try {
    auto connecting = connection_->connect();
    co_await std::move(connecting);
  } catch (const v2::V2Failure& failure) {
    throw MurmurlinkMediaFailure(connectFailureText(failure));
  }
  // A close during the connect ends this quietly, with no join sent.
  if (closed_) co_return;
  auto joining = join(true, true, 0);
  co_await std::move(joining);
}

// Sends the join, then waits until onJoined() has applied the answer. `initial` is false on a
// rejoin, `attachAudio` false asks for a place without live audio, and `timeoutRetries` counts the
// repeats after a timeout. The completer is stored before the call, because the joined notice may
// be handled before the call returns.
QCoro::Task<> RoomMediaSession::join(bool initial, bool attachAudio, int timeoutRetries) {
  auto self = shared_from_this();
  auto completer = std::make_shared<base::Completer<bool>>(scheduler_);
  joinCompleter_ = completer;
  std::optional<v2::V2RequestError> refused;
  proto::AnyMessage reply;
  try {
    // Read at each attempt, so a rejoin carries the current name.
    const std::string name = joinName();
    auto calling = connection_->call(
        [&, name](std::uint32_t rid) {
          proto::CtlJoin j;
          j.rid = rid;
          j.roomId = proto::ProtoStr::of(join_.identity.roomId);
          j.role = proto::Role::listener;
          j.name = proto::ProtoStr::of(name);
          j.value5 = join_.roomFlag1;
          j.value6 = join_.roomFlag2;
          if (attachAudio) {
            j.audio = proto::AudioMode::listen;
            j.audioFormat = proto::AudioFormat::opus;
          } else {
            j.audio = proto::AudioMode::none;
          }
          j.value9 = false;
          if (join_.accessHash && !join_.accessHash->empty())
            j.accessHash = proto::ProtoStr::of(*join_.accessHash);
          return proto::AnyMessage(std::move(j));
        },
        c_.timings.joinTimeout, false);
    reply = co_await std::move(calling);
  } catch (const v2::V2RequestError& error) {
    // Kept until after the handler, where onJoinRefused() can be awaited.
    refused = error;
  }
  if (refused) {
    auto handling = onJoinRefused(*refused, initial, attachAudio, timeoutRetries);
    co_await std::move(handling);
    co_return;
  }
  // The answer, the joined notice, also arrives with the inbound messages
  // and is handled there, in order with the rest.
  if (closed_) co_return;
  // The notice may already have been handled, and then there is nothing to wait for. Otherwise the
  // timer bounds the wait; completing with false ends the wait and raises no error.
  if (completer->pending()) {
    joinWaitTimer_ =
        scheduler_.after(c_.timings.joinedWait, [completer] { completer->complete(false); });
    co_await *completer;
  }
}

// The order of the checks matters. Refusals with a fixed meaning come first and end the session,
// then a full live slot or a timeout leads to another join, and what remains becomes an exception.
// The nested join is awaited, so the first caller learns the final outcome.
QCoro::Task<> RoomMediaSession::onJoinRefused(const v2::V2RequestError& error, bool initial,
                                              bool attachAudio, int timeoutRetries) {
  auto self = shared_from_this();
  if (auto refusal = account::liveRefusalText(error.key)) {
    terminalError(*refusal);
    throw MurmurlinkMediaFailure(*refusal);
  }
  if (error.code == 4412) {
    const std::string s =
        "This name is reserved for a performer on this server. Please choose another name.";
    terminalError(s);
    throw MurmurlinkMediaFailure(s);
  }
  if (error.code == 4413) {
    const std::string s = "This is an 18+ room. Confirm that you are 18 or older to join it.";
    terminalError(s);
    throw MurmurlinkMediaFailure(s);
  }
  // The room can still be joined without live audio. The second join asks for none, so this branch
  // cannot repeat itself.
  if (error.code == 4290 && attachAudio) {
    // Details come from a live-full message handled earlier; without one, a default notice is
    // used.
    enterLiveFull(pendingLiveFull_.value_or(room_media::LiveFullNotice{}));
    auto again = join(initial, false, timeoutRetries);
    co_await std::move(again);
    co_return;
  }
  // Allows two repeats. With the counter at 0 the pause is one `joinRetryDelay`, at 1 it is two,
  // and at 2 the timeout falls through to the checks below.
  if (error.isTimeout() && !closed_ && timeoutRetries < 2) {
    co_await scheduler_.delay(c_.timings.joinRetryDelay * (timeoutRetries + 1));
    if (closed_) co_return;
    auto again = join(initial, attachAudio, timeoutRetries + 1);
    co_await std::move(again);
    co_return;
  }
  // On a rejoin, a lost connection is not a refusal: the join returns without an error, and
  // onConnectionState() takes over when the connection is back.
  if (error.isConnectionLost() && !initial) co_return;
  if (error.code == 4403) throw MurmurlinkMediaFailure(account::forbiddenText(error.key));
  if (error.code == 4404) throw MurmurlinkMediaFailure(kRoomEnded);
  throw MurmurlinkMediaFailure(kNotConfirmed);
}

// The event marks the change from having a live slot to having none; a repeated notice only
// replaces the stored one.
void RoomMediaSession::enterLiveFull(room_media::LiveFullNotice notice) {
  const bool first = !liveFull_.has_value();
  liveFull_ = notice;
  selectAnalysis(std::nullopt);
  if (first && !eventsClosed_) emit(room_media::SessionLiveSlotChanged{notice});
}

// `failed_` is set before anything else, so the exception that callers throw next cannot lead
// failAndClose() to report a second error. The close is shared, so open() can await the same one.
void RoomMediaSession::terminalError(const std::string& sentence) {
  if (closed_ || failed_) return;
  failed_ = true;
  setStatus(SessionPhase::error, sentence);
  base::runDetached(close(), "room media close");
}

// The error status goes out before the close begins, because emit() drops events once the stream
// has ended.
void RoomMediaSession::failAndClose(const std::string& sentence) {
  if (failed_ || closed_) return;
  failed_ = true;
  setStatus(SessionPhase::error, sentence);
  base::runDetached(close(), "room media close");
}

// Makes up to five join attempts after a fresh resume. A MurmurlinkMediaFailure is a final answer
// and ends the session with its sentence, while other errors are tried again. `rejoining_` keeps a
// second resume from starting a parallel loop.
QCoro::Task<> RoomMediaSession::rejoin() {
  auto self = shared_from_this();
  if (rejoining_) co_return;
  rejoining_ = true;
  bool done = false;
  for (int attempt = 0; attempt < kRejoinAttempts && !closed_ && !failed_; ++attempt) {
    try {
      // A session without a live slot rejoins without audio, so that state outlasts the reconnect
      // until retryLiveSlot() succeeds.
      auto joining = join(false, !liveFull_.has_value(), 0);
      co_await std::move(joining);
      done = true;
      break;
    } catch (const MurmurlinkMediaFailure& failure) {
      rejoining_ = false;
      failAndClose(failure.message());
      co_return;
    } catch (...) {
    }
    if (attempt + 1 == kRejoinAttempts) break;
    // The pause doubles: 250, 500, 1000 and 2000 ms after attempts 0 to 3. The last attempt has
    // already left the loop above.
    co_await scheduler_.delay(Millis(250 << attempt));
  }
  rejoining_ = false;
  if (!done && !closed_ && !failed_)
    failAndClose("Lost the connection to the room and could not rejoin it. Join again.");
}

// ---- inbound --------------------------------------------------------------------

void RoomMediaSession::queueMessage(proto::AnyMessage message) {
  if (closed_) return;
  inbox_.push_back(std::move(message));
  if (!draining_) base::runDetached(drainMessages(), "room media messages");
}

QCoro::Task<> RoomMediaSession::drainMessages() {
  auto self = shared_from_this();
  draining_ = true;
  while (!inbox_.empty() && !closed_) {
    // Taken off the queue before it is handled, so a message whose handler throws is not tried
    // again.
    proto::AnyMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    try {
      auto handling = onMessage(message);
      co_await std::move(handling);
    } catch (...) {
      // An error in a handler shows as an interruption, and the drain goes on with the next
      // message.
      if (!failed_) setStatus(SessionPhase::reconnecting, kInterrupted);
    }
  }
  inbox_.clear();
  draining_ = false;
}

// Nothing matches before the first joined notice. After a rejoin, only the newest room reference
// counts.
bool RoomMediaSession::forRoom(std::uint16_t ref) const {
  return joined_ && ref == roomRef_;
}

// Dispatches by message type. The joined notice, the live-full notice and the block update are
// taken as they come; the other kinds are dropped unless they carry the reference of the joined
// room.
QCoro::Task<> RoomMediaSession::onMessage(const proto::AnyMessage& message) {
  auto self = shared_from_this();
  if (const auto* m = message.as<proto::CtlJoined>()) {
    auto handling = onJoined(*m);
    co_await std::move(handling);
  } else if (const auto* m = message.as<proto::CtlRoster>()) {
    if (!forRoom(m->roomRef)) co_return;
    peers_.clear();
    for (const auto& p : m->peers) {
      Peer peer{text(p.participantId),
                hex(p.generation),
                text(p.name),
                std::string(proto::valueName(p.role)),
                p.transport == proto::Transport::relay,
                p.rttMs ? std::optional<double>(*p.rttMs) : std::nullopt,
                p.backlog ? std::optional<std::int64_t>(*p.backlog) : std::nullopt};
      // A repeated id keeps its last entry and place: a, b, a becomes b, a.
      std::erase_if(peers_, [&](const Peer& x) { return x.id == peer.id; });
      peers_.push_back(std::move(peer));
    }
    applyRoster();
  } else if (message.is<proto::CtlPeerJoined>() || message.is<proto::CtlPeerUpdated>()) {
    const auto* joinedPeer = message.as<proto::CtlPeerJoined>();
    const auto* updated = message.as<proto::CtlPeerUpdated>();
    const std::uint16_t ref = joinedPeer ? joinedPeer->roomRef : updated->roomRef;
    const auto& p = joinedPeer ? joinedPeer->peer : updated->peer;
    if (!forRoom(ref)) co_return;
    Peer peer{text(p.participantId),
              hex(p.generation),
              text(p.name),
              std::string(proto::valueName(p.role)),
              p.transport == proto::Transport::relay,
              p.rttMs ? std::optional<double>(*p.rttMs) : std::nullopt,
              p.backlog ? std::optional<std::int64_t>(*p.backlog) : std::nullopt};
    // A known id is replaced where it stands, so an update does not reorder the list. An unknown
    // one is appended, even when it arrives as an update.
    auto it =
        std::find_if(peers_.begin(), peers_.end(), [&](const Peer& x) { return x.id == peer.id; });
    if (it != peers_.end())
      *it = peer;
    else
      peers_.push_back(peer);
    applyRoster();
    if (updated) emitPeerStats(peer);
  } else if (const auto* m = message.as<proto::CtlPeerLeft>()) {
    if (!forRoom(m->roomRef)) co_return;
    const std::string id = text(m->participantId);
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& x) { return x.id == id; });
    // A leave counts only for the generation in the list. If the entry has generation "02", a late
    // leave for "01" must not remove it.
    if (it == peers_.end() || it->generation != hex(m->generation)) co_return;
    peers_.erase(it);
    applyRoster();
  } else if (const auto* m = message.as<proto::CtlPublisher>()) {
    if (!forRoom(m->roomRef)) co_return;
    // An empty publisher is kept as "relay", and relay audio is then marked as heard and checked
    // for blocking under that id.
    publisherId_ = m->publisher && m->publisher->size() ? text(*m->publisher) : "relay";
  } else if (const auto* m = message.as<proto::CtlAdminState>()) {
    if (!forRoom(m->roomRef)) co_return;
    room_media::SessionAdminStateChanged admin;
    for (const auto& id : m->muted) admin.moderatorMuted.insert(text(id));
    for (const auto& id : m->soloed) admin.soloed.insert(text(id));
    emit(admin);
  } else if (const auto* m = message.as<proto::CtlLiveFull>()) {
    // Only remembered here; it takes effect when the join is refused for want of a live slot.
    pendingLiveFull_ = room_media::LiveFullNotice::fromV2(m->value3, m->hls ? &*m->hls : nullptr);
  } else if (const auto* m = message.as<proto::CtlRoomEnded>()) {
    if (!forRoom(m->roomRef)) co_return;
    // The removal is announced before the close that follows, which ends the event stream.
    if (m->reason == proto::RoomEnd::kicked)
      emit(room_media::SessionRemovedByHost{
          "You have been removed and blocked from this session by the host."});
    failAndClose(m->reason == proto::RoomEnd::expired
                     ? "This invite or room has expired. Ask the host for a new invite."
                     : kRoomEnded);
  } else if (const auto* m = message.as<proto::SafetyBlockUpdate>()) {
    if (!c_.blocks) co_return;
    std::vector<std::string> ids;
    for (const auto& id : m->blocked) ids.push_back(text(id));
    auto applying = c_.blocks->applyServerList(std::move(ids), true);
    co_await std::move(applying);
  } else if (const auto* m = message.as<proto::SafetyRecordingState>()) {
    if (!forRoom(m->roomRef) || !c_.recordings) co_return;
    safety::RecordingState state;
    state.active = m->active;
    state.by = text(m->by);
    state.kind = recordingKindName(m->kind);
    state.startedAt = static_cast<std::int64_t>(m->startedAt);
    state.displayName = text(m->displayName);
    c_.recordings->onRecordingState(state);
  } else if (const auto* m = message.as<proto::SafetyRecordingRejected>()) {
    if (!forRoom(m->roomRef) || !c_.recordings) co_return;
    c_.recordings->onRejected(text(m->reason));
  } else if (const auto* m = message.as<proto::ToyMsg>()) {
    if (!forRoom(m->roomRef) || !c_.extensions) co_return;
    auto decoded = ToyV2Wire::decode(*m);
    if (!decoded) co_return;
    const auto type = decoded->message.find("type");
    if (type == decoded->message.end() || !type->is_string()) co_return;
    const auto& typeName = type->get_ref<const std::string&>();
    if (!c_.extensions->accepts(typeName)) co_return;
    // A stop is let through even from a blocked sender; other module messages from one end here.
    if (typeName != "TOY_STOP" && c_.blocks && c_.blocks->isBlocked(decoded->from)) co_return;
    c_.extensions->deliver(decoded->from, decoded->message);
  } else if (const auto* m = message.as<proto::ToyRejected>()) {
    if (!forRoom(m->roomRef) || !c_.extensions) co_return;
    const auto r = ToyV2Wire::rejectionOf(*m);
    c_.extensions->reject(feature::LiveExtensionRejection{r.kind, r.reason});
  }
}

// Serves the first join and every rejoin. The room reference and `joined_` are set first, because
// sending, flushing and the room checks depend on them. The waiting join is released last, when
// the roster and the status are in place.
QCoro::Task<> RoomMediaSession::onJoined(const proto::CtlJoined& m) {
  auto self = shared_from_this();
  if (closed_) co_return;
  roomRef_ = m.roomRef;
  joined_ = true;
  selfId_ = text(m.selfId);
  host_ = m.role == proto::Role::performer;
  if (const auto roomName = trimmed(m.roomName.text()); !roomName.empty())
    emit(room_media::SessionRoomInfoChanged{roomName, m.roomIsPrivate});
  if (m.publisher && m.publisher->size()) publisherId_ = text(*m.publisher);
  bindExtensions();
  // Stops held from before the join or from an outage can go out now that there is a room
  // reference to encode them with.
  flushPendingStops();
  startHeartbeat();
  setStatus(SessionPhase::connected, "Connected");
  if (c_.recordings) {
    c_.recordings->setRoomSelf(selfId_);
    std::vector<safety::RecordingState> running;
    for (const auto& r : m.recordings) {
      safety::RecordingState state;
      state.active = true;
      state.by = text(r.by);
      state.kind = recordingKindName(r.kind);
      state.displayName = text(r.displayName);
      state.startedAt = static_cast<std::int64_t>(r.startedAt);
      running.push_back(std::move(state));
    }
    c_.recordings->onJoined(running);
    bindRecordingSender();
  }
  // Sent even when both sets are empty, so marks from before a rejoin do not linger with listeners
  // or in the replay.
  room_media::SessionAdminStateChanged admin;
  for (const auto& id : m.muted) admin.moderatorMuted.insert(text(id));
  for (const auto& id : m.soloed) admin.soloed.insert(text(id));
  emit(admin);
  // Applied and awaited before the roster is built, since the published roster leaves blocked
  // people out.
  if (c_.blocks && !m.blocked.empty()) {
    std::vector<std::string> ids;
    for (const auto& id : m.blocked) ids.push_back(text(id));
    auto applying = c_.blocks->applyServerList(std::move(ids), false);
    co_await std::move(applying);
  }
  if (closed_) co_return;
  peers_.clear();
  for (const auto& p : m.peers) {
    Peer peer{text(p.participantId),
              hex(p.generation),
              text(p.name),
              std::string(proto::valueName(p.role)),
              p.transport == proto::Transport::relay,
              p.rttMs ? std::optional<double>(*p.rttMs) : std::nullopt,
              p.backlog ? std::optional<std::int64_t>(*p.backlog) : std::nullopt};
    std::erase_if(peers_, [&](const Peer& x) { return x.id == peer.id; });
    peers_.push_back(std::move(peer));
  }
  applyRoster();
  // Listeners ran inside applyRoster() and may have closed the session.
  if (closed_) co_return;
  // Without a live slot, the participant count set by applyRoster() remains the status.
  if (!liveFull_) {
    selectAnalysis(kRelaySlot);
    setStatus(SessionPhase::connected,
              note_ && !note_->empty() ? "Listening live. " + *note_ : "Listening live");
  }
  if (joinCompleter_) joinCompleter_->complete(true);
}

// A dropped link keeps the session waiting for the next ready state, whereas a closed connection
// is final. Once the session has failed or closed, neither matters.
void RoomMediaSession::onConnectionState(const v2::V2State& state) {
  if (closed_ || failed_) return;
  if (std::holds_alternative<v2::V2Reconnecting>(state)) {
    // Recording requests cannot reach the room during the outage. A replay resume or the next
    // joined notice binds the sender again.
    if (c_.recordings) c_.recordings->unbind(this);
    setStatus(SessionPhase::reconnecting, kInterrupted);
  } else if (const auto* s = std::get_if<v2::V2Closed>(&state)) {
    // A failure before open() has finished is reported by open() itself, and the kind `closed` is
    // not treated as an error.
    if (!opened_ || s->failure.kind == v2::V2FailureKind::closed) return;
    auto refusal = account::liveRefusalText(s->failure.reason, s->failure.untilMs);
    failAndClose(refusal                                                    ? *refusal
                 : s->failure.kind == v2::V2FailureKind::unsupportedVersion ? kNewerVersion
                                                                            : kAccessRefused);
  } else if (const auto* s = std::get_if<v2::V2Ready>(&state)) {
    // The first ready state belongs to the connect that connectAndJoin() awaits, which then sends
    // the join itself.
    if (s->first) return;
    switch (s->welcome.resumeMode) {
      case proto::ResumeMode::fresh:
        // A fresh resume needs a new join, and its joined notice brings a new roster.
        peers_.clear();
        base::runDetached(rejoin(), "room media rejoin");
        break;
      case proto::ResumeMode::replay:
        // No new join is sent here: the room reference still holds, so held stops can go out and
        // the recording sender is bound again.
        flushPendingStops();
        bindRecordingSender();
        setStatus(phase_ == SessionPhase::reconnecting ? SessionPhase::connected : phase_,
                  participantsStatus(peers_.size() + 1));
        break;
      case proto::ResumeMode::soft:
        break;
    }
  }
}

// Frames arrive outside the message queue, so each is checked against the session's state here:
// one for another room, before the join or without a live slot is dropped.
void RoomMediaSession::onRelayAudio(const v2::V2InboundAudio& audio) {
  const auto& f = audio.frame;
  if (closed_ || !joined_ || f.roomRef != roomRef_ || liveFull_) return;
  if (c_.blocks && c_.blocks->isBlocked(publisherId_)) return;
  // Frames are credited to the publisher alone, so a blocked speaker cannot be cut out singly.
  // While one is in the mix, every relay frame is dropped.
  if (!blockedInMix_.empty()) return;
  // Marked before the voice core is checked, so the receiving flag follows the arrival of audio,
  // not its playback.
  markFrame(publisherId_);
  if (!c_.voiceCore) return;
  try {
    // Leaves 32 bytes beyond the payload for the length prefix and what writeFrame() adds. A
    // payload of 100 bytes needs 132 and gets the 4096-byte minimum; one of 5000 gets 5032.
    const std::size_t needed = f.payload.size() + 32;
    if (stagingSize_ < needed) {
      staging_.reset();
      // Zeroed before the allocation, so a failed one cannot leave a size without a buffer behind
      // it.
      stagingSize_ = 0;
      const std::size_t size = std::max(needed, kMinStaging);
      staging_ = std::make_unique<std::uint8_t[]>(size);  // zero-filled
      stagingSize_ = size;
    }
    std::span<std::uint8_t> buffer(staging_.get(), stagingSize_);
    // Relay audio is unsequenced on a framed carrier (sequence 0 on every
    // frame), and the voice core drops records whose sequence it has seen:
    // number such frames by position, as datagrams are numbered.
    const std::uint64_t sequence = audio.seq != 0 ? audio.seq : f.position / kRelayFrameSamples;
    // An unnumbered frame at position 2880 is written with sequence 3.
    const auto length = room_media::MurmurlinkFrameCodec::writeFrame(
        buffer, f.position, f.channels,
        room_media::murmurlinkCodecFromWireId(static_cast<int>(f.codec)), f.value6, f.timeMs,
        f.payload.span(), sequence, f.value5);
    // The record begins with its length as four little-endian bytes that do not count themselves:
    // a length of 300 is stored as 2C 01 00 00.
    const auto prefix = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(prefix >> (8 * i));
    c_.voiceCore->enqueueWhisperFramesForSource(kRelaySlot, buffer.first(length + 4));
  } catch (...) {
    // A frame that cannot be written or enqueued is dropped.
  }
}

// ---- roster -----------------------------------------------------------------------

void RoomMediaSession::applyRoster() {
  // The peer list may contain the own id, so it is left out and one is added for the local
  // participant. Three peers, the own id among them, give two others and "3 participants".
  std::set<std::string> others;
  for (const auto& p : peers_)
    if (p.id != selfId_) others.insert(p.id);
  selectAnalysis(liveFull_ ? std::nullopt : std::optional<int>(kRelaySlot));
  setStatus(phase_, participantsStatus(others.size() + 1));
  const std::string local = localId();
  std::vector<room_media::SessionParticipant> list;
  // The local entry comes from the session's own state and stands first. Below, both the assigned
  // and the requested id are skipped, so it is not listed twice.
  room_media::SessionParticipant me;
  me.participantId = local;
  me.displayName = displayName_;
  me.role = join_.identity.role;
  me.isHost = host_;
  me.isLocal = true;
  list.push_back(me);
  for (const auto& p : peers_) {
    if (p.id == local || p.id == join_.participantId) continue;
    room_media::SessionParticipant x;
    x.participantId = p.id;
    x.displayName = p.name;
    x.role = p.role == "performer" || p.role == "speaker" ? room_media::SessionRole::publisher
                                                          : room_media::SessionRole::listener;
    if (p.relay) {
      x.transport = "relay";
      x.rttMs = p.rtt;
      x.backlog = p.backlog;
    }
    x.isHost = p.role == "performer";
    list.push_back(std::move(x));
  }
  // Blocked people stay in this list and are filtered in emitRoster(), so an unblock brings them
  // back without a new roster from the server.
  participants_ = std::move(list);
  emitRoster();
}

// Publishes `participants_` without blocked people, hosts first and otherwise in the same order.
// The receiving flags are worked out afresh, and their ids are kept for refreshReceiving() to
// compare.
void RoomMediaSession::emitRoster() {
  if (eventsClosed_) return;
  const std::int64_t now = monotonicMs();
  std::vector<room_media::SessionParticipant> hosts, others;
  receiving_.clear();
  for (const auto& p : participants_) {
    // Comes before the block filter, so the names of blocked people are recorded too.
    if (c_.blocks && !p.displayName.empty())
      c_.blocks->knownNames()[p.participantId] = p.displayName;
    if (c_.blocks && c_.blocks->isBlocked(p.participantId)) continue;
    auto copy = p;
    const auto heard = lastHeard_.find(p.participantId);
    // With `now` at 10000, a frame heard at 8501 still counts and one at 8500 does not.
    copy.receiving = heard != lastHeard_.end() && heard->second > now - kReceivingWindowMs;
    if (copy.receiving) receiving_.insert(p.participantId);
    (copy.isHost ? hosts : others).push_back(std::move(copy));
  }
  hosts.insert(hosts.end(), others.begin(), others.end());
  emit(room_media::SessionParticipantsChanged{std::move(hosts)});
  // Roster and block changes both pass through here, so the guard on the mixed audio follows
  // either.
  syncMixGuard();
}

void RoomMediaSession::markFrame(const std::string& participantId) {
  lastHeard_[participantId] = monotonicMs();
}

// A rejoin comes through here too, so the old timer is dropped first. The callback can use a plain
// `this` because the session owns the timer handle.
void RoomMediaSession::startHeartbeat() {
  heartbeat_ = {};
  if (closed_) return;
  heartbeat_ = scheduler_.every(kHeartbeat, [this] {
    if (!closed_) refreshReceiving();
  });
}

// Arriving frames only record a time; this periodic check turns it into a roster event, and only
// when the set of recently heard people differs.
void RoomMediaSession::refreshReceiving() {
  const std::int64_t now = monotonicMs();
  std::set<std::string> fresh;
  for (const auto& p : participants_) {
    const auto heard = lastHeard_.find(p.participantId);
    if (heard != lastHeard_.end() && heard->second > now - kReceivingWindowMs)
      fresh.insert(p.participantId);
  }
  if (fresh == receiving_) return;
  emitRoster();
}

// Finds the blocked speakers in the relay mix, for whose sake onRelayAudio() drops the stream.
// Only the role "speaker" is looked at; a blocked publisher is caught there by its id.
void RoomMediaSession::syncMixGuard() {
  if (closed_) return;
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& p : peers_) {
    if (p.role != "speaker" || p.id == selfId_ || !c_.blocks || !c_.blocks->isBlocked(p.id))
      continue;
    candidates.emplace_back(p.id, p.name.empty() ? p.id : p.name);
  }
  // Ids are unique in `peers_`, so equal sizes and no unknown id mean the same people. A changed
  // name alone sends no event.
  bool changed = candidates.size() != blockedInMix_.size();
  for (const auto& [id, name] : candidates) {
    if (std::none_of(blockedInMix_.begin(), blockedInMix_.end(),
                     [&](const auto& e) { return e.first == id; }))
      changed = true;
  }
  blockedInMix_ = std::move(candidates);
  if (changed && !eventsClosed_) {
    room_media::SessionMixBlockedChanged event;
    for (const auto& [id, name] : blockedInMix_) event.names.push_back(name);
    emit(event);
  }
}

// Needs a relayed peer with at least one figure; the other may stay absent. The sample time comes
// from nowMs(), while the receiving window runs on the monotonic clock.
void RoomMediaSession::emitPeerStats(const Peer& peer) {
  if (!peer.relay || (!peer.rtt && !peer.backlog) || eventsClosed_) return;
  room_media::SessionTransportStats stats;
  stats.sampledAtMs = clock_.nowMs();
  stats.participantId = peer.id;
  stats.roundTripTimeMs = peer.rtt;
  stats.backlogBytes = peer.backlog;
  emit(room_media::SessionTransportStatsChanged{stats});
}

// ---- module messages, recordings ---------------------------------------------------

bool RoomMediaSession::canSend() const {
  return !closed_ && joined_ && connection_->isReady();
}

void RoomMediaSession::bindExtensions() {
  if (!c_.extensions || closed_) return;
  // The callbacks hold the session weakly, so the channel does not keep it alive. `this`
  // identifies the binding and is what unbind() is given later.
  std::weak_ptr<RoomMediaSession> weak = weak_from_this();
  c_.extensions->bind(
      [weak] {
        auto s = weak.lock();
        return s && s->canSend();
      },
      [](const feature::Json& m) {
        const auto type = m.find("type");
        return type != m.end() && type->is_string() && *type == "TOY_STOP";
      },
      this,
      [weak](feature::Json message) -> QCoro::Task<> {
        if (auto s = weak.lock()) {
          auto sending = s->sendExtension(std::move(message));
          co_await std::move(sending);
        }
      });
}

// A stop is held until the connection has taken it; any other message is sent at once or dropped.
QCoro::Task<> RoomMediaSession::sendExtension(feature::Json message) {
  const auto type = message.find("type");
  const bool stop = type != message.end() && type->is_string() && *type == "TOY_STOP";
  // A stop reaches the toys on the peer links at once, whatever the room does.
  if (stop && c_.leanHost) c_.leanHost->emergencyStopAll();
  // Comes after the emergency stop, so a stop still reaches the peer links when this session is
  // closed.
  if (closed_) co_return;
  if (stop) {
    // One stop is held per recipient, the newest. With stops held for A and B, another for A
    // leaves B, A.
    const auto to = toOf(message);
    std::erase_if(heldStops_, [&](const feature::Json& held) { return toOf(held) == to; });
    heldStops_.push_back(message);
    flushPendingStops();
    co_return;
  }
  if (!joined_ || !connection_->isReady()) co_return;
  if (auto msg = ToyV2Wire::encode(roomRef_, message)) connection_->send(*msg);
}

// Sends from the front and removes an entry only once the connection has taken it. A failure keeps
// that entry and those behind it for the next call, which comes with a join, a replay resume, a
// further stop or the close.
void RoomMediaSession::flushPendingStops() {
  while (!heldStops_.empty() && joined_) {
    auto msg = ToyV2Wire::encode(roomRef_, heldStops_.front());
    // A stop that cannot be encoded would block those behind it for good, so it is dropped.
    if (!msg) {
      heldStops_.erase(heldStops_.begin());
      continue;
    }
    if (!connection_->isReady()) return;
    bool sent = false;
    try {
      // Critical: past the reliable window, so a stop is never held back.
      sent = connection_->send(*msg, 2);
    } catch (...) {
      sent = false;
    }
    if (!sent) return;
    heldStops_.erase(heldStops_.begin());
  }
}

// An error while sending counts as not sent, so the recording sender can answer with a plain true
// or false.
bool RoomMediaSession::sendSafety(const proto::AnyMessage& message) {
  if (closed_ || !joined_) return false;
  try {
    return connection_->send(message);
  } catch (...) {
    return false;
  }
}

// Needed after each join and replay resume, because a dropped link unbinds the sender.
void RoomMediaSession::bindRecordingSender() {
  if (!c_.recordings || closed_) return;
  base::runDetached(c_.recordings->bind(this, std::make_shared<RecordingSender>(weak_from_this())),
                    "room recording sender");
}

// ---- rename, live slot ------------------------------------------------------------

QCoro::Task<> RoomMediaSession::updateDisplayName(std::string name) {
  auto self = shared_from_this();
  name = trimmed(name);
  if (closed_ || name.empty() || name == displayName_) co_return;
  if (auto account = connection_->accountUsername(); account && !account->empty()) co_return;
  // The new name applies at once; the old one is kept to restore if the server refuses it.
  const std::string previous = displayName_;
  displayName_ = name;
  // Without a ready room the name is only stored, and the next join carries it.
  if (joined_ && connection_->isReady()) {
    std::optional<v2::V2RequestError> error;
    try {
      const std::uint16_t ref = roomRef_;
      auto calling = connection_->call(
          [ref, name](std::uint32_t rid) {
            proto::CtlRename r;
            r.roomRef = ref;
            r.rid = rid;
            r.name = proto::ProtoStr::of(name);
            return proto::AnyMessage(std::move(r));
          },
          kRequestTimeout, false);
      const proto::AnyMessage reply = co_await std::move(calling);
      // The name in the server's answer wins over the one asked for.
      if (const auto* renamed = reply.as<proto::CtlRenamed>(); renamed && renamed->name.size())
        displayName_ = text(renamed->name);
    } catch (const v2::V2RequestError& e) {
      error = e;
    }
    // A lost connection or a timeout is not a refusal, so the new name stays in place.
    if (error && !error->isConnectionLost() && !error->isTimeout()) {
      displayName_ = previous;
      throw *error;
    }
  }
  if (closed_) co_return;
  // The local entry is changed in place, so the name shows without waiting for a roster from the
  // server.
  const std::string local = localId();
  for (auto& p : participants_) {
    if (p.participantId != local) continue;
    room_media::SessionParticipant fresh;
    fresh.participantId = p.participantId;
    fresh.displayName = displayName_;
    fresh.role = p.role;
    fresh.transport = p.transport;
    fresh.isHost = p.isHost;
    fresh.isLocal = p.isLocal;
    p = fresh;
  }
  emitRoster();
}

// Asks for live audio within the joined room, without a new join. When no slot is missing, the
// answer is simply whether the room is joined. A second request while one is running answers
// false.
QCoro::Task<bool> RoomMediaSession::retryLiveSlot() {
  auto self = shared_from_this();
  if (closed_ || failed_) co_return false;
  if (!liveFull_) co_return joined_;
  if (retryRunning_ || !joined_) co_return false;
  retryRunning_ = true;
  bool ok = false;
  try {
    const std::uint16_t ref = roomRef_;
    auto calling = connection_->call(
        [ref](std::uint32_t rid) {
          proto::AudioListen l;
          l.roomRef = ref;
          l.rid = rid;
          l.format = proto::AudioFormat::opus;
          return proto::AnyMessage(std::move(l));
        },
        kRequestTimeout, false);
    co_await std::move(calling);
    // The session may have closed during the call, and then the answer no longer counts.
    ok = !closed_ && liveFull_.has_value();
  } catch (...) {
    ok = false;
  }
  retryRunning_ = false;
  if (!ok) co_return false;
  // Cleared before the events go out: while it is set, onRelayAudio() drops frames and a new
  // listener is still told that the room is full.
  liveFull_.reset();
  pendingLiveFull_.reset();
  selectAnalysis(kRelaySlot);
  setStatus(SessionPhase::connected, "Listening live");
  emit(room_media::SessionLiveSlotChanged{std::nullopt});
  co_return true;
}

// ---- close ------------------------------------------------------------------------

QCoro::Task<> RoomMediaSession::close() {
  auto self = shared_from_this();
  // Once: every caller, before or after, awaits the one close.
  if (!closing_) {
    // Must exist before doClose() starts, which completes it at the end.
    closing_.emplace(scheduler_);
    base::runDetached(doClose(), "room media close");
  }
  const base::SharedResult<> done = *closing_;  // named: g++ 12 and co_await
  co_await done;
}

// The order matters: `closed_` turns away new work first, the held stops and the leave still need
// the connection, and the event stream ends only after playback has stopped. The callers waiting
// in close() are released last.
QCoro::Task<> RoomMediaSession::doClose() {
  auto self = shared_from_this();
  closed_ = true;
  if (c_.extensions) c_.extensions->unbind(this);
  blocksSub_ = {};
  resumeSub_ = {};
  if (c_.recordings) c_.recordings->unbind(this);
  selectAnalysis(std::nullopt);
  staging_.reset();
  stagingSize_ = 0;
  heartbeat_ = {};
  joinWaitTimer_ = {};
  // Wakes a join() that is still waiting; its timer was just dropped and can no longer do so.
  if (joinCompleter_) joinCompleter_->complete(false);
  if (joined_) {
    // Held stops get up to 1.5 s to reach the room before the leave.
    const std::int64_t start = clock_.monotonicMs();
    // flushPendingStops() does not look at `closed_`, which is what lets it work here.
    flushPendingStops();
    while (!heldStops_.empty() &&
           clock_.monotonicMs() - start < c_.timings.heldStopCloseWait.count()) {
      // The connection may become ready or take more between two tries, so the flush is repeated
      // every 25 ms until nothing is held or the time is up.
      co_await scheduler_.delay(kDrainStep);
      flushPendingStops();
    }
    try {
      proto::CtlLeave leave;
      leave.roomRef = roomRef_;
      connection_->send(leave);
    } catch (...) {
    }
  }
  // Dropped after the leave and before the connection closes, so its last messages and states no
  // longer reach this session.
  messagesSub_ = {};
  audioSub_ = {};
  statesSub_ = {};
  try {
    auto closing = connection_->close();
    co_await std::move(closing);
  } catch (...) {
  }
  if (c_.playback) {
    try {
      auto stopping = c_.playback->stop();
      co_await std::move(stopping);
    } catch (...) {
    }
  }
  // Set before the signal, so whoever subscribes from inside an `ended` callback is told at once
  // and does not wait for a signal already given.
  eventsClosed_ = true;
  eventsEnded_.emit();
  closing_->complete();
}

}  // namespace qv::session
