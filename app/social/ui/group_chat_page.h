// The page of one group conversation (header, call bar, the conversation
// view) and its member panel with the group's management actions by role.
// The page closes itself once when the group ends for the user.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "conversations/conv_friend.h"
#include "safety/ui/safety_menu.h"
#include "social/ui/friend_dialogs.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace qv::conv {
class ChatDocs;
class ConversationRepository;
class ConversationsService;
}  // namespace qv::conv
namespace qv::friends {
struct GroupsState;
}
namespace qv::v2 {
class BlockService;
}

namespace qv::chats {

class ConversationChatView;
class ServerFriendCalls;

const char* roleWord(conv::GroupRole role);

// A yes-or-no question with "Cancel" and an emphasised `button`;
// dismissing it answers no.
QCoro::Task<bool> groupConfirm(QWidget* context, QString title, QString text, QString button,
                               QString key);

// Whether the viewer may remove `member` from the group.
bool canRemoveMember(conv::GroupRole viewer, bool ownRow, conv::GroupRole member);

struct MemberMenuEntry {
  std::string label;
  std::string value;  // "admin", "member", "owner", "remove", "report", "block"
  std::string key;
  bool operator==(const MemberMenuEntry&) const = default;
};
// The menu of another member's row; none for the viewer's own row.
std::vector<MemberMenuEntry> memberMenuEntries(conv::GroupRole viewer, bool ownRow,
                                               const conv::GroupMember& member);

class GroupPanel : public QWidget {
 public:
  GroupPanel(conv::ConversationsService& service, std::string conversationId, IsBlocked isBlocked,
             QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  bool loadingMore() const { return loadingMore_; }
  const std::vector<conv::GroupMember>& pages() const { return pages_; }
  const std::optional<QString>& error() const { return error_; }

  void loadMore();
  void choose(const conv::GroupMember& member, const std::string& value);
  void addFriends();
  void rename();
  void leave();
  void deleteGroup();
  // The target for reporting or blocking a member: the member's last
  // message that is neither a system line nor deleted.
  QCoro::Task<safety_ui::SafetyTarget> target(conv::GroupMember member);

 private:
  void rebuild();
  QWidget* memberRow(const conv::GroupMember& member, const conv::GroupInfo& group,
                     QWidget* parent);
  // Runs one group operation at a time; a second while one runs is dropped.
  void guarded(std::function<QCoro::Task<>()> operation);
  void confirmThen(QString title, QString text, QString button, QString key,
                   std::function<QCoro::Task<>()> operation);

  conv::ConversationsService& service_;
  std::string id_;
  IsBlocked isBlocked_;
  bool busy_ = false;
  bool loadingMore_ = false;
  std::optional<QString> error_;
  std::vector<conv::GroupMember> pages_;
  QVBoxLayout* body_ = nullptr;
  base::Subscription groupsSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

class GroupChatPage : public QWidget {
 public:
  struct Inputs {
    ServerFriendCalls* calls = nullptr;
    conv::ConversationsService* service = nullptr;  // required; outlives the page
    std::string conversationId;
    IsBlocked isBlocked;
    v2::BlockService* blocks = nullptr;
    bool membersShown = false;
    conv::ChatDocs* chatDocs = nullptr;
    // Times the wait after the group vanished; none: the toolkit's timers.
    base::Scheduler* scheduler = nullptr;
  };

  explicit GroupChatPage(Inputs inputs, QWidget* parent = nullptr);
  ~GroupChatPage() override;

  bool closing() const { return closing_; }
  bool membersShown() const { return members_; }
  const std::string& knownName() const { return knownName_; }
  ConversationChatView* view() const { return view_; }
  GroupPanel* panel() const;

  void toggleMembers();
  void startCall();
  void join();

 private:
  void onGroups(const friends::GroupsState& state);
  void onConversation();
  void close(const std::string& text);
  void rebuildHeader();
  void rebuildCallBar();
  void applyView(bool newPanel);
  void run(std::function<QCoro::Task<>()> operation, QString failureKey);

  Inputs in_;
  std::shared_ptr<conv::ConversationRepository> repo_;
  bool members_ = false;
  std::string knownName_ = "the group";
  bool closing_ = false;
  bool vanishing_ = false;
  ConversationChatView* view_ = nullptr;
  GroupPanel* panel_ = nullptr;  // the view owns it
  conv::GroupRole role_ = conv::GroupRole::member;
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* callSlot_ = nullptr;
  QWidget* toggle_ = nullptr;
  QWidget* barSlot_ = nullptr;
  base::TimerHandle vanishTimer_;
  base::Subscription groupsSub_;
  base::Subscription convSub_;
  base::Subscription callSub_;
  base::Subscription joinableSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::chats
