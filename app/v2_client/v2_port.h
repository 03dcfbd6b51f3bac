// What the clients of a server connection use of it: sending, requests and
// the inbound streams. V2Connection implements it; client tests use fakes.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "v2_client/v2_request_error.h"
#include "v2_client/v2_requests.h"
#include "v2_client/v2_state.h"

namespace qv::v2 {

// whenReady ran out of time.
struct V2ReadyTimeout {
  base::Millis limit;
};

class V2Port {
 public:
  virtual ~V2Port() = default;

  // One request: the answer, or a thrown V2RequestError; an error thrown by
  // `build` passes through unchanged.
  virtual QCoro::Task<proto::AnyMessage> call(V2Requests::Build build,
                                              base::Millis timeout = kDefaultRequestTimeout,
                                              bool retryOnce = true) = 0;
  // True: sent or queued. False: not ready, or the channel's backlog is full.
  // Throws std::invalid_argument for the lossy flag on a sequenced message.
  virtual bool send(const proto::AnyMessage& msg, uint16_t extraFlags = 0) = 0;
  // Throws V2Failure, or V2ReadyTimeout after `timeout`.
  virtual QCoro::Task<> whenReady(base::Millis timeout) = 0;
  virtual void start() = 0;

  virtual const V2State& state() const = 0;
  virtual bool isReady() const = 0;
  virtual bool isFlowPaused(unsigned channel) const = 0;

  // Delivered on a later turn of the event loop than their arrival.
  virtual base::Broadcast<proto::AnyMessage>& messages() = 0;
  virtual base::Broadcast<V2State>& states() = 0;
  virtual base::Broadcast<V2Refusal>& refusals() = 0;
};

// `call`, then the answer as T; another answer throws unexpected_answer.
template <class T>
QCoro::Task<T> callAs(V2Port& port, V2Requests::Build build) {
  proto::AnyMessage answer = co_await port.call(std::move(build));
  if (const T* typed = answer.as<T>()) co_return *typed;
  throw V2RequestError::unexpectedAnswer(answer ? answer.info().name : "none");
}

// The inbound messages of type T.
template <class T>
base::Subscription onMessage(V2Port& port, std::function<void(const T&)> fn) {
  return port.messages().subscribe([fn = std::move(fn)](const proto::AnyMessage& msg) {
    if (const T* typed = msg.as<T>()) fn(*typed);
  });
}

// The welcome of every V2Ready.
inline base::Subscription onWelcome(V2Port& port,
                                    std::function<void(const proto::SysWelcome&, bool first)> fn) {
  return port.states().subscribe([fn = std::move(fn)](const V2State& state) {
    if (const auto* ready = std::get_if<V2Ready>(&state)) fn(ready->welcome, ready->first);
  });
}

}  // namespace qv::v2
