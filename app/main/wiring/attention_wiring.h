#pragma once
// Desktop attention while the window is in the background: a missed friend
// call, a new message and a new friend request raise a desktop notification
// (silent during a friend call), and the taskbar badge shows the unread
// count. The rules are plain functions so they are tested without peers.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/subscription.h"

namespace qv::calls {
struct CallEnd;
}
namespace qv::conv {
class ConversationsService;
struct ConvNewMessage;
}  // namespace qv::conv
namespace qv::chats {
class FriendsSession;
}

namespace qv::app {

struct AttentionAlert {
  std::string title;
  std::string body;
  bool operator==(const AttentionAlert&) const = default;
};

// What a message needs to decide on its alert.
struct AttentionMessage {
  std::string conversationId;
  std::string senderId;
  std::string senderName;
  std::string text;
  bool system = false;
  bool deleted = false;
  std::optional<std::string> groupName;  // a group conversation
};

// None for system or deleted messages, own messages, blocked senders and
// muted conversations. A sender name that is only the sender's id is no
// name: `nameOf` (the friends list) gives the person's own, if it can.
std::optional<AttentionAlert> messageAlert(
    const AttentionMessage& message, const std::optional<std::string>& myUserId,
    const std::function<bool(const std::string&)>& blocked, const std::set<std::string>& muted,
    const std::function<std::optional<std::string>(const std::string&)>& nameOf = {});

struct IncomingRequest {
  std::string userId;
  std::string name;
};
// Alerts for requests not known before and not from blocked senders.
std::vector<AttentionAlert> friendRequestAlerts(
    const std::set<std::string>& known, const std::vector<IncomingRequest>& incoming,
    const std::function<bool(const std::string&)>& blocked);

class AttentionWiring {
 public:
  struct Context {
    // The desktop client: badge and notification (fire and forget).
    std::function<void(int count)> setBadge;
    std::function<void(const AttentionAlert& alert, bool silent)> notify;
    // Resumed, or not reported yet.
    std::function<bool()> inForeground;
    // A friend call's phase is not idle.
    std::function<bool()> callInProgress;
    std::function<bool(const std::string& userId)> isBlocked;
    std::function<std::set<std::string>()> mutedConversations;
    chats::FriendsSession* friends = nullptr;
    // The ends of friend calls; none until friend calls are wired.
    std::function<base::Subscription(std::function<void(const calls::CallEnd&)>)> callEnds;
  };

  explicit AttentionWiring(Context context);
  ~AttentionWiring();
  AttentionWiring(const AttentionWiring&) = delete;
  AttentionWiring& operator=(const AttentionWiring&) = delete;

  // Nothing while in the foreground; silent during a friend call.
  void alert(const AttentionAlert& alert);
  void missedCall(const calls::CallEnd& end);
  void stop();

 private:
  void attachService();
  void alertMessage(conv::ConversationsService& service, const conv::ConvNewMessage& message);
  void friendsChanged(conv::ConversationsService& service);
  std::function<bool(const std::string&)> blocked() const;

  Context context_;
  conv::ConversationsService* service_ = nullptr;
  std::set<std::string> knownRequests_;
  std::vector<base::Subscription> subscriptions_;
  bool stopped_ = false;
};

}  // namespace qv::app
