/*
 * Maps the conversations layer's presence to the sidebar's; a value that none of the cases names
 * also becomes offline.
 */
#include "social/ui/presence_dot.h"

namespace qv::chats {

SidebarPresence sidebarPresenceOf(conv::PresenceState presence) {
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

}  // namespace qv::chats
