// The QUIC carrier over a scripted QUIC client: where frames go, what waits
// for the safety stream, how the client's events end the carrier.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "v2_client/quic/quic_v2_socket.h"
#include "v2_client/testing/fake_quic_client.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::v2 {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeQuicClient;
using testing::FakeQuicState;

// family, type, flags (little-endian), then padding to a frame's length.
Bytes frameOf(uint8_t family, uint16_t flags, uint8_t tag = 0) {
  // The tag lands at index 4, behind the header bytes, where the tests read it to tell which
  // frames arrived and in what order.
  return Bytes{family, 1, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), tag};
}

// The test and the fake client share one state object: pushing an event plays the library, and the
// state's lists show what the socket wrote. What the socket reports to its listener is kept in
// `received` and `ended`.
class QuicSocketTest : public ::testing::Test {
 protected:
  QuicSocketTest() {
    socket = std::make_unique<QuicV2Socket>(std::make_unique<FakeQuicClient>(state, &scheduler),
                                            scheduler);
    socket->listen(V2SocketEvents{[this](const QByteArray& f) { received.push_back(f); }, nullptr,
                                  [this] { ++ended; }});
  }
  // Both events are needed: until the welcome and the open safety stream have come, frames wait in
  // the socket's queues.
  void open() {
    state->push(lean::QuicWelcome{1, {0, 2}});
    state->push(lean::QuicSafetyOpen{});
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<FakeQuicState> state = std::make_shared<FakeQuicState>();
  // Declared after the scheduler it is built with, so it is destroyed before it.
  std::unique_ptr<QuicV2Socket> socket;
  std::vector<QByteArray> received;
  int ended = 0;
};

// Family 5 needs no flag. Family 6 goes on the safety stream when flag 0x0002 is set, also beside
// others as in 0x0102, while the same flag on family 1 changes nothing. A frame cut off before its
// flags are complete is not a safety frame.
TEST_F(QuicSocketTest, SafetyAndToyCriticalFramesGoOnTheSafetyStream) {
  const struct {
    Bytes frame;
    bool safety;
  } cases[] = {
      {frameOf(5, 0), true},      {frameOf(6, 0x0002), true},  {frameOf(6, 0x0001), false},
      {frameOf(6, 0x0102), true}, {frameOf(1, 0x0002), false}, {Bytes{5, 1, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(QuicV2Socket::isSafetyFrame(c.frame), c.safety);

  open();
  socket->send(frameOf(5, 0, 1));
  socket->send(frameOf(1, 0, 2));
  EXPECT_EQ(state->safety, (std::vector<Bytes>{frameOf(5, 0, 1)}));
  EXPECT_EQ(state->main, (std::vector<Bytes>{frameOf(1, 0, 2)}));
}

TEST_F(QuicSocketTest, FramesWaitForWelcomeAndSafetyStreamWithinTheirLimits) {
  // Nothing is open yet, so the frames queue up to 256 for safety and 512 for the main stream; 44
  // and 88 are lost. Tags are one byte and start again at 0 after 255.
  for (int i = 0; i < 300; ++i) socket->send(frameOf(5, 0, static_cast<uint8_t>(i)));
  for (int i = 0; i < 600; ++i) socket->send(frameOf(1, 0, static_cast<uint8_t>(i)));
  EXPECT_EQ(socket->queuedSafety(), 256u);
  EXPECT_EQ(socket->queuedMain(), 512u);
  state->push(lean::QuicWelcome{1, {0, 2}});
  EXPECT_TRUE(state->main.empty());  // the safety stream is not open yet
  EXPECT_FALSE(socket->datagramsReady());
  state->push(lean::QuicSafetyOpen{});
  ASSERT_EQ(state->safety.size(), 256u);
  ASSERT_EQ(state->main.size(), 512u);
  // Tags that start at 0 show that a full queue refuses new frames and keeps the old ones in
  // order. Had the oldest 44 been dropped, the first tag would be 44.
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(state->safety[i][4], static_cast<uint8_t>(i));
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(state->main[i][4], static_cast<uint8_t>(i));
  EXPECT_TRUE(socket->datagramsReady());
  // Written at once from now on; a frame the library refuses is lost quietly.
  state->throwOnSend = true;
  socket->send(frameOf(1, 0));
  // The exception from the client must not leave send(), and the refused frame is not recorded.
  EXPECT_EQ(state->main.size(), 512u);
}

TEST_F(QuicSocketTest, DeliversWelcomeAndFramesAndEndsWithTheClient) {
  state->push(lean::QuicConnected{});
  state->push(lean::QuicWelcome{1, {0, 2, 0, 0}});
  state->push(lean::QuicFrame{{7}});
  // The welcome's payload is handed on as the first frame, followed by the real one; the connected
  // event delivers nothing.
  ASSERT_EQ(received.size(), 2u);
  // The explicit length matters: the literal holds zero bytes, and reading it as a C string would
  // give an empty array.
  EXPECT_EQ(received[0], QByteArray("\x00\x02\x00\x00", 4));
  EXPECT_TRUE(socket->welcomed());
  EXPECT_EQ(ended, 0);
  state->push(lean::QuicClosed{4403});
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(socket->closeCode(), 4403);
  EXPECT_TRUE(socket->finished());
  state->push(lean::QuicFrame{{8}});  // nothing after the end
  EXPECT_EQ(received.size(), 2u);
}

// A close code of 0 means that none was given. It then becomes 4432 if the safety stream was lost
// before, and stays empty otherwise; any other code is reported as it is, and so is a failure's
// detail such as 42.
TEST(QuicSocket, CloseCodesFromTheClientsLastEvent) {
  const struct {
    const char* name;
    std::vector<lean::LeanQuicEvent> events;
    std::optional<int> code;
    bool pinFailure;
  } cases[] = {
      {"closed with a code", {lean::QuicClosed{4401}}, 4401, false},
      {"closed without a code", {lean::QuicClosed{0}}, std::nullopt, false},
      {"closed after the safety stream was lost",
       {lean::QuicSafetyLost{}, lean::QuicClosed{0}},
       4432,
       false},
      {"a code wins over the lost stream",
       {lean::QuicSafetyLost{}, lean::QuicClosed{1000}},
       1000,
       false},
      {"failed with a detail", {lean::QuicFailed{lean::QuicFailKind::handshake, 42}}, 42, false},
      {"failed on the pin", {lean::QuicFailed{lean::QuicFailKind::pin, 0}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::VirtualScheduler scheduler;
    auto state = std::make_shared<FakeQuicState>();
    QuicV2Socket socket(std::make_unique<FakeQuicClient>(state, &scheduler), scheduler);
    int ended = 0;
    socket.listen(V2SocketEvents{nullptr, nullptr, [&] { ++ended; }});
    for (const auto& e : c.events) state->push(e);
    // The end is reported once, also when two events lead up to it.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(socket.closeCode(), c.code);
    // The failure is tested for presence first because the closed cases have none to read a kind
    // from.
    EXPECT_EQ(socket.failure() && socket.failure()->kind == lean::QuicFailKind::pin, c.pinFailure);
  }
}

TEST_F(QuicSocketTest, EventsBeforeListeningAreKept) {
  // A separate client state: the fixture's socket is already listening, so it could not show this.
  auto early = std::make_shared<FakeQuicState>();
  QuicV2Socket later(std::make_unique<FakeQuicClient>(early, &scheduler), scheduler);
  early->push(lean::QuicWelcome{1, {0, 2}});
  early->push(lean::QuicClosed{4401});
  std::vector<QByteArray> got;
  int done = 0;
  later.listen(
      V2SocketEvents{[&](const QByteArray& f) { got.push_back(f); }, nullptr, [&] { ++done; }});
  // listen() replays what came before it, the welcome's payload and then the end, so a connection
  // that attaches late misses neither.
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(done, 1);
}

// Code 1000 gives the client 300 ms to linger, other codes such as 4431 none. The close task stays
// open until the client's close event arrives or two seconds have passed, and the client is
// disposed in both cases.
TEST_F(QuicSocketTest, CloseLingersOnlyForANormalCloseAndWaitsAtMostTwoSeconds) {
  open();
  // The task runs up to its first wait at once, so the client has its close request before any
  // time passes.
  auto closing = testing::capture(socket->close(1000, "race_lost"));
  ASSERT_TRUE(state->closedWith);
  EXPECT_EQ(state->closedWith->code, 1000u);
  EXPECT_EQ(state->closedWith->linger, std::chrono::milliseconds(300));
  EXPECT_EQ(state->closedWith->reason, "race_lost");
  EXPECT_FALSE(closing->done);
  scheduler.advance(base::Millis(0));  // the library's close event
  scheduler.advance(base::Millis(0));
  EXPECT_TRUE(closing->done);
  EXPECT_TRUE(state->disposed);
  EXPECT_EQ(ended, 1);

  // Without a close event the wait ends after 2 s.
  auto silent = std::make_shared<FakeQuicState>();
  // Without a scheduler this fake client reports no close event, which leaves the time limit to
  // end the wait.
  QuicV2Socket other(std::make_unique<FakeQuicClient>(silent, nullptr), scheduler);
  auto closed = testing::capture(other.close(4431));
  EXPECT_EQ(silent->closedWith->linger, std::chrono::milliseconds(0));
  scheduler.advance(base::Millis(1999));
  EXPECT_FALSE(closed->done);
  scheduler.advance(base::Millis(1));
  EXPECT_TRUE(closed->done);
  EXPECT_TRUE(silent->disposed);
}

// The largest size is read from the client on the first call and then reused, so a new value shows
// up with a delay of up to fifty calls.
TEST_F(QuicSocketTest, DatagramSideReadsTheLargestSizeEveryFiftyCalls) {
  open();
  state->maxDatagram = 900;
  EXPECT_EQ(socket->maxDatagramSize(), 900u);
  state->maxDatagram = 1100;
  // Calls 2 to 50, 49 in all, still return the first reading.
  for (int i = 1; i < 50; ++i) EXPECT_EQ(socket->maxDatagramSize(), 900u);
  EXPECT_EQ(socket->maxDatagramSize(), 1100u);  // the 51st call

  EXPECT_TRUE(socket->sendDatagram(Bytes{1, 2}));
  state->takeDatagrams = false;
  EXPECT_FALSE(socket->sendDatagram(Bytes{3}));
  state->throwOnSend = true;
  EXPECT_FALSE(socket->sendDatagram(Bytes{4}));
  // Just the accepted datagram is recorded. A refusal and an exception both come back as false.
  EXPECT_EQ(state->datagramsSent, (std::vector<Bytes>{{1, 2}}));

  state->rtt = std::chrono::microseconds(25000);
  EXPECT_EQ(socket->rtt(), std::chrono::microseconds(25000));

  std::vector<Bytes> views;
  // The sink is given a view, so the test copies the bytes and does not rely on the buffer after
  // the call.
  EXPECT_TRUE(socket->setDatagramViewSink(
      [&](std::span<const uint8_t> v) { views.emplace_back(v.begin(), v.end()); }));
  state->datagram(Bytes{9, 9});
  EXPECT_EQ(views, (std::vector<Bytes>{{9, 9}}));

  state->push(lean::QuicClosed{0});
  EXPECT_FALSE(socket->datagramsReady());
  EXPECT_FALSE(socket->sendDatagram(Bytes{5}));
}

}  // namespace
}  // namespace qv::v2
