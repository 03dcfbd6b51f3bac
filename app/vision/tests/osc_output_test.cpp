/*
 * Checks when the OSC output opens its socket, how it spaces failed opens, and which packets reach
 * a receiver. Most tests run on a virtual scheduler with a scripted resolver, so waits cost no
 * real time and the resolver's call count equals the number of opens started. A send only queues
 * work there, and the test must advance the scheduler, if only by 0 ms, before it looks at the
 * outcome. The last test uses the real clock and loopback sockets instead.
 */
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "base/async_result.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "base/virtual_scheduler.h"
#include "vision/osc_output.h"

namespace qv::tracking {
namespace {

using namespace std::chrono_literals;

// A resolver that answers what the test says, counting its calls.
struct ScriptedResolver {
  int calls = 0;
  QList<QHostAddress> answer;
  std::optional<base::SharedResult<>> gate;  // set: answers only once completed

  HostResolver fn() {
    // This lambda is itself a coroutine and reads its captured pointer again after the wait, so
    // both the closure and the resolver must outlive an open in progress.
    return [this](QString) -> QCoro::Task<QList<QHostAddress>> {
      ++calls;
      if (gate) {
        base::SharedResult<> wait = *gate;
        co_await wait;
      }
      co_return QList<QHostAddress>(answer);
    };
  }
};

const BallPacket kPacket{7, 1000, true, 0.5, 0.25, 1, std::nullopt};

class OscBackoffTest : public ::testing::Test {
 protected:
  // Declared before the output, which uses both, so they are built first and destroyed last.
  base::VirtualScheduler scheduler;
  ScriptedResolver resolver;
  OscOutput osc{"osc.invalid", 9000, scheduler.clock(), scheduler, resolver.fn()};

  void sendAt(std::chrono::milliseconds at) {
    // Turns an absolute time into a step: with the clock at 500 ms, 1499 ms advances by 999. Times
    // must therefore not go backwards.
    scheduler.advance(at - std::chrono::milliseconds(scheduler.clock().monotonicMs()));
    osc.send(kPacket);
    scheduler.advance(0ms);
  }
};

// The waits are 500, 1000, 2000, 4000 and 8000 ms, then stay at 10000. Opens thus start at 0, 500,
// 1500, 3500, 7500, 15500, 25500 and 35500 ms, and the packets 1 ms before a due time start none.
TEST_F(OscBackoffTest, FailedOpensWaitOutADoublingBackoff) {
  // Each row: when a packet comes, and how many opens were started by then.
  const struct {
    std::chrono::milliseconds at;
    int opens;
  } steps[] = {{0ms, 1},    {499ms, 1},   {500ms, 2},   {1499ms, 2},  {1500ms, 3},  {3500ms, 4},
               {7500ms, 5}, {15499ms, 5}, {15500ms, 6}, {25500ms, 7}, {35499ms, 7}, {35500ms, 8}};
  for (const auto& s : steps) {
    sendAt(s.at);
    EXPECT_EQ(resolver.calls, s.opens) << s.at.count();
  }
  EXPECT_EQ(osc.backoffMs(), 10000);
  EXPECT_EQ(osc.lastError(), "cannot resolve the OSC host");

  resolver.answer = {QHostAddress(QHostAddress::LocalHost)};
  // 35500 plus the 10000 ms wait: the first moment a plain send may open again.
  sendAt(45500ms);
  EXPECT_TRUE(osc.ready());
  EXPECT_EQ(osc.backoffMs(), 500);
  EXPECT_TRUE(osc.lastError().empty());
}

TEST_F(OscBackoffTest, ReliableSendingOpensAtOnceAndTriesThreeTimes) {
  sendAt(0ms);
  ASSERT_EQ(resolver.calls, 1);
  std::optional<bool> sent;
  // The output and the result are parameters, not captures, because the closure dies with this
  // statement while the coroutine runs on.
  [](OscOutput& o, std::optional<bool>& out) -> QCoro::Task<> {
    out = co_await o.sendReliably(kPacket);
  }(osc, sent);
  scheduler.advance(0ms);
  EXPECT_EQ(resolver.calls, 2);  // inside the back-off all the same
  scheduler.advance(150ms);
  EXPECT_EQ(resolver.calls, 3);
  EXPECT_FALSE(sent);
  scheduler.advance(50ms);  // the third try, 100 ms after the second
  EXPECT_EQ(resolver.calls, 4);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(*sent);

  resolver.answer = {QHostAddress(QHostAddress::LocalHost)};
  sent.reset();
  [](OscOutput& o, std::optional<bool>& out) -> QCoro::Task<> {
    out = co_await o.sendReliably(kPacket);
  }(osc, sent);
  scheduler.advance(0ms);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
}

TEST(OscOutput, AnEmptyHostOnlyPushesTheRetryOut) {
  base::VirtualScheduler scheduler;
  ScriptedResolver resolver;
  OscOutput osc{"  \t ", 9000, scheduler.clock(), scheduler, resolver.fn()};
  osc.send(kPacket);
  scheduler.advance(0ms);
  EXPECT_EQ(osc.lastError(), kOscHostEmpty);
  // The first failure doubles the initial 500 although nothing was resolved.
  EXPECT_EQ(osc.backoffMs(), 1000);
  EXPECT_EQ(resolver.calls, 0);
}

TEST(OscOutput, CloseDuringAnOpenClosesWhatItBinds) {
  base::VirtualScheduler scheduler;
  ScriptedResolver resolver;
  resolver.answer = {QHostAddress(QHostAddress::LocalHost)};
  resolver.gate.emplace(scheduler);
  OscOutput osc{"receiver.test", 9000, scheduler.clock(), scheduler, resolver.fn()};
  osc.send(kPacket);
  scheduler.advance(0ms);
  ASSERT_EQ(resolver.calls, 1);
  osc.close();
  // Resumes the open after the close, which must still win.
  resolver.gate->complete();
  scheduler.advance(0ms);
  EXPECT_FALSE(osc.ready());
  osc.send(kPacket);
  scheduler.advance(10s);
  EXPECT_EQ(resolver.calls, 1);  // closed for good
  EXPECT_FALSE(osc.ready());
}

TEST(OscOutput, DatagramsReachLoopbackReceiversOfBothFamilies) {
  const struct {
    const char* host;
    QHostAddress bind;
  } cases[] = {{"127.0.0.1", QHostAddress(QHostAddress::LocalHost)},
               {" ::1 ", QHostAddress(QHostAddress::LocalHostIPv6)}};
  base::RealClock clock;
  base::QtScheduler scheduler;
  for (const auto& c : cases) {
    QUdpSocket receiver;
    // Port 0 lets the system pick a free port, read back below.
    ASSERT_TRUE(receiver.bind(c.bind, 0)) << c.host;
    OscOutput osc{c.host, receiver.localPort(), clock, scheduler};
    osc.send(kPacket);  // opens: a numeric host binds at once
    ASSERT_TRUE(osc.ready()) << c.host;
    BallPacket second = kPacket;
    second.seq = 8;
    osc.send(second);
    ASSERT_TRUE(base::testing::eventually([&] { return receiver.hasPendingDatagrams(); }))
        << c.host;
    const QNetworkDatagram d = receiver.receiveDatagram();
    const QByteArray expected(reinterpret_cast<const char*>(encodeBallOsc(second).data()), 48);
    EXPECT_EQ(d.data(), expected) << c.host;
    EXPECT_FALSE(receiver.hasPendingDatagrams());  // the first one opened only
  }
}

}  // namespace
}  // namespace qv::tracking
