/*
 * Sends one request to a persistence plug-in and turns its answer into a value or an exception.
 * callPersistence packs the arguments into a map, suspends until the reply arrives and passes it
 * to answerOrThrow. A caller that expects text can then narrow the value with optionalText.
 */
#include "persistence/channel_call.h"

#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "persistence/persistence_error.h"

namespace qv::persistence {

// The channel comes in as a shared_ptr by value, so the coroutine keeps it alive while suspended
// and can still ask for its name afterwards.
QCoro::Task<engine::EncodableValue> callPersistence(std::shared_ptr<engine::MethodChannel> channel,
                                                    std::string method, std::string key,
                                                    std::optional<std::string> value) {
  engine::EncodableMap arguments{
      {engine::EncodableValue("key"), engine::EncodableValue(std::move(key))}};
  // Without a value the entry is left out, not sent as null; an empty string is still sent.
  if (value)
    arguments.emplace(engine::EncodableValue("value"), engine::EncodableValue(std::move(*value)));
  auto response = co_await engine::invokeMethodAsync(*channel, method, std::move(arguments));
  co_return answerOrThrow(std::move(response), channel->name(), method);
}

engine::EncodableValue answerOrThrow(engine::MethodResponse response, const std::string& channel,
                                     const std::string& method) {
  switch (response.kind) {
    case engine::MethodResponse::Kind::success:
      return std::move(response.value);
    case engine::MethodResponse::Kind::error:
      throw PlatformChannelError::answered(response.error.code, response.error.message);
    case engine::MethodResponse::Kind::notImplemented:
      // Leaves the switch for the missing plug-in throw below.
      break;
  }
  throw PlatformChannelError::missingPlugin(channel, method);
}

std::optional<std::string> optionalText(const engine::EncodableValue& value,
                                        const std::string& method) {
  if (value.isNull()) return std::nullopt;
  if (const auto* text = value.get<std::string>()) return *text;
  throw PlatformChannelError::answered("invalid_reply", method + " answered neither text nor null");
}

}  // namespace qv::persistence
