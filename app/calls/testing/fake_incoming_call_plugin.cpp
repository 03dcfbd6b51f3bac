/*
 * Plays the platform end of the two call alert channels for tests. Method calls are recorded and
 * answered from the maps the test fills, and the event sink is held from listen to cancel so that
 * the test can push events through it.
 */
#include "calls/testing/fake_incoming_call_plugin.h"

#include "calls/call_alert_bridge.h"

namespace qv::calls::testing {

FakeIncomingCallPlugin::FakeIncomingCallPlugin(engine::BinaryMessenger& platformSide)
    : methods_(platformSide, alert::kChannel), events_(platformSide, alert::kEventChannel) {
  methods_.setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        // Recorded before the answer is chosen, so calls scripted to fail are in the list too.
        calls.push_back({call.method, call.arguments});
        // A scripted failure wins over a scripted answer for the same method.
        if (auto f = failures.find(call.method); f != failures.end()) {
          result->error(f->second.code, f->second.message);
          return;
        }
        auto a = answers.find(call.method);
        result->success(a == answers.end() ? engine::EncodableValue() : a->second);
      });
  events_.setStreamHandler({
      [this](const engine::EncodableValue&,
             std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
        sink_ = std::move(sink);
        return std::nullopt;
      },
      [this](const engine::EncodableValue&) -> std::optional<engine::MethodError> {
        sink_.reset();
        return std::nullopt;
      },
  });
}

FakeIncomingCallPlugin::~FakeIncomingCallPlugin() {
  // Both handlers capture this, so they are taken off before the members they use go away.
  methods_.setMethodCallHandler({});
  events_.setStreamHandler({});
}

void FakeIncomingCallPlugin::emit(engine::EncodableValue event) {
  // Without a listener the event is dropped, not queued; a test waits for listening() first.
  if (sink_) sink_->success(std::move(event));
}

void FakeIncomingCallPlugin::emitError(const std::string& code, const std::string& message) {
  if (sink_) sink_->error(code, message);
}

}  // namespace qv::calls::testing
