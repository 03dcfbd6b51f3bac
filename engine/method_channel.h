#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace QCoro {
template <typename T>
class Task;
}

namespace qv::engine {

// The answer to one incoming method call. Exactly one of success, error or
// notImplemented must be called, once. A handler may keep the result and
// answer later (from any thread; the answer is posted to the main thread),
// so a plug-in never blocks the main thread waiting for its own worker.
// A second answer is reported and ignored; a result destroyed unanswered is
// reported and answers the caller with the error "unanswered".
class QV_ENGINE_EXPORT MethodResult {
 public:
  explicit MethodResult(BinaryReply reply, std::string channel, std::string method);
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  ~MethodResult();

  void success(EncodableValue value = {});
  void error(const std::string& code, const std::string& message = {}, EncodableValue details = {});
  void notImplemented();
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// A named channel of method calls over one side of the messenger, with the
// standard method codec. Usable on either side: the plug-in side sets a
// handler, the application side invokes (and vice versa for calls that a
// plug-in makes into the application).
class QV_ENGINE_EXPORT MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);
  ~MethodChannel();  // leaves the handler in place; call setMethodCallHandler({}) to remove it

  const std::string& name() const { return name_; }
  void setMethodCallHandler(MethodCallHandler handler);

  // The response arrives asynchronously on the main thread.
  void invokeMethod(const std::string& method, EncodableValue arguments,
                    std::function<void(MethodResponse)> onResponse = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

// Awaitable form for coroutines on the main loop (defined in method_channel_coro.h).
QV_ENGINE_EXPORT QCoro::Task<MethodResponse> invokeMethodAsync(MethodChannel& channel,
                                                               std::string method,
                                                               EncodableValue arguments);

}  // namespace qv::engine
