// Server terms against the fake community server (member state, acceptance)
// and the fake origin ("/api/terms"), both on loopback.
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_origin/fake_origin.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "net/testing/fake_credentials.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "safety/server_terms_gate.h"
#include "safety/terms_service.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/dedicated_connection.h"
#include "safety/tests/safety_test_support.h"
#include "terms/terms_store.h"

namespace qv::safety {
namespace {

using tools::FakeResponse;
using v2::testing::finish;

// Fixture that joins a TermsService to two fakes: the community server holds the member state and
// takes acceptances, and the origin serves the terms text. The local acceptance lives in `stored`,
// so a test can wipe it and reload the store to start anew.
struct ServerTerms : v2::testing::E2eTest {
  void SetUp() override {
    E2eTest::SetUp();
    // The tokens are set for the whole process, not for this fixture, so TearDown has to take them
    // out again or the next test would run with them.
    sessionTokens = v2::testing::ScopedSessionTokens::install();
    tools::installSafetyCommunity(server, community);
    ASSERT_TRUE(origin.start());
    // `stored` is still empty here, so each test begins without a local acceptance.
    finish(store.load());
  }
  void TearDown() override {
    v2::testing::ScopedSessionTokens::uninstall();
    E2eTest::TearDown();
  }
  void acceptLocally() { finish(store.accept()); }
  // The origin answers an older version once (the terms changed meanwhile).
  void staleTermsOnce() {
    origin.script("/api/terms", FakeResponse::json(200, R"({"version":"2023-06-01"})"));
  }
  int asked() const { return community.count("safety.getMe"); }
  int accepts() const { return community.count("safety.acceptTerms"); }

  std::shared_ptr<v2::testing::ScopedSessionTokens> sessionTokens;
  v2::testing::SafetyFakeCommunity community;
  tools::FakeOrigin origin;
  // Both lambdas look up their target at the time of the call, so the api uses whatever connection
  // and origin address the fixture holds then.
  v2::V2SafetyApi api{[this]() -> v2::V2Port* { return connection.get(); },
                      v2::httpTermsFetcher([this]() -> std::optional<v2::SafetyServer> {
                        return v2::SafetyServer{origin.httpUrl()};
                      })};
  std::optional<std::string> stored;
  // Loading hands out a copy of `stored` and saving overwrites it, which makes this member the
  // store's whole persistence.
  terms::TermsStore store{[this]() -> QCoro::Task<std::optional<std::string>> {
                            std::optional<std::string> copy = stored;
                            co_return copy;
                          },
                          [this](std::string text) -> QCoro::Task<> {
                            stored = std::move(text);
                            co_return;
                          },
                          clock};
  // The key under which an accepted outcome is remembered. The service asks for it through a
  // lambda, so changing it here makes the next check count as another server.
  std::optional<std::string> currentKey = "srv-a";
  // Declared after `api` and `store`, since members are initialised in order of declaration and
  // the service takes both.
  TermsService terms{api, [this] { return currentKey; }, store};
};

TEST_F(ServerTerms, TwoJoinsAtOnceShareOneMemberStateRequest) {
  community.acceptedVersion = community.termsVersion;
  // The second check starts without waiting for the first, so both are open together and can share
  // the one request counted below.
  auto first = v2::testing::capture(terms.ensureServerAccepted());
  auto second = v2::testing::capture(terms.ensureServerAccepted());
  ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
  EXPECT_EQ(first->value, TermsOutcome::accepted);
  EXPECT_EQ(second->value, TermsOutcome::accepted);
  EXPECT_EQ(asked(), 1);
  // Accepted also without a local acceptance, and nothing was sent.
  EXPECT_EQ(accepts(), 0);
  EXPECT_EQ(origin.countFor("/api/terms"), 0);
  // Remembered for the key: no further request.
  EXPECT_EQ(finish(terms.ensureServerAccepted()).value, TermsOutcome::accepted);
  EXPECT_EQ(asked(), 1);
}

TEST_F(ServerTerms, OutcomesOfTheCheck) {
  struct Case {
    const char* name;
    bool local;
    int staleFetches;
    bool serverDown;
    TermsOutcome outcome;
    int accepts;
  };
  // An outdated version costs one acceptance and allows one more try. One stale fetch gives two
  // acceptances, the second with the current terms; two stale fetches use up both tries, so the
  // outcome is unavailable after two and no third is sent. A refused member state ends the check
  // before anything is accepted.
  const std::vector<Case> cases = {
      {"neither side accepted", false, 0, false, TermsOutcome::declined, 0},
      {"accepted here, sent", true, 0, false, TermsOutcome::accepted, 1},
      {"terms changed once", true, 1, false, TermsOutcome::accepted, 2},
      {"terms changed twice", true, 2, false, TermsOutcome::unavailable, 2},
      {"member state refused", true, 0, true, TermsOutcome::unavailable, 0},
  };
  for (const auto& c : cases) {
    // Assigned in place, because the server was given this very object in SetUp. It also starts
    // the counts at zero, which the expected numbers of each row rely on.
    community = {};
    stored.reset();
    // Reloading after the reset makes the store forget the acceptance of the previous row.
    finish(store.load());
    if (c.local) acceptLocally();
    for (int i = 0; i < c.staleFetches; ++i) staleTermsOnce();
    if (c.serverDown) community.failNext("safety.getMe", 4503, "unavailable");
    currentKey = std::string("srv-") + c.name;  // never remembered from an earlier case
    EXPECT_EQ(finish(terms.ensureServerAccepted()).value, c.outcome) << c.name;
    EXPECT_EQ(accepts(), c.accepts) << c.name;
    // Unlike the community, the origin is not reset between rows, so a row without local
    // acceptance belongs before the rows that fetch the terms.
    if (!c.local) {
      EXPECT_EQ(origin.countFor("/api/terms"), 0) << c.name;
    }
  }
}

TEST_F(ServerTerms, WithoutAKeyTheOutcomeIsNotRemembered) {
  community.acceptedVersion = community.termsVersion;
  currentKey.reset();
  EXPECT_EQ(finish(terms.ensureServerAccepted()).value, TermsOutcome::accepted);
  EXPECT_EQ(finish(terms.ensureServerAccepted()).value, TermsOutcome::accepted);
  // With no key there is nothing to remember the outcome under, so the second check asks the
  // server again.
  EXPECT_EQ(asked(), 2);
}

TEST_F(ServerTerms, FailuresOtherThanTheSafetyRequestsReachTheCaller) {
  acceptLocally();
  // Stands in for the usual api in one call and fails with an error that is no safety request
  // failure, which the service must pass on instead of turning it into an outcome.
  v2::V2SafetyApi broken([this]() -> v2::V2Port* { return connection.get(); },
                         []() -> QCoro::Task<v2::TermsInfo> {
                           throw std::logic_error("terms fetcher misconfigured");
                           // Never reached, but it makes the lambda a coroutine, so the exception
                           // is kept in the returned task instead of leaving the call itself.
                           co_return v2::TermsInfo{};
                         });
  const auto out = finish(terms.ensureServerAccepted(&broken, std::string("srv-b")));
  EXPECT_TRUE(out.errorAs<std::logic_error>());
  // A failed terms fetch of the safety kind is just unavailable.
  origin.script("/api/terms", FakeResponse::json(503, "{}"));
  EXPECT_EQ(finish(terms.ensureServerAccepted()).value, TermsOutcome::unavailable);
}

// Adds the gate, which checks the terms of a server over a connection opened just for that check,
// and a block service for the pull that follows an acceptance.
struct ServerTermsGateTest : ServerTerms {
  std::unique_ptr<v2::V2Connection> openDedicated() {
    ++opened;
    return testing::connectionTo(server, dedicatedCredentials, scheduler, clock);
  }

  app::testing::FakeCredentials dedicatedCredentials;
  int opened = 0;
  std::vector<std::string> log;
  v2::testing::MemoryStore blockStore;
  // Uses the same key, "srv-b", as entry() below, so the blocks belong to the server being
  // checked.
  v2::BlockService blocks{api, blockStore, [] { return std::optional<std::string>("srv-b"); },
                          scheduler, clock};
  // Read by the gate's lambda at each call, so a test can switch it between two checks.
  bool applied = true;
  ServerTermsGate gate{terms,
                       [this](const ServerTermsEntry&) { return openDedicated(); },
                       [this](const std::string& line) { log.push_back(line); },
                       [this](const ServerTermsEntry&) { return applied; },
                       &blocks,
                       nullptr};
  ServerTermsEntry entry() const {
    return ServerTermsEntry{"srv-b", std::nullopt, "Night Owls", origin.httpUrl()};
  }
};

TEST_F(ServerTermsGateTest, EveryOutcomeIsLoggedAndTheDedicatedConnectionCloses) {
  finish(blocks.load());
  struct Case {
    const char* name;
    bool local;
    bool serverDown;
    bool applied;
    const char* line;
    int blockPulls;
  };
  // All rows check the same server, so the accepted one stands last: a remembered acceptance would
  // answer any row after it. No row pulls the block list, the first two because nothing was
  // accepted, the third because the server is not the applied one.
  const std::vector<Case> cases = {
      {"declined", false, false, true, "Server terms of Night Owls: declined.", 0},
      {"unavailable", true, true, true, "Server terms of Night Owls: unavailable.", 0},
      {"accepted, not applied", true, false, false, "Server terms of Night Owls: accepted.", 0},
  };
  for (const auto& c : cases) {
    stored.reset();
    finish(store.load());
    if (c.local) acceptLocally();
    if (c.serverDown) community.failNext("safety.getMe", 4503, "unavailable");
    applied = c.applied;
    log.clear();
    // Counted before the check, so that exactly one new session can be proved and back() below is
    // known to be the dedicated one.
    const int sessions = static_cast<int>(server.sessions().size());
    const auto out = finish(gate.check(entry()));
    ASSERT_TRUE(out.value) << c.name;
    EXPECT_EQ(log, std::vector<std::string>{c.line}) << c.name;
    ASSERT_EQ(static_cast<int>(server.sessions().size()), sessions + 1) << c.name;
    // The server learns of the closing only through the event loop, hence the wait instead of a
    // direct comparison.
    EXPECT_TRUE(eventually([&] { return !server.sessions().back()->connected(); })) << c.name;
    EXPECT_EQ(community.count("safety.getBlocks"), c.blockPulls) << c.name;
  }
  // Accepted for the applied server: the block list is pulled. A later check
  // of the same server asks nothing.
  applied = true;
  community = {};
  community.acceptedVersion = community.termsVersion;
  EXPECT_EQ(finish(gate.check(entry())).value, TermsOutcome::accepted);
  EXPECT_TRUE(eventually([&] { return community.count("safety.getBlocks") == 1; }));
  // Taken after the first check, so the comparison holds whether or not that check had to ask the
  // server.
  const int asks = asked();
  EXPECT_EQ(finish(gate.check(entry())).value, TermsOutcome::accepted);
  EXPECT_EQ(asked(), asks);
  EXPECT_EQ(log.back(), "Server terms of Night Owls: accepted.");
  blocks.dispose();
}

}  // namespace
}  // namespace qv::safety
