/*
 * Plays the platform end of the updater channel: the constructor installs one handler that logs
 * every call and then answers from the scripted members, while push() sends a state the other way.
 * No channel object is kept. The constructor, push() and the destructor each build one on the same
 * messenger and name, so the messenger must outlive this object.
 */
#include "fake_plugins/fake_updater_plugin.h"

#include <utility>

#include "engine/method_channel.h"

namespace qv::tools {

using engine::EncodableMap;
using engine::EncodableValue;

namespace {
constexpr const char* kFakeUpdaterChannel = "quorvanta/updater";
}

FakeUpdaterPlugin::FakeUpdaterPlugin(engine::BinaryMessenger& platformSide)
    : messenger_(platformSide), state_(stateMap("checking")) {
  engine::MethodChannel channel(messenger_, kFakeUpdaterChannel);
  channel.setMethodCallHandler([this](const engine::MethodCall& call,
                                      std::unique_ptr<engine::MethodResult> result) {
    calls_.push_back({call.method, call.arguments});
    const bool known = call.method == "available" || call.method == "version" ||
                       call.method == "state" || call.method == "check" || call.method == "busy";
    // The call is already logged here, so count() and lastBusy() also see calls that end in an
    // error. An unknown name is not implemented whatever answer_ says.
    if (!known || answer_ == Answer::notImplemented) {
      result->notImplemented();
    } else if (answer_ == Answer::error) {
      result->error("updater_failed", "The updater is not working.");
    } else if (call.method == "available") {
      result->success(available_);
    } else if (call.method == "version") {
      result->success(version_);
    } else if (call.method == "state") {
      result->success(state_);
    } else {
      // "check" and "busy" end here and succeed without a value.
      result->success();
    }
  });
}

FakeUpdaterPlugin::~FakeUpdaterPlugin() {
  // The installed handler captures this, so it is replaced by an empty one before the members go
  // away.
  engine::MethodChannel(messenger_, kFakeUpdaterChannel).setMethodCallHandler({});
}

void FakeUpdaterPlugin::push(EncodableValue state) {
  // Stored before sending, so a later "state" call answers with the map that was pushed.
  state_ = state;
  engine::MethodChannel(messenger_, kFakeUpdaterChannel).invokeMethod("state", std::move(state));
}

EncodableValue FakeUpdaterPlugin::stateMap(const std::string& phase, bool userInitiated,
                                           EncodableMap extra) {
  // Written after the extra members, so the two arguments win over equal keys in extra.
  extra[EncodableValue("phase")] = EncodableValue(phase);
  extra[EncodableValue("userInitiated")] = EncodableValue(userInitiated);
  return EncodableValue(std::move(extra));
}

int FakeUpdaterPlugin::count(const std::string& method) const {
  int n = 0;
  for (const Call& c : calls_)
    if (c.method == method) ++n;
  return n;
}

std::optional<EncodableValue> FakeUpdaterPlugin::lastBusy() const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->method == "busy") return it->arguments;
  return std::nullopt;
}

}  // namespace qv::tools
