// The add-friend dialog and the friend-picking dialog of the new-group and
// add-members forms. They talk only to the friends and groups repositories
// and show their failures inside themselves.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "conversations/conv_friend.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qv::conv {
class ConversationsService;
}

namespace qv::chats {

using IsBlocked = std::function<bool(const std::string& userId)>;

// The colours of quiet and failing text in the dialogs and the panel.
inline const QColor kQuietText{0xB2, 0xC4, 0xDA};
inline const QColor kErrorText{0xFF, 0x6B, 0x6B};

class AddFriendDialog : public QWidget {
 public:
  explicit AddFriendDialog(conv::ConversationsService& service, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  bool busy() const { return busy_; }
  bool done() const { return done_; }
  const std::optional<QString>& notice() const { return notice_; }
  bool noticeIsError() const { return noticeIsError_; }

  void send();
  void addAnother();

 private:
  void refresh();

  conv::ConversationsService& service_;
  QLineEdit* field_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QWidget* actions_ = nullptr;
  bool busy_ = false;
  bool done_ = false;
  std::optional<QString> notice_;
  bool noticeIsError_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

class PickFriendsDialog : public QWidget {
 public:
  using OnGo =
      std::function<QCoro::Task<conv::GroupInfo>(std::string name, std::vector<std::string> ids)>;
  struct Inputs {
    int baseCount = 1;
    int limit = conv::kDefaultGroupMemberLimit;
    std::string title;
    std::string actionLabel;
    std::vector<conv::ConvFriend> candidates;
    bool asksName = false;
    OnGo onGo;
    // Called with the operation's group when it succeeded while shown.
    std::function<void(conv::GroupInfo)> onDone;
  };

  explicit PickFriendsDialog(Inputs inputs, QWidget* parent = nullptr);

  int count() const { return in_.baseCount + static_cast<int>(picked_.size()); }
  bool ready() const;
  bool busy() const { return busy_; }
  const std::vector<std::string>& picked() const { return picked_; }
  const std::optional<QString>& error() const { return error_; }

  void setPicked(const std::string& userId, bool on);
  void go();

 private:
  void refresh();

  Inputs in_;
  std::vector<std::string> picked_;  // in the order picked
  bool busy_ = false;
  std::optional<QString> error_;
  QLineEdit* name_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  std::vector<std::pair<std::string, QCheckBox*>> rows_;
  QWidget* actions_ = nullptr;
  base::LifetimeGuard guard_;  // last: goes first
};

// Shows the add-friend dialog over the page of `context` until it closes.
QCoro::Task<> showAddFriendDialog(QWidget* context, conv::ConversationsService& service);
// The created group, or none when the dialog was closed otherwise.
QCoro::Task<std::optional<conv::GroupInfo>> showNewGroupDialog(QWidget* context,
                                                               IsBlocked isBlocked,
                                                               conv::ConversationsService& service);
// The updated group, or none.
QCoro::Task<std::optional<conv::GroupInfo>> showAddMembersDialog(
    QWidget* context, conv::GroupInfo group, IsBlocked isBlocked,
    conv::ConversationsService& service);

// The candidates of the add-members form: accepted friends that are not
// loaded members and not blocked, in the friends state's order.
std::vector<conv::ConvFriend> addMemberCandidates(const std::vector<conv::ConvFriend>& accepted,
                                                  const conv::GroupInfo& group,
                                                  const IsBlocked& isBlocked);

}  // namespace qv::chats
