// The small views of conversations and friends in the sidebar: presence
// dot, unread badge, open-chat rows, the friends screen's rows, and the
// scope that carries the unread friends' count to the rail.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "base/value_notifier.h"

namespace qv::sidebar {

enum class SidebarPresence { online, away, offline };

// Green online, amber away, grey offline.
QColor presenceColor(SidebarPresence presence);

struct OpenChatEntry {
  std::string id;  // "g:" + conversation id for a group, else the friend's user id
  std::string title;
  bool isGroup = false;
  int memberCount = 0;
  SidebarPresence presence = SidebarPresence::offline;
  int unread = 0;
  bool operator==(const OpenChatEntry&) const = default;
};

using UnreadCount = base::ValueNotifier<int>;

// A round dot 12 across in the presence's colour.
class PresenceDot : public QWidget {
 public:
  explicit PresenceDot(SidebarPresence presence, QWidget* parent = nullptr);
  SidebarPresence presence() const { return presence_; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SidebarPresence presence_;
};

// A red pill with the count ("99+" from 100); spoken as the exact count.
class SidebarUnreadBadge : public QLabel {
 public:
  explicit SidebarUnreadBadge(int count, QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 0;
};

class OpenChatRow : public QAbstractButton {
 public:
  OpenChatRow(OpenChatEntry entry, std::function<void()> onOpen, std::function<void()> onClose,
              QWidget* parent = nullptr);
  const OpenChatEntry& entry() const { return entry_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  OpenChatEntry entry_;
};

// The open chats under the Friends tile; no size at all without entries.
class SidebarOpenChats : public QWidget {
 public:
  using EntryAction = std::function<void(const OpenChatEntry&)>;
  SidebarOpenChats(std::vector<OpenChatEntry> entries, EntryAction onOpen, EntryAction onClose,
                   QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  bool empty_;
};

// A row of the friends screen; `actions` (taken) sits at its end.
class SidebarFriendTile : public QAbstractButton {
 public:
  SidebarFriendTile(std::string userId, std::string name, SidebarPresence presence, int unread,
                    std::function<void()> onTap, QWidget* actions = nullptr,
                    QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SidebarGroupTile : public QAbstractButton {
 public:
  SidebarGroupTile(std::string conversationId, std::string name, int memberCount, int unread,
                   std::function<void()> onTap, QWidget* actions = nullptr,
                   QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The count of unread friends' messages for everything under `scope`.
struct FriendsUnreadScope {
  static void attach(QWidget* scope, UnreadCount* count);
  // The nearest scope's count, or null; callers listen to it themselves.
  static UnreadCount* maybeOf(const QWidget* context);
};

}  // namespace qv::sidebar
