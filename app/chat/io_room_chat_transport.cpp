/*
 * Carries the live chat of one room over a V2 port that others may use too. The constructor starts
 * a subscribe; the snapshot that answers it brings the subscription reference, the cursors and the
 * first lines, and later messages naming that reference are turned into events on the streams.
 * Sequence numbers, the cursor and the known lines keep a line from being delivered twice. After a
 * link loss the subscription is either restored by a replayed session or asked for again.
 * Coroutines that use members after an await hold a token of guard_, because the transport may be
 * destroyed meanwhile.
 */
#include "chat/io_room_chat_transport.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "chat/live_refusal.h"
#include "friends/friends_crypto.h"
#include "moderation_ui/moderation_strings.h"
#include "moderation_ui/text_rules.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_request_error.h"

namespace qv::chat {

namespace {

constexpr unsigned kLiveFamily = 4;
constexpr unsigned kFxFamily = 8;
constexpr const char* kUnavailable = "Live chat connection unavailable.";

std::string wireText(const proto::ProtoStr& s) {
  return std::string(s.text());
}

// Only ended becomes "closed"; other states count as open. The result is optional to fit
// sessionStatusText(), which gets nullopt for a snapshot without a session.
std::optional<nlohmann::json> sessionMapOf(const proto::LiveSession& session) {
  nlohmann::json map = nlohmann::json::object();
  map["name"] = wireText(session.name);
  map["status"] = session.status == proto::SessionStatus::ended ? "closed" : "open";
  return map;
}

proto::Bytes wireBytes(const std::vector<std::uint8_t>& bytes) {
  return proto::Bytes::copyOf(std::span<const std::uint8_t>(bytes));
}

std::vector<std::uint8_t> plainBytes(const proto::Bytes& bytes) {
  return bytes.toVector();
}

// The author key is held as hex text and has to be decoded, while the signature is already bytes.
proto::ChatAuth wireAuth(const room_media::ChatMessageAuth& auth) {
  proto::ChatAuth out;
  out.authorKey = wireBytes(friends::FriendsCrypto::unhex(auth.a));
  out.signature = wireBytes(auth.s);
  return out;
}

}  // namespace

IoRoomChatTransport::IoRoomChatTransport(v2::V2Port& connection, base::Scheduler& scheduler,
                                         const base::Clock& clock, Options options)
    : port_(connection),
      scheduler_(scheduler),
      clock_(clock),
      roomId_(std::move(options.roomId)),
      clientId_(std::move(options.clientId)),
      displayName_(std::move(options.displayName)),
      accessHash_(std::move(options.accessHash)),
      tap_(std::move(options.tap)) {
  // The answer to the subscribe is taken in by onMessage(), so this listener has to be in place
  // before the subscribe starts.
  messageSub_ =
      port_.messages().subscribe([this](const proto::AnyMessage& msg) { onMessage(msg); });
  stateSub_ = port_.states().subscribe([this](const v2::V2State& state) { onState(state); });
  base::runDetached(subscribe(), "room chat subscribe");
}

// Unsubscribing at the server and closing the streams is the work of dispose(), not of the
// destructor.
IoRoomChatTransport::~IoRoomChatTransport() = default;

bool IoRoomChatTransport::ready() const {
  return port_.isReady();
}

// The name under which the server knows the user. On a ready link with a non-empty account
// username that name wins over the given one; otherwise the given name is used as it is.
std::string IoRoomChatTransport::accountName(const std::string& name) const {
  if (const auto* r = std::get_if<v2::V2Ready>(&port_.state())) {
    if (r->welcome.accountUsername && !r->welcome.accountUsername->empty()) {
      return wireText(*r->welcome.accountUsername);
    }
  }
  return name;
}

// Builds the identity for a subscribe and, as a side effect, notes the announced name.
// pushRename() compares with that note, so a name already announced here is not sent again.
proto::fields::Identity IoRoomChatTransport::v2Identity() {
  const std::string name = heartbeat_ ? heartbeat_->name : displayName_;
  const std::string announced = accountName(name);
  announcedName_ = announced;
  proto::fields::Identity identity;
  identity.clientId = proto::ProtoStr::of(heartbeat_ ? heartbeat_->clientId : clientId_);
  identity.user = proto::ProtoStr::of(announced);
  identity.role =
      heartbeat_ && heartbeat_->listener ? proto::LiveRole::hls : proto::LiveRole::webrtc;
  return identity;
}

// The heartbeat identity can have another client id than the chat, so reactions under either one
// belong to this user.
std::set<std::string> IoRoomChatTransport::ownClientIds() const {
  std::set<std::string> ids{clientId_};
  if (heartbeat_) ids.insert(heartbeat_->clientId);
  return ids;
}

void IoRoomChatTransport::tap(const TapMap& map) {
  if (tap_) tap_(map);
}

// ---- subscription ----

QCoro::Task<> IoRoomChatTransport::subscribe() {
  // One subscribe runs at a time. It sends what was seen so far, so the server can resume there,
  // and on failure decides between staying closed and trying again. The snapshot itself is not
  // handled here but in dispatch(), which knows it by subscribeRid_.
  if (disposed_ || refusedName_ || refused_) co_return;
  if (subscribing_) {
    // The answer in flight carries the identity asked with; ask again after it.
    resubscribe_ = true;
    co_return;
  }
  subscribing_ = true;
  resubscribe_ = false;
  // Taken before the first await; afterwards no member may be touched until the token has been
  // checked.
  auto alive = guard_.token();
  v2::V2Port& port = port_;  // outlives the transport
  try {
    auto calling = port.call([this, alive](std::uint32_t rid) -> proto::AnyMessage {
      // The port calls this builder when it sends, possibly after the transport is gone, so it
      // checks the token itself.
      if (!alive) throw RoomChatTransportException(kUnavailable);
      // A retry by the port comes with a new number, and noting it here makes dispatch() accept
      // the snapshot that answers the latest one.
      subscribeRid_ = rid;
      proto::LiveSubscribe m;
      m.rid = rid;
      m.roomId = proto::ProtoStr::of(roomId_);
      m.identity = v2Identity();
      m.value4 = true;
      if (!accessHash_.empty()) m.accessHash = proto::ProtoStr::of(accessHash_);
      // Zero means that nothing has been seen, and then the field is left out. With cursor_ at 120
      // the server is told that lines up to 120 have arrived.
      if (cursor_ >= 1) m.cursor = cursor_;
      if (opsCursor_ >= 1) m.opsCursor = opsCursor_;
      if (generation_) m.clearEpoch = *generation_;
      return m;
    });
    proto::AnyMessage answer = co_await std::move(calling);
    // The subscription was granted to a transport that is gone or disposed. It is given back by
    // the reference in the answer itself and through the local port, as the members may no longer
    // exist.
    if (!alive || disposed_) {
      const auto* snapshot = answer.as<proto::LiveSnapshot>();
      if (snapshot && port.isReady())
        port.send(proto::LiveUnsubscribe{{.subRef = snapshot->subRef}});
      if (!alive) co_return;
    }
  } catch (const v2::V2RequestError& e) {
    if (!alive) co_return;
    // This refusal holds for the current link only: onState() clears refused_ and subscribes again
    // when the next link is ready.
    if (liveRefusalText(e.key)) {
      refused_ = true;
      retryTimer_.cancel();
      setConnection(RoomChatConnectionState::closed);
    } else if (e.code == kNameRefusedCode) {
      refuseName();
    } else if (e.code == kChatClosedCode) {
      // No retry timer is set here. The next link with a new session subscribes again.
      setConnection(RoomChatConnectionState::closed);
    } else {
      // Cleared before the retry is arranged, because a subscribe() that finds it set only notes a
      // repeat and returns.
      subscribing_ = false;
      retryLater();
    }
  } catch (...) {
    if (!alive) co_return;
    subscribing_ = false;
    retryLater();
  }
  subscribing_ = false;
  // Serves a request that came while this one was in flight. With a retry timer running nothing is
  // started, as the timer will subscribe anyway, with the identity of that moment.
  if (std::exchange(resubscribe_, false) && !disposed_ && !refusedName_ && !refused_ &&
      !retryTimer_.active()) {
    base::runDetached(subscribe(), "room chat subscribe");
  }
}

void IoRoomChatTransport::retryLater() {
  // While a timer runs, further failures do not add another, so there is one retry at a time.
  if (disposed_ || refusedName_ || retryTimer_.active()) return;
  setConnection(RoomChatConnectionState::reconnecting);
  // A link closed for good (no credential, refused) would fail every retry
  // and each retry would open it again: the next ready link subscribes.
  const auto* closed = std::get_if<v2::V2Closed>(&port_.state());
  if (closed && closed->failure.terminal()) {
    awaitingLink_ = true;
    return;
  }
  retryTimer_ = scheduler_.after(kRetryDelay, [this] {
    // Lets go of the fired timer, so that retryLater() can arm a new one if this subscribe fails
    // too.
    retryTimer_.cancel();
    base::runDetached(subscribe(), "room chat subscribe");
  });
}

// Final for this transport: refusedName_ is not cleared again, and subscribe() returns at once
// while it is set. Listeners get the closed state first and then the event, and both only once.
void IoRoomChatTransport::refuseName() {
  if (disposed_ || refusedName_) return;
  refusedName_ = true;
  retryTimer_.cancel();
  setConnection(RoomChatConnectionState::closed);
  nameRefused_.emit();
}

// Emits changes only, so a repeated state does not reach the listeners. Once the stream is closed
// the state is frozen.
void IoRoomChatTransport::setConnection(RoomChatConnectionState state) {
  if (state == state_ || connection_.closed()) return;
  state_ = state;
  connection_.emit(state);
}

void IoRoomChatTransport::clearTyping() {
  typingList_.clear();
  typing_.emit(typingList_);
}

// Follows the link. Losing it suspends the subscription; a ready link then either restores it,
// when the old session is replayed, or asks for a new one.
void IoRoomChatTransport::onState(const v2::V2State& state) {
  if (disposed_) return;
  if (std::holds_alternative<v2::V2Reconnecting>(state)) {
    clearTyping();
    // The subscription belongs to the link's session; a new one must
    // subscribe again before a line can name it.
    subscribed_ = false;
    setConnection(RoomChatConnectionState::reconnecting);
  } else if (const auto* closed = std::get_if<v2::V2Closed>(&state)) {
    // A failure of the kind closed leaves the shown state as it is; any other one shows as
    // reconnecting.
    if (closed->failure.kind != v2::V2FailureKind::closed) {
      setConnection(RoomChatConnectionState::reconnecting);
    }
  } else if (const auto* r = std::get_if<v2::V2Ready>(&state)) {
    // The subscribe of the construction waits for the first one, unless it
    // gave up on a link closed for good.
    if (r->first && !std::exchange(awaitingLink_, false)) return;
    awaitingLink_ = false;
    // Checked before the resume mode: after a refusal no subscription stands that a replay could
    // restore, so the room must be asked for again.
    if (refused_) {
      refused_ = false;
      base::runDetached(subscribe(), "room chat subscribe");
    } else if (r->welcome.resumeMode == proto::ResumeMode::replay) {
      // The same session: its subscription still stands.
      subscribed_ = sessionSubscribed_;
      setConnection(RoomChatConnectionState::connected);
    } else {
      clearTyping();
      // A new session knows nothing of the old reference, so both flags go before the new
      // subscribe.
      subscribed_ = sessionSubscribed_ = false;
      base::runDetached(subscribe(), "room chat subscribe");
    }
  }
}

// ---- inbound ----

void IoRoomChatTransport::onMessage(const proto::AnyMessage& msg) {
  if (disposed_) return;
  try {
    dispatch(msg);
  } catch (...) {
    // A message that cannot be handled is dropped.
  }
}

// Sends each kind of message to its stream or to the tap. Messages about the room count only if
// they name the current subscription, which keeps out other rooms on the same port and late
// messages of an old subscription. The room list update is not tied to a subscription.
void IoRoomChatTransport::dispatch(const proto::AnyMessage& msg) {
  using namespace proto;  // NOLINT: message names read better plain here
  if (const auto* m = msg.as<LiveRoomsUpdated>()) {
    room_media::RoomsUpdatedEvent event;
    if (m->deletedRoom) event.roomId = wireText(*m->deletedRoom);
    roomsUpdated_.emit(event);
  } else if (const auto* m = msg.as<LiveSnapshot>()) {
    // A pushed snapshot has request number 0 and must name the current subscription. An answer
    // cannot do that yet, since its reference is new, so it is matched by the number of the last
    // subscribe.
    const bool pushed = m->rid == 0 && forSubscription(m->subRef);
    const bool answer = m->rid != 0 && m->rid == subscribeRid_;
    if (pushed || answer) onSnapshot(*m);
  } else if (const auto* m = msg.as<LiveChatEvent>()) {
    if (forSubscription(m->subRef)) consumeEvent(m->event, false);
  } else if (const auto* m = msg.as<LiveChatUpdate>()) {
    // True lets a line that is already known be delivered again with its changes.
    if (forSubscription(m->subRef)) consumeEvent(m->event, true);
  } else if (const auto* m = msg.as<LiveChatOpEvent>()) {
    if (!forSubscription(m->subRef)) return;
    // Takes the larger value, so an operation that arrives late does not move the cursor back.
    opsCursor_ = std::max(opsCursor_, m->opsCursor);
    consumeOps(std::vector<proto::ChatOp>{m->op}, m->lastDeleteAt);
  } else if (const auto* m = msg.as<LiveTypingState>()) {
    if (forSubscription(m->subRef)) consumeTyping(m->typers);
  } else if (const auto* m = msg.as<LiveChatVerdict>()) {
    if (!forSubscription(m->subRef)) return;
    std::optional<std::string> text;
    // A request number marks the verdict on a line this transport is sending. It is noted so that
    // sendChat() can say in its refusal signal that the verdict was already shown, and the text is
    // looked up while the line is still pending.
    if (m->rid != 0) {
      verdictSeen_.insert(m->rid);
      if (auto it = pending_.find(m->rid); it != pending_.end()) text = it->second;
    }
    moderation_.emit(ChatModerationSignal{ChatVerdictSignal{*m, text}});
  } else if (const auto* m = msg.as<LiveChatRetracted>()) {
    if (!forSubscription(m->subRef)) return;
    ChatRetractedSignal signal;
    for (std::uint64_t seq : m->seqs) {
      known_.erase(seq);
      signal.sequenceNumbers.push_back(seq);
    }
    moderation_.emit(ChatModerationSignal{signal});
  } else if (const auto* m = msg.as<LivePresence>()) {
    if (forSubscription(m->subRef)) {
      heartbeatResults_.emit(nlohmann::ordered_json{{"listenersCount", m->listenersCount}});
    }
  } else if (const auto* m = msg.as<LiveSessionState>()) {
    if (forSubscription(m->subRef)) statusLine_.emit(sessionStatusText(sessionMapOf(m->session)));
  } else if (const auto* m = msg.as<LiveRoomTerminated>()) {
    if (forSubscription(m->subRef)) roomTerminated_.emit();
  } else if (const auto* m = msg.as<LiveRoomCleared>()) {
    if (!forSubscription(m->subRef)) return;
    lastDeleteAllMs_.reset();
    // The cleared room starts with no lines, so the marks go back to zero. The new epoch is kept,
    // so the next snapshot that carries it is not taken for another fresh start.
    cursor_ = opsCursor_ = oldest_ = 0;
    moreHistory_ = false;
    generation_ = m->clearEpoch;
    known_.clear();
    cleared_.emit();
  } else if (const auto* m = msg.as<LiveReaderSettingsState>()) {
    if (!forSubscription(m->subRef)) return;
    auto settings = LiveTapMapper::json(m->readerSettings.text());
    TapMap payload = TapMap::object();
    payload["settings"] = settings ? *settings : TapMap();
    tap(TapMap{{"type", "reader"}, {"payload", payload}});
  } else if (const auto* m = msg.as<LiveReaderState>()) {
    if (!forSubscription(m->subRef)) return;
    TapMap payload = LiveTapMapper::readerLine(m->line);
    if (m->show) {
      auto show = LiveTapMapper::json(m->show->text());
      payload["show"] = show ? *show : TapMap();
    }
    tap(TapMap{{"type", "reader"}, {"payload", payload}});
  } else if (const auto* m = msg.as<LiveTitleState>()) {
    if (forSubscription(m->subRef)) {
      tap(TapMap{{"type", "livestream-title"}, {"title", wireText(m->title)}});
    }
  } else if (const auto* m = msg.as<FxBurst>()) {
    if (!forSubscription(m->subRef)) return;
    TapMap list = LiveTapMapper::reactions(m->reactions, ownClientIds());
    if (list.empty()) return;
    tap(TapMap{{"type", "reader"}, {"payload", TapMap{{"reactions", list}}}});
  }
}

void IoRoomChatTransport::onSnapshot(const proto::LiveSnapshot& s) {
  try {
    // The new reference comes first, because messages that follow are matched against it.
    subRef_ = s.subRef;
    subscribed_ = sessionSubscribed_ = true;
    confirmedRoomId_ = roomId_;
    statusLine_.emit(sessionStatusText(s.session ? sessionMapOf(*s.session) : std::nullopt));
    heartbeatResults_.emit(nlohmann::ordered_json{{"listenersCount", s.listenersCount}});
    tap(LiveTapMapper::snapshot(s));
    // A resume behind the lines already seen is a server that lost them (a
    // restart): its new lines would reuse their numbers and be taken for
    // lines delivered before.
    const bool startsOver = (generation_ && *generation_ != s.clearEpoch) ||
                            s.mode == proto::SnapshotMode::hydrate || s.cursor < cursor_;
    // Has to run before the page is taken in, since consumeEvent() drops what lies at or below the
    // old cursor.
    if (startsOver) startOver();
    generation_ = s.clearEpoch;
    // On a plain resume the page holds newer lines only. Moving oldest_ up to them would make
    // loadEarlier() ask again for lines already delivered, so it is set just on a start from
    // nothing.
    if (startsOver || oldest_ == 0) {
      moreHistory_ = s.hasMore;
      if (!s.events.empty()) {
        std::uint64_t smallest = s.events[0].seq;
        // Looks for the smallest number instead of trusting the page to be sorted.
        for (const auto& e : s.events) smallest = std::min(smallest, e.seq);
        oldest_ = smallest;
      }
    }
    consumePage(s.events, s.cursor, s.ops, s.lastDeleteAt, s.opsCursor);
    consumeTyping(s.typers);
    // Comes last, so listeners hear of the connection after its lines, and a send waiting in
    // untilSubscribed() finds subscribed_ already set.
    setConnection(RoomChatConnectionState::connected);
  } catch (...) {
    // A snapshot that cannot be taken in is dropped.
  }
}

// Forgets the lines seen and the cursors, then tells listeners that the page to come replaces what
// they show.
void IoRoomChatTransport::startOver() {
  known_.clear();
  cursor_ = opsCursor_ = oldest_ = 0;
  historyReset_.emit();
}

// The events go before the cursor of the page. With cursor_ at 10 and a page of 11 to 13, raising
// it to 13 first would make consumeEvent() drop all three. The operations follow the lines because
// they may refer to them, and the page event closes the batch.
template <class Events, class Ops>
void IoRoomChatTransport::consumePage(const Events& events, std::uint64_t cursor, const Ops& ops,
                                      std::uint64_t lastDeleteAt, std::uint64_t opsCursor) {
  for (const auto& e : events) consumeEvent(e, false);
  cursor_ = std::max(cursor_, cursor);
  opsCursor_ = std::max(opsCursor_, opsCursor);
  consumeOps(ops, lastDeleteAt);
  historyPage_.emit();
}

ChatLine IoRoomChatTransport::toChatLine(const proto::fields::ChatEvent& e) const {
  ChatLine line;
  auto& m = line.message;
  m.id = std::to_string(e.seq);
  m.clientId = wireText(e.clientId);
  m.user = e.user.empty() ? std::string("Guest") : wireText(e.user);
  m.text = wireText(e.text);
  if (e.memberId && !e.memberId->empty()) m.memberId = wireText(*e.memberId);
  // The sending time given with the line is preferred; without one the event's own timestamp is
  // used.
  m.sentAtMs = static_cast<std::int64_t>(e.sentAt ? *e.sentAt : e.timestamp);
  if (e.editedAt) m.editedAtMs = static_cast<std::int64_t>(*e.editedAt);
  if (e.auth)
    line.auth = ChatLineAuth{plainBytes(e.auth->authorKey), plainBytes(e.auth->signature)};
  return line;
}

// Takes in one line and emits it if it is new or a permitted update. allowUpdate is false for new
// lines and pages and true for edits.
void IoRoomChatTransport::consumeEvent(const proto::fields::ChatEvent& e, bool allowUpdate) {
  // A line from someone ends their typing mark. An edit does not, as its author may be typing
  // something else. Listeners are told only if the list has changed.
  if (!allowUpdate) {
    const std::string sender = wireText(e.clientId);
    const auto before = typingList_.size();
    std::erase_if(typingList_, [&](const auto& t) { return t.memberId == sender; });
    if (typingList_.size() != before) typing_.emit(typingList_);
  }
  const std::uint64_t seq = e.seq;
  // Zero is no valid line number; the typing mark above has been cleared all the same.
  if (seq == 0) return;
  const bool isKnown = known_.count(seq) != 0;
  if (isKnown && !allowUpdate) return;
  if (!isKnown && seq <= cursor_) return;  // delivered before
  ChatLine line = toChatLine(e);
  // Limited to kKnownLines entries. A line that has dropped out lies behind the cursor, so a later
  // update of it is ignored.
  known_[seq] = line.message;
  while (known_.size() > kKnownLines) known_.erase(known_.begin());
  cursor_ = std::max(cursor_, seq);
  lines_.emit(line);
}

// A lastDeleteAt of 0 means that none was given and keeps the stored time; history() passes 0 for
// that reason.
template <class Ops>
void IoRoomChatTransport::consumeOps(const Ops& ops, std::uint64_t lastDeleteAt) {
  if (lastDeleteAt > 0) lastDeleteAllMs_ = static_cast<std::int64_t>(lastDeleteAt);
  for (const auto& op : ops) consumeOp(op);
}

// Rebuilds the JSON form of the operation, so that ChatOp::fromJson() applies its format checks to
// operations from this channel. One that fails them is left out, and the rest of the batch goes
// on.
void IoRoomChatTransport::consumeOp(const proto::fields::ChatOp& op) {
  nlohmann::json map = nlohmann::json::object();
  switch (op.kind) {
    case proto::ChatOpKind::edit:
      map["k"] = "edit";
      break;
    case proto::ChatOpKind::delete_:
      map["k"] = "delete";
      break;
    case proto::ChatOpKind::deleteAll:
      map["k"] = "delete-all";
      break;
  }
  map["r"] = wireText(op.room);
  map["at"] = op.at;
  // Author as hex and signature as b64u, the text forms for the JSON map; sendOp() turns the
  // author back into bytes.
  map["a"] = friends::FriendsCrypto::hex(op.author.span());
  map["s"] = friends::FriendsCrypto::b64u(op.sig.span());
  if (op.messageId) map["m"] = wireText(*op.messageId);
  if (op.text) map["t"] = wireText(*op.text);
  try {
    // Names the room the last snapshot confirmed, or the configured one before the first snapshot.
    room_media::RoomChatOpEvent event{confirmedRoomId_.value_or(roomId_),
                                      room_media::ChatOp::fromJson(map)};
    ops_.emit(event);
  } catch (const room_media::ChatOpFormatError&) {
    // skipped
  }
}

// The message holds the full list, so the old one is replaced and not merged. Entries without an
// id, the user's own, and those whose time is up are left out; an until equal to now has already
// run out.
template <class Typers>
void IoRoomChatTransport::consumeTyping(const Typers& typers) {
  const std::int64_t now = clock_.nowMs();
  std::vector<room_media::RoomChatTypingUser> list;
  for (const auto& t : typers) {
    const std::string id = wireText(t.clientId);
    if (id.empty() || id == clientId_ || static_cast<std::int64_t>(t.until) <= now) continue;
    room_media::RoomChatTypingUser user;
    user.memberId = id;
    user.name = t.user.empty() ? std::string("Guest") : wireText(t.user);
    user.untilMs = static_cast<std::int64_t>(t.until);
    list.push_back(std::move(user));
  }
  typingList_ = std::move(list);
  typing_.emit(typingList_);
}

// ---- sending ----

QCoro::Task<> IoRoomChatTransport::send(std::string text) {
  // A blank text is silently not sent. The length is counted in UTF-16 units, so an emoji outside
  // the basic plane counts as two.
  if (moderation::isBlank(text)) co_return;
  const std::size_t units = moderation::utf16Length(text);
  if (units > kMaxChatUnits) {
    throw ChatArgumentError("text.length", "Maximum is 1000", std::to_string(units));
  }
  auto sending = sendChat(std::move(text), std::nullopt, std::nullopt);
  co_await std::move(sending);
}

QCoro::Task<> IoRoomChatTransport::sendSigned(std::string text, std::int64_t sentAtMs,
                                              room_media::ChatMessageAuth auth) {
  auto sending = sendChat(std::move(text), sentAtMs, std::move(auth));
  co_await std::move(sending);
}

// Waits for the first connection state other than reconnecting, or until kResubscribeWait is over.
// Both callbacks hold the same completer, and the subscription and the timer end with this
// coroutine.
QCoro::Task<bool> IoRoomChatTransport::untilSubscribed() {
  auto alive = guard_.token();
  base::Completer<bool> settled(scheduler_);
  base::Subscription states =
      connection_.subscribe([settled](RoomChatConnectionState state) mutable {
        if (state != RoomChatConnectionState::reconnecting) settled.complete(true);
      });
  base::TimerHandle limit =
      scheduler_.after(kResubscribeWait, [settled]() mutable { settled.complete(false); });
  auto waiting = settled.operator co_await();  // named: g++ 12 and co_await
  co_await waiting;
  // What ended the wait does not matter: the flag is read afresh, and the token is tested before
  // it because the transport may be gone.
  co_return alive&& subscribed_;
}

QCoro::Task<> IoRoomChatTransport::sendChat(std::string text, std::optional<std::int64_t> sentAtMs,
                                            std::optional<room_media::ChatMessageAuth> auth) {
  // Waits only if a subscribe is really in flight. Without a ready link or a running subscribe the
  // send fails at once below.
  if (!disposed_ && !subscribed_ && ready() && subscribing_) {
    // The link is back and the room is being subscribed again: the line
    // waits for that moment instead of failing in it.
    auto alive = guard_.token();
    QCoro::Task<bool> waiting = untilSubscribed();
    const bool subscribed = co_await std::move(waiting);
    if (!alive || !subscribed) throw RoomChatTransportException(kUnavailable);
  }
  // Checked again even after a successful wait, since the link or the transport can have changed
  // by the time the coroutine goes on.
  if (disposed_ || !subscribed_ || !ready()) throw RoomChatTransportException(kUnavailable);
  if (port_.isFlowPaused(kLiveFamily)) {
    throw RoomChatTransportException("The server asked for a short pause. Try again in a moment.");
  }
  auto alive = guard_.token();
  // Shared by the builder, which learns the request number, and the code after the await, which
  // needs it to clean up.
  auto lastRid = std::make_shared<std::uint32_t>(0);
  std::optional<proto::ChatAuth> wire;
  if (auth) wire = wireAuth(*auth);
  auto build = [this, alive, lastRid, text, sentAtMs,
                wire](std::uint32_t rid) -> proto::AnyMessage {
    if (!alive) throw RoomChatTransportException(kUnavailable);
    // On the connection's one retry the earlier number is done with.
    if (*lastRid != 0) {
      pending_.erase(*lastRid);
      verdictSeen_.erase(*lastRid);
    }
    *lastRid = rid;
    // Stored while the message is built, before an answer can arrive, so a verdict for this number
    // finds its text.
    pending_[rid] = text;
    proto::LiveChat m;
    m.subRef = subRef_;
    m.rid = rid;
    m.text = proto::ProtoStr::of(text);
    m.clientId = proto::ProtoStr::of(clientId_);
    m.user = proto::ProtoStr::of(accountName(displayName_));
    if (sentAtMs) m.sentAt = static_cast<std::uint64_t>(*sentAtMs);
    m.auth = wire;
    return m;
  };
  // Drops the notes about this line. It runs on success and on failure alike, or both tables would
  // grow with every send.
  auto forget = [this, alive, lastRid] {
    if (!alive) return;
    pending_.erase(*lastRid);
    verdictSeen_.erase(*lastRid);
  };
  try {
    auto calling = port_.call(std::move(build), kChatTimeout);
    co_await std::move(calling);
  } catch (const v2::V2RequestError& e) {
    // The members are gone, so neither the tables nor the streams may be used; the caller just
    // gets the general error.
    if (!alive) throw RoomChatTransportException(kUnavailable);
    const std::uint32_t rid = *lastRid;
    const std::string fallback = e.message.empty() ? std::string("Message not sent.") : e.message;
    if (e.key == "chat_moderated") {
      // The text and the verdict mark are read before forget() erases them. The signal goes out
      // before the exception, so listeners know the reason when the caller's send fails.
      std::optional<std::string> pendingText;
      if (auto it = pending_.find(rid); it != pending_.end()) pendingText = it->second;
      const bool seen = verdictSeen_.count(rid) != 0;
      forget();
      moderation_.emit(ChatModerationSignal{ChatRefusedSignal{e.message, rid, pendingText, seen}});
      throw ChatModeratedException(fallback);
    }
    forget();
    // A refusal with a text of its own is thrown as such, with a flag that tells whether an
    // account is what is missing.
    if (auto refusal = liveRefusalText(e.key)) {
      throw LiveRefusedException(*refusal, e.key == "account_required");
    }
    // After a lost link or a timeout the server has given no reason, so the general text is used;
    // otherwise its message is passed on.
    if (e.isConnectionLost() || e.isTimeout()) throw RoomChatTransportException(kUnavailable);
    throw RoomChatTransportException(fallback);
  } catch (...) {
    forget();
    throw;
  }
  if (!alive) co_return;
  forget();
  moderation_.emit(ChatModerationSignal{ChatDeliveredSignal{}});
}

QCoro::Task<> IoRoomChatTransport::sendOp(room_media::ChatOp op) {
  if (disposed_ || !subscribed_ || !ready()) throw RoomChatTransportException(kUnavailable);
  auto alive = guard_.token();
  proto::ChatOp wire;
  // The two enums are separate types, so the kinds are matched by name; the wire's delete_
  // corresponds to remove.
  switch (op.kind) {
    case room_media::ChatOpKind::edit:
      wire.kind = proto::ChatOpKind::edit;
      break;
    case room_media::ChatOpKind::remove:
      wire.kind = proto::ChatOpKind::delete_;
      break;
    case room_media::ChatOpKind::deleteAll:
      wire.kind = proto::ChatOpKind::deleteAll;
      break;
  }
  wire.room = proto::ProtoStr::of(op.r);
  wire.at = static_cast<std::uint64_t>(op.at);
  wire.author = wireBytes(friends::FriendsCrypto::unhex(op.a));
  wire.sig = wireBytes(op.s);
  if (op.m) wire.messageId = proto::ProtoStr::of(*op.m);
  if (op.t) wire.text = proto::ProtoStr::of(*op.t);
  try {
    auto calling = port_.call([this, alive, wire](std::uint32_t rid) -> proto::AnyMessage {
      if (!alive) throw RoomChatTransportException(kUnavailable);
      proto::LiveChatOp m;
      m.subRef = subRef_;
      m.rid = rid;
      m.op = wire;
      return m;
    });
    co_await std::move(calling);
  } catch (const v2::V2RequestError&) {
    // The reason of the server is not passed on: for the caller, a failed request and a missing
    // link look the same.
    throw RoomChatTransportException(kUnavailable);
  }
}

QCoro::Task<> IoRoomChatTransport::setTyping(bool typing) {
  // Typing is only a hint, so it is dropped without an error where a chat line would fail.
  if (disposed_ || !subscribed_ || !ready() || port_.isFlowPaused(kLiveFamily)) co_return;
  proto::LiveTyping m;
  m.subRef = subRef_;
  m.clientId = proto::ProtoStr::of(clientId_);
  m.user = proto::ProtoStr::of(accountName(displayName_));
  m.typing = typing;
  try {
    port_.send(m);
  } catch (...) {
    // best effort
  }
  co_return;
}

QCoro::Task<> IoRoomChatTransport::sendReaction(std::optional<room_media::ChatMessageAuth> auth,
                                                std::string lineId,
                                                std::optional<std::int64_t> timeMs,
                                                std::string name, float x, float y) {
  if (disposed_ || !subscribed_ || !ready()) throw RoomChatTransportException(kUnavailable);
  // A pause of the effects family drops the reaction quietly, whereas a missing subscription
  // throws. The chat lines have a family, and so a pause, of their own.
  if (port_.isFlowPaused(kFxFamily)) co_return;
  proto::FxReaction m;
  m.subRef = subRef_;
  m.kind = 1;
  m.x = x;
  m.y = y;
  if (!lineId.empty()) m.lineId = proto::ProtoStr::of(lineId);
  m.clientId = proto::ProtoStr::of(clientId_);
  m.user = proto::ProtoStr::of(accountName(name));
  if (timeMs) m.signedAt = static_cast<std::uint64_t>(*timeMs);
  if (auth) m.auth = wireAuth(*auth);
  // Sent without a request number, so no answer is awaited and the task ends once the port has the
  // message.
  port_.send(m);
}

QCoro::Task<moderation::AppealResult> IoRoomChatTransport::sendAppeal(
    std::string reference, std::optional<std::string> text) {
  using moderation::AppealResult;
  // An appeal names a decision and not a room, so a ready link is enough and no subscription is
  // needed.
  if (disposed_ || !ready()) co_return AppealResult::offline;
  try {
    // Captures copies only and not this, so no token is needed here.
    auto calling = port_.call([reference, text](std::uint32_t rid) -> proto::AnyMessage {
      proto::LiveAppeal m;
      m.rid = rid;
      m.decisionId = proto::ProtoStr::of(reference);
      if (text && !text->empty()) m.text = proto::ProtoStr::of(*text);
      return m;
    });
    co_await std::move(calling);
  } catch (const v2::V2RequestError& e) {
    if (e.isConnectionLost() || e.isTimeout()) co_return AppealResult::offline;
    if (e.key == "appeal_unknown") co_return AppealResult::unknown;
    if (e.key == "not_yours") co_return AppealResult::notYours;
    if (e.key == "appeal_closed") co_return AppealResult::closed;
    if (e.key == "appeal_expired") co_return AppealResult::expired;
    // A refusal with a key not listed above, so the user can at least be told that the appeal did
    // not go through.
    co_return AppealResult::unavailable;
  }
  co_return AppealResult::ok;
}

// ---- history ----

QCoro::Task<std::vector<ChatLine>> IoRoomChatTransport::history(int limit) {
  // Fetches the page before oldest_ and returns its lines in ascending order. They go to the
  // caller and not through lines_; only the operations that come with them are emitted.
  if (!subscribed_) throw RoomChatTransportException("Not subscribed.");
  auto alive = guard_.token();
  // Brings the limit into the range the request uses: 0 becomes 1 and 500 becomes 100.
  const auto size = static_cast<std::uint16_t>(std::clamp(limit, 1, 100));
  proto::AnyMessage answer;
  try {
    auto calling = port_.call([this, alive, size](std::uint32_t rid) -> proto::AnyMessage {
      if (!alive) throw RoomChatTransportException(kUnavailable);
      proto::LiveHistory m;
      m.subRef = subRef_;
      m.rid = rid;
      m.value3 = 0;
      m.value4 = 0;
      m.limit = size;
      m.beforeSeq = oldest_;
      if (generation_) m.clearEpoch = *generation_;
      return m;
    });
    answer = co_await std::move(calling);
  } catch (const RoomChatTransportException&) {
    // Already carries a text for the user, so it passes unchanged; other failures become one
    // general message.
    throw;
  } catch (...) {
    throw RoomChatTransportException("Chat history could not be loaded.");
  }
  const auto* rsp = answer.as<proto::LiveHistoryRsp>();
  if (!rsp) throw RoomChatTransportException("Chat history response was invalid.");
  if (!alive || disposed_) co_return std::vector<ChatLine>{};
  // The room was cleared since these lines were numbered, so the page is discarded. The subscribe
  // fetches a snapshot with the new epoch, which starts over.
  if (generation_ && *generation_ != rsp->clearEpoch) {
    moreHistory_ = false;
    base::runDetached(subscribe(), "room chat subscribe");
    co_return std::vector<ChatLine>{};
  }
  std::vector<std::pair<std::uint64_t, ChatLine>> found;
  for (const auto& e : rsp->events) {
    if (e.seq > 0 && e.seq < oldest_ && known_.count(e.seq) == 0) {
      found.emplace_back(e.seq, toChatLine(e));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!found.empty()) oldest_ = found.front().first;
  // A page with nothing new leaves oldest_ unchanged, so the next request would be the same; it
  // therefore ends the history whatever the server says.
  moreHistory_ = rsp->hasMore && !found.empty();
  consumeOps(rsp->ops, 0);
  std::vector<ChatLine> lines;
  lines.reserve(found.size());
  for (auto& [seq, line] : found) lines.push_back(std::move(line));
  co_return lines;
}

QCoro::Task<std::vector<ChatLine>> IoRoomChatTransport::loadEarlier(int limit) {
  // Nothing to load, or a load is running already. Two at once would ask for the same page, as
  // oldest_ moves only when the first is done.
  if (disposed_ || !moreHistory_ || oldest_ == 0 || loadingHistory_) {
    co_return std::vector<ChatLine>{};
  }
  loadingHistory_ = true;
  auto alive = guard_.token();
  std::vector<ChatLine> lines;
  try {
    auto loading = history(limit);
    lines = co_await std::move(loading);
  } catch (...) {
    // Reset on failure too, otherwise no earlier page could be loaded again.
    if (alive) loadingHistory_ = false;
    throw;
  }
  if (alive) loadingHistory_ = false;
  co_return lines;
}

// ---- names ----

void IoRoomChatTransport::setHeartbeatIdentity(std::optional<HeartbeatIdentity> identity) {
  // Stored first, because the subscribe below reads heartbeat_ through v2Identity().
  auto previous = std::exchange(heartbeat_, identity);
  if (!identity || disposed_) return;
  // The role is announced only with a subscribe, so a first identity or a change between listener
  // and not needs a new one. For a changed name alone a rename is enough, if there is a
  // subscription to rename.
  if (!previous || previous->listener != identity->listener) {
    base::runDetached(subscribe(), "room chat subscribe");
  } else if (previous->name != identity->name) {
    if (subscribed_) {
      displayName_ = identity->name;
      pushRename(identity->name);
    } else {
      base::runDetached(subscribe(), "room chat subscribe");
    }
  }
}

void IoRoomChatTransport::setDisplayName(std::string name) {
  std::string trimmedName = moderation::trimmed(name);
  // A blank name is ignored and the old one stays.
  if (trimmedName.empty()) return;
  displayName_ = trimmedName;
  pushRename(trimmedName);
}

// Compares what the server would see, not what was typed. For a user with an account name, a
// change from "Ann" to "Bea" announces the same name both times and sends nothing.
void IoRoomChatTransport::pushRename(const std::string& name) {
  const std::string announced = accountName(name);
  if (disposed_ || !subscribed_ || !ready() || announcedName_ == announced) return;
  // Noted before the request is sent, so the same name is not sent twice and rename() can tell
  // whether a newer one has overtaken it.
  announcedName_ = announced;
  base::runDetached(rename(announced), "room chat rename");
}

QCoro::Task<> IoRoomChatTransport::rename(std::string announced) {
  auto alive = guard_.token();
  try {
    auto calling = port_.call([this, alive, announced](std::uint32_t rid) -> proto::AnyMessage {
      if (!alive) throw RoomChatTransportException(kUnavailable);
      proto::LiveRename m;
      m.subRef = subRef_;
      m.rid = rid;
      m.user = proto::ProtoStr::of(announced);
      return m;
    });
    co_await std::move(calling);
  } catch (const v2::V2RequestError& e) {
    // If another name has been announced meanwhile, the failure of this one no longer matters.
    if (!alive || disposed_ || announcedName_ != announced) co_return;
    // The name did not get through, so the note is cleared and the same name may be sent again.
    announcedName_.reset();
    if (e.code == kNameRefusedCode) {
      refuseName();
    } else if (!e.isConnectionLost()) {
      // Announces the identity afresh through a new subscribe, which notes the name again.
      base::runDetached(subscribe(), "room chat subscribe");
    }
  }
}

// ---- dispose ----

QCoro::Task<> IoRoomChatTransport::dispose() {
  if (disposed_) co_return;
  // Set first, so that callbacks set off by the steps below find the transport disposed and do
  // nothing.
  disposed_ = true;
  // The closed state has to go out before connection_ is closed, because setConnection() emits
  // nothing afterwards.
  setConnection(RoomChatConnectionState::closed);
  retryTimer_.cancel();
  // Only a standing subscription on a ready link can be given back. One still being asked for is
  // returned by subscribe() when its answer arrives.
  if (subscribed_ && ready()) port_.send(proto::LiveUnsubscribe{{.subRef = subRef_}});
  messageSub_.cancel();
  stateSub_.cancel();
  // Broadcast streams close at once; in the order listeners rely on.
  lines_.close();
  typing_.close();
  connection_.close();
  roomsUpdated_.close();
  heartbeatResults_.close();
  cleared_.close();
  historyReset_.close();
  ops_.close();
  historyPage_.close();
  moderation_.close();
  statusLine_.close();
  roomTerminated_.close();
  nameRefused_.close();
  co_return;
}

}  // namespace qv::chat
