// Requests in flight on one server connection: request ids, correlation of
// answers, time limits and the single retry the server may ask for. Knows
// nothing of carriers; the connection supplies readiness and sending.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "v2_client/v2_request_error.h"

namespace qv::proto {
class SysError;
}

namespace qv::v2 {

inline constexpr uint32_t kMaxRid = 2147483647;
inline constexpr base::Millis kDefaultRequestTimeout{10000};
inline constexpr int64_t kMaxRetryAfterMs = 30000;

// Exactly one of: the answer, a request error, or an error that is neither
// (for example one thrown by the request builder), passed on unchanged.
using V2Outcome = std::variant<proto::AnyMessage, V2RequestError, std::exception_ptr>;

// Whether `call` makes its one more attempt after this error.
bool v2ShouldRetry(const V2RequestError& error, bool retryOnce) noexcept;

class V2Requests {
 public:
  using Build = std::function<proto::AnyMessage(uint32_t rid)>;
  using Done = std::function<void(V2Outcome)>;
  // False: the request could not be sent.
  using Send = std::function<bool(const proto::AnyMessage&)>;
  // Why a request cannot go out: a request error (not connected, too late),
  // or another error, which the caller gets unchanged.
  using NotReady = std::variant<V2RequestError, std::exception_ptr>;
  using ReadyDone = std::function<void(std::optional<NotReady>)>;
  // Waits for readiness within the limit; reports none when ready.
  using Ready = std::function<void(base::Millis limit, ReadyDone)>;

  explicit V2Requests(base::Scheduler& scheduler);
  V2Requests(const V2Requests&) = delete;
  V2Requests& operator=(const V2Requests&) = delete;
  // Calls still waiting are dropped without completion.
  ~V2Requests();

  // The whole request: readiness, one attempt, and one retry when the server
  // asks for one within 30 s. `done` runs exactly once, never inside `call`
  // unless an attempt fails synchronously.
  void call(Build build, base::Millis timeout, bool retryOnce, Ready ready, Send send, Done done);
  // One attempt on a ready connection.
  void attempt(const Build& build, base::Millis timeout, const Send& send, Done done);

  // Answers from the dispatch. Each returns whether a pending request took it.
  bool complete(uint32_t rid, const proto::AnyMessage& answer);
  bool fail(uint32_t rid, const V2RequestError& error);
  // sys.error with a request id that is pending.
  bool onSysError(const proto::SysError& error);
  // A response message whose rid is pending.
  bool answerPending(const proto::AnyMessage& msg);

  void failAll();
  // After a fresh or soft welcome: resend what may be resent, fail the rest.
  void resendPending(const Send& transmit);

  bool isPending(uint32_t rid) const { return pending_.count(rid) != 0; }
  size_t pendingCount() const noexcept { return pending_.size(); }
  uint32_t peekNextRid() const noexcept { return nextRid_; }
  void setNextRid(uint32_t rid) noexcept { nextRid_ = rid == 0 || rid > kMaxRid ? 1 : rid; }

 private:
  struct Pending {
    proto::AnyMessage request;
    Done done;
    base::TimerHandle timer;
  };

  uint32_t takeRid() noexcept;
  // Removes the entry first, so whatever `done` does cannot complete it twice.
  bool finish(uint32_t rid, V2Outcome outcome);

  base::Scheduler& scheduler_;
  std::map<uint32_t, Pending> pending_;
  uint32_t nextRid_ = 1;
  uint64_t nextRetryId_ = 0;
  std::map<uint64_t, base::TimerHandle> retryTimers_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::v2
