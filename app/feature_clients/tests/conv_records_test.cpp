/*
 * Converts decoded wire records into the values of the conversation model and compares each result
 * with an expected one. A test builds a proto struct with designated initializers, passes it to a
 * free conversion function and checks the returned fields. Fields left out of the initializer keep
 * the struct's defaults, which is how the absent optionals arise. No port, server or shared
 * fixture is involved, so the tests do not depend on their order. The cases fix the fallbacks:
 * unknown codes, missing or empty lists, deleted messages and repeated names.
 */
#include <gtest/gtest.h>

#include "feature_clients/conv_records.h"
#include "v2_client/testing/wire_str.h"

namespace qv::v2 {
namespace {

using proto::Bytes;
using proto::List;
using proto::ProtoStr;

// The rows change only `kind` and `deleted`, so a failing row points at the handling of one of
// these two fields.
TEST(StoredMessageConversion, KindDeletionAndDefaults) {
  struct Case {
    const char* name;
    std::optional<uint8_t> kind;
    std::optional<bool> deleted;
    conv::MessageKind expectKind;
    bool expectPayload;
  };
  // Kind 1 gives a system message, while 0, 2 and an absent kind end as text. A number without a
  // meaning of its own must therefore convert and not fail.
  const Case cases[] = {
      {"kind 1 is a system notice", 1, std::nullopt, conv::MessageKind::system, true},
      {"kind 0", 0, std::nullopt, conv::MessageKind::text, true},
      {"kind 2", 2, std::nullopt, conv::MessageKind::text, true},
      {"no kind", std::nullopt, std::nullopt, conv::MessageKind::text, true},
      {"deleted keeps no payload", std::nullopt, true, conv::MessageKind::text, false},
      {"deleted false", std::nullopt, false, conv::MessageKind::text, true},
  };
  for (const auto& c : cases) {
    // The payload is filled in for each row, the deleted one too. An empty result there can come
    // only from the conversion dropping it.
    const proto::StoredMsg wire{.id = 9,
                                .senderId = s("u1"),
                                .senderName = s("Ann"),
                                .clientMsgId = s("c9"),
                                .sentAt = 77,
                                .payload = Bytes::copyOf("still here"),
                                .kind = c.kind,
                                .editedAt = std::nullopt,
                                .deleted = c.deleted};
    const conv::ChatMessage m = chatMessageOf(wire);
    EXPECT_EQ(m.kind, c.expectKind) << c.name;
    EXPECT_EQ(m.payload.empty(), !c.expectPayload) << c.name;
    // An absent flag and an explicit false both read as not deleted.
    EXPECT_EQ(m.deleted, c.deleted.value_or(false)) << c.name;
    EXPECT_EQ(m.id, 9);
    EXPECT_EQ(m.sentAt, 77);
    // Nothing set in the record feeds modEventId, so it has to come out as 0.
    EXPECT_EQ(m.modEventId, 0);
    EXPECT_EQ(m.editedAt, std::nullopt);
  }
  // The loop covers only an absent editedAt; here it is present and has to pass through unchanged.
  const proto::StoredMsg edited{.id = 1, .editedAt = 5};
  EXPECT_EQ(chatMessageOf(edited).editedAt, 5);
}

// One table serves four conversions because each knows the codes 0, 1 and 2. Code 3, the first
// past that range, and 255, the largest one-byte value, must give the same results as code 0:
// presenceOfWire(3) is offline, for instance.
TEST(CodeConversions, UnknownCodesFallToTheDefaults) {
  struct Case {
    unsigned code;
    conv::FriendshipState state;
    conv::PresenceState presence;
    conv::GroupRole role;
    conv::GroupGoneReason gone;
  };
  using F = conv::FriendshipState;
  using P = conv::PresenceState;
  using R = conv::GroupRole;
  using G = conv::GroupGoneReason;
  const Case cases[] = {
      {0, F::accepted, P::offline, R::member, G::removed},
      {1, F::incoming, P::online, R::admin, G::left},
      {2, F::outgoing, P::away, R::owner, G::deleted},
      {3, F::accepted, P::offline, R::member, G::removed},
      {255, F::accepted, P::offline, R::member, G::removed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendshipStateOfWire(c.code), c.state) << c.code;
    EXPECT_EQ(presenceOfWire(c.code), c.presence) << c.code;
    EXPECT_EQ(groupRoleOfWire(c.code), c.role) << c.code;
    EXPECT_EQ(groupGoneReasonOfWire(c.code), c.gone) << c.code;
  }
  // wireOf has to be the inverse of groupRoleOfWire for the three roles. If the two mappings
  // drifted apart, a role sent out would be read back as another one.
  EXPECT_EQ(wireOf(R::member), 0u);
  EXPECT_EQ(wireOf(R::admin), 1u);
  EXPECT_EQ(wireOf(R::owner), 2u);
}

TEST(RecordConversions, FriendSummaryAndUpdate) {
  // The byte C0 never occurs in valid UTF-8. It comes out as U+FFFD, the bytes EF BF BD, and the
  // text around it is kept, so one bad byte does not cost the whole name.
  const auto f = convFriendOf(proto::Friend{.userId = s("u"),
                                            .name = s("Bad \xC0 name"),
                                            .state = 2,
                                            .presence = 1,
                                            .value5 = 123,
                                            .convId = s("d-u")});
  EXPECT_EQ(f, (conv::ConvFriend{"u", "Bad \xEF\xBF\xBD name", conv::FriendshipState::outgoing,
                                 conv::PresenceState::online, 123, "d-u"}));

  // value2 and value6 have no place in the summary. The numbers all differ, so a field taken from
  // the wrong source would show.
  const auto sum = convSummaryOf(proto::ConvUnread{
      .convId = s("c"), .value2 = 9, .unread = 4, .lastId = 40, .readUpTo = 36, .value6 = 1});
  EXPECT_EQ(sum, (conv::ConvSummary{"c", 4, 40, 36}));

  const auto u = messageUpdateOf(proto::MsgUpdate{
      .id = 3, .modEventId = 8, .editedAt = 99, .payload = Bytes::copyOf("x"), .deleted = false});
  EXPECT_EQ(u, (conv::MessageUpdate{3, 8, 99, conv::ByteVector{'x'}, false}));
  // A payload absent on the wire stays nullopt and does not become an empty vector.
  EXPECT_EQ(messageUpdateOf(proto::MsgUpdate{.id = 3, .deleted = true}).payload, std::nullopt);
}

TEST(RecordConversions, GroupMembersAndLimit) {
  const proto::GroupInfo withoutList{.groupId = s("g-1"), .role = 1, .memberCount = 3};
  const auto g = groupInfoOf(withoutList);
  EXPECT_EQ(g.members, std::nullopt);  // absent, not empty
  // Without a limit on the wire 100 is used; the record below carries 12 and keeps it.
  EXPECT_EQ(g.memberLimit, 100);
  EXPECT_EQ(g.myRole, conv::GroupRole::admin);

  // Role 7 is unknown and falls to member, and the name left out becomes an empty string.
  const proto::GroupInfo withList{
      .groupId = s("g-2"),
      .memberCount = 1,
      .members = List<proto::GroupMember>{proto::GroupMember{.userId = s("o"), .role = 7}},
      .memberLimit = 12};
  const auto h = groupInfoOf(withList);
  ASSERT_TRUE(h.members);
  EXPECT_EQ(*h.members, (std::vector<conv::GroupMember>{{"o", "", conv::GroupRole::member}}));
  EXPECT_EQ(h.memberLimit, 12);
  // An empty list stays present. The comparison would fail on nullopt, so this is the counterpart
  // of the absent list above.
  const proto::GroupInfo emptyList{.members = List<proto::GroupMember>{}};
  EXPECT_EQ(groupInfoOf(emptyList).members, std::vector<conv::GroupMember>{});
}

TEST(RecordConversions, OneToOneAndGroupCalls) {
  const Bytes key = Bytes::copyOf(std::string(32, '\x11'));
  const proto::LeanKey lean{.userId = s("a"), .deviceId = s("d"), .key = key};
  const proto::CallInfo one{.callId = s("k1"),
                            .convId = s("d-b"),
                            .callerId = s("a"),
                            .calleeId = s("b"),
                            .roomId = s("r"),
                            .callKey = key,
                            .startedAt = 5,
                            .ringSeconds = 30,
                            .video = true,
                            .keys = List<proto::LeanKey>{lean},
                            .endsAt = 50};
  const auto c = callInfoOf(one);
  EXPECT_FALSE(c.isGroup);
  // The record sets no capacity; the one-to-one form gives 2.
  EXPECT_EQ(c.capacity, 2);
  // Caller and callee are not copied into the member list, which stays empty for a one-to-one
  // call.
  EXPECT_TRUE(c.memberIds.empty());
  EXPECT_TRUE(c.participantNames.empty());
  // Index 31 is the last of the 32 key bytes, so a copy cut short would show here.
  EXPECT_EQ(c.callKey[31], 0x11);
  ASSERT_EQ(c.keys.size(), 1u);
  EXPECT_EQ(c.keys[0].deviceId, "d");
  EXPECT_EQ(c.endsAt, 50);
  EXPECT_EQ(c.answeredAt, std::nullopt);

  const proto::CallInfoG group{
      .callId = s("k2"),
      .convId = s("g-1"),
      .callSecret = key,
      .answeredAt = 7,
      .group = true,
      .members = List<ProtoStr>{s("a"), s("b")},
      .participantNames = List<proto::CallName>{proto::CallName{.userId = s("a"), .name = s("A")},
                                                proto::CallName{.userId = s("b"), .name = s("B")},
                                                proto::CallName{.userId = s("a"), .name = s("A2")}},
      .value17 = 8};
  const auto g = callInfoOf(group);
  EXPECT_TRUE(g.isGroup);
  // The 8 comes from value17, the one place in the record that holds this number.
  EXPECT_EQ(g.capacity, 8);
  EXPECT_EQ(g.answeredAt, 7);
  EXPECT_EQ(g.memberIds, (std::vector<std::string>{"a", "b"}));
  // User a is listed twice and the later name wins, so three entries on the wire leave two in the
  // map.
  EXPECT_EQ(g.participantNames, (std::map<std::string, std::string>{{"a", "A2"}, {"b", "B"}}));
}

}  // namespace
}  // namespace qv::v2
