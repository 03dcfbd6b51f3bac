// Racing QUIC against WebSocket and the datagram path, on virtual time with
// in-memory WebSocket carriers and scripted QUIC clients.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lean/quic/lean_quic_config.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "v2_client/quic/quic_datagram.h"
#include "v2_client/session_token_service.h"
#include "v2_client/testing/fake_quic_client.h"
#include "v2_client/tests/v2_connection_fixture.h"

namespace qv::v2::testing {
namespace {

using lean::Verdict;

// One buffer may hold several protocol frames, so each is split and the messages are joined into
// one list in the order they were sent.
std::vector<proto::AnyMessage> decodeAll(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<proto::AnyMessage> out;
  for (const auto& bytes : frames) {
    for (const proto::Frame& f :
         proto::frames(proto::Bytes::copyOf(std::span<const uint8_t>(bytes)))) {
      out.push_back(proto::parseFrame(f));
    }
  }
  return out;
}

proto::CtlRosterGen rosterGen(uint32_t n) {
  proto::CtlRosterGen m;
  m.roomRef = 3;
  m.rosterGen = n;
  return m;
}

// Builds the frame with the given number: its position is number times kSamplesPerFrame, so frame
// 5 starts at sample 4800. opusBytes sets the payload size, which lets a test hit the datagram
// limit to the byte.
proto::AudioFrame audioFrame(uint64_t number, size_t opusBytes = 3) {
  proto::AudioFrame f;
  f.roomRef = 7;
  f.source = 2;
  f.codec = proto::Codec::opusCelt;
  f.channels = 1;
  f.position = number * kSamplesPerFrame;
  f.timeMs = 1234;
  std::vector<uint8_t> opus(opusBytes, 0x78);
  f.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
  return f;
}

class FailingHandshake final : public HandshakeTransport {
 public:
  QCoro::Task<HandshakeReply> postJson(QUrl, QByteArray, base::Millis) override {
    throw std::runtime_error("no route");
    // Not reached, but its co_return makes this function a coroutine. The exception is therefore
    // kept in the task and appears when the task is awaited, not at the call.
    co_return HandshakeReply{};
  }
  void close() override {}
};

class RaceTest : public ConnectionTest {
 protected:
  // Builds a new policy on each call. A test may call it a second time after changing something
  // the policy's options copy, such as tokenService.
  void SetUp() override {
    ConnectionTest::SetUp();
    V2QuicPolicy::Options o;
    o.quicFactory =
        [this](const lean::LeanQuicConfig& config) -> std::unique_ptr<lean::QuicClientPort> {
      if (factoryFails) throw std::runtime_error("library gone");
      // The state is shared by the fake client and the test. The test can push events through it
      // and still read what was sent or how it was closed after the connection has let the client
      // go.
      auto state = std::make_shared<FakeQuicState>();
      state->config = config;
      quic.push_back(state);
      return std::make_unique<FakeQuicClient>(state, &scheduler);
    };
    o.networkName = [] { return std::string("wifi"); };
    o.clock = &scheduler.clock();
    // Copied now, so a token service set later does not reach this policy. It is null unless a
    // test sets one, and then no session token is sent.
    o.tokenService = tokenService;
    policy = std::make_shared<V2QuicPolicy>(std::move(o));
    endpoint.pin = QString("sha256:pin");
    offer();
  }
  // The offer names no host, just a port: the QUIC client is to go to the server's own host,
  // a.example, on port 4433.
  void offer() { policy->noteAltSvc(serverKey, "qv-v2q/1=\":4433\""); }

  // A welcome that keeps the offer.
  static proto::SysWelcome offering() {
    proto::SysWelcome w = welcome();
    w.features = 1;
    return w;
  }
  // The QUIC client opens, is welcomed and opens its safety stream.
  void quicReady(FakeQuicState& q, proto::SysWelcome w = offering()) {
    // The order matters: the welcome belongs to an open connection, and what the client sends on
    // the main stream is held until the safety stream is open.
    q.push(lean::QuicConnected{});
    q.welcome(w);
    q.push(lean::QuicSafetyOpen{});
  }
  // Expects exactly one QUIC client, so a test that connects more than once must clear quic first.
  // The welcome comes within the head start, so no WebSocket is dialled.
  std::shared_ptr<Outcome<proto::SysWelcome>> connectOverQuic(V2Connection& conn) {
    auto out = capture(conn.connect());
    run();
    EXPECT_EQ(quic.size(), 1u);
    quicReady(*quic.back());
    run();
    return out;
  }
  Verdict verdict() { return policy->cache().verdict("v2:wifi"); }

  const std::string serverKey = "a.example:443";
  bool factoryFails = false;
  std::shared_ptr<SessionTokenService> tokenService;
  // One state for each client created, the newest last.
  std::vector<std::shared_ptr<FakeQuicState>> quic;
};

TEST_F(RaceTest, QuicWinsItsHeadStartAndTheWebSocketNeverStarts) {
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  ASSERT_EQ(quic.size(), 1u);
  const lean::LeanQuicConfig& config = *quic[0]->config;
  EXPECT_EQ(config.host(), "a.example");
  EXPECT_EQ(config.port(), 4433);
  EXPECT_EQ(config.credential(), "member-token");
  EXPECT_EQ(config.clientId(), "client-1");
  EXPECT_EQ(config.pin(), "sha256:pin");
  EXPECT_EQ(config.authKind(), lean::QuicAuthKind::member);
  EXPECT_FALSE(config.sessionToken());
  // Still inside the head start: nothing has been dialled yet.
  EXPECT_TRUE(dialled.empty());

  quicReady(*quic[0]);
  run();
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  EXPECT_TRUE(conn->isReady());
  EXPECT_STREQ(conn->carrierKind(), "quic");
  // The introduction counts as the first frame on channel 0, so the numbering continues just as it
  // does after a hello over WebSocket.
  EXPECT_EQ(conn->channels().txSeq(0), 1u);
  EXPECT_EQ(verdict(), Verdict::quicWorks);
  EXPECT_TRUE(policy->linkStatus().isConnected(conn.get()));
  // Well past the 300 ms head start: a timer left running after the win would show up as a dial.
  run(base::Millis(2000));
  EXPECT_TRUE(dialled.empty());
  // No hello is written over QUIC: the introduction was it.
  for (const auto& m : decodeAll(quic[0]->main)) EXPECT_FALSE(m.is<proto::SysHello>());
}

TEST_F(RaceTest, AWebSocketOpeningAfterQuicWonIsClosedWithoutAHello) {
  // A dial without an error that takes 500 ms. Started at 300 ms it opens at 800 ms, while QUIC is
  // welcomed at 400 ms, so the WebSocket opens into a race already decided.
  dials.push_back(Dial{nullptr, base::Millis(500)});
  auto conn = make();
  auto out = capture(conn->connect());
  run(base::Millis(300));  // the head start ends: the WebSocket is dialled
  ASSERT_EQ(dialled.size(), 1u);
  EXPECT_EQ(dialled[0], QUrl("wss://a.example/v2"));
  run(base::Millis(100));
  quicReady(*quic[0]);
  run();
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  run(base::Millis(500));
  ASSERT_EQ(carriers.size(), 1u);
  EXPECT_TRUE(carriers[0]->sent.empty());
  EXPECT_EQ(carriers[0]->closedWith, 1000);
  EXPECT_EQ(carriers[0]->closedReason, "race_lost");
  EXPECT_TRUE(conn->isReady());
}

TEST_F(RaceTest, TheWebSocketWinsWhileQuicIsHeldBack) {
  auto conn = make();
  auto out = capture(conn->connect());
  run(base::Millis(300));
  // The default dial opens at once, so at 300 ms the carrier is there and has already sent its
  // hello. QUIC has been given no event at all.
  ASSERT_EQ(carriers.size(), 1u);
  ASSERT_EQ(last().sent.size(), 1u);
  EXPECT_TRUE(last().sent[0].is<proto::SysHello>());
  EXPECT_EQ(last().headers[0].seq, 1u);
  push(last(), offering());
  run();
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  EXPECT_STREQ(conn->carrierKind(), "websocket");
  EXPECT_EQ(conn->channels().txSeq(0), 1u);
  // The losing QUIC client is closed with the same code and reason as a losing WebSocket.
  ASSERT_TRUE(quic[0]->closedWith);
  EXPECT_EQ(quic[0]->closedWith->code, 1000u);
  EXPECT_EQ(quic[0]->closedWith->reason, "race_lost");
  EXPECT_EQ(verdict(), Verdict::webSocketOnly);
  // The next opening on this network goes WebSocket alone.
  EXPECT_EQ(policy->plan(QUrl("wss://a.example"), proto::AuthKind::member, {}).why, "cached");
}

TEST_F(RaceTest, RefusalsBeforeAnyWelcomeEndTheWholeOpening) {
  const struct {
    const char* name;
    uint32_t code;
    V2FailureKind kind;
  } cases[] = {
      {"unauthorized", 4401, V2FailureKind::unauthorized},
      {"forbidden", 4403, V2FailureKind::forbidden},
      {"version", 4426, V2FailureKind::unsupportedVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied so that index 0 means this case's carriers. The policy is shared by all cases, so a
    // refusal must not turn the network against QUIC, or the next case would have no client.
    quic.clear();
    carriers.clear();
    // Dialled at 300 ms, the WebSocket opens at 1300 ms. The refusal comes at 350 ms, and the
    // later run reaches 1350 ms, just far enough to see the late carrier opened and closed.
    dials.push_back(Dial{nullptr, base::Millis(1000)});
    auto conn = make();
    auto out = capture(conn->connect());
    run(base::Millis(350));  // the WebSocket is still connecting
    quic[0]->push(lean::QuicClosed{c.code});
    run();
    ASSERT_TRUE(out->done);
    const auto failure = out->errorAs<V2Failure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->code, static_cast<int>(c.code));
    run(base::Millis(1000));
    ASSERT_EQ(carriers.size(), 1u);
    EXPECT_TRUE(carriers[0]->sent.empty());
    EXPECT_EQ(carriers[0]->closedWith, 1000);
    EXPECT_EQ(carriers[0]->closedReason, "race_lost");
    conn.reset();
    run();
  }
}

TEST_F(RaceTest, BothCarriersFailingGiveTheWebSocketsFailure) {
  // The WebSocket is refused as soon as it is dialled at 300 ms, which leaves QUIC as the last
  // hope of this opening.
  dials.push_back(Dial{std::make_exception_ptr(V2UpgradeRefused("upgrade", 403))});
  auto conn = make();
  auto out = capture(conn->connect());
  run(base::Millis(300));
  EXPECT_FALSE(out->done);  // QUIC still connects
  quic[0]->push(lean::QuicFailed{lean::QuicFailKind::timeout, 0});
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  // QUIC failed last, but the WebSocket's failure is reported because it says more to the caller
  // than a timeout.
  EXPECT_EQ(failure->kind, V2FailureKind::upgradeRefused);
  EXPECT_EQ(failure->code, 403);
  EXPECT_EQ(verdict(), Verdict::webSocketOnly);
}

TEST_F(RaceTest, AFailingClientCreationStartsTheWebSocketOnTheNextTurn) {
  factoryFails = true;
  auto conn = make();
  auto out = capture(conn->connect());
  // The factory has thrown inside connect(), yet the dial is left to the next turn of the loop.
  EXPECT_TRUE(dialled.empty());
  run();
  // No time was given for the head start: without a QUIC client there is nothing to wait for.
  ASSERT_EQ(dialled.size(), 1u);
  EXPECT_EQ(verdict(), Verdict::webSocketOnly);
  end(last(), 1006);
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, 1006);  // the WebSocket's failure wins over "quic"
}

TEST_F(RaceTest, NoWelcomeWithinTenSecondsIsUnreachableHelloAndMarksTheNetwork) {
  auto conn = make();
  auto out = capture(conn->connect());
  // The limit runs from the call to connect(), not from the dial: the WebSocket started at 300 ms,
  // but the opening still ends at 10,000 ms and not at 10,300.
  run(base::Millis(9999));
  EXPECT_FALSE(out->done);
  run(base::Millis(1));
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (V2Failure{V2FailureKind::unreachable, {}, "hello", {}}));
  // Neither carrier won, so both are closed as losers of the race.
  ASSERT_TRUE(quic[0]->closedWith);
  EXPECT_EQ(quic[0]->closedWith->reason, "race_lost");
  EXPECT_EQ(carriers.at(0)->closedWith, 1000);
  EXPECT_EQ(carriers.at(0)->closedReason, "race_lost");
  EXPECT_EQ(verdict(), Verdict::webSocketOnly);
}

TEST_F(RaceTest, FramesBehindTheWelcomeAreHandledInOrderAfterAdoption) {
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  quic[0]->push(lean::QuicConnected{});
  // The welcome and three roster frames are joined into one buffer, as when they arrive together.
  // A fourth comes as a frame of its own and must be handled after those three.
  std::vector<uint8_t> bytes = proto::encodeFrame(welcome(), 0);
  for (uint32_t n = 1; n <= 3; ++n) {
    const auto more = proto::encodeFrame(rosterGen(n), n);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  quic[0]->push(lean::QuicWelcome{1, bytes});
  quic[0]->frame(rosterGen(4), 4);
  run();
  // connect() finishes although the safety stream is not open yet; that stream holds back what is
  // sent, not the opening.
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  std::vector<uint32_t> gens;
  for (const auto& m : published) {
    if (const auto* g = m.as<proto::CtlRosterGen>()) gens.push_back(g->rosterGen);
  }
  EXPECT_EQ(gens, (std::vector<uint32_t>{1, 2, 3, 4}));
  // What the client sends waits for the safety stream, then goes in order.
  conn->send(rosterGen(9));
  // Accepted but held: writing now would put the message ahead of the safety stream.
  EXPECT_TRUE(quic[0]->main.empty());
  quic[0]->push(lean::QuicSafetyOpen{});
  EXPECT_FALSE(quic[0]->main.empty());
}

TEST_F(RaceTest, RequestsAndAcknowledgementsTravelOverQuic) {
  auto conn = make();
  connectOverQuic(*conn);
  auto answered = capture(conn->call([](uint32_t rid) {
    proto::CtlGetRoster m;
    m.roomRef = 3;
    m.rid = rid;
    return proto::AnyMessage(m);
  }));
  run();
  const auto sent = decodeAll(quic[0]->main);
  ASSERT_FALSE(sent.empty());
  const auto* request = sent.back().as<proto::CtlGetRoster>();
  ASSERT_NE(request, nullptr);
  proto::SysOk ok;
  // The answer is matched to the call by its rid, which is read from the request actually sent.
  ok.rid = request->rid;
  quic[0]->frame(ok);
  quic[0]->frame(rosterGen(1), 1);
  // Time for the acknowledgement, which need not go out directly with the frame's arrival.
  run(base::Millis(300));
  ASSERT_TRUE(answered->done);
  EXPECT_FALSE(answered->error);
  bool acked = false;
  for (const auto& m : decodeAll(quic[0]->main)) {
    // Overwritten by each acknowledgement, so the last one decides: it must be for channel 1 up to
    // sequence 1.
    if (const auto* a = m.as<proto::SysAck>()) acked = a->channel == 1 && a->seq == 1;
  }
  EXPECT_TRUE(acked);
  // A lost QUIC carrier comes back as QUIC; the request is answered once.
  quic[0]->push(lean::QuicClosed{1006});
  // Long enough for the wait before the reconnect to pass.
  run(base::Millis(6000));
  ASSERT_EQ(quic.size(), 2u);
}

TEST_F(RaceTest, AnUnreachableSessionServiceEndsTheRaceBeforeAnyCarrier) {
  SessionTokenService::Options o;
  o.transport = std::make_shared<FailingHandshake>();
  tokenService = SessionTokenService::create(std::move(o), scheduler.clock(), scheduler);
  // Run again because the first SetUp() built its policy without a token service, and the policy
  // keeps its own copy of the options.
  SetUp();
  auto conn = make();
  auto out = capture(conn->connect());
  run(base::Millis(1000));
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (V2Failure{V2FailureKind::unreachable, {}, "session", {}}));
  // The session token is fetched before either carrier starts, so its failure leaves nothing to
  // close.
  EXPECT_TRUE(quic.empty());
  EXPECT_TRUE(dialled.empty());
  tokenService->dispose();
}

// Checks which close codes count against QUIC on this network. Codes 4429, 4430 and 4432 mark it,
// while 1006, a plain loss, leaves the earlier win standing.
TEST_F(RaceTest, QuicCarrierEndsThatDistrustQuicMarkTheNetwork) {
  const struct {
    uint32_t code;
    Verdict verdict;
  } cases[] = {{4429, Verdict::webSocketOnly},
               {4430, Verdict::webSocketOnly},
               {4432, Verdict::webSocketOnly},
               {1006, Verdict::quicWorks}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    quic.clear();
    // Undoes the verdict of the case before. Otherwise the policy would choose the WebSocket alone
    // and connectOverQuic() would find no client.
    policy->cache().recordWin("v2:wifi", lean::Carrier::quic);
    auto conn = make();
    connectOverQuic(*conn);
    // Set after the opening, so the value checked below was read from the client later than the
    // welcome.
    quic[0]->rtt = std::chrono::microseconds(40000);
    quic[0]->push(lean::QuicClosed{c.code});
    run();
    EXPECT_EQ(verdict(), c.verdict);
    EXPECT_EQ(policy->lastQuicRtt, std::chrono::microseconds(40000));
    // Closed before the next case, so that no reconnect of this connection adds a client to the
    // emptied list.
    auto closing = capture(conn->close());
    run();
  }
}

// Starts each test on a ready QUIC connection with an audio subscriber. The subscription is
// declared after the vector and the connection, so it is the first of the three to go.
class DatagramTest : public RaceTest {
 protected:
  void SetUp() override {
    RaceTest::SetUp();
    conn = make();
    connectOverQuic(*conn);
    frames = conn->audioFrames().subscribe([this](const V2InboundAudio& a) { audio.push_back(a); });
  }
  void TearDown() override {
    auto closing = capture(conn->close());
    RaceTest::TearDown();
  }
  // Names room 7 as the slot for incoming audio. Setting value3 says that the audio comes as
  // datagrams, and that arms the watchdog.
  void listening(bool datagrams) {
    proto::AudioListening m;
    m.roomRef = 7;
    if (datagrams) m.value3 = proto::ProtoStr::of("dgram");
    quic[0]->frame(m);
  }
  std::vector<uint8_t> packed(uint64_t number) {
    std::array<uint8_t, kMaxAudioDatagram> buffer{};
    // Uses the packer itself, so the tests do not repeat its layout. It returns the length used,
    // and the rest of the buffer is cut off.
    const int n = compactAudioDatagramInto(audioFrame(number), buffer, 1200, false);
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + n);
  }

  std::unique_ptr<V2Connection> conn;
  std::vector<V2InboundAudio> audio;
  base::Subscription frames;
};

TEST_F(DatagramTest, AnnouncedAudioThatNeverComesDropsTheCarrierForTheDatagramPath) {
  listening(true);
  // One millisecond short of the 2 s limit the carrier must still stand; the next step ends at
  // 2249 ms, when it must be gone.
  run(base::Millis(1999));
  EXPECT_STREQ(conn->carrierKind(), "quic");
  run(base::Millis(250));
  ASSERT_TRUE(quic[0]->closedWith);
  EXPECT_EQ(quic[0]->closedWith->code, 1000u);
  EXPECT_EQ(quic[0]->closedWith->reason, "datagram_path");
  EXPECT_EQ(verdict(), Verdict::webSocketOnly);
  // The reconnect goes WebSocket alone on this network.
  run(base::Millis(6000));
  // Still one QUIC client: the closing marked the network before the reconnect was planned.
  EXPECT_EQ(quic.size(), 1u);
  ASSERT_FALSE(carriers.empty());
  EXPECT_TRUE(last().sent.at(0).is<proto::SysHello>());
}

TEST_F(DatagramTest, ADatagramInTimeDisarmsTheWatchdog) {
  listening(true);
  // The datagram comes 500 ms before the limit. The 5 s that follow contain the old deadline, so a
  // watchdog still armed would have closed the carrier.
  run(base::Millis(1500));
  quic[0]->datagram(packed(5));
  run(base::Millis(5000));
  EXPECT_FALSE(quic[0]->closedWith);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].seq, 5u);
  EXPECT_EQ(audio[0].frame.roomRef, 7);  // the slot audio.listening named
  EXPECT_EQ(audio[0].frame.position, 5u * 960);

  // Listening without datagrams arms nothing; neither do ctl.leave or
  // audio.stop leave it armed.
  listening(false);
  run(base::Millis(3000));
  listening(true);
  // The stop arrives right after the announcement. Waiting 3 s passes the 2 s limit and shows that
  // it disarmed the watchdog.
  proto::AudioStop stop;
  quic[0]->frame(stop);
  run(base::Millis(3000));
  EXPECT_FALSE(quic[0]->closedWith);
  quic[0]->datagram({0x81, 0, 0, 0, 1, 2, 3, 4});  // tactile: dropped
  quic[0]->datagram({1, 0x08, 0, 0, 1});           // invalid: dropped
  EXPECT_EQ(audio.size(), 1u);
}

TEST_F(DatagramTest, OutgoingAudioGoesAsDatagramsWhileItFits) {
  quic[0]->maxDatagram = 0;  // unknown: 1,200
  const size_t mainBefore = quic[0]->main.size();
  EXPECT_TRUE(conn->send(audioFrame(50)));  // frame 50 carries the anchor
  EXPECT_TRUE(conn->send(audioFrame(51)));
  ASSERT_EQ(quic[0]->datagramsSent.size(), 2u);
  // Frame 50 takes a 5-byte header, an 18-byte anchor and 3 bytes of Opus, 26 in all. Frame 51 has
  // no anchor and takes 4 + 3 = 7.
  EXPECT_EQ(quic[0]->datagramsSent[0].size(), 5u + 18 + 3);
  EXPECT_EQ(quic[0]->datagramsSent[1].size(), 4u + 3);
  EXPECT_EQ(quic[0]->main.size(), mainBefore);
  // Too large for a datagram: the main stream carries it.
  EXPECT_TRUE(conn->send(audioFrame(52, 1197)));
  EXPECT_EQ(quic[0]->datagramsSent.size(), 2u);
  ASSERT_EQ(quic[0]->main.size(), mainBefore + 1);
  EXPECT_TRUE(decodeAll({quic[0]->main.back()})[0].is<proto::AudioFrame>());
  // The library refuses it: the frame is dropped, not sent another way.
  quic[0]->takeDatagrams = false;
  // send() returns false so the caller learns of the loss.
  EXPECT_FALSE(conn->send(audioFrame(53)));
  EXPECT_EQ(quic[0]->main.size(), mainBefore + 1);
}

TEST_F(DatagramTest, TheLibrarysLargestDatagramBoundsThePacking) {
  // Read on the first send, then on every 50th after it.
  quic[0]->maxDatagram = 900;
  const size_t mainBefore = quic[0]->main.size();
  // 896 bytes of Opus and the 4-byte header fill the 900 exactly; one byte more in the next frame
  // sends it over the main stream.
  EXPECT_TRUE(conn->send(audioFrame(1, 896)));  // 900 bytes packed
  EXPECT_TRUE(conn->send(audioFrame(2, 897)));  // 901: the main stream
  ASSERT_EQ(quic[0]->datagramsSent.size(), 1u);
  EXPECT_EQ(quic[0]->datagramsSent[0].size(), 900u);
  EXPECT_EQ(quic[0]->main.size(), mainBefore + 1);
  // Above what a datagram may be: 1,200 counts.
  quic[0]->maxDatagram = 1500;
  // These 48 frames bring the sends to 50. The new limit is not read before the 51st, which is the
  // 50th after the first.
  for (uint64_t n = 3; n <= 50; ++n) EXPECT_TRUE(conn->send(audioFrame(n)));
  // The larger limit is now in force: 1196 + 4 = 1200 bytes would not have passed the old 900.
  EXPECT_TRUE(conn->send(audioFrame(51, 1196)));
  EXPECT_EQ(quic[0]->datagramsSent.back().size(), 1200u);
  // 1201 bytes stay below the library's 1500 but above the cap of 1200, so the main stream takes
  // the frame.
  EXPECT_TRUE(conn->send(audioFrame(52, 1197)));
  // Frame 1, frames 3 to 50 and frame 51 make 1 + 48 + 1 = 50 datagrams. Frames 2 and 52 are the
  // two on the main stream.
  EXPECT_EQ(quic[0]->datagramsSent.size(), 50u);
  EXPECT_EQ(quic[0]->main.size(), mainBefore + 2);
}

}  // namespace
}  // namespace qv::v2::testing
