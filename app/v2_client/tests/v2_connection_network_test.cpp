// The server connection over loopback WebSocket (plain and TLS) against the
// fake community server, on the Qt event loop and real time.
#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <memory>
#include <random>
#include <set>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "fake_server/fake_server.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/sys.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::v2 {
namespace {

using testing::capture;

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using tools::FakeAcks;
using tools::FakeClose;
using tools::FakeHello;
using tools::FakeReply;
using tools::FakeRequest;
using tools::FakeServer;

// rid 0 suits a plain send(), where no answer is awaited; callers of call() pass the rid they were
// given.
proto::CtlGetRoster roster(uint32_t rid = 0) {
  proto::CtlGetRoster m;
  m.roomRef = 3;
  m.rid = rid;
  return m;
}

// n identifies the push: the fixture records rosterGen, so tests read loss, order and repeats
// straight from the numbers.
proto::CtlRosterGen event(uint32_t n) {
  proto::CtlRosterGen m;
  m.roomRef = 3;
  m.rosterGen = n;
  return m;
}

// False means that the time ran out before done() turned true, so a caller that depends on the
// condition has to check the result.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  return FakeServer::waitUntil(done, ms);
}

// Connects a real client to a FakeServer in the same process; the parameter chooses TLS when true.
// Tests look at both ends: server.carriers() and server.sessions() show what arrived, while states
// and events show what the client published.
class NetworkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    credentials.token = "member-token";
    endpoint = base(server);
  }
  // conn is null when a test has closed it itself. Otherwise the close is waited for here, since
  // it needs the event loop to finish.
  void TearDown() override {
    if (conn) {
      auto closing = capture(conn->close());
      waitUntil([&] { return closing->done; });
      conn.reset();
    }
    // Carriers still closing finish their handshake before the loop goes.
    server.waitUntilAllClosed();
  }

  // Takes only the port from the server's own URL, and sets a pin only for wss.
  V2Endpoint base(const FakeServer& s) const {
    V2Endpoint e;
    const QUrl ws = tls() ? s.wssUrl() : s.wsUrl();
    e.url = QUrl(QString(tls() ? "wss" : "ws") + "://127.0.0.1:" + QString::number(ws.port()));
    if (tls()) e.pin = s.pin();
    return e;
  }
  bool tls() const { return GetParam(); }

  // Replaces conn and its subscriptions but does not clear states and events, so a test that
  // connects in a loop also sees the entries of earlier rounds. The reference is good until conn
  // is reset or made again.
  V2Connection& make() {
    V2ConnectionConfig config;
    config.credentials = &credentials;
    config.clientId = [] { return QString("client-1"); };
    config.endpoint = [this] { return endpoint; };
    config.scheduler = &scheduler;
    config.clock = &clock;
    conn = std::make_unique<V2Connection>(std::move(config));
    stateSub = conn->states().subscribe([this](const V2State& s) { states.push_back(s); });
    // Only CtlRosterGen is recorded, so events holds the numbers of the server's pushes in the
    // order they were published.
    messageSub = conn->messages().subscribe([this](const proto::AnyMessage& m) {
      if (const auto* e = m.as<proto::CtlRosterGen>()) events.push_back(e->rosterGen);
    });
    return *conn;
  }
  // A failing ASSERT leaves only this helper: the calling test goes on after it.
  void connectReady() {
    auto out = capture(make().connect());
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
  }
  bool waitReady(int ms = 5000) {
    return waitUntil([&] { return conn->isReady(); }, ms);
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  // Built from clock and scheduler, so it has to follow them; standing before conn, it is
  // destroyed after it.
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  app::testing::FakeCredentials credentials;
  V2Endpoint endpoint;
  std::unique_ptr<V2Connection> conn;
  std::vector<V2State> states;
  std::vector<uint32_t> events;
  base::Subscription stateSub, messageSub;
};

TEST_P(NetworkTest, ConnectsThroughAFailingFirstCandidate) {
  // Nothing listens on the first candidate.
  V2Endpoint e = endpoint;
  // The working address becomes the second candidate. The server then sees exactly one carrier,
  // because the failed dial went to another port.
  e.alternates = {e.url};
  e.url = QUrl(QString(tls() ? "wss" : "ws") + "://127.0.0.1:1");
  endpoint = e;
  connectReady();
  ASSERT_EQ(server.carriers().size(), 1u);
  ASSERT_TRUE(server.carriers()[0].hello);
  EXPECT_EQ(server.carriers()[0].hello->credential.text(), "member-token");
}

// Takes one connection through a retried request, a silent one and a refused one.
TEST_P(NetworkTest, RequestsAnswersErrorsRetryAndTimeout) {
  int attempts = 0;
  server.handle<proto::CtlGetRoster>([&](FakeRequest& r) {
    ++attempts;
    // Room 9 is the cue for silence: that call gets no reply and runs into its own 300 ms limit.
    if (r.message.as<proto::CtlGetRoster>()->roomRef == 9) return FakeReply::none();
    // The error names a retry after 200 ms. The connection repeats the request by itself, so the
    // caller sees only the second answer.
    if (attempts == 1) return FakeReply::error(4290, "busy", "later", 200);
    proto::CtlRoomOk ok;
    return FakeReply::message(ok);
  });
  connectReady();
  auto answered = capture(conn->call([](uint32_t rid) { return proto::AnyMessage(roster(rid)); }));
  ASSERT_TRUE(waitUntil([&] { return answered->done; }));
  EXPECT_EQ(attempts, 2);  // the first answer asked for a retry
  ASSERT_TRUE(answered->value);
  EXPECT_TRUE(answered->value->is<proto::CtlRoomOk>());

  auto silent = capture(conn->call(
      [](uint32_t rid) {
        auto m = roster(rid);
        m.roomRef = 9;
        return proto::AnyMessage(m);
      },
      300ms));
  ASSERT_TRUE(waitUntil([&] { return silent->done; }));
  EXPECT_TRUE(silent->errorAs<V2RequestError>()->isTimeout());

  // Takes the place of the first handler. This error names no retry time and reaches the caller
  // with its code and key.
  server.handle<proto::CtlGetRoster>(
      [](FakeRequest&) { return FakeReply::error(4040, "not_found", "no room"); });
  auto refused = capture(conn->call([](uint32_t rid) { return proto::AnyMessage(roster(rid)); }));
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  auto error = refused->errorAs<V2RequestError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 4040);
  EXPECT_EQ(error->key, "not_found");
}

// A drop takes the carrier but leaves the server's session, so the pointer stays usable. One
// session with at least two carriers shows a resume and not a new start.
TEST_P(NetworkTest, ReplayResumesWithTheServersUnacknowledgedFrames) {
  connectReady();
  tools::FakeSession* session = server.session();
  session->send(event(1));
  ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
  session->drop();
  // Sent while no carrier is bound: the server keeps them for the resume.
  session->send(event(2));
  session->send(event(3));
  ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(server.sessions().size(), 1u);
  ASSERT_GE(server.carriers().size(), 2u);
  const auto& hello = server.carriers().back().hello;
  ASSERT_TRUE(hello && hello->resume);
  EXPECT_EQ(hello->resume->received.size(), 13u);
  // Coming back by a resume does not count as the first time the connection is ready.
  EXPECT_FALSE(std::get<V2Ready>(conn->state()).first);
}

// The server acknowledges nothing, so five sent frames stay unacknowledged on the client. A fresh
// or soft welcome has to forget them and number from 0 again, where a replay would carry them
// over.
TEST_P(NetworkTest, FreshAndSoftWelcomesStartTheChannelsOver) {
  for (auto mode : {proto::ResumeMode::fresh, proto::ResumeMode::soft}) {
    connectReady();
    server.setAcks(FakeAcks::never());
    for (int i = 0; i < 5; ++i) conn->send(roster());
    ASSERT_TRUE(waitUntil([&] { return server.session()->rxSeq(1) == 5; }));
    EXPECT_EQ(conn->channels().unackedCount(1), 5u);
    server.scriptHello(FakeHello::welcome(mode));
    const size_t before = server.carriers().size();
    server.session()->drop();
    // isReady() alone could still be true from before the client noticed the drop, so a further
    // carrier that was welcomed is required as well.
    ASSERT_TRUE(waitUntil([&] {
      return server.carriers().size() > before && server.carriers().back().welcomed &&
             conn->isReady();
    }));
    EXPECT_EQ(conn->channels().unackedCount(1), 0u);
    EXPECT_EQ(conn->channels().txSeq(1), 0u);
    auto closing = capture(conn->close());
    waitUntil([&] { return closing->done; });
    conn.reset();
    // The server serves both rounds, so the next one must not start with acknowledgements switched
    // off.
    server.setAcks(FakeAcks{});
  }
}

// The repeated frame keeps its sequence number and is not published again. skipSeq() then leaves a
// hole in front of event 3: the client closes with 4432, and event 3 is not published, as it
// arrived behind the gap.
TEST_P(NetworkTest, DuplicatesAreDroppedAndAGapStartsAFreshSession) {
  connectReady();
  tools::FakeSession* first = server.session();
  first->send(event(1));
  first->duplicateLast(1);
  first->send(event(2));
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  first->skipSeq(1);
  first->send(event(3));
  ASSERT_TRUE(waitUntil([&] { return server.sessions().size() == 2 && conn->isReady(); }));
  EXPECT_EQ(server.carriers()[0].clientCloseCode, std::optional<int>(4432));
  EXPECT_FALSE(server.carriers().back().hello->resume);  // the token went with the gap
  EXPECT_EQ(events, (std::vector<uint32_t>{1, 2}));
}

TEST_P(NetworkTest, AcknowledgementsAtTheSixteenthFrameAndOnTheTimer) {
  connectReady();
  tools::FakeSession* session = server.session();
  // Lists the sequence numbers of the channel 1 acknowledgements on the newest carrier, in order
  // of arrival.
  auto acks = [&] {
    std::vector<uint32_t> seqs;
    for (const auto& f : server.carriers().back().received) {
      if (const auto* a = f.message.as<proto::SysAck>(); a && a->channel == 1) {
        seqs.push_back(a->seq);
      }
    }
    return seqs;
  };
  // An acknowledgement covers everything up to its number, so the single one with 16 clears all
  // sixteen frames.
  for (uint32_t i = 1; i <= 16; ++i) session->send(event(i));
  ASSERT_TRUE(waitUntil([&] { return session->unackedCount(1) == 0; }));
  EXPECT_EQ(acks(), std::vector<uint32_t>{16});  // one, at the sixteenth frame
  session->send(event(17));
  // Meant to time out: a lone frame must not be acknowledged within 100 ms. The next wait gives
  // the timer another second.
  EXPECT_FALSE(waitUntil([&] { return session->unackedCount(1) == 0; }, 100));
  EXPECT_TRUE(waitUntil([&] { return session->unackedCount(1) == 0; }, 1000));
  EXPECT_EQ(acks(), (std::vector<uint32_t>{16, 17}));
}

// At most 256 frames may be unacknowledged. Of 300 sent, the other 44 wait in the backlog, and
// send() still returns true for them. One acknowledgement opens the window and the rest follows.
TEST_P(NetworkTest, WindowAndBacklogFollowTheServersAcknowledgements) {
  server.setAcks(FakeAcks::never());
  connectReady();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(conn->send(roster()));
  EXPECT_EQ(conn->channels().backlogSize(1), 44u);
  ASSERT_TRUE(waitUntil([&] { return server.session()->rxSeq(1) == 256; }));
  server.session()->ackNow();
  ASSERT_TRUE(waitUntil([&] { return server.session()->rxSeq(1) == 300; }));
  EXPECT_EQ(conn->channels().backlogSize(1), 0u);
}

// The client leaves by itself after the announced 300 ms, closing with 1012, and is ready again on
// a second carrier.
TEST_P(NetworkTest, DrainingLeavesAndComesBack) {
  connectReady();
  server.session()->draining(300);
  ASSERT_TRUE(waitUntil([&] { return server.carriers().size() == 2 && conn->isReady(); }));
  EXPECT_EQ(server.carriers()[0].clientCloseCode, std::optional<int>(1012));
  bool sawDraining = false;
  for (const auto& s : states) {
    // Each V2Reconnecting overwrites the flag, so the last one decides.
    if (const auto* r = std::get_if<V2Reconnecting>(&s)) sawDraining = r->draining;
  }
  EXPECT_TRUE(sawDraining);
}

TEST_P(NetworkTest, ServerClosesMapToFailures) {
  struct Case {
    uint16_t code;
    std::string reason;
    std::optional<V2FailureKind> terminal;  // none: reconnects
  };
  const Case cases[] = {
      {4403, "not_member", V2FailureKind::forbidden},
      {4426, "", V2FailureKind::unsupportedVersion},
      {4430, "", std::nullopt},
      {1000, "", std::nullopt},
  };
  for (const Case& c : cases) {
    connectReady();
    // The server also keeps the carriers of earlier cases, so a reconnect shows as growth over
    // this count. Being ready is not proof by itself, as it also holds before the close has
    // arrived.
    const size_t before = server.carriers().size();
    server.session()->close(FakeClose{c.code, c.reason, 0, true});
    if (c.terminal) {
      ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<V2Closed>(conn->state()); }));
      const auto& f = std::get<V2Closed>(conn->state()).failure;
      EXPECT_EQ(f.kind, *c.terminal);
      EXPECT_EQ(f.code, std::optional<int>(c.code));
    } else {
      ASSERT_TRUE(waitUntil([&] { return server.carriers().size() > before && conn->isReady(); }))
          << c.code;
    }
    // Also run where the server's close has already ended the connection, so close() has to
    // complete in that state too.
    auto closing = capture(conn->close());
    waitUntil([&] { return closing->done; });
    conn.reset();
  }
}

TEST_P(NetworkTest, KickedBeforeTheWelcomeIsATimedRefusal) {
  server.scriptHello(FakeHello::kicked(600000));
  // connectReady() would not do here, as it expects the connect to succeed.
  auto out = capture(make().connect());
  ASSERT_TRUE(waitUntil([&] { return out->done; }));
  auto f = out->errorAs<V2Failure>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, V2FailureKind::unauthorized);
  EXPECT_EQ(f->reason, "kicked");
  ASSERT_TRUE(f->untilMs);
  // Real time passes during the test, so the deadline is checked loosely: of the 600000 ms granted
  // more than 590000 must be left, which allows 10 s for the connect.
  EXPECT_GT(*f->untilMs, clock.nowMs() + 590000);
}

// Each NetworkTest runs twice, over plain sockets for false and TLS for true, and its name ends
// accordingly.
INSTANTIATE_TEST_SUITE_P(Carriers, NetworkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

// Many requests while the server drops the socket at random moments: each
// request ends exactly once, and sequenced frames in both directions arrive
// once each, in order, across the resumes.
class NetworkStressTest : public NetworkTest {};

// Three activities share the event loop: next() keeps up to 64 requests in flight, a timer pushes
// an event every 2 ms, and another drops the socket every 10 to 80 ms. When all requests have
// ended and the pushes have caught up, both directions are checked for loss, order and repeats.
TEST_P(NetworkStressTest, TenThousandRequestsThroughRandomDrops) {
  constexpr int kRequests = 10000;
  constexpr int kInFlight = 64;
  server.handle<proto::CtlGetRoster>([](FakeRequest&) {
    proto::CtlRoomOk ok;  // sequenced on channel 1: replayed after a resume
    return FakeReply::message(ok);
  });
  connectReady();

  // Counted per request, so one that never ended (0) and one that ended twice (2) both show up by
  // index.
  std::vector<int> ended(kRequests, 0);
  int answered = 0, failed = 0, issued = 0, finished = 0;
  std::function<void()> next;
  // A function with parameters and not a capturing lambda: a coroutine keeps its parameters in its
  // own frame, but not the captures of a lambda. The references point at locals of the test, so
  // they hold only while its body runs.
  struct Runner {
    static QCoro::Task<> one(V2Connection& c, int index, std::vector<int>& ended, int& answered,
                             int& failed, int& finished, std::function<void()>& next) {
      try {
        auto task = c.call(
            [index](uint32_t rid) {
              auto m = roster(rid);
              m.roomRef = static_cast<uint16_t>(index % 1000);
              return proto::AnyMessage(m);
            },
            30s);
        co_await std::move(task);
        ++answered;
      } catch (const V2RequestError&) {
        // A request may fail when the drops cost it its answer; what matters is that it ends. Any
        // other exception type would skip the counting below, and the wait for all requests would
        // run out.
        ++failed;
      }
      ended[static_cast<size_t>(index)] += 1;
      ++finished;
      // Each request that ends makes room for the next one.
      next();
    }
  };
  // A fast machine could answer every request before the server has dropped
  // the socket a few times, so each sixth of the requests waits for a drop.
  constexpr int kPerDrop = kRequests / 6;
  // 10000 / 6 is 1666, so at most 1666 requests go out before the first drop and 9996 after the
  // fifth. The last four need a sixth drop, which is why more than five can be demanded at the
  // end.
  int drops = 0;
  next = [&] {
    while (issued - finished < kInFlight && issued < kRequests && issued < (drops + 1) * kPerDrop) {
      // The index is taken before the request starts, so that a nested next() from a request that
      // ends at once cannot use it again.
      const int index = issued++;
      // The returned task is not kept: a QCoro task starts at once and runs on after its Task
      // object is gone.
      Runner::one(*conn, index, ended, answered, failed, finished, next);
    }
  };
  next();

  // Server pushes interleaved with the requests, and drops at random.
  std::mt19937 rng(11);
  uint32_t pushed = 0;
  QTimer pusher;
  QObject::connect(&pusher, &QTimer::timeout, [&] {
    // The number rises only with an actual send, so the pushes are 1, 2, 3 and so on without
    // holes. Pushes made while no socket is up are kept by the session.
    if (server.session()) server.session()->send(event(++pushed));
  });
  pusher.start(2);
  QTimer dropper;
  dropper.setSingleShot(true);
  QObject::connect(&dropper, &QTimer::timeout, [&] {
    // Only a session with a live socket is dropped, and only such a drop counts.
    if (auto* s = server.session(); s && s->connected()) {
      s->drop();
      ++drops;
      // A new drop raises the limit on issued requests. If all the earlier ones have ended, no
      // request is left to call next(), so it is called here.
      next();
    }
    // Started anew each time, so that each pause is drawn afresh.
    dropper.start(std::uniform_int_distribution<int>(10, 80)(rng));
  });
  dropper.start(20);

  ASSERT_TRUE(waitUntil([&] { return finished == kRequests; }, 240000))
      << finished << " of " << kRequests;
  // With no more drops the connection can settle, and with no more pushes the count stands still
  // for events to catch up with.
  dropper.stop();
  pusher.stop();
  ASSERT_TRUE(waitUntil([&] { return conn->isReady() && events.size() == pushed; }, 20000))
      << events.size() << " of " << pushed;

  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(ended[static_cast<size_t>(i)], 1) << i;
  EXPECT_EQ(answered + failed, kRequests);
  EXPECT_GT(drops, 5);
  // Server to client: every push once, in order.
  for (uint32_t i = 0; i < pushed; ++i) ASSERT_EQ(events[i], i + 1);
  // Client to server: each session saw a gap-free sequence without a frame twice.
  for (const auto& s : server.sessions()) {
    // Numbering belongs to a session, and the drops may lead to more than one, so gaps and repeats
    // are judged for each session by itself.
    EXPECT_TRUE(s->gaps().empty()) << "session " << s->number();
    std::set<uint32_t> seen;
    for (const auto& f : s->received()) {
      // After a resume the client may send again what the server already has; those frames are
      // marked duplicate and left out. A number that turns up twice without the mark is the
      // failure looked for.
      if (f.header.family != 1 || f.duplicate) continue;
      EXPECT_TRUE(seen.insert(f.header.seq).second) << f.header.seq;
    }
  }
  std::printf("drops %d, answered %d, failed %d, sessions %zu\n", drops, answered, failed,
              server.sessions().size());
}

// Runs over plain sockets only, so the name does not depend on the parameter.
INSTANTIATE_TEST_SUITE_P(Carriers, NetworkStressTest, ::testing::Values(false),
                         [](const auto&) { return "plain"; });

}  // namespace
}  // namespace qv::v2
