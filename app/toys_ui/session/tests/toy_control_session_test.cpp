// One session over a real controller (demo and scripted back ends) with a
// recording send whose answers the test scripts: the send step's repeats
// and batching, reliable delivery, pauses, patterns and the heartbeat.
#include <gtest/gtest.h>

#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/session/toy_control_session.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using toys::ControlMode;
using K = toys::ToyFeatureKind;

struct Sent {
  std::string kind;
  WireJson body;
  std::string to;
  bool ok = true;
};

struct SessionRig {
  explicit SessionRig(SessionKind kind = SessionKind::p2p,
                      std::optional<std::string> host = std::nullopt, std::string local = "me") {
    session = std::make_unique<ToyControlSession>(
        kind == SessionKind::p2p, *r.controller, host, kind, local, "room-1",
        [this](std::string k, WireJson body, std::optional<std::string> to) -> QCoro::Task<bool> {
          Sent s{std::move(k), std::move(body), to.value_or("")};
          s.ok = answer ? answer(s) : true;
          sent.push_back(s);
          co_return s.ok;
        },
        toys::clockOf(r.scheduler.clock()));
    session->onStatusAll = [this] { ++statusAll; };
  }
  // A peer that offers control of its toys, with a status of kinds.
  void controllablePeer(const std::string& id,
                        std::vector<std::vector<K>> devices = {{K::vibrate}}) {
    session->peerJoined(id, "Name " + id, false);
    std::vector<toys::ToyStatusEntry> list;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      toys::ToyStatusEntry e;
      e.id = id + "-toy" + std::to_string(i);
      e.name = "Toy";
      e.connected = true;
      e.state = toys::ToyLinkStatus::connected;
      e.kinds = devices[i];
      list.push_back(e);
    }
    r.controller->applyPeerStatus(id, list);
    session->handle(id, "TOY_GRANT", grantPayload("offer", kOffer, true));
  }
  void tick() {
    r.advance(33ms);
    session->pump();
    r.settle();
  }
  std::vector<Sent> of(const std::string& kind) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  // Each TOY_CTRL body's commands since the last call.
  std::vector<std::vector<toys::ControlCommand>> takeControl() {
    std::vector<std::vector<toys::ControlCommand>> out;
    for (std::size_t i = seen; i < sent.size(); ++i)
      if (sent[i].kind == "TOY_CTRL") out.push_back(parseControl(sent[i].body));
    seen = sent.size();
    return out;
  }

  static inline const std::vector<ControlMode> kOffer = {ControlMode::onScreen,
                                                         ControlMode::pattern};
  testing::Rig r;
  std::function<bool(const Sent&)> answer;
  std::vector<Sent> sent;
  std::size_t seen = 0;
  int statusAll = 0;
  std::unique_ptr<ToyControlSession> session;
};

TEST(ToyControlSession, ASteadyLevelRepeatsEvery200msAndSmallChangesWait) {
  SessionRig s;
  s.controllablePeer("p");
  const toys::ActuatorRef a = s.session->refsFor("p").at(0);
  s.takeControl();
  s.session->driveOnScreen("p", a, 0.5);
  std::vector<int> sendTicks;
  for (int t = 1; t <= 15; ++t) {
    s.tick();
    if (!s.takeControl().empty()) sendTicks.push_back(t);
  }
  // The first tick at least 200 ms after the last send: every seventh.
  EXPECT_EQ(sendTicks, (std::vector<int>{1, 8, 15}));
  s.session->driveOnScreen("p", a, 0.503);
  s.tick();
  EXPECT_TRUE(s.takeControl().empty());
  s.session->driveOnScreen("p", a, 0.504);
  s.tick();
  const auto bodies = s.takeControl();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0][0].value, 0.504);
  // A zero goes once, then never again.
  s.session->driveOnScreen("p", a, 0.0);
  int zeros = 0;
  for (int t = 0; t < 20; ++t) {
    s.tick();
    zeros += static_cast<int>(s.takeControl().size());
  }
  EXPECT_EQ(zeros, 1);
}

TEST(ToyControlSession, NothingForAZeroNeverSentAndLinearOnlyOnExactChange) {
  SessionRig s;
  s.controllablePeer("p", {{K::vibrate, K::linear}});
  const auto refs = s.session->refsFor("p");
  ASSERT_EQ(refs.size(), 2u);
  s.takeControl();
  s.session->driveOnScreen("p", refs[0], 0.0);
  s.tick();
  EXPECT_TRUE(s.takeControl().empty());
  s.session->driveOnScreen("p", refs[1], 0.4, true, 300);
  s.tick();
  auto bodies = s.takeControl();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0][0].kind, toys::ControlKind::linear);
  EXPECT_EQ(bodies[0][0].durationMs, 300);
  for (int t = 0; t < 10; ++t) s.tick();
  EXPECT_TRUE(s.takeControl().empty());
  s.session->driveOnScreen("p", refs[1], 0.4, true, 400);
  s.tick();
  EXPECT_EQ(s.takeControl().size(), 1u);
}

// One body per peer and tick: 70 changed actuators go out over three
// ticks, 32, 32 and 6 commands with consecutive sequence numbers.
TEST(ToyControlSession, SeventyActuatorsGoOutInThreeBodiesOverThreeTicks) {
  SessionRig s;
  s.controllablePeer("p", {std::vector<K>(32, K::vibrate), std::vector<K>(32, K::vibrate),
                           std::vector<K>(6, K::vibrate)});
  const auto refs = s.session->refsFor("p");
  ASSERT_EQ(refs.size(), 70u);
  for (const auto& a : refs) s.session->driveOnScreen("p", a, 0.5);
  s.takeControl();
  std::vector<std::size_t> sizes;
  std::vector<std::int64_t> seqs;
  for (int t = 0; t < 3; ++t) {
    s.tick();
    const auto bodies = s.takeControl();
    ASSERT_EQ(bodies.size(), 1u);
    sizes.push_back(bodies[0].size());
    for (const auto& c : bodies[0]) seqs.push_back(c.seq);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 6}));
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
}

// A body that was not sent takes its samples back: the 0 goes again.
TEST(ToyControlSession, AFailedControlBodyIsMadeGoodOnTheNextTick) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    SessionRig s;
    s.controllablePeer("p");
    const toys::ActuatorRef a = s.session->refsFor("p").at(0);
    s.session->driveOnScreen("p", a, 0.5);
    s.tick();
    s.takeControl();
    s.session->driveOnScreen("p", a, 0.0);
    bool failNext = true;
    s.answer = [&](const Sent& m) {
      if (m.kind != "TOY_CTRL" || !failNext) return true;
      failNext = false;
      if (throws) throw std::runtime_error("transport");
      return false;
    };
    s.tick();
    s.tick();
    const auto bodies = s.takeControl();
    ASSERT_EQ(bodies.size(), throws ? 1u : 2u);  // a throwing send records nothing
    EXPECT_EQ(bodies.back()[0].value, 0.0);
    s.tick();
    EXPECT_TRUE(s.takeControl().empty());
  }
}

TEST(ToyControlSession, ADeliveryIsAttempted41TimesThenDropped) {
  SessionRig s;
  s.answer = [](const Sent& m) { return m.kind != "TOY_HELLO"; };
  s.session->peerJoined("p", "P", false);
  for (int t = 0; t < 60; ++t) s.tick();
  EXPECT_EQ(s.of("TOY_HELLO").size(), 41u);
  EXPECT_EQ(s.session->outboxSize(), 0u);
}

TEST(ToyControlSession, QueuedDeliveriesWaitButUrgentOnesOvertake) {
  SessionRig s;
  s.answer = [](const Sent& m) { return m.kind != "TOY_HELLO"; };
  s.session->peerJoined("p", "P", false);  // its hello fails and waits
  // An offer from p pulls its status with a hello, which queues behind.
  s.session->handle("p", "TOY_GRANT", grantPayload("offer", SessionRig::kOffer, true));
  EXPECT_EQ(s.of("TOY_HELLO").size(), 1u);
  EXPECT_EQ(s.session->outboxSize(), 2u);
  s.session->stopEverything();
  ASSERT_EQ(s.sent.back().kind, "TOY_STOP");  // at once
}

TEST(ToyControlSession, AnUrgentGrantReplacesTheGrantsStillQueuedForThatPeer) {
  SessionRig s;
  s.session->peerJoined("p", "P", false);
  s.answer = [](const Sent& m) { return m.kind != "TOY_GRANT"; };
  s.session->setAllowHapticControl(true);
  EXPECT_EQ(s.session->outboxSize(), 1u);
  s.session->setAllowHapticControl(false);
  EXPECT_EQ(s.session->outboxSize(), 1u);  // the revoke replaced the offer
  s.answer = nullptr;
  s.sent.clear();
  s.tick();
  const auto grants = s.of("TOY_GRANT");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].body["op"], "revoke");
}

TEST(ToyControlSession, StopEverythingPausesOnlyPeersTheUserControls) {
  SessionRig s;
  s.controllablePeer("p");
  s.session->peerJoined("q", "Q", false);
  s.sent.clear();
  s.session->stopEverything();
  EXPECT_EQ(s.of("TOY_STOP").size(), 2u);
  EXPECT_EQ(s.session->peer("p")->pause, PauseReason::local);
  EXPECT_EQ(s.session->peer("q")->pause, PauseReason::none);
  // A paused peer is not driven; after the pause its level goes afresh.
  const toys::ActuatorRef a = s.session->refsFor("p").at(0);
  s.session->driveOnScreen("p", a, 0.5);
  s.tick();
  EXPECT_TRUE(s.takeControl().empty());
  s.session->resumeLocalPauses();
  s.session->driveOnScreen("p", a, 0.5);
  s.tick();
  EXPECT_EQ(s.takeControl().size(), 1u);
  // A peer's stop pauses until it offers again after withdrawing; its
  // repeated offers meanwhile keep the pause.
  s.session->handle("p", "TOY_STOP", WireJson{{"v", 1}});
  EXPECT_EQ(s.session->peer("p")->pause, PauseReason::peer);
  s.session->handle("p", "TOY_GRANT", grantPayload("offer", SessionRig::kOffer, true));
  EXPECT_EQ(s.session->peer("p")->pause, PauseReason::peer);
  s.session->handle("p", "TOY_GRANT", grantPayload("revoke", std::nullopt, true));
  s.session->handle("p", "TOY_GRANT", grantPayload("offer", SessionRig::kOffer, true));
  EXPECT_EQ(s.session->peer("p")->pause, PauseReason::none);
}

TEST(ToyControlSession, APatternIsRefreshedEvery500msUntilItsModeIsWithdrawn) {
  SessionRig s;
  s.controllablePeer("p");
  s.session->startPattern("p", ToyPatternKind::sine, 0.5, 0.4);
  for (int t = 0; t < 33; ++t) s.tick();  // the first tick past 500 ms is the 16th
  const auto patterns = s.of("TOY_PATTERN");
  ASSERT_EQ(patterns.size(), 3u);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_EQ(patterns[i].body["seq"], static_cast<int>(i) + 1);
    EXPECT_EQ(patterns[i].body["on"], true);
  }
  s.session->handle("p", "TOY_GRANT", WireJson{{"v", 1}, {"op", "revoke"}, {"scope", "call"}});
  for (int t = 0; t < 31; ++t) s.tick();
  EXPECT_EQ(s.of("TOY_PATTERN").size(), 3u);  // no refresh and no stop
  // Off stops; stopping nothing sends nothing.
  s.controllablePeer("q");
  s.session->startPattern("q", ToyPatternKind::off, 0.5, 0.4);
  s.session->stopPattern("q");
  EXPECT_EQ(s.of("TOY_PATTERN").size(), 3u);
}

TEST(ToyControlSession, AnOfferNamingNeitherModeChangesNothingAndHellosPullTheStatus) {
  SessionRig s;
  s.session->peerJoined("p", "P", false);
  s.session->handle("p", "TOY_GRANT", grantPayload("offer", std::vector{ControlMode::audio}, true));
  EXPECT_TRUE(s.session->allowedModes("p").empty());
  EXPECT_FALSE(s.session->active());
  s.sent.clear();
  s.session->handle("p", "TOY_GRANT", grantPayload("offer", SessionRig::kOffer, true));
  EXPECT_TRUE(s.session->active());
  EXPECT_EQ(s.of("TOY_HELLO").size(), 1u);  // at once
  for (int t = 0; t < 31; ++t) s.tick();
  EXPECT_EQ(s.of("TOY_HELLO").size(), 2u);  // and every second while no status is known
}

TEST(ToyControlSession, TheFirstHeartbeatComesAfterTenSeconds) {
  SessionRig s;
  s.r.advance(9999ms);
  s.session->pump();
  EXPECT_EQ(s.statusAll, 0);
  s.r.advance(1ms);
  s.session->pump();
  EXPECT_EQ(s.statusAll, 1);
  s.r.advance(9999ms);
  s.session->pump();
  EXPECT_EQ(s.statusAll, 1);
}

// A member who consented takes the host's ball samples: repeats and late
// ones are dropped, a jump back by more than 999 is a restarted sender.
TEST(ToyControlSession, BallSamplesKeepTheirOwnWindow) {
  SessionRig s(SessionKind::liveRoom, "h");
  ASSERT_TRUE(s.r.controller->ensureStarted());
  s.session->attachEngine();
  s.session->peerJoined("h", "Host", true);
  const auto ball = [&](std::int64_t seq) {
    s.session->handle("h", "TOY_BALL", BallSample{seq, true, 0.5, 0.5, 0.5, 2.0}.toJson());
    return s.session->peer("h")->lastBallSeq;
  };
  EXPECT_EQ(ball(900), 900);                       // counted before the consent check
  EXPECT_FALSE(s.session->peer("h")->lastBallAt);  // but not applied without consent
  s.session->reconsentLive(false);
  ASSERT_TRUE(s.session->hostMayControlMe());
  EXPECT_EQ(ball(901), 901);
  EXPECT_TRUE(s.session->peer("h")->lastBallAt);
  struct Row {
    std::int64_t seq, expected;
  } rows[] = {{5, 901}, {901, 901}, {2000, 2000}, {5, 5}, {4, 5}};
  for (const auto& r : rows) EXPECT_EQ(ball(r.seq), r.expected) << r.seq;
}

TEST(ToyControlSession, AllowWithNoPeerIsActiveOnlyOnceOneJoins) {
  SessionRig s;
  s.session->setAllowHapticControl(true);
  EXPECT_FALSE(s.session->active());
  s.session->peerJoined("p", "P", false);
  EXPECT_TRUE(s.session->active());
  EXPECT_EQ(s.of("TOY_GRANT").size(), 1u);  // the offer goes to the newcomer
  s.session->dispose();
  EXPECT_FALSE(s.session->active());
  s.session->peerJoined("q", "Q", false);
  EXPECT_EQ(s.session->peers().size(), 0u);
}

}  // namespace
}  // namespace qv::toys_ui
