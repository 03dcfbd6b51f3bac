// The toy module in calls over real stacks: sessions per activity kind,
// the status broadcast and its retries, consent mirroring, the live room's
// host and members, and the end of a call.
#include <gtest/gtest.h>

#include "toys_ui/module/tests/toy_stack_rig.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using testing::Stack;
using testing::StackRig;
using ActivityKind = feature::ActivityKind;

TEST(ToyModule, SessionsFollowTheActivityKind) {
  struct Row {
    ActivityKind kind;
    bool session;
    std::optional<SessionKind> sessionKind;
    std::optional<std::string> host;
  } rows[] = {
      {ActivityKind::stream, false, {}, {}},
      {ActivityKind::friendsCall, true, SessionKind::p2p, {}},
      {ActivityKind::serverlessP2p, true, SessionKind::p2p, {}},
      {ActivityKind::live, true, SessionKind::liveRoom, "bob"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    StackRig rig;
    rig.join(r.kind, "bob");
    Stack& a = rig[0];
    EXPECT_EQ(a.session() != nullptr, r.session);
    EXPECT_EQ(a.module->pumpRunning(), r.session);
    if (r.session) {
      // Nobody allows control: nothing is sent until the heartbeat.
      rig.advance(1s);
      EXPECT_FALSE(a.module->pumpTicking());
      EXPECT_TRUE(a.module->pumpRunning());
    }
    if (!a.session()) continue;
    EXPECT_EQ(a.session()->kind(), *r.sessionKind);
    EXPECT_EQ(a.session()->callWide(), *r.sessionKind == SessionKind::p2p);
    EXPECT_EQ(a.session()->hostId(), r.host);
    // Everybody already present is a peer.
    ASSERT_EQ(a.session()->peers().size(), 1u);
    EXPECT_EQ(a.session()->peers()[0]->id, "bob");
  }
}

TEST(ToyModule, ActivityHoldsTheRoomConsentAndItsEndForgetsPeers) {
  StackRig r;
  Stack& a = r[0];
  Stack& b = r[1];
  a.pairDemo(r.scheduler);
  r.join(ActivityKind::friendsCall);
  EXPECT_FALSE(a.host->consents().isGranted("room-1", "toys"));
  a.session()->setAllowHapticControl(true);
  r.advance(300ms);
  EXPECT_TRUE(a.host->consents().isGranted("room-1", "toys"));
  EXPECT_TRUE(b.host->consents().isGranted("room-1", "toys"));
  ASSERT_TRUE(b.controller().peerStatus().contains("alice"));
  a.session()->setAllowHapticControl(false);
  r.advance(300ms);
  EXPECT_FALSE(a.host->consents().isGranted("room-1", "toys"));
  EXPECT_FALSE(b.host->consents().isGranted("room-1", "toys"));
  EXPECT_TRUE(b.controller().peerStatus().empty());
}

// A call with nothing to send is pumped only when a step falls due (the
// hello, the heartbeat), not on every tick; what gives the pump work
// starts the ticks and is done on the next one.
TEST(ToyModule, AStillCallTicksOnlyWhileThereIsWork) {
  struct Row {
    const char* name;
    ActivityKind kind;
    std::optional<std::string> host;
  } rows[] = {{"friends call", ActivityKind::friendsCall, {}},
              {"live room", ActivityKind::live, "alice"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StackRig r;
    Stack& a = r[0];
    Stack& b = r[1];
    b.pairDemo(r.scheduler);
    r.join(row.kind, row.host);
    if (row.kind == ActivityKind::live) {
      b.session()->reconsentLive(false);
    } else {
      b.session()->setAllowHapticControl(true);
    }
    r.advance(2s);
    ASSERT_FALSE(a.session()->allowedModes("bob").empty());
    EXPECT_TRUE(a.module->pumpRunning());
    EXPECT_FALSE(a.module->pumpTicking());
    EXPECT_FALSE(b.module->pumpTicking());

    // The heartbeat's status still goes while nothing else does.
    const auto before = r.carrier.sent("TOY_STATUS", "alice").size();
    r.advance(std::chrono::duration_cast<base::Millis>(ToyControlSession::kHeartbeat) + 100ms);
    EXPECT_GT(r.carrier.sent("TOY_STATUS", "alice").size(), before);
    EXPECT_FALSE(a.module->pumpTicking());

    // Driving the peer's toy starts the ticks and reaches the toy within
    // two, as on a call that ticked all along.
    const auto refs = a.session()->refsFor("bob");
    ASSERT_EQ(refs.size(), 1u);
    a.session()->driveOnScreen("bob", refs[0], 0.8);
    EXPECT_TRUE(a.module->pumpTicking());
    r.advance(ToyModule::kPumpEvery);
    EXPECT_FALSE(r.carrier.sent("TOY_CTRL", "alice").empty()) << "sent on the first tick";
    r.advance(ToyModule::kPumpEvery);
    EXPECT_GT(b.controller().demoOutputLevel(), 0.0);

    r.endCall(a);
    EXPECT_FALSE(a.module->pumpRunning());
  }
}

// A status that reaches nobody goes again on the following ticks, 90 times
// at most; one refused for want of the room's consent waits for the grant.
TEST(ToyModule, AFailedStatusIsRetriedOnEveryTickUpTo90Times) {
  StackRig r;
  Stack& a = r[0];
  r.join(ActivityKind::friendsCall);
  EXPECT_FALSE(a.module->statusRetryPending()) << "no consent: not retried";
  r.advance(1s);
  EXPECT_FALSE(a.module->pumpTicking());
  r.carrier.connected["alice"] = false;
  a.host->consents().grant("room-1", "toys");
  r.settle();
  ASSERT_TRUE(a.module->statusRetryPending());
  r.advance(ToyModule::kPumpEvery * 90);
  EXPECT_TRUE(a.module->statusRetryPending());
  EXPECT_TRUE(a.module->pumpTicking());
  EXPECT_EQ(a.module->statusRetryAttempts(), 90);
  r.advance(ToyModule::kPumpEvery);
  EXPECT_FALSE(a.module->statusRetryPending());
  EXPECT_FALSE(a.module->pumpTicking());
  // With the consent held and the link back, the retry goes through.
  a.module->broadcastStatus("bob");
  r.settle();
  EXPECT_TRUE(a.module->statusRetryPending());
  EXPECT_EQ(a.module->statusRetryAttempts(), 0);  // a fresh failure counts afresh
  r.carrier.connected["alice"] = true;
  r.advance(300ms);
  EXPECT_FALSE(a.module->statusRetryPending());
  EXPECT_FALSE(r.carrier.sent("TOY_STATUS", "alice").empty());
}

TEST(ToyModule, EveryCallEndStepRunsWhenOneThrows) {
  StackRig r;
  Stack& a = r[0];
  a.pairDemo(r.scheduler);
  r.join(ActivityKind::friendsCall);
  a.session()->setAllowHapticControl(true);
  r.advance(300ms);
  ASSERT_TRUE(a.controller().callHapticAllowed());
  std::weak_ptr<ToyControlSession> session = a.module->currentSession().value();
  a.module->callEndProbe = [] { throw std::runtime_error("step failed"); };
  r.endCall(a);
  EXPECT_EQ(a.session(), nullptr);
  EXPECT_FALSE(a.module->pumpRunning());
  EXPECT_FALSE(a.controller().callHapticAllowed());
  EXPECT_TRUE(a.controller().peerStatus().empty());
  EXPECT_FALSE(a.module->videoGranted().value());
  EXPECT_TRUE(session.expired());
}

// A live room: the member consents, the host drives the member's toy; the
// host leaves and a new host arrives, and the member's consent follows.
TEST(ToyModule, LiveHostAndMemberThroughAHostChange) {
  StackRig r({"host1", "member", "host2"});
  Stack& h1 = r[0];
  Stack& m = r[1];
  Stack& h2 = r[2];
  m.pairDemo(r.scheduler);
  r.join(ActivityKind::live, "host1", {"host1", "member"});
  ASSERT_TRUE(m.session() && h1.session());
  EXPECT_TRUE(h1.session()->localIsHost());
  m.session()->reconsentLive(false);
  r.advance(300ms);
  EXPECT_TRUE(m.session()->active());
  EXPECT_TRUE(h1.session()->active());
  EXPECT_TRUE(h1.session()->allowedModes("member").size() == 5);
  const auto accepts = r.carrier.sent("TOY_GRANT", "member");
  ASSERT_FALSE(accepts.empty());
  EXPECT_EQ(accepts[0].to, "host1");
  EXPECT_TRUE(accepts[0].live);  // through the relay
  EXPECT_EQ(
      accepts[0].body.dump(),
      R"({"type":"TOY_GRANT","v":1,"op":"accept","modes":["onScreen","pattern","audio","voice","videoTracking"]})");
  const auto refs = h1.session()->refsFor("member");
  ASSERT_EQ(refs.size(), 1u);
  h1.session()->driveOnScreen("member", refs[0], 0.8);
  r.advance(ToyModule::kPumpEvery * 2);
  EXPECT_GT(m.controller().demoOutputLevel(), 0.0);

  // The host goes; the member's toy is no longer driven by it.
  for (Stack* s : {&h1, &m}) {
    feature::CallSync call;
    call.roomId = "room-1";
    call.participants = {{"member", "Name member", s == &m, false}};
    if (s == &m) s->host->syncCall(ActivityKind::live, call);
  }
  r.settle();
  EXPECT_FALSE(m.session()->active());
  // A new host joins: the member's accept goes to it.
  feature::CallSync both;
  both.roomId = "room-1";
  both.participants = {{"member", "Name member", true, false},
                       {"host2", "Name host2", false, true}};
  m.host->syncCall(ActivityKind::live, both);
  feature::CallSync fromHost = both;
  fromHost.participants = {{"member", "Name member", false, false},
                           {"host2", "Name host2", true, true}};
  h2.host->syncCall(ActivityKind::live, fromHost);
  r.advance(300ms);
  EXPECT_EQ(m.session()->hostId(), "host2");
  EXPECT_TRUE(m.session()->active());
  ASSERT_TRUE(h2.session());
  EXPECT_TRUE(h2.session()->active());
  EXPECT_FALSE(h2.session()->allowedModes("member").empty());
}

// A member whose host is not known yet records the consent and sends the
// accept once the host joins.
TEST(ToyModule, AMemberWithoutAHostAcceptsWhenTheHostJoins) {
  StackRig r({"member", "host"});
  Stack& m = r[0];
  feature::CallSync alone;
  alone.roomId = "room-1";
  alone.participants = {{"member", "Name member", true, false}};
  m.host->syncCall(ActivityKind::live, alone);
  r.settle();
  ASSERT_TRUE(m.session());
  m.session()->reconsentLive(false);
  EXPECT_TRUE(m.session()->consentGiven());
  EXPECT_TRUE(r.carrier.sent("TOY_GRANT", "member").empty());
  r.join(ActivityKind::live, "host");
  r.advance(100ms);
  const auto accepts = r.carrier.sent("TOY_GRANT", "member");
  ASSERT_FALSE(accepts.empty());
  EXPECT_EQ(accepts[0].to, "host");
}

}  // namespace
}  // namespace qv::toys_ui
