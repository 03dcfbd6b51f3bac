// The rail's open-chat rows and the presence dot.
#include <gtest/gtest.h>

#include <QImage>

#include "conversations/conversations_service.h"
#include "conversations/testing/conv_world.h"
#include "friends/friends_repository.h"
#include "social/friends_session.h"
#include "social/open_chats.h"
#include "social/testing/friend_calls_fakes.h"
#include "social/ui/open_chats_list.h"
#include "social/ui/presence_dot.h"

namespace qv::chats {
namespace {

using conv::FriendshipState;
using conv::PresenceState;

// By default an accepted friend who is online. The "N-" prefix keeps name and id apart, so a row
// that showed the id as its name would fail.
conv::ConvFriend person(std::string id, std::string conv,
                        FriendshipState state = FriendshipState::accepted,
                        PresenceState presence = PresenceState::online) {
  return {.userId = id, .name = "N-" + id, .state = state, .presence = presence, .convId = conv};
}

// Eight keys go in and three rows come out. Dropped are a group that is not known, a friend still
// in state incoming, one without a conversation, a blocked one and an id that is no friend.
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
  // Unread counts are keyed by conversation: "d-ann" for a friend, and the bare group id "c1"
  // without the "g:" of the open-chat key.
  const conv::UnreadMap unread = {{"d-ann", 2}, {"c1", 7}};
  // Gets the user id, not the conversation id.
  auto blocked = [](const std::string& id) { return id == "eve"; };

  const auto rows = openChatRows({"g:c1", "ann", "g:gone", "bob", "cy", "dee", "eve", "nobody"},
                                 groups, friendsState, unread, blocked);
  // Rows follow the order of the keys, so the group comes first. A group has its member count and
  // reads as offline; a friend has count 0. Bob has no unread entry and gets 0.
  const std::vector<OpenChatItem> expected = {
      {"g:c1", "Crew", true, 5, SidebarPresence::offline, 7},
      {"ann", "N-ann", false, 0, SidebarPresence::away, 2},
      {"bob", "N-bob", false, 0, SidebarPresence::online, 0},
  };
  EXPECT_EQ(rows, expected);
}

// Samples the centre of the 12 by 12 dot, away from its rim, where smoothing could mix the colour
// with the background.
TEST(PresenceDot, PaintsTheColourOfTheFriendsPresence) {
  const std::pair<PresenceState, QRgb> cases[] = {
      {PresenceState::online, qRgb(0x4C, 0xC3, 0x8A)},
      {PresenceState::away, qRgb(0xF5, 0xA6, 0x23)},
      {PresenceState::offline, qRgb(0x8A, 0x94, 0xA3)},
  };
  for (const auto& [presence, colour] : cases) {
    PresenceDot dot(sidebarPresenceOf(presence));
    EXPECT_EQ(dot.size(), QSize(12, 12));
    const QImage image = dot.grab().toImage();
    EXPECT_EQ(image.pixel(6, 6), colour);
    EXPECT_EQ(qAlpha(image.pixel(6, 6)), 255);
  }
}

// Follows one list through a session's life: before binding, after a snapshot, on new unread
// counts, when a group goes, on closing a row and after unbinding.
TEST(OpenChatsList, FollowsTheSessionAndItsRepositories) {
  using proto::ProtoStr;
  // Declared first so that it outlives the session, which uses its scheduler and clock.
  conv::testing::ConvWorld w;
  w.community.selfId = "me";
  // Presence 2 must come out as away in the row.
  w.community.friends = {proto::Friend{.userId = ProtoStr::of("ann"),
                                       .name = ProtoStr::of("Ann"),
                                       .presence = 2,
                                       .convId = ProtoStr::of("d-ann")}};
  w.community.groups["g1"] = {
      .id = "g1", .name = "Crew", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  testing::MemoryPlainStore plain;
  FriendsSession session(plain, w.scheduler, w.clock());
  OpenChats chats(plain);
  // Keys can be opened before anything is known about them. "zed" matches no friend, so it never
  // gets a row but stays among the open ids.
  chats.open("g:g1");
  chats.open("ann");
  chats.open("zed");

  std::vector<std::string> opened;
  OpenChatsList list({.session = &session,
                      .openChats = &chats,
                      .onOpenChat = [&](const conv::ConvFriend& f) { opened.push_back(f.userId); },
                      .onOpenGroup = [&](const conv::GroupInfo& g) { opened.push_back(g.id); }});
  EXPECT_TRUE(list.rows().empty());  // no service yet

  w.run(session.bind("me", w.client.get()));
  w.community.pushSnapshot();
  w.settle();
  ASSERT_EQ(list.rows().size(), 2u);
  EXPECT_EQ(list.rows()[0].key, "g:g1");
  EXPECT_EQ(list.rows()[1].presence, SidebarPresence::away);

  // The row finds its count through the friend's conversation id, and the list must pick up the
  // change by itself.
  w.community.pushReadState("d-ann", 0, 5);
  w.settle();
  EXPECT_EQ(list.rows()[1].unread, 5);

  // A friend's row calls onOpenChat and a group's row onOpenGroup, which gets the bare "g1" and
  // not the key "g:g1".
  list.openRow(list.rows()[1]);
  list.openRow(list.rows()[0]);
  EXPECT_EQ(opened, (std::vector<std::string>{"ann", "g1"}));

  // A group that is gone leaves the rail; its key stays open.
  w.community.pushGroupGone("g1", 1);
  w.settle();
  ASSERT_EQ(list.rows().size(), 1u);
  EXPECT_EQ(list.rows()[0].key, "ann");
  EXPECT_EQ(chats.ids().front(), "g:g1");

  // Closing a row removes its key from the open chats, and the others keep their order. No row is
  // left, as neither remaining key has a known group or friend.
  list.closeRow(list.rows()[0]);
  EXPECT_EQ(chats.ids(), (std::vector<std::string>{"g:g1", "zed"}));
  EXPECT_TRUE(list.rows().empty());

  w.run(session.bind(std::nullopt, nullptr));
  EXPECT_TRUE(list.rows().empty());
  // Run to its end while the world, whose scheduler the session uses, still exists.
  w.run(session.dispose());
}

}  // namespace
}  // namespace qv::chats
