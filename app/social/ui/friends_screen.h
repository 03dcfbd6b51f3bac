// The friends page: friends, groups, pending requests and blocked people in
// tabs, with the actions on them. It owns no data: everything comes from the
// conversations service, the block list and the open chats.
#pragma once

#include <QCoroTask>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "conversations/conv_friend.h"
#include "conversations/conversations_service.h"
#include "social/friends_session.h"
#include "social/ui/friend_dialogs.h"

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace qv::conv {
class ChatDocs;
}
namespace qv::v2 {
class BlockService;
struct BlockedPerson;
}  // namespace qv::v2

namespace qv::chats {

class OpenChats;
class ServerFriendCalls;

struct CallNavigation {
  // "chat:" followed by the chat key.
  static std::string chatRouteName(const std::string& key) { return "chat:" + key; }
};

// The friends and groups tabs' rows: fixed head widgets, then rows of one
// height built only once they scroll into view.
class LazyList : public QScrollArea {
 public:
  using RowBuilder = std::function<QWidget*(int index, QWidget* parent)>;
  explicit LazyList(QWidget* parent = nullptr);
  void setItems(std::vector<QWidget*> head, int rows, int rowHeight, RowBuilder build);
  int builtRows() const { return static_cast<int>(built_.size()); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void place();
  void fill();

  QWidget* content_;
  std::vector<QWidget*> head_;
  std::vector<std::pair<int, QWidget*>> built_;
  int rows_ = 0;
  int rowHeight_ = 48;
  int headHeight_ = 0;
  RowBuilder build_;
};

class FriendsList : public QWidget {
 public:
  enum class Tab { friends, groups, pending, blocked };
  struct Deps {
    conv::ConversationsService* service = nullptr;  // required; outlives the list
    ServerFriendCalls* calls = nullptr;
    IsBlocked isBlocked;
    v2::BlockService* blocks = nullptr;
    OpenChats* openChats = nullptr;
    // The chat key of the call in progress; none without one.
    std::function<std::optional<std::string>()> callChatKey;
    std::function<void()> closeMainPage;
    conv::ChatDocs* chatDocs = nullptr;
    base::Scheduler* scheduler = nullptr;  // the accept wait; none: the toolkit's timers
  };
  static constexpr std::chrono::milliseconds kAcceptWait{8000};

  explicit FriendsList(Deps deps, QWidget* parent = nullptr);
  ~FriendsList() override;

  conv::ConversationsService* service() const { return d_.service; }
  Tab tab() const { return tab_; }
  void selectTab(Tab tab);
  QLineEdit* friendsSearch() const { return friendsSearch_; }
  QLineEdit* groupsSearch() const { return groupsSearch_; }
  void refresh();

  void open(const conv::ConvFriend& person);
  void openGroup(const conv::GroupInfo& group, bool members = false);
  void startCall(const conv::ConvFriend& person);
  void removeWithConfirm(const conv::ConvFriend& person);
  void acceptAndOpen(const std::string& userId);
  void leaveGroup(const conv::GroupInfo& group);
  void unblock(const v2::BlockedPerson& person, bool addFriend);
  void newGroup();
  void addFriend();
  void choosePerson(const conv::ConvFriend& person, const std::string& value);

 private:
  struct Derived {
    std::vector<conv::ConvFriend> incoming, accepted, outgoing;
  };
  Derived derive() const;
  void buildTabRow(const Derived& lists);
  void buildFriendsTab(const Derived& lists);
  void buildGroupsTab();
  void buildPendingTab(const Derived& lists);
  void buildBlockedTab();
  QWidget* friendRow(const conv::ConvFriend& person, const conv::UnreadMap& unread,
                     QWidget* parent);
  QWidget* groupRow(const conv::GroupInfo& group, const conv::UnreadMap& unread, QWidget* parent);
  QWidget* personMenu(const conv::ConvFriend& person, bool isFriend, QWidget* parent);
  QWidget* searchBox(QLineEdit* field, const QString& clearKey);
  bool returnToCall(const std::string& key);
  void snack(const QString& text);
  // Runs a request; a conversations error becomes the snack bar
  // "The request could not be sent". True when it completed.
  QCoro::Task<bool> request(std::function<QCoro::Task<>()> operation, base::LifetimeToken alive);
  void pushChat(const std::string& key, std::function<QWidget*(QWidget*)> page);

  Deps d_;
  Tab tab_ = Tab::friends;
  std::optional<Tab> shownTab_;
  QWidget* tabRow_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QLineEdit* friendsSearch_ = nullptr;
  QLineEdit* groupsSearch_ = nullptr;
  QWidget* friendsSearchBox_ = nullptr;
  QWidget* groupsSearchBox_ = nullptr;
  std::vector<base::Subscription> subs_;
  struct AcceptWait;
  std::vector<std::shared_ptr<AcceptWait>> waits_;
  base::LifetimeGuard guard_;  // last: goes first
};

class SignInFriendsPrompt : public QWidget {
 public:
  explicit SignInFriendsPrompt(std::function<void()> signIn, QWidget* parent = nullptr);
};

class FriendsScreen : public QWidget {
 public:
  struct Inputs {
    OpenChats* openChats = nullptr;
    std::function<std::optional<std::string>()> callChatKey;
    std::function<void()> closeMainPage;
    FriendsSession* session = nullptr;                                 // required
    base::ValueNotifier<FriendsAvailability>* availability = nullptr;  // required
    std::function<void()> signIn;
    ServerFriendCalls* calls = nullptr;
    IsBlocked isBlocked;
    v2::BlockService* blocks = nullptr;
    conv::ChatDocs* chatDocs = nullptr;
    base::Scheduler* scheduler = nullptr;
  };

  explicit FriendsScreen(Inputs inputs, QWidget* parent = nullptr);
  ~FriendsScreen() override;

  FriendsList* list() const { return list_; }

 private:
  void rebuild();

  Inputs in_;
  QVBoxLayout* body_ = nullptr;
  QWidget* shown_ = nullptr;
  FriendsList* list_ = nullptr;
  base::Subscription availabilitySub_;
  base::Subscription sessionSub_;
  base::Subscription blocksSub_;
};

}  // namespace qv::chats
