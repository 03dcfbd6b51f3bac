// Why a server connection, or one attempt of it, failed; the mapping of
// close codes to failures; and the timing rules of reconnection.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qv::v2 {

enum class V2FailureKind {
  closed,
  unreachable,
  unauthorized,
  forbidden,
  noCredential,
  protocol,
  quicRequired,
  unsupportedVersion,
  certificate,
  upgradeRefused,
};

std::string_view toString(V2FailureKind kind) noexcept;  // "V2FailureKind.closed"

struct V2Failure {
  V2FailureKind kind = V2FailureKind::closed;
  std::optional<int> code;
  std::string reason;
  std::optional<int64_t> untilMs;  // wall-clock end of a timed refusal

  // A terminal failure stops reconnection.
  bool terminal() const noexcept;
  bool isAccountRefusal() const noexcept;
  std::string toString() const;

  bool operator==(const V2Failure&) const = default;
};

// Close codes the connection chooses or receives.
namespace close_codes {
inline constexpr int kNormal = 1000;
inline constexpr int kDropped = 1006;  // internal only, never on a WebSocket
inline constexpr int kRestart = 1012;
inline constexpr int kUnauthorized = 4401;
inline constexpr int kForbidden = 4403;
inline constexpr int kUnsupportedVersion = 4426;
inline constexpr int kQuicFailed = 4429;
inline constexpr int kUndecodable = 4430;
inline constexpr int kNoWelcome = 4431;
inline constexpr int kSequenceGap = 4432;
}  // namespace close_codes

// The reason a close carries: the sys.close reason, else the key of a server
// error that arrived before the welcome.
std::string v2CloseReason(std::string_view closeReason, std::string_view lastErrorKey);

// `reason` is v2CloseReason(...); only 4401 and 4403 keep it. A "kicked"
// 4401 with a retry delay is a timed refusal ending at nowMs + delay.
V2Failure v2FailureForClose(std::optional<int> code, std::string_view reason,
                            int64_t lastErrorRetryMs, int64_t nowMs);

bool v2IsProtocolFailure(const V2Failure& failure) noexcept;

// What a WebSocket close frame may carry for an internal code: 1006 is
// reserved for "no close frame" and is replaced by 1001 (going away).
int v2WireCloseCode(int code) noexcept;

// Reconnect timing.
inline constexpr int64_t kBackoffBaseMs = 250;
inline constexpr int64_t kBackoffCapMs = 5000;
inline constexpr int64_t kDrainDelayCapMs = 10000;
inline constexpr int64_t kDrainWindowMs = 12000;
inline constexpr int kDrainBudget = 20;
inline constexpr int kMaxProtocolErrors = 5;
inline constexpr int64_t kProtocolErrorResetMs = 30000;
inline constexpr int64_t kPongWaitMs = 8000;
inline constexpr int64_t kFastPongWaitMs = 4000;
inline constexpr int64_t kProbePongWaitMs = 3000;

// Upper bound of the jittered delay before attempt n + 1 (n from 0):
// 250, 500, 1000, 2000, 4000, then 5000 ms.
int64_t v2BackoffBoundMs(unsigned n) noexcept;
// Uniform in [0, bound], or the server's retry-after when that is longer.
int64_t v2BackoffDelayMs(unsigned n, std::optional<int64_t> retryAfterMs, std::mt19937& rng);
// While honouring a drain notice: the announced delay once, then 0.5 to 1.5 s.
int64_t v2DrainReconnectDelayMs(std::optional<int64_t> drainDelayMs, std::mt19937& rng);
int64_t v2ClampDrainDelayMs(int64_t ms) noexcept;

// The keep-alive interval a welcome asks for, as the client applies it.
int64_t v2KeepAliveIntervalMs(uint32_t welcomeMs, bool fastKeepAlive) noexcept;
int64_t v2PongWaitMs(bool fastKeepAlive) noexcept;

}  // namespace qv::v2
