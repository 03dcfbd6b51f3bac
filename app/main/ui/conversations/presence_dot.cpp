/*
 * Turns a presence state into a colour and paints it as a round dot of 12 by 12 pixels. The
 * constructor taking a conversation state converts it and delegates to the other, which keeps the
 * result for painting.
 */
#include "main/ui/conversations/presence_dot.h"

#include <QPainter>

namespace qv::chats {

SidebarPresence sidebarPresenceOf(conv::PresenceState presence) {
  // With no default label, a compiler can warn when a new state is left out; a value matching no
  // case ends up offline.
  switch (presence) {
    case conv::PresenceState::online:
      return SidebarPresence::online;
    case conv::PresenceState::away:
      return SidebarPresence::away;
    case conv::PresenceState::offline:
      break;
  }
  return SidebarPresence::offline;
}

QColor presenceColor(SidebarPresence presence) {
  switch (presence) {
    case SidebarPresence::online:
      return QColor(0x3D, 0xDC, 0x84);
    case SidebarPresence::away:
      return QColor(0xFF, 0xB3, 0x00);
    case SidebarPresence::offline:
      break;
  }
  return QColor(0x6B, 0x7A, 0x8C);
}

PresenceDot::PresenceDot(conv::PresenceState presence, QWidget* parent)
    : PresenceDot(sidebarPresenceOf(presence), parent) {}

PresenceDot::PresenceDot(SidebarPresence presence, QWidget* parent)
    : QWidget(parent), presence_(presence) {
  setFixedSize(12, 12);
}

void PresenceDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(presenceColor(presence_));
  painter.drawEllipse(QRectF(0, 0, 12, 12));
}

}  // namespace qv::chats
