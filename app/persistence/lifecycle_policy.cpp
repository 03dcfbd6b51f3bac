#include "persistence/lifecycle_policy.h"

#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::persistence {

namespace {
QCoro::Task<void> setDisplayAwake(std::shared_ptr<engine::MethodChannel> channel, bool awake) {
  // Every failure the channel can report is an answer (an error or not
  // implemented), and those are ignored.
  // (Named locals: g++ 12 mishandles string literals inside co_await.)
  std::string method = "setDisplayAwake";
  engine::EncodableMap arguments{{engine::EncodableValue("awake"), engine::EncodableValue(awake)}};
  co_await engine::invokeMethodAsync(*channel, std::move(method), std::move(arguments));
}
}  // namespace

MethodChannelLifecyclePolicy::MethodChannelLifecyclePolicy(engine::BinaryMessenger& messenger)
    : channel_(std::make_shared<engine::MethodChannel>(messenger, "quorvanta_audio/control")) {}

QCoro::Task<void> MethodChannelLifecyclePolicy::setForegroundAwake(bool awake) {
  return setDisplayAwake(channel_, awake);
}

}  // namespace qv::persistence
