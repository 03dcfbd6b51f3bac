// The friends and documents wiring: the welcome's document owner, the mute
// synchroniser over the fake community, and the whole wiring over a real
// connection to the fake server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "account_docs/account_docs.h"
#include "base/virtual_clock.h"
#include "conversations/chat_docs.h"
#include "conversations/chat_docs_namespace.h"
#include "conversations/conversations_service.h"
#include "fake_server/community/community_handlers.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "friends/friends_repository.h"
#include "main/wiring/friends_wiring.h"
#include "persistence/app_persistence.h"
#include "social/open_chats.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::app {
namespace {

using chats::FriendsAvailability;
using proto::ProtoStr;

// Fills only the four fields the owner cases vary; the rest of the welcome keeps its defaults.
proto::SysWelcome welcomeOf(proto::PrincipalKind kind, bool flagged, const char* principal,
                            const char* server = "srv-1") {
  proto::SysWelcome w;
  w.principal = kind;
  w.value19 = flagged;
  w.principalId = ProtoStr::of(principal);
  w.serverId = ProtoStr::of(server);
  return w;
}

// The expected owner is the server id, a colon and the principal id: "srv-1" and "m-7" give
// "srv-1:m-7". The two ids are not treated alike when empty: without a principal id there is no
// owner, without a server id there still is one, ":m-7".
TEST(DocsOwner, OnlyAnUnflaggedMemberWithAnIdOwnsDocuments) {
  struct Case {
    const char* name;
    proto::SysWelcome welcome;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"member", welcomeOf(proto::PrincipalKind::member, false, "m-7"), "srv-1:m-7"},
      {"flagged member", welcomeOf(proto::PrincipalKind::member, true, "m-7"), std::nullopt},
      {"host", welcomeOf(proto::PrincipalKind::host, false, "m-7"), std::nullopt},
      {"anonymous", welcomeOf(proto::PrincipalKind::anonymous, false, "m-7"), std::nullopt},
      {"no principal id", welcomeOf(proto::PrincipalKind::member, false, ""), std::nullopt},
      {"no server id", welcomeOf(proto::PrincipalKind::member, false, "m-7", ""), ":m-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(docsOwner(c.welcome), c.owner) << c.name;
}

// ---------------------------------------------------------------------------

struct MuteSyncTest : ::testing::Test {
  // Requests made on the port are answered by the fake community, which records the size of each
  // mute batch and the last mute per conversation for the tests to read.
  MuteSyncTest() { port.answer = community.handler(); }
  // Writes the mute document as a change coming from elsewhere, not through ChatDocs::setMuted. An
  // `until` of 0 means muted without an end, which the community sees as a mute with no `until`.
  void muteUntil(const std::string& id, std::int64_t until) {
    ns.applyRemote({{"mute/" + id, nlohmann::json{{"until", until}}}});
  }
  // A key applied with no value is a removal, so the conversation counts as unmuted again.
  void unmute(const std::string& id) { ns.applyRemote({{"mute/" + id, std::nullopt}}); }

  v2::testing::FakeV2Port port;
  v2::testing::ConvFakeCommunity community;
  // Starts at 1000, so a mute until 5000 is still in force during the tests.
  base::VirtualClock clock{1000};
  conv::MemoryChatDocsNamespace ns;
  conv::ChatDocs docs{ns, clock};
  std::set<std::string> known;
  std::vector<std::string> debug;
  // Declared last because both callbacks read members above: members are destroyed in reverse
  // order, so `known` and `debug` outlive the synchroniser. `known` is read on each call, so a
  // test may change it after construction.
  MuteSync sync{port, [this] { return known; },
                [this](const std::string& line) { debug.push_back(line); }};
};

TEST_F(MuteSyncTest, EveryReadyStateSendsAllInBatchesOfAHundred) {
  // Only m0 gets an end time; m1 to m229 are muted without one, so both forms of the message are
  // covered.
  for (int i = 0; i < 230; ++i) muteUntil("m" + std::to_string(i), i == 0 ? 5'000 : 0);
  // m1 is muted and known at once and must be sent once: 230 muted ids plus k-open make 231, hence
  // batches of 100, 100 and 31.
  known = {"k-open", "m1"};
  sync.attach(&docs);
  // 230 muted plus one known that is not muted.
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100, 100, 31}));
  EXPECT_EQ(community.mutes["m0"].until, 5'000u);
  EXPECT_TRUE(community.mutes["m1"].muted);
  EXPECT_TRUE(community.mutes["m1"].until == std::nullopt);
  EXPECT_FALSE(community.mutes["k-open"].muted);

  // A reconnection sends everything again, muted or not.
  community.muteBatches.clear();
  community.mutes.clear();
  // Reporting ready again is enough to start the full send; the documents are not attached a
  // second time.
  port.setState(v2::V2Ready{});
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100, 100, 31}));
  EXPECT_FALSE(community.mutes["k-open"].muted);
}

TEST_F(MuteSyncTest, ChangesSendOnlyTheirIdsAndNothingWhileNotReady) {
  known = {"a", "b"};
  sync.attach(&docs);
  // Attaching has already sent both known ids. The record is emptied so that what follows counts
  // changes alone.
  community.muteBatches.clear();
  community.mutes.clear();

  docs.setMuted("a", true);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{1}));
  EXPECT_TRUE(community.mutes["a"].muted);
  // Looked up with count(), since operator[] would insert an entry for b and hide whether one was
  // sent.
  EXPECT_EQ(community.mutes.count("b"), 0u);

  port.setState(v2::V2Reconnecting{});
  // The mute is stored while the port reconnects, but no request is made: the record still holds
  // just the batch for a.
  docs.setMuted("b", true);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{1}));

  port.setState(v2::V2Ready{});
  // This change arrives through the namespace rather than setMuted, and must reach the server as
  // well.
  unmute("a");
  EXPECT_FALSE(community.mutes["a"].muted);

  // Detached and disposed: nothing more goes out.
  const auto before = community.muteBatches.size();
  // Both triggers are tried after disposal, a changed mute and a ready state, because each of them
  // sent something earlier in this test.
  sync.dispose();
  docs.setMuted("a", true);
  port.setState(v2::V2Ready{});
  EXPECT_EQ(community.muteBatches.size(), before);
}

TEST_F(MuteSyncTest, AFailedSendLeavesADebugLine) {
  known = {"a"};
  // The refusal must be in place before attach(), which sends at once. One known id makes one
  // batch, so one failure and one debug line.
  community.refuse("conv.setMute", v2::V2RequestError::timeout());
  sync.attach(&docs);
  ASSERT_EQ(debug.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // error's own text after it is left open.
  EXPECT_EQ(debug[0].rfind("conv.setMute failed: ", 0), 0u) << debug[0];
}

// ---------------------------------------------------------------------------

// The plain store in memory.
class Plain final : public persistence::AppPersistence {
 public:
  // `slow` is looked at once, before the wait, so a test can clear it while earlier reads are
  // still pending. The lookup comes after the wait and therefore sees values written in the
  // meantime. The key is taken by value so that it survives the suspension.
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    if (slow) co_await slow->delay(base::Millis(50));
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }
  std::map<std::string, std::string> values;
  // Set: every read answers late on this scheduler.
  base::Scheduler* slow = nullptr;
};

proto::Friend friendRecord(const char* id, const char* conv) {
  return proto::Friend{
      .userId = ProtoStr::of(id), .name = ProtoStr::of(id), .convId = ProtoStr::of(conv)};
}

// The user name is the part that matters here: the friends session reports it as its account.
account::AccountState signedIn(const char* name) {
  account::AccountProfile profile;
  profile.username = name;
  return account::SignedIn{profile};
}

// Documents in memory; the next read after `slowNext` is set answers 100 ms
// late.
class SlowStore final : public docs::DocsStore {
 public:
  explicit SlowStore(base::Scheduler& scheduler) : scheduler_(scheduler) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The flag is taken and cleared before waiting, so exactly one read is delayed. A second read
    // started during those 100 ms goes straight through and finishes first.
    const bool slow = std::exchange(slowNext, false);
    if (slow) co_await scheduler_.delay(base::Millis(100));
    // Counted after the delay, so a test can wait until the late answer has really come back.
    if (slow) ++slowReadsDone;
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<> write(std::string key, std::string text) override {
    values[key] = std::move(text);
    co_return;
  }
  std::map<std::string, std::string> values;
  bool slowNext = false;
  int slowReadsDone = 0;

 private:
  // Not owned: the scheduler has to outlive the store and any read still waiting on it.
  base::Scheduler& scheduler_;
};

// Runs the real wiring against the fake server. The context's callbacks read the fixture's members
// when they are called, so a test changes `state`, `presence` or the like and then calls
// syncFriends() to have the wiring act on it.
struct FriendsWiringTest : v2::testing::E2eTest {
  void SetUp() override {
    v2::testing::E2eTest::SetUp();
    community.selfId = "me";
    // Each friend's conversation has its own id, "d-ann" and "d-bob"; the tests on mutes and
    // blocks rely on the difference between friend id and conversation id.
    community.friends = {friendRecord("ann", "d-ann"), friendRecord("bob", "d-bob")};
    tools::serveConvCommunity(server, community);
    FriendsWiring::Context context{scheduler, clock, plain};
    context.accountDocs = &accountDocs;
    // Null stands for no account state at all, which is not the same as SignedOut: the first gives
    // noServer, the second signedOut.
    context.accountState = [this]() -> const account::AccountState* {
      return state ? &*state : nullptr;
    };
    context.accountsActiveHere = [this] { return accountsHere; };
    context.originServicesStarted = [this] { return originStarted; };
    context.connection = [this] { return link ? connection.get() : nullptr; };
    context.presence = [this] { return presence; };
    context.safetyReady = [] { return true; };
    context.isBlocked = [this](const std::string& id) { return blocked.count(id) > 0; };
    // Null is recorded too, so a test can tell a service being handed over from one being taken
    // away.
    context.bindCalls = [this](conv::ConversationsService* s) { boundCalls.push_back(s); };
    context.gamesPort = [this](v2::GamesClient* c) { gamesPort = c; };
    wiring = std::make_unique<FriendsWiring>(std::move(context));
    wiring->initDocs();
  }
  // The order follows who uses whom: the friends side is finished first, then the documents side,
  // then the wiring itself. Only after that may accountDocs go, as the context holds a pointer to
  // it, and the server's fixture comes last.
  void TearDown() override {
    v2::testing::finish(wiring->disposeFriends());
    wiring->disposeDocs();
    wiring.reset();
    v2::testing::finish(accountDocs.dispose());
    v2::testing::E2eTest::TearDown();
  }
  // The service is null until a binding has started it. A non-empty list is required as well,
  // since the community has two friends to deliver.
  bool friendsLoaded() {
    auto* service = wiring->session().service();
    return service && service->friends().state().loaded &&
           !service->friends().state().friends.empty();
  }

  v2::testing::ConvFakeCommunity community;
  Plain plain;
  // Shared, so that a test can switch on a slow read while accountDocs is using the same store.
  std::shared_ptr<SlowStore> store = std::make_shared<SlowStore>(scheduler);
  docs::AccountDocs accountDocs{store, scheduler, clock};
  std::optional<account::AccountState> state;
  bool accountsHere = true;
  bool originStarted = true;
  bool link = true;
  profile::PresenceStatus presence = profile::PresenceStatus::online;
  std::set<std::string> blocked;
  std::vector<conv::ConversationsService*> boundCalls;
  // What the feature host was last given for the games module.
  v2::GamesClient* gamesPort = nullptr;
  std::unique_ptr<FriendsWiring> wiring;
};

// The cases run in order on one wiring, so each also tests the change from the one before: "signed
// in again" follows a guest and shows that the clients come back after being dropped.
TEST_F(FriendsWiringTest, AvailabilityAndClientsFollowTheServerAndAccount) {
  struct Case {
    const char* name;
    std::optional<account::AccountState> state;
    bool accountsHere;
    FriendsAvailability availability;
    bool clients;
    // The rail shows the live link's state: the account's, or on a server
    // without accounts the member's.
    bool linkSignedIn;
  };
  const Case cases[] = {
      {"signed in", signedIn("ann-self"), true, FriendsAvailability::ready, true, true},
      {"no accounts on this server", signedIn("ann-self"), false, FriendsAvailability::noServer,
       false, true},
      {"a guest on a server without accounts", account::SignedOut{}, false,
       FriendsAvailability::noServer, false, true},
      {"guest", account::SignedOut{}, true, FriendsAvailability::signedOut, false, false},
      {"signed in again", signedIn("ann-self"), true, FriendsAvailability::ready, true, true},
      {"no account state", std::nullopt, true, FriendsAvailability::noServer, false, false},
      {"verification pending", account::VerificationPending{}, true, FriendsAvailability::signedOut,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = c.state;
    accountsHere = c.accountsHere;
    // Availability, link state and clients are checked straight after this call. The session's
    // service starts and stops later, which is why those checks wait.
    wiring->syncFriends();
    EXPECT_EQ(wiring->availability().value(), c.availability);
    EXPECT_EQ(wiring->linkSignedIn(), c.linkSignedIn);
    EXPECT_EQ(wiring->conversationsClient() != nullptr, c.clients);
    EXPECT_EQ(wiring->gamesClient() != nullptr, c.clients);
    // The feature host holds the client there is, and none once it goes.
    EXPECT_EQ(gamesPort, wiring->gamesClient());
    EXPECT_EQ(wiring->docsClient() != nullptr, c.clients);
    EXPECT_EQ(wiring->muteSync() != nullptr, c.clients);
    if (c.clients) {
      EXPECT_TRUE(eventually([&] { return friendsLoaded(); }));
      // A chat opened now is gone once the user signs out.
      wiring->openChats().open("ann");
      // Bound to the welcomed member of the fake server.
      EXPECT_EQ(accountDocs.boundAccount(), "fake-server:member-1");
    } else {
      EXPECT_TRUE(eventually([&] { return wiring->session().service() == nullptr; }));
      EXPECT_EQ(accountDocs.boundAccount(), std::nullopt);
    }
    // Only a signed-out user must lose the open chats; for a server without accounts nothing is
    // asserted about them.
    if (c.availability == FriendsAvailability::signedOut) {
      EXPECT_TRUE(eventually([&] { return wiring->openChats().ids().empty(); }));
    }
  }
}

TEST_F(FriendsWiringTest, ASignOutWhileTheBindingStartsLeavesNoCallsOnItsService) {
  // Each read of the plain store now takes 50 ms, which keeps the first binding unfinished long
  // enough for the sign-out to overtake it.
  plain.slow = &scheduler;
  state = signedIn("ann-self");
  wiring->syncFriends();
  // Signed out before the first binding's service has started: that
  // binding finishes after the sign-out and must not bind the calls to a
  // service the next binding stops.
  state = account::SignedOut{};
  wiring->syncFriends();
  ASSERT_TRUE(eventually(
      [&] { return wiring->session().service() == nullptr && !wiring->session().account(); }));
  // Pending slow reads have served their purpose; the last binding starts at normal speed.
  plain.slow = nullptr;
  state = signedIn("ann-self");
  wiring->syncFriends();
  ASSERT_TRUE(eventually([&] { return friendsLoaded(); }));
  // Only the last binding's service was handed to the calls.
  const auto services =
      std::count_if(boundCalls.begin(), boundCalls.end(), [](auto* s) { return s != nullptr; });
  EXPECT_EQ(services, 1) << ::testing::PrintToString(boundCalls);
  // The last call must carry the live service: a late null from the first binding would leave the
  // calls without one.
  EXPECT_EQ(boundCalls.back(), wiring->session().service());
}

TEST_F(FriendsWiringTest, ARefusedConnectionIsConnectedAgain) {
  state = signedIn("ann-self");
  wiring->syncFriends();
  ASSERT_TRUE(eventually([&] { return friendsLoaded(); }));
  // Refused by the server (terminal, not an orderly close): connected again.
  session().close(tools::FakeClose{4403, "forbidden"});
  // Waits until the client itself has seen the close, here code 4403 as `forbidden`. Syncing
  // earlier could find the connection still ready and leave nothing to reconnect.
  ASSERT_TRUE(eventually([&] {
    const auto* closed = std::get_if<v2::V2Closed>(&connection->state());
    return closed && closed->failure.kind == v2::V2FailureKind::forbidden;
  }));
  wiring->syncFriends();
  EXPECT_TRUE(eventually([&] { return connection->isReady(); }));
}

TEST_F(FriendsWiringTest, LockedAndRestoringSignUpKeepWhatIsBound) {
  state = signedIn("ann-self");
  wiring->syncFriends();
  auto* client = wiring->conversationsClient();
  ASSERT_NE(client, nullptr);
  // The pointer is compared, not just tested for null: the client must be the same object, neither
  // dropped nor rebuilt, while the account is locked or the flagged sign-up runs.
  for (const account::AccountState& s : {account::AccountState(account::Locked{}),
                                         account::AccountState(account::SigningUp{true})}) {
    state = s;
    wiring->syncFriends();
    EXPECT_EQ(wiring->availability().value(), FriendsAvailability::ready);
    EXPECT_EQ(wiring->conversationsClient(), client);
  }
  // A sign-up without the flag is not an account.
  state = account::SigningUp{false};
  wiring->syncFriends();
  EXPECT_EQ(wiring->availability().value(), FriendsAvailability::signedOut);
  EXPECT_EQ(wiring->conversationsClient(), nullptr);
}

// Availability depends on the account and stays ready, yet no client is made. The session's
// account is awaited first, so that the null client is the result of a finished binding and not of
// one yet to start.
TEST_F(FriendsWiringTest, WithoutOriginServicesTheSessionHasNoClient) {
  state = signedIn("ann-self");
  originStarted = false;
  wiring->syncFriends();
  EXPECT_EQ(wiring->availability().value(), FriendsAvailability::ready);
  EXPECT_EQ(wiring->conversationsClient(), nullptr);
  EXPECT_TRUE(eventually([&] { return wiring->session().account() == "ann-self"; }));
  EXPECT_EQ(wiring->session().client(), nullptr);
}

TEST_F(FriendsWiringTest, PresenceGoesAwayOnlyForDoNotDisturbAndInvisible) {
  state = signedIn("ann-self");
  wiring->syncFriends();
  ASSERT_TRUE(eventually([&] { return friendsLoaded(); }));
  // Online: nothing is sent.
  ASSERT_TRUE(eventually([&] { return wiring->chatDocs() != nullptr; }));
  EXPECT_TRUE(received<proto::ConvSetPresence>().empty());

  for (auto status : {profile::PresenceStatus::doNotDisturb, profile::PresenceStatus::invisible}) {
    presence = status;
    // Counted before the sign-out, so the whole round of signing out and in may add one message: 0
    // to 1 for do-not-disturb, then 1 to 2 for invisible.
    const auto before = received<proto::ConvSetPresence>().size();
    state = account::SignedOut{};
    wiring->syncFriends();
    state = signedIn("ann-self");
    wiring->syncFriends();
    ASSERT_TRUE(
        eventually([&] { return received<proto::ConvSetPresence>().size() == before + 1; }));
    EXPECT_EQ(received<proto::ConvSetPresence>().back().presence, 2);  // away
  }
}

TEST_F(FriendsWiringTest, BlockedAndMutedConversationsAreNotCounted) {
  state = signedIn("ann-self");
  // Blocking names the friend, while the wiring answers in conversation ids: "bob" has to come out
  // as "d-bob".
  blocked = {"bob"};
  wiring->syncFriends();
  // The chat documents are awaited too, because they load separately from the friends and are
  // dereferenced below.
  ASSERT_TRUE(eventually([&] { return friendsLoaded() && wiring->chatDocs() != nullptr; }));
  EXPECT_EQ(wiring->friendConvId("ann"), "d-ann");
  EXPECT_EQ(wiring->friendConvId("nobody"), std::nullopt);
  EXPECT_EQ(wiring->knownConversationIds(), (std::set<std::string>{"d-ann", "d-bob"}));
  EXPECT_EQ(wiring->blockedConversationIds(), (std::set<std::string>{"d-bob"}));
  wiring->chatDocs()->setMuted("d-ann", true);
  EXPECT_EQ(wiring->blockedConversationIds(), (std::set<std::string>{"d-ann", "d-bob"}));
  // The mute went to the server too.
  EXPECT_TRUE(
      eventually([&] { return community.mutes.count("d-ann") && community.mutes["d-ann"].muted; }));
}

TEST_F(FriendsWiringTest, OnlyTheNewestChatDocumentsRebuildIsKept) {
  state = signedIn("ann-self");
  wiring->syncFriends();
  ASSERT_TRUE(eventually([&] { return wiring->chatDocs() != nullptr; }));
  // Two bindings in a row, the first one's documents slower to load: its
  // rebuild ends last and is dropped.
  store->slowNext = true;
  // The first read after the flag is set belongs to this binding, so it waits 100 ms while the
  // second binding's reads pass it.
  accountDocs.bindAccount("srv:first");
  accountDocs.bindAccount("srv:second");
  ASSERT_TRUE(eventually([&] { return wiring->chatDocs() != nullptr; }));
  // Lets the late read return before anything is checked; otherwise the outdated rebuild would not
  // yet have had its chance to replace the newer one.
  ASSERT_TRUE(eventually([&] { return store->slowReadsDone > 0; }));
  EXPECT_EQ(accountDocs.boundAccount(), "srv:second");
  // The mute is written through whichever documents the wiring kept, then looked up in the second
  // account's "chat" namespace. Finding it there shows which binding they belong to.
  wiring->chatDocs()->setMuted("d-ann", true);
  const auto open = accountDocs.openNamespaces();
  bool secondHasMute = false;
  for (const auto& ns : open) {
    if (ns->accountId() == "srv:second" && ns->name() == "chat") {
      secondHasMute = ns->has("mute/d-ann");
    }
  }
  EXPECT_TRUE(secondHasMute);
  // No account: no chat documents.
  accountDocs.bindAccount(std::nullopt);
  // Checked without waiting: unbinding must drop the documents at once.
  EXPECT_EQ(wiring->chatDocs(), nullptr);
}

}  // namespace
}  // namespace qv::app
