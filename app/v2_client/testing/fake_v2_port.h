// A server connection for client tests: records what is sent and answers
// requests from a handler, synchronously or after an awaited step.
#pragma once

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <vector>

#include "v2_client/v2_port.h"

namespace qv::v2::testing {

class FakeV2Port : public V2Port {
 public:
  // Answers one request (already built with its rid). Without a handler
  // every call fails with connection_lost.
  std::function<V2Outcome(const proto::AnyMessage& request)> answer;
  // When set, awaited before `answer` runs (for example a scheduler delay).
  std::function<QCoro::Task<>()> beforeAnswer;

  std::vector<proto::AnyMessage> requests;  // every built request, in order
  std::vector<proto::AnyMessage> sent;      // every accepted send
  bool ready = true;
  bool acceptSends = true;
  uint32_t nextRid = 1;
  int starts = 0;

  QCoro::Task<proto::AnyMessage> call(V2Requests::Build build, base::Millis timeout,
                                      bool retryOnce) override {
    (void)timeout;
    (void)retryOnce;
    proto::AnyMessage request = build(nextRid++);
    requests.push_back(request);
    if (beforeAnswer) co_await beforeAnswer();
    V2Outcome outcome = answer ? answer(request) : V2Outcome{V2RequestError::connectionLost()};
    if (auto* error = std::get_if<V2RequestError>(&outcome)) throw *error;
    if (auto* other = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*other);
    co_return std::get<proto::AnyMessage>(std::move(outcome));
  }
  bool send(const proto::AnyMessage& msg, uint16_t extraFlags) override {
    (void)extraFlags;
    if (!ready || !acceptSends) return false;
    sent.push_back(msg);
    return true;
  }
  QCoro::Task<> whenReady(base::Millis timeout) override {
    if (!ready) throw V2ReadyTimeout{timeout};
    co_return;
  }
  void start() override { ++starts; }

  const V2State& state() const override { return state_; }
  bool isReady() const override { return ready; }
  bool isFlowPaused(unsigned channel) const override {
    return channel < 32 && (paused_ >> channel & 1u);
  }
  base::Broadcast<proto::AnyMessage>& messages() override { return messages_; }
  base::Broadcast<V2State>& states() override { return states_; }
  base::Broadcast<V2Refusal>& refusals() override { return refusals_; }

  // Test side: inbound traffic and state changes.
  void deliver(const proto::AnyMessage& msg) { messages_.emit(msg); }
  void setState(V2State state) {
    state_ = std::move(state);
    ready = std::holds_alternative<V2Ready>(state_);
    states_.emit(state_);
  }
  void setFlowPaused(unsigned channel, bool paused) {
    paused_ = paused ? paused_ | (1u << channel) : paused_ & ~(1u << channel);
  }

 private:
  V2State state_ = V2Closed{};
  uint32_t paused_ = 0;
  base::Broadcast<proto::AnyMessage> messages_;
  base::Broadcast<V2State> states_;
  base::Broadcast<V2Refusal> refusals_;
};

}  // namespace qv::v2::testing
