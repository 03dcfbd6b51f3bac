// The v2 fake server driven with raw frames over the real WebSocket carrier.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "fake_server/fake_server.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/registry.h"
#include "v2_client/io_v2_socket.h"
#include "v2_client/session_scope.h"
#include "v2_client/tokenless_session.h"

namespace qv::tools {
namespace {

using app::testing::awaitTask;
using proto::ResumeMode;

// Copies the encoded bytes into the QByteArray, since `v` is gone when this returns.
QByteArray encode(const proto::Message& m, uint32_t seq, uint16_t flags = 0) {
  const auto v = proto::encodeFrame(m, seq, flags);
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

proto::Bytes bytesOf(const QByteArray& q) {
  return proto::Bytes::copyOf(std::string_view(q.constData(), static_cast<size_t>(q.size())));
}

// One entry for each message the carrier delivered, in order of arrival, whether or not it could
// be parsed.
struct Got {
  QByteArray bytes;
  proto::Header header;
  proto::AnyMessage message;  // empty when it did not parse
  std::optional<proto::ProtoErrorKind> error;
};

// A client of raw frames: numbers what it sends per channel like the real
// one, keeps every message it receives.
struct RawClient {
  // Null until open() has connected; send(), sendSeq() and close() all use it unchecked.
  std::unique_ptr<v2::IoV2Socket> socket;
  std::vector<Got> got;
  bool ended = false;
  // The last sequence number sent on each of the 13 channels. send() increments before use, so the
  // first frame on a channel has number 1.
  uint32_t tx[13] = {};
  uint8_t maxVersion = 2;
  std::string credential = "member-token";

  // The callbacks capture `this`, so a RawClient must not move once it is open. That is why
  // welcomed() hands out a unique_ptr rather than a value.
  void open(const QUrl& url, std::optional<std::string> pin = std::nullopt) {
    socket = awaitTask(v2::IoV2SocketConnector::connect(url, std::move(pin)));
    socket->listen({[this](const QByteArray& m) { onMessage(m); }, [](const std::string&) {},
                    [this] { ended = true; }});
  }
  // Two levels of catch tell the failures apart by what is left in the entry. If the bytes cannot
  // be split, the outer catch records the error and no header is stored for the part that failed.
  // If one frame cannot be parsed, its header was already stored, so a test can still check its
  // type and sequence. The entry is kept in every one of these cases.
  void onMessage(const QByteArray& m) {
    Got g;
    g.bytes = m;
    try {
      for (const auto& f : proto::frames(bytesOf(m))) {
        g.header = f.header;
        try {
          g.message = proto::parseFrame(f);
        } catch (const proto::ProtoException& e) {
          g.error = e.kind();
        }
      }
    } catch (const proto::ProtoException& e) {
      g.error = e.kind();
    }
    got.push_back(std::move(g));
  }
  // The channel is the message's family number, which is also the index into `tx`.
  void send(const proto::Message& m, uint16_t flags = 0) {
    const unsigned ch = m.info().family;
    socket->send(encode(m, ++tx[ch], flags));
  }
  // Leaves `tx` alone, so a test can repeat or skip numbers. A later send() on the same channel
  // goes on from the old count, not from `seq`.
  void sendSeq(const proto::Message& m, uint32_t seq) { socket->send(encode(m, seq)); }
  // A null token means no resume information at all; an unknown token still has to be non-null.
  // `received` is indexed by channel and padded with zeros to 13 entries, so {0, 2} claims two
  // frames on channel 1 and nothing elsewhere.
  void hello(const QByteArray& token = {}, std::vector<uint32_t> received = {}) {
    proto::SysHello h;
    h.minVersion = 2;
    h.maxVersion = maxVersion;
    h.appVersion = proto::ProtoStr::of("1.0.1+29");
    h.authKind = proto::AuthKind::member;
    h.credential = proto::ProtoStr::of(credential);
    if (!token.isNull()) {
      proto::ResumeInfo r;
      r.token = bytesOf(token);
      received.resize(13);
      for (uint32_t s : received) r.received.push_back(s);
      h.resume = r;
    }
    // Channel 0 starts over on each carrier, so the hello has sequence 1 even if this client sent
    // something before.
    tx[0] = 0;
    send(h);
  }
  // The pointers lead into `got`, which may reallocate when another message arrives. Fetch them
  // again after anything that runs the event loop, such as waitFor().
  template <class T>
  std::vector<const Got*> all() const {
    std::vector<const Got*> out;
    for (const auto& g : got) {
      if (g.message.is<T>()) out.push_back(&g);
    }
    return out;
  }
  // Null when no such message has come. The pointer has the same short life as those from all().
  template <class T>
  const T* first() const {
    auto a = all<T>();
    return a.empty() ? nullptr : a.front()->message.template as<T>();
  }
  // Counts from the start of the carrier, not from the call, so a test that waits repeatedly must
  // pass a running total.
  template <class T>
  bool waitFor(size_t n = 1, int ms = 5000) {
    return FakeServer::waitUntil([&] { return all<T>().size() >= n; }, ms);
  }
  // The socket is a parameter and not a capture because a coroutine's frame keeps its parameters,
  // while captures live in the lambda object.
  void close() {
    awaitTask([](v2::IoV2Socket* s) -> QCoro::Task<int> {
      co_await s->close(1000, {});
      co_return 0;
    }(socket.get()));
  }
};

// The sample push on channel 1. Only the generation varies, so frames sent in a row have different
// contents.
proto::CtlRosterGen rosterGen(uint32_t gen) {
  proto::CtlRosterGen m;
  m.roomRef = 3;
  m.rosterGen = gen;
  return m;
}

// A request with nothing but its id filled in; the answer carries the same id, which is how the
// tests match them up.
template <class T>
T request(uint32_t rid) {
  T m;
  m.rid = rid;
  return m;
}

// Members are destroyed in reverse order, so the server goes first, and `tokens` goes before the
// clock and scheduler it was given. Keep that order when adding members.
struct FakeServerTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start());
    if (qEnvironmentVariableIsSet("FAKE_SERVER_LOG")) {
      server.setLog([](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
    }
  }

  // A client that has been welcomed.
  std::unique_ptr<RawClient> welcomed(const QByteArray& token = {},
                                      std::vector<uint32_t> received = {}) {
    // A missing welcome is recorded as a failure, but the client is returned all the same, so
    // callers that read the welcome check the pointer first.
    auto c = std::make_unique<RawClient>();
    c->open(server.wsUrl());
    c->hello(token, std::move(received));
    EXPECT_TRUE(c->waitFor<proto::SysWelcome>());
    return c;
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
};

// The welcome is configured before the client connects, because its values are read from the one
// frame sent in answer to the hello.
TEST_F(FakeServerTest, WelcomeCarriesTheConfigurationAndPingsArePonged) {
  server.welcome().keepAliveMs = 7000;
  server.welcome().features = 5;
  server.welcome().primaryHost = "primary.example";
  server.welcome().hosts = {"a.example", "b.example"};
  server.welcome().accountUsername = "ada";
  auto c = welcomed();
  const auto* w = c->first<proto::SysWelcome>();
  ASSERT_TRUE(w);
  ASSERT_TRUE(server.session());
  const FakeSession& s = *server.session();
  EXPECT_EQ(w->resumeMode, ResumeMode::fresh);
  EXPECT_EQ(w->sessionNumber, s.number());
  EXPECT_EQ(QByteArray::fromStdString(std::string(w->resumeToken.begin(), w->resumeToken.end())),
            s.token());
  EXPECT_EQ(w->keepAliveMs, 7000u);
  EXPECT_EQ(w->features, 5u);
  EXPECT_EQ(w->primaryHost->toString(), "primary.example");
  ASSERT_EQ(w->hosts->size(), 2u);
  EXPECT_EQ(w->accountUsername->toString(), "ada");
  // One entry per channel.
  EXPECT_EQ(w->acked.size(), 13u);
  EXPECT_EQ(c->got.front().header.seq, 0u);

  proto::SysPing ping;
  ping.value = 42;
  c->send(ping);
  ASSERT_TRUE(c->waitFor<proto::SysPong>());
  EXPECT_EQ(c->first<proto::SysPong>()->value, 42u);

  server.setAnswerPings(false);
  c->send(ping);
  c->send(request<proto::SafetyGetAge>(1));  // answered, so the pong had its chance
  ASSERT_TRUE(c->waitFor<proto::SysOk>());
  EXPECT_EQ(c->all<proto::SysPong>().size(), 1u);
  EXPECT_EQ(server.carriers().front().hello->credential.toString(), "member-token");
  // Turning the answers off does not stop the server from recording pings: both are there, though
  // only one got a pong.
  EXPECT_EQ(s.receivedOf<proto::SysPing>().size(), 2u);
}

// Sends five requests whose ids differ from their order of sending, so each answer has to be
// matched by id. The handlers cover a typed answer, a delayed one, an error and silence; the fifth
// request has no handler.
TEST_F(FakeServerTest, RequestsAreAnsweredByTheirHandlers) {
  server.handle<proto::SafetyGetMe>([](FakeRequest&) {
    proto::SafetyMe me;
    me.termsAccepted = true;
    return FakeReply::message(me);
  });
  server.handle<proto::SafetyGetTerms>(
      [](FakeRequest&) { return FakeReply::message(proto::SysOk{}).after(150); });
  server.handle<proto::SafetyAcceptTerms>(
      [](FakeRequest&) { return FakeReply::error(4429, "busy", "Try later.", 1500); });
  server.handle<proto::SafetyReport>([](FakeRequest&) { return FakeReply::none(); });
  auto c = welcomed();
  c->send(request<proto::SafetyReport>(4));  // never answered
  c->send(request<proto::SafetyGetTerms>(2));
  c->send(request<proto::SafetyGetMe>(1));
  c->send(request<proto::SafetyAcceptTerms>(3));
  c->send(request<proto::SafetyGetBlocks>(5));  // no handler
  // The second sys.ok is the one delayed by 150, so once it is here the immediate answers have
  // arrived too.
  ASSERT_TRUE(c->waitFor<proto::SysOk>(2));

  ASSERT_TRUE(c->first<proto::SafetyMe>());
  // The handler left the id unset; the server copied it from the request.
  EXPECT_EQ(c->first<proto::SafetyMe>()->rid, 1u);
  EXPECT_TRUE(c->first<proto::SafetyMe>()->termsAccepted);
  const auto* e = c->first<proto::SysError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rid, 3u);
  EXPECT_EQ(e->code, 4429);
  EXPECT_EQ(e->key.toString(), "busy");
  EXPECT_EQ(e->retryAfterMs, 1500u);
  // The default sys.ok comes at once; the delayed wrong-type answer last.
  const auto oks = c->all<proto::SysOk>();
  EXPECT_EQ(oks[0]->message.as<proto::SysOk>()->rid, 5u);
  EXPECT_EQ(oks[1]->message.as<proto::SysOk>()->rid, 2u);
  EXPECT_EQ(oks[1], &c->got.back());
  // The safety answer is sequenced on its channel.
  EXPECT_EQ(c->all<proto::SafetyMe>().front()->header.seq, 1u);
  // A handler that answers nothing still leaves the request in the session's record.
  EXPECT_EQ(server.session()->receivedOf<proto::SafetyReport>().size(), 1u);
}

// First checks how odd sequence numbers are counted, with acknowledgements off, then runs each
// acknowledgement policy on the same connection.
TEST_F(FakeServerTest, InboundSequencesAreCheckedAndAcknowledged) {
  server.setAcks(FakeAcks::never());
  auto c = welcomed();
  // The second 2 is a duplicate and gets no answer, hence three sys.ok for four frames. The jump
  // from 2 to 4 is a gap, recorded as channel 5, expected 3, got 4, yet frame 4 is still accepted
  // and becomes the latest number.
  for (uint32_t seq : {1u, 2u, 2u, 4u}) c->sendSeq(request<proto::SafetyGetAge>(seq), seq);
  ASSERT_TRUE(c->waitFor<proto::SysOk>(3));
  const FakeSession& s = *server.session();
  EXPECT_EQ(s.duplicates(), 1);
  EXPECT_EQ(s.gaps(), (std::vector<FakeGap>{{5, 3, 4}}));
  EXPECT_EQ(s.rxSeq(5), 4u);
  EXPECT_EQ(s.receivedOf<proto::SafetyGetAge>().size(), 3u);
  // Index 3 because the hello is entry 0, followed by 1, 2 and the repeated 2. The carrier lists
  // duplicates, whereas receivedOf() leaves them out.
  EXPECT_TRUE(server.carriers().front().received[3].duplicate);
  EXPECT_TRUE(c->all<proto::SysAck>().empty());

  // The cases share one running sequence, so their order and frame counts fix the expected
  // numbers; adding or changing one shifts those after it.
  struct Case {
    const char* name;
    FakeAcks acks;
    int frames;
    uint16_t flags;
    std::vector<uint32_t> acked;  // the sequence of every sys.ack, in order
  };
  // Starts after the 4 sent above. "each" sends 5 to 7. "batched" sends 8 to 16 and is
  // acknowledged at 11 and 15, leaving 16 open. "ack now" sends 17, whose acknowledgement also
  // covers 16. "timer" sends 18 and 19, too few to fill a batch of 16, so one acknowledgement of
  // 19 comes from the delay.
  uint32_t next = 5;
  size_t oks = 3;
  for (const Case& k : {Case{"each", FakeAcks::eachFrame(), 3, 0, {5, 6, 7}},
                        Case{"batched", FakeAcks{4, 0, true}, 9, 0, {11, 15}},
                        Case{"ack now", FakeAcks{16, 0, true}, 1, proto::kFlagAckNow, {17}},
                        Case{"timer", FakeAcks{16, 100, true}, 2, 0, {19}}}) {
    SCOPED_TRACE(k.name);
    server.setAcks(k.acks);
    const size_t before = c->all<proto::SysAck>().size();
    for (int i = 0; i < k.frames; ++i) {
      // Written straight to the socket because `next`, not `tx`, numbers these frames.
      c->socket->send(encode(request<proto::SafetyGetAge>(0), next++, k.flags));
    }
    oks += k.frames;
    ASSERT_TRUE(c->waitFor<proto::SysOk>(oks));
    // The result is not checked here: if an acknowledgement is missing, the comparison of the
    // lists below fails and shows which.
    FakeServer::waitUntil([&] { return c->all<proto::SysAck>().size() >= before + k.acked.size(); },
                          1000);
    std::vector<uint32_t> acked;
    for (size_t i = before; i < c->all<proto::SysAck>().size(); ++i) {
      const auto* a = c->all<proto::SysAck>()[i]->message.as<proto::SysAck>();
      EXPECT_EQ(a->channel, 5);
      acked.push_back(a->seq);
    }
    EXPECT_EQ(acked, k.acked);
  }
}

// Each case builds a session with unacknowledged frames, closes its carrier and reconnects, then
// checks which session answers, what it says it received and what it resends.
TEST_F(FakeServerTest, ResumeModes) {
  struct Case {
    const char* name;
    std::optional<ResumeMode> forced;
    bool knownToken;
    ResumeMode mode;
    bool sameSession;
    bool replays;
  };
  for (const Case& k :
       {Case{"known token", std::nullopt, true, ResumeMode::replay, true, true},
        Case{"soft", ResumeMode::soft, true, ResumeMode::soft, true, false},
        Case{"fresh", ResumeMode::fresh, true, ResumeMode::fresh, false, false},
        Case{"unknown token", std::nullopt, false, ResumeMode::fresh, false, false}}) {
    SCOPED_TRACE(k.name);
    server.setAcks(FakeAcks::never());
    auto first = welcomed();
    FakeSession* s = server.session();
    // These get sequences 1 to 3 on channel 1. The client then acknowledges 1, so the server still
    // holds 2 and 3.
    for (uint32_t gen : {1u, 2u, 3u}) s->send(rosterGen(gen));
    first->send(request<proto::SafetyGetAge>(1));
    first->send(request<proto::SafetyGetAge>(2));
    ASSERT_TRUE(first->waitFor<proto::CtlRosterGen>(3));
    ASSERT_TRUE(first->waitFor<proto::SysOk>(2));
    proto::SysAck ack;
    ack.channel = 1;
    ack.seq = 1;
    first->send(ack);
    // The acknowledgement gets no answer, so the test watches the server's count drop from 3 to 2
    // before it closes the carrier.
    ASSERT_TRUE(FakeServer::waitUntil([&] { return s->unackedCount(1) == 2; }));
    first->close();
    const QByteArray third = first->all<proto::CtlRosterGen>()[2]->bytes;

    // A scripted answer is used for one hello only and overrides what the token alone would lead
    // to.
    if (k.forced) server.scriptHello(FakeHello::welcome(*k.forced));
    const QByteArray token = k.knownToken ? s->token() : QByteArray("not a token");
    // The client got frames 1 and 2 on channel 1: only 3 is resent.
    auto second = welcomed(token, {0, 2});
    const auto* w = second->first<proto::SysWelcome>();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->resumeMode, k.mode);
    EXPECT_EQ(server.session() == s, k.sameSession);
    EXPECT_EQ(w->sessionNumber, server.session()->number());
    // The two requests sent on channel 5 count only after a replay. A soft resume keeps the
    // session but starts its counts again from 0.
    EXPECT_EQ(w->acked[5], k.mode == ResumeMode::replay ? 2u : 0u);
    // The next request is then number 3 after a replay and 1 otherwise. Sending 1 after a replay
    // would be taken for a duplicate and never answered.
    second->tx[5] = w->acked[5];  // a real client numbers on from what it kept
    second->send(request<proto::SafetyGetAge>(9));
    ASSERT_TRUE(second->waitFor<proto::SysOk>());
    const auto resent = second->all<proto::CtlRosterGen>();
    if (k.replays) {
      ASSERT_EQ(resent.size(), 1u);
      EXPECT_EQ(resent[0]->bytes, third);  // same bytes, same sequence number
      EXPECT_EQ(resent[0]->header.seq, 3u);
      EXPECT_EQ(&second->got[1], resent[0]);  // right after the welcome
    } else {
      EXPECT_TRUE(resent.empty());
      // A soft resume also drops the frames that were waiting for an acknowledgement, instead of
      // resending them.
      EXPECT_EQ(server.session()->unackedCount(1), 0u);
    }
    second->close();
  }
  // One session per first carrier, and one more for fresh and unknown.
  EXPECT_EQ(server.sessions().size(), 6u);
}

// Each case runs one fault on a new session, so sequences on channel 1 start at 1 every time, and
// then checks what the client recorded.
TEST_F(FakeServerTest, FaultsOnAWelcomedCarrier) {
  struct Case {
    const char* name;
    std::function<void(FakeSession&)> fault;
    std::function<void(const RawClient&)> check;
  };
  const std::vector<Case> cases{
      {"gap",
       [](FakeSession& s) {
         s.send(rosterGen(1));
         // Uses up number 2 without sending anything, so the next frame is number 3.
         s.skipSeq(1);
         s.send(rosterGen(2));
       },
       [](const RawClient& c) {
         ASSERT_EQ(c.all<proto::CtlRosterGen>().size(), 2u);
         EXPECT_EQ(c.all<proto::CtlRosterGen>()[1]->header.seq, 3u);
       }},
      {"duplicate",
       [](FakeSession& s) {
         s.send(rosterGen(1));
         s.duplicateLast(1);
       },
       [](const RawClient& c) {
         ASSERT_EQ(c.all<proto::CtlRosterGen>().size(), 2u);
         EXPECT_EQ(c.all<proto::CtlRosterGen>()[0]->bytes, c.all<proto::CtlRosterGen>()[1]->bytes);
       }},
      {"unknown", [](FakeSession& s) { s.sendUnknown(1, 250); },
       [](const RawClient& c) {
         EXPECT_EQ(c.got.back().error, proto::ProtoErrorKind::unknownType);
         EXPECT_EQ(c.got.back().header.seq, 1u);  // sequenced, so it is parsed
       }},
      {"malformed", [](FakeSession& s) { s.sendMalformed(proto::CtlRosterGen::meta); },
       [](const RawClient& c) {
         ASSERT_TRUE(c.got.back().error);
         EXPECT_NE(c.got.back().error, proto::ProtoErrorKind::unknownType);
         EXPECT_EQ(c.got.back().header.type, proto::CtlRosterGen::meta.type);
       }},
      {"unsplittable", [](FakeSession& s) { s.sendBytes("\x01\x02\x03"); },
       [](const RawClient& c) {
         EXPECT_EQ(c.got.back().bytes, QByteArray("\x01\x02\x03"));
         EXPECT_TRUE(c.got.back().error);
       }},
      {"pushes",
       [](FakeSession& s) {
         s.flow(5, true);
         s.draining(3000);
         s.rotateToken();
       },
       [](const RawClient& c) {
         ASSERT_TRUE(c.first<proto::SysFlow>());
         EXPECT_EQ(c.first<proto::SysFlow>()->state, proto::FlowState::pause);
         ASSERT_TRUE(c.first<proto::SysDraining>());
         EXPECT_EQ(c.first<proto::SysDraining>()->reconnectInMs, 3000u);
         EXPECT_TRUE(c.first<proto::SysToken>());
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = welcomed();
    // Everything up to the welcome is already counted, so only what the fault sends can end the
    // wait below.
    const size_t before = c->got.size();
    k.fault(*server.session());
    // Every fault ends with something the client can see.
    ASSERT_TRUE(FakeServer::waitUntil([&] { return c->got.size() > before; }));
    // The predicate is always false, so this just runs the event loop for 50 ms. The wait above
    // ends at the first new message, but "gap" sends two and "pushes" three.
    FakeServer::waitUntil([] { return false; }, 50);
    k.check(*c);
    c->close();
  }
}

// Each case ends a carrier in one way, by a scripted hello, a rejected hello or an action after
// the welcome, and compares the close code and the last frames sent.
TEST_F(FakeServerTest, EndingsAndRefusals) {
  struct Case {
    const char* name;
    std::optional<FakeHello> hello;           // scripted for the hello
    std::function<void(FakeSession&)> after;  // or done after the welcome
    int closeCode;
    // Null here or in `errorKey` means that frame must not arrive at all, which is checked as
    // strictly as its contents.
    const char* sysClose;  // the sys.close reason, when one is sent
    const char* errorKey;  // the sys.error before it, when one is sent
    uint8_t maxVersion = 2;
    std::string credential = "member-token";
  };
  const std::vector<Case> cases{
      {"close", std::nullopt,
       [](FakeSession& s) {
         s.close({4403, "forbidden", 5000});
       },
       4403, "forbidden", nullptr},
      {"drop", std::nullopt, [](FakeSession& s) { s.drop(); }, 1006, nullptr, nullptr},
      {"kicked", FakeHello::kicked(600000), nullptr, 4401, nullptr, "kicked"},
      {"refused", FakeHello::refuse(4403, "banned"), nullptr, 4403, "banned", nullptr},
      {"old client", std::nullopt, nullptr, 4426, "", nullptr, 1},
      {"bad credential", std::nullopt, nullptr, 4401, "", nullptr, 2, "stale"},
  };
  // Stays in force for the rest of the test; the default "member-token" passes it.
  server.setCredentialCheck([](proto::AuthKind, const std::string& c) { return c != "stale"; });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.hello) server.scriptHello(*k.hello);
    RawClient c;
    c.maxVersion = k.maxVersion;
    c.credential = k.credential;
    c.open(server.wsUrl());
    c.hello();
    // Only these cases get a welcome, and session() must be the one just made before the action
    // runs on it.
    if (k.after) {
      ASSERT_TRUE(c.waitFor<proto::SysWelcome>());
      k.after(*server.session());
    }
    ASSERT_TRUE(FakeServer::waitUntil([&] { return c.ended; }));
    EXPECT_EQ(c.socket->closeCode(), k.closeCode);
    const auto* close = c.first<proto::SysClose>();
    EXPECT_EQ(close != nullptr, k.sysClose != nullptr);
    if (close && k.sysClose) {
      EXPECT_EQ(close->reason.toString(), k.sysClose);
      EXPECT_EQ(close->code, k.closeCode);
    }
    const auto* error = c.first<proto::SysError>();
    EXPECT_EQ(error != nullptr, k.errorKey != nullptr);
    if (error && k.errorKey) {
      EXPECT_EQ(error->key.toString(), k.errorKey);
      EXPECT_EQ(error->rid, 0u);
      // Fixed to the value of the "kicked" case, the only one with an `errorKey`; another such
      // case needs the same delay or a field of its own.
      EXPECT_EQ(error->retryAfterMs, 600000u);
    }
    // The server may notice the end later than the client, so this waits before the next case adds
    // a carrier.
    EXPECT_TRUE(FakeServer::waitUntil([&] { return !server.carriers().back().open; }));
  }

  // No welcome at all, and silence after one.
  server.scriptHello(FakeHello::ignore());
  RawClient quiet;
  quiet.open(server.wsUrl());
  quiet.hello();
  // Nothing is expected, so this normally takes the full 300 ms.
  EXPECT_FALSE(quiet.waitFor<proto::SysWelcome>(1, 300));
  EXPECT_TRUE(server.carriers().back().hello);

  auto c = welcomed();
  server.session()->setSilent(true);
  proto::SysPing ping;
  c->send(ping);
  c->send(request<proto::SafetyGetAge>(1));
  // The welcome is the one message already there; any second one would be an answer.
  EXPECT_FALSE(FakeServer::waitUntil([&] { return c->got.size() > 1; }, 500));
  // A silent session still reads and records what it is sent, it only stops answering.
  EXPECT_EQ(server.session()->receivedOf<proto::SafetyGetAge>().size(), 1u);
}

// Needs no server: the frame is filled in by hand and only its log line is checked. Ordinary text
// is shown in quotes, while the credential is replaced by its length, 19 for this one.
TEST(FakeServerDescribe, LinesNameTheMessageAndHideSecrets) {
  proto::SysHello h;
  h.credential = proto::ProtoStr::of("secret-member-token");
  h.appVersion = proto::ProtoStr::of("1.0");
  FakeFrame f;
  f.header.family = 0;
  f.header.type = 1;
  f.header.seq = 1;
  f.message = h;
  const std::string line = describeFrame(f);
  EXPECT_NE(line.find("sys.hello"), std::string::npos);
  EXPECT_NE(line.find("appVersion=\"1.0\""), std::string::npos);
  EXPECT_EQ(line.find("secret"), std::string::npos);
  EXPECT_NE(line.find("credential=<19 bytes>"), std::string::npos);
}

}  // namespace
}  // namespace qv::tools
