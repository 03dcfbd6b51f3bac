/*
 * Turns the open-chat keys into rows and keeps one child widget showing them. A change in the
 * session, the open chats, the blocks or the followed service's groups, friends or unread counts
 * runs rebuild(), which first lets follow() move its subscriptions to the session's current
 * service, then computes the rows afresh and replaces the widget if they differ. Without a service
 * there are no rows. A click hands back a copy of its row, and openRow() looks the group or friend
 * up again by key.
 */
#include "social/ui/open_chats_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "friends/friends_repository.h"
#include "safety/block_service.h"
#include "social/friends_session.h"
#include "social/open_chats.h"

namespace qv::chats {
namespace {

// A conversation with no entry in the map counts as having nothing unread.
int unreadOf(const conv::UnreadMap& unread, const std::string& conversationId) {
  for (const auto& [id, count] : unread) {
    if (id == conversationId) return count;
  }
  return 0;
}

// The rows when no rail view is given: title, unread and a close button.
QWidget* plainRows(std::vector<OpenChatItem> rows, OpenChatsList::RowAction onOpen,
                   OpenChatsList::RowAction onClose, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (const auto& row : rows) {
    auto* line = new QWidget(box);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(4, 2, 4, 2);
    if (!row.group) h->addWidget(new PresenceDot(row.presence, line));
    QString text = QString::fromStdString(row.title);
    if (row.unread > 0) text += QStringLiteral(" (%1)").arg(row.unread);
    auto* open = new QPushButton(text, line);
    open->setFlat(true);
    open->setObjectName(QString::fromStdString("open-chat-" + row.key));
    // The row is captured by value: the loop's reference points into a vector that is gone once
    // this function returns.
    QObject::connect(open, &QPushButton::clicked, line, [onOpen, row] { onOpen(row); });
    h->addWidget(open, 1);
    auto* close = new QToolButton(line);
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Close chat"));
    close->setObjectName(QString::fromStdString("open-chat-close-" + row.key));
    QObject::connect(close, &QToolButton::clicked, line, [onClose, row] { onClose(row); });
    h->addWidget(close);
    layout->addWidget(line);
  }
  return box;
}

}  // namespace

std::vector<OpenChatItem> openChatRows(const std::vector<std::string>& keys,
                                       const friends::GroupsState& groups,
                                       const friends::FriendsState& friends,
                                       const conv::UnreadMap& unread,
                                       const IsUserBlocked& isBlocked) {
  std::vector<OpenChatItem> rows;
  for (const auto& key : keys) {
    if (OpenChats::isGroupKey(key)) {
      const auto group = groups.byId(OpenChats::convOfGroupKey(key));
      if (!group) continue;
      rows.push_back({.key = key,
                      .title = group->name,
                      .group = true,
                      .memberCount = group->memberCount,
                      .presence = SidebarPresence::offline,
                      .unread = unreadOf(unread, group->id)});
      continue;
    }
    const auto person = friends.byUserId(key);
    // An empty isBlocked hides nobody. The conversation id must be there because the unread count
    // is looked up by it.
    if (!person || person->state != conv::FriendshipState::accepted || person->convId.empty() ||
        (isBlocked && isBlocked(key)))
      continue;
    rows.push_back({.key = key,
                    .title = person->name,
                    .group = false,
                    .memberCount = 0,
                    .presence = sidebarPresenceOf(person->presence),
                    .unread = unreadOf(unread, person->convId)});
  }
  return rows;
}

OpenChatsList::OpenChatsList(Deps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  // The fallback and the layout have to be in place before the rebuild() below, which calls
  // rowsView unchecked and adds its widget to the layout.
  if (!deps_.rowsView) deps_.rowsView = plainRows;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sessionSub_ = deps_.session->listen([this] { rebuild(); });
  openSub_ = deps_.openChats->listen([this] { rebuild(); });
  if (deps_.blocks) blocksSub_ = deps_.blocks->changes().subscribe([this] { rebuild(); });
  rebuild();
}

OpenChatsList::~OpenChatsList() = default;

// The session clears its service before disposing of it, so following
// the session's current one never touches a service that is going.
void OpenChatsList::follow() {
  auto* service = deps_.session->service();
  // Runs on each rebuild, so it subscribes only when the service has changed; the old
  // subscriptions are reset even when there is no new service.
  if (service != followed_) {
    followed_ = service;
    groupsSub_ = {};
    friendsSub_ = {};
    unreadSub_ = {};
    if (service) {
      groupsSub_ = service->groups().changes().subscribe([this](const auto&) { rebuild(); });
      friendsSub_ = service->friends().changes().subscribe([this](const auto&) { rebuild(); });
      unreadSub_ = service->unreadChanges().subscribe([this](const auto&) { rebuild(); });
    }
  }
}

void OpenChatsList::rebuild() {
  follow();
  std::vector<OpenChatItem> rows;
  if (followed_) {
    rows = openChatRows(deps_.openChats->ids(), followed_->groups().state(),
                        followed_->friends().state(), followed_->unreadByConversation(),
                        deps_.isBlocked);
  }
  // The test of view_ lets the first run build a view even when there are no rows, as both lists
  // are then empty and equal.
  if (rows == rows_ && view_) return;
  rows_ = std::move(rows);
  // A click on a row's own button can lead here, so the old view must outlive the running signal.
  if (view_) view_->deleteLater();
  view_ = deps_.rowsView(
      rows_, [this](const OpenChatItem& row) { openRow(row); },
      [this](const OpenChatItem& row) { closeRow(row); }, this);
  layout()->addWidget(view_);
}

// The row may be older than the current state, so a group or friend that has since gone opens
// nothing.
void OpenChatsList::openRow(const OpenChatItem& row) {
  follow();
  if (!followed_) return;
  if (row.group) {
    if (auto group = followed_->groups().byId(OpenChats::convOfGroupKey(row.key));
        group && deps_.onOpenGroup)
      deps_.onOpenGroup(*group);
    return;
  }
  if (auto person = followed_->friends().state().byUserId(row.key); person && deps_.onOpenChat)
    deps_.onOpenChat(*person);
}

// The row itself goes with the rebuild that follows the change of the open chats.
void OpenChatsList::closeRow(const OpenChatItem& row) {
  deps_.openChats->close(row.key);
}

}  // namespace qv::chats
