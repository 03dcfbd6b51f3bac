/*
 * Layers method calls over a byte messenger. An outgoing call is encoded and sent, and its reply
 * bytes are decoded for the callback; an incoming message is decoded and handed to the handler
 * with a result object that encodes the answer. An atomic flag in that object lets one answer
 * through, whether it comes from the handler or from the object's destruction.
 */
#include "engine/method_channel.h"

#include <atomic>

namespace qv::engine {

struct MethodResult::State {
  BinaryReply reply;
  std::string channel;
  std::string method;
  std::atomic<bool> answered{false};

  // True for the first answer only.
  bool claim(const char* what) {
    // The exchange decides between threads that answer at the same moment: the one that saw false
    // sends, the others are reported.
    if (!answered.exchange(true)) return true;
    reportEngineDiagnostic(std::string("result of ") + method + " on channel \"" + channel +
                           "\" answered twice (" + what + "); ignored");
    return false;
  }

  void send(std::optional<std::vector<uint8_t>> bytes) {
    if (reply) reply(std::move(bytes));
  }
};

MethodResult::MethodResult(BinaryReply reply, std::string channel, std::string method)
    : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  state_->channel = std::move(channel);
  state_->method = std::move(method);
}

MethodResult::~MethodResult() {
  // Takes the flag just as an answer would. The caller therefore receives an error envelope, not
  // the nullopt that stands for "not implemented".
  if (state_->answered.exchange(true)) return;
  reportEngineDiagnostic("result of " + state_->method + " on channel \"" + state_->channel +
                         "\" dropped unanswered");
  state_->send(StandardMethodCodec::encodeErrorEnvelope(
      {"unanswered", "the handler dropped the call without answering", {}}));
}

void MethodResult::success(EncodableValue value) {
  if (state_->claim("success")) state_->send(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(const std::string& code, const std::string& message,
                         EncodableValue details) {
  if (state_->claim("error"))
    state_->send(StandardMethodCodec::encodeErrorEnvelope({code, message, std::move(details)}));
}

void MethodResult::notImplemented() {
  if (state_->claim("notImplemented")) state_->send(std::nullopt);
}

bool MethodResult::answered() const {
  // A true result is final, but false may be outdated at once if another thread holds the answer.
  return state_->answered.load();
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() = default;

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    return;
  }
  // Captures copies of the name and handler and not the channel object, so a temporary
  // MethodChannel can install a handler that outlives it.
  messenger_.setMessageHandler(name_, [name = name_, handler = std::move(handler)](
                                          std::vector<uint8_t> message, BinaryReply reply) {
    std::string why;
    auto call = StandardMethodCodec::decodeMethodCall(message, &why);
    if (!call) {
      reportEngineDiagnostic("malformed method call on channel \"" + name + "\": " + why);
      // Undecodable bytes are answered here and never reach the handler.
      reply(StandardMethodCodec::encodeErrorEnvelope({"codec_error", why, {}}));
      return;
    }
    auto result = std::make_unique<MethodResult>(std::move(reply), name, call->method);
    // The handler owns the result from here: storing it defers the answer, while returning or
    // throwing without keeping it triggers the "unanswered" error.
    handler(*call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, EncodableValue arguments,
                                 std::function<void(MethodResponse)> onResponse) {
  BinaryReply reply;
  // Without a callback the reply stays empty, which tells the messenger that no answer is
  // expected.
  if (onResponse) {
    reply = [onResponse = std::move(onResponse)](std::optional<std::vector<uint8_t>> bytes) {
      onResponse(StandardMethodCodec::decodeEnvelope(bytes));
    };
  }
  messenger_.send(name_, StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}),
                  std::move(reply));
}

}  // namespace qv::engine
