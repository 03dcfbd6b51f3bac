// The conversations, games, documents and mute clients over a real
// connection to the fake community server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "conversations/text_codec.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/games_client.h"
#include "feature_clients/mute_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/doc.h"
#include "proto_v2/families/game.h"

namespace qv::v2 {
namespace {

using conv::ConversationsException;
using nlohmann::json;
using proto::ProtoStr;
using testing::ConvFakeCommunity;
using testing::finish;

// The range is half open: idsFrom(0, 250) gives u0 to u249.
std::vector<std::string> idsFrom(int from, int to) {
  std::vector<std::string> ids;
  for (int i = from; i < to; ++i) ids.push_back("u" + std::to_string(i));
  return ids;
}

struct ConvE2eTest : testing::E2eTest {
  void SetUp() override {
    testing::E2eTest::SetUp();
    // The page size of 100 makes 250 friends take three pages, and the limit of 60 is the number
    // the snapshot has to report as its group limit.
    tools::installConvCommunity(server, community,
                                {.snapshotPerPage = 100, .groupMemberLimit = 60});
  }

  // The tests change this object directly while the server answers from it, so friends, refusals
  // and page sizes set between two calls show in the next answer.
  ConvFakeCommunity community;
};

TEST_F(ConvE2eTest, ConversationsOverTheWire) {
  ConversationsClient client(*connection);
  std::vector<conv::ConvSnapshot> snapshots;
  // The subscriptions come before the first request, so no push can arrive unheard.
  auto snapSub =
      client.snapshots().subscribe([&](const conv::ConvSnapshot& s) { snapshots.push_back(s); });
  std::vector<conv::ConvNewMessage> arrived;
  auto newSub =
      client.newMessages().subscribe([&](const conv::ConvNewMessage& m) { arrived.push_back(m); });

  // A group of 250 goes out as one create and two adds.
  ASSERT_TRUE(finish(client.groupCreate("Team", idsFrom(0, 250))).value);
  EXPECT_EQ(received<proto::ConvGroupCreate>().size(), 1u);
  std::vector<size_t> adds;
  for (const auto& a : received<proto::ConvGroupAdd>()) adds.push_back(a.userIds.size());
  // 250 ids less these 150 leave 100 for the create. The order shows that the full chunk goes
  // before the rest.
  EXPECT_EQ(adds, (std::vector<size_t>{100, 50}));

  // A snapshot of three pages, assembled from the pushes after the answer.
  for (const auto& id : idsFrom(0, 250)) {
    community.friends.push_back(
        proto::Friend{.userId = ProtoStr::of(id), .name = ProtoStr::of(id), .state = 2});
  }
  // The answer only confirms the request. The pages follow as pushes, so the snapshot has to be
  // awaited separately.
  ASSERT_TRUE(finish(client.requestSnapshot()).value);
  ASSERT_TRUE(eventually([&] { return !snapshots.empty(); }));
  // Three pages must give one event; a page published by itself would raise the count.
  ASSERT_EQ(snapshots.size(), 1u);
  ASSERT_EQ(snapshots[0].friends.size(), 250u);
  // The last friend of the third page is still at the last index, so the pages were joined in
  // order.
  EXPECT_EQ(snapshots[0].friends[249].userId, "u249");
  EXPECT_EQ(snapshots[0].friends[0].state, conv::FriendshipState::outgoing);
  EXPECT_EQ(snapshots[0].groupLimit, 60);
  EXPECT_EQ(snapshots[0].owner, "me");
  ASSERT_EQ(snapshots[0].groups.size(), 1u);
  // The 250 invited and the user who created the group.
  EXPECT_EQ(snapshots[0].groups[0].memberCount, 251);
  EXPECT_EQ(client.ownUserId(), "me");

  // A send, a message from the peer pushed, and the history with the limit
  // the server takes.
  const auto sent = finish(client.send("d-u", "m1", conv::bytesOf("hi")));
  ASSERT_TRUE(sent.value);
  EXPECT_EQ(sent.value->id, 1);
  ASSERT_EQ(community.conversations["d-u"].messages.size(), 1u);
  EXPECT_EQ(community.conversations["d-u"].messages[0].payload, "hi");
  // This stores the message in the community without pushing it, so the test sends the push
  // itself. Using the returned id makes the push and the later history describe the same message.
  const uint64_t later = community.post("d-u", "u", "système", 1);
  session().send(
      proto::ConvNewMessage{{.convId = ProtoStr::of("d-u"),
                             .message = proto::StoredMsg{.id = later,
                                                         .senderId = ProtoStr::of("u"),
                                                         .senderName = ProtoStr::of("U"),
                                                         .sentAt = community.now,
                                                         .payload = proto::Bytes::copyOf("système"),
                                                         .kind = 1}}});
  // A push has no request to wait for, so the test polls until the subscriber has it.
  ASSERT_TRUE(eventually([&] { return !arrived.empty(); }));
  EXPECT_EQ(arrived[0].conversationId, "d-u");
  // The è takes two bytes in UTF-8, so this also shows that text beyond ASCII survives both
  // directions.
  EXPECT_EQ(arrived[0].message.text(), "système");
  EXPECT_EQ(arrived[0].message.kind, conv::MessageKind::system);

  const auto page = finish(client.fetchHistory("d-u", 10, 0));
  ASSERT_TRUE(page.value);
  // The caller asked for 10, but 100 is what goes out on the wire.
  EXPECT_EQ(received<proto::ConvFetchHistory>().back().limit, 100u);
  // The history holds the sent message and the posted one, oldest first, and headId is the id of
  // the newer.
  ASSERT_EQ(page.value->messages.size(), 2u);
  EXPECT_EQ(page.value->messages[0].text(), "hi");
  EXPECT_EQ(page.value->messages[1].kind, conv::MessageKind::system);
  EXPECT_EQ(page.value->headId, 2);

  // Presence is a plain message without an answer.
  ASSERT_TRUE(finish(client.setPresence(conv::PresenceState::away)).value);
  // The call can finish before the server has read the frame, so looking at once could find
  // nothing.
  ASSERT_TRUE(eventually([&] { return !received<proto::ConvSetPresence>().empty(); }));
  EXPECT_EQ(received<proto::ConvSetPresence>()[0].presence, 2u);

  // Errors by key; a refusal with a short wait is repeated once by the
  // connection.
  community.refuse("conv.friendRequest", ConvFakeCommunity::refusal("not_friends", 4403));
  const auto refused = finish(client.friendRequest("u")).errorAs<ConversationsException>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->key(), "not_friends");
  EXPECT_EQ(refused->code(), 4403);
  EXPECT_FALSE(refused->retryable());

  // With a wait of 50 the connection sends the request once more, and the refusal is used up by
  // then. The count goes from 1 to 3 while the caller sees only success.
  community.refuse("conv.friendRequest", ConvFakeCommunity::refusal("", 4503, 50));
  ASSERT_TRUE(finish(client.friendRequest("u")).value);
  EXPECT_EQ(received<proto::ConvFriendRequest>().size(), 3u);

  // Two refusals are needed to reach the caller, one for the first attempt and one for its repeat,
  // which brings the count to 5. The empty key becomes `error_4500`, and the wait makes the error
  // retryable.
  community.refuse("conv.friendRequest", ConvFakeCommunity::refusal("", 4500, 50));
  community.refuse("conv.friendRequest", ConvFakeCommunity::refusal("", 4500, 50));
  const auto twice = finish(client.friendRequest("u")).errorAs<ConversationsException>();
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->key(), "error_4500");
  EXPECT_TRUE(twice->retryable());
  EXPECT_EQ(received<proto::ConvFriendRequest>().size(), 5u);

  finish(client.dispose());
}

// One way the server can answer the reconnect, with what must follow from it for a send that was
// still waiting.
struct ResumeCase {
  const char* name;
  proto::ResumeMode mode;
  size_t sends;  // ConvSend frames the server handles
  // Whether the server continues with the session object it had before the drop.
  bool sameSession;
};

// Adds the parameter to the fixture, so each mode runs as a test of its own with a fresh
// community.
struct ConvE2eResume : ConvE2eTest, ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ConvE2eResume, ASendWaitingForItsAnswerSurvivesALostCarrier) {
  const ResumeCase& c = GetParam();
  // Holds the request id of each ConvSend the server handles, and so serves as their count too.
  std::vector<uint32_t> rids;
  // This takes the place of the community's own handler for ConvSend, so that the test can
  // withhold or delay the answer.
  server.handle<proto::ConvSend>([&](tools::FakeRequest& request) {
    rids.push_back(request.rid);
    // In the soft and fresh modes the first frame is swallowed before the community sees it.
    // Nothing is stored, so the repeat can store the message once.
    if (c.mode != proto::ResumeMode::replay && rids.size() == 1) return tools::FakeReply::none();
    // The message is stored at once but its answer is held back by 300, which leaves time to drop
    // the carrier before it goes out.
    return tools::replyOf(community.handle(request.message)).after(300);
  });
  ConversationsClient client(*connection);
  testing::Outcome<conv::ConvSent> sent;
  // The send is started without waiting for its end, because the drop has to come while it is
  // still open.
  auto running = testing::start(client.send("d-u", "m1", conv::bytesOf("hi")), sent);
  // The frame must have reached the server first. An earlier drop would test a send that never
  // went out.
  ASSERT_TRUE(eventually([&] { return rids.size() == 1; }));
  // Taken before the drop, because server.session() may give another object after the reconnect.
  tools::FakeSession* first = server.session();
  // The client reconnects without being asked, so the welcome has to be scripted before the
  // carrier goes.
  server.scriptHello(tools::FakeHello::welcome(c.mode));
  first->drop();

  // The wait is long because a reconnect, and in two modes a second send, come before the answer.
  ASSERT_TRUE(eventually([&] { return sent.done; }, 8000));
  ASSERT_TRUE(sent.value) << "the send failed after the carrier was lost";
  EXPECT_EQ(sent.value->id, 1);
  EXPECT_EQ(rids.size(), c.sends);
  if (rids.size() == 2) {
    // The repeat has to keep its request id; a new one would make it look like another request.
    EXPECT_EQ(rids[0], rids[1]);
  }
  EXPECT_EQ(server.session() == first, c.sameSession);
  // Whichever mode was used, the message is stored exactly once.
  EXPECT_EQ(community.conversations["d-u"].messages.size(), 1u);
  finish(client.dispose());
}

// Replayed: the answer held for the session follows the welcome. Soft or
// fresh: the send goes out again under its request id.
INSTANTIATE_TEST_SUITE_P(Modes, ConvE2eResume,
                         ::testing::Values(ResumeCase{"replay", proto::ResumeMode::replay, 1, true},
                                           ResumeCase{"soft", proto::ResumeMode::soft, 2, true},
                                           ResumeCase{"fresh", proto::ResumeMode::fresh, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvE2eTest, GamesOverTheWire) {
  // The second argument turns a peer into a conversation id; here it simply puts `d-` in front.
  GamesClient client(*connection, [](const std::string& peer) { return "d-" + peer; });
  std::vector<GameEndedEvent> ended;
  auto endSub = client.ended().subscribe([&](const GameEndedEvent& e) { ended.push_back(e); });

  // The JSON arguments are setup, full state, scores, timer and view. State and view hold
  // different boards, so swapping them would show below.
  const auto opened =
      finish(client.open("d-peer", "chess", "s1", json{{"size", 8}}, json{{"board", "start"}},
                         json::object(), json{{"totalMs", 60000}}, json{{"board", "seen"}}));
  ASSERT_TRUE(opened.value);
  EXPECT_EQ(opened.value->sessionId, "s1");
  EXPECT_EQ(opened.value->setup, (json{{"size", 8}}));
  EXPECT_EQ(opened.value->view, (json{{"board", "seen"}}));
  EXPECT_EQ(opened.value->fullState, (json{{"board", "start"}}));

  GameCommit commit;
  // A commit has to name the lease epoch and sequence number the server gave last. It is taken
  // only if they still match, and it moves the sequence on by one.
  commit.leaseEpoch = opened.value->leaseEpoch;
  commit.seq = opened.value->seq;
  commit.state = json{{"board", "e4"}};
  commit.turn = "peer";
  const auto committed = finish(client.commit("s1", commit));
  ASSERT_TRUE(committed.value);
  EXPECT_EQ(committed.value->seq, opened.value->seq + 1);

  const auto resumed = finish(client.resume("d-peer"));
  // The outcome holds an optional inside: the outer level says that the call worked, the inner one
  // that there is a session.
  ASSERT_TRUE(resumed.value && *resumed.value);
  EXPECT_EQ((*resumed.value)->currentPlayer, "peer");
  const auto none = finish(client.resume("d-nobody"));
  // A conversation without a game is a success with an empty inner value, not an error.
  ASSERT_TRUE(none.value);
  EXPECT_FALSE(*none.value);

  // The same commit again is behind the server.
  const auto stale = finish(client.commit("s1", commit)).errorAs<feature::GameServerException>();
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->codeText(), "conflict");
  EXPECT_FALSE(stale->retryable());

  // The push is made by hand, and end code 7 has to arrive as completed.
  session().send(proto::GameEnded{
      {.sessionId = ProtoStr::of("s1"), .convId = ProtoStr::of("d-peer"), .end = 7}});
  ASSERT_TRUE(eventually([&] { return !ended.empty(); }));
  EXPECT_EQ(ended[0], (GameEndedEvent{"d-peer", GameServerEnd::completed, "s1"}));
  finish(client.dispose());
}

TEST_F(ConvE2eTest, DocumentsAndMutesOverTheWire) {
  DocsClient docs(*connection);
  std::vector<docs::DocChange> changes;
  auto changeSub =
      docs.changes().subscribe([&](const docs::DocChange& c) { changes.push_back(c); });

  // Key c is set with stamp 7 and deleted with stamp 8 in the same patch, so the delete wins. Both
  // writes count, which gives version 4 for three keys.
  const auto patched =
      finish(docs.patch("prefs", {{"a", docs::DocOpKind::set, json{{"on", true}}, 5},
                                  {"b", docs::DocOpKind::set, json(2), 6},
                                  {"c", docs::DocOpKind::set, json("x"), 7},
                                  {"c", docs::DocOpKind::del, json{{"ignored", 1}}, 8}}));
  ASSERT_TRUE(patched.value);
  EXPECT_EQ(patched.value->version, 4);
  // The value sent along with the delete is dropped, and null is stored in its place.
  EXPECT_EQ(community.docs["prefs"].entries["c"].value, "null");

  // Read page by page, as the documents layer does.
  community.docPageSize = 2;
  std::vector<std::string> keys;
  std::int64_t since = 0;
  // The bound keeps a server that always reports more from hanging the test; two rounds are enough
  // here.
  for (int pages = 0; pages < 5; ++pages) {
    const auto page = finish(docs.get("prefs", since));
    ASSERT_TRUE(page.value);
    // A minus marks a deleted entry. Such entries are still delivered, since a reader would
    // otherwise not learn of the delete.
    for (const auto& e : page.value->entries) keys.push_back(e.key + (e.deleted ? "-" : ""));
    // Leaving before the next line means that back() is not needed on the last page.
    if (!page.value->more) break;
    since = page.value->entries.back().version;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c-"}));
  ASSERT_EQ(received<proto::DocGet>().size(), 2u);
  EXPECT_EQ(received<proto::DocGet>()[0].sinceVersion, 0u);

  // Entries after version 1 are b at 2 and c at 4; the latter is deleted and so has no value.
  session().send(community.docChanged("prefs", 1));
  ASSERT_TRUE(eventually([&] { return !changes.empty(); }));
  EXPECT_EQ(changes[0].version, 4);
  ASSERT_EQ(changes[0].entries.size(), 2u);
  EXPECT_FALSE(changes[0].entries[1].value);

  community.refuse("doc.get", ConvFakeCommunity::refusal("unavailable", 4503));
  const auto down = finish(docs.get("prefs", 0)).errorAs<docs::DocsException>();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->codeText(), "unavailable");
  EXPECT_TRUE(down->retryable());
  finish(docs.dispose());

  // Mutes go in chunks of a hundred; a refused chunk stops the rest.
  MuteClient mutes(*connection);
  std::vector<MuteFlag> flags;
  // Each flag carries 99, but it may go out only for the muted, even ones.
  for (int i = 0; i < 250; ++i) flags.push_back({"c" + std::to_string(i), i % 2 == 0, 99});
  ASSERT_TRUE(finish(mutes.send(flags)).value);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(community.mutes["c0"].until, 99u);
  EXPECT_FALSE(community.mutes["c1"].until);

  // Cleared so that the batches of the second send are counted alone.
  community.muteBatches.clear();
  // The 1 lets the first chunk through, so the refusal meets the second one and the list ends at a
  // single batch.
  community.refuse("conv.setMute", ConvFakeCommunity::refusal("rate_limited", 4429), 1);
  const auto limited = finish(mutes.send(flags)).errorAs<V2RequestError>();
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, ConvFakeCommunity::refusal("rate_limited", 4429));
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100}));
}

}  // namespace
}  // namespace qv::v2
