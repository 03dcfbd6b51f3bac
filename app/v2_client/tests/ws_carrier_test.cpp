// The WebSocket carrier over loopback against the fake community server.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <set>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "base/testing/eventually.h"
#include "fake_server/fake_server.h"
#include "net/http_error.h"
#include "v2_client/io_v2_socket.h"
#include "v2_client/pow.h"
#include "v2_client/session_scope.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using tools::FakeServer;
using Fault = FakeServer::Fault;

// Issues numbered tokens at once; a 404 challenge when `sessions` is off.
class IssuingTransport final : public HandshakeTransport {
 public:
  // Plays both steps of the token handshake: a challenge first, then a session token such as ws-1.
  // With sessions off the reply is a 404 to either step.
  QCoro::Task<HandshakeReply> postJson(QUrl url, QByteArray, base::Millis) override {
    if (!sessions) co_return HandshakeReply{404, "", {}};
    if (url.path().endsWith("challenge")) {
      co_return HandshakeReply{
          200, R"({"nonce":"n","ts":1,"difficulty":1,"challenge_token":"c"})", {}};
    }
    const std::string token = "ws-" + std::to_string(++count);
    // Recorded before the reply is given, so the server's token check knows the token by the time
    // an upgrade carries it.
    issued->insert(QByteArray::fromStdString(token));
    co_return HandshakeReply{
        200, QString::fromStdString(R"({"session_token":")" + token + "\"}"), {}};
  }
  void close() override {}
  bool sessions = true;
  int count = 0;
  // Shared, because the check installed in the fake server holds the same set.
  std::shared_ptr<std::set<QByteArray>> issued = std::make_shared<std::set<QByteArray>>();
};

// Gives a task without a result a value, the form in which these tests pass it to awaitTask.
QCoro::Task<int> asValue(QCoro::Task<> task) {
  co_await std::move(task);
  co_return 0;
}

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    base::testing::handleEventsOrWait(10);
  }
  // Asks once more after the loop, so a condition met by the last round of events still counts
  // although the time is up.
  return done();
}

struct Received {
  std::vector<QByteArray> messages;
  std::vector<std::string> errors;
  bool ended = false;
};

struct CarrierTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start());
    transport = std::make_shared<IssuingTransport>();
    SessionTokenService::Options o;
    o.transport = transport;
    // Solves the puzzle within the coroutine itself, which is quick enough at the difficulty of 1
    // that the transport asks for.
    o.solver = [](std::string nonce, int d) -> QCoro::Task<std::optional<std::string>> {
      co_return solvePow(nonce, d);
    };
    service = SessionTokenService::create(std::move(o), clock, scheduler);
    SessionScope::install(service);
    auto issued = transport->issued;
    // The lambda holds its own reference to the issued set and so does not depend on the transport
    // staying alive.
    server.setAcceptedTokens([issued](const QByteArray& t) { return issued->count(t) > 0; });
  }
  // The session service is installed for the whole application, not per fixture, so it has to be
  // removed before the next test installs its own.
  void TearDown() override { disposeAppSession(); }

  std::unique_ptr<IoV2Socket> open(const QUrl& url, std::optional<std::string> pin) {
    return awaitTask(IoV2SocketConnector::connect(url, std::move(pin)));
  }
  std::unique_ptr<IoV2Socket> openTls() {
    return open(server.wssUrl(), server.pin().toStdString());
  }

  // The callbacks write into got through the fixture, which outlives the sockets that tests keep
  // as locals. A test that opens several sockets must reset got in between.
  void listen(IoV2Socket& s) {
    s.listen({[this](const QByteArray& m) { got.messages.push_back(m); },
              [this](const std::string& e) { got.errors.push_back(e); },
              [this] { got.ended = true; }});
  }

  template <typename E>
  E failure(QUrl url, std::optional<std::string> pin) {
    // Returns the expected exception by value for inspection. Another exception type passes
    // through and fails the test, and so does a connection that succeeds.
    try {
      open(url, std::move(pin));
    } catch (const E& e) {
      return e;
    }
    throw std::runtime_error("the connection did not fail as expected");
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  FakeServer server;
  std::shared_ptr<IssuingTransport> transport;
  std::shared_ptr<SessionTokenService> service;
  Received got;
};

TEST_F(CarrierTest, UpgradeCarriesTokenSubprotocolAndAltSvc) {
  server.setAltSvc({"qv-v2q/1=\":4433\"", "h3=\":443\""});
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    // The wss case uses a path with an escaped space, which must reach the server still escaped;
    // the plain case uses the default path.
    const QUrl url = tls ? server.wssUrl("/s/my%20room/v2") : server.wsUrl();
    auto socket = open(url, tls ? std::optional(server.pin().toStdString()) : std::nullopt);
    const auto& up = server.upgrades().back();
    EXPECT_EQ(up.tls, tls);
    EXPECT_EQ(up.path, tls ? "/s/my%20room/v2" : "/v2");
    EXPECT_EQ(up.header("sec-websocket-protocol"), "quorvanta.v2");
    EXPECT_EQ(up.header("sec-websocket-version"), "13");
    // The key is 16 random bytes in base64, which makes 24 characters.
    EXPECT_EQ(up.header("sec-websocket-key").size(), 24);
    EXPECT_TRUE(transport->issued->count(up.header("x-app-session-token")));
    // Two header lines are joined by a comma and a space into one value.
    EXPECT_EQ(socket->altSvc(), std::string("qv-v2q/1=\":4433\", h3=\":443\""));

    got = {};
    listen(*socket);
    socket->send(QByteArray("\x01\x02frame", 7));
    ASSERT_TRUE(waitUntil([&] { return !got.messages.empty(); }));
    // The server sends the message back, so this covers both directions at once.
    EXPECT_EQ(got.messages[0], QByteArray("\x01\x02frame", 7));
    // While the connection is open there is no close code; after the close below it is the one
    // that was asked for.
    EXPECT_FALSE(socket->closeCode());
    awaitTask(asValue(socket->close(1000, "race_lost")));
    EXPECT_EQ(socket->closeCode(), 1000);
    EXPECT_TRUE(got.ended);
  }
  EXPECT_EQ(server.closeCodes(), (std::vector<int>{1000, 1000}));
}

TEST_F(CarrierTest, RefusedUpgradesMapToTheirReasons) {
  struct Case {
    Fault fault;
    const char* reason;
    std::optional<int> status;
  };
  // A status is reported only where the server's answer was not an upgrade at all. In the other
  // two the handshake got its switch of protocols but failed on a header.
  for (const Case c : {Case{Fault::wrongAccept, "upgrade", std::nullopt},
                       Case{Fault::missingSubprotocol, "subprotocol", std::nullopt},
                       Case{Fault::plainOk, "upgrade", 200}}) {
    SCOPED_TRACE(c.reason);
    server.script(c.fault);
    const auto e = failure<V2UpgradeRefused>(server.wsUrl(), std::nullopt);
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(e.status(), c.status);
  }
  server.script(Fault::hugeHeaders);
  // Headers beyond the limit count as an HTTP failure, not as a refused upgrade, so the exception
  // type differs from the cases above.
  EXPECT_EQ(failure<app::HttpError>(server.wsUrl(), std::nullopt).kind(),
            app::HttpError::Kind::tooLarge);
}

TEST_F(CarrierTest, UnauthorizedUpgradeRetriesOnceWithAFreshToken) {
  server.script(Fault::unauthorized);
  auto socket = openTls();
  // One refusal is scripted, so opening one socket takes two upgrades, and the second must not
  // reuse the refused token.
  ASSERT_EQ(server.upgrades().size(), 2u);
  EXPECT_NE(server.upgrades()[0].header("x-app-session-token"),
            server.upgrades()[1].header("x-app-session-token"));

  server.script(Fault::unauthorized);
  // Two refusals, one for each attempt. The second is reported with its status, and two more
  // upgrades make four in total.
  server.script(Fault::unauthorized);
  const auto e = failure<V2UpgradeRefused>(server.wsUrl(), std::nullopt);
  EXPECT_EQ(e.reason(), "upgrade");
  EXPECT_EQ(e.status(), 401);
  EXPECT_EQ(server.upgrades().size(), 4u);  // no third attempt
}

TEST_F(CarrierTest, CertificateFailures) {
  // 43 characters is the length of a SHA-256 hash in unpadded base64, so the pin has the right
  // form and simply does not match.
  const std::string wrongPin = "sha256:" + std::string(43, 'A');
  EXPECT_EQ(failure<V2UpgradeRefused>(server.wssUrl(), wrongPin).reason(), "certificate");
  // Without a pin the self-signed certificate has no authority behind it.
  EXPECT_EQ(failure<V2UpgradeRefused>(server.wssUrl(), std::nullopt).reason(), "certificate");
  // The failure comes during the TLS handshake, so no upgrade request, and with it no session
  // token, has reached the server.
  EXPECT_TRUE(server.upgrades().empty());
}

TEST_F(CarrierTest, TextMessageClosesWith4430) {
  server.script(Fault::textFrame);
  auto socket = open(server.wsUrl(), std::nullopt);
  listen(*socket);
  // The carrier closes by itself: the protocol is binary, so a text message ends the connection
  // and is not delivered. The server must see the same code as the client.
  ASSERT_TRUE(waitUntil([&] { return got.ended; }));
  EXPECT_TRUE(got.messages.empty());
  EXPECT_EQ(socket->closeCode(), 4430);
  EXPECT_EQ(server.closeCodes(), (std::vector<int>{4430}));
}

TEST_F(CarrierTest, OversizeMessageIsRefused) {
  // Tells the server the carrier's own limit, so that the scripted message is measured against the
  // value under test.
  server.setMessageCap(IoV2SocketConnector::maxMessageBytes());
  server.script(Fault::oversizeMessage);
  auto socket = open(server.wsUrl(), std::nullopt);
  listen(*socket);
  ASSERT_TRUE(waitUntil([&] { return got.ended; }));
  EXPECT_TRUE(got.messages.empty());
  EXPECT_EQ(got.errors, (std::vector<std::string>{"message too large"}));
  // 1009 is the WebSocket code for a message that is too big. The listener hears of the error and
  // of the end, but gets no part of the message.
  EXPECT_EQ(socket->closeCode(), 1009);
}

TEST_F(CarrierTest, CloseWithoutAnswerEndsAfterTheWait) {
  server.script(Fault::closeWithoutAnswer);
  auto socket = open(server.wsUrl(), std::nullopt);
  listen(*socket);
  QElapsedTimer t;
  t.start();
  awaitTask(asValue(socket->close(4000, "bye")));
  EXPECT_GE(t.elapsed(), 1500);  // it waited for an answer
  EXPECT_TRUE(got.ended);
  // Without a close frame from the other side the result is 1006, the code for an abnormal end,
  // and not the 4000 that was sent.
  EXPECT_EQ(socket->closeCode(), 1006);
}

// A timer the dispatcher owns outlives the socket, and with it the code of
// its callback: one pending when the application library is unloaded ran
// into freed code at exit. Timers belong to the socket's own objects.
TEST_F(CarrierTest, AClosedSocketLeavesNoTimerWithTheEventDispatcher) {
  const auto dispatcherChildren = [] {
    return QAbstractEventDispatcher::instance()->children().size();
  };
  // Counted before the socket exists, so that children the dispatcher already had do not matter.
  const auto before = dispatcherChildren();
  {
    auto socket = open(server.wsUrl(), std::nullopt);
    listen(*socket);
    awaitTask(asValue(socket->close(1000, "bye")));
    EXPECT_TRUE(got.ended);
  }
  // Objects released with deleteLater go away when their deferred delete events are handled.
  // Sending these here keeps them from being counted as leftovers.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dispatcherChildren(), before);
}

TEST_F(CarrierTest, PingsAreAnsweredAndFragmentsJoined) {
  auto socket = open(server.wsUrl(), std::nullopt);
  listen(*socket);
  ASSERT_TRUE(waitUntil([&] { return server.upgrades().size() == 1; }));
  server.pingAll("are you there");
  // Four fragments must arrive as one message of 1000 bytes, with the ping answered by the carrier
  // and not shown to the listener.
  server.sendFragmented(QByteArray(1000, 'f'), 4);
  ASSERT_TRUE(waitUntil([&] { return server.pingsAnswered() == 1 && !got.messages.empty(); }));
  EXPECT_EQ(got.messages[0], QByteArray(1000, 'f'));
}

TEST_F(CarrierTest, EmptyTokenSendsNoHeader) {
  transport->sessions = false;
  // Removes the check from SetUp, which would refuse an upgrade without an issued token.
  server.setAcceptedTokens({});
  auto socket = open(server.wsUrl(), std::nullopt);
  EXPECT_FALSE(server.upgrades().back().headers.count("x-app-session-token"));
}

TEST_F(CarrierTest, NoCredentialsWithoutServiceOrInTheClear) {
  // Plain ws to a remote host: refused before any token is fetched.
  EXPECT_EQ(failure<app::HttpError>(QUrl("ws://example.invalid/v2"), std::nullopt).kind(),
            app::HttpError::Kind::cleartextRefused);
  // No token was issued, so the refusal came before the handshake with the session service had
  // finished.
  EXPECT_EQ(transport->count, 0);
  // From here on there is no service. The connection to the loopback server must then fail with
  // its own exception type instead of going out without a token.
  disposeAppSession();
  try {
    open(server.wsUrl(), std::nullopt);
    FAIL();
  } catch (const NoSessionService& e) {
    EXPECT_NE(std::string(e.what()).find("No SessionTokenService installed"), std::string::npos);
  }
  // Neither attempt got as far as an upgrade request.
  EXPECT_TRUE(server.upgrades().empty());
}

}  // namespace
}  // namespace qv::v2
