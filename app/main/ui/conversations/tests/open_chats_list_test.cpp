// The rail's open-chat rows and the presence dot.
#include <gtest/gtest.h>

#include <QImage>

#include "friends/friends_repository.h"
#include "main/ui/conversations/open_chats_list.h"
#include "main/ui/conversations/presence_dot.h"

namespace qv::chats {
namespace {

using conv::FriendshipState;
using conv::PresenceState;

// Defaults to an accepted friend who is online, so a test names just what differs; the name is
// "N-" plus the id.
conv::ConvFriend person(std::string id, std::string conv,
                        FriendshipState state = FriendshipState::accepted,
                        PresenceState presence = PresenceState::online) {
  return {.userId = id, .name = "N-" + id, .state = state, .presence = presence, .convId = conv};
}

// Each id left out fails for its own reason: "g:gone" has no group, cy's friendship is still
// incoming, dee has no conversation, eve is blocked and nobody is no friend at all. The rows keep
// the order of the ids passed in.
TEST(OpenChatRows, OnlyKnownGroupsAndShownFriendsInOrder) {
  friends::FriendsState friendsState;
  friendsState.friends = {person("ann", "d-ann", FriendshipState::accepted, PresenceState::away),
                          person("bob", "d-bob"), person("cy", "d-cy", FriendshipState::incoming),
                          person("dee", ""), person("eve", "d-eve")};
  friends::GroupsState groups;
  conv::GroupInfo crew;
  crew.id = "c1";
  crew.name = "Crew";
  crew.memberCount = 5;
  groups.groups = {crew};
  const conv::UnreadMap unread = {{"d-ann", 2}, {"c1", 7}};
  auto blocked = [](const std::string& id) { return id == "eve"; };

  const auto rows = openChatRows({"g:c1", "ann", "g:gone", "bob", "cy", "dee", "eve", "nobody"},
                                 groups, friendsState, unread, blocked);
  // Unread counts go by conversation id, "d-ann" or the bare "c1" without its "g:"; bob has no
  // entry and gets 0.
  const std::vector<OpenChatItem> expected = {
      {"g:c1", "Crew", true, 5, SidebarPresence::offline, 7},
      {"ann", "N-ann", false, 0, SidebarPresence::away, 2},
      {"bob", "N-bob", false, 0, SidebarPresence::online, 0},
  };
  EXPECT_EQ(rows, expected);
}

TEST(PresenceDot, PaintsTheColourOfThePresence) {
  const std::pair<PresenceState, QRgb> cases[] = {
      {PresenceState::online, qRgb(0x3D, 0xDC, 0x84)},
      {PresenceState::away, qRgb(0xFF, 0xB3, 0x00)},
      {PresenceState::offline, qRgb(0x6B, 0x7A, 0x8C)},
  };
  for (const auto& [presence, colour] : cases) {
    PresenceDot dot(presence);
    EXPECT_EQ(dot.size(), QSize(12, 12));
    const QImage image = dot.grab().toImage();
    // Samples the middle of the 12 by 12 dot, well away from its round edge.
    EXPECT_EQ(image.pixel(6, 6), colour);
    EXPECT_EQ(qAlpha(image.pixel(6, 6)), 255);
  }
}

}  // namespace
}  // namespace qv::chats
