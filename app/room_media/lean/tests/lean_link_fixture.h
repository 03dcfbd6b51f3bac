/*
 * Gives link tests control over what a link sees from outside. SetUp connects a transport host to
 * the fixture's members, link() and established() obtain links from it, and what the link sends or
 * asks for is recorded for later checks. Delayed work waits until run() advances the scheduler.
 * The callbacks read the fixture's members when they are called, so a test can change addresses or
 * dns after SetUp.
 */
#pragma once
// A host over virtual time with scripted connections, addresses, resolver
// and relay service.
#include <gtest/gtest.h>

#include <deque>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_kill_switch.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"
#include "room_media/lean/testing/scripted_lean_connection.h"

namespace qv::room_media::testing {

struct ScriptedRelay final : LeanRelayPort {
  std::deque<std::optional<app::LeanRelayGrant>> grants;
  base::Scheduler* scheduler = nullptr;
  base::Millis delay{0};
  std::vector<std::string> labels;
  std::vector<std::int64_t> released;
  std::vector<base::Millis> releaseTimeouts;
  QCoro::Task<std::optional<app::LeanRelayGrant>> allocate(std::string label) override {
    labels.push_back(label);
    // The label is recorded before the wait and the queue is read after it, so a grant added
    // during the delay is still found. A delay needs `scheduler` to be set.
    if (delay.count() > 0) co_await scheduler->delay(delay);
    // An empty queue means refusal; a queued nullopt does the same for one request and keeps later
    // grants for the next ones.
    if (grants.empty()) co_return std::nullopt;
    auto g = grants.front();
    grants.pop_front();
    co_return g;
  }
  // Release succeeds at once. Ids and timeouts are added together, so equal positions in the two
  // lists belong to the same call.
  QCoro::Task<bool> release(std::int64_t id, base::Millis timeout) override {
    released.push_back(id);
    releaseTimeouts.push_back(timeout);
    co_return true;
  }
};

struct CountingKillSwitch final : lean::LeanKillSwitch {
  int engaged = 0;
  void engage() override { ++engaged; }
};

struct LinkFixture : ::testing::Test {
  base::VirtualClock clock;
  // Built from `clock`, which must therefore stay declared above it.
  base::VirtualScheduler scheduler{clock};
  ScriptedLeanFactory factory;
  ScriptedRelay relay;
  std::vector<std::string> addresses{"127.0.0.5"};
  std::map<std::string, std::vector<std::string>> dns{{"relay.example", {"127.0.0.2"}},
                                                      {"chat.example", {"127.0.0.3"}}};
  // The server the stream relay is reached at; empty offers no stream.
  std::string serverHost;
  std::shared_ptr<CountingKillSwitch> kill = std::make_shared<CountingKillSwitch>();
  std::unique_ptr<LeanTransportHost> host;
  std::vector<nlohmann::ordered_json> envelopes;

  void SetUp() override {
    relay.scheduler = &scheduler;
    LeanHostDeps deps;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    deps.relay = &relay;
    deps.listAddresses = [this] { return addresses; };
    deps.resolveHost = [this](std::string name) -> QCoro::Task<std::vector<std::string>> {
      auto it = dns.find(name);
      // An unknown name gives an empty list, not an error.
      co_return it == dns.end() ? std::vector<std::string>{} : it->second;
    };
    host = std::make_unique<LeanTransportHost>(
        std::move(deps), LeanNetworkConfig({}, [this] { return serverHost; }),
        LeanRuntime::withFactory(factory.factory(), kill, std::make_shared<lean::FakeDenyList>()));
  }

  std::shared_ptr<LeanPeerLink> link(bool initiator = true, const std::string& peer = "peer-1") {
    LeanRoomContext context;
    context.label = "call:c1";
    return host->newCallLink(
        context, initiator, 10000, peer, std::vector<std::uint8_t>(32, 7),
        [this](const nlohmann::ordered_json& e) { envelopes.push_back(e); },
        std::vector<std::uint8_t>(16, 1), "c1");
  }
  // With the default of zero, work that is already due runs while the time stays the same.
  void run(base::Millis by = base::Millis(0)) { scheduler.advance(by); }

  // A link that began, started its connection and is established.
  std::pair<std::shared_ptr<LeanPeerLink>, ScriptedLeanConnection*> established(
      bool initiator = true) {
    auto l = link(initiator);
    l->begin();
    base::runDetached(l->startConnection(), "test start");
    run();
    // Expects the first connection of the fixture, so call established() once and before anything
    // else creates one.
    EXPECT_EQ(factory.made.size(), 1u);
    auto* c = factory.made.back();
    c->play(lean::LeanEstablished{std::vector<std::uint8_t>(32, 9)});
    return {l, c};
  }
};

// Fills the fields directly and skips the checks of fromJson, so an id such as 0 would not be
// refused here.
inline app::LeanRelayGrant grantFor(const std::string& addr, std::uint32_t id,
                                    bool stream = false) {
  app::LeanRelayGrant g;
  g.relayAddr = addr;
  g.allocId = id;
  g.legTokens = {std::string(32, 'a'), std::string(32, 'b')};
  g.stream = stream;
  return g;
}

}  // namespace qv::room_media::testing
