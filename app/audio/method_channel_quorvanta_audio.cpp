/*
 * Translates typed C++ calls into named method-channel invocations and checks the type of each
 * answer that it returns. Calls go through invoke, which yields the answer or throws, and small
 * converters then unpack it. Status events take the other direction: one RawStatusStream per
 * client feeds statuses, deviceChanges and linkEvents, which each filter the same maps. Starting
 * capture ties in the platform voice settings and the input channel settings, and its steps must
 * keep their order. Coroutines here copy the shared channel before they suspend, so a pending call
 * does not depend on the client object.
 */
#include "audio/method_channel_quorvanta_audio.h"

#include <map>

#include "audio/encodable_read.h"
#include "audio/input_channel_settings.h"
#include "audio/platform_voice_processing.h"
#include "base/broadcast.h"
#include "base/detached_task.h"
#include "base/platform_channel_error.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "persistence/channel_call.h"

namespace qv::audio {

using base::PlatformChannelError;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

// The plug-in's status stream, shared by every reader: listened to from the
// first reader on and cancelled when the last one leaves.
class RawStatusStream : public base::detail::ListenerRegistry,
                        public std::enable_shared_from_this<RawStatusStream> {
 public:
  RawStatusStream(engine::BinaryMessenger& messenger, std::string name)
      : messenger_(messenger), name_(std::move(name)) {}

  // Needs an object owned by a shared_ptr, since weak_from_this supplies both the listener's
  // callback and the returned subscription. That subscription carries only the id and a weak
  // reference, so holding one does not keep the stream alive.
  base::Subscription subscribe(std::function<void(const engine::StreamEvent&)> listener) {
    const std::uint64_t id = ++nextId_;
    // The reader is registered before the listener is created, so it is in place for the first
    // event that listener delivers.
    readers_.emplace(id, events_.subscribe(std::move(listener)));
    if (!listener_) {
      // A strong pointer in the callback would form a cycle, because this object owns the listener
      // that owns the callback. Neither would then be released.
      std::weak_ptr<RawStatusStream> weak = weak_from_this();
      listener_ = std::make_unique<engine::EventStreamListener>(
          messenger_, name_, [weak](const engine::StreamEvent& event) {
            // Locking keeps the stream alive while the readers run, even if one of them drops the
            // last outside owner.
            auto self = weak.lock();
            if (!self) return;
            self->events_.emit(event);
            // An ended stream is listened to again by the next reader.
            if (event.kind == engine::StreamEvent::Kind::done) self->listener_.reset();
          });
    }
    return base::Subscription(weak_from_this(), id);
  }

  // An unknown id erases nothing. Dropping the last reader destroys the listener, and the next
  // subscribe creates a new one.
  void unsubscribe(std::uint64_t id) noexcept override {
    readers_.erase(id);
    if (readers_.empty()) listener_.reset();
  }
  bool isSubscribed(std::uint64_t id) const noexcept override { return readers_.contains(id); }

 private:
  engine::BinaryMessenger& messenger_;
  std::string name_;
  base::Broadcast<engine::StreamEvent> events_;
  std::map<std::uint64_t, base::Subscription> readers_;
  // Incremented before use, so the first reader gets id 1 and an id is not handed out again after
  // its reader has left.
  std::uint64_t nextId_ = 0;
  std::unique_ptr<engine::EventStreamListener> listener_;
};

namespace {

using Channel = std::shared_ptr<engine::MethodChannel>;

// One call; the success value, else PlatformChannelError.
QCoro::Task<EncodableValue> invoke(Channel channel, std::string method,
                                   EncodableValue arguments = {}) {
  // Channel and method are by-value parameters and so live in the coroutine frame. The call can
  // finish, and name itself in an error, after the caller's copies are gone.
  engine::MethodResponse response =
      co_await engine::invokeMethodAsync(*channel, method, std::move(arguments));
  co_return persistence::answerOrThrow(std::move(response), channel->name(), method);
}

// Drops the answer but not the failure, which still comes out of the co_await. Client methods that
// return this task directly are not coroutines themselves, so the pending call holds no reference
// to the client.
QCoro::Task<void> invokeVoid(Channel channel, std::string method, EncodableValue arguments = {}) {
  co_await invoke(std::move(channel), std::move(method), std::move(arguments));
}

// Reports a reply of the wrong type through the same exception type as a failure answered by the
// plug-in, so callers need one handler. For an unreadable fit status the message is
// "calibrationFitStatus answered no integer".
[[noreturn]] void badReply(const std::string& method, const char* what) {
  throw PlatformChannelError::answered("invalid_reply", method + " answered " + what);
}

// Null reads as false, so callers cannot tell a plug-in that answered nothing from one that
// answered no. Other types throw.
bool boolOf(const EncodableValue& v, const std::string& method) {
  if (v.isNull()) return false;
  if (const auto* b = v.get<bool>()) return *b;
  badReply(method, "no bool");
}

// Accepts both integer widths, because the same number may be encoded as either, and widens to 64
// bits. Null reads as 0, and a double is rejected rather than rounded.
std::int64_t intOf(const EncodableValue& v, const std::string& method) {
  if (v.isNull()) return 0;
  if (const auto* i = v.get<std::int32_t>()) return *i;
  if (const auto* l = v.get<std::int64_t>()) return *l;
  badReply(method, "no integer");
}

// Returns a copy, so the result does not depend on the answer's lifetime. Null becomes an empty
// map.
EncodableMap mapOf(const EncodableValue& v, const std::string& method) {
  if (v.isNull()) return {};
  if (const auto* m = v.get<EncodableMap>()) return *m;
  badReply(method, "no map");
}

// Elements of an initializer_list are const, so the values are copied into the map, not moved.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map.emplace(EncodableValue(key), value);
  return map;
}

const char* directionName(AudioDirection d) {
  return d == AudioDirection::input ? "input" : "output";
}

EncodableList numbers(const std::vector<double>& values) {
  EncodableList list;
  list.reserve(values.size());
  for (const double v : values) list.emplace_back(v);
  return list;
}

}  // namespace

// Created on first use and shared by the whole process. It holds "opus" until a setQuality call
// succeeds with another tag.
TextNotifier& audioQualityPreference() {
  static TextNotifier preference("opus");
  return preference;
}

TextNotifier& audioQualityActive() {
  static TextNotifier active("");
  return active;
}

// A null pointer selects the process-wide object. A settings object passed in is kept by
// reference, so it must outlive the client.
MethodChannelQuorvantaAudio::MethodChannelQuorvantaAudio(engine::BinaryMessenger& messenger,
                                                         PlatformVoiceProcessing* platformVoice,
                                                         InputChannelSettings* inputChannels)
    : messenger_(messenger),
      control_(std::make_shared<engine::MethodChannel>(messenger, kControlChannel)),
      platformVoice_(platformVoice ? *platformVoice : PlatformVoiceProcessing::instance()),
      inputChannels_(inputChannels ? *inputChannels : InputChannelSettings::instance()) {}

MethodChannelQuorvantaAudio::~MethodChannelQuorvantaAudio() = default;

// Created on first use, and by make_shared because the stream relies on weak_from_this. Later
// callers get the same object, so all readers of this client share one listener.
std::shared_ptr<RawStatusStream> MethodChannelQuorvantaAudio::raw() {
  if (!raw_) raw_ = std::make_shared<RawStatusStream>(messenger_, kStatusChannel);
  return raw_;
}

QCoro::Task<void> MethodChannelQuorvantaAudio::startPlayback() {
  return invokeVoid(control_, "startPlayback");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::stopPlayback() {
  return invokeVoid(control_, "stopPlayback");
}

// Runs from startCapture and again on each change of the platform voice settings. The first run
// also sets up the subscriptions, so setting changes made before the first capture are not sent on
// their own; that run reads the values current by then.
QCoro::Task<void> MethodChannelQuorvantaAudio::sendPlatformVoice() {
  if (!platformVoiceBound_) {
    // Set before subscribing, so the binding is done once and the resends triggered by the
    // listener skip this block.
    platformVoiceBound_ = true;
    // Keeps the status channel open for the life of the client.
    keepListening_ = raw()->subscribe([](const engine::StreamEvent&) {});
    platformVoiceChanges_ = platformVoice_.listen(
        [this] { base::runDetached(sendPlatformVoice(), "platform voice settings"); });
  }
  // The settings are read here, before the suspension, and nothing after the co_await touches the
  // client. The last two entries are constants, not settings.
  EncodableValue arguments = args({{"echoCancellation", platformVoice_.echoCancellation()},
                                   {"noiseSuppression", platformVoice_.noiseSuppression()},
                                   {"bluetoothHeadsetMic", platformVoice_.bluetoothHeadsetMic()},
                                   {"musicActive", false},
                                   {"aecForce", "auto"}});
  Channel channel = control_;
  try {
    // A refusal and a missing implementation are both absorbed, so startCapture goes on to its
    // next step either way.
    co_await invoke(channel, "setPlatformVoiceProcessing", std::move(arguments));
  } catch (const PlatformChannelError&) {
    // Optional on the plug-in's side.
  }
}

namespace {

// The hooks hold the channel, not the client, so they outlive it safely.
QCoro::Task<std::optional<EncodableMap>> channelStatusOf(Channel channel) {
  // An answer that is null or not a map gives none, just like a plug-in without the method.
  // InputChannelSettings::refresh then leaves its state alone.
  try {
    EncodableValue answer = co_await invoke(channel, "inputChannelStatus");
    if (const auto* map = answer.get<EncodableMap>()) co_return *map;
    co_return std::nullopt;
  } catch (const PlatformChannelError& e) {
    if (e.notImplemented()) co_return std::nullopt;
    // Other failures pass on. On the hook's path refresh catches them, while callers of
    // inputChannelStatus receive them.
    throw;
  }
}

QCoro::Task<void> pushChannelProcessing(Channel channel, int mask, bool stereo) {
  // The mask comes from InputChannelSettings::mask, where bit 0 is input 1 and bit 1 is input 2. A
  // value of 1 therefore processes the first input only.
  EncodableValue arguments = args({{"mask", static_cast<std::int32_t>(mask)}, {"stereo", stereo}});
  try {
    co_await invoke(channel, "setInputChannelProcessing", std::move(arguments));
  } catch (const PlatformChannelError& e) {
    // A plug-in without this method is no error. Other failures are swallowed by the settings' own
    // push but reach direct callers of setInputChannelProcessing.
    if (!e.notImplemented()) throw;
  }
}

}  // namespace

// Each call replaces the hooks already set, so with several clients on the same settings object
// the one that last started capture serves them. The lambdas pass the channel by value, which
// gives each call its own owner of it.
void MethodChannelQuorvantaAudio::bindInputChannelHooks() {
  Channel channel = control_;
  inputChannels_.setStatusHook([channel] { return channelStatusOf(channel); });
  inputChannels_.setPushHook(
      [channel](int mask, bool stereo) { return pushChannelProcessing(channel, mask, stereo); });
}

// The order matters: voice settings go first, then the hooks are bound, because refresh does
// nothing without a status hook. The refresh may push the mask for a newly found device before
// capture is requested, though it does not wait for the plug-in's answer to that push.
QCoro::Task<void> MethodChannelQuorvantaAudio::startCapture() {
  auto alive = alive_.token();
  Channel channel = control_;
  co_await sendPlatformVoice();
  // The client may have been destroyed during the wait, and the next lines use its members. In
  // that case the task ends normally and capture is not requested.
  if (!alive) co_return;
  bindInputChannelHooks();
  co_await inputChannels_.refresh();
  if (!alive) co_return;
  // Unlike the steps before it, this one lets a plug-in failure reach the caller.
  co_await invoke(channel, "startCapture");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::stopCapture() {
  return invokeVoid(control_, "stopCapture");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setMuted(bool muted) {
  return invokeVoid(control_, "setMuted", args({{"muted", muted}}));
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setMonitor(bool enabled) {
  return invokeVoid(control_, "setMonitor", args({{"enabled", enabled}}));
}

// A missing id is sent as an explicit null under "id", whereas startHlsDecoder leaves out the key
// of a missing title.
QCoro::Task<void> MethodChannelQuorvantaAudio::selectDevice(AudioDirection direction,
                                                            std::optional<std::string> id) {
  return invokeVoid(control_, "selectDevice",
                    args({{"direction", directionName(direction)},
                          {"id", id ? EncodableValue(*id) : EncodableValue()}}));
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setInputGain(double gain) {
  return invokeVoid(control_, "setInputGain", args({{"gain", gain}}));
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setOutputGain(double gain) {
  return invokeVoid(control_, "setOutputGain", args({{"gain", gain}}));
}

// A null answer means no devices, and any other answer that is not a list throws. One malformed
// entry fails the whole call, so the caller does not get a partial list.
QCoro::Task<std::vector<AudioDevice>> MethodChannelQuorvantaAudio::enumerate(
    AudioDirection direction) {
  Channel channel = control_;
  EncodableValue arguments = args({{"direction", directionName(direction)}});
  EncodableValue answer = co_await invoke(channel, "enumerateDevices", std::move(arguments));
  std::vector<AudioDevice> devices;
  if (answer.isNull()) co_return devices;
  // Points into answer, which stays in the coroutine frame while the loop copies the texts out.
  const auto* list = answer.get<EncodableList>();
  if (list == nullptr) badReply("enumerateDevices", "no list");
  for (const auto& item : *list) {
    const auto* map = item.get<EncodableMap>();
    // An item that is not a map leaves both pointers null, so the single check below covers it as
    // well as a missing field.
    const std::string* id = map ? textAt(*map, "id") : nullptr;
    const std::string* name = map ? textAt(*map, "name") : nullptr;
    if (id == nullptr || name == nullptr)
      badReply("enumerateDevices", "a device without id and name");
    devices.push_back({*id, *name});
  }
  co_return devices;
}

// A null answer counts as permission not granted, and any other answer that is not a bool throws.
QCoro::Task<bool> MethodChannelQuorvantaAudio::requestMicrophonePermission() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "requestMicrophonePermission");
  co_return boolOf(answer, "requestMicrophonePermission");
}

QCoro::Task<std::optional<EncodableMap>> MethodChannelQuorvantaAudio::aecRouteInfo() {
  Channel channel = control_;
  try {
    EncodableValue answer = co_await invoke(channel, "aecRouteInfo");
    // An answer that is not a map falls through to the same empty result as an absorbed failure.
    if (const auto* map = answer.get<EncodableMap>()) co_return *map;
  } catch (const PlatformChannelError&) {
  }
  co_return std::nullopt;
}

// The plug-in is sent "opus" whatever the tag. With "opus_high" it still gets "opus", and the
// preference becomes "opus_high".
QCoro::Task<void> MethodChannelQuorvantaAudio::setQuality(std::string qualityTag) {
  Channel channel = control_;
  EncodableValue arguments = args({{"quality", "opus"}});
  co_await invoke(channel, "setQuality", std::move(arguments));
  // Set only after the plug-in has accepted the call, so a failure leaves the earlier preference
  // and its listeners untouched.
  audioQualityPreference().set(std::move(qualityTag));
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setVoiceDspSettings(double trim, double assist,
                                                                   double loud, double clarity,
                                                                   double noise) {
  return invokeVoid(control_, "setVoiceDspSettings",
                    args({{"trim", trim},
                          {"assist", assist},
                          {"loud", loud},
                          {"clarity", clarity},
                          {"noise", noise}}));
}

// Both lists go over as lists of doubles in the caller's order, with whatever length they have.
// The version is sent as a 32-bit integer.
QCoro::Task<void> MethodChannelQuorvantaAudio::setVoiceDspProfile(int version,
                                                                  std::vector<double> values,
                                                                  std::vector<double> noise,
                                                                  double loudBaselineThreshold,
                                                                  double loudBaselineRatio) {
  return invokeVoid(control_, "setVoiceDspProfile",
                    args({{"version", static_cast<std::int32_t>(version)},
                          {"values", numbers(values)},
                          {"noise", numbers(noise)},
                          {"loudBaselineThreshold", loudBaselineThreshold},
                          {"loudBaselineRatio", loudBaselineRatio}}));
}

// A null answer gives an empty map, so callers should look for the keys they need and not assume a
// filled profile.
QCoro::Task<EncodableMap> MethodChannelQuorvantaAudio::getCalibrationProfile() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "getCalibrationProfile");
  co_return mapOf(answer, "getCalibrationProfile");
}

// The plug-in's status number is returned as it is. A null answer gives 0, the same as an answered
// zero.
QCoro::Task<std::int64_t> MethodChannelQuorvantaAudio::calibrationFitStatus() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "calibrationFitStatus");
  co_return intOf(answer, "calibrationFitStatus");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::startCalibrationFit() {
  return invokeVoid(control_, "startCalibrationFit");
}

// Accepts either integer width, and null again reads as 0 frames.
QCoro::Task<std::int64_t> MethodChannelQuorvantaAudio::calibrationTakeFrames() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "calibrationTakeFrames");
  co_return intOf(answer, "calibrationTakeFrames");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::beginCalibrationTake(int index) {
  return invokeVoid(control_, "beginCalibrationTake",
                    args({{"index", static_cast<std::int32_t>(index)}}));
}

QCoro::Task<void> MethodChannelQuorvantaAudio::beginCalibrationRoomTone() {
  return invokeVoid(control_, "beginCalibrationRoomTone");
}

// False covers both an answered false and a null answer, while failures throw.
QCoro::Task<bool> MethodChannelQuorvantaAudio::commitCalibrationRoomTone() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "commitCalibrationRoomTone");
  co_return boolOf(answer, "commitCalibrationRoomTone");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::discardCalibrationRoomTone() {
  return invokeVoid(control_, "discardCalibrationRoomTone");
}

// The format argument is not read, since the enum has a single value and its name is sent as fixed
// text. A second format would need a mapping here.
QCoro::Task<bool> MethodChannelQuorvantaAudio::attachProgramOutputSource(
    std::int64_t outputToken, AudioProgramOutputFormat /*format*/) {
  Channel channel = control_;
  EncodableValue arguments = args({{"outputToken", outputToken}, {"format", "s16Mono48k"}});
  try {
    EncodableValue answer =
        co_await invoke(channel, "attachProgramOutputSource", std::move(arguments));
    co_return boolOf(answer, "attachProgramOutputSource");
  } catch (const PlatformChannelError& e) {
    // These three outcomes mean that the feature is absent, so they become a plain false. Any
    // other error is rethrown, including the one boolOf throws inside this try for an answer that
    // is not a bool.
    if (e.notImplemented() || e.code() == "unsupported" || e.code() == "unavailable") {
      co_return false;
    }
    throw;
  }
}

QCoro::Task<void> MethodChannelQuorvantaAudio::detachProgramOutputSource(std::int64_t outputToken) {
  return invokeVoid(control_, "detachProgramOutputSource", args({{"outputToken", outputToken}}));
}

// A null answer comes back as an empty map, not as an error.
QCoro::Task<EncodableMap> MethodChannelQuorvantaAudio::getHlsSeekableWindow() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "getHlsSeekableWindow");
  co_return mapOf(answer, "getHlsSeekableWindow");
}

QCoro::Task<bool> MethodChannelQuorvantaAudio::startHlsDecoder(std::string playlistUrl,
                                                               std::string sessionTokenQuery,
                                                               std::int64_t pcmInputToken,
                                                               std::optional<std::string> title) {
  Channel channel = control_;
  // Built by hand instead of with args because the title key is present only when there is a
  // title, and because the strings can be moved in.
  EncodableMap map;
  map.emplace("playlistUrl", std::move(playlistUrl));
  map.emplace("sessionTokenQuery", std::move(sessionTokenQuery));
  map.emplace("pcmInputToken", pcmInputToken);
  if (title) map.emplace("title", std::move(*title));
  EncodableValue arguments = std::move(map);
  try {
    EncodableValue answer = co_await invoke(channel, "startHlsDecoder", std::move(arguments));
    co_return boolOf(answer, "startHlsDecoder");
  } catch (const PlatformChannelError& e) {
    // This one code becomes its own exception type, which derives from std::runtime_error
    // directly. A handler for PlatformChannelError does not catch it, so callers need to handle
    // both.
    if (e.code() == "hls_unsupported_os") throw HlsUnsupportedOsException();
    throw;
  }
}

QCoro::Task<void> MethodChannelQuorvantaAudio::stopHlsDecoder() {
  return invokeVoid(control_, "stopHlsDecoder");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setHlsDecoderPaused(bool paused) {
  return invokeVoid(control_, "setHlsDecoderPaused", args({{"paused", paused}}));
}

QCoro::Task<bool> MethodChannelQuorvantaAudio::seekHlsBehindLive(std::chrono::microseconds behind) {
  Channel channel = control_;
  // The cast cuts toward zero, so 2,500,750 microseconds become 2500 ms and are sent as 2.5
  // seconds. Anything under one millisecond is sent as 0.
  const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(behind).count();
  EncodableValue arguments = args({{"seconds", static_cast<double>(wholeMs) / 1000.0}});
  EncodableValue answer = co_await invoke(channel, "seekHlsBehindLive", std::move(arguments));
  co_return boolOf(answer, "seekHlsBehindLive");
}

QCoro::Task<bool> MethodChannelQuorvantaAudio::returnHlsToLive() {
  Channel channel = control_;
  EncodableValue answer = co_await invoke(channel, "returnHlsToLive");
  co_return boolOf(answer, "returnHlsToLive");
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setLinkMonitor(bool enabled) {
  return invokeVoid(control_, "setLinkMonitor", args({{"enabled", enabled}}));
}

// Only sends the request. The client's own status listener and subscriptions stay as they are.
QCoro::Task<void> MethodChannelQuorvantaAudio::dispose() {
  return invokeVoid(control_, "dispose");
}

// Shares its function with the bound status hook, so both paths treat errors and odd answers
// alike.
QCoro::Task<std::optional<EncodableMap>> MethodChannelQuorvantaAudio::inputChannelStatus() {
  return channelStatusOf(control_);
}

QCoro::Task<void> MethodChannelQuorvantaAudio::setInputChannelProcessing(int mask, bool stereo) {
  return pushChannelProcessing(control_, mask, stereo);
}

// onStatus must be callable, because it is invoked without a check, whereas onError may be empty.
base::Subscription MethodChannelQuorvantaAudio::statuses(
    std::function<void(const AudioEngineStatus&)> onStatus,
    std::function<void(const std::exception_ptr&)> onError) {
  return raw()->subscribe([onStatus = std::move(onStatus),
                           onError = std::move(onError)](const engine::StreamEvent& event) {
    if (event.kind == engine::StreamEvent::Kind::error) {
      // A channel error is turned into a status, so readers see the engine as unavailable without
      // needing an error handler.
      onStatus(AudioEngineStatus::unavailable());
      return;
    }
    // The end of the stream is ignored here, so readers are not told of it.
    if (event.kind != engine::StreamEvent::Kind::event) return;
    const auto* map = event.value.get<EncodableMap>();
    if (map == nullptr) return;
    if (const std::string* kind = textAt(*map, "event")) {
      // These kinds are not engine statuses. A map with no "event" text, or with another kind,
      // goes on to be parsed.
      if (*kind == "link" || *kind == "devices" || *kind == "rebuild") return;
    }
    std::optional<AudioEngineStatus> status;
    // Only the parsing is inside the try, so an exception thrown by onStatus is not reported as an
    // unreadable map. Without onError an unreadable map is dropped.
    try {
      status = AudioEngineStatus::fromMap(*map);
    } catch (...) {
      if (onError) onError(std::current_exception());
      return;
    }
    onStatus(*status);
  });
}

// Two kinds of map count as a change: one marked "devices", and one whose message names a route
// change. Channel errors and the end of the stream are ignored.
base::Subscription MethodChannelQuorvantaAudio::deviceChanges(std::function<void()> onChange) {
  return raw()->subscribe([onChange = std::move(onChange)](const engine::StreamEvent& event) {
    if (event.kind != engine::StreamEvent::Kind::event) return;
    const auto* map = event.value.get<EncodableMap>();
    if (map == nullptr) return;
    const std::string* kind = textAt(*map, "event");
    if (kind && *kind == "devices") {
      onChange();
      return;
    }
    // Link maps are ruled out before the message is looked at, so their text cannot trigger a
    // device refresh.
    if (kind && *kind == "link") return;
    const std::string* message = textAt(*map, "message");
    // The message must match one of the two spellings exactly. A map with the message
    // "route_changed" and no "event" triggers onChange here and is also parsed as a status by
    // readers of statuses.
    if (message && (*message == "route_changed" || *message == "Audio route changed")) onChange();
  });
}

base::Subscription MethodChannelQuorvantaAudio::linkEvents(
    std::function<void(const EncodableMap&)> onLink) {
  return raw()->subscribe([onLink = std::move(onLink)](const engine::StreamEvent& event) {
    if (event.kind != engine::StreamEvent::Kind::event) return;
    const auto* map = event.value.get<EncodableMap>();
    if (map == nullptr) return;
    const std::string* kind = textAt(*map, "event");
    // The map is passed by reference into the event being delivered, so a reader that needs it
    // after the callback must copy it.
    if (kind && *kind == "link") onLink(*map);
  });
}

}  // namespace qv::audio
