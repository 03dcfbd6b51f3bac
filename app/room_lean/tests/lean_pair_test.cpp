// Pairing timelines on virtual time over scripted links: two pairs talk
// through their "LEAN1" texts, or one pair talks to a test that plays the
// other side.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_clock.h"
#include "lean/lean_device_key.h"
#include "room_lean/lean_pair.h"
#include "room_lean/testing/scripted_pair_link.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/lean_envelope.h"

namespace qv::room_lean {
namespace {

using testing::ScriptedPairHost;
using testing::ScriptedPairLink;

// Gives the key as a vector, so it can be put in messages and compared with link requests and
// denied keys.
std::vector<std::uint8_t> keyBytes(const lean::LeanDeviceKey& key) {
  const auto k = key.publicKey();
  return {k.begin(), k.end()};
}

// One side: its key, host, pair and everything it sent.
struct Side {
  Side(base::VirtualClock& clock, std::string own, std::string peer,
       std::shared_ptr<room_media::LeanCallBinding> binding)
      : host(clock), own(std::move(own)), peer(std::move(peer)), binding(std::move(binding)) {}

  // May be called again to replace the pair. The recorded messages and states are kept, so a test
  // that reuses a side clears what it wants to count.
  void make(const std::shared_ptr<lean::InMemoryLeanDeviceKey>& k) {
    key = k;
    LeanPairCallbacks cb;
    cb.send = [this](const LeanSigMessage& m) {
      // Every message goes through its text, as on the wire.
      auto back = LeanSigMessage::decode(m.encode());
      EXPECT_TRUE(back);
      // Recorded before the acceptance check, so sent also holds messages that were refused. A
      // test that counts a later flush must clear it first.
      sent.push_back(*back);
      sentAt.push_back(clockNow ? clockNow() : 0);
      if (accepting && deliver) deliver(*back);
      // False tells the pair that the message did not go out, and the pair then keeps it in its
      // outbox.
      return accepting;
    };
    cb.changed = [this](LeanPair& p) { states.push_back(p.state()); };
    cb.linkReady = [this](LeanPair&, LeanPairLink&) { ++linkReadies; };
    cb.denied = [this](LeanPair&, const std::vector<std::uint8_t>& k) { denied.push_back(k); };
    cb.controlText = [this](LeanPair&, const std::string& t) { texts.push_back(t); };
    cb.tactile = [this](LeanPair&, const nlohmann::json& m) {
      notes.push_back("tactile " + m.dump());
    };
    cb.peerStop = [this](LeanPair&) { notes.push_back("peer stop"); };
    cb.peerRecording = [this](LeanPair&, bool active, std::uint32_t kinds) {
      notes.push_back("recording " + std::to_string(active) + " " + std::to_string(kinds));
    };
    cb.recordingRefused = [this](LeanPair&, std::uint64_t value) {
      notes.push_back("refused " + std::to_string(value));
    };
    cb.frame = [this](LeanPair&, const std::string& id, const room_media::LeanInboundFrame& f) {
      frames.push_back(id + ":" + std::to_string(f.frameNumber));
    };
    // The fixed room id shows up again in the link's label as "call:room-1".
    pair = std::make_unique<LeanPair>(binding, "peer-session", host, key, std::move(cb), peer,
                                      "room-1", own);
  }
  // Keeps the order of sending, so index 0 is the oldest message of that kind.
  std::vector<LeanSigMessage> sentOf(LeanSigOp op) const {
    std::vector<LeanSigMessage> out;
    for (const auto& m : sent)
      if (m.op() == op) out.push_back(m);
    return out;
  }
  // The newest link the host made. The host keeps its scripted links after the pair has let go of
  // them, so a test can still play events on one or read its counters.
  ScriptedPairLink* link() const { return host.last(); }

  // Declared before the pair, so the pair is destroyed while its host still exists.
  ScriptedPairHost host;
  std::string own, peer;
  std::shared_ptr<room_media::LeanCallBinding> binding;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key;
  std::unique_ptr<LeanPair> pair;
  std::vector<LeanSigMessage> sent;
  std::vector<std::int64_t> sentAt;
  std::vector<LeanPairState> states;
  std::vector<std::vector<std::uint8_t>> denied;
  std::vector<std::string> texts, frames, notes;
  int linkReadies = 0;
  // Set to false, it plays a signalling channel that is down.
  bool accepting = true;
  // Left empty, messages are recorded and reach nobody, which is how a test plays the other side
  // by hand.
  std::function<void(const LeanSigMessage&)> deliver;
  std::function<std::int64_t()> clockNow;
};

class LeanPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is shared by the whole process, so lines of an earlier test would otherwise satisfy
    // logHas.
    room_media::CallDiagLog::instance().clear();
    binding->preSharedKey.assign(32, 5);
    // Both keys are bound; a test that needs an unbound peer makes a fresh key.
    binding->peerKeys = {keyBytes(*aliceKey), keyBytes(*bobKey)};
    for (Side* s : {&alice, &bob}) s->clockNow = [this] { return elapsed(); };
    alice.make(aliceKey);
    bob.make(bobKey);
  }
  // Both pairs hear each other, a message at a time as over a network.
  void wire() {
    // Queues the message instead of delivering it, so a pair is not entered again while it is
    // still inside its own send.
    alice.deliver = [this](const LeanSigMessage& m) { wireQueue.emplace_back(&bob, m); };
    bob.deliver = [this](const LeanSigMessage& m) { wireQueue.emplace_back(&alice, m); };
  }
  void pump() {
    while (!wireQueue.empty()) {
      // Takes a copy of the entry, because the pop below destroys the original.
      auto [side, message] = wireQueue.front();
      // Removed before delivery, since handling a message may append replies; the loop runs on
      // until those are delivered too.
      wireQueue.pop_front();
      toPair(*side->pair, message);
    }
  }
  static void toPair(LeanPair& pair, const LeanSigMessage& m) {
    base::runDetached(pair.onMessage(m), "test delivery");
  }
  // Milliseconds since the test began, which lets the expected send times be written as 0, 6000
  // and so on.
  std::int64_t elapsed() const { return clock.nowMs() - base::VirtualClock::kDefaultWallStartMs; }
  // The engine's 250 ms tick.
  void runFor(std::int64_t ms) {
    // Moves in whole ticks: time first, then both pairs' ticks, then delivery. runFor(1750) makes
    // seven ticks, and runFor(0) makes none.
    for (std::int64_t t = 0; t < ms; t += 250) {
      clock.advance(base::Millis(250));
      for (Side* s : {&alice, &bob}) s->pair->tick();
      pump();
    }
  }
  static bool logHas(const std::string& text) {
    for (const auto& line : room_media::CallDiagLog::instance().lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Brings both pairs to connected over scripted links.
  void connect() {
    wire();
    // This one offer reaches Bob before he starts, and it is the only one of the whole connect:
    // the restart that Bob sends on starting does not make Alice offer again.
    alice.pair->start();
    pump();
    bob.pair->start();
    pump();
    ASSERT_EQ(bob.pair->state(), LeanPairState::connecting);
    // Scripted links emit nothing by themselves. Bob's first link signal becomes his answer, and
    // only that answer lets Alice build her link.
    bob.link()->emitSignal({{"ufrag", "bob"}});
    pump();
    ASSERT_EQ(alice.pair->state(), LeanPairState::connecting);
    for (Side* s : {&alice, &bob}) {
      // The flags are set before the event is played, because the pair consults the link when it
      // reacts. Without them connected() stays false and linkReady is not called, as the test of
      // proof shows.
      s->link()->isEstablished = s->link()->isReady = true;
      s->link()->play(room_media::LeanLinkEstablished{});
      ASSERT_EQ(s->pair->state(), LeanPairState::connected);
    }
  }

  base::VirtualClock clock;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> aliceKey =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  std::shared_ptr<lean::InMemoryLeanDeviceKey> bobKey =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  std::shared_ptr<room_media::LeanCallBinding> binding =
      std::make_shared<room_media::LeanCallBinding>();
  // The ids decide the roles: "alice" sorts before "bob", so Alice offers and Bob answers.
  Side alice{clock, "alice", "bob", binding};
  Side bob{clock, "bob", "alice", binding};
  std::deque<std::pair<Side*, LeanSigMessage>> wireQueue;
};

TEST_F(LeanPairTest, TheEarlierIdOffersAndBothSidesConnect) {
  EXPECT_TRUE(alice.pair->initiator());
  EXPECT_FALSE(bob.pair->initiator());
  connect();
  // The responder asked for an offer, answered with its link's signal and
  // built its link for the offering key.
  EXPECT_EQ(bob.sent.front().op(), LeanSigOp::restart);
  const auto answers = bob.sentOf(LeanSigOp::answer);
  ASSERT_EQ(answers.size(), 1u);
  // The first link signal travels inside the answer unchanged, not in a signal message of its own.
  EXPECT_EQ(answers[0].leanJson(), R"({"ufrag":"bob"})");
  // An offer made from the same key and sid has the same id as this answer, so the id depends
  // neither on the kind of message nor on the link signal it carries.
  EXPECT_EQ(answers[0].id(), LeanSigMessage::offer(keyBytes(*bobKey), alice.pair->sid()).id());
  const auto& bobRequest = bob.link()->request;
  EXPECT_FALSE(bobRequest.initiator);
  // The responder waits 15 s and the initiator 12 s, so the initiator is the side that gives up
  // first.
  EXPECT_EQ(bobRequest.deadlineMs, 15000);
  EXPECT_EQ(bobRequest.label, "call:room-1");
  // Only the key that made the offer is expected, not every key in the binding.
  EXPECT_EQ(bobRequest.expectedPeerKeys,
            std::vector<std::vector<std::uint8_t>>{keyBytes(*aliceKey)});
  EXPECT_EQ(bobRequest.roomKey, binding->preSharedKey);
  EXPECT_EQ(bobRequest.sessionId,
            std::vector<std::uint8_t>(alice.pair->sid().begin(), alice.pair->sid().end()));
  // The initiator's link got the answer's signal and its own deadline.
  EXPECT_TRUE(alice.link()->request.initiator);
  EXPECT_EQ(alice.link()->request.deadlineMs, 12000);
  // Exactly one envelope: the signal from the answer was handed over once, by the time the link
  // was up.
  EXPECT_EQ(alice.link()->envelopes, std::vector<std::optional<std::string>>{R"({"ufrag":"bob"})"});
  // Later link signals go as signal messages both ways.
  alice.link()->emitSignal({{"cand", 1}});
  pump();
  EXPECT_EQ(bob.link()->envelopes.back(), R"({"cand":1})");
  EXPECT_EQ(alice.linkReadies, 1);
  EXPECT_TRUE(alice.pair->connected());
  EXPECT_EQ(alice.pair->attempts(), 1);
  EXPECT_TRUE(logHas("pair.state connected attempt=1"));

  // Control texts and frames come out through the callbacks.
  alice.link()->controlIn().emit("hello");
  room_media::LeanInboundFrame frame;
  frame.frameNumber = 7;
  alice.link()->sink(frame);
  EXPECT_EQ(alice.texts, std::vector<std::string>{"hello"});
  // Frames are reported under the peer's id, so frame 7 arriving at Alice reads "bob:7".
  EXPECT_EQ(alice.frames, std::vector<std::string>{"bob:7"});
}

TEST_F(LeanPairTest, LinkReportsReachTheCallbacksAndProofConnects) {
  alice.pair->start();
  // Only Alice's pair runs here. The answer carries her current sid and a bound key, which is
  // enough to bring her to connecting.
  base::runDetached(alice.pair->onMessage(
                        LeanSigMessage::answer(keyBytes(*bobKey), {{"u", 1}}, alice.pair->sid())),
                    "t");
  ASSERT_EQ(alice.pair->state(), LeanPairState::connecting);
  auto* link = alice.link();
  // Played while the pair is still connecting: these reports are passed on without waiting for a
  // connection.
  link->play(room_media::LeanLinkRecordingRefused{5});
  link->play(room_media::LeanLinkPeerRecording{true, 3});
  link->play(room_media::LeanLinkPeerStop{});
  link->tactileWires().emit(nlohmann::json{{"type", "TOY_STOP"}});
  // A path change before the pair was up changes nothing.
  link->play(room_media::LeanLinkPathChanged{false});
  EXPECT_EQ(alice.pair->state(), LeanPairState::connecting);
  EXPECT_EQ(alice.notes, (std::vector<std::string>{"refused 5", "recording 1 3", "peer stop",
                                                   R"(tactile {"type":"TOY_STOP"})"}));
  // First audio proves the link before it reports itself established.
  link->play(room_media::LeanLinkProven{});
  EXPECT_EQ(alice.pair->state(), LeanPairState::connected);
  // state() and connected() differ here: proof moves the state, while the scripted link still says
  // that it is not established. For the same reason linkReady has not been called.
  EXPECT_FALSE(alice.pair->connected());
  EXPECT_EQ(alice.linkReadies, 0);

  // Nothing reaches the callbacks once the pair is disposed.
  base::runDetached(alice.pair->dispose(), "t");
  // The pair is disposed but the host still holds the link, so the link can go on emitting. These
  // two events must find no listener.
  link->controlIn().emit("late");
  link->play(room_media::LeanLinkPeerStop{});
  EXPECT_TRUE(alice.texts.empty());
  EXPECT_EQ(alice.notes.size(), 4u);
}

TEST_F(LeanPairTest, AResponderWithoutRuntimeDeclinesAndTheInitiatorRetriesWithANewSid) {
  wire();
  // A host that is not ready makes the pair decline an offer, even though Bob's pair was never
  // started.
  bob.host.ready = false;
  alice.pair->start();
  pump();
  const auto first = alice.pair->sid();
  EXPECT_EQ(bob.sentOf(LeanSigOp::decline).at(0).reason(), "unavailable");
  EXPECT_EQ(alice.pair->state(), LeanPairState::unreachable);
  EXPECT_EQ(alice.pair->reason(), "peer declined (unavailable)");
  EXPECT_TRUE(bob.host.links.empty());
  // The retry is due 2000 ms after the decline. Seven ticks reach 1750 without an offer, and the
  // eighth sends it.
  runFor(1750);
  EXPECT_EQ(alice.sentOf(LeanSigOp::offer).size(), 1u);
  runFor(250);
  const auto offers = alice.sentOf(LeanSigOp::offer);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(alice.sentAt.back(), 2000);
  // A new sid marks a new attempt, so late messages for the first one can be told apart.
  EXPECT_NE(offers[1].sid(), first);
  // Bob is still not ready, so he declines the second attempt as well.
  EXPECT_EQ(bob.sentOf(LeanSigOp::decline).size(), 2u);
  EXPECT_EQ(alice.pair->attempts(), 2);
}

TEST_F(LeanPairTest, AnUnansweredOfferIsSentTwiceThenTheInitiatorIsUnreachable) {
  alice.pair->start();
  const auto first = alice.pair->sid();
  // Stops one tick short of the 20 s limit for an answer; the next tick reaches it.
  runFor(19750);
  EXPECT_EQ(alice.pair->state(), LeanPairState::signalling);
  runFor(250);
  EXPECT_EQ(alice.pair->state(), LeanPairState::unreachable);
  EXPECT_EQ(alice.pair->reason(), "no answer");
  runFor(2000);
  ASSERT_EQ(alice.sent.size(), 3u);
  // The offer goes out at 0 and again at 6000. The attempt ends at 20000, and after a pause of
  // 2000 ms a new one begins at 22000.
  EXPECT_EQ(alice.sentAt, (std::vector<std::int64_t>{0, 6000, 22000}));
  // The repeat belongs to the same attempt and keeps its sid; only the third offer has a new one.
  EXPECT_EQ(alice.sent[1].sid(), first);
  EXPECT_NE(alice.sent[2].sid(), first);
  EXPECT_EQ(alice.pair->state(), LeanPairState::signalling);
}

TEST_F(LeanPairTest, AnAnswerWithAKeyTheBindingRefusesEndsWithoutBye) {
  alice.pair->start();
  const auto stranger = std::make_shared<lean::InMemoryLeanDeviceKey>();
  // The sid is right, so the unbound key is the only thing wrong with this answer.
  auto answer = LeanSigMessage::answer(keyBytes(*stranger), {{"u", 1}}, alice.pair->sid());
  base::runDetached(alice.pair->onMessage(answer), "test");
  EXPECT_EQ(alice.pair->state(), LeanPairState::unreachable);
  EXPECT_EQ(alice.pair->reason(), "peer key not bound");
  EXPECT_TRUE(alice.sentOf(LeanSigOp::bye).empty());
  // The key is checked before a link is made, so there is nothing to tear down.
  EXPECT_TRUE(alice.host.links.empty());
  // An answer for another attempt, or a second one, changes nothing.
  base::runDetached(alice.pair->onMessage(LeanSigMessage::answer(keyBytes(*bobKey), {{"u", 1}},
                                                                 std::vector<std::uint8_t>(16, 9))),
                    "test");
  EXPECT_TRUE(alice.host.links.empty());
}

TEST_F(LeanPairTest, OffersThatCannotBeTakenAreDeclined) {
  bob.pair->start();
  const auto stranger = std::make_shared<lean::InMemoryLeanDeviceKey>();
  const std::vector<std::uint8_t> sid(16, 3);
  // The sid is made up by the test: the responder takes it from the offer, so any 16 bytes will
  // do.
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*stranger), sid)), "t");
  EXPECT_EQ(bob.sentOf(LeanSigOp::decline).at(0).reason(), "not bound");
  // An offer reaching the initiator is declined for its role.
  alice.pair->start();
  // The key is bound this time, which leaves the role as the reason: the initiator makes offers
  // and does not take them.
  base::runDetached(alice.pair->onMessage(LeanSigMessage::offer(keyBytes(*bobKey), sid)), "t");
  EXPECT_EQ(alice.sentOf(LeanSigOp::decline).at(0).reason(), "role");
  // A link that cannot be created is answered "unavailable" and logged.
  bob.host.failCreate = true;
  // The failed creation is caught inside the pair and turned into a decline; it does not escape
  // from onMessage.
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey), sid)), "t");
  EXPECT_EQ(bob.sentOf(LeanSigOp::decline).at(1).reason(), "unavailable");
  EXPECT_TRUE(logHas("call pair: link not created: std::runtime_error"));
  // A link whose selector does not start it is dropped and declined.
  bob.host.failCreate = false;
  // The selector now answers with no action, so a link is created but never told to start. It has
  // to be disposed, or it would linger without an attempt.
  bob.host.actions = lean::SelectorActions{lean::NoAction{}};
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey), sid)), "t");
  ASSERT_EQ(bob.host.links.size(), 1u);
  EXPECT_EQ(bob.host.links[0]->disposals, 1);
  EXPECT_EQ(bob.host.links[0]->starts, 0);
  EXPECT_EQ(bob.sentOf(LeanSigOp::decline).at(2).reason(), "unavailable");
  // Puts the scripted host back to its usual selector, to show that the earlier failures leave the
  // pair able to take a good offer.
  bob.host.actions.reset();
  const std::vector<std::uint8_t> sid2(16, 4);
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey), sid2)), "t");
  ASSERT_EQ(bob.host.links.size(), 2u);
  EXPECT_EQ(bob.host.links[1]->starts, 1);
  EXPECT_EQ(bob.pair->state(), LeanPairState::connecting);
}

TEST_F(LeanPairTest, ARepeatedOfferGetsTheStoredAnswerAndANewOneReplacesTheLink) {
  bob.pair->start();
  const std::vector<std::uint8_t> sid(16, 3);
  const auto offer = LeanSigMessage::offer(keyBytes(*aliceKey), sid);
  base::runDetached(bob.pair->onMessage(offer), "t");
  bob.link()->emitSignal({{"ufrag", "b"}});
  // The same sid comes a second time, as when an offer is repeated because its answer was lost.
  base::runDetached(bob.pair->onMessage(offer), "t");
  const auto answers = bob.sentOf(LeanSigOp::answer);
  ASSERT_EQ(answers.size(), 2u);
  // The whole message is equal, so the peer gets the same link signal and not one from a second
  // link.
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(bob.host.links.size(), 1u);

  // A new attempt says bye to the old one, quietly.
  const std::size_t statesBefore = bob.states.size();
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey),
                                                              std::vector<std::uint8_t>(16, 8))),
                    "t");
  ASSERT_EQ(bob.host.links.size(), 2u);
  EXPECT_EQ(bob.host.links[0]->disposals, 1);
  // The bye carries the old sid, so the peer ends the right attempt.
  EXPECT_EQ(bob.sentOf(LeanSigOp::bye).at(0).sid(), offer.sid());
  EXPECT_EQ(bob.pair->state(), LeanPairState::connecting);
  // The pair was connecting before and is connecting after, so the change of link is not reported
  // as a change of state.
  EXPECT_EQ(bob.states.size(), statesBefore);
  EXPECT_EQ(bob.pair->attempts(), 2);
}

TEST_F(LeanPairTest, DeclinesWhileConnectedAreIgnoredAndPathsComeAndGo) {
  connect();
  // Carries the current sid, so it is ignored because the pair is already connected and not as a
  // stray message.
  base::runDetached(alice.pair->onMessage(LeanSigMessage::decline("late", alice.pair->sid())), "t");
  EXPECT_EQ(alice.pair->state(), LeanPairState::connected);

  alice.link()->play(room_media::LeanLinkPathChanged{false});
  EXPECT_EQ(alice.pair->state(), LeanPairState::reconnecting);
  // A lost path is an interruption and not an end: the link is kept, and connected() stays true
  // while the state says reconnecting.
  EXPECT_TRUE(alice.pair->connected());
  EXPECT_TRUE(logHas("call.interrupted START"));
  alice.link()->play(room_media::LeanLinkPathChanged{true});
  EXPECT_EQ(alice.pair->state(), LeanPairState::connected);
  EXPECT_TRUE(logHas("call.interrupted END"));

  // A restart from the peer while up: the initiator offers again at once.
  base::runDetached(alice.pair->onMessage(LeanSigMessage::restart()), "t");
  EXPECT_EQ(alice.pair->state(), LeanPairState::retrying);
  EXPECT_EQ(alice.pair->reason(), "peer restarted");
  // One tick is enough, because this kind of ending retries after 250 ms and not after 2000. Bob's
  // new link emits no signal, so no answer comes and Alice stays in signalling.
  runFor(250);
  EXPECT_EQ(alice.pair->state(), LeanPairState::signalling);
  EXPECT_EQ(alice.pair->attempts(), 2);
}

TEST_F(LeanPairTest, LinkFailuresEndTheAttemptWithOneBye) {
  const struct {
    room_media::LeanLinkEvent event;
    std::string reason;
    // A changed network is worth a quick new offer. The idle loss and the passed deadline wait the
    // longer 2000 ms.
    std::int64_t offerAfterMs;
    bool udpNote;
  } cases[] = {
      {room_media::LeanLinkLost{"network changed"}, "path lost (network changed)", 250, false},
      {room_media::LeanLinkLost{"idle"}, "path lost (idle)", 2000, false},
      {room_media::LeanLinkGaveUp{"lean deadline passed"}, "lean deadline passed", 2000, true},
  };
  for (const auto& c : cases) {
    // The two sides are reused for every case, so the old messages are cleared and new pairs made;
    // otherwise the counts would add up.
    alice.sent.clear();
    bob.sent.clear();
    alice.make(aliceKey);
    bob.make(bobKey);
    room_media::CallDiagLog::instance().clear();
    connect();
    // Taken before the failure, since the next attempt will have another sid and the bye must name
    // this one.
    const auto sid = alice.pair->sid();
    alice.link()->play(c.event);
    pump();
    EXPECT_EQ(alice.pair->state(), LeanPairState::retrying) << c.reason;
    EXPECT_EQ(alice.pair->reason(), c.reason);
    EXPECT_EQ(alice.sentOf(LeanSigOp::bye).size(), 1u) << c.reason;
    EXPECT_EQ(alice.sentOf(LeanSigOp::bye).at(0).sid(), sid);
    // Only giving up at the deadline is logged as blocked UDP. A link that was up and then lost
    // leaves no such note.
    EXPECT_EQ(logHas("udpBlocked (" + c.reason + ")"), c.udpNote) << c.reason;
    // The responder ended its side on the bye without one of its own.
    EXPECT_EQ(bob.pair->state(), LeanPairState::retrying);
    EXPECT_EQ(bob.pair->reason(), "peer ended the attempt");
    // Answering a bye with a bye would be pointless traffic, so the side that receives one stays
    // silent.
    EXPECT_TRUE(bob.sentOf(LeanSigOp::bye).empty());
    // The offer made during connect is already in the record, so the checks below count from here.
    const std::size_t offers = alice.sentOf(LeanSigOp::offer).size();
    // For the 250 ms case this runs no tick at all, and for the others it runs up to 1750 ms. The
    // following tick must bring the offer.
    runFor(c.offerAfterMs - 250);
    EXPECT_EQ(alice.sentOf(LeanSigOp::offer).size(), offers) << c.reason;
    runFor(250);
    EXPECT_EQ(alice.sentOf(LeanSigOp::offer).size(), offers + 1) << c.reason;
  }
}

TEST_F(LeanPairTest, TheOutboxKeepsTheSixteenNewestOfTheCurrentAttempt) {
  bob.pair->start();
  bob.accepting = false;
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey),
                                                              std::vector<std::uint8_t>(16, 3))),
                    "t");
  // Twenty messages for sixteen places: the four oldest fall out, so n=0 to 3 are gone and n=4 to
  // 19 remain. The first signal would have been the answer, and it is not spared.
  for (int i = 0; i < 20; ++i) bob.link()->emitSignal({{"n", i}});
  EXPECT_EQ(bob.pair->outboxSize(), 16u);
  // The refused tries were recorded too, so they are cleared to leave just what the tick sends.
  bob.sent.clear();
  bob.accepting = true;
  // One tick empties the whole outbox, oldest message first.
  bob.pair->tick();
  ASSERT_EQ(bob.sent.size(), 16u);
  EXPECT_EQ(bob.sent.front().leanJson(), R"({"n":4})");
  EXPECT_EQ(bob.sent.back().leanJson(), R"({"n":19})");
  EXPECT_EQ(bob.pair->outboxSize(), 0u);

  // Queued messages of an attempt that was replaced are dropped.
  bob.accepting = false;
  // Refused and queued under the attempt with the sid of 3s, which the next offer replaces.
  bob.link()->emitSignal({{"n", 20}});
  bob.accepting = true;
  base::runDetached(bob.pair->onMessage(LeanSigMessage::offer(keyBytes(*aliceKey),
                                                              std::vector<std::uint8_t>(16, 4))),
                    "t");
  // Clears what the new offer itself brought about, so that only a message left over in the outbox
  // could show up after the tick.
  bob.sent.clear();
  bob.pair->tick();
  EXPECT_TRUE(bob.sent.empty());
}

TEST_F(LeanPairTest, WhileConnectingTheLinkSignalIsRepeatedThreeTimes) {
  alice.pair->start();
  base::runDetached(alice.pair->onMessage(
                        LeanSigMessage::answer(keyBytes(*bobKey), {{"u", 1}}, alice.pair->sid())),
                    "t");
  ASSERT_EQ(alice.pair->state(), LeanPairState::connecting);
  alice.sent.clear();
  alice.sentAt.clear();
  // Runs well past the third repeat to show that no fourth one follows.
  runFor(12000);
  const auto repeats = alice.sentOf(LeanSigOp::signal);
  ASSERT_EQ(repeats.size(), 3u);
  EXPECT_EQ(alice.sentAt, (std::vector<std::int64_t>{2000, 4000, 6000}));
  EXPECT_EQ(repeats[0].leanJson(), R"({"ufrag":"local"})");
  // The signal is read from the link afresh for each repeat and not kept from the first time, so a
  // repeat carries what the link currently has.
  EXPECT_EQ(alice.link()->signalReads, 3);
}

TEST_F(LeanPairTest, BlockingDeniesThePeerKeyAndSilencesThePair) {
  connect();
  alice.pair->block();
  EXPECT_EQ(alice.pair->state(), LeanPairState::blocked);
  EXPECT_EQ(alice.pair->reason(), "blocked");
  EXPECT_EQ(alice.host.links[0]->blocks, 1);
  EXPECT_EQ(alice.denied, std::vector<std::vector<std::uint8_t>>{keyBytes(*bobKey)});
  // The key is put on the host's deny list as well as reported, so later links from the same host
  // refuse this peer too.
  EXPECT_EQ(alice.host.deny.entries().size(), 1u);
  // The pair lets go of the link at once, though the scripted host still holds it for the checks
  // above.
  EXPECT_EQ(alice.pair->link(), nullptr);
  // Messages are ignored; dispose sends no bye, and a second one does nothing.
  const std::size_t sent = alice.sent.size();
  base::runDetached(alice.pair->onMessage(
                        LeanSigMessage::offer(keyBytes(*bobKey), std::vector<std::uint8_t>(16, 1))),
                    "t");
  base::runDetached(alice.pair->dispose(), "t");
  base::runDetached(alice.pair->dispose(), "t");
  EXPECT_EQ(alice.sent.size(), sent);
  EXPECT_EQ(alice.pair->state(), LeanPairState::closed);
}

TEST_F(LeanPairTest, DisposingSaysByeOnceAndAPeerDeniedLinkBlocks) {
  connect();
  const std::size_t changes = alice.states.size();
  base::runDetached(alice.pair->dispose(), "t");
  base::runDetached(alice.pair->dispose(), "t");
  // Two calls to dispose give one bye and one disposal of the link, so disposing again is
  // harmless.
  EXPECT_EQ(alice.sentOf(LeanSigOp::bye).size(), 1u);
  EXPECT_EQ(alice.host.links[0]->disposals, 1);
  EXPECT_EQ(alice.pair->state(), LeanPairState::closed);
  EXPECT_EQ(alice.states.size(), changes);  // closed without a callback
  // A closed pair must stay closed: neither a tick nor an explicit retry may start an attempt, so
  // the one offer from connect remains the only one.
  alice.pair->tick();
  alice.pair->retryNow();
  EXPECT_EQ(alice.sentOf(LeanSigOp::offer).size(), 1u);

  // The responder's link reports that the peer's identity is denied.
  bob.link()->play(room_media::LeanLinkPeerDenied{});
  // Alice's bye is still in the queue, as nothing pumped it, so Bob was connected when the event
  // came. A denied identity ends in blocked and not in retrying, so he makes no new attempt.
  EXPECT_EQ(bob.pair->state(), LeanPairState::blocked);
  EXPECT_EQ(bob.pair->reason(), "blocked identity");
  EXPECT_EQ(bob.host.links[0]->disposals, 1);
}

}  // namespace
}  // namespace qv::room_lean
