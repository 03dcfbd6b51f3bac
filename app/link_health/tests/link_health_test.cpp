/*
 * Runs LinkHealth against a fake connection, a virtual clock and a settable interface signature,
 * and checks the published status, the log lines and the reconnect requests. A test attaches,
 * signs in, sets a connection state and advances whole tick periods. State changes act at once,
 * while a new signature or a clock jump is noticed only at the next tick. The static derive and
 * describe and the signature text are checked without a running instance.
 */
#include "link_health/link_health.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/virtual_scheduler.h"

namespace qv::app {
namespace {

using v2::V2Closed;
using v2::V2Connecting;
using v2::V2Failure;
using v2::V2FailureKind;
using v2::V2Ready;
using v2::V2Reconnecting;
using v2::V2State;

class FakeTarget final : public LinkTarget {
 public:
  const V2State& state() const override { return state_; }
  base::Broadcast<V2State>& states() override { return states_; }
  // Records the flag of each request and leaves the state alone, so a test decides what the
  // connection does next.
  void reconnectNow(bool replaceSocket) override { reconnects.push_back(replaceSocket); }
  bool retrying() const override { return retry; }

  void set(V2State s) {
    // Stored before the broadcast, because LinkHealth derives its status from state() while
    // handling the event.
    state_ = s;
    states_.emit(s);
  }

  std::vector<bool> reconnects;
  bool retry = true;

 private:
  V2State state_ = V2Connecting{};
  base::Broadcast<V2State> states_;
};

V2State closed(V2FailureKind kind) {
  return V2Closed{V2Failure{kind, {}, {}, {}}};
}

// LinkHealth comes last, since it refers to the members above; it is built after them and
// destroyed before them.
struct Fixture {
  base::VirtualScheduler scheduler;
  FakeTarget target;
  std::vector<std::pair<std::string, std::string>> log;
  std::optional<std::string> signature = std::string("eth0=10.0.0.2");
  // The source returns the member's current value, so a test changes the network by assigning it
  // and then ticking. A reset optional plays a failed listing.
  LinkHealth health{target,
                    [this](const std::string& k, const std::string& d) { log.emplace_back(k, d); },
                    scheduler, scheduler.clock(), [this] { return signature; }};

  int count(const std::string& key, const std::string& detail = {}) const {
    int n = 0;
    for (const auto& [k, d] : log)
      if (k == key && (detail.empty() || d == detail)) ++n;
    return n;
  }
  void tick() { scheduler.advance(LinkHealth::kTickPeriod); }
};

TEST(LinkHealth, DeriveTable) {
  V2Ready ready;
  struct Case {
    bool signedIn, offline, everReady;
    V2State state;
    LinkStatus expected;
  };
  // The first two rows set conflicting inputs on purpose: ready while signed out, and ready
  // without a network. They pin which check wins.
  const std::vector<Case> cases = {
      {false, true, true, ready, {LinkPhase::signedOut, ""}},
      {true, true, true, ready, {LinkPhase::offline, "No network"}},
      {true, false, true, closed(V2FailureKind::closed), {LinkPhase::offline, "Not connected"}},
      {true, false, false, closed(V2FailureKind::closed), {LinkPhase::connecting, ""}},
      {true,
       false,
       true,
       closed(V2FailureKind::unauthorized),
       {LinkPhase::offline, "Sign-in needed"}},
      {true,
       false,
       true,
       closed(V2FailureKind::noCredential),
       {LinkPhase::offline, "Sign-in needed"}},
      {true,
       false,
       true,
       closed(V2FailureKind::forbidden),
       {LinkPhase::offline, "Refused by the server"}},
      {true,
       false,
       true,
       closed(V2FailureKind::unsupportedVersion),
       {LinkPhase::offline, "Update the app"}},
      {true,
       false,
       true,
       closed(V2FailureKind::certificate),
       {LinkPhase::offline, "Server not reachable"}},
      {true,
       false,
       true,
       V2Reconnecting{7, base::Millis{100}, false},
       {LinkPhase::reconnecting, "Attempt 7"}},
      {true,
       false,
       true,
       V2Reconnecting{7, base::Millis{100}, true},
       {LinkPhase::reconnecting, "Server restarting"}},
      {true, false, false, ready, {LinkPhase::connected, ""}},
      {true, false, true, V2Connecting{}, {LinkPhase::reconnecting, ""}},
      {true, false, false, V2Connecting{}, {LinkPhase::connecting, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinkHealth::derive(c.signedIn, c.offline, c.everReady, c.state), c.expected)
        << c.expected.toString();
  EXPECT_EQ((LinkStatus{LinkPhase::reconnecting, "Attempt 3"}.toString()),
            "reconnecting(Attempt 3)");
  EXPECT_EQ(toString(LinkPhase::offline), "LinkPhase.offline");
}

TEST(LinkHealth, DescribesStates) {
  V2Failure failure{V2FailureKind::forbidden, 4403, "banned", {}};
  EXPECT_EQ(LinkHealth::describe(V2Closed{failure}),
            "closed kind=forbidden code=4403 reason=banned");
  EXPECT_EQ(LinkHealth::describe(V2Reconnecting{2, base::Millis{1500}, true}),
            "reconnecting attempt=2 afterMs=1500 goingAway");
  V2Ready ready;
  ready.first = true;
  ready.welcome.resumeMode = proto::ResumeMode::replay;
  EXPECT_EQ(LinkHealth::describe(ready), "ready first=true resumed=replay");
}

TEST(LinkHealth, SignInGatesTheStatusAndRederivesAtOnce) {
  Fixture f;
  f.health.attach();
  f.target.set(V2Ready{});
  // The connection is ready, but signed out takes precedence until setSignedIn rederives the
  // status without a tick.
  EXPECT_EQ(f.health.status().value().phase, LinkPhase::signedOut);
  f.health.setSignedIn(true);
  EXPECT_EQ(f.health.status().value().phase, LinkPhase::connected);
  EXPECT_EQ(f.count("link.status", "signedOut -> connected"), 1);
}

TEST(LinkHealth, ReconnectNoticesAreThinned) {
  Fixture f;
  f.health.attach();
  f.health.setSignedIn(true);
  // Each round sends a reconnecting and a connecting notice. The count rises by one per round, so
  // rounds 1 to 3, 12 and 24 log the reconnecting one.
  for (unsigned i = 1; i <= 24; ++i) {
    f.target.set(V2Reconnecting{i, base::Millis{10}, false});
    f.target.set(V2Connecting{});
  }
  std::vector<std::string> logged;
  for (const auto& [k, d] : f.log)
    if (k == "link.state" && d.starts_with("reconnecting"))
      logged.push_back(d.substr(0, d.find(" afterMs")));
  EXPECT_EQ(logged, (std::vector<std::string>{"reconnecting attempt=1", "reconnecting attempt=2",
                                              "reconnecting attempt=3", "reconnecting attempt=12",
                                              "reconnecting attempt=24"}));
  // Connecting notices are thinned from the fourth reconnect on too.
  EXPECT_EQ(f.count("link.state", "connecting"), 3);
  // No ready was seen yet, so the last notice reads as connecting. It was not logged, yet the
  // status followed it.
  EXPECT_EQ(f.health.status().value(), (LinkStatus{LinkPhase::connecting, ""}));
  f.target.set(V2Ready{});
  f.target.set(V2Reconnecting{1, base::Millis{10}, false});
  // Three reconnecting and three connecting lines, two for rounds 12 and 24, one for ready, and
  // one for the reconnect after it, which is logged because ready set the count back to zero.
  EXPECT_EQ(f.count("link.state"), 3 + 3 + 2 + 1 + 1);
}

TEST(LinkHealth, NetworkLossChangeAndReturn) {
  Fixture f;
  f.health.attach();
  f.health.setSignedIn(true);
  f.target.set(V2Ready{});
  // Stores the first signature as the baseline, so nothing is logged about the network.
  f.tick();
  EXPECT_EQ(f.count("link.network"), 0);

  f.signature = "";
  f.tick();
  EXPECT_EQ(f.health.status().value(), (LinkStatus{LinkPhase::offline, "No network"}));
  EXPECT_EQ(f.count("link.network", "none"), 1);

  // Coming back differs from the empty signature too: a fresh socket.
  f.signature = "eth0=10.0.0.2";
  f.tick();
  EXPECT_EQ(f.count("link.network", "back"), 1);
  // The connection stayed ready throughout, so clearing the offline flag is enough to show
  // connected again.
  EXPECT_EQ(f.health.status().value().phase, LinkPhase::connected);
  EXPECT_EQ(f.target.reconnects, std::vector<bool>{true});

  // Same interface, new address: a fresh socket.
  f.target.reconnects.clear();
  f.signature = "eth0=10.0.0.9";
  f.tick();
  // One entry is from the network's return and one from the new address.
  EXPECT_EQ(f.count("link.network", "changed"), 2);
  EXPECT_EQ(f.target.reconnects, std::vector<bool>{true});

  // A listing that fails keeps the last signature: no change, no reconnect.
  f.signature.reset();
  f.tick();
  EXPECT_EQ(f.count("link.network", "changed"), 2);
  // The single entry is the one from the address change, as the list was cleared before it.
  EXPECT_EQ(f.target.reconnects.size(), 1u);

  // Signed out: a change is logged but the socket is left alone.
  f.health.setSignedIn(false);
  f.signature = "wlan0=192.168.1.4";
  f.tick();
  EXPECT_EQ(f.count("link.network", "changed"), 3);
  EXPECT_EQ(f.target.reconnects.size(), 1u);
}

TEST(LinkHealth, WakeGapReplacesTheSocket) {
  Fixture f;
  f.health.attach();
  f.health.setSignedIn(true);
  f.target.set(V2Ready{});
  auto& clock = f.scheduler.clock();
  clock.setWallMs(clock.nowMs() + 60000);  // slept a minute
  // The tick sees a gap of 60000 + 4000 = 64000 ms, well above 12000. The next one measures from
  // here and sees only 4000, so the wake is not reported again.
  f.tick();
  ASSERT_EQ(f.count("link.wake"), 1);
  EXPECT_EQ(f.target.reconnects, std::vector<bool>{true});
  f.tick();
  EXPECT_EQ(f.count("link.wake"), 1);
}

TEST(LinkHealth, NeverConnectedAndRearm) {
  Fixture f;
  f.health.attach();
  f.health.setSignedIn(true);
  f.target.set(closed(V2FailureKind::closed));
  EXPECT_EQ(f.health.status().value(), (LinkStatus{LinkPhase::connecting, ""}));
  f.tick();  // 4 s
  EXPECT_EQ(f.count("link.neverConnected"), 0);
  // Now 8000 ms have passed since attach, which meets the limit exactly. The third tick must not
  // log it a second time.
  f.tick();  // 8 s
  f.tick();
  EXPECT_EQ(f.count("link.neverConnected"), 1);
  EXPECT_EQ(f.log.back().first, "link.neverConnected");
  // Closed by kind "closed": never rearmed.
  EXPECT_TRUE(f.target.reconnects.empty());

  // Unreachable and no longer retrying: rearmed without a fresh socket.
  f.target.retry = false;
  f.target.set(closed(V2FailureKind::unreachable));
  f.tick();
  EXPECT_EQ(f.count("link.rearm"), 1);
  EXPECT_EQ(f.target.reconnects, std::vector<bool>{false});
  // A terminal failure is left alone.
  f.target.set(closed(V2FailureKind::forbidden));
  f.tick();
  EXPECT_EQ(f.count("link.rearm"), 1);
}

TEST(LinkHealth, DisposeStopsEverything) {
  Fixture f;
  f.health.attach();
  f.health.setSignedIn(true);
  f.health.dispose();
  // Counted after dispose, so the state change, the lost network and the tick below must add
  // nothing. No pending task means the timer is gone too.
  const auto lines = f.log.size();
  f.target.set(V2Ready{});
  f.signature = "";
  f.tick();
  EXPECT_EQ(f.log.size(), lines);
  EXPECT_EQ(f.scheduler.pendingCount(), 0u);
}

TEST(InterfaceSignature, SortsAndSkipsInterfacesWithoutAddresses) {
  // Given out of order on purpose: both the interfaces and the addresses within one are sorted,
  // and tun0, which has neither kind of address, drops out.
  EXPECT_EQ(interfaceSignatureOf({{"Wi-Fi", {"192.168.1.4"}, false},
                                  {"Ethernet", {"10.0.0.9", "10.0.0.2"}, true},
                                  {"tun0", {}, false}}),
            "Ethernet=10.0.0.2,10.0.0.9+v6;Wi-Fi=192.168.1.4");
  // With IPv6 alone the address list stays empty, yet the interface is kept and counts as a
  // network.
  EXPECT_EQ(interfaceSignatureOf({{"v6only", {}, true}}), "v6only=+v6");
  EXPECT_EQ(interfaceSignatureOf({}), "");
  // Lists the real interfaces of the machine running the test, so only success is checked and not
  // the text.
  EXPECT_TRUE(currentInterfaceSignature().has_value());
}

}  // namespace
}  // namespace qv::app
