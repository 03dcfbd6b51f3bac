/*
 * Drives LeanPeerLink through its life with a scripted connection, relay and clock. A test gets a
 * link, starts it with begin and startConnection or through a fixture helper, plays connection
 * events into the fake, and then checks the phase, the emitted events and the calls the fake
 * recorded. Coroutines are launched detached, so run has to follow before their effects are
 * checked; its argument moves virtual time past the link's timers. The first audio frame is a
 * turning point: a backlog overflow before it makes the link give up, and one after it reports the
 * link as lost.
 */
#include "room_media/lean/lean_peer_link.h"

#include <gtest/gtest.h>

#include "base/detached_task.h"
#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/tests/lean_link_fixture.h"

namespace qv::room_media {
namespace {

using testing::LinkFixture;

// Counts the events holding variant alternative E, so a test can demand exactly one of a kind, or
// none, without fixing the order of the others.
template <class E>
int countOf(const std::vector<LeanLinkEvent>& events) {
  return static_cast<int>(std::count_if(
      events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<E>(e); }));
}

// Adds an event log to the fixture. The log is filled from the moment watch is called, so events
// emitted earlier are not in it. Watching a second link replaces the held subscription but keeps
// the old entries in seen, which is why a test that uses two links clears it in between.
struct PeerLink : LinkFixture {
  std::vector<LeanLinkEvent> seen;
  base::Subscription sub;
  void watch(LeanPeerLink& l) {
    sub = l.events().subscribe([this](const LeanLinkEvent& e) { seen.push_back(e); });
  }
  // A link whose connection started and found no path yet.
  std::pair<std::shared_ptr<LeanPeerLink>, testing::ScriptedLeanConnection*> trying(
      bool initiator = true) {
    auto l = link(initiator);
    l->begin();
    base::runDetached(l->startConnection(), "test start");
    run();
    EXPECT_FALSE(factory.made.empty());
    // EXPECT_FALSE does not end the function, so the empty case still needs a value; the caller
    // then gets a null connection pointer.
    return {l, factory.made.empty() ? nullptr : factory.made.back()};
  }
};

TEST_F(PeerLink, StartsSendsEnvelopesAndAppliesQueuedSignalsInOrder) {
  auto l = link();
  const auto actions = l->begin();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<lean::StartLean>(actions[0]));
  EXPECT_EQ(l->state().phase, LeanLinkPhase::trying);
  // No connection exists yet, so the signals have to be queued. Of the texts "0" to "64" the first
  // 64 are kept and the last is dropped: the connection later receives "0" up to "63" in order.
  for (int i = 0; i < 65; ++i)
    base::runDetached(l->onEnvelope(LeanEnvelope{std::to_string(i)}), "test");
  base::runDetached(l->startConnection(), "test");
  run();
  ASSERT_EQ(factory.made.size(), 1u);
  auto* c = factory.made[0];
  ASSERT_EQ(c->remoteSignals.size(), 64u);
  EXPECT_EQ(c->remoteSignals.front(), "0");
  EXPECT_EQ(c->remoteSignals.back(), "63");
  EXPECT_EQ(factory.configs[0].localAddresses, std::vector<std::string>{"127.0.0.5"});
  ASSERT_EQ(envelopes.size(), 1u);
  // The first envelope also carries the tx list. The one for the next local signal, checked below,
  // holds just the type, the target and the signal.
  EXPECT_EQ(envelopes[0].dump(),
            R"({"type":"lean","targetId":"peer-1","tx":["lean1","dc1"],"lean":{"g":0}})");
  c->playSignal(R"({"g":1})");
  EXPECT_EQ(envelopes[1].dump(), R"({"type":"lean","targetId":"peer-1","lean":{"g":1}})");
  // A second start while a connection exists does nothing.
  base::runDetached(l->startConnection(), "test");
  run();
  EXPECT_EQ(factory.made.size(), 1u);
  base::runDetached(l->dispose(), "test");
  run();
}

TEST_F(PeerLink, CreationFailureGivesUpThroughTheSelector) {
  // With the factory failing there is no connection to report anything, so the link itself must
  // reach the failed phase and emit the single give-up event.
  factory.fail = true;
  auto l = link();
  watch(*l);
  l->begin();
  base::runDetached(l->startConnection(), "test");
  run();
  EXPECT_EQ(l->state().phase, LeanLinkPhase::failed);
  EXPECT_EQ(countOf<LeanLinkGaveUp>(seen), 1);
}

TEST_F(PeerLink, TickClockKeepAliveAndCaps) {
  auto [l, c] = established();
  ASSERT_TRUE(l->ready());
  c->audio.clear();
  const std::vector<std::uint8_t> frame{1, 2, 3};
  ASSERT_TRUE(l->sendAudioFrame(20, frame, true));
  clock.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(l->sendAudioFrame(40, frame, true));
  ASSERT_TRUE(l->sendAudioFrame(20, frame, true));
  ASSERT_EQ(c->audio.size(), 3u);
  // The tick follows the audio sent, not the wall clock: 5 ms passed, yet the 20 ms frame before
  // moves it by one. If the first frame has tick T, the three have T, T+1 and T+3.
  EXPECT_EQ(c->audio[1].tick, c->audio[0].tick + 1);
  EXPECT_EQ(c->audio[2].tick, c->audio[1].tick + 2);  // the 40 ms frame took two ticks

  // The connection pointer starts as null because the factory makes the connection during run; it
  // is filled in from factory.made afterwards.
  auto [m, d] = std::pair{link(true, "peer-2"), (testing::ScriptedLeanConnection*)nullptr};
  m->begin();
  base::runDetached(m->startConnection(), "test");
  run();
  d = factory.made.back();
  d->play(lean::LeanEstablished{std::vector<std::uint8_t>(32, 3)});
  d->audio.clear();
  for (std::int64_t n : {100, 101, 102, 20102}) m->sendAudioRange(frame, 20, 3, 0, true, n);
  ASSERT_EQ(d->audio.size(), 4u);
  EXPECT_EQ(d->audio[1].tick, d->audio[0].tick + 1);
  EXPECT_EQ(d->audio[2].tick, d->audio[0].tick + 2);
  // Caller numbers are followed by their differences, up to a limit. From 102 to 20102 is a step
  // of 20000, but the tick moves on by just 16384.
  EXPECT_EQ(d->audio[3].tick, d->audio[2].tick + 16384);
  // Numbers a caller could not have made saturate instead of overflowing.
  EXPECT_TRUE(m->sendAudioRange(frame, 20, 3, 0, true, std::numeric_limits<std::int64_t>::min()));

  // Keep-alive: nothing while audio flows, an empty frame after 400 ms quiet.
  c->audio.clear();
  run(base::Millis(200));
  EXPECT_TRUE(c->audio.empty());
  run(base::Millis(400));
  ASSERT_FALSE(c->audio.empty());
  EXPECT_TRUE(c->audio[0].bytes.empty());
  EXPECT_FALSE(c->audio[0].voiced);

  // Established: the tactile capability, then the audio capabilities.
  ASSERT_GE(c->control.size(), 2u);
  EXPECT_EQ(c->control[0], R"({"type":"LEAN_TACTILE","ok":false})");
  EXPECT_EQ(c->control[1],
            R"({"type":"lean.audio.caps","plat":"desktop","link":"unknown","exp":0})");
  // Lossy texts: 1000 bytes go, 1001 do not.
  EXPECT_TRUE(l->sendLossyText(std::string(1000, 'x')));
  EXPECT_FALSE(l->sendLossyText(std::string(1001, 'x')));
  // From here the scripted connection refuses control texts, and the link passes that on as false.
  c->failing["sendControlJson"] = lean::LeanStatus::closed;
  EXPECT_FALSE(l->sendControlText("x"));
}

TEST_F(PeerLink, ControlTextsCapsRepliesAndTactile) {
  auto [l, c] = established();
  std::vector<std::string> texts;
  auto textSub = l->controlIn().subscribe([&](const std::string& t) { texts.push_back(t); });
  const auto bytes = [](const std::string& s) { return lean::LeanBytes(s.begin(), s.end()); };
  // Establishing the link has already sent control texts, so replies are counted from this size
  // and not from zero.
  const std::size_t before = c->control.size();
  c->play(lean::LeanMessage{
      bytes(R"({"type":"lean.audio.caps","plat":"mobile","link":"wifi","exp":true})")});
  c->play(lean::LeanMessage{
      bytes(R"({"type":"lean.audio.caps","plat":"mobile","link":"wifi","exp":1})")});
  EXPECT_EQ(c->control.size(), before + 1);  // one reply only
  EXPECT_EQ(l->remoteCaps()->expensive, true);
  // None of these three reaches controlIn, and neither did the two caps texts above: 8193 bytes is
  // too long, and a lone 0xC3 starts a UTF-8 sequence that never ends. The plain "hello" that
  // follows shows that delivery still works after them.
  c->play(lean::LeanMessage{lean::LeanBytes(8193, 'a')});
  c->play(lean::LeanLossyMessage{lean::LeanBytes{0xC3}});
  c->play(lean::LeanMessage{bytes("hello")});
  EXPECT_EQ(texts, std::vector<std::string>{"hello"});

  // Tactile: refused until the peer accepts, then sent as frames.
  const nlohmann::json ball = {
      {"type", "TOY_BALL"}, {"active", true}, {"pos", 0.5}, {"amp", 0.5}, {"speed", 0.1}};
  EXPECT_FALSE(l->sendTactileWire(ball));
  c->play(lean::LeanMessage{bytes(R"({"type":"LEAN_TACTILE","ok":true})")});
  EXPECT_TRUE(l->sendTactileWire(ball));
  EXPECT_EQ(c->tactile.size(), 1u);
  // Muting drops the frame but still returns true, so the caller takes the message as handled; the
  // recorded count stays at one.
  c->muted = true;
  EXPECT_TRUE(l->sendTactileWire(ball));
  EXPECT_EQ(c->tactile.size(), 1u);
  // A stop is accepted while muted too, and it engages the kill switch in addition to being sent.
  EXPECT_TRUE(l->sendTactileWire({{"type", "TOY_STOP"}}));
  EXPECT_EQ(kill->engaged, 1);
  // A control message without commands cannot be mapped to frames, so it is turned down even
  // though the peer has accepted tactile data.
  EXPECT_FALSE(l->sendTactileWire({{"type", "TOY_CTRL"}, {"cmds", nlohmann::json::array()}}));

  std::vector<nlohmann::json> wires;
  auto wireSub = l->tactileWires().subscribe([&](const nlohmann::json& m) { wires.push_back(m); });
  // A stop from the peer and a watchdog that covers all channels each reach tactileWires as one
  // message, so a subscriber handles them like any other wire.
  c->play(lean::LeanPeerStop{});
  lean::LeanStaleSet all;
  all.all = true;
  c->play(lean::LeanTactileWatchdog{all});
  ASSERT_EQ(wires.size(), 2u);
  EXPECT_EQ(wires[0]["type"], "TOY_STOP");
}

TEST_F(PeerLink, FirstAudioProvesTheLinkAndAThrowingSinkDoesNotStopDelivery) {
  auto [l, c] = established();
  watch(*l);
  int delivered = 0;
  l->setAudioSink([&](const LeanInboundFrame& f) {
    ++delivered;
    // The throw comes after the count, so delivered shows that frame 1 reached the sink and that
    // frame 2 still came through after the exception.
    if (f.frameNumber == 1) throw std::runtime_error("sink");
    EXPECT_EQ(f.copyOpus(), (std::vector<std::uint8_t>{4, 5}));
  });
  c->playAudio(1, {4, 5});
  c->playAudio(2, {4, 5});
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(l->state().phase, LeanLinkPhase::active);
  // Two frames arrived, but the link is proven once, by the first of them.
  EXPECT_EQ(countOf<LeanLinkProven>(seen), 1);
}

TEST_F(PeerLink, DeniedHandshakeBlocksAndClosed) {
  auto l = link();
  watch(*l);
  l->begin();
  base::runDetached(l->startConnection(), "test");
  run();
  // A denial is kept apart from a failed attempt: the link ends as closed and blocked, emits the
  // peer-denied event and does not give up. It also leaves the host and disposes its connection by
  // itself, so the dispose call below must not add a second one.
  factory.made[0]->play(lean::LeanHandshakeFailed{lean::HandshakeFailure::denied});
  run();
  EXPECT_TRUE(l->blocked());
  EXPECT_TRUE(l->finished());
  EXPECT_EQ(l->state().phase, LeanLinkPhase::closed);
  EXPECT_EQ(countOf<LeanLinkPeerDenied>(seen), 1);
  EXPECT_EQ(countOf<LeanLinkGaveUp>(seen), 0);
  EXPECT_EQ(host->liveLinkCount(), 0u);
  // A later dispose does nothing.
  base::runDetached(l->dispose(), "test");
  run();
  EXPECT_EQ(factory.made[0]->count("dispose"), 1);
}

TEST_F(PeerLink, BacklogOverflowWhileTryingGivesUp) {
  auto [l, c] = established();
  watch(*l);
  // No audio has arrived yet, so the link is still trying and the overflow counts as a failed
  // attempt, not as the loss of a working link.
  c->play(lean::LeanClosed{64, false});
  EXPECT_EQ(countOf<LeanLinkGaveUp>(seen), 1);
  EXPECT_EQ(countOf<LeanLinkLost>(seen), 0);
}

TEST_F(PeerLink, GraceBacklogAndClosing) {
  {
    auto [l, c] = established();
    watch(*l);
    c->playAudio(1, {1});  // leaves the trying state
    c->play(lean::LeanConsentLost{});
    run(base::Millis(10000));
    // The path comes back after 10 s, and another 40 s pass without a loss, so restoring it must
    // also cancel the running grace timer. The loss and the recovery account for the two
    // path-changed events.
    c->play(lean::LeanConsentRestored{});
    run(base::Millis(40000));
    EXPECT_EQ(countOf<LeanLinkPathChanged>(seen), 2);
    EXPECT_EQ(countOf<LeanLinkLost>(seen), 0);
    c->play(lean::LeanConsentLost{});
    // This time nothing restores the path, and 35 s are enough for the grace period to run out.
    run(base::Millis(35000));
    ASSERT_EQ(countOf<LeanLinkLost>(seen), 1);
    EXPECT_EQ(std::get<LeanLinkLost>(seen.back()).reason, "path not restored");
  }
  {
    // The fixture is shared by both blocks, so the events and connections of the first link are
    // cleared before the second is counted.
    seen.clear();
    factory.made.clear();
    auto [l, c] = established();
    watch(*l);
    c->playAudio(1, {1});
    const lean::LeanClosed closed{64, false};
    ASSERT_EQ(closed.reason(), lean::LeanCloseReason::backlogOverflow);
    c->play(closed);
    ASSERT_EQ(countOf<LeanLinkLost>(seen), 1);
    EXPECT_EQ(std::get<LeanLinkLost>(seen.back()).reason, "backlog overflow");
    // Both calls are launched before run, so the second may find the first still under way; the
    // connection must be disposed once all the same.
    base::runDetached(l->dispose(), "test");
    base::runDetached(l->dispose(), "test");
    run();
    EXPECT_EQ(c->count("dispose"), 1);
  }
}

TEST_F(PeerLink, RelayAllocationIsReleasedOnceAndTimeoutsAreNotUsed) {
  relay.grants.push_back(testing::grantFor("relay.example:3478", 77));
  auto [l, c] = established();
  run(base::Millis(1500));
  EXPECT_EQ(relay.labels, std::vector<std::string>{"c1:"});
  EXPECT_EQ(c->count("setRelayGrant"), 1);
  EXPECT_EQ(l->relayAddress(), "127.0.0.2:3478");
  // Once a pair is selected without the relay, allocation 77 is no longer needed and is given
  // back. The dispose below must not release it a second time.
  c->play(lean::LeanPairSelected{false});
  run();
  EXPECT_EQ(relay.released, std::vector<std::int64_t>{77});
  // A release waits less than the relay client's other requests.
  EXPECT_EQ(relay.releaseTimeouts, std::vector<base::Millis>{base::Millis(3000)});
  base::runDetached(l->dispose(), "test");
  run();
  EXPECT_EQ(relay.released, std::vector<std::int64_t>{77});

  // A relay that answers after 2.5 s: nothing is handed over or released.
  factory.made.clear();
  relay.delay = base::Millis(3000);
  relay.grants.push_back(testing::grantFor("relay.example:3478", 78));
  auto [m, d] = established();
  run(base::Millis(6000));
  EXPECT_EQ(d->count("setRelayGrant"), 0);
  EXPECT_EQ(relay.released, std::vector<std::int64_t>{77});

  // An address that does not resolve is released at once.
  factory.made.clear();
  relay.delay = base::Millis(0);
  relay.grants.push_back(testing::grantFor("nowhere.example:3478", 79));
  auto [n, e] = established();
  run(base::Millis(1500));
  EXPECT_EQ(e->count("setRelayGrant"), 0);
  // The relay had already granted allocation 79 when the lookup failed, so it has to be given back
  // although the connection never saw it.
  EXPECT_EQ(relay.released.back(), 79);
}

TEST_F(PeerLink, PeerRelayAddressMustBeAHostAndPort) {
  auto l = link(false);
  l->begin();
  // This envelope arrives before the connection exists, so it is queued and applied at the start.
  // Its address has no port and is ignored, which leaves relayAddress empty until a usable one
  // comes.
  base::runDetached(l->onEnvelope(LeanEnvelope{R"({"relay":{"addr":"no port here"}})"}), "test");
  base::runDetached(l->startConnection(), "test");
  run();
  EXPECT_FALSE(l->relayAddress());
  base::runDetached(l->onEnvelope(LeanEnvelope{R"({"relay":{"addr":"127.0.0.9:3478"}})"}), "test");
  run();
  EXPECT_EQ(l->relayAddress(), "127.0.0.9:3478");
}

TEST_F(PeerLink, NetworkChangesMigrateOrEndTheAttempt) {
  auto [l, c] = established();
  watch(*l);
  c->playAudio(1, {1});
  l->setLinkClass(lean::LeanLinkClass::wifi, false, false);  // from unknown: no migration
  EXPECT_EQ(c->count("networkChanged"), 0);
  // The old address is still in the list, and the connection is told the newly added one,
  // 127.0.0.6.
  addresses = {"127.0.0.5", "127.0.0.6"};
  l->setLinkClass(lean::LeanLinkClass::wired, false, false);
  run();
  ASSERT_EQ(c->networkChanges.size(), 1u);
  EXPECT_EQ(c->networkChanges[0], "127.0.0.6");
  c->playAudio(2, {1, 2});  // data arrives: the path survived
  run(base::Millis(4000));
  EXPECT_EQ(countOf<LeanLinkLost>(seen), 0);

  // The same kind of change as before, but now no data arrives afterwards. The silence ends the
  // link within 4 s, with the network change as the reason.
  l->setLinkClass(lean::LeanLinkClass::wifi, false, true);
  run(base::Millis(4000));
  ASSERT_EQ(countOf<LeanLinkLost>(seen), 1);
  EXPECT_EQ(std::get<LeanLinkLost>(seen.back()).reason, "network changed");
}

TEST_F(PeerLink, AddressFlapShorterThanTheDebounceCausesNoMigration) {
  auto [l, c] = established();
  c->playAudio(1, {1});
  run(base::Millis(1000));  // first poll stores the snapshot
  addresses = {"127.0.0.7"};
  run(base::Millis(1000));  // differs: debounce armed
  // The old address is back before the debounce ends, so the 600 ms that follow bring no
  // migration.
  addresses = {"127.0.0.5"};
  run(base::Millis(300));
  run(base::Millis(300));
  EXPECT_EQ(c->count("networkChanged"), 0);
  // This address stays, so 2 s cover both the poll that notices it and the debounce, and the
  // connection is told once.
  addresses = {"127.0.0.8"};
  run(base::Millis(2000));
  EXPECT_EQ(c->count("networkChanged"), 1);
}

TEST_F(PeerLink, InitiatorFallsBackToTheStreamRelayAndStaysConstrainedOnIt) {
  serverHost = "chat.example";
  relay.grants.push_back(testing::grantFor("relay.example:3478", 80, /*stream=*/true));
  auto [l, c] = trying();
  c->stream = true;
  run(base::Millis(1500));  // relay arm: the grant advertises the stream relay
  ASSERT_TRUE(host->streamRelay());
  EXPECT_EQ(c->count("attachStream"), 0);
  run(base::Millis(3500));  // stream arm after the advertisement, still no pair
  ASSERT_EQ(c->streamAttaches.size(), 1u);
  // The entries include the relay address resolved from the grant and the server's host name. The
  // second one holds the address that the connection's relay is moved to, as the next check shows
  // without its port.
  EXPECT_EQ(c->streamAttaches[0], (std::vector<std::string>{"127.0.0.3:443", "198.18.0.1:9",
                                                            "127.0.0.2:3478", "chat.example"}));
  ASSERT_EQ(c->relayMoves.size(), 1u);
  EXPECT_EQ(c->relayMoves[0], "198.18.0.1");
  EXPECT_TRUE(l->onStream());
  EXPECT_EQ(c->lastLinkClass, lean::LeanLinkClass::cellular);

  // A later report of wifi still leaves the connection on cellular, constrained, expensive.
  l->setLinkClass(lean::LeanLinkClass::wifi, false, false);
  EXPECT_EQ(c->lastLinkClass, lean::LeanLinkClass::cellular);
  EXPECT_TRUE(c->lastConstrained);
  EXPECT_TRUE(c->lastExpensive);
  // The attach already happened, so a further 5 s must not bring another one.
  run(base::Millis(5000));
  EXPECT_EQ(c->count("attachStream"), 1);  // attempted once
  base::runDetached(l->dispose(), "test");
  run();
  // The grant stays held while the stream is in use, because the stream leads to that relay, and
  // is released when the link is disposed.
  EXPECT_EQ(relay.released, std::vector<std::int64_t>{80});
}

TEST_F(PeerLink, StreamFallbackNeedsARelayAndAStreamCapableConnection) {
  serverHost = "chat.example";
  // Set on the host, so it holds for both blocks: the advertisement is present in each, and what
  // is missing is first the relay grant and then the connection's stream support.
  host->noteStreamAdvertised();
  {
    // No relay service answer: the initiator gives the stream up.
    auto [l, c] = trying();
    c->stream = true;
    run(base::Millis(8000));
    EXPECT_EQ(c->count("attachStream"), 0);
    EXPECT_FALSE(l->onStream());
  }
  {
    // A connection without a stream relay is never attached.
    factory.made.clear();
    relay.grants.push_back(testing::grantFor("relay.example:3478", 81));
    auto [l, c] = trying();
    run(base::Millis(8000));
    EXPECT_EQ(c->count("attachStream"), 0);
    // The grant is still used in the ordinary way; just the stream step is left out.
    EXPECT_EQ(c->count("setRelayGrant"), 1);
  }
}

TEST_F(PeerLink, ResponderRetriesTheStreamEverySecondUntilTheRelayAddressArrives) {
  serverHost = "chat.example";
  host->noteStreamAdvertised();
  auto [l, c] = trying(/*initiator=*/false);
  c->stream = true;
  run(base::Millis(3500));
  EXPECT_EQ(c->count("attachStream"), 0);
  run(base::Millis(2000));  // two more tries, still no address
  EXPECT_EQ(c->count("attachStream"), 0);
  EXPECT_TRUE(relay.labels.empty());  // the responder never allocates
  base::runDetached(l->onEnvelope(LeanEnvelope{R"({"relay":{"addr":"127.0.0.9:3478"}})"}), "test");
  run(base::Millis(1000));
  ASSERT_EQ(c->streamAttaches.size(), 1u);
  EXPECT_EQ(c->streamAttaches[0][1], "198.18.0.2:9");
  EXPECT_EQ(c->streamAttaches[0][2], "127.0.0.9:3478");
  EXPECT_TRUE(l->onStream());
}

TEST_F(PeerLink, APairSelectedBeforeTheStreamTimerKeepsUdp) {
  serverHost = "chat.example";
  host->noteStreamAdvertised();
  auto [l, c] = trying();
  c->stream = true;
  c->play(lean::LeanPairSelected{false});
  run(base::Millis(8000));
  EXPECT_EQ(c->count("attachStream"), 0);
  // Local signals carry the stream hint.
  c->playSignal(R"({"g":2})");
  // The hint is added inside the lean object because the host knows of a stream relay. Without an
  // advertisement, as in the first test, the signal goes out unchanged.
  EXPECT_EQ(envelopes.back()["lean"].dump(), R"({"g":2,"stream":true})");
}

TEST_F(PeerLink, PairedLinksOverALossyJitteryPathKeepEveryFrameOnItsOwnNumber) {
  auto [a, ca] = established(true);
  auto [b, cb] = std::pair{link(false, "peer-a"), (testing::ScriptedLeanConnection*)nullptr};
  b->begin();
  base::runDetached(b->startConnection(), "test start");
  run();
  // Link b is the second one made here, so its connection is the last in the factory's list, and
  // it exists only after run.
  cb = factory.made.back();
  cb->play(lean::LeanEstablished{std::vector<std::uint8_t>(32, 8)});
  testing::ScriptedLeanPath path(scheduler, {0.1, base::Millis(30), base::Millis(70), 11});
  path.join(*ca, *cb);

  // The receiver numbers frames as the audio lane does; keep-alives (empty)
  // only advance it.
  LeanSeqMapper mapper(std::int64_t{1} << 20);
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> heard;
  b->setAudioSink([&](const LeanInboundFrame& f) {
    // Empty frames are passed to the mapper too, with class 2 in place of one read from the
    // payload, so that the numbering does not stall on them. They are not added to heard.
    const auto sequence = mapper.map(f.frameNumber, f.frameMs, f.length == 0 ? 2 : f.frameClass());
    if (f.length > 0) heard.emplace_back(f.frameNumber, sequence);
  });
  const std::vector<std::uint8_t> payload{0x48, 1, 2};
  for (std::int64_t n = 1000; n < 1200; ++n) {
    ASSERT_TRUE(a->sendAudioFrame(20, payload, true, n));
    clock.advance(std::chrono::milliseconds(20));
    run(base::Millis(20));
  }
  // Gives frames still delayed on the path time to arrive before they are counted.
  run(base::Millis(500));
  EXPECT_GT(heard.size(), 150u);
  EXPECT_LT(heard.size(), 200u);  // some were lost
  const std::int64_t first = heard.front().first;
  int overtaken = 0, numbered = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto& [tick, sequence] = heard[i];
    if (i > 0 && tick < heard[i - 1].first) ++overtaken;
    if (!sequence) continue;  // only frames older than the first one heard
    ++numbered;
    // The sequence must keep the distance between ticks whatever was lost or overtaken. If the
    // first frame heard has tick T, the frame with tick T+7 has to get 1048583.
    EXPECT_EQ(*sequence - (std::int64_t{1} << 20), tick - first) << "frame " << tick;
  }
  EXPECT_GT(overtaken, 5);  // the jitter reordered frames
  EXPECT_GT(numbered, static_cast<int>(heard.size()) - 5);
  EXPECT_EQ(b->state().phase, LeanLinkPhase::active);

  // Control goes across in order.
  std::vector<std::string> texts;
  auto sub = a->controlIn().subscribe([&](const std::string& t) { texts.push_back(t); });
  b->sendControlText(R"({"type":"one"})");
  b->sendControlText(R"({"type":"two"})");
  run(base::Millis(100));
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"one"})", R"({"type":"two"})"}));
}

// The setting is static and reaches live links. Repeating the same value makes no second call on
// the connection, and the final 0 resets it so that later tests do not inherit 2.
TEST_F(PeerLink, EncoderFecIsClassWide) {
  auto [l, c] = established();
  LeanPeerLink::setEncoderFecAll(2);
  EXPECT_EQ(c->fec, 2u);
  LeanPeerLink::setEncoderFecAll(2);
  EXPECT_EQ(c->count("setEncoderFec"), 1);
  LeanPeerLink::setEncoderFecAll(0);
}

}  // namespace
}  // namespace qv::room_media
