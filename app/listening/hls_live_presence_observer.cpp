/*
 * Keeps an observer joined to one room and reduces the room's messages to a single live flag plus
 * a stream of recording states. start() subscribes, then connects and joins; the joined message
 * brings the starting roster, publisher and recordings, and later room messages count only if they
 * carry the same room reference. Roster and publisher changes go through publish() to announce(),
 * which emits only on a difference. A failed join comes back through one retry timer, and
 * dispose() ends it all after reporting the remembered recordings as inactive.
 */
#include "listening/hls_live_presence_observer.h"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "base/detached_task.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "safety/recording_notice_service.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_request_error.h"

namespace qv::listening {

namespace {

// The refusals that no retry can change.
constexpr std::array<std::string_view, 5> kPresenceLiveRefusals = {
    "account_required", "banned", "kicked", "revoked", "private_room"};

// Compares the whole key: "banned" ends the attempts of connectAndJoin(), while a key outside the
// list leads to another try.
bool isPresenceLiveRefusal(const std::string& key) {
  for (auto refusal : kPresenceLiveRefusals) {
    if (key == refusal) return true;
  }
  return false;
}

// Text that is not UTF-8 becomes an empty string, so text() is read only after the check.
std::string presenceText(const proto::ProtoStr& s) {
  return s.isUtf8() ? std::string(s.text()) : std::string();
}

// Used only to reject blank input: "  r1 " gives "r1" and a string of spaces gives an empty one.
// The room and identity are stored and sent untrimmed.
std::string presenceTrimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Relay peers are always heard by the HLS encoder, mesh peers only while
// they publish.
bool peerIsLive(const proto::fields::Peer& peer) {
  return peer.publishing || peer.transport == proto::Transport::relay;
}

// Identifies a recording by who makes it and its kind, so one participant can have several kinds
// at once. The start time is left out: a newer state of the same pair replaces the older. Without
// a name in by, the key starts with the bar.
std::string presenceKey(const safety::RecordingState& state) {
  return state.by.value_or(std::string()) + "|" + state.kind;
}

}  // namespace

HlsLivePresenceObserver::HlsLivePresenceObserver(std::string room,
                                                 std::unique_ptr<v2::V2Connection> connection,
                                                 std::string observerId,
                                                 safety::RecordingNoticeService* recordings,
                                                 std::string accessHash, base::Scheduler& scheduler)
    : room_(std::move(room)),
      connection_(std::move(connection)),
      observerId_(std::move(observerId)),
      recordings_(recordings),
      accessHash_(std::move(accessHash)),
      scheduler_(scheduler) {
  // Checks the members because the parameters have already been moved from. A throw here means the
  // destructor, and so dispose(), does not run.
  if (presenceTrimmed(room_).empty() || presenceTrimmed(observerId_).empty() || !connection_) {
    throw std::invalid_argument("Room and observer identity are required.");
  }
}

HlsLivePresenceObserver::~HlsLivePresenceObserver() {
  dispose();
}

void HlsLivePresenceObserver::start() {
  if (disposed_) throw std::logic_error("HLS live presence observer disposed");
  if (started_) return;
  started_ = true;
  stopped_ = false;
  // Both subscriptions come before the connect, so that nothing the connection reports while it
  // connects or joins is missed.
  messageSub_ =
      connection_->messages().subscribe([this](const proto::AnyMessage& m) { onMessage(m); });
  stateSub_ = connection_->states().subscribe([this](const v2::V2State& s) { onState(s); });
  base::runDetached(connectAndJoin(), "HLS presence join");
}

// Runs one attempt at a time, guarded by connecting_. The observer may be destroyed during either
// wait, so the local token is checked before a member is touched again.
QCoro::Task<> HlsLivePresenceObserver::connectAndJoin() {
  if (stopped_ || connecting_) co_return;
  auto alive = guard_.token();
  connecting_ = true;
  bool retry = false;
  try {
    auto connecting = connection_->connect();
    co_await std::move(connecting);
    if (!alive) co_return;
    // dispose() may have run during the connect; then no join is sent.
    if (!stopped_) {
      auto joining = sendJoin();
      co_await std::move(joining);
    }
  } catch (const v2::V2RequestError& e) {
    // The handlers only set a local, since the exception may arrive after the observer is gone.
    retry = !isPresenceLiveRefusal(e.key);
  } catch (...) {
    retry = true;
  }
  // connecting_ is cleared before the retry is armed; left set, it would turn each later attempt
  // away at the top.
  if (!alive) co_return;
  connecting_ = false;
  if (retry) scheduleRetry();
}

// Captures copies of the room, name and hash, so that building the request does not depend on the
// observer still existing. The hash is set only when there is one.
QCoro::Task<> HlsLivePresenceObserver::sendJoin() {
  v2::V2Requests::Build build = [room = room_, name = observerId_,
                                 hash = accessHash_](uint32_t rid) {
    proto::CtlJoin m;
    m.rid = rid;
    m.roomId = proto::ProtoStr::of(room);
    m.role = proto::Role::observer;
    m.name = proto::ProtoStr::of(name);
    m.value5 = false;
    m.value6 = true;
    m.audio = proto::AudioMode::none;
    m.value9 = false;
    if (!hash.empty()) m.accessHash = proto::ProtoStr::of(hash);
    return proto::AnyMessage(m);
  };
  // The connection keeps itself alive across the call: dispose() may drop
  // the observer's share meanwhile.
  auto connection = connection_;
  auto call = connection->call(std::move(build), v2::kDefaultRequestTimeout, false);
  co_await std::move(call);
}

// Joins again over the session that is already up, without connect(). A failure of any kind arms
// the retry timer, whose attempt goes through connectAndJoin() and there sorts out the final
// refusals.
QCoro::Task<> HlsLivePresenceObserver::rejoin() {
  auto alive = guard_.token();
  try {
    auto joining = sendJoin();
    co_await std::move(joining);
  } catch (...) {
    if (alive) scheduleRetry();
  }
}

void HlsLivePresenceObserver::scheduleRetry() {
  if (stopped_ || disposed_ || retryTimer_.active()) return;
  retryTimer_ = scheduler_.after(kRetryDelay, [this] {
    // Clears the handle first, so that scheduleRetry() does not take this timer for a pending one
    // if the new attempt fails too.
    retryTimer_.cancel();
    base::runDetached(connectAndJoin(), "HLS presence join");
  });
}

void HlsLivePresenceObserver::onState(const v2::V2State& state) {
  if (stopped_) return;
  // The listener is told at once that the broadcast is not live, without waiting for the reconnect
  // to succeed.
  if (std::holds_alternative<v2::V2Closed>(state) ||
      std::holds_alternative<v2::V2Reconnecting>(state)) {
    announce(false);
    return;
  }
  const auto* ready = std::get_if<v2::V2Ready>(&state);
  // A fresh session means the server forgot the room membership.
  if (ready && !ready->first && ready->welcome.resumeMode == proto::ResumeMode::fresh) {
    base::runDetached(rejoin(), "HLS presence rejoin");
  }
}

// Replaces the whole roster, so a peer missing from the new list no longer counts.
template <class List>
void HlsLivePresenceObserver::rebuildRoster(const List& peers) {
  roster_.clear();
  for (const auto& peer : peers) setPeer(peer);
}

void HlsLivePresenceObserver::setPeer(const proto::fields::Peer& peer) {
  roster_[presenceText(peer.participantId)] = peerIsLive(peer);
}

void HlsLivePresenceObserver::onMessage(const proto::AnyMessage& msg) {
  if (stopped_) return;
  if (const auto* j = msg.as<proto::CtlJoined>()) {
    joinedRoom_ = j->roomRef;
    rebuildRoster(j->peers);
    publisher_ = j->publisher.has_value();
    publish();
    std::set<std::string> running;
    for (const auto& r : j->recordings) {
      safety::RecordingState state;
      state.active = true;
      state.by = presenceText(r.by);
      state.kind = std::string(proto::valueName(r.kind));
      state.startedAt = static_cast<std::int64_t>(r.startedAt);
      state.displayName = presenceText(r.displayName);
      running.insert(presenceKey(state));
      forward(std::move(state));
    }
    // Recordings that ended while the observer was away are missing from the joined message. With
    // "p1|k" and "p2|k" remembered and only "p1|k" running, p2's entry is erased and reported
    // inactive.
    for (auto it = remembered_.begin(); it != remembered_.end();) {
      if (running.count(it->first)) {
        ++it;
        continue;
      }
      // Copied before the erase, which destroys the entry.
      auto ended = it->second;
      ended.active = false;
      it = remembered_.erase(it);
      if (recordings_) recordings_->onRecordingState(ended);
    }
  } else if (const auto* r = msg.as<proto::CtlRoster>()) {
    if (!forJoinedRoom(r->roomRef)) return;
    rebuildRoster(r->peers);
    publish();
  } else if (const auto* p = msg.as<proto::CtlPeerJoined>()) {
    if (!forJoinedRoom(p->roomRef)) return;
    setPeer(p->peer);
    publish();
  } else if (const auto* p = msg.as<proto::CtlPeerUpdated>()) {
    if (!forJoinedRoom(p->roomRef)) return;
    setPeer(p->peer);
    publish();
  } else if (const auto* left = msg.as<proto::CtlPeerLeft>()) {
    if (!forJoinedRoom(left->roomRef)) return;
    roster_.erase(presenceText(left->participantId));
    publish();
  } else if (const auto* pub = msg.as<proto::CtlPublisher>()) {
    if (!forJoinedRoom(pub->roomRef)) return;
    publisher_ = pub->publisher.has_value();
    publish();
  } else if (const auto* ended = msg.as<proto::CtlRoomEnded>()) {
    if (!forJoinedRoom(ended->roomRef)) return;
    announce(false);
    withdrawRecordings();
  } else if (const auto* rec = msg.as<proto::SafetyRecordingState>()) {
    if (!forJoinedRoom(rec->roomRef)) return;
    safety::RecordingState state;
    state.active = rec->active;
    state.by = presenceText(rec->by);
    state.kind = std::string(proto::valueName(rec->kind));
    state.startedAt = static_cast<std::int64_t>(rec->startedAt);
    state.displayName = presenceText(rec->displayName);
    forward(std::move(state));
  }
}

// Live means a publisher or at least one live peer: no publisher and peers {false, true} give
// true, while an empty roster without a publisher gives false.
void HlsLivePresenceObserver::publish() {
  bool live = publisher_;
  for (const auto& [id, peerLive] : roster_) live = live || peerLive;
  announce(live);
}

void HlsLivePresenceObserver::announce(bool live) {
  // last_ starts without a value, which equals neither true nor false, so even a first false is
  // emitted.
  if (disposed_ || last_ == live) return;
  last_ = live;
  states_.emit(live);
}

// Remembers active states even without a recording service, and passes each state on when there is
// one.
void HlsLivePresenceObserver::forward(safety::RecordingState state) {
  const auto key = presenceKey(state);
  if (state.active) {
    remembered_[key] = state;
  } else {
    remembered_.erase(key);
  }
  if (recordings_) recordings_->onRecordingState(state);
}

void HlsLivePresenceObserver::withdrawRecordings() {
  // Emptied before the reports go out, so a second call finds nothing left to withdraw.
  auto remembered = std::exchange(remembered_, {});
  for (auto& [key, state] : remembered) {
    state.active = false;
    if (recordings_) recordings_->onRecordingState(state);
  }
}

void HlsLivePresenceObserver::dispose() {
  if (disposed_) return;
  // Set before the withdrawal, so that announce() stays silent from here on. The recording service
  // is still called below and must be alive.
  disposed_ = true;
  stopped_ = true;
  withdrawRecordings();
  retryTimer_.cancel();
  messageSub_.cancel();
  stateSub_.cancel();
  if (started_) {
    // The connection is a parameter, not a capture: the coroutine keeps its own copy of a
    // parameter, while a capture would go with the lambda at the end of this block.
    auto closing = [](std::shared_ptr<v2::V2Connection> connection) -> QCoro::Task<> {
      try {
        auto close = connection->close();
        co_await std::move(close);
      } catch (...) {
      }
    };
    base::runDetached(closing(connection_), "HLS presence close");
  }
}

}  // namespace qv::listening
