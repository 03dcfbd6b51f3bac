/*
 * Checks ConversationsClient in both directions: which requests it puts on the wire, and which
 * values, events or errors it hands back. Requests collect in the fake port and are answered by
 * the in-memory community, while server pushes are injected with deliver() and come out of the
 * client's subscriptions. Tests either script the community with refuse() and answerWith() or call
 * the client directly, then compare the outcome with what the port and the community recorded. The
 * fixture answers without delay, so one run() is one finished operation. The lifetime test builds
 * its own parts instead, because it needs to destroy the client between two answers.
 */
#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/conv_test_support.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/wire_str.h"

namespace qv::v2 {
namespace {

using conv::ArgumentError;
using conv::ConversationsException;
using proto::ProtoStr;
using testing::ConvFakeCommunity;
using testing::FakeV2Port;
using testing::run;

// Conversation ids follow from the user id: "u0" gets "d-u0". Tests that name a conversation
// directly, such as the summary for "d-u0", depend on this form.
proto::Friend friendRecord(const std::string& id) {
  return proto::Friend{.userId = s(id), .name = s(id), .convId = s("d-" + id)};
}

// Keeps order and repeats, so comparing two lists also catches a page that was added twice or out
// of turn.
std::vector<std::string> friendIds(const conv::ConvSnapshot& snap) {
  std::vector<std::string> ids;
  for (const auto& f : snap.friends) ids.push_back(f.userId);
  return ids;
}

// The range is half open: idsFrom(200, 250) gives u200 to u249, 50 ids, and idsFrom(0, 0) gives an
// empty list.
std::vector<std::string> idsFrom(int from, int to) {
  std::vector<std::string> ids;
  for (int i = from; i < to; ++i) ids.push_back("u" + std::to_string(i));
  return ids;
}

struct ConvClientTest : ::testing::Test {
  // The body runs after the members are initialised, so the client and its snapshot subscription
  // exist before the port becomes ready.
  ConvClientTest() {
    port.answer = community.handler();
    port.setState(V2Ready{});
  }

  // Delivers a single snapshot page holding one friend. The server time is 1000 plus the index,
  // which lets a test tell whose time ended up in the joined snapshot. Without a limit argument
  // the page announces none, which is different from announcing 0.
  void page(uint16_t index, bool more, const std::string& friendId,
            std::optional<uint16_t> limit = {}) {
    proto::ConvSnapshot p{{.serverTime = 1000u + index,
                           .selfId = s("me"),
                           .page = index,
                           .more = more,
                           .friends = {friendRecord(friendId)},
                           .groupMemberLimit = limit}};
    port.deliver(p);
  }

  // Needs at least one recorded request, since back() on an empty list is undefined. If the last
  // request is of another type, the test is marked failed with that request's name, and an empty T
  // is returned so that the caller's field checks don't dereference null.
  template <class T>
  const T& lastRequest() {
    const T* typed = port.requests.back().as<T>();
    EXPECT_TRUE(typed) << port.requests.back().info().name;
    static const T none{};
    return typed ? *typed : none;
  }

  // The order of these members matters. The client holds on to the port, so the port is declared
  // first and destroyed after it; the subscription's callback writes into snapshots, so it comes
  // last and goes first.
  FakeV2Port port;
  ConvFakeCommunity community;
  ConversationsClient client{port};
  std::vector<conv::ConvSnapshot> snapshots;
  base::Subscription snapshotSub =
      client.snapshots().subscribe([this](const conv::ConvSnapshot& s) { snapshots.push_back(s); });
};

// A snapshot comes out when a page with more == false ends an unbroken run from page 0. The cases
// cover what may break or restart that run.
TEST_F(ConvClientTest, SnapshotPagesMakeOneSnapshotPerCompleteSequence) {
  // A page of -1 stands for the connection going to V2Reconnecting.
  struct Step {
    int page;
    bool more;
    const char* friendId;
  };
  // The outer list of expected has one entry per snapshot emitted, each with its friend ids in
  // order. An empty outer list means that no snapshot may appear.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"three pages in order",
       {{0, true, "a"}, {1, true, "b"}, {2, false, "c"}},
       {{"a", "b", "c"}}},
      {"a gap gives nothing, nor does the late page",
       {{0, true, "a"}, {2, false, "c"}, {1, true, "b"}},
       {}},
      {"a new page 0 starts over", {{0, true, "a"}, {1, true, "b"}, {0, false, "c"}}, {{"c"}}},
      {"a repeated page is not added twice",
       {{0, true, "a"}, {1, true, "b"}, {1, true, "b"}, {2, false, "c"}},
       {{"a", "b", "c"}}},
      {"a reconnection breaks the sequence",
       {{0, true, "a"}, {-1, false, ""}, {1, false, "b"}, {0, false, "c"}},
       {{"c"}}},
      {"two sequences", {{0, false, "a"}, {0, true, "b"}, {1, false, "c"}}, {{"a"}, {"b", "c"}}},
  };
  // The client is shared by the cases, so one may leave a half-built sequence behind. That does
  // not disturb the next, because each case opens with page 0, which starts over.
  for (const auto& c : cases) {
    snapshots.clear();
    port.setState(V2Ready{});
    for (const auto& step : c.steps) {
      if (step.page < 0) {
        // Going straight back to ready shows that the interruption alone discards the collected
        // pages. After page 0 "a" and the break, a final page 1 "b" gives nothing, and the next
        // snapshot holds just "c".
        port.setState(V2Reconnecting{});
        port.setState(V2Ready{});
        continue;
      }
      page(static_cast<uint16_t>(step.page), step.more, step.friendId);
    }
    std::vector<std::vector<std::string>> got;
    for (const auto& snap : snapshots) got.push_back(friendIds(snap));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The group limit outlives the snapshot that announced it. Before an announcement it is 100; then
// 40 is taken, a 0 is ignored, and a later snapshot without a limit still reports 40.
TEST_F(ConvClientTest, SnapshotCarriesTheLastAnnouncedGroupLimit) {
  page(0, false, "a");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].groupLimit, 100);
  EXPECT_EQ(snapshots[0].owner, "me");
  EXPECT_EQ(snapshots[0].serverTime, 1000);
  page(0, false, "a", 40);
  page(0, false, "a", 0);
  page(0, true, "a");
  page(1, false, "b");
  ASSERT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(snapshots[1].groupLimit, 40);
  EXPECT_EQ(snapshots[2].groupLimit, 40);
  EXPECT_EQ(snapshots[3].groupLimit, 40);
  // This snapshot was made of pages 0 and 1, stamped 1000 and 1001, and the time of the last page
  // is the one kept.
  EXPECT_EQ(snapshots[3].serverTime, 1001);
  EXPECT_EQ(client.ownUserId(), "me");
}

TEST_F(ConvClientTest, LargeSnapshotFromTheCommunityArrivesWhole) {
  for (const auto& id : idsFrom(0, 250)) community.friends.push_back(friendRecord(id));
  community.summaries.push_back(proto::ConvUnread{.convId = s("d-u0"), .unread = 2, .lastId = 9});
  // Creating the group through the client makes "me" its owner in the community, which the role
  // check below relies on. It has to happen before the pages are built, or they would not contain
  // the group.
  ASSERT_TRUE(run(client.groupCreate("Team", {"u1"})).value);
  const auto pages = community.snapshotPages(100, 60);
  // 250 friends at 100 a page make pages of 100, 100 and 50. The single summary and the single
  // group don't add a page.
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) port.deliver(p);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(friendIds(snapshots[0]), idsFrom(0, 250));
  EXPECT_EQ(snapshots[0].summaries, (std::vector<conv::ConvSummary>{{"d-u0", 2, 9, 0}}));
  ASSERT_EQ(snapshots[0].groups.size(), 1u);
  EXPECT_EQ(snapshots[0].groups[0].myRole, conv::GroupRole::owner);
  EXPECT_EQ(snapshots[0].groupLimit, 60);
}

// Each kind of push has to reach its own stream, with wire codes turned into the layer's enums.
// Edits and deletions share the message update stream and differ by the deleted flag.
TEST_F(ConvClientTest, PushesBecomeLayerEvents) {
  std::vector<conv::ConvNewMessage> messages;
  std::vector<conv::ConvReadState> reads;
  std::vector<conv::ConvFriendUpdate> friends;
  std::vector<conv::ConvMessageUpdate> updates;
  std::vector<conv::ConvGroupChanged> changes;
  std::vector<conv::ConvGroupGone> gone;
  std::vector<conv::ConvCallEvent> calls;
  // The tuple keeps the seven subscriptions together until the test ends. The vectors their
  // callbacks write to are declared earlier and therefore outlive them.
  auto subs = std::make_tuple(
      client.newMessages().subscribe([&](const auto& e) { messages.push_back(e); }),
      client.readStates().subscribe([&](const auto& e) { reads.push_back(e); }),
      client.friendUpdates().subscribe([&](const auto& e) { friends.push_back(e); }),
      client.messageUpdates().subscribe([&](const auto& e) { updates.push_back(e); }),
      client.groupChanges().subscribe([&](const auto& e) { changes.push_back(e); }),
      client.groupGone().subscribe([&](const auto& e) { gone.push_back(e); }),
      client.callEvents().subscribe([&](const auto& e) { calls.push_back(e); }));

  port.deliver(proto::ConvNewMessage{
      {.convId = s("c"), .message = proto::StoredMsg{.id = 4, .senderId = s("u"), .kind = 1}}});
  port.deliver(proto::ConvReadState{{.convId = s("c"), .readUpTo = 4, .unread = 2}});
  port.deliver(proto::ConvFriend{{.friend_ = friendRecord("u"), .removed = true}});
  port.deliver(proto::ConvMessageEdited{
      {.convId = s("c"), .update = proto::MsgUpdate{.id = 4, .modEventId = 5}}});
  port.deliver(proto::ConvMessageDeleted{
      {.convId = s("c"), .update = proto::MsgUpdate{.id = 4, .modEventId = 6, .deleted = true}}});
  port.deliver(proto::ConvGroupChanged{{.group = proto::GroupInfo{.groupId = s("g-1")}}});
  // Codes 1 and 2 mean left and deleted. 0 means removed, and an unlisted code such as 9 falls
  // back to removed too, so the group still disappears for the user.
  for (uint8_t reason : {1, 2, 0, 9}) {
    port.deliver(proto::ConvGroupGone{{.groupId = s("g-1"), .reason = reason}});
  }
  // 13 becomes movedElsewhere and 9 becomes joined, while 14 and 255 have no meaning here and
  // arrive as unknown instead of being dropped. That is why four events are expected from this
  // loop.
  for (uint8_t kind : {13, 14, 255, 9}) {
    port.deliver(proto::ConvCallEvent{{.kind = kind, .call = proto::CallInfo{.callId = s("k")}}});
  }
  // Group calls come as a different wire record but land in the same stream as direct ones, told
  // apart by isGroup. This is the fifth event, and its kind 0 reads as ringing.
  port.deliver(proto::ConvCallEventG{
      {.kind = 0, .call = proto::CallInfoG{.callId = s("kg"), .group = true}, .value4 = s("x")}});

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].conversationId, "c");
  EXPECT_EQ(messages[0].message.kind, conv::MessageKind::system);
  EXPECT_EQ(reads, (std::vector<conv::ConvReadState>{{"c", 4, 2}}));
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_TRUE(friends[0].removed);
  EXPECT_EQ(friends[0].friend_.convId, "d-u");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].update.eventId, 5);
  EXPECT_TRUE(updates[1].update.deleted);
  ASSERT_EQ(changes.size(), 1u);
  // The pushed group carried no limit, so the default of 100 is filled in.
  EXPECT_EQ(changes[0].group.memberLimit, 100);
  using G = conv::GroupGoneReason;
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ((std::vector<G>{gone[0].reason, gone[1].reason, gone[2].reason, gone[3].reason}),
            (std::vector<G>{G::left, G::deleted, G::removed, G::removed}));
  using K = conv::CallEventKind;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ((std::vector<K>{calls[0].kind, calls[1].kind, calls[2].kind, calls[3].kind}),
            (std::vector<K>{K::movedElsewhere, K::unknown, K::unknown, K::joined}));
  EXPECT_FALSE(calls[0].call.isGroup);
  EXPECT_EQ(calls[4].kind, K::ringing);
  EXPECT_TRUE(calls[4].call.isGroup);
  EXPECT_EQ(calls[4].call.id, "kg");

  // After dispose the same kinds of push must no longer get through: the read states stay at the
  // one received earlier, and a complete one-page snapshot produces nothing.
  run(client.dispose());
  port.deliver(proto::ConvReadState{{.convId = s("c")}});
  page(0, false, "a");
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_TRUE(snapshots.empty());
}

TEST_F(ConvClientTest, ADisposedClientLeavesItsConnectionAlone) {
  // Its connection may already be gone: late calls fail as a lost
  // connection and nothing reaches the port.
  run(client.dispose());
  EXPECT_FALSE(client.isReady());
  // Both lists are counted because presence goes out through port.sent, whereas calls that expect
  // an answer go to port.requests.
  const size_t before = port.requests.size() + port.sent.size();
  // The unary plus turns each captureless lambda into a plain function pointer. Lambdas have
  // distinct types, so without it the braced list would have no common element type to loop over.
  for (auto call :
       {+[](ConversationsClient& c) { return c.requestSnapshot(); },
        +[](ConversationsClient& c) { return c.friendRequestTo("ann"); },
        +[](ConversationsClient& c) { return c.setPresence(conv::PresenceState::away); }}) {
    const auto error = run(call(client)).errorAs<ConversationsException>();
    ASSERT_TRUE(error) << "answered after dispose";
    EXPECT_EQ(error->key(), "connection_lost");
    EXPECT_TRUE(error->retryable());
  }
  EXPECT_EQ(port.requests.size() + port.sent.size(), before);
}

TEST_F(ConvClientTest, PayloadLimitsAreCheckedBeforeSending) {
  struct Case {
    const char* name;
    bool edit;
    size_t size;
    const char* refusal;  // the argument error's message, or null when sent
  };
  // Sending accepts 0 to 2048 bytes and editing 1 to 2048, as an empty message may be sent but a
  // message may not be edited to nothing. The sizes sit on both sides of each bound.
  const Case cases[] = {
      {"send 2048", false, 2048, nullptr},        {"send 2049", false, 2049, "at most 2048 bytes"},
      {"send empty", false, 0, nullptr},          {"edit empty", true, 0, "1..2048 bytes"},
      {"edit 2049", true, 2049, "1..2048 bytes"}, {"edit 1", true, 1, nullptr},
  };
  for (const auto& c : cases) {
    // Gives the accepted edit an existing message of the user's own to change, so that a failure
    // can't come from a missing target.
    const auto id = community.post("d-u", "me", "x");
    const size_t before = port.requests.size();
    conv::ByteVector payload(c.size, 'a');
    const bool sent =
        c.edit ? run(client.edit("d-u", static_cast<int64_t>(id), payload)).error == nullptr
               : run(client.send("d-u", "m", payload)).error == nullptr;
    if (c.refusal) {
      EXPECT_FALSE(sent) << c.name;
      EXPECT_EQ(port.requests.size(), before) << c.name;
      // The refused call is made again to read its error. The message id 1 needs no thought here,
      // since the payload is refused before the community sees the request.
      const auto error = c.edit ? run(client.edit("d-u", 1, payload)).errorAs<ArgumentError>()
                                : run(client.send("d-u", "m", payload)).errorAs<ArgumentError>();
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->name(), "payload");
      EXPECT_EQ(error->message(), c.refusal);
    } else {
      EXPECT_TRUE(sent) << c.name;
      EXPECT_EQ(port.requests.size(), before + 1) << c.name;
    }
  }
  // Other texts over their wire limit are refused the same way.
  const auto longId = run(client.markRead(std::string(65, 'c'), 1)).errorAs<ArgumentError>();
  // The error names the offending argument, so a caller can tell a conversation id of 65
  // characters from a bad payload.
  ASSERT_TRUE(longId);
  EXPECT_EQ(longId->name(), "convId");
}

// Messages and changes to them draw numbers from one counter per conversation: the message gets 1,
// its edit 2, its deletion 3, and the message posted afterwards 4. The second deletion fails and
// uses none.
TEST_F(ConvClientTest, MessagesRoundTripThroughTheCommunity) {
  const auto sent = run(client.send("d-u", "m1", conv::bytesOf("hi")));
  ASSERT_TRUE(sent.value);
  EXPECT_EQ(sent.value->id, 1);
  EXPECT_EQ(sent.value->at, static_cast<int64_t>(community.now));
  const auto edited = run(client.edit("d-u", 1, conv::bytesOf("hey")));
  ASSERT_TRUE(edited.value);
  EXPECT_EQ(edited.value->update.eventId, 2);
  EXPECT_EQ(edited.value->update.payload, conv::bytesOf("hey"));
  const auto gone = run(client.deleteMessage("d-u", 1));
  ASSERT_TRUE(gone.value);
  EXPECT_TRUE(gone.value->update.deleted);
  EXPECT_EQ(run(client.deleteMessage("d-u", 1)).errorAs<ConversationsException>()->key(),
            "not_found");

  community.post("d-u", "u", "later");
  // Asking for what came after 1 returns message 4 and the updates 2 and 3, in that order, with 4
  // as the head. Message 1 itself is not repeated; its deletion arrives as the last update.
  const auto page = run(client.sync("d-u", 1, 100));
  ASSERT_TRUE(page.value);
  ASSERT_EQ(page.value->messages.size(), 1u);
  EXPECT_EQ(page.value->messages[0].text(), "later");
  EXPECT_EQ(page.value->headId, 4);
  ASSERT_EQ(page.value->updates.size(), 2u);
  EXPECT_TRUE(page.value->updates[1].deleted);
  EXPECT_EQ(lastRequest<proto::ConvSync>().after, 1u);
  ASSERT_TRUE(run(client.sync("d-u", std::nullopt, 100)).value);
  // A missing position must stay missing on the wire rather than turn into 0, which is a position
  // of its own.
  EXPECT_EQ(lastRequest<proto::ConvSync>().after, std::nullopt);

  ASSERT_TRUE(run(client.markRead("d-u", 4)).value);
  EXPECT_EQ(community.conversations["d-u"].readUpTo, 4u);
  ASSERT_TRUE(run(client.requestSnapshot()).value);
  EXPECT_EQ(community.snapshotRequests, 1);
}

TEST_F(ConvClientTest, LimitsAreClampedAsTheServerTakesThem) {
  // For history and sync, 0 and negative numbers ask for a full page of 100, as does anything
  // above 100. Values from 1 to 100 pass unchanged.
  const std::pair<int, uint16_t> history[] = {{0, 100}, {101, 100}, {50, 50}, {1, 1}, {-3, 100}};
  for (const auto& [asked, sent] : history) {
    ASSERT_TRUE(run(client.fetchHistory("d-u", 10, asked)).value);
    EXPECT_EQ(lastRequest<proto::ConvFetchHistory>().limit, sent) << asked;
    ASSERT_TRUE(run(client.sync("d-u", 0, asked)).value);
    EXPECT_EQ(lastRequest<proto::ConvSync>().limit, sent) << asked;
  }
  ASSERT_TRUE(run(client.groupCreate("Team", idsFrom(0, 5))).value);
  // Member pages clamp to the nearest bound of 1 to 250 instead, so 0 and -5 become 1 here, not
  // the maximum as above.
  const std::pair<int, uint16_t> members[] = {{0, 1}, {300, 250}, {250, 250}, {-5, 1}, {7, 7}};
  for (const auto& [asked, sent] : members) {
    ASSERT_TRUE(run(client.groupMembers("g-1", asked, 2)).value);
    EXPECT_EQ(lastRequest<proto::ConvGroupMembers>().limit, sent) << asked;
    EXPECT_EQ(lastRequest<proto::ConvGroupMembers>().offset, 2u);
  }
  // The owner holds position 0, so an offset of 1 with a limit of 2 yields the first two invited
  // members.
  const auto page = run(client.groupMembers("g-1", 2, 1));
  ASSERT_TRUE(page.value);
  EXPECT_EQ(page.value->members,
            (std::vector<conv::GroupMember>{{"u0", "u0", conv::GroupRole::member},
                                            {"u1", "u1", conv::GroupRole::member}}));
}

// The first hundred ids travel in the create request and the rest follow in add requests of up to
// a hundred. With 250 members that is 100, 100 and 50; with 101, a second request carries the
// single id left over.
TEST_F(ConvClientTest, GroupMemberListsGoInChunksOfAHundred) {
  struct Case {
    const char* name;
    int members;
    std::vector<std::pair<std::string, size_t>> requests;  // name, ids carried
  };
  const Case cases[] = {
      {"250 members",
       250,
       {{"conv.groupCreate", 100}, {"conv.groupAdd", 100}, {"conv.groupAdd", 50}}},
      {"100 members", 100, {{"conv.groupCreate", 100}}},
      {"101 members", 101, {{"conv.groupCreate", 100}, {"conv.groupAdd", 1}}},
      {"no members", 0, {{"conv.groupCreate", 0}}},
  };
  for (const auto& c : cases) {
    // Each case creates another group on the same port, so the earlier requests are cleared before
    // counting.
    port.requests.clear();
    const auto group = run(client.groupCreate("Team", idsFrom(0, c.members)));
    ASSERT_TRUE(group.value) << c.name;
    EXPECT_EQ(group.value->memberCount, c.members + 1) << c.name;  // with the owner
    std::vector<std::pair<std::string, size_t>> got;
    for (const auto& r : port.requests) {
      if (const auto* create = r.as<proto::ConvGroupCreate>()) {
        got.emplace_back(r.info().name, create->userIds.size());
      } else if (const auto* add = r.as<proto::ConvGroupAdd>()) {
        got.emplace_back(r.info().name, add->userIds.size());
        // The follow-up requests must address the id that the create request was answered with,
        // since the group has no id before that.
        EXPECT_EQ(add->groupId.toString(), group.value->id) << c.name;
      }
    }
    EXPECT_EQ(got, c.requests) << c.name;
  }

  port.requests.clear();
  // With nobody to add there is nothing to send as an add, yet the caller is promised the group's
  // record, so it is fetched with an info request.
  const auto info = run(client.groupAdd("g-1", {}));
  ASSERT_TRUE(info.value);
  ASSERT_EQ(port.requests.size(), 1u);
  EXPECT_TRUE(port.requests[0].is<proto::ConvGroupInfo>());

  port.requests.clear();
  ASSERT_TRUE(run(client.groupAdd("g-1", idsFrom(500, 750))).value);
  EXPECT_EQ(port.requests.size(), 3u);
}

TEST_F(ConvClientTest, GroupCreationThatFailsLaterReportsTheGroup) {
  // The last argument lets one add through before the refusal. The create brings in u0 to u99 and
  // the first add u100 to u199, so the group has 201 members with its owner when the second add
  // fails.
  community.refuse("conv.groupAdd", ConvFakeCommunity::refusal("rate_limited", 4429), 1);
  const auto members = idsFrom(0, 250);
  const auto failed = run(client.groupCreate("Team", members));
  const auto error = failed.errorAs<conv::GroupCreateIncomplete>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->key(), "rate_limited");
  EXPECT_EQ(error->code(), 4429);
  EXPECT_EQ(error->groupId(), "g-1");
  EXPECT_EQ(error->group().memberCount, 201);
  // Pending holds exactly the ids that were not added, including the whole refused chunk, so it
  // can be passed to groupAdd unchanged.
  EXPECT_EQ(error->pendingUserIds(), idsFrom(200, 250));
  EXPECT_EQ(port.requests.size(), 3u);  // nothing after the refused chunk
  // The incomplete error can also be read as the general exception, so callers that handle just
  // that one still see the failure.
  EXPECT_TRUE(failed.errorAs<ConversationsException>());

  // The retry completes the same group.
  const auto retried = run(client.groupAdd(error->groupId(), error->pendingUserIds()));
  ASSERT_TRUE(retried.value);
  // The 201 members already there plus the 50 pending make 251, and the community still knows a
  // single group.
  EXPECT_EQ(retried.value->memberCount, 251);
  EXPECT_EQ(community.groups.size(), 1u);

  // A refused create leaves no group, and says nothing of one.
  community.refuse("conv.groupCreate", ConvFakeCommunity::refusal("busy", 4503));
  const auto refused = run(client.groupCreate("Other", members));
  EXPECT_FALSE(refused.errorAs<conv::GroupCreateIncomplete>());
  EXPECT_EQ(refused.errorAs<ConversationsException>()->key(), "busy");

  // groupAdd reports its own failures plainly.
  community.refuse("conv.groupAdd", ConvFakeCommunity::refusal("not_member", 4403), 1);
  // The first chunk is accepted and the second refused, as in the creation above, but the caller
  // already knows this group, so the plain exception is enough.
  const auto add = run(client.groupAdd("g-1", idsFrom(300, 550)));
  EXPECT_FALSE(add.errorAs<conv::GroupCreateIncomplete>());
  EXPECT_EQ(add.errorAs<ConversationsException>()->key(), "not_member");
}

// The coroutine can outlive the client object it was started from, so after each wait it has to
// notice that the client is gone before sending more. It then ends with an error that still names
// the group.
TEST(ConvClientLifetime, AGroupCreationOutlivingItsClientStopsAndReportsTheGroup) {
  FakeV2Port port;
  ConvFakeCommunity community;
  base::VirtualScheduler scheduler;
  port.answer = community.handler();
  // Holds each answer back for 10 ms of virtual time, which leaves a point where a request is out
  // and unanswered.
  port.beforeAnswer = [&]() -> QCoro::Task<> { co_await scheduler.delay(base::Millis(10)); };
  auto client = std::make_unique<ConversationsClient>(port);
  testing::Outcome<conv::GroupInfo> out;
  auto task = testing::start(client->groupCreate("Team", idsFrom(0, 250)), out);
  scheduler.advance(base::Millis(10));  // the create is answered, the first add goes out
  // The first add is in flight at this moment. It is still answered at 20 ms and counts as done,
  // so u200 to u249 are pending and the second add is never sent: two requests in total.
  client.reset();
  scheduler.advance(base::Millis(50));
  ASSERT_TRUE(out.done);
  const auto error = out.errorAs<conv::GroupCreateIncomplete>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->key(), "closed");
  EXPECT_EQ(error->groupId(), "g-1");
  EXPECT_EQ(error->pendingUserIds(), idsFrom(200, 250));
  EXPECT_EQ(port.requests.size(), 2u);
}

TEST_F(ConvClientTest, GroupEditsCarryTheirFields) {
  ASSERT_TRUE(run(client.groupCreate("Team", {"a", "b"})).value);
  // Pairs each role with its wire code; the answer is checked as well, so both directions of the
  // conversion are covered.
  const std::pair<conv::GroupRole, uint8_t> roles[] = {
      {conv::GroupRole::member, 0}, {conv::GroupRole::admin, 1}, {conv::GroupRole::owner, 2}};
  for (const auto& [role, code] : roles) {
    const auto g = run(client.groupSetRole("g-1", "a", role));
    ASSERT_TRUE(g.value);
    EXPECT_EQ(lastRequest<proto::ConvGroupSetRole>().role, code);
    // Index 1 is "a", because the owner comes first in the member list.
    EXPECT_EQ((*g.value->members)[1].role, role);
  }
  EXPECT_EQ(run(client.groupRename("g-1", "Crew")).value->name, "Crew");
  EXPECT_EQ(run(client.groupRemove("g-1", "b")).value->memberCount, 2);
  ASSERT_TRUE(run(client.groupLeave("g-1")).value);
  ASSERT_TRUE(run(client.groupDelete("g-1")).value);
  EXPECT_EQ(run(client.groupInfo("g-1")).errorAs<ConversationsException>()->key(), "not_member");
  EXPECT_EQ(run(client.groupRename("g-1", std::string(81, 'n'))).errorAs<ArgumentError>()->name(),
            "name");
}

TEST_F(ConvClientTest, RequestErrorsMapToConversationsExceptions) {
  struct Case {
    V2RequestError error;
    std::string key;
    bool retryable;
  };
  // The last number of an error makes it retryable when above zero: error_4500 is final with 0 and
  // retryable with 2000. The timeout, connection_lost and busy rows are retryable even with 0,
  // while rate_limited with 0 is not. An empty key is replaced by "error_" and the code.
  const Case cases[] = {
      {{4500, "", "boom", 0}, "error_4500", false},
      {{4500, "", "boom", 2000}, "error_4500", true},
      {{4408, "timeout", "t", 0}, "timeout", true},
      {{4504, "connection_lost", "l", 0}, "connection_lost", true},
      {{4503, "busy", "b", 0}, "busy", true},
      {{4403, "not_friends", "n", 0}, "not_friends", false},
      {{4429, "rate_limited", "r", 0}, "rate_limited", false},
      {{4429, "rate", "r", 500}, "rate", true},
  };
  for (const auto& c : cases) {
    community.refuse("conv.friendRequest", c.error);
    const auto e = run(client.friendRequest("u")).errorAs<ConversationsException>();
    ASSERT_TRUE(e) << c.key;
    EXPECT_EQ(e->key(), c.key);
    EXPECT_EQ(e->code(), c.error.code) << c.key;
    EXPECT_EQ(e->retryable(), c.retryable) << c.key;
    EXPECT_EQ(e->detail(), c.error.message) << c.key;
  }
  port.answer = nullptr;  // the fake's lost connection
  const auto lost = run(client.friendRemove("u")).errorAs<ConversationsException>();
  ASSERT_TRUE(lost);
  // The text form gives the key and the code but leaves out the detail.
  EXPECT_EQ(lost->toString(), "ConversationsException(connection_lost, 4504)");
}

// An answer that matches the request but has an unexpected type must become an error, not an empty
// result. The scripted answers carry the request's rid, so their type is the one thing wrong with
// them.
TEST_F(ConvClientTest, AnswersOfTheWrongKindAreRefused) {
  community.answerWith(
      "conv.send", [](uint32_t rid) -> proto::AnyMessage { return proto::SysOk{{.rid = rid}}; });
  const auto send = run(client.send("d-u", "m", {})).errorAs<ConversationsException>();
  ASSERT_TRUE(send);
  EXPECT_EQ(send->key(), "unexpected_answer");
  EXPECT_EQ(send->code(), 4432);
  EXPECT_FALSE(send->retryable());

  community.answerWith("conv.callRing", [](uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroup{{.rid = rid}};
  });
  const auto ring = run(client.callRing("d-u")).errorAs<ConversationsException>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(*ring, ConversationsException("unexpected_answer", 4432, false));

  community.answerWith("conv.callRing", [](uint32_t rid) -> proto::AnyMessage {
    return proto::ConvCallG{{.rid = rid, .call = proto::CallInfoG{.callId = ProtoStr::of("k9")}}};
  });
  // A ring may be answered with either call record, direct or group, so this one is accepted
  // although the same request refused a group's record above.
  const auto group = run(client.callRing("d-u"));
  ASSERT_TRUE(group.value);
  EXPECT_EQ(group.value->id, "k9");
  EXPECT_EQ(group.value->capacity, 0);  // converted as a group record
}

TEST_F(ConvClientTest, CallsThroughTheCommunity) {
  const auto direct = run(client.callRing("d-peer"));
  ASSERT_TRUE(direct.value);
  EXPECT_FALSE(direct.value->isGroup);
  EXPECT_EQ(direct.value->capacity, 2);
  EXPECT_EQ(lastRequest<proto::ConvCallRing>().value3, std::nullopt);  // no flag unless video
  const auto video = run(client.callRing("g-1", true));
  ASSERT_TRUE(video.value);
  EXPECT_TRUE(video.value->isGroup);
  EXPECT_EQ(lastRequest<proto::ConvCallRing>().value3, true);
  const auto joined = run(client.callJoin(video.value->id));
  ASSERT_TRUE(joined.value);
  // The member list is handed on as the community gave it, without removing the repeated id.
  EXPECT_EQ(joined.value->memberIds, (std::vector<std::string>{"me", "me"}));
  EXPECT_TRUE(run(client.callAccept(direct.value->id)).value->answeredAt);
  using EndCall = QCoro::Task<> (ConversationsClient::*)(std::string);
  // The four ways to end a call have the same signature, so a member pointer runs them alike; the
  // community's log then proves that each sent its own request.
  for (EndCall op : {&ConversationsClient::callDecline, &ConversationsClient::callCancel,
                     &ConversationsClient::callHangup, &ConversationsClient::callBusy}) {
    EXPECT_TRUE(run((client.*op)(direct.value->id)).value);
  }
  EXPECT_EQ(community.callLog,
            (std::vector<std::string>{"decline k1", "cancel k1", "hangup k1", "busy k1"}));
  EXPECT_EQ(run(client.callHangup("nope")).errorAs<ConversationsException>()->key(), "not_found");

  conv::Key32 key{};
  key[0] = 1;
  std::array<uint8_t, 64> proof{};
  ASSERT_TRUE(run(client.leanKeySet("client-1", key, proof)).value);
  EXPECT_EQ(lastRequest<proto::ConvLeanKeySet>().publicKey[0], 1);
}

TEST_F(ConvClientTest, ReassertNamesThePeerFromTheOwnId) {
  conv::CallInfo call;
  call.id = "k7";
  call.convId = "d-b";
  call.callerId = "me";
  call.calleeId = "b";
  call.startedAt = 10;
  // Before any snapshot the own id is unknown: the caller is sent as the peer.
  ASSERT_TRUE(run(client.callReassert(call)).value);
  EXPECT_EQ(lastRequest<proto::ConvCallReassert>().peerId.toString(), "me");
  EXPECT_EQ(lastRequest<proto::ConvCallReassert>().answeredAt, std::nullopt);
  // The page brings the own id "me". The client can now see that it is the caller and names the
  // callee "b" as the peer.
  page(0, false, "a");
  call.answeredAt = 12;
  ASSERT_TRUE(run(client.callReassert(call)).value);
  const auto& sent = lastRequest<proto::ConvCallReassert>();
  EXPECT_EQ(sent.peerId.toString(), "b");
  EXPECT_EQ(sent.callerId.toString(), "me");
  EXPECT_EQ(sent.answeredAt, 12u);
  EXPECT_EQ(sent.startedAt, 10u);
}

TEST_F(ConvClientTest, FriendsAndPresence) {
  // Unicode blanks too (a no-break space, an ideographic space).
  ASSERT_TRUE(run(client.friendRequestTo("\u00a0 ann@example.org \t\u3000")).value);
  ASSERT_TRUE(run(client.friendRequest("u1")).value);
  ASSERT_TRUE(run(client.friendRespond("u2", true)).value);
  ASSERT_TRUE(run(client.friendIgnore("u3")).value);
  ASSERT_TRUE(run(client.friendRemove("u4")).value);
  // The log shows the address with the blanks around it stripped, and the accepting answer to u2
  // as 1.
  EXPECT_EQ(community.friendLog,
            (std::vector<std::string>{"requestTo ann@example.org", "request u1", "respond u2 1",
                                      "ignore u3", "remove u4"}));

  // Refused by the client itself: the check below that nothing was sent would fail if this reached
  // the port.
  const auto offline = run(client.setPresence(conv::PresenceState::offline));
  ASSERT_TRUE(offline.errorAs<ArgumentError>());
  EXPECT_EQ(offline.errorAs<ArgumentError>()->message(),
            "offline is set by the server when the last connection closes");
  EXPECT_TRUE(port.sent.empty());
  ASSERT_TRUE(run(client.setPresence(conv::PresenceState::away)).value);
  ASSERT_TRUE(run(client.setPresence(conv::PresenceState::online)).value);
  // Presence is sent without waiting for an answer, so it appears in port.sent. The wire codes are
  // 2 for away and 1 for online.
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[0].as<proto::ConvSetPresence>()->presence, 2);
  EXPECT_EQ(port.sent[1].as<proto::ConvSetPresence>()->presence, 1);
  // With no answer to wait for, the port declining the send is the sign of failure, and it is
  // reported as a retryable lost connection.
  port.acceptSends = false;
  const auto lost = run(client.setPresence(conv::PresenceState::away));
  EXPECT_EQ(lost.errorAs<ConversationsException>(),
            ConversationsException("connection_lost", 4504, true));
}

}  // namespace
}  // namespace qv::v2
