// LeanQuicClient through the real library against the fake server's QUIC
// listener on loopback.
#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <vector>

#include "base/qt_poster.h"
#include "fake_server/fake_server.h"
#include "lean/lean_alloc.h"
#include "lean/lean_exception.h"
#include "lean/lean_library.h"
#include "lean/quic/lean_quic_client.h"
#include "lean/quic/lean_quic_config.h"
#include "proto_v2/any_message.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"

namespace qv::lean {
namespace {

using tools::FakeHello;
using tools::FakeServer;
using namespace std::chrono_literals;

// The caller picks the sequence number; the tests number each stream on its own, so main and
// safety both start at 1.
LeanBytes encode(const proto::Message& m, uint32_t seq) {
  return proto::encodeFrame(m, seq);
}

// One server, one library handle and one event log per test. QUIC starts separately from the
// server so that a test can first set the ALPN, the scripted hello or the accepted tokens. The
// listener in connect captures this, so a harness must stay where it was built.
struct Harness {
  Harness() : server(FakeServer::Mode::v2) { EXPECT_TRUE(server.start()); }
  void startQuic() { EXPECT_TRUE(server.startQuic()); }

  std::unique_ptr<LeanQuicClient> connect(std::optional<std::string> pin) {
    LeanQuicConfig config("127.0.0.1", server.quicPort(), "member-token", std::move(pin),
                          "client-1", QuicAuthKind::member, "session-token-1");
    auto client = lib->createQuicClient(config, poster);
    sub = client->events().listen([this](const LeanQuicEvent& e) { events.push_back(e); });
    return client;
  }
  // Returns the first logged event of the type, or null. The pointer leads into events, and a
  // later push_back can move the storage, so use it before waiting again.
  template <class T>
  const T* find() const {
    for (const auto& e : events)
      if (const T* t = std::get_if<T>(&e)) return t;
    return nullptr;
  }
  // The log is never cleared, so this succeeds at once when such an event has already come; it
  // cannot wait for a second one of the same type.
  template <class T>
  bool waitFor(int ms = 5000) {
    return FakeServer::waitUntil([this] { return find<T>() != nullptr; }, ms);
  }
  // Takes the position in the event variant, not a type. The tests use index 2 to count received
  // frames.
  size_t count(size_t index) const {
    size_t n = 0;
    for (const auto& e : events) n += e.index() == index;
    return n;
  }

  // Members are destroyed in reverse order: the subscription goes before the event list its
  // listener appends to, and the server goes last.
  FakeServer server;
  std::shared_ptr<LeanLibrary> lib = LeanLibrary::open(QV_LEAN_LIB_PATH);
  base::QtPoster poster;
  std::vector<LeanQuicEvent> events;
  base::Subscription sub;
};

TEST(LeanQuicClient, IsWelcomedAndCarriesFramesOnBothStreamsAndDatagramsBothWays) {
  Harness h;
  h.startQuic();
  auto client = h.connect(h.server.pin().toStdString());
  // Waits for the last event of the opening sequence. The connected and welcome events are then
  // looked up without another wait, so they must have been logged by this point.
  ASSERT_TRUE(h.waitFor<QuicSafetyOpen>());
  ASSERT_NE(h.find<QuicConnected>(), nullptr);
  const QuicWelcome* welcome = h.find<QuicWelcome>();
  ASSERT_NE(welcome, nullptr);
  // The welcome event holds raw bytes. They are split into frames and parsed here, so a missing or
  // repeated welcome fails the count.
  int welcomes = 0;
  for (const proto::Frame& f :
       proto::frames(proto::Bytes::copyOf(std::span<const uint8_t>(welcome->frame))))
    welcomes += proto::parseFrame(f).is<proto::SysWelcome>();
  EXPECT_EQ(welcomes, 1);
  const tools::FakeCarrier& carrier = h.server.carriers().back();
  ASSERT_TRUE(carrier.hello);
  EXPECT_EQ(carrier.hello->credential.toString(), "member-token");
  EXPECT_EQ(h.server.upgrades().back().header("x-app-session-token"), "session-token-1");

  tools::FakeSession* session = h.server.session();
  ASSERT_NE(session, nullptr);
  proto::SysPing ping;
  ping.value = 7;
  client->sendMain(encode(ping, 1));
  proto::SafetyGetMe getMe;
  client->sendSafety(encode(getMe, 1));
  // Frames of both streams land in the one received list, so two entries are needed before either
  // send is checked.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return session->received().size() >= 2; }));
  EXPECT_TRUE(session->received()[0].message.is<proto::SysPing>());

  ping.value = 8;
  EXPECT_TRUE(session->send(ping));
  EXPECT_TRUE(session->sendSafety(ping));
  // The pong, the sys.ok of the request, and the two pushes.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return h.count(2) >= 4; }));

  std::vector<LeanBytes> got;
  // The listener copies each datagram into got, so the comparison below does not depend on the
  // buffer it was delivered in.
  auto dgSub = client->datagrams().subscribe([&](const LeanBytes& d) { got.push_back(d); });
  EXPECT_TRUE(client->sendDatagram(LeanBytes{1, 2, 3}));
  ASSERT_TRUE(FakeServer::waitUntil([&] { return !session->datagrams().empty(); }));
  EXPECT_EQ(session->datagrams()[0], QByteArray("\x01\x02\x03", 3));
  EXPECT_TRUE(session->sendDatagram("back"));
  ASSERT_TRUE(FakeServer::waitUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], (LeanBytes{'b', 'a', 'c', 'k'}));

  const LeanQuicStats stats = client->stats();
  EXPECT_EQ(stats.state, 2u);
  EXPECT_GT(stats.maxDatagramSize, 1000u);
  EXPECT_TRUE(stats.rtt.has_value());
  EXPECT_FALSE(client->isClosed());

  // The reason ends in the two UTF-8 bytes of é, so close is exercised with text outside ASCII.
  // The code 4000 must appear on both sides: in the client's closed event and in the server's
  // record of the client's close.
  client->close(4000, 20ms, "bye \xc3\xa9");
  ASSERT_TRUE(h.waitFor<QuicClosed>());
  EXPECT_EQ(h.find<QuicClosed>()->code, 4000u);
  ASSERT_TRUE(h.server.waitUntilAllClosed());
  EXPECT_EQ(h.server.carriers().back().clientCloseCode, 4000);
  EXPECT_TRUE(client->isClosed());
  // A closed client that is not yet disposed must throw on a send rather than drop the frame
  // silently.
  EXPECT_THROW(client->sendMain(LeanBytes{1}), LeanException);
  client->dispose();
}

TEST(LeanQuicClient, FailuresAndRefusalsArriveAsEvents) {
  // Each row sets either failure or closed, and that choice decides which event the loop waits
  // for. A row without pinned passes no pin at all, so its goodPin has no effect on the
  // connection.
  struct Case {
    const char* name;
    bool pinned;
    bool goodPin;
    std::vector<std::string> alpn;
    std::optional<FakeHello> hello;
    std::optional<QuicFailKind> failure;
    std::optional<uint32_t> closed;
  };
  const Case cases[] = {
      {"pin mismatch", true, false, {"qv-v2q/1"}, {}, QuicFailKind::pin, {}},
      {"self-signed without pin", false, false, {"qv-v2q/1"}, {}, QuicFailKind::handshake, {}},
      {"wrong ALPN", true, true, {"qv-v2q/0"}, {}, QuicFailKind::alpn, {}},
      {"refused hello", true, true, {"qv-v2q/1"}, FakeHello::refuse(4401), {}, 4401u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Both settings go in before the listener starts, so the first connection already meets them.
    h.server.setQuicAlpn(c.alpn);
    if (c.hello) h.server.scriptHello(*c.hello);
    h.startQuic();
    // The wrong pin keeps the shape of a real one: 32 digest bytes are 256 bits, which take 43
    // characters in unpadded base64. The row can then fail on the comparison and not on the
    // format.
    const std::string pin =
        c.goodPin ? h.server.pin().toStdString() : "sha256:" + std::string(43, 'A');
    auto client = h.connect(c.pinned ? std::optional(pin) : std::nullopt);
    // A connection that never comes up ends in QuicFailed with a kind. A refused hello happens on
    // a working connection, so it ends in QuicClosed with the server's code, here 4401.
    if (c.failure) {
      ASSERT_TRUE(h.waitFor<QuicFailed>());
      EXPECT_EQ(h.find<QuicFailed>()->kind, *c.failure);
    } else {
      ASSERT_TRUE(h.waitFor<QuicClosed>());
      EXPECT_EQ(h.find<QuicClosed>()->code, *c.closed);
    }
    // No row may get as far as a welcome, and the client must count as closed by itself, before
    // dispose is called.
    EXPECT_EQ(h.find<QuicWelcome>(), nullptr);
    EXPECT_TRUE(client->isClosed());
    client->dispose();
  }
}

TEST(LeanQuicClient, SeesTheFakeServersFaults) {
  {
    SCOPED_TRACE("no welcome");
    Harness h;
    h.server.scriptHello(FakeHello::ignore());
    h.startQuic();
    auto client = h.connect(h.server.pin().toStdString());
    ASSERT_TRUE(h.waitFor<QuicConnected>());
    // The connection is up but the hello goes unanswered, so this wait is meant to run out after
    // 300 ms.
    EXPECT_FALSE(h.waitFor<QuicWelcome>(300));
    EXPECT_THROW(client->sendSafety(LeanBytes{1}), LeanException);  // no safety stream yet
    client->dispose();
  }
  {
    SCOPED_TRACE("session token refused");
    Harness h;
    // The harness sends session-token-1, so a server that takes only "other" refuses it. The
    // client sees the same 4401 as for a refused hello.
    h.server.setAcceptedTokens([](const QByteArray& t) { return t == "other"; });
    h.startQuic();
    auto client = h.connect(h.server.pin().toStdString());
    ASSERT_TRUE(h.waitFor<QuicClosed>());
    EXPECT_EQ(h.find<QuicClosed>()->code, 4401u);
    client->dispose();
  }
  {
    SCOPED_TRACE("safety reset, datagrams stopped, close mid-frame");
    Harness h;
    h.startQuic();
    auto client = h.connect(h.server.pin().toStdString());
    ASSERT_TRUE(h.waitFor<QuicSafetyOpen>());
    tools::FakeSession* session = h.server.session();
    // The client's event does not show that the server has its end of the safety stream yet, so
    // wait for that too before resetting it.
    ASSERT_TRUE(FakeServer::waitUntil([&] { return session->safetyOpen(); }));
    session->resetSafety();
    ASSERT_TRUE(h.waitFor<QuicSafetyLost>());
    // A plain EXPECT_THROW could not look at the status, which must say that the safety stream is
    // down. The connection itself lives on, as the datagram and close checks below rely on.
    try {
      client->sendSafety(LeanBytes{1});
      ADD_FAILURE() << "sent";
    } catch (const LeanException& e) {
      EXPECT_EQ(e.status(), LeanStatus::controlChannelDown);
    }
    // With datagrams off at the server, the client's send still returns true, so true does not
    // mean delivered. The server's own send returns false.
    h.server.setQuicDatagrams(false);
    EXPECT_TRUE(client->sendDatagram(LeanBytes{1}));
    EXPECT_FALSE(session->sendDatagram("x"));
    // A condition that never holds turns waitUntil into a fixed pause, here 100 ms in which a
    // stray datagram could still turn up.
    FakeServer::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(session->datagrams().empty());
    const size_t frames = h.count(2);
    proto::SysPing ping;
    session->closeMidFrame(ping, 4000);
    ASSERT_TRUE(h.waitFor<QuicClosed>());
    EXPECT_EQ(h.find<QuicClosed>()->code, 4000u);
    EXPECT_EQ(h.count(2), frames);  // the half frame never arrives
    client->dispose();
  }
}

TEST(LeanQuicClient, KeepsItsSizeLimitsAndTheDatagramBudget) {
  Harness h;
  h.startQuic();
  auto client = h.connect(h.server.pin().toStdString());
  ASSERT_TRUE(h.waitFor<QuicSafetyOpen>());
  // 70,000 bytes is the largest message accepted and 70,001 the first refused. The main stream is
  // tested on both sides of the limit, the safety stream just above it.
  EXPECT_NO_THROW(client->sendMain(LeanBytes(70000, 0)));
  try {
    client->sendMain(LeanBytes(70001, 0));
    ADD_FAILURE() << "sent";
  } catch (const LeanException& e) {
    EXPECT_EQ(e.status(), LeanStatus::tooLarge);
    EXPECT_EQ(e.operation(), "sendMain");
    EXPECT_FALSE(e.code());
  }
  EXPECT_THROW(client->sendSafety(LeanBytes(70001, 0)), LeanException);
  // 1,500 bytes reach the library, which cannot fit them in a packet now.
  EXPECT_FALSE(client->sendDatagram(LeanBytes(1500, 0)));
  // One byte more changes the kind of failure: 1,500 bytes give false, 1,501 throw tooLarge.
  try {
    client->sendDatagram(LeanBytes(1501, 0));
    ADD_FAILURE() << "sent";
  } catch (const LeanException& e) {
    EXPECT_EQ(e.status(), LeanStatus::tooLarge);
    EXPECT_FALSE(e.code());
  }
  client->dispose();
}

// Of 5,000 numbered datagrams, the first drain hands over 4,096. The other 904, less any lost on
// the way, stay held until a new arrival sets off the next drain.
TEST(LeanQuicClient, DeliversAtMost4096DatagramsPerDrainThroughTheView) {
  Harness h;
  h.startQuic();
  auto client = h.connect(h.server.pin().toStdString());
  ASSERT_TRUE(h.waitFor<QuicSafetyOpen>());
  tools::FakeSession* session = h.server.session();
  // In steps, so that no burst overflows a socket buffer.
  for (int i = 0; i < 5000; ++i) {
    session->sendDatagram(QByteArray::number(i));
    if (i % 250 == 249) FakeServer::waitUntil([] { return false; }, 20);
  }
  // Without a listener or a view they stay in the library.
  FakeServer::waitUntil([] { return false; }, 500);
  size_t seen = 0;
  std::vector<const uint8_t*> buffers;
  std::string last;
  // The bytes are copied into last because the view is reused. An address is recorded only when it
  // differs from the previous one, so a single entry means that every datagram came at the same
  // address.
  client->setOnDatagramView([&](std::span<const uint8_t> d) {
    ++seen;
    last.assign(reinterpret_cast<const char*>(d.data()), d.size());
    if (buffers.empty() || buffers.back() != d.data()) buffers.push_back(d.data());
  });
  FakeServer::waitUntil([&] { return seen > 0; }, 2000);
  // Gives a second drain time to show itself; the count must stay at 4,096 until something new
  // arrives.
  FakeServer::waitUntil([] { return false; }, 100);
  EXPECT_EQ(seen, 4096u);
  EXPECT_EQ(buffers.size(), 1u);  // one reused view
  // The next notification brings the rest. A loaded machine can lose a few
  // loopback datagrams before the library sees them, so the count of the rest
  // is not fixed, and the trigger itself is sent again if it was lost.
  bool arrived = false;
  for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
    session->sendDatagram("one more");
    arrived = FakeServer::waitUntil([&] { return last == "one more"; }, 2000);
  }
  ASSERT_TRUE(arrived) << seen;
  EXPECT_GT(seen, 4097u);  // held ones came before the trigger
  // The upper bound is the 5,000 numbered datagrams plus at most five triggers.
  EXPECT_LE(seen, 5005u);
  client->dispose();
}

TEST(LeanQuicClient, AfterDisposeRefusesEverythingAndIgnoresLateNotifications) {
  Harness h;
  h.startQuic();
  // Taken before the client exists, so whatever the connection allocates must be given back by
  // dispose for the counts to match.
  const size_t blocks = CountingAllocator::count();
  auto client = h.connect(h.server.pin().toStdString());
  ASSERT_TRUE(h.waitFor<QuicSafetyOpen>());
  tools::FakeSession* session = h.server.session();
  // Nothing waits after these sends, so dispose can run while datagrams are still under way.
  for (int i = 0; i < 50; ++i) session->sendDatagram("late");
  client->dispose();
  // A second dispose must do nothing, neither throw nor free a block twice.
  client->dispose();
  EXPECT_EQ(CountingAllocator::count(), blocks);
  EXPECT_TRUE(client->isClosed());
  try {
    client->sendMain(LeanBytes{1});
    ADD_FAILURE() << "sent";
  } catch (const LeanException& e) {
    // After dispose the status is invalidHandle and there is no code, so callers can tell this
    // from a refusal that carries one.
    EXPECT_EQ(e.status(), LeanStatus::invalidHandle);
    EXPECT_EQ(e.operation(), "sendMain");
    EXPECT_FALSE(e.code());
  }
  EXPECT_THROW(client->stats(), LeanException);
  FakeServer::waitUntil([] { return false; }, 100);  // posts that were on their way
  // The object goes away after its dispose, and the pause that follows lets any remaining post run
  // without it.
  client.reset();
  FakeServer::waitUntil([] { return false; }, 50);
}

TEST(LeanQuicClient, DroppedWithoutDisposeIsFinalisedByTheLibrary) {
  Harness h;
  h.startQuic();
  const size_t blocks = CountingAllocator::count();
  {
    auto client = h.connect(h.server.pin().toStdString());
    ASSERT_TRUE(h.waitFor<QuicConnected>());
  }
  // Compared straight after the scope ends, with no wait, so destroying the client must free its
  // blocks before the destructor returns.
  EXPECT_EQ(CountingAllocator::count(), blocks);
  FakeServer::waitUntil([] { return false; }, 100);
}

}  // namespace
}  // namespace qv::lean
