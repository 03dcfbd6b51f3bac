/*
 * Drives a server controller through invite redemption, selection, removal, host moves and token
 * updates, with in-memory stores, a fake invite API and a virtual clock in place of the real ones.
 * A test plants a reply in invites->redemptions under an invite code, then redeems a link carrying
 * that code. The outcome is read back from the controller's list, the stores' raw maps and the pin
 * table the controller writes to. Entries can also be put straight into the store, but the
 * controller sees them only after load().
 */
#include "servers/server_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/virtual_clock.h"
#include "net/pinned_hosts.h"
#include "servers/server_list_store.h"
#include "servers/testing/server_fakes.h"

namespace qv::servers {
namespace {

using testing::FakeInviteApi;
// A SHA-256 digest is 32 bytes, which unpadded base64 writes in 43 characters, so both strings
// have the shape of a pin. They differ only in the letter, which lets a test tell which of two
// candidates was kept.
const std::string kPinA = "sha256:" + std::string(43, 'A');
const std::string kPinB = "sha256:" + std::string(43, 'B');
const ServerOrigin kLive("https", "live.test");

// The parts are joined without escaping, and a port has to come in with the host, as in
// "localhost:8080". An empty fp leaves the parameter out altogether, which is how the tests
// express a link that names no pin.
std::string linkText(const std::string& host, const std::string& server, const std::string& code,
                     const std::string& fp = "") {
  return "quorvanta-lantern://join?host=" + host + "&server=" + server + "&invite=" + code +
         (fp.empty() ? "" : "&fp=" + fp);
}

// The test framework builds a new fixture for each test, so no saved entry, pin or recorded
// question carries over. The stores and the fake API have default initializers, so they exist
// before the constructor body wires the store and then the controller to them.
struct Controller : ::testing::Test {
  Controller() {
    store =
        std::make_shared<ServerListStore>(plain, secrets, clock, standardDefaultServerNamed(kLive));
    controller = std::make_shared<ServerController>(store, invites, clock, kLive, &pins);
    // Both callbacks write to fields of this fixture through the captured pointer, so the
    // subscriptions must end before those fields do.
    subscription = controller->changes().subscribe([this] { ++notified; });
    adoptionWatch = controller->adoptions().subscribe(
        [this](const ServerAdoption& a) { adoptions.push_back(a); });
  }
  InviteRedemption redemption(std::string serverId, std::string host,
                              std::optional<int> port = {}) {
    InviteRedemption r;
    r.serverId = std::move(serverId);
    r.serverName = "Night Owls";
    r.endpoint = ServerOrigin(host == "localhost" ? "http" : "https", host, port);
    // Built from r.serverId because the parameter has already been moved from. "srv-1" gives
    // "member-srv-1".
    r.memberToken = "member-" + r.serverId;
    return r;
  }
  // Answers the replace question with a fixed yes or no and logs the id it was asked about, so a
  // test can check how often the controller asked as well as what it did with the answer.
  ServerController::RedeemOptions answering(bool yes) {
    ServerController::RedeemOptions o;
    // The entry is taken by value, so the coroutine holds its own copy. The captures stay in the
    // closure, which has to live until the task is done.
    o.confirmReplace = [this, yes](ServerEntry existing) -> QCoro::Task<bool> {
      asked.push_back(existing.id);
      co_return yes;
    };
    return o;
  }
  // Runs the asynchronous redemption to its end and hands back the stored entry. A failure inside
  // the task comes out of finish() as an ordinary exception, which failure() relies on.
  ServerEntry redeem(const std::string& link, ServerController::RedeemOptions options) {
    return testing::finish(controller->redeem(link, "client_ab12cd34", "Ann", std::move(options)));
  }
  // Expects the redemption to throw an E and returns a copy of it for closer checks. An exception
  // of another type is not caught here and fails the test by escaping.
  template <class E>
  E failure(const std::string& link, ServerController::RedeemOptions options) {
    try {
      redeem(link, std::move(options));
    } catch (const E& e) {
      return e;
    }
    // With nothing caught there is no E to return, so the failure is recorded and a throw ends the
    // test. It stands outside the try block, so the handler above cannot catch it even when E is a
    // base of std::logic_error.
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
  }
  // Keeps the controller's list order, so comparing the result checks positions as well as
  // membership.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : controller->servers()) out.push_back(e.id);
    return out;
  }

  base::VirtualClock clock;
  std::shared_ptr<testing::MemoryPlainStore> plain = std::make_shared<testing::MemoryPlainStore>();
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<FakeInviteApi> invites = std::make_shared<FakeInviteApi>();
  // Passed to the controllers by address. It is declared before the controller field, so it is
  // destroyed after the fixture lets go of the controller.
  app::PinnedHosts pins;
  std::shared_ptr<ServerListStore> store;
  std::shared_ptr<ServerController> controller;
  // Compared as a difference around a step, because earlier redemptions in the same test may raise
  // it too.
  int notified = 0;
  // Accumulates over a whole test; clear it before a step whose questions are to be counted alone.
  std::vector<std::string> asked;
  std::vector<ServerAdoption> adoptions;
  // Fields are destroyed in reverse order, so the two subscriptions at the end go first, while the
  // counters and vectors their callbacks write to still exist.
  base::Subscription subscription;
  base::Subscription adoptionWatch;
};

TEST_F(Controller, SelectionAndRemoval) {
  invites->redemptions["code-1"] = redemption("srv-1", "owls.test");
  redeem(linkText("owls.test", "srv-1", "code-1"), answering(true));
  // No select() came before this: redeeming an invite makes the new entry the selected one and
  // also stores that choice.
  EXPECT_EQ(controller->selectedId(), "srv-1");
  EXPECT_EQ(plain->values[ServerListStore::kSelectedKey], "srv-1");

  EXPECT_FALSE(testing::finish(controller->select("nobody")));
  // Selecting the entry that is already selected succeeds without touching the store, which the
  // unchanged write count shows.
  const int writes = plain->writes;
  EXPECT_TRUE(testing::finish(controller->select("srv-1")));
  EXPECT_EQ(plain->writes, writes);
  bool inCall = true;
  // The predicate is asked anew at each change of selection: flipping inCall is enough to block or
  // allow the next select(), with no second registration. It captures a local by reference, so it
  // must not be called after this test body ends.
  controller->setLockPredicate([&] { return inCall; });
  EXPECT_FALSE(testing::finish(controller->select("quorvanta")));
  inCall = false;
  EXPECT_TRUE(testing::finish(controller->select("quorvanta")));
  EXPECT_TRUE(testing::finish(controller->select("srv-1")));

  inCall = true;  // removal does not ask the lock
  testing::finish(controller->remove("srv-1"));
  // Removing the selected entry falls back to the built-in one, and the fallback is written to the
  // store so that a later load does not find the removed id.
  EXPECT_EQ(controller->selectedId(), "quorvanta");
  EXPECT_EQ(plain->values[ServerListStore::kSelectedKey], "quorvanta");
  EXPECT_EQ(ids(), std::vector<std::string>{"quorvanta"});
  // The built-in entry cannot be removed; the attempt throws and does not just return false.
  EXPECT_THROW(testing::finish(controller->remove("quorvanta")), DefaultServerImmutableError);

  // A stored selection that names no entry is ignored at load.
  plain->values[ServerListStore::kSelectedKey] = "gone-1";
  // load() reads the stores again, so a value written straight into the map acts like one left
  // behind by an earlier run.
  testing::finish(controller->load());
  EXPECT_EQ(controller->selected().id, "quorvanta");
}

TEST_F(Controller, ReplacingASavedServerAsksOnce) {
  invites->redemptions["code-1"] = redemption("srv-1", "owls.test");
  invites->redemptions["code-2"] = redemption("srv-2", "other.test");
  // This link carries a pin while the later links for srv-1 do not, which sets up the check that a
  // replacement inherits it.
  redeem(linkText("owls.test", "srv-1", "code-1", kPinA), answering(true));
  redeem(linkText("other.test", "srv-2", "code-2"), answering(true));
  // Ids that are not yet in the list are added without a question.
  EXPECT_TRUE(asked.empty());

  // Declined: nothing is stored, the saved entry is reported.
  const auto declined =
      failure<ServerReplaceDeclined>(linkText("owls.test", "srv-1", "code-1"), answering(false));
  // The exception carries the saved entry, so a caller can tell the user which server would have
  // been replaced.
  EXPECT_EQ(declined.existing().id, "srv-1");
  EXPECT_EQ(asked, std::vector<std::string>{"srv-1"});
  EXPECT_EQ(secrets->values[ServerListStore::tokenKey("srv-1")], "member-srv-1");

  // Asked early (with the preview's endpoint): the redemption does not ask again.
  asked.clear();
  invites->redemptions["code-1"].memberToken = "member-renewed";
  auto options = answering(true);
  // This endpoint lets the controller put the question before it redeems. One recorded question
  // afterwards means that the early answer also covered the redemption.
  options.previewEndpoint = ServerOrigin("https", "owls.test");
  const ServerEntry again = redeem(linkText("owls.test", "srv-1", "code-1"), options);
  EXPECT_EQ(asked, std::vector<std::string>{"srv-1"});
  EXPECT_EQ(again.memberToken, "member-renewed");
  EXPECT_EQ(again.pin, kPinA);  // neither link nor reply named one
  // A replaced entry does not keep its place: srv-1 stood before srv-2 and now comes after it.
  EXPECT_EQ(ids(), (std::vector<std::string>{"quorvanta", "srv-2", "srv-1"}));

  asked.clear();
  options = answering(false);
  options.previewEndpoint = ServerOrigin("https", "owls.test");
  // The call count is taken just before the attempt, since the earlier redemptions have already
  // raised it.
  const int calls = invites->redeemCalls;
  failure<ServerReplaceDeclined>(linkText("owls.test", "srv-1", "code-1"), options);
  EXPECT_EQ(invites->redeemCalls, calls);  // declined before anything was sent
}

TEST_F(Controller, RefusedRedemptions) {
  invites->redemptions["code-b"] = redemption("quorvanta", "owls.test");
  invites->redemptions["code-o"] = redemption("srv-other", "owls.test");
  invites->redemptions["code-n"] = redemption("srv-1", "owls.test");
  invites->redemptions["code-n"].serverName = "The Quorvanta Lounge";
  invites->failures["code-x"] = InviteFailureKind::usedUp;
  struct Case {
    std::string link;
    InviteFailureKind kind;
  };
  // The rows cover different stages. The first text does not parse. Code-b's reply claims the
  // built-in id, once with a link that names srv-1 and once with a web link that names no server,
  // so there a mismatch of ids cannot be the cause. Code-o's reply names another id than its link,
  // and code-n's server name contains the reserved brand. For code-x the kind reported by the API
  // comes through unchanged.
  const Case cases[] = {
      {"not a link", InviteFailureKind::malformedLink},
      {linkText("owls.test", "srv-1", "code-b"), InviteFailureKind::invalidResponse},
      {"https://owls.test/i/code-b", InviteFailureKind::invalidResponse},
      {linkText("owls.test", "srv-1", "code-o"), InviteFailureKind::invalidResponse},
      {linkText("owls.test", "srv-1", "code-n"), InviteFailureKind::reservedName},
      {linkText("owls.test", "srv-1", "code-x"), InviteFailureKind::usedUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(failure<InviteFailure>(c.link, answering(true)).kind(), c.kind);
  }
  // Checked once after all rows: none of the refused attempts may leave an entry behind.
  EXPECT_EQ(ids(), std::vector<std::string>{"quorvanta"});
}

TEST_F(Controller, LocalOffers) {
  invites->redemptions["code-l"] = redemption("dev-1", "localhost", 8080);
  invites->redemptions["code-r"] = redemption("dev-2", "remote.test");
  // These options have no confirmReplace callback. The cases below end in a refusal or a new
  // entry, so nobody needs to be asked.
  ServerController::RedeemOptions local;
  local.localKey = "local-dev-1";
  // A local key is accepted only with a link to a local host, even though the reply planted for
  // code-l points at localhost.
  EXPECT_EQ(failure<InviteFailure>(linkText("remote.test", "dev-1", "code-l"), local).kind(),
            InviteFailureKind::malformedLink);
  // The key becomes the entry's id, so the built-in server's id is refused as a key.
  local.localKey = "quorvanta";
  EXPECT_EQ(failure<InviteFailure>(linkText("localhost:8080", "dev-1", "code-l"), local).kind(),
            InviteFailureKind::malformedLink);
  local.localKey = "local-dev-2";
  // Here the link is local but the reply's endpoint is remote.test. The fault lies in the reply,
  // hence another kind than for a bad link or key.
  EXPECT_EQ(failure<InviteFailure>(linkText("localhost:8080", "dev-2", "code-r"), local).kind(),
            InviteFailureKind::invalidResponse);

  local.localKey = "local-dev-1";
  const ServerEntry added = redeem(linkText("localhost:8080", "dev-1", "code-l"), local);
  // A local entry is listed under its key, while the id the server gave itself is kept in
  // resolvedServerId. For an ordinary invite the server's own id is the entry's id.
  EXPECT_EQ(added.id, "local-dev-1");
  EXPECT_EQ(added.resolvedServerId, "dev-1");
  EXPECT_EQ(added.endpoint.toString(), "http://localhost:8080");
  EXPECT_EQ(failure<InviteFailure>(linkText("localhost:8080", "dev-1", "code-l"), local).kind(),
            InviteFailureKind::malformedLink);  // that key exists now

  // A local stack that stands in for the built-in server offers itself on
  // the built-in host, which stays unpinned.
  const ServerOrigin stack("http", "127.0.0.1", 7000);
  // Separate stores give this controller a list of its own whose built-in entry is the local
  // stack. The fake API and the pin table are shared with the fixture's controller.
  auto devStore = std::make_shared<ServerListStore>(std::make_shared<testing::MemoryPlainStore>(),
                                                    std::make_shared<testing::MemorySecretStore>(),
                                                    clock, standardDefaultServerNamed(stack));
  auto dev = std::make_shared<ServerController>(devStore, invites, clock, stack, &pins);
  invites->redemptions["code-s"] = redemption("dev-s", "127.0.0.1", 7000);
  invites->redemptions["code-s"].endpoint = stack;
  invites->redemptions["code-s"].tlsPin = kPinA;
  local.localKey = "local-dev-s";
  const ServerEntry standIn = testing::finish(dev->redeem(
      linkText("127.0.0.1:7000", "dev-s", "code-s", kPinA), "client_ab12cd34", "Ann", local));
  EXPECT_EQ(standIn.endpoint, stack);
  // Both the link and the reply offered a pin, yet neither the entry nor the table takes it.
  EXPECT_EQ(standIn.pin, std::nullopt);
  EXPECT_EQ(pins.lookup("127.0.0.1"), std::nullopt);
}

TEST_F(Controller, PrimaryHostAdoption) {
  // The result is dereferenced unchecked, so it must be given a valid host name. The host is also
  // passed as the one-element host list, because a primary host has to appear in its own list.
  auto info = [](std::string host) { return *PrimaryHostInfo::validated(host, {host}); };
  invites->redemptions["code-1"] = redemption("srv-1", "owls.test", 8443);
  invites->redemptions["code-1"].primaryHost = info("owls.example.org");
  const ServerEntry moved =
      redeem(linkText("owls.test:8443", "srv-1", "code-1", kPinA), answering(true));
  // Only the host changes in a move; scheme and port stay, so port 8443 carries over to
  // owls.example.org.
  EXPECT_EQ(moved.endpoint.toString(), "https://owls.example.org:8443");
  EXPECT_EQ(moved.previousEndpoint->toString(), "https://owls.test:8443");
  // Exact equality works because the virtual clock does not advance by itself.
  EXPECT_EQ(moved.previousEndpointAtMs, clock.nowMs());
  // The pin is copied to the new host and also stays on the old one, which remains a previous
  // endpoint of the entry.
  EXPECT_EQ(pins.lookup("owls.example.org"), kPinA);
  EXPECT_EQ(pins.lookup("owls.test"), kPinA);
  ASSERT_EQ(adoptions.size(), 1u);
  EXPECT_EQ(adoptions[0].toString(), "ServerAdoption(srv-1, owls.test -> owls.example.org)");

  invites->redemptions["code-2"] = redemption("srv-2", "birds.test");
  invites->redemptions["code-4"] = redemption("dev-4", "localhost", 9000);
  redeem(linkText("birds.test", "srv-2", "code-2", kPinB), answering(true));
  redeem(linkText("localhost:9000", "dev-4", "code-4"), answering(true));
  // No redemption lands on the built-in host now; a list may hold one from
  // before.
  ServerEntry onBuiltIn;
  onBuiltIn.id = "srv-3";
  onBuiltIn.name = "Night Owls";
  onBuiltIn.endpoint = kLive;
  onBuiltIn.memberToken = "member-srv-3";
  onBuiltIn.pin = kPinB;
  // Written to the store directly because a redemption onto this host would be refused; load()
  // then makes the controller take it up.
  testing::finish(store->upsert(onBuiltIn));
  testing::finish(controller->load());

  struct Case {
    const char* id;
    std::string host;
  };
  const Case unmoved[] = {
      {"quorvanta", "a.example.org"},  // the built-in server
      {"srv-3", "c.example.org"},      // lives on the built-in origin
      {"dev-4", "d.example.org"},      // plain http
      {"srv-2", "birds.test"},         // already there
      {"srv-2", "live.test"},          // onto the built-in host
      {"srv-2", "owls.example.org"},   // onto another server's host
      {"srv-2", "owls.test"},          // onto another server's earlier host
      {"nobody", "e.example.org"},
  };
  for (const auto& c : unmoved) {
    // The parentheses matter: they join the literal to a std::string first. Without them two
    // character pointers would be added, which does not compile.
    SCOPED_TRACE(c.id + (" -> " + c.host));
    EXPECT_EQ(testing::finish(controller->adoptPrimaryHost(c.id, info(c.host))), std::nullopt);
  }
  // The single adoption is the one from redeeming code-1; a refused move publishes nothing.
  EXPECT_EQ(adoptions.size(), 1u);
  // The built-in host never carries a pin, whatever an entry there names.
  EXPECT_EQ(pins.lookup("live.test"), std::nullopt);
  EXPECT_EQ(pins.lookup("birds.test"), kPinB);
}

// A reply names the address the new entry gets: a host the list already
// uses stays as it is, pinned or not.
TEST_F(Controller, ARedemptionOntoAHostInUseIsRefusedAndNoPinChanges) {
  auto info = [](std::string host) { return *PrimaryHostInfo::validated(host, {host}); };
  invites->redemptions["code-1"] = redemption("srv-1", "owls.test");
  // The reply moves srv-1 at once, so the list now occupies two hosts for it: owls.example.org as
  // current and owls.test as previous. The table below tries both.
  invites->redemptions["code-1"].primaryHost = info("owls.example.org");
  invites->redemptions["code-2"] = redemption("srv-2", "birds.test");
  redeem(linkText("owls.test", "srv-1", "code-1", kPinA), answering(true));
  redeem(linkText("birds.test", "srv-2", "code-2"), answering(true));
  ASSERT_EQ(pins.lookup("owls.example.org"), kPinA);
  ASSERT_EQ(pins.lookup("owls.test"), kPinA);

  struct Case {
    const char* name;
    std::string host;
    std::optional<int> port;
    bool linkPin;
    bool replyPin;
  };
  // A host counts as in use whatever the port, because pins are looked up by host alone. A new
  // server on port 8443 of owls.example.org would share the pin of srv-1.
  const Case cases[] = {
      {"a saved server's host, with the link's pin", "owls.example.org", {}, true, false},
      {"a saved server's host, without one", "owls.example.org", {}, false, false},
      {"a saved server's host, with the reply's pin", "owls.example.org", {}, false, true},
      {"another port of it", "owls.example.org", 8443, true, true},
      {"a saved server's host before its move", "owls.test", {}, true, false},
      {"a host the system's trust vouches for", "birds.test", {}, true, true},
      {"the built-in host", "live.test", {}, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh code and id for each row keep a repeated id from being the reason for the refusal.
    const std::string code = "code-x" + std::to_string(++n);
    const std::string id = "srv-x" + std::to_string(n);
    invites->redemptions[code] = redemption(id, c.host, c.port);
    if (c.replyPin) invites->redemptions[code].tlsPin = kPinB;
    const std::string host = c.host + (c.port ? ":" + std::to_string(*c.port) : "");
    EXPECT_EQ(
        failure<InviteFailure>(linkText(host, id, code, c.linkPin ? kPinB : ""), answering(true))
            .kind(),
        InviteFailureKind::hostInUse);
    // The same from a link on a host of the attacker's own.
    EXPECT_EQ(failure<InviteFailure>(linkText("evil.test", id, code, c.linkPin ? kPinB : ""),
                                     answering(true))
                  .kind(),
              InviteFailureKind::hostInUse);
  }
  // A host in use is refused outright; the user is not offered a replacement.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ids(), (std::vector<std::string>{"quorvanta", "srv-1", "srv-2"}));
  EXPECT_EQ(pins.lookup("owls.example.org"), kPinA);
  EXPECT_EQ(pins.lookup("owls.test"), kPinA);
  // This host was saved without a pin, and a later reply or link that names one must not add it.
  EXPECT_EQ(pins.lookup("birds.test"), std::nullopt);
  EXPECT_EQ(pins.lookup("live.test"), std::nullopt);
}

TEST_F(Controller, APinCountsOnlyForTheLinksOwnFreeHost) {
  struct Case {
    const char* name;
    std::string linkHost;
    std::string endpointHost;
    std::string linkPin;
    std::optional<std::string> replyPin;
    std::optional<std::string> kept;
  };
  // The link's pin comes before the reply's, and either counts only if the reply's endpoint is on
  // the link's host. In the last row the link is for e.test and the reply for elsewhere.test, so
  // both pins are dropped although the entry is added.
  const Case cases[] = {
      {"the link's pin", "a.test", "a.test", kPinA, std::nullopt, kPinA},
      {"the link's pin before the reply's", "b.test", "b.test", kPinA, kPinB, kPinA},
      {"the reply's pin", "c.test", "c.test", "", kPinB, kPinB},
      {"no pin at all", "d.test", "d.test", "", std::nullopt, std::nullopt},
      {"a reply pointing elsewhere", "e.test", "elsewhere.test", kPinA, kPinB, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "code-" + std::to_string(++n);
    const std::string id = "srv-" + std::to_string(n);
    invites->redemptions[code] = redemption(id, c.endpointHost);
    invites->redemptions[code].tlsPin = c.replyPin;
    EXPECT_EQ(redeem(linkText(c.linkHost, id, code, c.linkPin), answering(true)).pin, c.kept);
    EXPECT_EQ(pins.lookup(c.endpointHost), c.kept);
    // Adds something only in the last row, where the link's host differs from the endpoint: it
    // must not be pinned either.
    EXPECT_EQ(pins.lookup(c.linkHost), c.linkHost == c.endpointHost ? c.kept : std::nullopt);
  }
}

TEST_F(Controller, ASavedPinSurvivesEveryRedemption) {
  invites->redemptions["code-1"] = redemption("srv-1", "shared.test");
  redeem(linkText("shared.test", "srv-1", "code-1", kPinA), answering(true));
  ASSERT_EQ(pins.lookup("shared.test"), kPinA);

  // The same server invited again, with another pin from the link or from
  // the reply: the replaced entry keeps the host's pin.
  EXPECT_EQ(redeem(linkText("shared.test", "srv-1", "code-1", kPinB), answering(true)).pin, kPinA);
  // The link below names no pin, so the reply's would be next in line, and the saved one still
  // wins.
  invites->redemptions["code-1"].tlsPin = kPinB;
  EXPECT_EQ(redeem(linkText("shared.test", "srv-1", "code-1"), answering(true)).pin, kPinA);
  EXPECT_EQ(pins.lookup("shared.test"), kPinA);

  // A reply that gives the saved server's id another address replaces it
  // only when the user agrees.
  asked.clear();
  invites->redemptions["code-m"] = redemption("srv-1", "moved.test");
  invites->redemptions["code-m"].tlsPin = kPinB;
  failure<ServerReplaceDeclined>(linkText("moved.test", "srv-1", "code-m"), answering(false));
  EXPECT_EQ(asked, std::vector<std::string>{"srv-1"});
  // Declining leaves the entry at its old address, and the new host gains no pin although the
  // reply named one.
  EXPECT_EQ(controller->byId("srv-1")->endpoint.host(), "shared.test");
  EXPECT_EQ(pins.lookup("shared.test"), kPinA);
  EXPECT_EQ(pins.lookup("moved.test"), std::nullopt);

  // A local offer onto the host is refused like an invite.
  invites->redemptions["code-l"] = redemption("dev-1", "localhost", 8080);
  ServerController::RedeemOptions local;
  local.localKey = "local-dev-1";
  redeem(linkText("localhost:8080", "dev-1", "code-l"), local);
  // Another id, key and port, but the same host as the entry just added, and that alone decides.
  invites->redemptions["code-l2"] = redemption("dev-2", "localhost", 9090);
  local.localKey = "local-dev-2";
  EXPECT_EQ(
      failure<InviteFailure>(linkText("localhost:9090", "dev-2", "code-l2", kPinB), local).kind(),
      InviteFailureKind::hostInUse);
  EXPECT_EQ(pins.lookup("localhost"), std::nullopt);
}

// Two saved entries on one host: the first one's pin holds, whatever the
// later one names.
TEST_F(Controller, AListWithTwoEntriesOnOneHostKeepsTheFirstPin) {
  // Builds entries for the store directly, since redeeming a second server on a host in use would
  // be refused.
  auto saved = [](std::string id, std::string pin) {
    ServerEntry e;
    e.id = id;
    e.name = "Night Owls";
    e.endpoint = ServerOrigin("https", "shared.test");
    e.memberToken = "member-" + id;
    e.pin = std::move(pin);
    return e;
  };
  // The order of the two upserts decides which entry is first in the list and so whose pin holds.
  testing::finish(store->upsert(saved("srv-1", kPinA)));
  testing::finish(store->upsert(saved("srv-2", kPinB)));
  testing::finish(controller->load());
  EXPECT_EQ(pins.lookup("shared.test"), kPinA);
  testing::finish(controller->remove("srv-1"));
  // Removal works the pins out again from the entries that are left, so the host passes from kPinA
  // to the second entry's kPinB and does not become unpinned.
  EXPECT_EQ(pins.lookup("shared.test"), kPinB);
}

TEST_F(Controller, TokenUpdates) {
  invites->redemptions["code-1"] = redemption("srv-1", "owls.test");
  redeem(linkText("owls.test", "srv-1", "code-1"), answering(true));
  const int before = notified;
  // An unknown id yields false. The exact count further down also shows that this call notified
  // nobody.
  EXPECT_FALSE(testing::finish(controller->updateToken("nobody", "t", {}, {}, {}, {})));
  // An empty argument means that the value was not supplied. The reported name arrives with spaces
  // around it and is stored trimmed.
  EXPECT_TRUE(
      testing::finish(controller->updateToken("srv-1", "t2", 42, {}, "wire-1", " Owls HQ ")));
  EXPECT_EQ(notified, before + 1);
  ServerEntry e = *controller->byId("srv-1");
  EXPECT_EQ(e.memberToken, "t2");
  EXPECT_EQ(e.memberTokenExpiresAtMs, 42);
  EXPECT_EQ(e.resolvedServerId, "wire-1");
  EXPECT_EQ(e.reportedName, "Owls HQ");
  EXPECT_EQ(secrets->values[ServerListStore::wireIdKey("srv-1")], "wire-1");

  // Refusing the name does not refuse the update: the call succeeds and t3 becomes the token.
  EXPECT_TRUE(
      testing::finish(controller->updateToken("srv-1", "t3", {}, {}, {}, "Quorvanta Owls")));
  EXPECT_EQ(controller->byId("srv-1")->reportedName, "Owls HQ");  // a brand name is not taken
  // The same brand is accepted for the built-in entry, which is the one entitled to it.
  EXPECT_TRUE(
      testing::finish(controller->updateToken("quorvanta", "tq", {}, {}, {}, "Quorvanta Live")));
  EXPECT_EQ(controller->byId("quorvanta")->reportedName, "Quorvanta Live");

  // Makes the secret store throw when it writes this token.
  secrets->failingKeys.insert(ServerListStore::tokenKey("srv-1"));
  EXPECT_THROW(testing::finish(controller->updateToken("srv-1", "t4", {}, {}, {}, {})),
               std::runtime_error);
  // The entry in memory still has the previous token, so a failed write does not leave the list
  // ahead of the store.
  EXPECT_EQ(controller->byId("srv-1")->memberToken, "t3");
}

}  // namespace
}  // namespace qv::servers
