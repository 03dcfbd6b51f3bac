/*
 * Joins a room, keeps the membership alive through outages and turns server messages into events.
 * A join connects with retries, sends the join request and then waits on a shared completion.
 * Inbound messages pass through a queue that handles one at a time, and the joined notice handled
 * there fills the room state, binds the device key in a live room and finishes that completion.
 * Connection state changes drive the other half: a rejoin after a fresh session, a new key binding
 * after a replayed one, and the give-up timer. Leaving and ending are flags that the coroutines
 * check again after they resume, together with a lifetime token that tells whether the object
 * still exists.
 */
#include "room_core/v2_room_signal_port.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "base/completer.h"
#include "base/detached_task.h"
#include "conversations/text_codec.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/sys.h"
#include "room_core/room_diag.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_request_error.h"

namespace qv::room {

namespace {

constexpr base::Millis kJoinedWait{5000};
// Longer than the plain wait because a live room finishes its join only after the key is bound.
// Two bind calls of 8000 ms with the 400 ms pause between them take 16400 ms, which still fits,
// leaving 3600 ms for signing.
constexpr base::Millis kLiveJoinedWait{20000};
constexpr base::Millis kBindTimeout{8000};
constexpr base::Millis kBindRetryPause{400};
// Marks a signal text whose rest is a lean payload. sendSignal strips it before a SigLean goes
// out, and handleMessage puts it back on one that comes in, so callers see the same text form in
// both directions.
constexpr std::string_view kLeanPrefix = "LEAN1";

std::span<const uint8_t> spanOf(const proto::Bytes& b) {
  return b.span();
}

// The result only points into the text, so the text must outlive it.
std::span<const uint8_t> spanOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string textOf(const proto::ProtoStr& s) {
  return conv::lossyUtf8(spanOf(s.bytes()));
}

MeshPeerInfo infoOf(const proto::fields::Peer& p) {
  MeshPeerInfo info;
  info.id = textOf(p.participantId);
  // The session is kept as hex text. Leave notices are compared in this form, and sendSignal turns
  // it back into bytes.
  info.sid = meshHex(spanOf(p.generation));
  info.name = textOf(p.name);
  info.role = std::string(proto::valueName(p.role));
  info.relay = p.transport == proto::Transport::relay;
  // A device key of another length than 32 bytes is ignored and the peer is listed without one.
  if (p.deviceKey && p.deviceKey->size() == 32) {
    Key32 key{};
    std::copy_n(p.deviceKey->span().begin(), 32, key.begin());
    info.leanKey = key;
  }
  return info;
}

// An existing id keeps its place and takes the new entry; a new one goes last.
void upsert(std::vector<MeshPeerInfo>& roster, MeshPeerInfo info) {
  // Only the participant id decides identity. The session may differ, so a peer that joined again
  // replaces its old entry instead of appearing twice.
  auto same = std::find_if(roster.begin(), roster.end(),
                           [&](const MeshPeerInfo& e) { return e.id == info.id; });
  if (same != roster.end()) {
    *same = std::move(info);
  } else {
    roster.push_back(std::move(info));
  }
}

template <class List>
std::set<std::string> setOf(const List& ids) {
  // Duplicate ids collapse into one entry, and the order on the wire is lost.
  std::set<std::string> out;
  for (const auto& id : ids) out.insert(textOf(id));
  return out;
}

MeshLiveProfile profileOf(const proto::fields::LeanRoom& room) {
  MeshLiveProfile p;
  p.leanRoom = textOf(room.leanRoomId);
  // Bounded on both sides: a longer key is cut at 32 bytes, and a shorter one fills only the front
  // of the array.
  std::copy_n(room.roomKey.span().begin(), std::min<size_t>(32, room.roomKey.size()),
              p.roomKey.begin());
  p.audioClass = audioClassOfWire(room.audioClass);
  p.selection = selectionOfWire(room.selection);
  p.value5 = room.value5;
  p.value6 = room.value6;
  p.profileRev = room.profileRev;
  p.master = textOf(room.keyMasterId);
  p.masterRev = room.keyMasterRev;
  return p;
}

proto::RecKind recKindOf(std::string_view kind) {
  if (kind == "video") return proto::RecKind::video;
  if (kind == "screen") return proto::RecKind::screen;
  // A kind that is neither of the two above counts as audio, so no text is rejected here.
  return proto::RecKind::audio;
}

double processJitter() {
  // Seeded once, at the first call, and then shared by the ports that were given no random source
  // of their own.
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

std::string boolText(bool b) {
  return b ? "true" : "false";
}

std::string failureKindName(v2::V2FailureKind kind) {
  std::string name(v2::toString(kind));
  // Keeps what follows the last dot: "A.b" gives "b", and a name without a dot stays whole.
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

// The outcome of the joined notice that the current join request waits for.
struct V2RoomSignalPort::JoinCompletion {
  bool done = false;
  // Empty once done is set means that the wait ended without an error, either because the room was
  // joined or because it was left.
  std::optional<MeshJoinFailure> failure;
  // Set only when joinRequest has to wait. A completion that finishes earlier has nobody to wake,
  // and joinRequest sees done instead.
  std::function<void()> wake;

  // The first outcome wins and later calls change nothing. The wake function is taken out before
  // it runs, so it runs at most once even if it leads back here.
  void finish(std::optional<MeshJoinFailure> f) {
    if (done) return;
    done = true;
    failure = std::move(f);
    if (auto w = std::exchange(wake, nullptr)) w();
  }
};

V2RoomSignalPort::V2RoomSignalPort(std::unique_ptr<v2::V2Connection> connection,
                                   base::Scheduler& scheduler, std::optional<LiveRoomJoin> live,
                                   std::function<double()> random)
    : connection_(std::move(connection)),
      scheduler_(scheduler),
      live_(std::move(live)),
      random_(std::move(random)) {}

V2RoomSignalPort::~V2RoomSignalPort() {
  // Coroutines that are still suspended hold tokens of this guard. They find them dead on resuming
  // and return without touching members.
  guard_.invalidate();
  messageSub_ = {};
  stateSub_ = {};
}

double V2RoomSignalPort::random() {
  const double r = random_ ? random_() : processJitter();
  // Clamped because a caller's generator may stray outside the range that the jitter arithmetic
  // expects.
  return std::clamp(r, 0.0, 1.0);
}

base::Millis V2RoomSignalPort::jittered(base::Millis base) {
  // Scales the delay by a factor from 0.75 to 1.25. With a base of 1000 ms, a random value of 0.2
  // gives 0.85 and so 850 ms.
  return base::Millis(std::llround(static_cast<double>(base.count()) * (0.75 + 0.5 * random())));
}

void V2RoomSignalPort::emitEvent(MeshSignalEvent event) {
  // Closed at the end of leave, after which late work can no longer reach the listeners.
  if (!eventsClosed_) events_.emit(event);
}

// ---- Joining ------------------------------------------------------------------

QCoro::Task<> V2RoomSignalPort::join(std::string roomId, std::string displayName) {
  // Taken before the first suspension and tested after each one, since the port may be destroyed
  // while this coroutine waits.
  auto alive = guard_.token();
  roomId_ = std::move(roomId);
  displayName_ = std::move(displayName);
  // Subscribes once and before connecting, so that states and messages which arrive during the
  // connect are not missed.
  if (!subscribed_) {
    subscribed_ = true;
    messageSub_ = connection_->messages().subscribe(
        [this](const proto::AnyMessage& msg) { queueMessage(msg); });
    stateSub_ = connection_->states().subscribe([this](const v2::V2State& s) { onState(s); });
  }
  // Tells onState that a passing failure belongs to the loop below and must not end the port.
  connecting_ = true;
  // Up to four attempts. Failures at i = 0, 1 and 2 are followed by pauses of about 250, 500 and
  // 1000 ms, and a failure at i = 3 is thrown. A terminal failure or a leave ends the loop sooner.
  for (size_t i = 0;; ++i) {
    std::optional<v2::V2Failure> failure;
    try {
      co_await connection_->connect();
    } catch (const v2::V2Failure& f) {
      // Only stored here, because C++ does not allow co_await inside a catch handler and the retry
      // has to wait.
      failure = f;
    } catch (...) {
      if (alive) connecting_ = false;
      throw;
    }
    if (!alive) throw MeshJoinFailure(connectionFailureText(v2::V2FailureKind::closed), "", 0);
    if (!failure) break;
    if (!failure->terminal() && !left_ && i < connectRetryDelays.size()) {
      const base::Millis delay = jittered(connectRetryDelays[i]);
      roomDiag("sig.connect.retry",
               "attempt=" + std::to_string(i + 1) + " kind=" + failureKindName(failure->kind) +
                   " reason=" + failure->reason + " inMs=" + std::to_string(delay.count()));
      co_await scheduler_.delay(delay);
      if (!alive) throw MeshJoinFailure(connectionFailureText(failure->kind), "", 0);
      // A leave during the pause falls through to the throw below.
      if (!left_) continue;
    }
    connecting_ = false;
    throw MeshJoinFailure(connectionFailureText(failure->kind), "", 0);
  }
  connecting_ = false;
  noteWelcome(connection_->lastWelcome());
  co_await joinRequest(0);
}

QCoro::Task<> V2RoomSignalPort::joinRequest(int retries) {
  auto alive = guard_.token();
  // Installed before the request is sent, since the joined notice may be handled before the reply
  // to the call arrives. onJoined finds it through the member, while this coroutine keeps its own
  // reference in case a later request replaces it.
  auto completion = std::make_shared<JoinCompletion>();
  joinCompletion_ = completion;
  std::optional<v2::V2RequestError> error;
  try {
    // The account's user name takes precedence, and the display name given to join is only the
    // fallback.
    const std::string name = connection_->accountUsername().value_or(displayName_);
    // Temporaries stay out of co_await expressions: g++ 12 destroys them twice.
    v2::V2Requests::Build build = [this, name](uint32_t rid) {
      proto::CtlJoin m;
      m.rid = rid;
      m.roomId = proto::ProtoStr::of(roomId_);
      m.role = proto::Role::speaker;
      m.name = proto::ProtoStr::of(name);
      // Both flags are false outside a live room.
      m.value5 = live_ && live_->flag1;
      m.value6 = live_ && live_->flag2;
      m.audio = proto::AudioMode::none;
      m.value9 = true;
      // An empty hash is treated like a missing one and the field is left unset.
      if (live_ && live_->accessHash && !live_->accessHash->empty()) {
        m.accessHash = proto::ProtoStr::of(*live_->accessHash);
      }
      return proto::AnyMessage(m);
    };
    auto call = connection_->call(std::move(build), joinTimeout, false);
    co_await std::move(call);
  } catch (const v2::V2RequestError& e) {
    error = e;
  }
  if (!alive) co_return;
  if (error) {
    // Only a timeout is repeated, at most twice, after 500 and then 1000 ms. With 12000 ms for
    // each request, the worst case before the failure is thrown is 37500 ms.
    if (error->isTimeout() && retries < 2 && !left_) {
      co_await scheduler_.delay(joinRetryDelay * (retries + 1));
      // Leaving during the pause ends the join quietly, without an exception.
      if (!alive || left_) co_return;
      co_await joinRequest(retries + 1);
      co_return;
    }
    if (error->isConnectionLost() && inRoom_) co_return;  // the reconnect rejoins
    throw MeshJoinFailure(joinFailureText(error->code, error->key, live_.has_value()), error->key,
                          error->code);
  }
  // The notice may already have been handled while the reply was awaited. Waiting then would run
  // into the full limit, because the wake function would come too late.
  if (!completion->done) {
    // Completed by the notice or by the timer. The value it carries is not read, because the
    // outcome is taken from the completion object.
    base::Completer<bool> woken(scheduler_);
    completion->wake = [woken]() mutable { woken.complete(true); };
    base::TimerHandle limit = scheduler_.after(live_ ? kLiveJoinedWait : kJoinedWait,
                                               [woken]() mutable { woken.complete(false); });
    co_await woken;
    if (!alive) co_return;
  }
  // A joined notice that never came does not fail the join: later notices lead.
  if (completion->done && completion->failure) throw *completion->failure;
}

// ---- Messages -------------------------------------------------------------------

void V2RoomSignalPort::queueMessage(const proto::AnyMessage& msg) {
  if (left_) return;
  chain_.push_back(msg);
  // One runner at a time keeps the arrival order. While a joined notice waits for its key binding,
  // later roster changes stay queued and are applied on top of the roster it brought.
  if (!chainRunning_) base::runDetached(runChain(), "room message chain");
}

QCoro::Task<> V2RoomSignalPort::runChain() {
  auto alive = guard_.token();
  chainRunning_ = true;
  while (!chain_.empty() && !left_) {
    // Taken out of the queue before it is handled, because a leave during the handling clears the
    // queue.
    proto::AnyMessage next = std::move(chain_.front());
    chain_.pop_front();
    try {
      auto handling = handleMessage(std::move(next));
      co_await std::move(handling);
    } catch (...) {
      // One message that cannot be handled does not stop the others.
    }
    // Must come before the loop condition, which reads members.
    if (!alive) co_return;
  }
  // Drops what a leave left behind. The flag is reset last, so that the next message starts a new
  // runner.
  chain_.clear();
  chainRunning_ = false;
}

QCoro::Task<> V2RoomSignalPort::handleMessage(proto::AnyMessage msg) {
  // Tested here too, because the method can be called directly and not only from the queue.
  if (left_) co_return;
  if (const auto* m = msg.as<proto::SysDraining>()) {
    roomDiag("sig.goingAway", "reconnectInMs=" + std::to_string(m->reconnectInMs) + " resumeOk=" +
                                  boolText(m->resumeOk) + " inRoom=" + boolText(inRoom_));
  } else if (const auto* m = msg.as<proto::SysError>()) {
    // Errors with another key pass without effect.
    if (m->key.toString() == "lean_rate") {
      selector_.noteRefused();
      roomDiag("sig.carrier",
               "sig.lean refused (lean_rate), back to the envelope: " + selector_.describe());
    }
  } else if (const auto* m = msg.as<proto::CtlJoined>()) {
    auto handling = onJoined(*m);
    co_await std::move(handling);
  } else if (const auto* m = msg.as<proto::SigLean>()) {
    // Messages for another slot, or from before the joined notice, are dropped. The room branches
    // below apply the same test.
    if (!forThisRoom(m->roomRef)) co_return;
    ++leanReceived_;
    roomDiag("sig.lean", "received op=" + std::to_string(m->op) +
                             " bytes=" + std::to_string(m->payload.size()) + " (" +
                             std::to_string(leanReceived_) + " so far)");
    // Operation 0 is an offer and any other value is taken as an answer.
    MeshPeerSignal s{textOf(m->peerId), meshHex(spanOf(m->generation)),
                     m->op == 0 ? MeshSignalKind::offer : MeshSignalKind::answer,
                     std::string(kLeanPrefix) + conv::lossyUtf8(spanOf(m->payload))};
    emitEvent(MeshSignalReceived{std::move(s)});
  } else if (const auto* m = msg.as<proto::SigOffer>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshSignalReceived{{textOf(m->peerId), meshHex(spanOf(m->generation)),
                                  MeshSignalKind::offer, conv::lossyUtf8(spanOf(m->payload))}});
  } else if (const auto* m = msg.as<proto::SigAnswer>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshSignalReceived{{textOf(m->peerId), meshHex(spanOf(m->generation)),
                                  MeshSignalKind::answer, conv::lossyUtf8(spanOf(m->payload))}});
  } else if (const auto* m = msg.as<proto::SigIce>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    // Carries no text: the kind and the addressed session are all that a listener gets.
    emitEvent(MeshSignalReceived{
        {textOf(m->peerId), meshHex(spanOf(m->generation)), MeshSignalKind::ice, ""}});
  } else if (const auto* m = msg.as<proto::SigIceRestart>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshSignalReceived{
        {textOf(m->peerId), meshHex(spanOf(m->generation)), MeshSignalKind::iceRestart, ""}});
  } else if (const auto* m = msg.as<proto::CtlRosterGen>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    // The peers are unchanged, but the roster goes out again so that listeners see the new
    // generation beside it.
    rosterGen_ = m->rosterGen;
    emitEvent(MeshRoster{roster_, rosterGen_});
  } else if (const auto* m = msg.as<proto::CtlRoster>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    // A full roster replaces the old one, so peers that it does not name are gone.
    std::vector<MeshPeerInfo> next;
    for (const auto& p : m->peers) upsert(next, infoOf(p));  // a later duplicate wins in place
    roster_ = std::move(next);
    emitEvent(MeshRoster{roster_, rosterGen_});
  } else if (msg.is<proto::CtlPeerJoined>() || msg.is<proto::CtlPeerUpdated>()) {
    const auto* joined = msg.as<proto::CtlPeerJoined>();
    const auto* updated = msg.as<proto::CtlPeerUpdated>();
    // Joined and updated are handled alike: exactly one of the two pointers is set, and upsert
    // works for a known and for an unknown peer.
    const uint16_t slot = joined ? joined->roomRef : updated->roomRef;
    if (!forThisRoom(slot)) co_return;
    std::vector<MeshPeerInfo> next = roster_;
    upsert(next, infoOf(joined ? joined->peer : updated->peer));
    roster_ = std::move(next);
    emitEvent(MeshRoster{roster_, rosterGen_});
  } else if (const auto* m = msg.as<proto::CtlPeerLeft>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    const std::string id = textOf(m->participantId);
    const std::string sid = meshHex(spanOf(m->generation));
    auto it = std::find_if(roster_.begin(), roster_.end(),
                           [&](const MeshPeerInfo& e) { return e.id == id; });
    // A leave of an older session of a peer that has joined again changes nothing.
    if (it == roster_.end() || it->sid != sid) co_return;
    std::vector<MeshPeerInfo> next = roster_;
    next.erase(next.begin() + (it - roster_.begin()));
    roster_ = std::move(next);
    emitEvent(MeshRoster{roster_, rosterGen_});
  } else if (const auto* m = msg.as<proto::CtlAdminState>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshAdminState{setOf(m->muted), setOf(m->soloed)});
  } else if (const auto* m = msg.as<proto::CtlRoomEnded>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    // Stops the handling of connection states. inRoom_ stays set, so a later leave still sends its
    // message to the server.
    ended_ = true;
    giveUpTimer_.cancel();
    emitEvent(MeshRoomEnded{m->reason == proto::RoomEnd::kicked,
                            m->reason == proto::RoomEnd::expired, false});
  } else if (const auto* m = msg.as<proto::AudioReplaced>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    ended_ = true;
    // Blocks further sends and drops later room messages. replaced_ then remembers the membership,
    // so that leave still tells the server.
    inRoom_ = false;
    replaced_ = true;
    giveUpTimer_.cancel();
    emitEvent(MeshRoomEnded{false, false, true});
  } else if (const auto* m = msg.as<proto::CtlLeanMaster>()) {
    if (!forThisRoom(m->roomRef) || !liveProfile_) co_return;
    // Older revisions are stale and dropped, while an equal one is applied again. With revision 7
    // held, 6 is ignored and 7 or 8 is taken.
    if (m->keyMasterRev < liveProfile_->masterRev) co_return;
    liveProfile_ = liveProfile_->withMaster(textOf(m->keyMasterId), m->keyMasterRev);
    emitEvent(MeshLeanMaster{liveProfile_->master, liveProfile_->masterRev});
  } else if (const auto* m = msg.as<proto::CtlLeanChanged>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    const MeshAudioClass audioClass = audioClassOfWire(m->audioClass);
    const MeshSelection selection = selectionOfWire(m->selection);
    // Listeners are told of the change even if no profile is bound yet; there is then just nothing
    // to update here.
    if (liveProfile_)
      liveProfile_ = liveProfile_->withProfile(audioClass, selection, m->profileRev);
    emitEvent(MeshLeanChanged{audioClass, selection, m->profileRev});
  } else if (const auto* m = msg.as<proto::SafetyRecordingState>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshRecordingEvent{{m->active, textOf(m->by), std::string(proto::valueName(m->kind)),
                                  textOf(m->displayName), static_cast<int64_t>(m->startedAt)}});
  } else if (const auto* m = msg.as<proto::SafetyRecordingRejected>()) {
    if (!forThisRoom(m->roomRef)) co_return;
    emitEvent(MeshRecordingRejectedEvent{textOf(m->reason)});
  }
}

QCoro::Task<> V2RoomSignalPort::onJoined(proto::CtlJoined j) {
  auto alive = guard_.token();
  // Read again because a reconnect may have brought a new welcome with other features.
  noteWelcome(connection_->lastWelcome());
  // The slot may differ after a rejoin. It is stored before bind and before the events below,
  // which lead to code that addresses the room by it.
  roomSlot_ = j.roomRef;
  rosterGen_ = j.rosterGen ? std::optional<uint32_t>(*j.rosterGen) : std::nullopt;
  // Set before the key is bound, so the port counts as in the room during the binding and a
  // connection loss then leads to a reconnect.
  inRoom_ = true;
  roster_.clear();
  for (const auto& p : j.peers) upsert(roster_, infoOf(p));
  MeshJoined joined;
  joined.generation = rosterGen_;
  joined.selfId = textOf(j.selfId);
  joined.peers = roster_;
  for (const auto& r : j.recordings) {
    joined.recordings.push_back({true, textOf(r.by), std::string(proto::valueName(r.kind)),
                                 textOf(r.displayName), static_cast<int64_t>(r.startedAt)});
  }
  for (const auto& id : j.blocked) joined.blocked.push_back(textOf(id));
  // Held across the binding. If a newer join request replaces the member meanwhile, this notice
  // finishes only the request that was current when it arrived.
  const std::shared_ptr<JoinCompletion> completion = joinCompletion_;
  if (live_) {
    std::optional<MeshJoinFailure> failure;
    std::optional<MeshLiveProfile> profile;
    try {
      profile = co_await bind();
    } catch (const MeshJoinFailure& f) {
      failure = f;
    }
    if (!alive || left_) co_return;
    if (failure) {
      // A failed binding fails the join only if it is the first one and its caller still waits.
      // Otherwise it becomes an event, so a room that was joined before is not torn down by it.
      if (!completion || completion->done || joinedOnce_) {
        emitEvent(MeshLeanBindFailed{failure->reason()});
      } else {
        completion->finish(*failure);
      }
      co_return;
    }
    liveProfile_ = *profile;
    emitEvent(MeshLeanBound{*profile});
    // Tested after each event, because a listener may leave or destroy the port while it handles
    // one.
    if (!alive || left_) co_return;
  }
  joinedOnce_ = true;
  // Sent before the joined event, as the bound profile is, so that a listener already has both
  // when it learns of the join.
  emitEvent(MeshAdminState{setOf(j.muted), setOf(j.soloed)});
  if (!alive || left_) co_return;
  emitEvent(std::move(joined));
  if (!alive) co_return;
  // Last, so that the waiting join returns after its events have gone out.
  if (completion) completion->finish(std::nullopt);
}

// ---- Lean binding -----------------------------------------------------------------

QCoro::Task<MeshLiveProfile> V2RoomSignalPort::bind() {
  auto alive = guard_.token();
  // A copy, so that the lambda and the steps after a suspension do not depend on the member.
  const LiveLeanKey key = live_->key;
  // At most two rounds, where the second is only for a timeout or a lost connection.
  for (int k = 0;; ++k) {
    // Read in each round, because the proof covers the session number and a reconnect between the
    // rounds may have changed it. An old signature would then not match.
    const std::optional<proto::SysWelcome> welcome = connection_->lastWelcome();
    if (!welcome) throw MeshJoinFailure(std::string(kSpeakersFailureText), "no_welcome", 0);
    const std::vector<uint8_t> proof =
        leanBindProofBytes(welcome->sessionNumber, key.clientId, welcome->principalId.toString(),
                           key.publicKey, roomId_, welcome->serverId.toString());
    std::optional<Signature64> signature;
    try {
      // Without a signing function the signature stays empty and ends as sign_failed below, the
      // same as when signing throws.
      if (key.sign) {
        auto signing = key.sign(proof);
        signature = co_await std::move(signing);
      }
    } catch (...) {
    }
    if (!alive) throw MeshJoinFailure(std::string(kSpeakersFailureText), "left", 0);
    // A device key that cannot sign is a failed binding, not a silent one.
    if (!signature) throw MeshJoinFailure(std::string(kSpeakersFailureText), "sign_failed", 0);
    // Read after the signing, which may take long enough for the slot to change.
    const uint16_t slot = roomSlot_;
    std::optional<v2::V2RequestError> error;
    proto::AnyMessage answer;
    try {
      v2::V2Requests::Build build = [slot, key, sig = *signature](uint32_t rid) {
        proto::CtlLeanBind m;
        m.roomRef = slot;
        m.rid = rid;
        m.clientId = proto::ProtoStr::of(key.clientId);
        m.deviceKey = proto::Bytes::copyOf(std::span<const uint8_t>(key.publicKey));
        m.proof = proto::Bytes::copyOf(std::span<const uint8_t>(sig));
        return proto::AnyMessage(m);
      };
      auto call = connection_->call(std::move(build), kBindTimeout, false);
      answer = co_await std::move(call);
    } catch (const v2::V2RequestError& e) {
      error = e;
    }
    if (!alive) throw MeshJoinFailure(std::string(kSpeakersFailureText), "left", 0);
    if (!error) {
      if (const auto* bound = answer.as<proto::CtlLeanBound>()) co_return profileOf(bound->room);
      throw MeshJoinFailure(std::string(kSpeakersFailureText), "bad_reply", 0);
    }
    // A refusal by the server is not repeated, since only these two errors leave open whether it
    // answered at all.
    if ((error->isTimeout() || error->isConnectionLost()) && k == 0 && !left_) {
      co_await scheduler_.delay(kBindRetryPause);
      if (!alive) throw MeshJoinFailure(std::string(kSpeakersFailureText), "left", 0);
      continue;
    }
    roomDiag("live.bind", "refused: " + error->key);
    // The listener's reason is the server's key. An error without one is reported as "timeout".
    throw MeshJoinFailure(leanBindFailureText(error->key),
                          error->key.empty() ? std::string("timeout") : error->key, 0);
  }
}

QCoro::Task<> V2RoomSignalPort::rebind() {
  auto alive = guard_.token();
  // Without a membership there is no slot to bind the key to.
  if (left_ || ended_ || !inRoom_) co_return;
  std::optional<MeshJoinFailure> failure;
  MeshLiveProfile profile;
  try {
    profile = co_await bind();
  } catch (const MeshJoinFailure& f) {
    failure = f;
  }
  if (!alive || left_) co_return;
  if (failure) {
    emitEvent(MeshLeanBindFailed{failure->reason()});
    co_return;
  }
  // Stored before the event, so that a listener that asks the port for its profile gets the new
  // one.
  liveProfile_ = profile;
  emitEvent(MeshLeanBound{profile});
}

// ---- Connection states ------------------------------------------------------------

void V2RoomSignalPort::onState(const v2::V2State& state) {
  if (left_ || ended_) return;
  if (const auto* ready = std::get_if<v2::V2Ready>(&state)) {
    const bool fresh = ready->welcome.resumeMode == proto::ResumeMode::fresh;
    // A fresh session has lost the membership, so the timer keeps running until rejoin succeeds
    // and cancels it. In the other cases being connected is enough.
    if (!(inRoom_ && !ready->first && fresh)) giveUpTimer_.cancel();
    // The first ready state belongs to join, which sends its own request.
    if (!ready->first && inRoom_) {
      emitEvent(MeshSignalRestored{});
      // The listener may have left in response to the event.
      if (left_ || ended_) return;
      if (fresh) {
        // The peers of the lost session no longer count. The next joined notice brings the new
        // list.
        roster_.clear();
        base::runDetached(rejoin(), "room rejoin");
      } else if (ready->welcome.resumeMode == proto::ResumeMode::replay && live_) {
        base::runDetached(rebind(), "room lean rebind");
      }
    }
  } else if (const auto* again = std::get_if<v2::V2Reconnecting>(&state)) {
    armGiveUp();
    // A reconnect announced by a draining server is not reported as trouble, though the timer is
    // armed for it as well.
    if (!again->draining) emitEvent(MeshSignalReconnecting{});
  } else if (const auto* closed = std::get_if<v2::V2Closed>(&state)) {
    const v2::V2Failure& f = closed->failure;
    // This kind stands for a deliberate close and needs no reaction.
    if (f.kind == v2::V2FailureKind::closed) return;
    roomDiag("sig.closed", "kind=" + failureKindName(f.kind) +
                               " code=" + (f.code ? std::to_string(*f.code) : "null") +
                               " reason=" + f.reason + " terminal=" + boolText(f.terminal()) +
                               " inRoom=" + boolText(inRoom_));
    if (connecting_ && !f.terminal() && !inRoom_) return;  // join's connect loop decides
    if (f.terminal() || !inRoom_) {
      giveUpTimer_.cancel();
      // Set before the event, so that further states are ignored while listeners react.
      ended_ = true;
      emitEvent(MeshSignalClosed{connectionFailureText(f.kind)});
      return;
    }
    // The failure may pass and the room is still wanted, so the connection is started again and
    // the timer limits how long that may go on.
    connection_->start();
    armGiveUp();
    emitEvent(MeshSignalReconnecting{});
  }
}

void V2RoomSignalPort::armGiveUp() {
  if (giveUpTimer_.active() || !inRoom_) return;
  // Never restarted: the limit counts from the first sign of trouble.
  giveUpTimer_ = scheduler_.after(giveUpAfter, [this] {
    if (left_ || ended_) return;
    // Also ends the loop in rejoin, which has no limit of its own on attempts.
    ended_ = true;
    roomDiag("sig.reconnect.giveUp", "after=180s");
    emitEvent(MeshSignalClosed{std::string(kGiveUpText)});
  });
}

QCoro::Task<> V2RoomSignalPort::rejoin() {
  auto alive = guard_.token();
  // Does nothing if the timer already runs from the outage that led here.
  armGiveUp();
  if (beforeCallRejoin && isCallRoom()) {
    try {
      // The hook may prepare the call, but its failure does not keep the room from being rejoined.
      co_await beforeCallRejoin();
    } catch (...) {
    }
    if (!alive || left_ || ended_) co_return;
  }
  bool forgottenWaited = false;
  for (int n = 0; !left_ && !ended_; ++n) {
    std::optional<MeshJoinFailure> failure;
    bool otherError = false;
    try {
      co_await joinRequest(0);
    } catch (const MeshJoinFailure& f) {
      failure = f;
    } catch (...) {
      otherError = true;
    }
    if (!alive || left_ || ended_) co_return;
    if (!failure && !otherError) {
      giveUpTimer_.cancel();
      if (forgottenWaited) roomDiag("sig.rejoin.restored", "attempts=" + std::to_string(n + 1));
      co_return;
    }
    const std::string details =
        failure ? "code=" + std::to_string(failure->code()) + " reason=" + failure->reason() : "";
    if (failure && isCallRoom() && isForgottenCall(*failure)) {
      roomDiag("sig.rejoin.forgotten", "attempt=" + std::to_string(n) + " " + details);
      // Reported once for the whole wait, since the restored event went out before the rejoin
      // began.
      if (!forgottenWaited) emitEvent(MeshSignalReconnecting{});
      if (onCallForgotten) {
        try {
          auto hook = onCallForgotten(*failure);
          co_await std::move(hook);
        } catch (...) {
        }
        if (!alive || left_ || ended_) co_return;
      }
      // Doubles from 250 ms and stops at 2000: n = 0, 1, 2 gives 250, 500, 1000, and from n = 3 on
      // it stays at 2000, before jitter.
      const int64_t step = int64_t{250} << std::min(n, 3);
      co_await scheduler_.delay(jittered(base::Millis(step)));
      if (!alive) co_return;
      forgottenWaited = true;
      continue;
    }
    // Tested after the forgotten call, so that a call the server no longer knows is tried again
    // even if its failure also counts as terminal.
    if (failure && isTerminalJoinFailure(*failure)) {
      roomDiag("sig.rejoin.terminal", details);
      giveUpTimer_.cancel();
      ended_ = true;
      emitEvent(MeshSignalClosed{failure->message()});
      co_return;
    }
    roomDiag("sig.rejoin.retry",
             "attempt=" + std::to_string(n) + (failure ? " " + details : std::string(" error")));
    // Grows by 250 ms for each attempt: 250 at n = 0, 1000 at n = 3, and the cap of 15000 from n =
    // 59 on.
    const int64_t wait =
        std::min<int64_t>(std::max<int64_t>((n + 1) * 250, 250), rejoinBackoffCap.count());
    co_await scheduler_.delay(base::Millis(wait));
    if (!alive) co_return;
  }
}

void V2RoomSignalPort::noteWelcome(const std::optional<proto::SysWelcome>& welcome) {
  // Without a welcome the carrier choice stays as it was.
  if (!welcome) return;
  selector_.noteWelcomeFeatures(welcome->features);
  roomDiag("sig.carrier", selector_.describe());
}

// ---- Sending --------------------------------------------------------------------------

bool V2RoomSignalPort::sendSignal(const std::string& sid, MeshSignalKind kind,
                                  const std::string& text, const std::string& peerId) {
  // False means that nothing was sent. Without a membership the slot has no meaning, and an empty
  // peer id addresses nobody.
  if (left_ || !inRoom_ || peerId.empty()) return false;
  const std::array<uint8_t, 16> session = meshUnhex(sid);
  const proto::Bytes generation = proto::Bytes::copyOf(std::span<const uint8_t>(session));
  const bool offerOrAnswer = kind == MeshSignalKind::offer || kind == MeshSignalKind::answer;
  // The lean form needs all three: an offer or answer, a text with the prefix, and a selector that
  // currently chooses this carrier.
  if (offerOrAnswer && text.rfind(kLeanPrefix, 0) == 0 &&
      selector_.carrier() == LeanSigCarrierKind::sigLean) {
    const std::string_view payload = std::string_view(text).substr(kLeanPrefix.size());
    const std::optional<uint8_t> op = leanOp(spanOf(payload));
    // A payload with no recognised operation, or one above the limit, goes into the envelope
    // instead. That carries the whole text, prefix included.
    if (op && payload.size() <= kSigLeanPayloadLimit) {
      proto::SigLean m;
      m.roomRef = roomSlot_;
      m.peerId = proto::ProtoStr::of(peerId);
      m.generation = generation;
      m.op = *op;
      m.payload = proto::Bytes::copyOf(payload);
      const bool accepted = connection_->send(m);
      // Counts attempts, including those that the connection did not accept.
      ++leanSent_;
      roomDiag("sig.lean", "sent op=" + std::to_string(*op) + " bytes=" +
                               std::to_string(payload.size()) + " accepted=" + boolText(accepted) +
                               " (" + std::to_string(leanSent_) + " so far)");
      return accepted;
    }
    roomDiag("sig.carrier", "sig.lean not used for this message (" +
                                std::to_string(payload.size()) + " bytes), envelope");
  }
  // The envelope: the peer addressed by id and session, the whole text.
  auto addressed = [&](auto m) {
    m.roomRef = roomSlot_;
    m.peerId = proto::ProtoStr::of(peerId);
    m.generation = generation;
    return m;
  };
  // Applied only to offers and answers. The two ICE kinds go out with the address alone, and their
  // text is dropped.
  auto withText = [&](auto m) {
    m.payload = proto::Bytes::copyOf(std::string_view(text));
    return m;
  };
  switch (kind) {
    case MeshSignalKind::offer:
      return connection_->send(withText(addressed(proto::SigOffer{})));
    case MeshSignalKind::answer:
      return connection_->send(withText(addressed(proto::SigAnswer{})));
    case MeshSignalKind::ice:
      return connection_->send(addressed(proto::SigIce{}));
    case MeshSignalKind::iceRestart:
      return connection_->send(addressed(proto::SigIceRestart{}));
  }
  // Reached only by a value outside the four kinds.
  return false;
}

bool V2RoomSignalPort::sendRecording(const std::string& kind, bool active) {
  // As with signals, false means that nothing was sent.
  if (left_ || !inRoom_) return false;
  if (active) {
    proto::SafetyRecordingStart m;
    m.roomRef = roomSlot_;
    m.kind = recKindOf(kind);
    return connection_->send(m);
  }
  proto::SafetyRecordingStop m;
  m.roomRef = roomSlot_;
  m.kind = recKindOf(kind);
  return connection_->send(m);
}

QCoro::Task<> V2RoomSignalPort::leave() {
  // A second call returns at once and does not wait for the first one's close.
  if (left_) co_return;
  auto alive = guard_.token();
  // Set before anything is awaited, so that the coroutines still running stop at their next check.
  left_ = true;
  giveUpTimer_.cancel();
  chain_.clear();
  // A replaced session is no longer in the room here but still announces its leave, using the slot
  // it had.
  if (inRoom_ || replaced_) {
    try {
      proto::CtlLeave m;
      m.roomRef = roomSlot_;
      connection_->send(m);
    } catch (...) {
    }
  }
  inRoom_ = false;
  // Dropped before the connection closes, so that its closing states do not come back into this
  // object.
  messageSub_ = {};
  stateSub_ = {};
  // A join waiting for its notice returns now.
  if (joinCompletion_) joinCompletion_->finish(std::nullopt);
  try {
    co_await connection_->close();
  } catch (...) {
  }
  if (!alive) co_return;
  // Only now, when the connection is closed, are the events shut for good.
  eventsClosed_ = true;
}

}  // namespace qv::room
