/*
 * Maps a connection's close code and reason to a failure value, and works out the delays for
 * reconnecting and keep-alive. The text chosen by v2CloseReason goes into v2FailureForClose, and
 * the kind set there decides whether terminal() ends reconnection. The functions hold no state:
 * the clock reading and the random generator come from the caller.
 */
#include "v2_client/v2_failure.h"

#include <algorithm>

namespace qv::v2 {

std::string_view toString(V2FailureKind kind) noexcept {
  switch (kind) {
    case V2FailureKind::closed:
      return "V2FailureKind.closed";
    case V2FailureKind::unreachable:
      return "V2FailureKind.unreachable";
    case V2FailureKind::unauthorized:
      return "V2FailureKind.unauthorized";
    case V2FailureKind::forbidden:
      return "V2FailureKind.forbidden";
    case V2FailureKind::noCredential:
      return "V2FailureKind.noCredential";
    case V2FailureKind::protocol:
      return "V2FailureKind.protocol";
    case V2FailureKind::quicRequired:
      return "V2FailureKind.quicRequired";
    case V2FailureKind::unsupportedVersion:
      return "V2FailureKind.unsupportedVersion";
    case V2FailureKind::certificate:
      return "V2FailureKind.certificate";
    case V2FailureKind::upgradeRefused:
      return "V2FailureKind.upgradeRefused";
  }
  return "V2FailureKind.unknown";
}

// Kinds not listed here, such as unreachable, protocol and certificate, allow another attempt, and
// so will a newly added kind until it is listed.
bool V2Failure::terminal() const noexcept {
  switch (kind) {
    case V2FailureKind::unauthorized:
    case V2FailureKind::forbidden:
    case V2FailureKind::unsupportedVersion:
    case V2FailureKind::noCredential:
    case V2FailureKind::closed:
      return true;
    default:
      return false;
  }
}

bool V2Failure::isAccountRefusal() const noexcept {
  return reason == "banned" || reason == "kicked" || reason == "dev_only_account";
}

std::string V2Failure::toString() const {
  std::string name(v2::toString(kind));
  // Cuts the prefix up to the dot, so a 4403 with reason "banned" reads "V2Failure(forbidden,
  // 4403, banned)". Without a dot, npos + 1 wraps to 0 and nothing is cut.
  name.erase(0, name.find('.') + 1);
  std::string out = "V2Failure(" + name + ", " + (code ? std::to_string(*code) : "null");
  if (!reason.empty()) out += ", " + reason;
  return out + ")";
}

std::string v2CloseReason(std::string_view closeReason, std::string_view lastErrorKey) {
  return std::string(closeReason.empty() ? lastErrorKey : closeReason);
}

V2Failure v2FailureForClose(std::optional<int> code, std::string_view reason,
                            int64_t lastErrorRetryMs, int64_t nowMs) {
  using namespace close_codes;
  // The default kind is closed, which is terminal, so every path below has to set its own kind.
  V2Failure f;
  f.code = code;
  if (!code) {
    f.kind = V2FailureKind::unreachable;
    return f;
  }
  switch (*code) {
    case kUnauthorized:
      f.kind = V2FailureKind::unauthorized;
      f.reason = std::string(reason);
      // With nowMs 1000000 and a retry delay of 60000 the refusal ends at 1060000. Without a
      // positive delay untilMs stays empty.
      if (reason == "kicked" && lastErrorRetryMs > 0) f.untilMs = nowMs + lastErrorRetryMs;
      break;
    case kForbidden:
      f.kind = V2FailureKind::forbidden;
      f.reason = std::string(reason);
      break;
    case kUnsupportedVersion:
      f.kind = V2FailureKind::unsupportedVersion;
      break;
    case kUndecodable:
    case kNoWelcome:
    case kSequenceGap:
      f.kind = V2FailureKind::protocol;
      break;
    default:  // 1000, 1006, 1012, 4429 and anything unknown: transport loss
      f.kind = V2FailureKind::unreachable;
      break;
  }
  return f;
}

bool v2IsProtocolFailure(const V2Failure& failure) noexcept {
  return failure.kind == V2FailureKind::protocol;
}

int v2WireCloseCode(int code) noexcept {
  return code == close_codes::kDropped ? 1001 : code;
}

int64_t v2BackoffBoundMs(unsigned n) noexcept {
  // Limiting the shift to 12 keeps a large n from overflowing: 250 << 12 is 1024000, already far
  // above the cap. For n = 5, 8000 is cut to 5000.
  return std::min(kBackoffBaseMs << std::min(n, 12u), kBackoffCapMs);
}

int64_t v2BackoffDelayMs(unsigned n, std::optional<int64_t> retryAfterMs, std::mt19937& rng) {
  std::uniform_int_distribution<int64_t> jitter(0, v2BackoffBoundMs(n));
  const int64_t delay = jitter(rng);
  // The retry-after is a floor, not an addition, and the back-off cap does not shorten it: a draw
  // of 300 with 2000 asked waits 2000, a draw of 4000 stays.
  return retryAfterMs && *retryAfterMs > delay ? *retryAfterMs : delay;
}

int64_t v2DrainReconnectDelayMs(std::optional<int64_t> drainDelayMs, std::mt19937& rng) {
  if (drainDelayMs) return *drainDelayMs;
  std::uniform_int_distribution<int64_t> jitter(0, 1000);
  return 500 + jitter(rng);
}

int64_t v2ClampDrainDelayMs(int64_t ms) noexcept {
  return std::clamp<int64_t>(ms, 0, kDrainDelayCapMs);
}

int64_t v2KeepAliveIntervalMs(uint32_t welcomeMs, bool fastKeepAlive) noexcept {
  // Zero and values from 60000 up become 60000. A welcome of 20000 stays, or drops to 5000 with
  // fastKeepAlive; 3000 stays in both cases.
  int64_t interval = welcomeMs >= 1 && welcomeMs < 60000 ? welcomeMs : 60000;
  if (fastKeepAlive && interval > 5000) interval = 5000;
  return interval;
}

int64_t v2PongWaitMs(bool fastKeepAlive) noexcept {
  return fastKeepAlive ? kFastPongWaitMs : kPongWaitMs;
}

}  // namespace qv::v2
