#pragma once
// One room's text chat and live feed over the server's shared connection:
// subscribes to the room and keeps the subscription through reconnects
// (resuming from its cursors or starting over), turns inbound live messages
// into streams, and sends lines, signed operations, typing, reactions,
// review requests and renames. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "chat/live_tap_mapper.h"
#include "chat/room_chat_values.h"
#include "moderation_ui/moderation_notice.h"
#include "room_media/chat/chat_ledger.h"
#include "v2_client/v2_state.h"

namespace qv::base {
class Clock;
}
namespace qv::proto {
class AnyMessage;
namespace fields {
struct ChatEvent;
struct ChatOp;
struct Typer;
}  // namespace fields
}  // namespace qv::proto
namespace qv::v2 {
class V2Port;
}

namespace qv::chat {

// A stream that stays silent once closed.
template <class T = void>
class ChatStream {
 public:
  using Listener = typename base::Broadcast<T>::Listener;
  base::Subscription subscribe(Listener fn) { return broadcast_.subscribe(std::move(fn)); }
  template <class... A>
  void emit(const A&... value) {
    if (!closed_) broadcast_.emit(value...);
  }
  void close() noexcept { closed_ = true; }
  bool closed() const noexcept { return closed_; }

 private:
  base::Broadcast<T> broadcast_;
  bool closed_ = false;
};

class IoRoomChatTransport {
 public:
  static constexpr base::Millis kRetryDelay{2000};
  static constexpr base::Millis kChatTimeout{15000};
  // How long a line waits for the room's subscription that a new session
  // of the link is making.
  static constexpr base::Millis kResubscribeWait{5000};
  static constexpr std::size_t kKnownLines = 250;
  static constexpr int kNameRefusedCode = 4412;
  static constexpr int kChatClosedCode = 4413;

  using TapCallback = std::function<void(const TapMap&)>;

  struct Options {
    std::string roomId;
    std::string clientId;
    std::string displayName;
    std::string accessHash;
    TapCallback tap;  // required
  };

  // Subscribes at once. The connection, scheduler and clock outlive it.
  IoRoomChatTransport(v2::V2Port& connection, base::Scheduler& scheduler, const base::Clock& clock,
                      Options options);
  ~IoRoomChatTransport();
  IoRoomChatTransport(const IoRoomChatTransport&) = delete;
  IoRoomChatTransport& operator=(const IoRoomChatTransport&) = delete;

  // A plain line. Throws ChatArgumentError over 1000 UTF-16 units.
  QCoro::Task<> send(std::string text);
  // A signed line: its send time and signature.
  QCoro::Task<> sendSigned(std::string text, std::int64_t sentAtMs,
                           room_media::ChatMessageAuth auth);
  QCoro::Task<> sendOp(room_media::ChatOp op);
  // Best effort; never fails.
  QCoro::Task<> setTyping(bool typing);
  QCoro::Task<> sendReaction(std::optional<room_media::ChatMessageAuth> auth, std::string lineId,
                             std::optional<std::int64_t> timeMs, std::string name, float x,
                             float y);
  QCoro::Task<moderation::AppealResult> sendAppeal(std::string reference,
                                                   std::optional<std::string> text);
  // One page before the oldest loaded line, oldest first; signatures not
  // yet checked.
  QCoro::Task<std::vector<ChatLine>> loadEarlier(int limit);
  void setDisplayName(std::string name);
  void setHeartbeatIdentity(std::optional<HeartbeatIdentity> identity);
  // Unsubscribes and closes every stream; a second call does nothing.
  QCoro::Task<> dispose();

  ChatStream<ChatLine>& lines() { return lines_; }
  ChatStream<std::vector<room_media::RoomChatTypingUser>>& typing() { return typing_; }
  ChatStream<RoomChatConnectionState>& connection() { return connection_; }
  ChatStream<room_media::RoomsUpdatedEvent>& roomsUpdated() { return roomsUpdated_; }
  ChatStream<nlohmann::ordered_json>& heartbeatResults() { return heartbeatResults_; }
  ChatStream<>& cleared() { return cleared_; }
  ChatStream<>& historyReset() { return historyReset_; }
  ChatStream<room_media::RoomChatOpEvent>& ops() { return ops_; }
  ChatStream<>& historyPage() { return historyPage_; }
  ChatStream<ChatModerationSignal>& moderation() { return moderation_; }
  ChatStream<std::string>& statusLine() { return statusLine_; }
  ChatStream<>& roomTerminated() { return roomTerminated_; }
  ChatStream<>& nameRefused() { return nameRefused_; }

  const std::optional<std::string>& confirmedRoomId() const { return confirmedRoomId_; }
  bool moreHistory() const { return moreHistory_; }
  bool disposed() const { return disposed_; }
  bool subscribed() const { return subscribed_; }
  std::optional<std::int64_t> lastDeleteAllAtMs() const { return lastDeleteAllMs_; }
  RoomChatConnectionState state() const { return state_; }
  const std::vector<room_media::RoomChatTypingUser>& typingList() const { return typingList_; }
  std::uint16_t subscriptionNumber() const { return subRef_; }
  std::uint64_t cursor() const { return cursor_; }
  bool knows(std::uint64_t seq) const { return known_.count(seq) != 0; }
  const std::string& clientId() const { return clientId_; }

 private:
  QCoro::Task<> subscribe();
  // Until the subscribe under way has its snapshot (or failed, or the wait
  // is over); then whether the transport is subscribed.
  QCoro::Task<bool> untilSubscribed();
  void retryLater();
  void refuseName();
  void setConnection(RoomChatConnectionState state);
  void onState(const v2::V2State& state);
  void onMessage(const proto::AnyMessage& msg);
  void dispatch(const proto::AnyMessage& msg);
  void onSnapshot(const proto::LiveSnapshot& snapshot);
  template <class Events, class Ops>
  void consumePage(const Events& events, std::uint64_t cursor, const Ops& ops,
                   std::uint64_t lastDeleteAt, std::uint64_t opsCursor);
  void consumeEvent(const proto::fields::ChatEvent& event, bool allowUpdate);
  template <class Ops>
  void consumeOps(const Ops& ops, std::uint64_t lastDeleteAt);
  void consumeOp(const proto::fields::ChatOp& op);
  template <class Typers>
  void consumeTyping(const Typers& typers);
  void clearTyping();
  void startOver();
  QCoro::Task<> sendChat(std::string text, std::optional<std::int64_t> sentAtMs,
                         std::optional<room_media::ChatMessageAuth> auth);
  QCoro::Task<std::vector<ChatLine>> history(int limit);
  void pushRename(const std::string& name);
  QCoro::Task<> rename(std::string announced);
  ChatLine toChatLine(const proto::fields::ChatEvent& event) const;
  proto::fields::Identity v2Identity();
  std::string accountName(const std::string& name) const;
  bool ready() const;
  bool forSubscription(std::uint16_t subRef) const { return subscribed_ && subRef == subRef_; }
  std::set<std::string> ownClientIds() const;
  void tap(const TapMap& map);

  v2::V2Port& port_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  std::string roomId_;
  std::string clientId_;
  std::string displayName_;
  std::string accessHash_;
  TapCallback tap_;

  std::uint16_t subRef_ = 0;
  // The link's current session holds a subscription (a resume keeps it).
  bool sessionSubscribed_ = false;
  bool subscribed_ = false;
  std::optional<std::string> confirmedRoomId_;
  std::uint32_t subscribeRid_ = 0;
  std::uint64_t cursor_ = 0;
  std::uint64_t opsCursor_ = 0;
  std::optional<std::uint64_t> generation_;
  std::uint64_t oldest_ = 0;
  bool moreHistory_ = false;
  bool loadingHistory_ = false;
  std::map<std::uint64_t, room_media::RoomMessage> known_;
  std::map<std::uint32_t, std::string> pending_;
  std::set<std::uint32_t> verdictSeen_;
  std::vector<room_media::RoomChatTypingUser> typingList_;
  std::optional<HeartbeatIdentity> heartbeat_;
  std::optional<std::string> announcedName_;
  std::optional<std::int64_t> lastDeleteAllMs_;
  base::TimerHandle retryTimer_;
  RoomChatConnectionState state_ = RoomChatConnectionState::connecting;
  bool disposed_ = false;
  bool refusedName_ = false;
  bool refused_ = false;
  bool subscribing_ = false;
  bool awaitingLink_ = false;  // a subscribe failed on a link closed for good
  bool resubscribe_ = false;

  ChatStream<ChatLine> lines_;
  ChatStream<std::vector<room_media::RoomChatTypingUser>> typing_;
  ChatStream<RoomChatConnectionState> connection_;
  ChatStream<room_media::RoomsUpdatedEvent> roomsUpdated_;
  ChatStream<nlohmann::ordered_json> heartbeatResults_;
  ChatStream<> cleared_;
  ChatStream<> historyReset_;
  ChatStream<room_media::RoomChatOpEvent> ops_;
  ChatStream<> historyPage_;
  ChatStream<ChatModerationSignal> moderation_;
  ChatStream<std::string> statusLine_;
  ChatStream<> roomTerminated_;
  ChatStream<> nameRefused_;

  base::Subscription messageSub_;
  base::Subscription stateSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::chat
