/*
 * Takes each request from its builder to one outcome. call() waits for readiness and hands over to
 * attempt(), which takes an id, registers the request in pending_ and sends it. Answers, server
 * errors, time limits and lost connections then meet in finish(), which looks the id up and runs
 * its callback. Callbacks may destroy this object, so several steps check a guard token before
 * touching members again.
 */
#include "v2_client/v2_requests.h"

#include <utility>
#include <vector>

#include "proto_v2/families/sys.h"

namespace qv::v2 {

std::string V2RequestError::toString() const {
  return "V2RequestError(" + std::to_string(code) + ", " + key + ")";
}

V2RequestError V2RequestError::connectionLost() {
  return {kConnectionLostCode, "connection_lost", "The connection was lost.", 0};
}

V2RequestError V2RequestError::timeout() {
  return {kTimeoutCode, "timeout", "The server did not answer in time.", 0};
}

V2RequestError V2RequestError::unexpectedAnswer(std::string_view messageName) {
  return {kUnexpectedAnswerCode, "unexpected_answer",
          "Unexpected answer " + std::string(messageName) + ".", 0};
}

V2RequestError V2RequestError::fromSysError(const proto::SysError& error) {
  return {error.code, std::string(error.key.text()), std::string(error.message.text()),
          static_cast<int64_t>(error.retryAfterMs)};
}

bool v2ShouldRetry(const V2RequestError& error, bool retryOnce) noexcept {
  // Both ends matter: 0 means no retry was asked for, 30000 is still retried and 30001 is not.
  return retryOnce && error.retryAfterMs > 0 && error.retryAfterMs <= kMaxRetryAfterMs;
}

V2Requests::V2Requests(base::Scheduler& scheduler) : scheduler_(scheduler) {}

V2Requests::~V2Requests() = default;

uint32_t V2Requests::takeRid() noexcept {
  const uint32_t rid = nextRid_;
  // Wraps from kMaxRid to 1, skipping 0, which onSysError and answerPending treat as no request
  // id.
  nextRid_ = nextRid_ >= kMaxRid ? 1 : nextRid_ + 1;
  return rid;
}

void V2Requests::call(Build build, base::Millis timeout, bool retryOnce, Ready ready, Send send,
                      Done done) {
  // Shared by both runs, so the builder and the callbacks outlive call() and `retried` is
  // remembered.
  struct State {
    Build build;
    base::Millis timeout;
    bool retryOnce;
    Ready ready;
    Send send;
    Done done;
    bool retried = false;
  };
  auto state = std::make_shared<State>(State{std::move(build), timeout, retryOnce, std::move(ready),
                                             std::move(send), std::move(done)});
  // One run: readiness, then one attempt. A shared_ptr to the function lets
  // it schedule itself for the retry.
  auto run = std::make_shared<std::function<void()>>();
  *run = [this, state, weakRun = std::weak_ptr<std::function<void()>>(run),
          alive = guard_.token()] {
    // The function holds only a weak reference to itself, since a strong one would be a cycle that
    // never frees it. The lock succeeds because whoever invokes it holds a strong one.
    auto self = weakRun.lock();
    state->ready(state->timeout, [this, state, self, alive](std::optional<NotReady> notReady) {
      if (!alive) return;
      auto onOutcome = [this, state, self, alive](V2Outcome outcome) {
        if (!alive) return;
        auto* error = std::get_if<V2RequestError>(&outcome);
        if (error && !state->retried && v2ShouldRetry(*error, state->retryOnce)) {
          // Set before the timer starts, so a second error goes to `done`. After a retryAfterMs of
          // 2000 the whole run repeats 2 s later: readiness again, then a new id.
          state->retried = true;
          const uint64_t id = nextRetryId_++;
          retryTimers_[id] =
              scheduler_.after(base::Millis(error->retryAfterMs), [this, id, self, alive] {
                if (!alive) return;
                // Locals: erasing the handle may release this closure.
                auto again = self;
                V2Requests* me = this;
                me->retryTimers_.erase(id);
                (*again)();
              });
          return;
        }
        Done done = std::move(state->done);
        done(std::move(outcome));
      };
      if (notReady) {
        std::visit([&](auto& why) { onOutcome(V2Outcome(std::move(why))); }, *notReady);
        return;
      }
      // The limit starts anew here: with 10000 ms, readiness may take up to 10 s and the answer
      // another 10 s.
      attempt(state->build, state->timeout, state->send, onOutcome);
    });
  };
  // The function keeps itself alive through the callbacks that hold `self`;
  // the first run holds it here.
  auto first = run;
  (*first)();
}

void V2Requests::attempt(const Build& build, base::Millis timeout, const Send& send, Done done) {
  const uint32_t rid = takeRid();
  proto::AnyMessage request;
  try {
    request = build(rid);
  } catch (...) {
    // Nothing is registered yet, so the builder's error goes straight to `done`; the id is used up
    // all the same.
    done(std::current_exception());
    return;
  }
  // Registered before sending, so an answer that arrives during the send
  // finds its entry.
  Pending& entry = pending_[rid];
  // Kept so that resendPending can send the same message again.
  entry.request = request;
  entry.done = std::move(done);
  auto alive = guard_.token();
  bool sent = false;
  try {
    sent = send(request);
  } catch (...) {
    // If the request was already answered during the send, finish() finds no entry and this error
    // is dropped.
    if (alive) finish(rid, std::current_exception());
    return;
  }
  if (!alive) return;
  if (!sent) {
    finish(rid, V2RequestError::connectionLost());
    return;
  }
  // Looked up again because `entry` dangles if an answer during the send erased it.
  auto it = pending_.find(rid);
  if (it == pending_.end()) return;  // answered during the send
  it->second.timer =
      scheduler_.after(timeout, [this, rid] { finish(rid, V2RequestError::timeout()); });
}

bool V2Requests::finish(uint32_t rid, V2Outcome outcome) {
  auto it = pending_.find(rid);
  if (it == pending_.end()) return false;
  Done done = std::move(it->second.done);
  pending_.erase(it);
  // No member is touched after this call, as the callback may destroy the object.
  if (done) done(std::move(outcome));
  return true;
}

bool V2Requests::complete(uint32_t rid, const proto::AnyMessage& answer) {
  return finish(rid, answer);
}

bool V2Requests::fail(uint32_t rid, const V2RequestError& error) {
  return finish(rid, error);
}

bool V2Requests::onSysError(const proto::SysError& error) {
  // False leaves the error to the caller, which covers errors tied to no request and those whose
  // request has already finished.
  if (error.rid == 0 || !isPending(error.rid)) return false;
  return finish(error.rid, V2RequestError::fromSysError(error));
}

bool V2Requests::answerPending(const proto::AnyMessage& msg) {
  if (!msg || msg->info().kind != proto::MsgKind::rsp) return false;
  const auto rid = msg->requestId();
  if (!rid || *rid == 0) return false;
  return finish(*rid, msg);
}

void V2Requests::failAll() {
  // The ids are copied first because finish() erases entries and callbacks may start new requests;
  // those new ones are not failed here.
  std::vector<uint32_t> rids;
  rids.reserve(pending_.size());
  for (const auto& [rid, entry] : pending_) rids.push_back(rid);
  for (uint32_t rid : rids) finish(rid, V2RequestError::connectionLost());
}

void V2Requests::resendPending(const Send& transmit) {
  std::vector<std::pair<uint32_t, proto::AnyMessage>> snapshot;
  snapshot.reserve(pending_.size());
  for (const auto& [rid, entry] : pending_) snapshot.emplace_back(rid, entry.request);
  auto alive = guard_.token();
  for (const auto& [rid, request] : snapshot) {
    if (!alive) return;
    if (!isPending(rid)) continue;  // completed by an earlier step
    // The entry stays as it is, so a resent request keeps its id and its running time limit.
    if (request->info().replay == proto::MsgReplay::resend) {
      // A resend the channel refuses would otherwise wait out its whole limit.
      if (!transmit(request) && alive) finish(rid, V2RequestError::connectionLost());
    } else {
      finish(rid, V2RequestError::connectionLost());
    }
  }
}

}  // namespace qv::v2
