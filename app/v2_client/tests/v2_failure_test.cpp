/*
 * Pins the pure rules behind reconnecting: which failure a close code stands for, whether it is
 * final, and how long to wait before the next attempt or ping. Time and the random generator are
 * passed in as arguments, so the tests need no clock and no connection. The connection tests rely
 * on these same codes and delays.
 */
#include "v2_client/v2_failure.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::v2 {
namespace {

TEST(V2FailureTest, EveryCloseCodeMapsToItsFailure) {
  struct Case {
    std::optional<int> code;
    V2FailureKind kind;
    bool keepsReason;
    bool terminal;
  };
  const Case cases[] = {
      {1000, V2FailureKind::unreachable, false, false},
      {1006, V2FailureKind::unreachable, false, false},
      {1012, V2FailureKind::unreachable, false, false},
      {4401, V2FailureKind::unauthorized, true, true},
      {4403, V2FailureKind::forbidden, true, true},
      {4426, V2FailureKind::unsupportedVersion, false, true},
      {4429, V2FailureKind::unreachable, false, false},
      {4430, V2FailureKind::protocol, false, false},
      {4431, V2FailureKind::protocol, false, false},
      {4432, V2FailureKind::protocol, false, false},
      {4500, V2FailureKind::unreachable, false, false},
      {std::nullopt, V2FailureKind::unreachable, false, false},
  };
  for (const Case& c : cases) {
    // Names the failing row; -1 stands for a close without a code.
    SCOPED_TRACE(c.code ? *c.code : -1);
    const V2Failure f = v2FailureForClose(c.code, "revoked", 0, 1000);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.code, c.code);
    // The reason survives only for 4401 and 4403, although each row passes "revoked".
    EXPECT_EQ(f.reason, c.keepsReason ? "revoked" : "");
    EXPECT_EQ(f.terminal(), c.terminal);
    EXPECT_EQ(v2IsProtocolFailure(f), c.kind == V2FailureKind::protocol);
    EXPECT_FALSE(f.untilMs);
  }
}

TEST(V2FailureTest, KickedWithRetryIsATimedRefusal) {
  const int64_t now = 1'700'000'000'000;
  // The sys.close reason is empty, so the earlier error key "kicked" takes its place. With 600000
  // ms the refusal ends ten minutes after now.
  const V2Failure kicked = v2FailureForClose(4401, v2CloseReason("", "kicked"), 600000, now);
  EXPECT_EQ(kicked.reason, "kicked");
  EXPECT_TRUE(kicked.isAccountRefusal());
  EXPECT_EQ(kicked.untilMs, now + 600000);
  // An end time needs both the reason "kicked" and a delay above zero; each of these two lines
  // lacks one.
  EXPECT_FALSE(v2FailureForClose(4401, "kicked", 0, now).untilMs);
  EXPECT_FALSE(v2FailureForClose(4401, "banned", 5000, now).untilMs);
  // The sys.close reason wins over the earlier error key.
  EXPECT_EQ(v2CloseReason("bad_token", "kicked"), "bad_token");
}

TEST(V2FailureTest, KindsTextAndRefusals) {
  EXPECT_EQ(toString(V2FailureKind::unsupportedVersion), "V2FailureKind.unsupportedVersion");
  EXPECT_EQ((V2Failure{V2FailureKind::closed, std::nullopt, "", std::nullopt}).toString(),
            "V2Failure(closed, null)");
  EXPECT_EQ((V2Failure{V2FailureKind::forbidden, 4403, "banned", std::nullopt}).toString(),
            "V2Failure(forbidden, 4403, banned)");
  const std::set<V2FailureKind> terminal = {V2FailureKind::unauthorized, V2FailureKind::forbidden,
                                            V2FailureKind::unsupportedVersion,
                                            V2FailureKind::noCredential, V2FailureKind::closed};
  // Walks the enum from 0 up to upgradeRefused, so a kind added after that one is not covered
  // until this bound moves.
  for (int k = 0; k <= static_cast<int>(V2FailureKind::upgradeRefused); ++k) {
    V2Failure f;
    f.kind = static_cast<V2FailureKind>(k);
    EXPECT_EQ(f.terminal(), terminal.count(f.kind) == 1) << toString(f.kind);
  }
  for (const char* r : {"banned", "kicked", "dev_only_account"}) {
    EXPECT_TRUE((V2Failure{V2FailureKind::unauthorized, 4401, r, std::nullopt}).isAccountRefusal());
  }
  EXPECT_FALSE(
      (V2Failure{V2FailureKind::unauthorized, 4401, "revoked", std::nullopt}).isAccountRefusal());
}

TEST(V2FailureTest, WebSocketNeverSends1006) {
  // 1006 is reserved for reporting a lost connection locally and must not appear in a close frame,
  // so it is replaced; other codes pass through.
  EXPECT_NE(v2WireCloseCode(1006), 1006);
  EXPECT_EQ(v2WireCloseCode(1012), 1012);
  EXPECT_EQ(v2WireCloseCode(4431), 4431);
}

TEST(V2BackoffTest, LadderAndJitterStayWithinBounds) {
  const int64_t bounds[] = {250, 500, 1000, 2000, 4000, 5000, 5000, 5000};
  // A fixed seed keeps the draws the same on each run.
  std::mt19937 rng(7);
  for (unsigned n = 0; n < std::size(bounds); ++n) {
    EXPECT_EQ(v2BackoffBoundMs(n), bounds[n]) << n;
    // Starting lo at the bound and hi at 0 lets the first draw move both.
    int64_t lo = bounds[n], hi = 0;
    for (int i = 0; i < 2000; ++i) {
      const int64_t d = v2BackoffDelayMs(n, std::nullopt, rng);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, bounds[n]);
    // For the first step this asks for a draw above 225 of 250.
    EXPECT_GT(hi, bounds[n] * 9 / 10);  // actually spread over the range
  }
  // Large attempt counts must not overflow the shift.
  EXPECT_EQ(v2BackoffBoundMs(40), 5000);
  EXPECT_EQ(v2BackoffBoundMs(~0u), 5000);
}

TEST(V2BackoffTest, RetryAfterAndDrainDelays) {
  std::mt19937 rng(1);
  // The server's 8000 ms overrides the 250 ms bound of the first attempt.
  EXPECT_EQ(v2BackoffDelayMs(0, 8000, rng), 8000);
  // A short server delay leaves the usual bound in force.
  EXPECT_LE(v2BackoffDelayMs(5, 1, rng), 5000);
  EXPECT_EQ(v2DrainReconnectDelayMs(3000, rng), 3000);
  for (int i = 0; i < 500; ++i) {
    const int64_t d = v2DrainReconnectDelayMs(std::nullopt, rng);
    EXPECT_GE(d, 500);
    EXPECT_LE(d, 1500);
  }
  // Drain delays are held between 0 and 10000 ms.
  EXPECT_EQ(v2ClampDrainDelayMs(60000), 10000);
  EXPECT_EQ(v2ClampDrainDelayMs(-5), 0);
  EXPECT_EQ(v2ClampDrainDelayMs(3000), 3000);
}

TEST(V2KeepAliveTest, IntervalsAndPongWaits) {
  struct Case {
    uint32_t welcomeMs;
    bool fast;
    int64_t interval;
  };
  // 0 means no wish from the server and gives 60000, which is also the upper limit. Fast mode
  // lowers the limit to 5000, so 20000 becomes 5000 while 3000 stays. There is no lower limit: 1
  // stays 1.
  const Case cases[] = {{0, false, 60000},     {120000, false, 60000}, {60000, false, 60000},
                        {20000, false, 20000}, {20000, true, 5000},    {3000, true, 3000},
                        {0, true, 5000},       {1, false, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(v2KeepAliveIntervalMs(c.welcomeMs, c.fast), c.interval)
        << c.welcomeMs << " fast=" << c.fast;
  }
  EXPECT_EQ(v2PongWaitMs(false), 8000);
  EXPECT_EQ(v2PongWaitMs(true), 4000);
}

}  // namespace
}  // namespace qv::v2
