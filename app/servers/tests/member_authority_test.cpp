// The member authority on virtual time over a scripted member API.
#include "servers/member_authority.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "net/http_error.h"
#include "net/pinned_hosts.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "servers/testing/server_fakes.h"

namespace qv::servers {
namespace {

using namespace std::chrono_literals;
using testing::FakeMemberApi;
using testing::MemberAnswer;
// In milliseconds, like the clock and the expiry times.
constexpr std::int64_t kDay = 24LL * 3600 * 1000;
const std::string kOwls = "https://owls.test";
const std::string kLiveText = "https://live.test";

// Joins a real store, controller and authority to fakes on one virtual clock. Time stands still
// until a test calls settle() or run(), so expected call times are exact.
struct Authority : ::testing::Test {
  Authority() {
    store = std::make_shared<ServerListStore>(plain, secrets, sched.clock(),
                                              standardDefaultServerNamed(kLive));
    controller = std::make_shared<ServerController>(
        store, std::make_shared<testing::FakeInviteApi>(), sched.clock(), kLive, &pins);
    // The display name is fetched through a callback, so a test can change it after construction.
    authority = std::make_shared<MemberAuthority>(
        api, [] { return "client_ab12cd34"; }, [this] { return displayName; }, controller, sched,
        sched.clock());
    watch =
        authority->events().subscribe([this](const MemberAuthEvent& e) { events.push_back(e); });
  }
  // Stops the authority while the scheduler and the fixture members its callbacks read still
  // exist.
  ~Authority() override { authority->dispose(); }

  // Lets queued store turns and due timers run.
  void settle(base::Millis by = 0ms) {
    // Several rounds, because an event can make a timer due and a timer can queue another event.
    // Advancing by zero runs due timers without moving the clock.
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      sched.advance(0ms);
    }
    // Work that begins during the jump is drained by the inner call, which passes zero and so ends
    // the recursion.
    if (by.count() > 0) {
      sched.advance(by);
      settle();
    }
  }
  // Starts a task and then moves time by 10 s unless told otherwise, enough for retries one and
  // five seconds after the start. A task that waits longer needs a larger step, or it is not done
  // when its result is read.
  template <class T>
  T run(QCoro::Task<T> task, base::Millis by = 10s) {
    auto r = testing::start(std::move(task));
    settle(by);
    EXPECT_TRUE(r->done);
    return r->get();
  }
  // Stores an entry and reloads the controller, which would otherwise still hold the earlier list.
  // Without a token the entry is written with a placeholder whose secret is then erased, which
  // leaves a listed server with no token. A previous endpoint is added in a second step and dated
  // ten days back.
  void save(const std::string& id, std::optional<std::string> token,
            std::optional<std::int64_t> expiresAt, std::optional<ServerOrigin> previous = {}) {
    ServerEntry e;
    e.id = id;
    e.name = "Owls";
    e.endpoint = *normalizeServerEndpointText(kOwls);
    e.memberToken = token.value_or("placeholder");
    e.memberTokenExpiresAtMs = expiresAt;
    testing::finish(store->upsert(e));
    // Has to come before the load below, or the controller would pick up the placeholder.
    if (!token) secrets->values.erase(ServerListStore::tokenKey(id));
    if (previous) {
      auto moved = e;
      moved.previousEndpoint = previous;
      moved.previousEndpointAtMs = now() - 10 * kDay;
      testing::finish(store->updateEndpoint(moved));
    }
    testing::finish(controller->load());
  }
  std::int64_t now() { return sched.clock().nowMs(); }
  // The expiry is 30 days from the moment the answer is built, not from when it is given.
  MemberAnswer grant(std::string token, base::Millis delay = 0ms) {
    MemberGrant g;
    g.token = std::move(token);
    g.expiresAtMs = now() + 30 * kDay;
    // The failure kind is ignored while a grant is set.
    return {g, MemberFailureKind::unreachable, delay};
  }
  static MemberAnswer fail(MemberFailureKind kind, base::Millis delay = 0ms) {
    return {std::nullopt, kind, delay};
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : api->calls) out.push_back(c.kind);
    return out;
  }
  MemberAuthPhase ensure(const std::string& id) { return run(authority->ensureReady(id)); }

  const ServerOrigin kLive{"https", "live.test"};
  base::VirtualScheduler sched;
  std::shared_ptr<testing::MemoryPlainStore> plain = std::make_shared<testing::MemoryPlainStore>();
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  app::PinnedHosts pins;
  std::shared_ptr<FakeMemberApi> api =
      std::make_shared<FakeMemberApi>(sched, [this] { return sched.clock().nowMs(); });
  std::shared_ptr<ServerListStore> store;
  std::shared_ptr<ServerController> controller;
  std::shared_ptr<MemberAuthority> authority;
  std::string displayName = "Ann";
  std::vector<MemberAuthEvent> events;
  // Declared after the events it fills, so it is destroyed before them.
  base::Subscription watch;
};

TEST_F(Authority, ExpiryDecidesBetweenReadyAndRefreshes) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expiresIn;
    std::vector<std::string> calls;
  };
  // The line between a fresh token and one due for refresh lies between six and eight days ahead.
  // A soft case still has a usable token, a hard one does not; with a working server both refresh
  // once and end ready.
  const Case cases[] = {
      {"eight days ahead", 8 * kDay, {}},
      {"six days ahead: soft", 6 * kDay, {"refresh"}},
      {"expired: hard", -1, {"refresh"}},
      {"no known expiry: soft", std::nullopt, {"refresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api->calls.clear();
    api->answers[kOwls] = {grant("fresh")};
    save("srv-1", "old-token", c.expiresIn ? std::optional(now() + *c.expiresIn) : std::nullopt);
    EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
    EXPECT_EQ(kinds(), c.calls);
    // Without a call the old token must remain; after a refresh the granted one must have reached
    // the controller.
    EXPECT_EQ(controller->byId("srv-1")->memberToken, c.calls.empty() ? "old-token" : "fresh");
  }
  // The expiry inside the token counts when none is stored.
  api->calls.clear();
  // Nine days is past the soft range, so no call is expected once the time is read from the token
  // itself.
  save("srv-1", testing::tokenExpiringAt(now() + 9 * kDay), std::nullopt);
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
  EXPECT_TRUE(api->calls.empty());
}

TEST_F(Authority, RetriesAfterOneAndFourSecondsThenSoftStaysReady) {
  // Two days ahead is soft: the old token still serves, so the phase is ready even after all
  // attempts failed.
  save("srv-1", "old-token", now() + 2 * kDay);
  api->answers[kOwls] = {fail(MemberFailureKind::unreachable)};
  const std::int64_t start = now();
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
  ASSERT_EQ(api->calls.size(), 3u);
  // The waits are 1 s and then 4 s, so the calls fall at 0, 1000 and 5000 ms.
  EXPECT_EQ(api->calls[1].atMs - start, 1000);
  EXPECT_EQ(api->calls[2].atMs - start, 5000);

  api->calls.clear();
  // Expired by one millisecond: the same three attempts now end as unreachable, because no usable
  // token is left. An invalid response is retried like an unreachable server.
  save("srv-1", "old-token", now() - 1);
  api->answers[kOwls] = {fail(MemberFailureKind::invalidResponse)};
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::unreachable);
  EXPECT_EQ(api->calls.size(), 3u);
}

TEST_F(Authority, RefusalsLeadToJoinsInvitesOrRemoval) {
  struct Case {
    const char* name;
    std::vector<MemberAnswer> answers;
    bool builtIn;
    MemberAuthPhase phase;
    std::vector<std::string> calls;
  };
  // The last answer repeats, so one notFound serves both the refresh and the join. The revoked
  // case must stay last, as the checks after the loop need srv-1 to be removed.
  const Case cases[] = {
      {"refresh 401, then join",
       {fail(MemberFailureKind::unauthorized), grant("joined")},
       false,
       MemberAuthPhase::ready,
       {"refresh", "join"}},
      {"refresh 404, join 404: a new invite is needed",
       {fail(MemberFailureKind::notFound)},
       false,
       MemberAuthPhase::inviteRequired,
       {"refresh", "join"}},
      {"the built-in server is unreachable instead",
       {fail(MemberFailureKind::unauthorized)},
       true,
       MemberAuthPhase::unreachable,
       {"refresh", "join"}},
      {"revoked", {fail(MemberFailureKind::revoked)}, false, MemberAuthPhase::removed, {"refresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api->calls.clear();
    const std::string id = c.builtIn ? "quorvanta" : "srv-1";
    // The cases share server ids, so the phase left by the one before is dropped first.
    authority->forget(id);
    api->answers[c.builtIn ? kLiveText : kOwls] = {c.answers.begin(), c.answers.end()};
    // The built-in server is already in the list, so only its token is replaced by an expired one.
    if (c.builtIn) {
      testing::finish(store->saveToken(id, "old-token", now() - 1, std::nullopt));
      testing::finish(controller->load());
    } else {
      save(id, "old-token", now() - 1);
    }
    EXPECT_EQ(ensure(id), c.phase);
    EXPECT_EQ(kinds(), c.calls);
  }
  // Removed stays removed, without a request, until forgotten.
  api->calls.clear();
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::removed);
  EXPECT_FALSE(run(authority->handleUnauthorized("srv-1")));
  run(testing::asDone(authority->checkAll()));
  // The round may still contact the built-in server, so only calls to the removed server's origin
  // are ruled out.
  for (const auto& call : api->calls) EXPECT_NE(call.origin, kOwls);
}

TEST_F(Authority, APreviousEndpointAnswersWhenTheEndpointIsUnreachable) {
  const std::string old = "https://old-owls.test";
  save("srv-1", "old-token", now() - 1, *normalizeServerEndpointText(old));
  api->answers[kOwls] = {fail(MemberFailureKind::unreachable)};
  api->answers[old] = {grant("from-old")};
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
  // Two calls in all: the previous endpoint is tried right after the first failure, before any
  // retry of the current one.
  ASSERT_EQ(api->calls.size(), 2u);
  EXPECT_EQ(api->calls[1].origin, old);
  EXPECT_EQ(controller->byId("srv-1")->memberToken, "from-old");

  // A refusal of the endpoint is not tried elsewhere.
  api->calls.clear();
  authority->forget("srv-1");
  save("srv-1", "old-token", now() - 1, *normalizeServerEndpointText(old));
  // The old origin would still grant a token, so a wrong fallback would show up as ready.
  api->answers[kOwls] = {fail(MemberFailureKind::revoked)};
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::removed);
  EXPECT_EQ(api->calls.size(), 1u);
}

TEST_F(Authority, RefusalsHaveACooldownAndShareOneRefresh) {
  // Far from expiry, so only the reported refusals can cause a refresh.
  save("srv-1", "token-0", now() + 20 * kDay);
  // The 2 s delay keeps the first refresh open while the second refusal arrives.
  api->answers[kOwls] = {grant("token-1", 2s), grant("token-2", 2s), grant("token-3", 2s)};
  auto first = testing::start(authority->handleUnauthorized("srv-1"));
  auto second = testing::start(authority->handleUnauthorized("srv-1"));
  settle(3s);
  ASSERT_TRUE(first->done && second->done);
  EXPECT_TRUE(first->get());
  EXPECT_TRUE(second->get());
  EXPECT_EQ(api->calls.size(), 1u);

  // The clock goes from 3 s to 13 s, still within the cooldown. The run below adds 10 s and the
  // next settle 20 s, so the later refusal comes at 43 s, when a refresh is allowed again.
  settle(10s);
  EXPECT_FALSE(run(authority->handleUnauthorized("srv-1")));
  EXPECT_EQ(api->calls.size(), 1u);
  settle(20s);
  EXPECT_TRUE(run(authority->handleUnauthorized("srv-1")));
  EXPECT_EQ(api->calls.size(), 2u);
  EXPECT_EQ(controller->byId("srv-1")->memberToken, "token-2");

  // A check and an activation of one server share its operation too.
  save("srv-2", "token-a", now() + 6 * kDay);
  api->calls.clear();
  auto check = testing::start(authority->checkAll());
  auto ready = testing::start(authority->ensureReady("srv-2"));
  settle(10s);
  EXPECT_TRUE(check->done && ready->done);
  EXPECT_EQ(ready->get(), MemberAuthPhase::ready);
  // Counted by token, because srv-1 and srv-2 share one origin and the round may call for other
  // servers too.
  const auto refreshes = std::count_if(api->calls.begin(), api->calls.end(),
                                       [](const auto& c) { return c.argument == "token-a"; });
  EXPECT_EQ(refreshes, 1);
}

TEST_F(Authority, StorageFailuresAndEvents) {
  save("srv-1", "old-token", now() - 1);
  api->answers[kOwls] = {grant("fresh")};
  // Set after save(), which writes the same secret itself. The grant still arrives; only storing
  // it fails.
  secrets->failingKeys.insert(ServerListStore::tokenKey("srv-1"));
  events.clear();
  // The old token has expired and the new one could not be kept, so there is nothing to fall back
  // on.
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::storageFailed);
  EXPECT_EQ(authority->storageErrorOf("srv-1"), "vault locked");
  EXPECT_EQ(events, (std::vector<MemberAuthEvent>{{"srv-1", MemberAuthPhase::joining},
                                                  {"srv-1", MemberAuthPhase::storageFailed}}));

  save("srv-2", "old-token", now() + 3 * kDay);  // soft: the old token still serves
  secrets->failingKeys.insert(ServerListStore::tokenKey("srv-2"));
  EXPECT_EQ(ensure("srv-2"), MemberAuthPhase::ready);

  secrets->failingKeys.clear();
  // Once writes work again the next attempt succeeds and clears the remembered error.
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
  EXPECT_EQ(authority->storageErrorOf("srv-1"), std::nullopt);
  events.clear();
  save("srv-1", "another", now() + 20 * kDay);
  EXPECT_EQ(ensure("srv-1"), MemberAuthPhase::ready);
  EXPECT_TRUE(events.empty());  // a repeated ready is not announced
}

TEST_F(Authority, JoinsChecksAndCredentials) {
  // A name of spaces only counts as blank, so the join below goes out as "Guest".
  displayName = "   ";
  api->answers[kLiveText] = {grant("built-in-token")};
  save("srv-1", std::nullopt, std::nullopt);  // an invited server without a token: skipped
  authority->start();
  settle();
  // Only the built-in server joins by itself when it has no token.
  EXPECT_EQ(kinds(), std::vector<std::string>{"join"});
  EXPECT_EQ(api->calls[0].argument, "quorvanta");
  EXPECT_EQ(api->calls[0].displayName, "Guest");
  EXPECT_EQ(authority->phaseOf("quorvanta"), MemberAuthPhase::ready);

  api->answers[kLiveText] = {grant("renewed")};
  // One day ahead lies in the soft range, so the next periodic check has a reason to refresh.
  // Reloading lets the controller see the new expiry.
  testing::finish(store->saveToken("quorvanta", "built-in-token", now() + kDay, std::nullopt));
  testing::finish(controller->load());
  settle(std::chrono::hours(6));
  EXPECT_EQ(api->calls.size(), 2u);  // the six-hourly check refreshed it

  std::string serverId = "srv-1";
  // The id is asked for on each use, so changing the variable switches the same credentials object
  // to another server.
  auto credentials = authority->credentials([&] { return serverId; });
  try {
    credentials->requireToken();
    // Reached only if no exception was thrown, which would mean that a missing token went
    // unnoticed.
    ADD_FAILURE() << "a token";
  } catch (const app::MissingMemberTokenError& e) {
    EXPECT_STREQ(e.what(), "No member token for server \"srv-1\"; join it first.");
  }
  serverId = "quorvanta";
  EXPECT_EQ(credentials->requireToken(), "renewed");
  // An id that is not in the list needs an invite; this makes no call, as the count below stays at
  // two.
  EXPECT_EQ(ensure("nobody"), MemberAuthPhase::inviteRequired);

  // Seven hours would include another six-hourly check, so the unchanged count shows that the
  // timer has ended. The fixture's destructor disposes again, so a second call must do no harm.
  authority->dispose();
  events.clear();
  settle(std::chrono::hours(7));
  EXPECT_EQ(api->calls.size(), 2u);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace qv::servers
