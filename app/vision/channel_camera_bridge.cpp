/*
 * Turns camera calls into messages on one method channel and turns the replies back into typed
 * values. A request goes through `call`, its response through `answerOf`, which yields the value
 * or throws, and then through a reader that checks the types. `setIndicator` ignores the response,
 * and `fault` treats an unimplemented method as no fault. Calls from the plug-in come the other
 * way: the handler set by the first `stopRequests()` passes them to a broadcast, and a shared flag
 * silences it once the bridge is destroyed.
 */
#include "vision/channel_camera_bridge.h"

#include <cmath>
#include <limits>

#include "base/platform_channel_error.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::tracking {

namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

// Success value, or the channel's failure raised.
EncodableValue answerOf(MethodResponse response, const std::string& method) {
  switch (response.kind) {
    case MethodResponse::Kind::success:
      return std::move(response.value);
    case MethodResponse::Kind::error:
      throw base::PlatformChannelError::answered(response.error.code, response.error.message);
    case MethodResponse::Kind::notImplemented:
      break;
  }
  throw base::PlatformChannelError::missingPlugin(kCameraChannel, method);
}

// A malformed start reply raises the same kind of error as a refusal by the plug-in, so callers
// need one failure path.
base::PlatformChannelError didNotStart() {
  return base::PlatformChannelError::answered("camera", "camera did not start");
}

base::PlatformChannelError badList() {
  return base::PlatformChannelError::answered("camera", "invalid camera list");
}

const EncodableValue* at(const EncodableMap& map, const char* key) {
  return engine::findKey(map, key);
}

// The channel may deliver an integer in 32 or 64 bits, so both are accepted. A double is refused
// even when it is whole.
std::optional<std::int64_t> integerOf(const EncodableValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return *l;
  return std::nullopt;
}

// Any number, toward zero; none for what is no number or does not fit.
std::optional<int> wholeNumberOf(const EncodableValue* v) {
  if (!v) return std::nullopt;
  double d = 0;
  if (auto i = integerOf(v)) {
    d = static_cast<double>(*i);
  } else if (const auto* x = v->get<double>()) {
    d = *x;
  } else {
    return std::nullopt;
  }
  // The range is tested before the cast, because casting a double that does not fit an int is
  // undefined. 640.9 gives 640, while 3000000000 gives none.
  if (!std::isfinite(d) || std::trunc(d) > std::numeric_limits<int>::max() ||
      std::trunc(d) < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  return static_cast<int>(std::trunc(d));
}

bool isNumber(const EncodableValue& v) {
  return v.get<std::int32_t>() || v.get<std::int64_t>() || v.get<double>();
}

QCoro::Task<MethodResponse> call(engine::MethodChannel& channel, const char* method,
                                 EncodableValue arguments = {}) {
  return engine::invokeMethodAsync(channel, method, std::move(arguments));
}

}  // namespace

// A null reply means no cameras, but another reply that is no list is an error. Entries without a
// string id are skipped, since a camera could not be chosen without one. A name or facing of the
// wrong type rejects the whole list.
std::vector<CameraDevice> readCameraList(const EncodableValue& reply) {
  std::vector<CameraDevice> out;
  const auto* list = reply.get<engine::EncodableList>();
  if (!list) {
    if (reply.isNull()) return out;
    throw badList();
  }
  for (const auto& entry : *list) {
    const auto* map = entry.get<EncodableMap>();
    if (!map) continue;
    const auto* id = at(*map, "id");
    if (!id || !id->get<std::string>()) continue;
    CameraDevice device;
    device.id = *id->get<std::string>();
    // A missing or null name keeps the default "Camera" of `CameraDevice`.
    if (const auto* name = at(*map, "name"); name && !name->isNull()) {
      if (!name->get<std::string>()) throw badList();
      device.name = *name->get<std::string>();
    }
    if (const auto* facing = at(*map, "facing"); facing && !facing->isNull()) {
      if (!facing->get<std::string>()) throw badList();
      device.facing = *facing->get<std::string>();
    }
    out.push_back(std::move(device));
  }
  return out;
}

// The texture id is the one field that must be there. Sizes that are missing or unusable fall back
// to the requested ones, and the rotation to 0.
CameraStarted readCameraStarted(const EncodableValue& reply, int requestedWidth,
                                int requestedHeight) {
  const auto* map = reply.get<EncodableMap>();
  if (!map) throw didNotStart();
  const auto texture = integerOf(at(*map, "textureId"));
  if (!texture) throw didNotStart();
  // The fps, format and mirrored fields are checked for their type but not kept. Absent or null
  // passes; a wrong type fails the start.
  if (const auto* fps = at(*map, "fps"); fps && !fps->isNull() && !isNumber(*fps)) {
    throw didNotStart();
  }
  if (const auto* format = at(*map, "format");
      format && !format->isNull() && !format->get<std::string>()) {
    throw didNotStart();
  }
  if (const auto* mirrored = at(*map, "mirrored");
      mirrored && !mirrored->isNull() && !mirrored->get<bool>()) {
    throw didNotStart();
  }
  CameraStarted started;
  started.textureId = *texture;
  started.width = wholeNumberOf(at(*map, "width")).value_or(requestedWidth);
  started.height = wholeNumberOf(at(*map, "height")).value_or(requestedHeight);
  started.previewRotation = wholeNumberOf(at(*map, "previewRotation")).value_or(0);
  return started;
}

ChannelCameraBridge::ChannelCameraBridge(engine::BinaryMessenger& messenger)
    : channel_(std::make_unique<engine::MethodChannel>(messenger, kCameraChannel)) {}

// The flag is cleared first, so a handler call that still arrives leaves the members alone. The
// handler is removed only if this bridge installed it.
ChannelCameraBridge::~ChannelCameraBridge() {
  *alive_ = false;
  if (handlerInstalled_) channel_->setMethodCallHandler({});
}

QCoro::Task<std::vector<CameraDevice>> ChannelCameraBridge::list() {
  auto response = co_await call(*channel_, "listCameras");
  co_return readCameraList(answerOf(std::move(response), "listCameras"));
}

QCoro::Task<bool> ChannelCameraBridge::requestPermission() {
  auto response = co_await call(*channel_, "permission");
  const EncodableValue answer = answerOf(std::move(response), "permission");
  // `get` points into `answer`, so the value is kept in a local while the pointer is used. A null
  // or non-boolean answer counts as refused.
  const auto* granted = answer.get<bool>();
  co_return granted != nullptr&&* granted;
}

// The camera id is left out of the map when none is set, which leaves the choice to the plug-in.
// The requested size is passed on to the reader as its fallback.
QCoro::Task<CameraStarted> ChannelCameraBridge::start(CameraStartRequest request) {
  EncodableMap args;
  args.emplace(EncodableValue("tracker"), EncodableValue(request.tracker));
  if (request.cameraId) args.emplace(EncodableValue("cameraId"), EncodableValue(*request.cameraId));
  args.emplace(EncodableValue("width"), EncodableValue(static_cast<std::int32_t>(request.width)));
  args.emplace(EncodableValue("height"), EncodableValue(static_cast<std::int32_t>(request.height)));
  args.emplace(EncodableValue("fps"), EncodableValue(static_cast<std::int32_t>(request.fps)));
  auto response = co_await call(*channel_, "start", EncodableValue(std::move(args)));
  co_return readCameraStarted(answerOf(std::move(response), "start"), request.width,
                              request.height);
}

QCoro::Task<> ChannelCameraBridge::stop() {
  auto response = co_await call(*channel_, "stop");
  // The value is dropped; the call is there to throw when the plug-in reports that stopping
  // failed.
  answerOf(std::move(response), "stop");
}

QCoro::Task<bool> ChannelCameraBridge::lockAuto(bool locked) {
  EncodableValue args = EncodableMap{{EncodableValue("locked"), EncodableValue(locked)}};
  auto response = co_await call(*channel_, "lockAuto", std::move(args));
  const EncodableValue answer = answerOf(std::move(response), "lockAuto");
  // As with the permission, an answer that is no boolean reads as false.
  const auto* done = answer.get<bool>();
  co_return done != nullptr&&* done;
}

QCoro::Task<> ChannelCameraBridge::setIndicator(bool on) {
  EncodableValue args = EncodableMap{{EncodableValue("on"), EncodableValue(on)}};
  // A missing plug-in or its refusal leaves the indicator silent.
  auto response = co_await call(*channel_, "indicator", std::move(args));
  (void)response;
}

QCoro::Task<std::optional<std::string>> ChannelCameraBridge::fault() {
  auto response = co_await call(*channel_, "status");
  // A plug-in without "status" cannot report faults, so that is no fault. An error response still
  // throws through `answerOf`.
  if (response.kind == MethodResponse::Kind::notImplemented) co_return std::nullopt;
  const EncodableValue answer = answerOf(std::move(response), "status");
  const auto* text = answer.get<std::string>();
  if (!text || text->empty()) co_return std::nullopt;
  co_return *text;
}

base::Broadcast<>& ChannelCameraBridge::stopRequests() {
  if (!handlerInstalled_) {
    // Set once, so later calls return the same broadcast without replacing the handler.
    handlerInstalled_ = true;
    channel_->setMethodCallHandler(
        [this, alive = alive_](const engine::MethodCall& call,
                               std::unique_ptr<engine::MethodResult> result) {
          // The reply goes out before the listeners run, so the plug-in does not wait for what
          // they do. Other methods are answered too, but have no effect.
          result->success();
          if (*alive && call.method == "stopRequested") stopRequests_.emit();
        });
  }
  return stopRequests_;
}

}  // namespace qv::tracking
