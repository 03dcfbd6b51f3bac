// The racer's answers to every race event, on virtual time.
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "lean/quic/datagram_watchdog.h"
#include "lean/quic/racer.h"

namespace qv::lean {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using A = RaceAction;

// Covers both bounds and the range between: 50 ms gives 150 and is raised to 300, 200 ms gives
// 600, and 500 ms gives 1500 and is cut to 1000. The last case pins the rounding down to whole
// milliseconds.
TEST(WebSocketDelay, IsThreeRoundTripsWithinItsBounds) {
  const struct {
    std::optional<microseconds> rtt;
    milliseconds delay;
  } cases[] = {
      {std::nullopt, milliseconds(300)},          {milliseconds(50), milliseconds(300)},
      {milliseconds(200), milliseconds(600)},     {milliseconds(500), milliseconds(1000)},
      {microseconds(150'400), milliseconds(451)},
  };
  for (const auto& c : cases) EXPECT_EQ(webSocketDelay(c.rtt), c.delay);
}

// Racer keeps references to the clock and the cache, so both are declared before it and outlive
// it. Time moves only through advance().
class RacerTest : public ::testing::Test {
 protected:
  void advance(int64_t ms) { clock.advance(milliseconds(ms)); }
  base::VirtualClock clock;
  WinnerCache cache{clock};
  Racer racer{clock, cache};
  const std::string key = "v2:wifi";
};

TEST_F(RacerTest, QuicStartsFirstAndTheWebSocketFollowsAfterItsHeadStart) {
  const auto start = racer.start(key, milliseconds(200));
  EXPECT_EQ(start.plan, RacePlan::race);
  EXPECT_EQ(start.actions, (Racer::Actions{A::startQuic}));
  ASSERT_TRUE(racer.deadline());
  EXPECT_EQ(*racer.deadline(), clock.monotonicMs() + 600);
  // One millisecond short of the 600 ms head start nothing happens; at exactly 600 the WebSocket
  // starts, and only once.
  advance(599);
  EXPECT_TRUE(racer.tick().empty());
  advance(1);
  EXPECT_EQ(racer.tick(), (Racer::Actions{A::startWebSocket}));
  EXPECT_FALSE(racer.deadline());
  EXPECT_TRUE(racer.tick().empty());
}

// After 40 ms, far from the 300 ms deadline, the failure alone starts the WebSocket. The verdict
// then holds until just before kLifetimeMs has passed and is gone at exactly that age.
TEST_F(RacerTest, QuicFailingEndsTheHeadStartAndMarksTheNetwork) {
  racer.start(key, std::nullopt);
  advance(40);
  EXPECT_EQ(racer.failed(Carrier::quic), (Racer::Actions{A::startWebSocket}));
  EXPECT_EQ(cache.verdict(key), Verdict::webSocketOnly);
  advance(WinnerCache::kLifetimeMs - 1);
  EXPECT_EQ(cache.verdict(key), Verdict::webSocketOnly);
  advance(1);
  EXPECT_EQ(cache.verdict(key), Verdict::unknown);
}

// The winner is cancelled against only if the other carrier had started, and a WebSocket win
// leaves a webSocketOnly verdict for the key.
TEST_F(RacerTest, WelcomesDecideAndCancelTheCarrierStillInPlay) {
  const struct {
    const char* name;
    bool wsStarted;
    Carrier winner;
    Racer::Actions answer;
    Verdict verdict;
  } cases[] = {
      {"quic before the head start", false, Carrier::quic, {A::quicWins}, Verdict::quicWorks},
      {"quic after the head start",
       true,
       Carrier::quic,
       {A::quicWins, A::cancelWebSocket},
       Verdict::quicWorks},
      {"websocket while quic runs",
       true,
       Carrier::webSocket,
       {A::webSocketWins, A::cancelQuic},
       Verdict::webSocketOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own cache, because a webSocketOnly verdict left by another case would
    // keep QUIC from starting.
    WinnerCache own(clock);
    Racer r(clock, own);
    r.start(key, std::nullopt);
    if (c.wsStarted) {
      advance(300);
      ASSERT_EQ(r.tick(), (Racer::Actions{A::startWebSocket}));
    }
    EXPECT_EQ(r.welcome(c.winner), c.answer);
    EXPECT_EQ(own.verdict(key), c.verdict);
    // Decided: later events change nothing.
    EXPECT_TRUE(r.welcome(Carrier::quic).empty());
    EXPECT_TRUE(r.failed(Carrier::webSocket).empty());
    EXPECT_FALSE(r.deadline());
  }
}

TEST_F(RacerTest, FailsOnlyWhenNeitherCarrierIsLeft) {
  racer.start(key, std::nullopt);
  advance(300);
  ASSERT_EQ(racer.tick(), (Racer::Actions{A::startWebSocket}));
  // QUIC is still running, so losing the WebSocket is not yet the end of the race.
  EXPECT_TRUE(racer.failed(Carrier::webSocket).empty());
  // No second WebSocket start.
  EXPECT_EQ(racer.failed(Carrier::quic), (Racer::Actions{A::failed}));
  EXPECT_TRUE(racer.failed(Carrier::quic).empty());
}

// With the WebSocket already failed there is nothing left to start at the deadline, so QUIC's
// failure answers failed and not startWebSocket.
TEST_F(RacerTest, AWebSocketFailingBeforeItsHeadStartEndsTheDeadline) {
  racer.start(key, std::nullopt);
  EXPECT_TRUE(racer.failed(Carrier::webSocket).empty());
  EXPECT_FALSE(racer.deadline());
  EXPECT_EQ(racer.failed(Carrier::quic), (Racer::Actions{A::failed}));
}

// The recorded failure makes start() skip QUIC. With no second carrier in play, the first
// WebSocket failure ends the race at once.
TEST_F(RacerTest, ACachedWebSocketVerdictStartsTheWebSocketAlone) {
  cache.recordQuicFailure(key);
  const auto start = racer.start(key, milliseconds(10));
  EXPECT_EQ(start.plan, RacePlan::webSocketOnly);
  EXPECT_EQ(start.actions, (Racer::Actions{A::startWebSocket}));
  EXPECT_FALSE(racer.deadline());
  EXPECT_EQ(racer.failed(Carrier::webSocket), (Racer::Actions{A::failed}));
}

TEST_F(RacerTest, NothingHappensBeforeStart) {
  EXPECT_TRUE(racer.tick().empty());
  EXPECT_TRUE(racer.failed(Carrier::quic).empty());
  EXPECT_TRUE(racer.welcome(Carrier::quic).empty());
  // Events before start() must not reach the cache, where they would be stored under an empty key.
  EXPECT_EQ(cache.size(), 0u);
}

// The second arm() at 1500 ms must not restart the limit: 1999 ms after the first arming is still
// in time, 2000 ms is expired. Expiry also clears the arming, so the next question answers false.
TEST(DatagramWatchdog, ExpiresOnceTwoSecondsAfterTheFirstArming) {
  base::VirtualClock clock;
  DatagramWatchdog dog(clock);
  EXPECT_FALSE(dog.expired());
  const int64_t armedAt = dog.arm();
  clock.advance(milliseconds(1500));
  EXPECT_EQ(dog.arm(), armedAt);  // a second arming keeps the first time
  clock.advance(milliseconds(499));
  EXPECT_FALSE(dog.expired());
  clock.advance(milliseconds(1));
  EXPECT_TRUE(dog.expired());
  EXPECT_FALSE(dog.expired());

  // Arms afresh after the expiry. Disarming at 1900 ms, just inside the limit, leaves nothing to
  // expire however long the clock runs on.
  dog.arm();
  clock.advance(milliseconds(1900));
  dog.disarm();  // a datagram came
  clock.advance(milliseconds(5000));
  EXPECT_FALSE(dog.expired());
}

}  // namespace
}  // namespace qv::lean
