/*
 * Checks how the host's controller and the guest's stay in step during a match: order of actions,
 * refusals, resyncs, outbox pacing, size limits, timers, lossy links and sound cues. Alice hosts
 * and runs the rules, bob is the guest. Most tests start from PlayRig, which leaves a match
 * running with alice to move, then either play through a controller or inject a hand-made
 * envelope. Results are read from the views, the recorded signals and the switches shared with the
 * rules. Time is virtual, so the length of each settle is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"

namespace qv::games {
namespace {

using testing::Rig;
using testing::Side;
using testing::testGameDefinition;
using testing::TestGameSwitches;

// Keeps the order of arrival, so back() is the latest. The parse result is dereferenced unchecked:
// recorded signals of this type must hold a well-formed envelope.
std::vector<GameEnvelope> received(const Side& side, const std::string& type) {
  std::vector<GameEnvelope> out;
  for (const auto& s : side.inbound) {
    if (s.type == type) out.push_back(*GameEnvelope::tryParse(s.payload.at("e")));
  }
  return out;
}

// Hands the envelope to one end as if its peer had sent it. This works even while the pair is set
// not ready, and the receiver has dealt with it when the call returns; the epoch steps below rely
// on both.
void deliverTo(Rig& rig, Side& to, GameEnvelope e) {
  rig.pair.deliver(&to == &rig.a ? 0 : 1, {to.peerId, Json{{"type", e.type}, {"e", e.toJson()}}});
}

// The number is only a label for counting in appliedN; the rules treat all taps alike. Tests use
// -1 for a host tap that merely passes the turn to bob.
GameAction tapN(int n = 0) {
  return GameAction("tap", Json{{"n", n}});
}

// Invites and accepts over the given link, so a lossy model passed here would also hit the
// invitation. The default target of 50 keeps a match from ending by itself in a short test.
struct PlayRig {
  explicit PlayRig(int target = 50, feature::testing::LinkModel model = {}, std::uint64_t seed = 1,
                   std::string game = "tapper")
      : rig(std::vector<GameDefinition>{testGameDefinition(target, &switches, game)}, model, seed) {
    rig.join();
    EXPECT_TRUE(rig.a.controller->invite(game));
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
  }
  // Borrows the ids of the host's running session, so the host takes the envelope as part of this
  // match. The caller picks the number, which makes gaps and repeats possible.
  GameEnvelope action(std::int64_t seq, Json action) {
    GameEnvelope e;
    e.gameId = *rig.a.controller->gameId();
    e.sessionId = *rig.a.controller->sessionId();
    e.seq = seq;
    e.type = "GAME_ACTION";
    e.payload = {{"action", std::move(action)}};
    return e;
  }
  GameEnvelope state(std::int64_t seq, Json payload) {
    GameEnvelope e;
    e.gameId = *rig.a.controller->gameId();
    e.sessionId = *rig.a.controller->sessionId();
    e.seq = seq;
    e.type = "GAME_STATE";
    e.payload = std::move(payload);
    return e;
  }
  // Declared before the rig because the game definition keeps its address and the rules use it as
  // long as the rig lives.
  TestGameSwitches switches;
  Rig rig;
};

TEST(HostAuthority, GuestActionOrderingTable) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> seqs;
    std::vector<int> appliedInOrder;
  };
  // For 1, 3, 2 the host applies 1, holds 3 until 2 fills the gap, then applies 2 and 3. After 300
  // or 257 only 1 shows up, as the numbers in between never come. Number 0 stands outside the
  // sequence and is applied at once, while 2 goes on waiting for 1.
  const std::vector<Case> cases = {
      {"in order", {1, 2}, {1, 2}},
      {"gap filled later", {1, 3, 2}, {1, 2, 3}},
      {"two missing", {4, 2, 3, 1}, {1, 2, 3, 4}},
      {"far ahead ignored", {300, 1}, {1}},
      {"within the window", {257, 1}, {1}},
      {"duplicate applied once", {1, 1, 2}, {1, 2}},
      {"unnumbered at once", {0, 2}, {0}},
  };
  for (const auto& c : cases) {
    PlayRig p;
    for (const auto seq : c.seqs) {
      // A note is accepted from either seat at any time, so the recorded order shows only how the
      // host sequenced the actions, not whose turn it was.
      deliverTo(p.rig, p.rig.a,
                p.action(seq, GameAction("note", {{"n", static_cast<int>(seq)}}).toJson()));
      p.rig.settle(60);  // clear of the inbound gate
    }
    EXPECT_EQ(p.switches.order, c.appliedInOrder) << c.name;
  }
}

TEST(HostAuthority, DuplicateAnswersWithAResyncCarryingTheAck) {
  PlayRig p;
  p.rig.a.controller->play(tapN(-1));
  p.rig.settle(100);
  deliverTo(p.rig, p.rig.a, p.action(1, tapN(1).toJson()));
  p.rig.settle(100);
  const auto before = received(p.rig.b, "GAME_STATE").size();
  deliverTo(p.rig, p.rig.a, p.action(1, tapN(1).toJson()));
  // The two waits bracket the answer: nothing new by 79 ms after the repeat, exactly one state by
  // 81 ms.
  p.rig.settle(79);
  EXPECT_EQ(received(p.rig.b, "GAME_STATE").size(), before);
  p.rig.settle(2);
  const auto states = received(p.rig.b, "GAME_STATE");
  ASSERT_EQ(states.size(), before + 1);
  EXPECT_EQ(states.back().payload.value("resync", false), true);
  EXPECT_EQ(states.back().payload.at("ack"), 1);
  // The repeat brought a fresh state but did not reach the rules a second time.
  EXPECT_EQ(p.switches.appliedN[1], 1);
}

TEST(HostAuthority, RefusalsReachTheGuestAsAckErr) {
  struct Case {
    const char* name;
    Json action;
    bool throwInRules;
    const char* ackErr;
  };
  const std::vector<Case> cases = {
      {"not your turn", tapN(1).toJson(), false, "not_your_turn"},
      {"not a map", Json("tap"), false, "invalid"},
      {"malformed", Json{{"type", 5}}, false, "invalid"},
      {"too large", GameAction("tap", {{"pad", std::string(2100, 'x')}}).toJson(), false,
       "invalid"},
      {"rules throw", tapN(1).toJson(), true, "error"},
  };
  for (const auto& c : cases) {
    PlayRig p;
    // Set after the match is running, so only the action under test meets the throw.
    p.switches.throwInApply = c.throwInRules;
    deliverTo(p.rig, p.rig.a, p.action(1, c.action));  // alice's turn still
    p.rig.settle(100);
    const auto states = received(p.rig.b, "GAME_STATE");
    ASSERT_FALSE(states.empty()) << c.name;
    EXPECT_EQ(states.back().payload.value("ackErr", ""), c.ackErr) << c.name;
    // A refused action is acknowledged like an accepted one. Without that the guest would keep
    // resending a move that can never succeed.
    EXPECT_EQ(states.back().payload.at("ack"), 1) << c.name;  // consumed
  }
}

// Both seats hear why their own move was refused, once per refusal, until
// the next accepted move.
TEST(HostAuthority, EachSeatHearsWhyItsOwnMoveWasRefused) {
  PlayRig p;
  GamesController& host = *p.rig.a.controller;
  GamesController& guest = *p.rig.b.controller;
  ASSERT_TRUE(host.isMyTurn());
  EXPECT_FALSE(host.refusal());
  guest.play(tapN(1));
  // Waits of 2 s stay below the 5 s turn clock, so no timeout changes whose turn it is between the
  // steps.
  p.rig.settle(2000);
  ASSERT_TRUE(guest.refusal());
  EXPECT_EQ(guest.refusal()->reason, "not_your_turn");
  EXPECT_FALSE(host.refusal()) << "the guest's refusal is the guest's";
  const std::uint64_t first = guest.refusal()->serial;

  host.play(tapN(2));
  p.rig.settle(2000);
  EXPECT_FALSE(guest.refusal()) << "an accepted move clears it";
  // Alice's tap 2 gave the turn to bob, so this one is refused. Her rules run locally, hence the
  // check without settling.
  host.play(tapN(3));
  ASSERT_TRUE(host.refusal());
  EXPECT_EQ(host.refusal()->reason, "not_your_turn");
  // A place that takes no tap is a refusal of the board's own.
  host.noteRefusal("unavailable");
  ASSERT_TRUE(host.refusal());
  EXPECT_EQ(host.refusal()->reason, "unavailable");
  // A new refusal gets a higher serial, which tells it apart from an earlier one even when the
  // reason is the same.
  EXPECT_GT(host.refusal()->serial, first);
  guest.play(tapN(4));
  p.rig.settle(2000);
  EXPECT_FALSE(host.refusal());
  EXPECT_FALSE(guest.refusal());
}

TEST(GuestState, GapsAskForAResyncAndEpochChangesEmptyTheOutbox) {
  PlayRig p;
  auto& guest = *p.rig.b.controller;
  const Json shown = guest.view();
  // On a clean link the number of states received equals the last number used. So seq + 1 would be
  // next, and the seq + 2 sent below leaves one missing.
  const auto seq = static_cast<std::int64_t>(received(p.rig.b, "GAME_STATE").size());
  Json later = {{"view", {{"x", 1}}}, {"turn", "bob"}, {"finished", false}, {"ack", 0}};
  deliverTo(p.rig, p.rig.b, p.state(seq + 2, later));
  EXPECT_EQ(guest.view(), shown);
  p.rig.settle(100);
  EXPECT_EQ(received(p.rig.a, "GAME_RESYNC").size(), 1u);
  Json resync = later;
  // The flag marks a full state that may jump the gap: seq + 3 is shown although the two numbers
  // before it never arrived.
  resync["resync"] = true;
  p.rig.settle(100);
  deliverTo(p.rig, p.rig.b, p.state(seq + 3, resync));
  EXPECT_EQ(guest.view(), (Json{{"x", 1}}));
  EXPECT_TRUE(guest.isMyTurn());

  // Actions queued for one host are not replayed to the next.
  p.rig.pair.setReady(false);
  guest.play(tapN(7));
  guest.play(tapN(8));
  EXPECT_EQ(guest.outboxSize(), 2u);
  Json epoch3 = resync;
  epoch3["epoch"] = 3;
  epoch3["ack"] = -1;
  p.rig.settle(100);
  // The state with epoch 3 leaves both queued actions in place; the one with epoch 4 below drops
  // them.
  deliverTo(p.rig, p.rig.b, p.state(seq + 4, epoch3));
  EXPECT_EQ(guest.outboxSize(), 2u);
  Json epoch4 = epoch3;
  epoch4["epoch"] = 4;
  p.rig.settle(100);
  // Number 1 is far behind seq + 4 and is still taken, because numbering starts again with the new
  // epoch.
  deliverTo(p.rig, p.rig.b, p.state(1, epoch4));
  EXPECT_EQ(guest.outboxSize(), 0u);
  guest.play(tapN(9));
  p.rig.pair.setReady(true);
  p.rig.settle(200);
  const auto actions = received(p.rig.a, "GAME_ACTION");
  ASSERT_FALSE(actions.empty());
  // The guest's own numbering restarts too: taps 7 and 8 are gone, so tap 9 goes out as action 1
  // under epoch 4.
  EXPECT_EQ(actions.back().seq, 1);
  EXPECT_EQ(actions.back().payload.at("epoch"), 4);
}

TEST(GuestOutbox, PacingPassesAndRefusedSends) {
  PlayRig p;
  auto& guest = *p.rig.b.controller;
  p.rig.a.controller->play(tapN(-1));
  p.rig.settle(100);
  // Drop everything for a while: the outbox keeps resending.
  p.rig.pair.setModel({.drop = 1.0});
  // Counts what bob hands to the link, including signals the link then drops.
  const int sentBefore = p.rig.pair.counters().sentBy[1];
  guest.play(tapN(1));
  guest.play(GameAction("peek"));
  guest.play(GameAction("peek"));
  // The three actions leave at about 0, 100 and 200 ms. The next pass begins at 1200 ms, so the
  // count is still 3 at 1150 ms and reaches 6 by 1450 ms.
  p.rig.settle(250);
  EXPECT_EQ(p.rig.pair.counters().sentBy[1] - sentBefore, 3);  // one per 100 ms
  p.rig.settle(900);
  EXPECT_EQ(p.rig.pair.counters().sentBy[1] - sentBefore, 3);  // a new pass 1.2 s after
  p.rig.settle(300);                                           // the last one began
  EXPECT_EQ(p.rig.pair.counters().sentBy[1] - sentBefore, 6);
  p.rig.pair.setModel({});
  p.rig.settle(2000);
  // Tap 1 passes the turn to alice, so both peeks are refused, but a refusal is acknowledged as
  // well and the outbox still empties.
  EXPECT_EQ(guest.outboxSize(), 0u);
  EXPECT_EQ(p.switches.appliedN[1], 1);
}

TEST(GuestOutbox, OversizedActionsAreNeverQueued) {
  PlayRig p;
  auto& guest = *p.rig.b.controller;
  p.rig.a.controller->play(tapN(-1));
  p.rig.settle(100);
  guest.play(GameAction("tap", {{"pad", std::string(2049, 'x')}}));
  EXPECT_EQ(guest.outboxSize(), 0u);
  // 2000 non-ASCII characters fit 2048 characters but not the kind's
  // 4096 bytes: dropped with a line instead of blocking the outbox.
  std::string wide;
  // Each character takes two bytes in UTF-8, so the text alone is 4000 bytes and the fields around
  // it push the signal over the limit.
  for (int i = 0; i < 2000; ++i) wide += "\xC3\xA9";
  guest.play(GameAction("tap", {{"pad", wide}}));
  EXPECT_EQ(guest.outboxSize(), 0u);
  ASSERT_FALSE(p.rig.b.diag.empty());
  EXPECT_EQ(p.rig.b.diag.back().rfind("games.action dropped", 0), 0u);
  guest.play(tapN(1));
  // Read before time advances, so no acknowledgement can have emptied the outbox yet.
  EXPECT_EQ(guest.outboxSize(), 1u);
}

TEST(HostState, OverTheFriendLinkLimitIsRefusedOnceWithALine) {
  PlayRig p;
  auto& host = *p.rig.a.controller;
  const auto before = received(p.rig.b, "GAME_STATE");
  ASSERT_FALSE(before.empty());
  p.switches.padUnits = 8300;  // within 16,384 bytes, over 8,192 units
  host.play(tapN(-1));
  p.rig.settle(1000);
  EXPECT_EQ(received(p.rig.b, "GAME_STATE").size(), before.size());
  ASSERT_EQ(p.rig.a.diag.size(), 1u);
  EXPECT_EQ(p.rig.a.diag[0].rfind("games.state state too large: ", 0), 0u);
  EXPECT_NE(p.rig.a.diag[0].find(" > 8192"), std::string::npos);
  EXPECT_EQ(p.rig.pair.counters().tooLong, 0);  // never handed to the link
  // The next state that fits carries the next number: the refused one was
  // not counted.
  p.switches.padUnits = 0;
  deliverTo(p.rig, p.rig.a,
            GameEnvelope{1, *host.gameId(), *host.sessionId(), 0, "GAME_RESYNC", Json::object()});
  p.rig.settle(100);
  const auto after = received(p.rig.b, "GAME_STATE");
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().seq, before.back().seq + 1);
  // The tap was applied although the state showing it was refused, and the resync brings the guest
  // up to date.
  EXPECT_EQ(p.rig.b.controller->view().at("moves"), 1);
}

TEST(HostTimers, TurnDeadlineAndFollowUp) {
  PlayRig p;
  auto& host = *p.rig.a.controller;
  auto& guest = *p.rig.b.controller;
  EXPECT_TRUE(host.isMyTurn());
  EXPECT_FALSE(host.timeUp());
  // Long enough for one timeout but short of the second, which would come 5 s later, so the count
  // below is exactly 1.
  p.rig.settle(5000 + 50);  // remaining 5 s + 50 ms: the rules pass the turn
  EXPECT_TRUE(guest.isMyTurn());
  EXPECT_EQ(guest.view().at("timeouts"), 1);
  // Both seats know whose clock ran out, until the next accepted move.
  for (GamesController* c : {&host, &guest}) {
    ASSERT_TRUE(c->timeUp());
    EXPECT_EQ(c->timeUp()->player, host.selfId());
  }
  guest.play(GameAction("peek"));
  p.rig.settle(150);
  EXPECT_EQ(guest.view().at("peek"), true);
  EXPECT_FALSE(host.timeUp());
  EXPECT_FALSE(guest.timeUp());
  // With the 150 ms above, 500 ms have passed since the peek. Hiding it also passes the turn,
  // which is why alice is to move.
  p.rig.settle(350);  // the 300 ms reveal is hidden by the host
  EXPECT_EQ(guest.view().at("peek"), false);
  EXPECT_TRUE(host.isMyTurn());
}

TEST(TurnGame, LossDuplicatesAndJitterConverge) {
  PlayRig p(6, {}, 42);
  // Set up over a clean link (an invitation is sent once), then play over
  // a bad one.
  p.rig.pair.setModel({.drop = 0.2, .duplicate = 0.15, .minDelayMs = 5, .maxDelayMs = 90});
  auto& host = *p.rig.a.controller;
  auto& guest = *p.rig.b.controller;
  int n = 0;
  // The host passes with a peek, the guest taps; the guest wins.
  for (int step = 0; step < 20'000 && host.status() != GamesStatus::finished; ++step) {
    // Alice never taps, so her count stays 0 and only bob can reach the target of 6. Her turn
    // passes when the peek is hidden; the view check avoids a second peek meanwhile.
    if (host.isMyTurn() && host.view().at("peek") == false) host.play(GameAction("peek"));
    // Waiting for an empty outbox keeps one tap under way at a time, and a new number for each
    // makes a double application visible in appliedN.
    if (guest.isMyTurn() && guest.outboxSize() == 0) guest.play(tapN(++n));
    p.rig.settle(50);
  }
  ASSERT_EQ(host.status(), GamesStatus::finished);
  // The state with the win may be lost as well, so the guest gets more time for it to be sent
  // again.
  for (int i = 0; i < 2000 && guest.status() != GamesStatus::finished; ++i) p.rig.settle(100);
  EXPECT_EQ(guest.status(), GamesStatus::finished);
  EXPECT_EQ(host.winner(), "bob");
  Json hostView = host.view();
  Json guestView = guest.view();
  hostView.erase("me");
  guestView.erase("me");
  EXPECT_EQ(hostView, guestView);
  for (const auto& [tapN, times] : p.switches.appliedN) EXPECT_EQ(times, 1) << tapN;
  // Proves that the link really lost and repeated signals; otherwise the test could pass over a
  // quiet one.
  EXPECT_GT(p.rig.pair.counters().dropped, 0);
  EXPECT_GT(p.rig.pair.counters().duplicated, 0);
}

TEST(CuePass, SoundsEventsAndRemoteFlags) {
  struct Heard {
    stage::StageEvent event;
    bool remote;
    bool operator==(const Heard&) const = default;
  };
  PlayRig* holder = nullptr;
  std::vector<Heard> guestHeard;
  // "maze" derives a move from its "moves" count.
  base::VirtualClock unused;
  (void)unused;
  TestGameSwitches switches;
  Rig rig(std::vector<GameDefinition>{testGameDefinition(2, &switches, "maze")});
  (void)holder;
  // Subscribed before joining so that the invitation is heard too, which PlayRig's constructor
  // would already have sent.
  auto sub = rig.b.controller->stageEvents().onHit([&](const stage::StageHit& h) {
    guestHeard.push_back({h.event, h.remote});
  });
  rig.join();
  ASSERT_TRUE(rig.a.controller->invite("maze"));
  rig.settle(100);
  EXPECT_EQ(rig.b.sounds.alerts, 1);
  rig.b.controller->accept();
  rig.settle(200);
  rig.a.controller->play(GameAction("tap"));  // alice moves: remote for bob
  rig.settle(200);
  rig.b.controller->play(GameAction("tap"));  // bob moves
  rig.settle(300);
  rig.a.controller->play(GameAction("tap"));  // alice wins
  rig.settle(300);
  using E = stage::StageEvent;
  // Alice's first tap is a remote move and starts bob's turn, his own tap ends it, and her second
  // tap reaches the target of 2, so a remote move is followed by the loss.
  EXPECT_EQ(guestHeard, (std::vector<Heard>{{E::invite, false},
                                            {E::roundStart, false},
                                            {E::move, true},
                                            {E::turnStart, false},
                                            {E::move, false},
                                            {E::turnEnd, false},
                                            {E::move, true},
                                            {E::lose, false}}));
  EXPECT_EQ(rig.b.sounds.alerts, 2);  // the invitation and the loss
  EXPECT_EQ(rig.b.sounds.clicks, 2);  // playing and the own turn
  rig.b.controller->soundMuted = true;
  rig.b.controller->rematch();
  // The sum is still the 2 alerts and 2 clicks from before, so the muted rematch added no sound.
  EXPECT_EQ(rig.b.sounds.alerts + rig.b.sounds.clicks, 4);
}

}  // namespace
}  // namespace qv::games
