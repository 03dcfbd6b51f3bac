/*
 * Checks the host that links share: its heartbeat, the resume and stop calls it passes on to live
 * connections, address lookups, and the start sequence. Time comes from the fixture's clock and
 * virtual scheduler, so lookup limits and retries are tested by advancing them. Separate hosts are
 * built with their own dependencies where a case needs a slow resolver, a store or an unavailable
 * runtime.
 */
#include "room_media/lean/lean_transport_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "room_media/lean/tests/lean_link_fixture.h"

namespace qv::room_media {
namespace {

using testing::LinkFixture;

// Launches a task, moves the scheduler on by the given time and returns the result, or nothing if
// the task has not ended by then. When T is itself optional, the outer level says whether it
// finished and the inner one what it answered.
template <class T>
std::optional<T> finished(QCoro::Task<T> task, base::VirtualScheduler& scheduler,
                          base::Millis by = base::Millis(0)) {
  std::optional<T> out;
  auto wrap = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<void> {
    o = co_await std::move(t);
  };
  base::runDetached(wrap(std::move(task), out), "test");
  scheduler.advance(by);
  return out;
}

// Keeps the stored values in a map. The operations finish without waiting, so a test need not
// advance time for them; a missing key reads as nullopt.
struct MemoryStore final : persistence::AppPersistence {
  std::map<std::string, std::string> values;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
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
};

using TransportHost = LinkFixture;

TEST_F(TransportHost, HeartbeatResumesOnlyAfterThreeSecondsAway) {
  auto [l, c] = established();
  ASSERT_TRUE(host->heartbeatRunning());
  clock.advance(std::chrono::milliseconds(2500));
  host->heartbeat();
  EXPECT_EQ(c->count("onResume"), 0);
  // The gap is measured from the previous heartbeat. 2.5 s stayed under the limit, and 3.5 s since
  // then exceed it, so the connection is resumed once.
  clock.advance(std::chrono::milliseconds(3500));
  host->heartbeat();
  EXPECT_EQ(c->count("onResume"), 1);
  base::runDetached(l->dispose(), "test");
  run();
  // Disposing the last link stops the heartbeat, so the 10 s that follow belong to no link and
  // must not count as time away for the next one.
  EXPECT_FALSE(host->heartbeatRunning());
  // A new link starts it again without a spurious resume.
  clock.advance(std::chrono::milliseconds(10000));
  auto again = link();
  run(base::Millis(1000));
  EXPECT_TRUE(host->heartbeatRunning());
  EXPECT_EQ(c->count("onResume"), 1);
}

TEST_F(TransportHost, BackgroundAndForeground) {
  auto [l, c] = established();
  // Coming to the foreground without having been in the background is not a return, so nothing is
  // resumed.
  host->noteForegrounded();
  EXPECT_EQ(c->count("onResume"), 0);
  host->noteBackgrounded();
  clock.advance(std::chrono::milliseconds(5000));
  host->noteForegrounded();
  EXPECT_EQ(c->count("onResume"), 1);
  host->emergencyStopAll();
  EXPECT_EQ(kill->engaged, 2);  // the host's and the link's
  EXPECT_EQ(c->count("emergencyStop"), 1);
}

TEST_F(TransportHost, StunServersStreamRelayAndResolution) {
  EXPECT_TRUE(LeanNetworkConfig().stunServers().empty());
  // With no configured list, the server's host on port 3478 is used, and without a host there is
  // none. A configured list takes precedence; its entries are trimmed and blank ones skipped.
  EXPECT_EQ(LeanNetworkConfig("", [] { return std::string("example"); }).stunServers(),
            std::vector<std::string>{"example:3478"});
  EXPECT_EQ(LeanNetworkConfig(" a:1 , ,b:2", [] { return std::string("example"); }).stunServers(),
            (std::vector<std::string>{"a:1", "b:2"}));

  EXPECT_FALSE(host->streamRelay());
  struct Case {
    const char* text;
    std::optional<std::string> out;
  };
  // Literal addresses come back unchanged, brackets included, and names are looked up. An unknown
  // name, a missing port and an empty host give no address.
  const Case cases[] = {{"[::1]:3478", "[::1]:3478"},
                        {"127.0.0.1:9", "127.0.0.1:9"},
                        {"relay.example:443", "127.0.0.2:443"},
                        {"nowhere.example:443", std::nullopt},
                        {"noport", std::nullopt},
                        {":3478", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(*finished(host->resolveHostPort(c.text), scheduler), c.out) << c.text;

  // A lookup that never answers ends after 2 s.
  LeanHostDeps deps;
  deps.scheduler = &scheduler;
  deps.clock = &clock;
  deps.listAddresses = [] { return std::vector<std::string>{}; };
  deps.resolveHost = [this](std::string) -> QCoro::Task<std::vector<std::string>> {
    co_await scheduler.delay(base::Millis(60000));
    co_return std::vector<std::string>{"127.0.0.3"};
  };
  LeanTransportHost slow(std::move(deps),
                         LeanNetworkConfig("", [] { return std::string("h.example"); }),
                         LeanRuntime::unavailable("missing"));
  EXPECT_FALSE(finished(slow.resolveHostPort("h.example:1"), scheduler, base::Millis(1999)));
  auto late = finished(slow.resolveHostPort("h.example:1"), scheduler, base::Millis(2001));
  ASSERT_TRUE(late);
  // The task did finish, at its 2 s limit, but with no address; the lookup's own answer would have
  // come after 60 s.
  EXPECT_FALSE(*late);
  // Stream relays need an advertisement and a real host name.
  slow.noteStreamAdvertised();
  EXPECT_EQ(slow.streamRelay(), (StreamRelayConfig{"h.example:443", "h.example"}));
  LeanTransportHost literal(
      LeanHostDeps{&scheduler, &clock, nullptr, {}, nullptr, nullptr, nullptr, {}, {}},
      LeanNetworkConfig("", [] { return std::string("127.0.0.1"); }),
      LeanRuntime::unavailable("x"));
  literal.noteStreamAdvertised();
  // The advertisement is there, but the server is a bare IP address, so no stream relay is
  // offered.
  EXPECT_FALSE(literal.streamRelay());
  // Without addresses: three tries 150 ms apart, then the last known list.
  auto none = finished(slow.localAddresses(), scheduler, base::Millis(300));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Moves past the 60 s delay of the slow resolver while the host is still in scope.
  scheduler.advance(base::Millis(100000));
}

TEST_F(TransportHost, UnavailableRuntimeOffersNoLeanAndSaysWhy) {
  const auto runtime =
      LeanRuntime::unavailable("The lean transport library could not be loaded (x).");
  EXPECT_EQ(runtime.availability(), LeanAvailability::libraryMissing);
  LeanTransportHost none(
      LeanHostDeps{&scheduler, &clock, nullptr, {}, nullptr, nullptr, nullptr, {}, {}},
      LeanNetworkConfig(), runtime);
  EXPECT_FALSE(none.offersLean());
  EXPECT_EQ(none.unavailableReason(), runtime.reason());
  // Creating a connection on an unavailable runtime throws, so a caller has to ask offersLean
  // first.
  EXPECT_THROW(runtime.createConnection(lean::LeanConnectionConfig{
                   lean::LeanSessionConfig(lean::LeanRole::initiator, {}, {}, nullptr, {}, nullptr,
                                           nullptr, lean::LeanLinkClass::unknown),
                   {},
                   true,
                   {}}),
               std::logic_error);
  EXPECT_TRUE(host->offersLean());
  EXPECT_FALSE(host->unavailableReason());
}

TEST_F(TransportHost, StartLoadsTheNegativeCacheAndRunsHooks) {
  MemoryStore store;
  // One entry expires 60 s from now and is loaded; the other holds no readable time and is
  // skipped, which leaves a cache of size one.
  store.values["transport.lean.negcache"] =
      R"({"call:x:p|wifi":")" + lean::isoUtc(clock.nowMs() + 60000) + R"(","bad":"never"})";
  LeanHostDeps deps;
  deps.scheduler = &scheduler;
  deps.clock = &clock;
  deps.store = &store;
  deps.listAddresses = [] { return std::vector<std::string>{}; };
  LeanTransportHost withStore(std::move(deps), LeanNetworkConfig(), LeanRuntime::unavailable("x"));
  int hooks = 0;
  withStore.addStartHook([&]() -> QCoro::Task<void> {
    ++hooks;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception therefore travels through the returned task, and start has to cope with it there.
    throw std::runtime_error("hook");
    co_return;
  });
  base::runDetached(withStore.start(), "test");
  run();
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(withStore.negativeCache().size(), 1u);
}

}  // namespace
}  // namespace qv::room_media
