// The stream token refresher on virtual time.
#include "listening/discovery/hls_token_refresher.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "base/completer.h"
#include "base/virtual_scheduler.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;

// The refresher comes last because its callback uses the members above it; they exist before it
// and outlive it.
struct RefreshFixture {
  base::VirtualScheduler scheduler;
  std::vector<int64_t> attemptsAt;  // seconds of virtual time
  bool fail = false;
  std::optional<base::Completer<bool>> inFlight;
  bool hold = false;
  HlsTokenRefresher refresher{[this]() -> QCoro::Task<> {
                                // Recorded before the hold and the throw, so held and failed
                                // attempts are counted too.
                                attemptsAt.push_back(scheduler.clock().monotonicMs() / 1000);
                                if (hold) {
                                  inFlight.emplace(scheduler);
                                  auto waiting = inFlight->operator co_await();
                                  co_await waiting;
                                }
                                if (fail) throw std::runtime_error("token endpoint down");
                              },
                              scheduler};
};

// On success the next renewal after 2160 s would be due at 2880 s, beyond the 2200 s run, so one
// timer is left. On failure the retry after 870 s would fall on 900 s, when the token is dead, so
// none is armed.
TEST(HlsTokenRefresher, RenewsEvery720SecondsAndRetriesWhileTheTokenLives) {
  struct Case {
    const char* name;
    bool fail;
    std::vector<int64_t> attempts;
  };
  const Case cases[] = {
      {"every success re-arms", false, {720, 1440, 2160}},
      {"failures retry every 30 s until 900 s", true, {720, 750, 780, 810, 840, 870}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshFixture f;
    f.fail = c.fail;
    f.refresher.start();
    f.scheduler.advance(2200s);
    EXPECT_EQ(f.attemptsAt, c.attempts);
    EXPECT_EQ(f.scheduler.pendingCount(), c.fail ? 0u : 1u);
  }
}

// The refresh is held open across stop() and completed afterwards. Its resumed code must notice
// the stop, or it would arm the next timer.
TEST(HlsTokenRefresher, AStopMakesTheRefreshInFlightHarmless) {
  RefreshFixture f;
  f.hold = true;
  f.refresher.start();
  f.scheduler.advance(720s);
  ASSERT_EQ(f.attemptsAt.size(), 1u);
  f.refresher.stop();
  f.inFlight->complete(true);
  f.scheduler.advance(3000s);
  EXPECT_EQ(f.attemptsAt.size(), 1u) << "no timer after the stop";

  // A new start begins the count again.
  f.hold = false;
  // This start comes at 3720 s of virtual time, so the attempt is due at 4440 s, a full 720 s
  // later.
  f.refresher.start();
  f.scheduler.advance(719s);
  EXPECT_EQ(f.attemptsAt.size(), 1u);
  f.scheduler.advance(1s);
  EXPECT_EQ(f.attemptsAt.size(), 2u);
}

}  // namespace
}  // namespace qv::listening
