// The open chats as rows of the home rail: one per open key whose group
// or accepted, unblocked friend is known, in the order they were opened.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "conversations/conv_friend.h"
#include "conversations/conversations_service.h"
#include "social/ui/presence_dot.h"

namespace qv::friends {
struct FriendsState;
struct GroupsState;
}  // namespace qv::friends
namespace qv::v2 {
class BlockService;
}

namespace qv::chats {

class FriendsSession;
class OpenChats;

struct OpenChatItem {
  std::string key;  // the open-chat key
  std::string title;
  bool group = false;
  int memberCount = 0;  // groups only
  SidebarPresence presence = SidebarPresence::offline;
  int unread = 0;
  bool operator==(const OpenChatItem&) const = default;
};

using IsUserBlocked = std::function<bool(const std::string& userId)>;

// Keys without a group or a shown friend give no row and stay open.
std::vector<OpenChatItem> openChatRows(const std::vector<std::string>& keys,
                                       const friends::GroupsState& groups,
                                       const friends::FriendsState& friends,
                                       const conv::UnreadMap& unread,
                                       const IsUserBlocked& isBlocked);

class OpenChatsList : public QWidget {
 public:
  using RowAction = std::function<void(const OpenChatItem&)>;
  // Builds the widget that shows the rows (the rail's open-chat rows);
  // none gives a plain list.
  using RowsView = std::function<QWidget*(std::vector<OpenChatItem> rows, RowAction onOpen,
                                          RowAction onClose, QWidget* parent)>;

  struct Deps {
    FriendsSession* session = nullptr;  // required
    OpenChats* openChats = nullptr;     // required
    std::function<void(const conv::ConvFriend&)> onOpenChat;
    std::function<void(const conv::GroupInfo&)> onOpenGroup;
    IsUserBlocked isBlocked;
    v2::BlockService* blocks = nullptr;  // optional
    RowsView rowsView;
  };

  explicit OpenChatsList(Deps deps, QWidget* parent = nullptr);
  ~OpenChatsList() override;

  const std::vector<OpenChatItem>& rows() const { return rows_; }
  void openRow(const OpenChatItem& row);
  void closeRow(const OpenChatItem& row);

 private:
  void follow();
  void rebuild();

  Deps deps_;
  conv::ConversationsService* followed_ = nullptr;
  std::vector<OpenChatItem> rows_;
  QWidget* view_ = nullptr;
  base::Subscription sessionSub_, openSub_, blocksSub_, groupsSub_, friendsSub_, unreadSub_;
};

}  // namespace qv::chats
