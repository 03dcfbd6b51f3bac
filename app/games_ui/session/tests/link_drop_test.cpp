// The peer link drops and comes back in every phase of a match: whatever
// either side did meanwhile reaches the other, once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"

namespace qv::games {
// Named: the test sources are compiled in one unit.
namespace link_drop {

using testing::Rig;
using testing::testGameDefinition;
using testing::TestGameSwitches;

GameAction tap(int n) {
  return GameAction("tap", Json{{"n", n}});
}

struct DropRig {
  DropRig() : rig(std::vector<GameDefinition>{testGameDefinition(2, &switches)}) { rig.join(); }
  GamesController& host() { return *rig.a.controller; }
  GamesController& guest() { return *rig.b.controller; }
  void invite() {
    ASSERT_TRUE(host().invite("tapper"));
    rig.settle(100);
  }
  void start() {
    invite();
    guest().accept();
    rig.settle(300);
  }
  // Signals are lost while both sides still think the link is up; then the
  // link is seen down.
  void drop() {
    rig.pair.setModel({.drop = 1.0});
    rig.settle(50);
  }
  void back() {
    rig.pair.setReady(false);
    rig.settle(1000);
    rig.pair.setModel({});
    rig.pair.setReady(true);
    rig.settle(2000);
  }
  TestGameSwitches switches;
  Rig rig;
};

void expectSameMatch(DropRig& d, const char* name) {
  GamesController& host = d.host();
  GamesController& guest = d.guest();
  EXPECT_EQ(guest.status(),
            host.status() == GamesStatus::inviting ? GamesStatus::invited : host.status())
      << name;
  EXPECT_EQ(guest.sessionId(), host.sessionId()) << name;
  if (host.session() == nullptr || host.phase() == GamePhase::invited) return;
  EXPECT_EQ(guest.view(), host.session()->viewFor("bob")) << name;
  EXPECT_EQ(guest.turn(), host.turn()) << name;
  EXPECT_EQ(guest.finished(), host.finished()) << name;
  EXPECT_EQ(guest.winner(), host.winner()) << name;
  EXPECT_EQ(guest.outboxSize(), 0u) << name;
}

TEST(PeerLinkDrop, EveryPhaseComesBackToTheHostsState) {
  struct Case {
    const char* name;
    std::function<void(DropRig&)> before;  // over a working link
    std::function<void(DropRig&)> during;  // while it is down
    GamesStatus status;                    // the guest's, after
    int taps;                              // applied by the host's rules
  };
  const std::vector<Case> cases = {
      {"invitation sent while down", [](DropRig&) {}, [](DropRig& d) { d.invite(); },
       GamesStatus::invited, 0},
      {"invitation seen, nothing missed", [](DropRig& d) { d.invite(); }, [](DropRig&) {},
       GamesStatus::invited, 0},
      {"accepted while down", [](DropRig& d) { d.invite(); },
       [](DropRig& d) { d.guest().accept(); }, GamesStatus::playing, 0},
      {"the opening state lost",
       [](DropRig& d) {
         d.invite();
         d.guest().accept();
       },
       [](DropRig&) {}, GamesStatus::playing, 0},
      {"host moves while down", [](DropRig& d) { d.start(); },
       [](DropRig& d) { d.host().play(tap(1)); }, GamesStatus::playing, 1},
      {"guest's move queued while down",
       [](DropRig& d) {
         d.start();
         d.host().play(tap(1));
         d.rig.settle(300);
       },
       [](DropRig& d) {
         d.guest().play(tap(2));
         d.rig.settle(1500);  // resent on the next pass, lost again
       },
       GamesStatus::playing, 2},
      {"the winning move while down",
       [](DropRig& d) {
         d.start();
         d.host().play(tap(1));
         d.rig.settle(300);
         d.guest().play(tap(2));
         d.rig.settle(300);
       },
       [](DropRig& d) { d.host().play(tap(3)); }, GamesStatus::finished, 3},
      {"rematch offered while down",
       [](DropRig& d) {
         d.start();
         for (int n = 1; n <= 3; ++n) {
           (n % 2 == 1 ? d.host() : d.guest()).play(tap(n));
           d.rig.settle(300);
         }
       },
       [](DropRig& d) { ASSERT_TRUE(d.host().rematch()); }, GamesStatus::invited, 3},
  };
  for (const auto& c : cases) {
    DropRig d;
    c.before(d);
    d.drop();
    c.during(d);
    d.back();
    EXPECT_EQ(d.guest().status(), c.status) << c.name;
    expectSameMatch(d, c.name);
    EXPECT_EQ(d.switches.applied, c.taps) << c.name;
    for (const auto& [n, times] : d.switches.appliedN) EXPECT_EQ(times, 1) << c.name << " " << n;
  }
}

// With the link seen down the host does not keep building and refusing
// states; the one after the link is back is numbered a few past the last.
TEST(PeerLinkDrop, NoStateIsRetriedWhileTheLinkIsDown) {
  DropRig d;
  d.start();
  const auto last = [&] {
    std::int64_t seq = 0;
    for (const auto& s : d.rig.b.inbound) {
      if (s.type == "GAME_STATE") seq = GameEnvelope::tryParse(s.payload.at("e"))->seq;
    }
    return seq;
  };
  const std::int64_t before = last();
  d.rig.pair.setReady(false);
  d.host().play(tap(1));
  d.rig.settle(4000);
  d.rig.pair.setReady(true);
  d.rig.settle(1000);
  EXPECT_LE(last(), before + 4);
  expectSameMatch(d, "seen down");
}

// Both seats take part in the phase where nobody holds the turn (placing
// ships): moves of both while the link is down land once, in each seat's
// order.
TEST(PeerLinkDrop, MovesOfBothSeatsInAnOpenTurnLandOnce) {
  DropRig d;
  d.switches.openTurn = true;
  d.start();
  d.drop();
  d.guest().play(GameAction("note", {{"n", 1}}));
  d.host().play(GameAction("note", {{"n", 10}}));
  d.guest().play(GameAction("note", {{"n", 2}}));
  d.rig.settle(2500);
  d.back();
  EXPECT_EQ(d.switches.order, (std::vector<int>{10, 1, 2}));
  expectSameMatch(d, "open turn");
}

// An end lost with the link is heard when the peer is back, instead of the
// other side waiting in a session that is gone.
TEST(PeerLinkDrop, AnEndLostWithTheLinkReachesThePeer) {
  struct Case {
    const char* name;
    bool playing;
    std::function<void(DropRig&)> end;
    GameEndReason hostNotice;
    std::optional<GameEndReason> guestNotice;
  };
  const std::vector<Case> cases = {
      {"guest leaves", true, [](DropRig& d) { d.guest().leave(); }, GameEndReason::left,
       GameEndReason::left},
      {"host leaves", true, [](DropRig& d) { d.host().leave(); }, GameEndReason::left,
       GameEndReason::left},
      {"guest declines", false, [](DropRig& d) { d.guest().decline(); }, GameEndReason::declined,
       std::nullopt},
  };
  for (const auto& c : cases) {
    DropRig d;
    if (c.playing) {
      d.start();
    } else {
      d.invite();
    }
    d.drop();
    c.end(d);
    d.back();
    for (GamesController* side : {&d.host(), &d.guest()}) {
      EXPECT_EQ(side->phase(), GamePhase::idle) << c.name;
      EXPECT_FALSE(side->sessionId()) << c.name;
    }
    EXPECT_EQ(d.host().endNotice(), c.hostNotice) << c.name;
    EXPECT_EQ(d.guest().endNotice(), c.guestNotice) << c.name;
  }
}

}  // namespace link_drop
}  // namespace qv::games
