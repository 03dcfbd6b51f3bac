// A stand-in for the native side of "quorvanta/incoming_call": it records
// the calls it gets, answers them as scripted and emits events.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

namespace qv::calls::testing {

class FakeIncomingCallPlugin {
 public:
  struct Call {
    std::string method;
    engine::EncodableValue arguments;
  };

  // Registers both channels on the given (platform) side.
  explicit FakeIncomingCallPlugin(engine::BinaryMessenger& platformSide);
  ~FakeIncomingCallPlugin();

  std::vector<Call> calls;
  // Answers by method; a method without one answers null.
  std::map<std::string, engine::EncodableValue> answers;
  // Methods that fail with this code and message.
  std::map<std::string, engine::MethodError> failures;

  bool listening() const { return sink_ != nullptr; }
  void emit(engine::EncodableValue event);
  void emitError(const std::string& code, const std::string& message);

 private:
  engine::MethodChannel methods_;
  engine::EventChannel events_;
  std::unique_ptr<engine::EventSink> sink_;
};

}  // namespace qv::calls::testing
