/*
 * Runs two game controllers, host a and guest b, against each other over a simulated link and
 * checks the session protocol between them. Hellos settle which games both sides can play, an
 * invitation and its acceptance open a session, and the host's states then drive the guest until
 * the game finishes, is left or times out. Time is virtual: each settle advances it far enough for
 * signals to arrive or for a timer to expire. Many of the waits also keep the injected signals
 * clear of the inbound rate gates. The last tests cover what an expanded dock claims on the call's
 * stage.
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

// Builds the wire form by hand, so a test can send what a controller would not, such as another
// version or an unknown game.
Json envelope(const std::string& type, const std::string& game, const std::string& session,
              std::int64_t seq, Json payload, std::int64_t v = 1) {
  return Json{{"v", v},     {"gameId", game}, {"sessionId", session},
              {"seq", seq}, {"type", type},   {"payload", std::move(payload)}};
}

// The last inbound signal of a type, as its envelope.
std::optional<GameEnvelope> lastOf(const Side& side, const std::string& type) {
  // Searches from the newest signal back, so a test sees the latest one even if earlier signals of
  // that type are still in the list. The result is also empty when the envelope does not parse.
  for (auto it = side.inbound.rbegin(); it != side.inbound.rend(); ++it) {
    if (it->type == type) return GameEnvelope::tryParse(it->payload.at("e"));
  }
  return std::nullopt;
}

// Hands an envelope to a side as if its peer had sent it over the link.
void inject(Rig& rig, Side& to, const Json& e) {
  // The sender is given as the receiver's own peer, so the signal passes as genuine while the
  // other controller knows nothing of it.
  rig.pair.deliver(&to == &rig.a ? 0 : 1, {to.peerId, Json{{"type", e.at("type")}, {"e", e}}});
}

// Offers one turn-based game and one realtime game. The target is the number of taps a player
// needs to win, so 2 gives a game of three alternating taps.
std::vector<GameDefinition> defs(TestGameSwitches* switches = nullptr, int target = 3,
                                 std::string id = "tapper") {
  std::vector<GameDefinition> list = {testGameDefinition(target, switches, std::move(id))};
  GameDefinition rt;
  rt.id = "cook";
  rt.title = "Cook";
  rt.kind = GameKind::realtime;
  list.push_back(rt);
  return list;
}

// Invites, accepts and lets the first state arrive.
void startGame(Rig& rig, const std::string& game = "tapper") {
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(rig.a.controller->invite(game));
  rig.settle(100);
  ASSERT_EQ(rig.b.controller->status(), GamesStatus::invited);
  rig.b.controller->accept();
  rig.settle(200);
  ASSERT_EQ(rig.a.controller->phase(), GamePhase::playing);
  ASSERT_EQ(rig.b.controller->phase(), GamePhase::playing);
}

GameAction tap(int n = 0) {
  return GameAction("tap", Json{{"n", n}});
}

TEST(GamesHello, ReplyRulesAndLateHello) {
  Rig rig(defs());
  rig.a.joinCall();
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::checking);
  // No hello has come within three seconds, so a takes the peer for one without games. That is not
  // final: b's later hello brings a back to idle.
  rig.settle(3000);
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::peerUnsupported);
  EXPECT_FALSE(rig.a.controller->invite("tapper"));
  rig.settle(1000);
  rig.b.joinCall();
  rig.settle(100);
  // b's hello reaches a, which replies once; the reply is never answered.
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::idle);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::idle);
  EXPECT_EQ(rig.a.inboundCount("GAME_HELLO"), 1);
  EXPECT_EQ(rig.b.inboundCount("GAME_HELLO"), 2);
  // b's latest hello is the answer to its own, marked as a reply.
  EXPECT_EQ(lastOf(rig.b, "GAME_HELLO")->payload.value("reply", false), true);

  // Inbound gates allow two hellos a second; keep clear of them.
  rig.settle(600);
  const Json hello = envelope("GAME_HELLO", "games", "hello", 0,
                              Json{{"proto", 1}, {"rt", 1}, {"games", {"tapper", "cook"}}});
  testing::rawSend(rig.b, hello);
  rig.settle(600);
  testing::rawSend(rig.b, hello);
  rig.settle(600);
  Json withReply = hello;
  // If replies were answered too, the two sides would send hellos back and forth without end.
  withReply["payload"]["reply"] = true;
  testing::rawSend(rig.b, withReply);
  rig.settle(600);
  EXPECT_EQ(rig.b.inboundCount("GAME_HELLO"), 4);  // two replies, none to the third
  // No provider of extras is registered here, so the key is left out rather than sent empty.
  EXPECT_FALSE(lastOf(rig.b, "GAME_HELLO")->payload.contains("extras"));
}

TEST(GamesHello, AvailableGames) {
  Rig rig(defs());
  rig.a.joinCall();
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto* d : rig.a.controller->availableGames()) out.push_back(d->id);
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"tapper"});  // no realtime before a hello
  rig.b.joinCall();
  rig.settle(100);
  EXPECT_EQ(ids(), (std::vector<std::string>{"tapper", "cook"}));
  rig.settle(600);
  // A hello replaces what an earlier one said instead of adding to it: both games were on offer
  // just before. The 7 in the list is not a game id and does no harm.
  testing::rawSend(rig.b, envelope("GAME_HELLO", "games", "hello", 0,
                                   Json{{"reply", true}, {"games", {"cook", 7}}}));
  rig.settle(100);
  EXPECT_TRUE(ids().empty());  // cook without "rt": 1, tapper not listed
  EXPECT_FALSE(rig.a.controller->invite("tapper"));
}

TEST(GamesInvite, AcceptPlayFinishAndRematch) {
  // With a target of 2, alice taps, bob taps, and alice's second tap wins, which gives one game
  // and one point for her.
  Rig rig(defs(nullptr, 2));
  rig.join();
  startGame(rig);
  auto& host = *rig.a.controller;
  auto& guest = *rig.b.controller;
  EXPECT_EQ(host.players(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(guest.players(), host.players());
  EXPECT_EQ(guest.sessionId()->size(), 8u);
  EXPECT_EQ(guest.stylePack(), "flat");
  EXPECT_EQ(guest.styleSeed(), host.styleSeed());
  EXPECT_TRUE(host.consentHeld());
  EXPECT_TRUE(guest.consentHeld());
  host.play(tap());
  rig.settle(100);
  EXPECT_TRUE(guest.isMyTurn());
  guest.play(tap());
  rig.settle(300);
  host.play(tap());
  rig.settle(300);
  EXPECT_EQ(host.status(), GamesStatus::finished);
  EXPECT_EQ(guest.status(), GamesStatus::finished);
  EXPECT_EQ(guest.winner(), "alice");
  EXPECT_EQ(guest.tally().games(), 1);
  EXPECT_EQ(guest.tally().pointsOf("alice"), 1);

  ASSERT_TRUE(host.rematch());
  rig.settle(100);
  // The order of the players is reversed for a rematch, so bob moves first although alice still
  // hosts. A rematch is a new invitation, which the guest has to accept again.
  EXPECT_EQ(host.players(), (std::vector<std::string>{"bob", "alice"}));
  EXPECT_EQ(guest.status(), GamesStatus::invited);
  guest.accept();
  rig.settle(200);
  EXPECT_EQ(guest.turn(), "bob");
}

TEST(GamesInvite, StyleAndSetupTravelWithTheInvitation) {
  Rig rig(defs());
  rig.join();
  // Both hooks are set before the invitation, because the pack and whether it is pinned travel in
  // it.
  rig.a.controller->packFor = [](const std::string& game) -> std::optional<std::string> {
    return game == "tapper" ? std::optional<std::string>("ink") : std::nullopt;
  };
  rig.a.controller->pinsPack = [](const std::string&) { return true; };
  ASSERT_TRUE(rig.a.controller->invite("tapper", false, Json{{"size", 3}}));
  rig.settle(100);
  auto& guest = *rig.b.controller;
  EXPECT_EQ(guest.stylePack(), "ink");
  EXPECT_TRUE(guest.packFixed());
  EXPECT_EQ(guest.styleSeed(), rig.a.controller->styleSeed());
  EXPECT_GE(guest.styleSeed(), 0);
  EXPECT_EQ(guest.setup(), (Json{{"size", 3}}));
  // A shift by 31 that leaves 0 shows the seed lies between 0 and 2147483647. A negative seed
  // would leave a nonzero value.
  EXPECT_EQ(rig.a.controller->gameSeed() >> 31, 0);
  guest.accept();
  rig.settle(600);
  // A hello during play (a reopened transport) brings the guest up to date.
  const auto states = rig.b.inboundCount("GAME_STATE");
  // The reply flag keeps a from answering with a hello of its own. The state is sent all the same,
  // and exactly one is added.
  inject(rig, rig.a,
         envelope("GAME_HELLO", "games", "hello", 0,
                  {{"reply", true}, {"games", {"tapper"}}, {"rt", 1}}));
  rig.settle(100);
  EXPECT_EQ(rig.b.inboundCount("GAME_STATE"), states + 1);
  EXPECT_EQ(lastOf(rig.b, "GAME_STATE")->payload.value("resync", false), true);
}

TEST(GamesInvite, DeclinesAndEnds) {
  Rig rig(defs());
  rig.join();
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  const std::string sid = *rig.a.controller->sessionId();
  rig.settle(600);  // clear of the inbound gate of invitations

  struct Case {
    const char* name;
    Json invite;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"busy", envelope("GAME_INVITE", "tapper", "other001", 0, {{"players", {"alice", "bob"}}}),
       "busy"},
      {"version",
       envelope("GAME_INVITE", "tapper", "vers0002", 0, {{"players", {"alice", "bob"}}}, 2),
       "versionMismatch"},
  };
  // b still holds the invitation sid in both rounds. So other001 is refused as busy, while
  // vers0002 with v = 2 is refused for its version, which shows that the version is looked at
  // before busy. Each decline carries the id of the refused session, not of the one b holds.
  for (const auto& c : cases) {
    inject(rig, rig.b, c.invite);
    rig.settle(600);
    const auto decline = lastOf(rig.a, "GAME_DECLINE");
    ASSERT_TRUE(decline) << c.name;
    EXPECT_EQ(decline->payload.value("reason", ""), c.reason) << c.name;
    EXPECT_EQ(decline->sessionId, c.invite.at("sessionId")) << c.name;
  }
  EXPECT_EQ(rig.b.controller->sessionId(), sid);  // untouched
  rig.b.controller->decline();
  rig.settle(100);
  // Only the inviter gets a notice. The side that declined knows already.
  EXPECT_EQ(rig.a.controller->endNotice(), GameEndReason::declined);
  EXPECT_FALSE(rig.b.controller->endNotice());
  EXPECT_FALSE(rig.a.controller->consentHeld());

  // Unsupported: an unknown game, or players that are not the two of us.
  for (const Json& players : {Json{"alice", "bob"}, Json{"alice", "mallory"}, Json{"bob"}}) {
    // Each round has one fault: the right pair of players comes with an unknown game, and the
    // wrong players come with a known one.
    const bool known = players == Json{"alice", "bob"};
    inject(rig, rig.b,
           envelope("GAME_INVITE", known ? "nosuch" : "tapper", "unsup003", 0,
                    {{"players", players}}));
    rig.settle(600);
    EXPECT_EQ(lastOf(rig.a, "GAME_DECLINE")->payload.value("reason", ""), "unsupported");
    EXPECT_EQ(rig.b.controller->phase(), GamePhase::idle);
  }

  // The host reads the guest's decline reasons and the end reasons.
  struct EndCase {
    const char* type;
    Json payload;
    GameEndReason notice;
  };
  // A reason is translated, not copied: busy is shown as an unsupported peer, a decline without a
  // reason counts as declined, and an end with an unknown reason counts as left.
  const std::vector<EndCase> ends = {
      {"GAME_DECLINE", {{"reason", "busy"}}, GameEndReason::unsupportedPeer},
      {"GAME_DECLINE", {{"reason", "versionMismatch"}}, GameEndReason::versionMismatch},
      {"GAME_DECLINE", Json::object(), GameEndReason::declined},
      {"GAME_END", {{"reason", "completed"}}, GameEndReason::completed},
      {"GAME_END", {{"reason", "bogus"}}, GameEndReason::left},
  };
  for (const auto& c : ends) {
    rig.settle(1000);
    ASSERT_TRUE(rig.a.controller->invite("tapper"));
    // Sent at once, without a settle, so a is still inviting when the answer arrives.
    inject(rig, rig.a, envelope(c.type, "tapper", *rig.a.controller->sessionId(), 0, c.payload));
    EXPECT_EQ(rig.a.controller->endNotice(), c.notice) << c.type;
    EXPECT_EQ(rig.a.controller->phase(), GamePhase::idle);
    rig.settle(100);
    // The invitation was really sent and can still reach b after a has gone idle. Leaving frees b
    // for the next round.
    rig.b.controller->leave();
  }
}

TEST(GamesInvite, TimeoutsOnBothSides) {
  Rig rig(defs());
  rig.join();
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  // Together with the 100 ms above this passes the 30 seconds an invitation lives. The host's
  // notice says timeout, and it tells the guest with a GAME_END.
  rig.settle(30'000);
  EXPECT_EQ(rig.a.controller->endNotice(), GameEndReason::timeout);
  EXPECT_EQ(lastOf(rig.b, "GAME_END")->payload.value("reason", ""), "timeout");
  EXPECT_FALSE(rig.b.controller->endNotice());  // its own expiry is quiet
  EXPECT_EQ(rig.b.controller->phase(), GamePhase::idle);

  // A guest that accepted and hears nothing stays accepted.
  rig.settle(1000);
  rig.a.controller->clearEndNotice();
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  // The acceptance and all later signals are lost, so neither a state nor the host's own timeout
  // can reach b.
  rig.pair.setModel({.drop = 1.0});
  rig.b.controller->accept();
  // Twice the life of an invitation: once accepted, that timer no longer ends the guest's session.
  // The status already says playing, although the phase is only accepted.
  rig.settle(60'000);
  EXPECT_EQ(rig.b.controller->phase(), GamePhase::accepted);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::playing);
}

TEST(GamesCall, ConsentPeerGoneCallEndAndDispose) {
  Rig rig(defs());
  rig.join();
  startGame(rig);
  // Consent withdrawn: GAME_LEAVE still reaches the peer.
  rig.a.host.consents().revoke("room-1", kGamesModuleId);
  // The consent is gone from the registry before the controller hears of it. The leave gets
  // through because its kind is one of those let through regardless of consent.
  rig.a.controller->onConsentRevoked();
  rig.settle(100);
  EXPECT_EQ(rig.b.controller->endNotice(), GameEndReason::left);
  EXPECT_EQ(rig.a.controller->endNotice(), GameEndReason::left);
  EXPECT_FALSE(rig.a.controller->consentHeld());

  // The end of the call during play: one notice, discarded by the next call.
  rig.settle(1000);
  startGame(rig);
  rig.a.endCall();
  EXPECT_TRUE(rig.a.controller->takeCallEndedNotice());
  // Reading the notice takes it away, so it can be shown only once.
  EXPECT_FALSE(rig.a.controller->takeCallEndedNotice());
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::unavailable);
  rig.b.controller->onPeerGone();
  EXPECT_EQ(rig.b.controller->endNotice(), GameEndReason::left);

  // Disposal still tells the peer, then nothing reacts.
  rig.settle(1000);
  rig.join();
  startGame(rig);
  rig.a.controller->dispose();
  rig.settle(100);
  // The peer is told that the call ended, not that the player left as in the cases above.
  EXPECT_EQ(rig.b.controller->endNotice(), GameEndReason::callEnded);
  const auto before = rig.b.inbound.size();
  // This hello has no reply flag, so a live controller would answer it.
  inject(rig, rig.a, envelope("GAME_HELLO", "games", "hello", 0, {{"games", {"tapper"}}}));
  rig.settle(1000);
  EXPECT_EQ(rig.b.inbound.size(), before);  // no reply
  EXPECT_FALSE(rig.a.controller->invite("tapper"));
  EXPECT_FALSE(rig.a.controller->wantsFullStage());
}

TEST(GamesFullStage, ClaimFollowsDockPauseAndBackground) {
  Rig rig(defs());
  rig.join();
  auto& c = *rig.a.controller;
  c.setDockExpanded(true);
  // An expanded dock alone does not suspend the stage. A running game, the app in the foreground
  // and the pause setting are needed as well.
  EXPECT_FALSE(rig.a.gate.suspended());  // idle
  startGame(rig);
  EXPECT_TRUE(c.wantsFullStage());
  EXPECT_TRUE(rig.a.gate.suspended());
  c.onAppBackgrounded();
  EXPECT_FALSE(rig.a.gate.suspended());
  c.onAppResumed();
  EXPECT_TRUE(rig.a.gate.suspended());
  rig.a.style.pause = false;
  // Folding and expanding makes the controller form its claim again, now with the pause setting
  // off.
  c.setDockExpanded(false);
  c.setDockExpanded(true);
  EXPECT_FALSE(rig.a.gate.suspended());
}

// The stage under the dock pauses whatever the game's state or the pause
// setting: the full-screen game hides it either way.
TEST(GamesFullStage, TheExpandedDockCoversTheStageUntilItFoldsOrGoes) {
  Rig rig(defs());
  rig.join();
  auto& c = *rig.a.controller;
  auto& cover = rig.a.cover;
  std::vector<bool> told;
  const auto sub = cover.changes().subscribe([&](bool covered) { told.push_back(covered); });
  rig.a.style.pause = false;
  c.setDockExpanded(true);  // the picker, no game yet
  EXPECT_TRUE(c.dockExpanded());
  EXPECT_TRUE(cover.covered());
  EXPECT_FALSE(rig.a.gate.suspended());
  // Repeating the same value must not be announced, so the list of changes still holds just one
  // true and one false.
  c.setDockExpanded(true);
  c.setDockExpanded(false);
  EXPECT_FALSE(c.dockExpanded());
  EXPECT_FALSE(cover.covered());
  EXPECT_EQ(told, (std::vector<bool>{true, false})) << "only changes are told";
  // Another owner's claim stays when this one goes.
  cover.claim(&told, true);
  c.setDockExpanded(true);
  // The address of the vector serves only as an owner key different from the controller's.
  // Dropping that claim leaves the controller's own, so the stage stays covered until the
  // controller is disposed of.
  cover.claim(&told, false);
  EXPECT_TRUE(cover.covered());
  c.dispose();
  EXPECT_FALSE(cover.covered());
  c.setDockExpanded(false);
  c.setDockExpanded(true);
  EXPECT_FALSE(cover.covered()) << "a disposed controller claims nothing";
}

}  // namespace
}  // namespace qv::games
