#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "engine/encodable_value.h"
#include "engine/standard_codec.h"

namespace qv::engine {
class MethodChannel;
}

namespace qv::persistence {

// The success value of a plug-in's answer; PlatformChannelError for an error
// answer or a method the plug-in does not implement.
engine::EncodableValue answerOrThrow(engine::MethodResponse response, const std::string& channel,
                                     const std::string& method);

// One call with {"key": key} (and {"value": value} when given); the success
// value, or PlatformChannelError for an error answer or a missing plug-in.
QCoro::Task<engine::EncodableValue> callPersistence(std::shared_ptr<engine::MethodChannel> channel,
                                                    std::string method, std::string key,
                                                    std::optional<std::string> value = {});

// A string or null answer; anything else is a broken plug-in.
std::optional<std::string> optionalText(const engine::EncodableValue& value,
                                        const std::string& method);

}  // namespace qv::persistence
