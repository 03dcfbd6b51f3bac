// The race of QUIC against WebSocket and the datagram path over loopback:
// the real transport library against the fake server's TLS and QUIC
// listeners, on the Qt loop and real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_server/fake_server.h"
#include "lean/lean_library.h"
#include "lean/quic/lean_quic_client.h"
#include "lean/quic/lean_quic_config.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/sys.h"
#include "v2_client/quic/quic_datagram.h"
#include "v2_client/session_scope.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::v2 {
namespace {

using testing::capture;
using tools::FakeHello;
using tools::FakeReply;
using tools::FakeRequest;
using tools::FakeServer;
using tools::FakeSession;

// Waits in real time, up to ms milliseconds, and returns false when the time runs out. It reports
// nothing itself, so a test that relies on the result wraps the call in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  return FakeServer::waitUntil(done, ms);
}

proto::CtlRosterGen rosterGenOf(uint32_t n) {
  proto::CtlRosterGen m;
  m.roomRef = 3;
  m.rosterGen = n;
  return m;
}

class QuicNetworkTest : public ::testing::Test {
 protected:
  // The listeners must run before the endpoint is filled in, because the URL takes the port from
  // the running server. A fatal failure here keeps the test body from running against half a
  // setup.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startQuic());
    server.setAltSvc({server.quicAltSvc()});
    server.welcome().features = 1;
    credentials.token = "member-token";
    endpoint.url = QUrl("wss://127.0.0.1:" + QString::number(server.wssUrl().port()));
    endpoint.pin = server.pin();
  }
  // The connection is closed and given time to finish before it is destroyed, and the server is
  // waited on last. conn is null when a test stopped before make(), and then there is nothing to
  // close.
  void TearDown() override {
    if (conn) {
      auto closing = capture(conn->close());
      waitFor([&] { return closing->done; });
      conn.reset();
    }
    server.waitUntilAllClosed();
  }

  // A policy with the real library that already knows the server's offer.
  void makePolicy(bool offered = true) {
    V2QuicPolicy::Options o;
    o.quicFactory =
        [this](const lean::LeanQuicConfig& config) -> std::unique_ptr<lean::QuicClientPort> {
      // The check comes before the counter, so quicClients counts the attempts that got as far as
      // the library. After a lost carrier, a count of 2 tells a test that a second QUIC attempt
      // was made.
      if (factoryFails) throw std::runtime_error("no client");
      ++quicClients;
      return lib->createQuicClient(config, poster);
    };
    // The name becomes part of the cache key: "wired" here is "v2:wired" in verdict(). Change both
    // together.
    o.networkName = [] { return std::string("wired"); };
    o.tokenService = SessionScope::installed();
    o.clock = &clock;
    policy = std::make_shared<V2QuicPolicy>(std::move(o));
    if (offered) policy->noteAltSvc(serverKey(), server.quicAltSvc().toStdString());
  }
  std::string serverKey() const { return V2QuicPolicy::serverKeyOf(endpoint.url, {}); }

  // Builds the connection but does not open it. Whatever shapes the policy or the connector must
  // be set before this call; a policy made earlier by the test is kept.
  V2Connection& make() {
    if (!policy) makePolicy();
    V2ConnectionConfig config;
    config.credentials = &credentials;
    config.clientId = [] { return QString("client-1"); };
    // Read through the fixture at the time of the call, so the connection must not outlive the
    // fixture.
    config.endpoint = [this] { return endpoint; };
    config.linkPolicy = policy;
    // Whether the connector is wrapped is decided here, once. Raising webSocketDelayMs from zero
    // after make() has no effect on this connection.
    if (webSocketDelayMs > 0) {
      config.connector = [this, inner = ioV2CarrierConnector()](QUrl url,
                                                                std::optional<std::string> pin) {
        return delayed(inner, std::move(url), std::move(pin));
      };
    }
    config.scheduler = &scheduler;
    config.clock = &clock;
    conn = std::make_unique<V2Connection>(std::move(config));
    // Subscribed before connect() is called, so that frames arriving directly behind the welcome
    // are recorded too.
    messageSub = conn->messages().subscribe([this](const proto::AnyMessage& m) {
      if (const auto* g = m.as<proto::CtlRosterGen>()) gens.push_back(g->rosterGen);
    });
    audioSub =
        conn->audioFrames().subscribe([this](const V2InboundAudio& a) { audio.push_back(a); });
    return *conn;
  }
  // Holds back the dial itself, so the server sees the WebSocket only after the delay. The
  // arguments are taken by value because the coroutine is suspended during the delay, when
  // references to the caller's temporaries would dangle.
  QCoro::Task<V2OpenedCarrier> delayed(V2CarrierConnector inner, QUrl url,
                                       std::optional<std::string> pin) {
    co_await scheduler.delay(base::Millis(webSocketDelayMs));
    auto opening = inner(std::move(url), std::move(pin));
    co_return co_await std::move(opening);
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. On a timeout the
  // outcome is still returned with done false. The default of 15 s lies beyond the ten seconds an
  // opening may wait for its welcome.
  std::shared_ptr<testing::Outcome<proto::SysWelcome>> connect(int ms = 15000) {
    auto out = capture(make().connect());
    EXPECT_TRUE(waitFor([&] { return out->done; }, ms));
    return out;
  }
  // Carriers the server saw, by kind.
  std::vector<const tools::FakeCarrier*> carriersOver(bool quic) const {
    // The pointers refer to the server's own records, not to copies, so a test can keep one and
    // poll its open flag until the client has closed.
    std::vector<const tools::FakeCarrier*> out;
    for (const auto& c : server.carriers()) {
      if (c.quic == quic) out.push_back(&c);
    }
    return out;
  }
  lean::Verdict verdict() { return policy->cache().verdict("v2:wired"); }

  // The order of these members matters, as they are destroyed from the bottom up: first the
  // subscriptions, then the connection, then the vectors its callbacks fill, and last the server,
  // library and scheduler it was built on.
  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  std::shared_ptr<lean::LeanLibrary> lib = lean::LeanLibrary::open(QV_LEAN_LIB_PATH);
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  app::testing::FakeCredentials credentials;
  V2Endpoint endpoint;
  std::shared_ptr<V2QuicPolicy> policy;
  std::unique_ptr<V2Connection> conn;
  int webSocketDelayMs = 0;
  bool factoryFails = false;
  int quicClients = 0;
  std::vector<uint32_t> gens;
  std::vector<V2InboundAudio> audio;
  base::Subscription messageSub, audioSub;
};

TEST_F(QuicNetworkTest, QuicWinsAndALaterWebSocketIsClosedWithoutAHello) {
  // The welcome is held for 400 ms to fall between the WebSocket's dial at 300 ms and its opening
  // at about 800 ms. An immediate welcome would win before the dial, and there would be no late
  // WebSocket to close.
  server.scriptHello(FakeHello::welcome().after(400).onQuic());
  webSocketDelayMs = 500;  // dialled at 300 ms, open at about 800 ms
  auto out = connect();
  ASSERT_FALSE(out->error);
  EXPECT_STREQ(conn->carrierKind(), "quic");
  // connect() has returned with QUIC by now, while the WebSocket is still on its way, so its
  // arrival at the server has to be waited for.
  ASSERT_TRUE(waitFor([&] { return carriersOver(false).size() == 1; }));
  const tools::FakeCarrier* ws = carriersOver(false)[0];
  ASSERT_TRUE(waitFor([&] { return !ws->open; }));
  EXPECT_FALSE(ws->hello);
  EXPECT_EQ(ws->clientCloseCode, 1000);
  EXPECT_EQ(verdict(), lean::Verdict::quicWorks);
}

TEST_F(QuicNetworkTest, RequestsAcksAndReconnectsWorkOverQuic) {
  server.setOnWelcome([](FakeSession& s) {
    for (uint32_t n = 1; n <= 3; ++n) s.send(rosterGenOf(n));
  });
  int asked = 0;
  server.handle<proto::CtlGetRoster>([&](FakeRequest&) {
    ++asked;
    return FakeReply::message(proto::CtlRoomOk{});
  });
  auto out = connect();
  ASSERT_FALSE(out->error);
  ASSERT_STREQ(conn->carrierKind(), "quic");
  EXPECT_TRUE(carriersOver(false).empty());  // QUIC won its head start
  // Frames right behind the welcome, in order.
  ASSERT_TRUE(waitFor([&] { return gens.size() == 3; }));
  EXPECT_EQ(gens, (std::vector<uint32_t>{1, 2, 3}));
  auto answered = capture(conn->call([](uint32_t rid) {
    proto::CtlGetRoster m;
    m.roomRef = 3;
    m.rid = rid;
    return proto::AnyMessage(m);
  }));
  ASSERT_TRUE(waitFor([&] { return answered->done; }));
  EXPECT_FALSE(answered->error);
  FakeSession* session = server.session();
  ASSERT_NE(session, nullptr);
  // The roster frames count on channel 1. Their acknowledgements may reach the server later than
  // the answer to the call, so the count is polled down to zero.
  ASSERT_TRUE(waitFor([&] { return session->unackedCount(1) == 0; }, 3000));

  // The carrier is lost: the connection comes back over QUIC again.
  session->drop();
  // Both conditions are needed: isReady() may still be true for the carrier just dropped, and the
  // second client exists before it has been welcomed.
  ASSERT_TRUE(waitFor([&] { return quicClients == 2 && conn->isReady(); }, 10000));
  EXPECT_STREQ(conn->carrierKind(), "quic");
  auto again = capture(conn->call([](uint32_t rid) {
    proto::CtlGetRoster m;
    m.roomRef = 3;
    m.rid = rid;
    return proto::AnyMessage(m);
  }));
  ASSERT_TRUE(waitFor([&] { return again->done; }));
  EXPECT_FALSE(again->error);
  // One for each call: the request answered before the loss was not sent again on the new carrier.
  EXPECT_EQ(asked, 2);
}

TEST_F(QuicNetworkTest, TheWebSocketWinsWhileQuicIsHeldBack) {
  // The QUIC carrier reaches the server but gets no welcome, so the WebSocket dialled after the
  // head start is the first to be welcomed.
  server.scriptHello(FakeHello::ignore().onQuic());
  auto out = connect();
  ASSERT_FALSE(out->error);
  EXPECT_STREQ(conn->carrierKind(), "websocket");
  const auto quic = carriersOver(true);
  ASSERT_EQ(quic.size(), 1u);
  ASSERT_TRUE(waitFor([&] { return !quic[0]->open; }));
  EXPECT_EQ(quic[0]->clientCloseCode, 1000);
  EXPECT_EQ(verdict(), lean::Verdict::webSocketOnly);
}

TEST_F(QuicNetworkTest, AQuicRefusalBeforeAnyWelcomeEndsTheOpening) {
  // Refused once the WebSocket is being dialled.
  server.scriptHello(FakeHello::refuse(4401).after(400).onQuic());
  // Dialled at 300 ms and held for 1000 ms, the WebSocket opens at about 1300 ms, long after the
  // refusal at about 400 ms. The opening has then already failed, yet the late carrier must still
  // be closed.
  webSocketDelayMs = 1000;
  auto out = connect();
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, V2FailureKind::unauthorized);
  EXPECT_EQ(failure->code, 4401);
  ASSERT_TRUE(waitFor([&] { return carriersOver(false).size() == 1; }, 3000));
  const tools::FakeCarrier* ws = carriersOver(false)[0];
  ASSERT_TRUE(waitFor([&] { return !ws->open; }));
  EXPECT_FALSE(ws->hello);
  EXPECT_EQ(ws->clientCloseCode, 1000);
}

TEST_F(QuicNetworkTest, AForbiddenUpgradeAndAFailedQuicGiveTheUpgradeRefusal) {
  // Unlike 4401 in the test above, 4000 does not settle the opening: the WebSocket still gets its
  // turn, and its HTTP status 403 is what the caller sees.
  server.scriptHello(FakeHello::refuse(4000).onQuic());
  // Twice: the upgrade is tried once more with a fresh session token.
  server.script(FakeServer::Fault::forbidden);
  server.script(FakeServer::Fault::forbidden);
  auto out = connect();
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, V2FailureKind::upgradeRefused);
  EXPECT_EQ(failure->code, 403);
}

TEST_F(QuicNetworkTest, AFailingClientCreationLeavesTheWebSocket) {
  factoryFails = true;
  auto out = connect();
  ASSERT_FALSE(out->error);
  EXPECT_STREQ(conn->carrierKind(), "websocket");
  // A client that could not be created counts against QUIC on this network, just like one that
  // failed to connect.
  EXPECT_EQ(verdict(), lean::Verdict::webSocketOnly);
}

TEST_F(QuicNetworkTest, NoWelcomeInTenSecondsIsUnreachableAndKeepsQuicOffThisNetwork) {
  // One script for each carrier of the race, so that neither QUIC nor the WebSocket is welcomed.
  server.scriptHello(FakeHello::ignore());
  server.scriptHello(FakeHello::ignore());
  auto out = connect(20000);
  const auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (V2Failure{V2FailureKind::unreachable, {}, "hello", {}}));
  EXPECT_EQ(verdict(), lean::Verdict::webSocketOnly);
  // The verdict is also used: the next plan for this network is taken from the cache.
  EXPECT_EQ(policy->plan(endpoint.url, proto::AuthKind::member, {}).why, "cached");
}

TEST_F(QuicNetworkTest, DatagramsCarryAudioBothWaysAndTheirStopDropsTheCarrier) {
  auto out = connect();
  ASSERT_FALSE(out->error);
  ASSERT_STREQ(conn->carrierKind(), "quic");
  FakeSession* session = server.session();
  ASSERT_NE(session, nullptr);

  // Audio the server announced comes as datagrams; while it flows the
  // watchdog stays quiet.
  session->streamAudio(20, 48, uint16_t{5});
  // The timestamps lie 20 ms apart, so 100 frames are about 2 s of audio, as long as the watchdog
  // waits for a first datagram.
  ASSERT_TRUE(waitFor([&] { return audio.size() >= 100; }, 8000));
  EXPECT_STREQ(conn->carrierKind(), "quic");
  EXPECT_EQ(audio[0].frame.roomRef, 5);
  // Every 50th frame carries an anchor with the time. The first frame received need not be one, so
  // the test looks for one: frame 50 must show the base time plus 50 * 20 = 1000 ms.
  const auto first = std::find_if(audio.begin(), audio.end(),
                                  [](const V2InboundAudio& a) { return a.seq % 50 == 0; });
  ASSERT_NE(first, audio.end());
  EXPECT_EQ(first->frame.timeMs, 1'700'000'000'000 + uint64_t{first->seq} * 20);

  // Our audio goes out as compact datagrams.
  proto::AudioFrame mine;
  mine.roomRef = 5;
  mine.source = 3;
  mine.codec = proto::Codec::opusCelt;
  mine.channels = 1;
  // At 960 samples a frame this is frame 100. Being a multiple of 50 it carries the anchor, which
  // lets the receiver restore timeMs from this datagram alone.
  mine.position = 960 * 100;
  mine.timeMs = 5000;
  const uint8_t opus[] = {0x78, 9, 9};
  mine.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
  ASSERT_TRUE(conn->send(mine));
  ASSERT_TRUE(waitFor([&] { return !session->datagrams().empty(); }));
  // A new expander knows nothing of earlier datagrams, so the number, time and source checked
  // below must all come out of this one.
  QuicAudioExpander expander;
  const QByteArray& got = session->datagrams().back();
  const auto expanded = expander.expand(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(got.constData()), static_cast<size_t>(got.size())));
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->number, 100);
  EXPECT_EQ(expanded->frame.timeMs, 5000u);
  EXPECT_EQ(expanded->frame.source, 3);

  // The datagrams stop while the server says they come: 2 s later the
  // carrier goes, and QUIC with it.
  session->stopAudio();
  // A datagram still queued at the server may go out after the stream
  // frame below and, arriving last, rightly tell the client the path works:
  // first everything sent arrives (or is lost, and then never arrives).
  waitFor([&] { return audio.size() >= static_cast<size_t>(session->audioSent()); }, 8000);
  proto::AudioListening again;
  again.roomRef = 5;
  // With value3 set, the message announces datagrams and arms the watchdog, although none will
  // follow.
  again.value3 = proto::ProtoStr::of("datagrams");
  session->send(again);
  // Bounded well past the 2 s: a loaded machine may run the watchdog late.
  ASSERT_TRUE(waitFor([&] { return std::string(conn->carrierKind()) != "quic"; }, 20000));
  const auto quic = carriersOver(true);
  ASSERT_TRUE(waitFor([&] { return !quic.back()->open; }));
  EXPECT_EQ(quic.back()->clientCloseCode, 1000);
  EXPECT_EQ(verdict(), lean::Verdict::webSocketOnly);
  // The check above may already pass between the two carriers, so the new one is waited for
  // separately.
  ASSERT_TRUE(waitFor([&] { return conn->isReady(); }, 8000));
  EXPECT_STREQ(conn->carrierKind(), "websocket");
  // Still the first client: the reconnect went to the WebSocket without trying QUIC again.
  EXPECT_EQ(quicClients, 1);
}

}  // namespace
}  // namespace qv::v2

namespace qv::v2 {
namespace {

TEST_F(QuicNetworkTest, AnAudioListenerMayDropTheCarrierThatDeliversTheDatagram) {
  auto out = connect();
  ASSERT_FALSE(out->error);
  ASSERT_STREQ(conn->carrierKind(), "quic");
  int dropped = 0;
  // The datagram's own sink is taken away inside its call.
  base::Subscription dropping = conn->audioFrames().subscribe([&](const V2InboundAudio&) {
    // Only the first frame asks for a reconnect. Without the counter each later frame would drop
    // the carrier again, and the connection might not settle.
    if (dropped++ == 0) capture(conn->reconnectNow(true));
  });
  server.session()->streamAudio(5, 0, uint16_t{2});
  ASSERT_TRUE(waitFor([&] { return dropped > 0; }));
  // The second client shows that this is the new carrier and not the old one still looking ready.
  ASSERT_TRUE(waitFor([&] { return quicClients == 2 && conn->isReady(); }, 8000));
}

}  // namespace
}  // namespace qv::v2
