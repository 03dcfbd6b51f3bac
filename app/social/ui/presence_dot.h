// A friend's presence as the sidebar draws it: the sidebar's dot and
// presence values, reached from the conversations layer's presence.
#pragma once

#include "conversations/conv_friend.h"
#include "sidebar/ui/sidebar_widgets.h"

namespace qv::chats {

using sidebar::presenceColor;
using sidebar::PresenceDot;
using sidebar::SidebarPresence;

SidebarPresence sidebarPresenceOf(conv::PresenceState presence);

}  // namespace qv::chats
