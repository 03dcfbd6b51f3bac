#pragma once
// The text chat of one live room as the chat sidebar shows it: the window
// of visible lines in server order, who is typing, the moderation state of
// the user's own lines, and the user's operations (send, edit, delete,
// delete all of mine, load earlier, typing). Lines and operations fold
// through one serial queue, because the ledger's adds and applies await
// signature checks. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "chat/io_room_chat_transport.h"
#include "moderation_ui/moderation_controller.h"
#include "room_media/chat/chat_ledger.h"

namespace qv::base {
class Clock;
template <typename T>
class Completer;
}  // namespace qv::base

namespace qv::chat {

class RoomChatService {
 public:
  static constexpr std::size_t kInitialWindow = 250;
  static constexpr std::size_t kMaxWindow = 1000;
  static constexpr std::int64_t kTypingThrottleUs = 1'000'000;

  using Identity = std::shared_ptr<const room_media::ChatIdentity>;
  using IdentityLoader = std::function<QCoro::Task<Identity>()>;
  using DebugLog = std::function<void(const std::string&)>;

  struct Options {
    room_media::ChatVerifier verifier;  // empty: the shared verifier
    DebugLog debugLog;                  // empty: standard error
  };

  RoomChatService(std::unique_ptr<IoRoomChatTransport> transport, IdentityLoader loadIdentity,
                  base::Scheduler& scheduler, const base::Clock& clock, Options options = {});
  ~RoomChatService();
  RoomChatService(const RoomChatService&) = delete;
  RoomChatService& operator=(const RoomChatService&) = delete;

  // Every change the sidebar can see.
  base::Broadcast<>& changes() { return changes_; }

  // Empty until the first page is folded; retracted lines filtered.
  std::vector<room_media::RoomMessage> messages() const;
  std::vector<room_media::RoomChatTypingUser> typingUsers() const;
  bool canEdit() const;
  bool canLoadEarlier() const;
  std::optional<std::int64_t> lastRemovalAtMs() const;
  // A line is the user's own when it is signed by the loaded identity in
  // the confirmed room.
  bool isOwn(const room_media::RoomMessage& message) const;
  ChatStream<room_media::RoomsUpdatedEvent>& roomsUpdated() { return transport_->roomsUpdated(); }
  moderation::ModerationController& moderation() { return *moderation_; }
  const Identity& identity() const { return identity_; }
  IoRoomChatTransport& transport() { return *transport_; }
  bool loadingEarlier() const { return loadingEarlier_; }
  const std::string& statusLine() const { return statusLine_; }
  std::size_t window() const { return window_; }
  bool historyReady() const { return historyReady_; }

  QCoro::Task<> send(std::string text);
  QCoro::Task<> editMessage(std::string id, std::string text);
  QCoro::Task<> deleteMessage(std::string id);
  QCoro::Task<> removeMyMessages();
  QCoro::Task<> loadEarlier();
  QCoro::Task<> setTyping(bool typing);
  // Completes once every step queued so far has run.
  QCoro::Task<> settled();
  void dispose();

 private:
  struct Step {
    std::function<QCoro::Task<>()> run;
    std::shared_ptr<base::Completer<bool>> done;
  };

  std::shared_ptr<base::Completer<bool>> enqueue(std::function<QCoro::Task<>()> step);
  QCoro::Task<> pump();
  QCoro::Task<> addToLedger(ChatLine line);
  QCoro::Task<> admit(ChatLine line);
  QCoro::Task<std::optional<std::string>> verifiedKey(const ChatLine& line);
  QCoro::Task<> applyRemoteOp(room_media::ChatOp op);
  QCoro::Task<> applyOwnOp(room_media::ChatOp op);
  QCoro::Task<> markHistoryReady();
  QCoro::Task<> reset();
  QCoro::Task<> sendOwnOp(room_media::ChatOpKind kind, std::optional<std::string> id,
                          std::optional<std::string> text);
  QCoro::Task<Identity> loadIdentity();
  QCoro::Task<> loadIdentityAtStart();
  void ensureLedger();
  void rebuild();
  bool appendNewest();
  void clearAll();
  void onModeration(const ChatModerationSignal& signal);
  void onTyping(const std::vector<room_media::RoomChatTypingUser>& list);
  void notify();
  void notifyIfReady();

  std::unique_ptr<IoRoomChatTransport> transport_;
  IdentityLoader loadIdentity_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  room_media::ChatVerifier verifier_;
  DebugLog debugLog_;

  std::size_t window_ = kInitialWindow;
  std::vector<room_media::RoomMessage> messages_;
  std::map<std::string, room_media::RoomMessage> serverMap_;
  std::vector<ChatLine> held_;
  std::string appendedLast_;  // the line the last admit added, for appendNewest
  std::shared_ptr<room_media::ChatLedger> ledger_;
  Identity identity_;
  std::unique_ptr<moderation::ModerationController> moderation_;
  std::vector<room_media::RoomChatTypingUser> typingList_;
  base::TimerHandle typingTimer_;
  std::int64_t lastTypingSentUs_ = 0;
  std::int64_t lastOpMs_ = 0;
  bool historyReady_ = false;
  bool loadingEarlier_ = false;
  bool disposed_ = false;
  std::string statusLine_ = "Room chat is available";
  std::deque<Step> queue_;
  bool pumping_ = false;
  std::vector<base::Subscription> subscriptions_;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

// Order of the visible list: server sequence numbers by number, before any
// other id, which go by time and then id.
bool chatLineBefore(const room_media::RoomMessage& a, const room_media::RoomMessage& b);
void sortChatLines(std::vector<room_media::RoomMessage>& lines);

}  // namespace qv::chat
