// The page of one direct conversation: the friend's name and presence, the
// call button, the person menu (report, block, mute, safety number,
// remove) and the conversation view. It closes itself once when the
// friendship ends or the friend is blocked.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "conversations/conv_friend.h"
#include "safety/ui/safety_menu.h"

class QLabel;
class QMenu;
class QToolButton;

namespace qv::conv {
class ChatDocs;
class ConversationsService;
}  // namespace qv::conv
namespace qv::room_media {
class KeyChangeTracker;
}
namespace qv::v2 {
class BlockService;
}

namespace qv::chats {

class ConversationChatView;
class ServerFriendCalls;

// The target for reporting or blocking a friend: the newest message the
// friend sent in the conversation, if any, after loading it.
QCoro::Task<safety_ui::SafetyTarget> friendSafetyTarget(conv::ConversationsService& service,
                                                        conv::ConvFriend person);

class ConversationChatPage : public QWidget {
 public:
  static constexpr const char* kFallbackName = "This person";

  struct Inputs {
    conv::ConversationsService* service = nullptr;  // required; outlives the page
    std::string friendUserId;
    ServerFriendCalls* calls = nullptr;
    std::function<bool(const std::string& userId)> isBlocked;
    v2::BlockService* blocks = nullptr;
    conv::ChatDocs* chatDocs = nullptr;  // none while not attached
    // Loads the friends' key record (once per process); none: nothing to load.
    std::function<QCoro::Task<>()> loadFriendKeys;
    room_media::KeyChangeTracker* keys = nullptr;  // none: the process's tracker
  };

  explicit ConversationChatPage(Inputs inputs, QWidget* parent = nullptr);
  ~ConversationChatPage() override;

  bool closed() const { return closed_; }
  const std::string& knownName() const { return knownName_; }
  ConversationChatView* view() const { return view_; }
  QWidget* callButton() const;

  // The person menu as it opens now; the caller owns it.
  QMenu* buildPersonMenu();
  void choose(const QString& value);
  void showSafetyNumber();
  void startCall();

 private:
  std::optional<conv::ConvFriend> person() const;
  void check();
  void buildCallButton();

  Inputs in_;
  std::string knownName_ = kFallbackName;
  bool closed_ = false;
  std::string conversationId_;
  ConversationChatView* view_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* dotSlot_ = nullptr;
  QWidget* callSlot_ = nullptr;
  QWidget* callScope_ = nullptr;
  base::Subscription friendsSub_;
  base::Subscription blocksSub_;
  base::Subscription callSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::chats
