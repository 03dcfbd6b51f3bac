// LeanConnection through the real library: two connections in this process
// over loopback, drained through a queued poster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/thread_safe_poster.h"
#include "fake_forwarder/fake_pair_relay.h"
#include "lean/lean_alloc.h"
#include "lean/lean_connection.h"
#include "lean/lean_device_key.h"
#include "lean/lean_exception.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_library.h"

namespace qv::lean {
namespace {

using namespace std::chrono_literals;

// Signs everything with a signature one byte short.
class ShortSigner final : public LeanDeviceKey {
 public:
  // The real public key is passed on, so the signature alone is at fault in the handshake.
  std::array<uint8_t, 32> publicKey() const override { return inner.publicKey(); }
  void sign(std::vector<uint8_t> bytes, SignDone done) override {
    // The callback holds done by reference, so this relies on the in-memory key calling back
    // before its sign returns. Dropping one byte turns the 64-byte signature into 63.
    inner.sign(std::move(bytes), [&done](std::vector<uint8_t> sig, std::exception_ptr e) {
      sig.pop_back();
      done(std::move(sig), e);
    });
  }
  InMemoryLeanDeviceKey inner;
};

// One end of a connection together with what it has received. The callbacks capture this, so a
// Peer has to stay where it was built and must not be moved or copied.
struct Peer {
  Peer(std::shared_ptr<LeanLibrary> lib, base::ThreadSafePoster& poster, LeanRole role,
       std::shared_ptr<LeanDeviceKey> key, std::vector<uint8_t> psk,
       std::shared_ptr<LeanKillSwitch> kill, std::shared_ptr<LeanDenyList> deny,
       std::vector<std::vector<uint8_t>> expected = {})
      : key(key) {
    // Both ends use the same session id, sixteen sevens. The pre-shared key and the expected peer
    // keys are left to each test, as those decide whether the handshake succeeds.
    LeanSessionConfig session(role, std::vector<uint8_t>(16, 7), std::move(psk), key,
                              std::move(expected), kill, deny, LeanLinkClass::wired);
    conn = std::make_unique<LeanConnection>(
        lib, LeanConnectionConfig{session, {"127.0.0.1"}, false, {}}, poster);
    sub = conn->events().listen([this](const LeanEvent& e) { events.push_back(e); });
    conn->setOnIncomingView([this](const LeanIncomingView& v) {
      // Counts audio items and keeps the mark and frame length of the latest one. Other kinds are
      // ignored here.
      if (v.kind() == LeanIncomingKind::audio) {
        ++audio;
        lastMarked = v.marked();
        lastFrameMs = v.frameMs();
      }
    });
  }
  // Gives the first event of type T, or null if none has arrived. The pointer leads into the
  // events vector, so it may dangle once a later drain appends to it; look it up again after each
  // wait.
  template <class T>
  const T* find() const {
    for (const auto& e : events)
      if (const T* t = std::get_if<T>(&e)) return t;
    return nullptr;
  }
  std::shared_ptr<LeanDeviceKey> key;
  std::unique_ptr<LeanConnection> conn;
  std::vector<LeanEvent> events;
  // Declared after conn and events, so it is destroyed before them and the listener ends while the
  // vector it writes to still exists.
  base::Subscription sub;
  int audio = 0;
  bool lastMarked = false;
  int lastFrameMs = 0;
};

// The library, poster and guards that the peers of a test share. Callbacks wait in the queued
// poster until drain runs, so the test thread is the one that touches the peers' events and
// counters.
struct Fixture {
  // Must stay the first member: the kill switch and deny list below are made from it during
  // initialisation.
  std::shared_ptr<LeanLibrary> lib = LeanLibrary::open(QV_LEAN_LIB_PATH);
  base::QueuedPoster poster;
  std::shared_ptr<LeanKillSwitch> kill = lib->createKillSwitch();
  std::shared_ptr<NativeLeanDenyList> deny = lib->createDenyList();
  // Drains the poster, tests the condition and sleeps 1 ms, until the condition holds or the limit
  // passes. Without the drain no callback would run and the condition could not change.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      poster.drain();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    // Work posted during the last sleep still counts: one more drain and one more test follow the
    // deadline.
    poster.drain();
    return done();
  }
  // Passes each side's signal straight to the other, in place of a signalling channel. Both peers
  // must exist by then.
  void connect(Peer& a, Peer& b) {
    a.conn->addRemoteSignal(b.conn->localSignal());
    b.conn->addRemoteSignal(a.conn->localSignal());
  }
};

// Keys come as arrays, while the configuration and the events hold identities as vectors.
std::vector<uint8_t> bytesOf(const std::array<uint8_t, 32>& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}

TEST(LeanConnection, EstablishesWithIdentitiesAndCarriesMessagesAndAudio) {
  Fixture f;
  // Taken once the fixture exists, so the comparison at the end covers the two peers alone. The
  // inner scope destroys them before the count is read again.
  const size_t blocks = CountingAllocator::count();
  auto ka = std::make_shared<InMemoryLeanDeviceKey>(),
       kb = std::make_shared<InMemoryLeanDeviceKey>();
  {
    // Side a accepts just the key of kb, while b names no expected keys and takes whoever holds
    // the pre-shared key. Each must still report the other's identity.
    Peer a(f.lib, f.poster, LeanRole::initiator, ka, std::vector<uint8_t>(32, 1), f.kill, f.deny,
           {bytesOf(kb->publicKey())});
    Peer b(f.lib, f.poster, LeanRole::responder, kb, std::vector<uint8_t>(32, 1), f.kill, f.deny);
    EXPECT_FALSE(a.conn->tactileMuted());  // before the handshake: not muted, no error
    f.connect(a, b);
    ASSERT_TRUE(f.runUntil([&] { return a.find<LeanEstablished>() && b.find<LeanEstablished>(); }));
    EXPECT_EQ(a.find<LeanEstablished>()->peerIdentity, bytesOf(kb->publicKey()));
    EXPECT_EQ(b.find<LeanEstablished>()->peerIdentity, bytesOf(ka->publicKey()));
    EXPECT_NE(a.find<LeanSignatureProvided>(), nullptr);

    const std::string json = "{\"k\":1}";
    a.conn->sendControlJson(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    // The largest lossy message: 1000 bytes go out, 1001 throw. Audio of 1501 bytes is refused in
    // the same way.
    EXPECT_TRUE(a.conn->sendLossyJson(std::vector<uint8_t>(1000, 'x')));
    EXPECT_THROW(a.conn->sendLossyJson(std::vector<uint8_t>(1001, 'x')), LeanException);
    EXPECT_THROW(a.conn->sendAudio(0, std::vector<uint8_t>(1501), {}), LeanException);
    const std::vector<uint8_t> frame(80, 3);
    // Fifty ticks at the 20 ms pace of real audio, about one second in all. The two directions use
    // different calls, whole frames from a and part of a frame from b, so both paths are
    // exercised. Draining inside the loop keeps the queue short.
    for (uint64_t t = 0; t < 50; ++t) {
      a.conn->sendAudio(t, frame, AudioFlags{true, 40});
      b.conn->sendAudioRange(t, frame, 10, 60, 20, false);
      f.poster.drain();
      std::this_thread::sleep_for(20ms);
    }
    // Exactly 50 on each side, so a lost frame or one delivered twice would both end in a timeout.
    ASSERT_TRUE(f.runUntil([&] { return a.audio == 50 && b.audio == 50; }));
    // Side a sent its frames with AudioFlags{true, 40}, so the mark and the 40 ms have survived
    // the trip.
    EXPECT_TRUE(b.lastMarked);
    EXPECT_EQ(b.lastFrameMs, 40);
    // 70 and 20 describe no range inside the 80-byte frame. This is reported as std::out_of_range
    // and not as a LeanException with a status.
    EXPECT_THROW(b.conn->sendAudioRange(60, frame, 70, 20, 20, false), std::out_of_range);
    ASSERT_TRUE(f.runUntil([&] { return b.find<LeanMessage>() && b.find<LeanLossyMessage>(); }));
    EXPECT_EQ(b.find<LeanMessage>()->bytes, std::vector<uint8_t>(json.begin(), json.end()));
    EXPECT_EQ(a.conn->decision().frameMs, 20u);
    EXPECT_FALSE(a.conn->streamSupported());
    // The sender's own policy latches before emergencyStop returns, with no drain needed. The
    // other side latches once the stop has reached it, and a learns of that through the
    // acknowledgement.
    a.conn->emergencyStop();
    EXPECT_TRUE(a.conn->safetyPolicy().latched());
    ASSERT_TRUE(f.runUntil([&] { return b.find<LeanPeerStop>() && a.find<LeanStopAcked>(); }));
    EXPECT_TRUE(b.conn->safetyPolicy().latched());

    // The blocking side gets its own event, while the other sees an ordinary close whose reason is
    // blocked.
    b.conn->block();
    ASSERT_TRUE(f.runUntil([&] { return b.find<LeanBlocked>() && a.find<LeanClosed>(); }));
    EXPECT_EQ(a.find<LeanClosed>()->reason(), LeanCloseReason::blocked);
    a.conn->dispose();
    // A second dispose must do nothing. Calls that need the connection then throw invalidHandle
    // and name the operation.
    a.conn->dispose();
    try {
      a.conn->sendControlJson(std::vector<uint8_t>{1});
      ADD_FAILURE() << "sent";
    } catch (const LeanException& e) {
      EXPECT_EQ(e.status(), LeanStatus::invalidHandle);
      EXPECT_EQ(e.operation(), "sendControlJson");
    }
    b.conn->dispose();
    // The condition is never true, so this just drains for 50 ms after both connections are gone.
    f.runUntil([] { return false; }, 50ms);  // late notifications find nothing
  }
  EXPECT_EQ(CountingAllocator::count(), blocks);
}

TEST(LeanConnection, TactileItemsComeOutGatedRecordingsAndTheDecision) {
  Fixture f;
  // Side b has its own kill switch, because engaging it later must mute b and leave a alone.
  std::shared_ptr<LeanKillSwitch> killB = f.lib->createKillSwitch();
  Peer a(f.lib, f.poster, LeanRole::initiator, std::make_shared<InMemoryLeanDeviceKey>(),
         std::vector<uint8_t>(32, 1), f.kill, f.deny);
  Peer b(f.lib, f.poster, LeanRole::responder, std::make_shared<InMemoryLeanDeviceKey>(),
         std::vector<uint8_t>(32, 1), killB, f.deny);
  std::vector<LeanIncomingKind> kinds;
  std::vector<LeanIncoming> items;
  // Kind and converted item are stored together, so index i means the same item in both vectors.
  // The view is read inside the callback, and just the converted item is kept.
  b.conn->setOnIncomingView([&](const LeanIncomingView& v) {
    kinds.push_back(v.kind());
    items.push_back(v.toIncoming());
  });
  f.connect(a, b);
  ASSERT_TRUE(f.runUntil([&] { return a.find<LeanEstablished>() && b.find<LeanEstablished>(); }));

  a.conn->sendTactile(TactileBall{true, 0.5f, 0.25f, 1.0f, 60.0f});
  a.conn->sendTactile(
      TactileCtrlBin{CtrlMode::pattern, {CtrlCommand{1, 2, CtrlKind::rotate, true, 300, 40}}});
  ASSERT_TRUE(f.runUntil([&] { return items.size() >= 2; }));
  // Whatever arrives must be gated, although no stop was sent and no switch engaged: tactile
  // commands do not pass by default.
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(kinds[i], LeanIncomingKind::dropped);
    ASSERT_TRUE(std::holds_alternative<IncomingDropped>(items[i]));
    EXPECT_EQ(std::get<IncomingDropped>(items[i]).reason, DropReason::gated);
  }

  a.conn->beginRecording(5, 1);
  ASSERT_TRUE(
      f.runUntil([&] { return a.find<LeanRecordingPermitted>() && b.find<LeanPeerRecording>(); }));
  EXPECT_TRUE(b.find<LeanPeerRecording>()->active);
  EXPECT_EQ(b.find<LeanPeerRecording>()->recording, 5u);
  a.conn->endRecording(5);
  // Start and end each produce one event of this type, so two are awaited. find would return the
  // first again and could not show the end.
  ASSERT_TRUE(f.runUntil([&] {
    return std::count_if(b.events.begin(), b.events.end(), [](const LeanEvent& e) {
             return std::holds_alternative<LeanPeerRecording>(e);
           }) == 2;
  }));

  // The starting point on a wired link. After the change to cellular the bit rate falls from 32 to
  // 24 kbps and dtx goes on.
  const EncoderDecision d = a.conn->decision();
  EXPECT_EQ(d, (EncoderDecision{20, 32, false, 0, false, false}));
  a.conn->setLink(LeanLinkClass::cellular, true, true);
  ASSERT_TRUE(f.runUntil([&] { return a.find<LeanDecisionChanged>() != nullptr; }));
  EXPECT_EQ(a.conn->decision().kbps, 24u);
  EXPECT_TRUE(a.conn->decision().dtx);
  // The round-trip time is an optional that stays empty until there is a measurement, so it is
  // waited for and not read at once.
  ASSERT_TRUE(f.runUntil([&] { return a.conn->stats().rtt.has_value(); }, 3000ms));
  EXPECT_TRUE(a.conn->stats().rttPreferred.has_value());
  EXPECT_FALSE(a.conn->stats().relayed);

  // b's kill switch: b is muted, refuses to send tactile and to be recorded.
  killB->engage();
  // Nothing is drained between engaging the switch and this check, so muting does not depend on
  // the poster.
  EXPECT_TRUE(b.conn->tactileMuted());
  EXPECT_FALSE(a.conn->tactileMuted());
  try {
    b.conn->sendTactile(TactileBall{true, 0, 0, 0, std::nullopt});
    ADD_FAILURE() << "sent while muted";
  } catch (const LeanException& e) {
    EXPECT_EQ(e.status(), LeanStatus::muted);
  }
  // The refusal is seen at a, which asked, and carries the number 6 so that it can be matched to
  // the request.
  a.conn->beginRecording(6, 2);
  ASSERT_TRUE(f.runUntil([&] { return a.find<LeanRecordingRefused>() != nullptr; }));
  EXPECT_EQ(a.find<LeanRecordingRefused>()->recording, 6u);
  a.conn->dispose();
  b.conn->dispose();
}

TEST(LeanConnection, TheRelayStateFollowsTheRelay) {
  using qv::tools::FakePairRelay;
  const FakePairRelay::Token t0 = {1}, t1 = {2};
  // token0 is what the peer presents for leg 0, and state is where the relay state must settle.
  struct Case {
    const char* name;
    corvel::relay::ServerFaults faults;
    bool expire, stopAfterBound;
    std::vector<uint8_t> token0;
    LeanRelayState state;
  };
  const Case cases[] = {
      {"bound", {}, false, false, {t0.begin(), t0.end()}, LeanRelayState::bound},
      {"wrong token", {}, false, false, std::vector<uint8_t>(16, 9), LeanRelayState::rejected},
      {"relay stops answering", {}, false, true, {t0.begin(), t0.end()}, LeanRelayState::lost},
      {"allocation expires", {}, true, false, {t0.begin(), t0.end()}, LeanRelayState::expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakePairRelay relay;
    ASSERT_TRUE(relay.start());
    // The relay knows both tokens but just one peer is started: a leg gets bound without waiting
    // for the other.
    relay.addAllocation(3, t0, t1);
    Peer a(f.lib, f.poster, LeanRole::initiator, std::make_shared<InMemoryLeanDeviceKey>(),
           std::vector<uint8_t>(32, 1), f.kill, f.deny);
    EXPECT_EQ(a.conn->relayState(), LeanRelayState::none);
    a.conn->setRelayGrant(
        LeanRelayAllocation(relay.address(), 3, {c.token0, {t1.begin(), t1.end()}}));
    // Setting the grant moves the state from none to binding at once, before any drain.
    EXPECT_EQ(a.conn->relayState(), LeanRelayState::binding);
    // Loss and expiry are tested on a working binding, so bound has to be reached before the relay
    // is disturbed.
    if (c.expire || c.stopAfterBound) {
      ASSERT_TRUE(f.runUntil([&] { return a.conn->relayState() == LeanRelayState::bound; }));
      if (c.expire) relay.expire(3);
      corvel::relay::ServerFaults stop;
      // In the expiry case this stays false, so the relay keeps forwarding and the expired
      // allocation is the sole disturbance.
      stop.stopForwarding = c.stopAfterBound;
      relay.setFaults(stop);
    }
    // Lost can be told just by missing answers, so this wait gets 8 s in place of the usual 5.
    ASSERT_TRUE(f.runUntil([&] { return a.conn->relayState() == c.state; }, 8000ms));
    if (c.state == LeanRelayState::bound) {
      // A move returns the state to binding until the relay answers.
      a.conn->moveRelay(std::nullopt);
      EXPECT_EQ(a.conn->relayState(), LeanRelayState::binding);
      ASSERT_TRUE(f.runUntil([&] { return a.conn->relayState() == LeanRelayState::bound; }));
    }
    a.conn->dispose();
  }
}

TEST(LeanConnection, NetworkChangesReachTheLibraryWhenItHasThem) {
  Fixture f;
  Peer a(f.lib, f.poster, LeanRole::initiator, std::make_shared<InMemoryLeanDeviceKey>(),
         std::vector<uint8_t>(32, 1), f.kill, f.deny);
  std::vector<std::string> signals;
  // The subscription is kept in a local for the length of the test, because the new signal arrives
  // during a later drain.
  auto sub = a.conn->localSignals().subscribe([&](const std::string& s) { signals.push_back(s); });
  const std::string before = a.conn->localSignal();
  a.conn->networkChanged("127.0.0.1");
  ASSERT_TRUE(f.runUntil([&] { return a.find<LeanIceRestarted>() && !signals.empty(); }));
  EXPECT_NE(a.conn->localSignal(), before);  // new sockets and credentials
  a.conn->dropInterface("127.0.0.1");
  a.conn->dispose();

  // A library without the optional functions: −2 for a network change,
  // nothing for a dropped interface.
  auto lib = LeanLibrary::open(std::string(QV_LEAN_VARIANT_DIR) + "/libcorvel_no_optional.so");
  Fixture g;
  // The guards come from this library and not from the fixture, since a configuration accepts just
  // those made by the library it is used with.
  Peer b(lib, g.poster, LeanRole::initiator, std::make_shared<InMemoryLeanDeviceKey>(),
         std::vector<uint8_t>(32, 1), lib->createKillSwitch(), lib->createDenyList());
  try {
    b.conn->networkChanged();
    ADD_FAILURE() << "no such function";
  } catch (const LeanException& e) {
    // The status is the named form of the code, and code() keeps the raw −2.
    EXPECT_EQ(e.status(), LeanStatus::invalidArgument);
    EXPECT_EQ(e.code(), -2);
  }
  EXPECT_NO_THROW(b.conn->dropInterface("127.0.0.1"));
  b.conn->dispose();
}

// Each row breaks one condition of the handshake and names the failure that must be reported. Side
// a must not reach the established state in any of them.
TEST(LeanConnection, RefusalsOfTheHandshake) {
  struct Case {
    const char* name;
    bool pskMismatch, unexpected, denied, shortSignature;
    std::optional<HandshakeFailure> failure;  // at the initiator, or the responder for noise
  };
  const Case cases[] = {
      {"psk mismatch", true, false, false, false, HandshakeFailure::noise},
      {"key not expected", false, true, false, false, HandshakeFailure::notAllowed},
      {"denied key", false, false, true, false, HandshakeFailure::denied},
      {"63-byte signature", false, false, false, true, HandshakeFailure::signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto ka = std::make_shared<InMemoryLeanDeviceKey>();
    // The cast gives both branches of the conditional a common type, as shared pointers to two
    // unrelated signer classes would not convert to each other.
    std::shared_ptr<LeanDeviceKey> kb =
        c.shortSignature ? std::shared_ptr<LeanDeviceKey>(std::make_shared<ShortSigner>())
                         : std::make_shared<InMemoryLeanDeviceKey>();
    // Both sides share this deny list, but it holds the key of b, so a is the one that refuses.
    if (c.denied) f.deny->add(bytesOf(kb->publicKey()));
    std::vector<std::vector<uint8_t>> expected;
    // Side a now expects a key that b does not hold, so b is turned away although its pre-shared
    // key is right.
    if (c.unexpected) expected.push_back(std::vector<uint8_t>(32, 9));
    Peer a(f.lib, f.poster, LeanRole::initiator, ka, std::vector<uint8_t>(32, 1), f.kill, f.deny,
           expected);
    Peer b(f.lib, f.poster, LeanRole::responder, kb,
           std::vector<uint8_t>(32, c.pskMismatch ? 2 : 1), f.kill, f.deny);
    f.connect(a, b);
    // A wrong pre-shared key and a short signature fail at b, the responder. An unexpected or
    // denied key is refused by a, which checks the identity of b.
    Peer& failing = c.pskMismatch || c.shortSignature ? b : a;
    ASSERT_TRUE(f.runUntil([&] { return failing.find<LeanHandshakeFailed>() != nullptr; }));
    EXPECT_EQ(failing.find<LeanHandshakeFailed>()->failure, *c.failure);
    EXPECT_EQ(a.find<LeanEstablished>(), nullptr);
    // A 63-byte signature must not be reported as provided, even though the signer did call back.
    if (c.shortSignature) {
      EXPECT_EQ(b.find<LeanSignatureProvided>(), nullptr);
    }
    a.conn->dispose();
    b.conn->dispose();
  }
}

TEST(LeanConnection, ConfigurationsTheLibraryRefusesRaise) {
  Fixture f;
  auto key = std::make_shared<InMemoryLeanDeviceKey>();
  LeanSessionConfig session(LeanRole::initiator, std::vector<uint8_t>(16, 7),
                            std::vector<uint8_t>(32, 1), key, {}, f.kill, f.deny,
                            LeanLinkClass::wired);
  // Taken after the session and its guards are made, so what is left over would come from the
  // failed constructor.
  const size_t blocks = CountingAllocator::count();
  try {
    // The constructor throws, so no destructor will run for bad, and the native blocks built for
    // the record must be released on the way out. The address text is refused by the library
    // itself, which is why a status of io arrives and not an argument error.
    LeanConnection bad(f.lib, LeanConnectionConfig{session, {"not-an-address"}, false, {}},
                       f.poster);
    ADD_FAILURE() << "made";
  } catch (const LeanException& e) {
    EXPECT_EQ(e.operation(), "connectionNew");
    EXPECT_EQ(e.status(), LeanStatus::io);
  }
  EXPECT_EQ(CountingAllocator::count(), blocks);
}

}  // namespace
}  // namespace qv::lean
