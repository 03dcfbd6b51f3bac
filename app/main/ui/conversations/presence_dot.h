// A friend's presence as a 12 by 12 dot: green online, amber away, grey
// offline.
#pragma once

#include <QColor>
#include <QWidget>

#include "conversations/conv_friend.h"

namespace qv::chats {

// In rail order; a friend's presence maps by name.
enum class SidebarPresence { online, away, offline };

SidebarPresence sidebarPresenceOf(conv::PresenceState presence);
QColor presenceColor(SidebarPresence presence);

class PresenceDot : public QWidget {
 public:
  explicit PresenceDot(conv::PresenceState presence, QWidget* parent = nullptr);
  explicit PresenceDot(SidebarPresence presence, QWidget* parent = nullptr);
  SidebarPresence presence() const { return presence_; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SidebarPresence presence_;
};

}  // namespace qv::chats
