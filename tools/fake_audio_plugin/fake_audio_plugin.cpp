/*
 * Stands in for the audio plug-in on the platform side of a messenger: each incoming call is
 * recorded, matched against a per-method script, and otherwise answered by default rules that read
 * and change one shared state struct. The answer is fixed when the call arrives, then delivered at
 * once, by a timer, or when a test releases it. Status maps are built from the same state and
 * leave through a single event sink that exists only while someone listens. Two worker threads,
 * one submitting a tone and one mixing output, share just atomics, the function pointers and the
 * observer with the rest, and must be joined before the object goes.
 */
#include "fake_audio_plugin/fake_audio_plugin.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>

#include "fake_audio_plugin/fake_audio_core.h"

#include "engine/event_channel.h"
#include "engine/method_channel.h"

namespace qv::tools {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kControl = "quorvanta_audio/control";
constexpr const char* kStatus = "quorvanta_audio/status";

// An explicit null counts as a missing argument, so the typed readers below need to handle only
// one absent case.
const EncodableValue* arg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = engine::findKey(args, key);
  return v != nullptr && !v->isNull() ? v : nullptr;
}

std::optional<bool> boolArg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = arg(args, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = v->get<bool>()) return *b;
  return std::nullopt;
}

// Integers may arrive as 32-bit or 64-bit values, so both are tried and widened. A double is not
// accepted here, not even a whole one.
std::optional<std::int64_t> intArg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = arg(args, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return *l;
  return std::nullopt;
}

// Accepts whole numbers too: a gain sent as the integer 1 is read as 1.0.
std::optional<double> numberArg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = arg(args, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* d = v->get<double>()) return *d;
  if (const auto i = intArg(args, key)) return static_cast<double>(*i);
  return std::nullopt;
}

// The pointer refers into args and is valid only as long as that map is. A value of another type
// gives null, the same as a missing one.
const std::string* textArg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = arg(args, key);
  return v ? v->get<std::string>() : nullptr;
}

// A list of exactly `count` finite numbers.
bool finiteList(const EncodableMap& args, const char* key, std::size_t count) {
  const EncodableValue* v = arg(args, key);
  const auto* list = v ? v->get<EncodableList>() : nullptr;
  if (list == nullptr || list->size() != count) return false;
  // Items may be doubles or 32-bit integers. One item of another type, or one NaN or infinity,
  // rejects the whole list.
  for (const auto& item : *list) {
    double d = 0;
    if (const auto* x = item.get<double>()) {
      d = *x;
    } else if (const auto* i = item.get<std::int32_t>()) {
      d = *i;
    } else {
      return false;
    }
    if (!std::isfinite(d)) return false;
  }
  return true;
}

bool finite(const std::optional<double>& d) {
  return d && std::isfinite(*d);
}

}  // namespace

// One decided answer, kept apart from its delivery so that it can wait. pushStatus asks for a
// status map after the result has gone out: changed() sets it, while ok() and error() leave it
// off.
struct FakeAudioPlugin::Answer {
  enum class Kind { value, error, notImplemented } kind = Kind::value;
  EncodableValue value;
  std::string code;
  std::string message;
  bool pushStatus = false;

  static Answer ok(EncodableValue v = {}) { return {Kind::value, std::move(v), {}, {}, false}; }
  static Answer changed(EncodableValue v = {}) { return {Kind::value, std::move(v), {}, {}, true}; }
  static Answer error(std::string code, std::string message) {
    return {Kind::error, {}, std::move(code), std::move(message), false};
  }
  static Answer invalid(std::string message) {
    return error("invalid_argument", std::move(message));
  }
};

// The channel objects are temporaries. The handlers are registered with the messenger under the
// channel names, which is how the destructor removes them again. They capture this, so the object
// has to stay at one address.
FakeAudioPlugin::FakeAudioPlugin(engine::BinaryMessenger& platformSide) : messenger_(platformSide) {
  engine::MethodChannel(messenger_, kControl)
      .setMethodCallHandler(
          [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handle(call, std::move(result));
          });
  engine::EventChannel(messenger_, kStatus)
      .setStreamHandler(
          {[this](const EncodableValue&,
                  std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
             // The sink is stored before the push, because pushStatus drops its map while no sink
             // is set. A new listener therefore gets the current status as its first event.
             sink_ = std::move(sink);
             ++listens_;
             pushStatus();
             // The link watcher reports again to a new listener.
             if (state_.linkMonitor && lastLink_) push(*lastLink_);
             return std::nullopt;
           },
           [this](const EncodableValue&) -> std::optional<engine::MethodError> {
             sink_.reset();
             return std::nullopt;
           }});
}

// The threads are joined first because they use the members, and destroying a joinable std::thread
// would terminate the process. A timer may still deliver an answer later; the shared alive flag
// then keeps it from calling pushStatus on the destroyed object.
FakeAudioPlugin::~FakeAudioPlugin() {
  stopFeed();
  stopMix();
  *alive_ = false;
  core_.reset();
  messenger_.setMessageHandler(kControl, {});
  messenger_.setMessageHandler(kStatus, {});
}

void FakeAudioPlugin::startFeed(uint64_t inputToken) {
  // Assigning to a std::thread that is still joinable terminates the process, so a previous feed
  // is joined before the new one starts.
  stopFeed();
  feedRunning_.store(true);
  feedThread_ = std::thread([this, inputToken] {
    // Room for 2048 interleaved stereo frames, the largest block submitted below.
    std::vector<int16_t> frames(2 * 2048);
    uint64_t at = 0;
    auto next = std::chrono::steady_clock::now();
    while (feedRunning_.load()) {
      // The deadline moves by a fixed step instead of being counted from now, so a late wake-up is
      // made up by the following rounds and the average rate holds.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      // The deadline has already moved on, so time spent held is lost and no burst follows when
      // the hold ends.
      if (feedHeld_.load()) continue;
      // 480 frames are 10 ms at 48 kHz. A speed of zero or less counts as 1. At speed 10 the round
      // has 4800 frames, sent as blocks of 2048, 2048 and 704.
      uint32_t left = 480u * static_cast<uint32_t>(std::max(1, feedSpeed_.load()));
      while (left > 0 && feedRunning_.load()) {
        const uint32_t n = std::min<uint32_t>(left, 2048);
        for (uint32_t i = 0; i < n; ++i) {
          // The phase comes from the running frame position, so the tone continues without a jump
          // from one block to the next. Both channels get the same sample.
          const auto v =
              static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 *
                                                     static_cast<double>(at + i) / 48000.0));
          frames[2 * i] = frames[2 * i + 1] = v;
        }
        // A refused block ends the pipeline, as the plug-in's pump does.
        if (media_.submit(inputToken, frames.data(), n) != 1) return;
        // Position and counter advance only after the block was accepted, so submittedFrames()
        // never includes a refused one.
        at += n;
        submitted_.fetch_add(n);
        left -= n;
      }
    }
  });
}

// May be called with no feed running. The join waits for the current sleep or submit to end. It
// also clears the joinable state that feeding() reports, which a thread that ended by itself on a
// refusal still has.
void FakeAudioPlugin::stopFeed() {
  feedRunning_.store(false);
  if (feedThread_.joinable()) feedThread_.join();
}

bool FakeAudioPlugin::startMix(uint64_t outputToken) {
  int16_t probe[1] = {0};
  // Only one output can be attached at a time. The zero-frame call asks the library whether it
  // accepts the token before a thread is started, and the order of the tests keeps token 0 from
  // reaching the library.
  if (outputToken == 0 || attachedToken_ != 0 || media_.mixS16(outputToken, probe, 0, 48000) != 1) {
    return false;
  }
  attachedToken_ = outputToken;
  mixRunning_.store(true);
  mixThread_ = std::thread([this, outputToken] {
    std::vector<int16_t> block(480);
    auto next = std::chrono::steady_clock::now();
    while (mixRunning_.load()) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      // The block is reused, so it is silenced first and no samples of the previous round stay in
      // it.
      std::fill(block.begin(), block.end(), int16_t{0});
      // A refused block is neither counted nor shown to the observer, but the loop goes on. The
      // feed thread, in contrast, ends on a refusal.
      if (media_.mixS16(outputToken, block.data(), 480, 48000) == 1) {
        mixed_.fetch_add(1);
        if (mixObserver_) mixObserver_(block.data(), 480);
      }
    }
  });
  return true;
}

// Joins the mixer but keeps attachedToken_. Clearing the token is left to the detach call.
void FakeAudioPlugin::stopMix() {
  mixRunning_.store(false);
  if (mixThread_.joinable()) mixThread_.join();
}

std::vector<std::string> FakeAudioPlugin::methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

// Searches from the newest call backwards. A call whose arguments were not a map gives an empty
// map, so no value means the method was not called since the list was last cleared.
std::optional<EncodableMap> FakeAudioPlugin::lastArguments(const std::string& method) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->method != method) continue;
    if (const auto* map = it->arguments.get<EncodableMap>()) return *map;
    return EncodableMap{};
  }
  return std::nullopt;
}

int FakeAudioPlugin::count(const std::string& method) const {
  int n = 0;
  for (const auto& c : calls_) n += c.method == method ? 1 : 0;
  return n;
}

// Sets only the kind and its texts. A delay or hold set earlier for the method stays, so the two
// combine into a late refusal.
void FakeAudioPlugin::refuse(const std::string& method, std::string code, std::string message) {
  auto& s = scripts_[method];
  s.kind = Script::Kind::refuse;
  s.code = std::move(code);
  s.message = std::move(message);
}

void FakeAudioPlugin::notImplemented(const std::string& method) {
  scripts_[method].kind = Script::Kind::notImplemented;
}

void FakeAudioPlugin::answer(const std::string& method, EncodableValue value) {
  auto& s = scripts_[method];
  s.kind = Script::Kind::answer;
  s.value = std::move(value);
}

// Creates a script of kind none if there was none, so the default answer is still used and only
// its delivery is late. State changes of that answer happen at once.
void FakeAudioPlugin::delay(const std::string& method, std::chrono::milliseconds by) {
  scripts_[method].delay = by;
}

// A hold takes precedence over a delay set for the same method.
void FakeAudioPlugin::hold(const std::string& method) {
  scripts_[method].hold = true;
}

void FakeAudioPlugin::release(const std::string& method) {
  auto it = heldAnswers_.find(method);
  if (it == heldAnswers_.end()) return;
  // The list is taken out of the map before any answer runs, because a delivered answer can lead
  // to a new call of the same method that is held again. The hold itself stays on, so such calls
  // wait for the next release.
  auto answers = std::move(it->second);
  heldAnswers_.erase(it);
  for (auto& deliver : answers) deliver();
}

int FakeAudioPlugin::held(const std::string& method) const {
  const auto it = heldAnswers_.find(method);
  return it == heldAnswers_.end() ? 0 : static_cast<int>(it->second.size());
}

// Answers already held are kept and still need release; only later calls go back to the default.
void FakeAudioPlugin::reset(const std::string& method) {
  scripts_.erase(method);
}

void FakeAudioPlugin::handle(const engine::MethodCall& call,
                             std::unique_ptr<engine::MethodResult> result) {
  // Recorded before any script is looked at, so refused, held and unimplemented calls are counted
  // too.
  calls_.push_back({call.method, call.arguments});
  // Static, because args may refer to it when the call carries no map.
  static const EncodableMap kNoArguments;
  const auto* map = call.arguments.get<EncodableMap>();
  const EncodableMap& args = map ? *map : kNoArguments;

  Answer answer;
  std::chrono::milliseconds delay{0};
  bool held = false;
  const auto script = scripts_.find(call.method);
  if (script != scripts_.end()) {
    delay = script->second.delay;
    held = script->second.hold;
  }
  // A scripted answer bypasses defaultAnswer, so the state stays as it was: a refused startCapture
  // leaves capture off and pushes no status.
  if (script != scripts_.end() && script->second.kind == Script::Kind::refuse) {
    answer = Answer::error(script->second.code, script->second.message);
  } else if (script != scripts_.end() && script->second.kind == Script::Kind::notImplemented) {
    answer.kind = Answer::Kind::notImplemented;
  } else if (script != scripts_.end() && script->second.kind == Script::Kind::answer) {
    answer = Answer::ok(script->second.value);
  } else {
    answer = defaultAnswer(call.method, args);
  }

  // The answer is copied into the closure, so later script changes don't affect it. The result
  // moves into a shared_ptr because std::function, which holds the waiting answers, needs a
  // copyable callable.
  auto deliver = [this, alive = alive_, answer,
                  result = std::shared_ptr<engine::MethodResult>(std::move(result))] {
    switch (answer.kind) {
      case Answer::Kind::value:
        result->success(answer.value);
        break;
      case Answer::Kind::error:
        result->error(answer.code, answer.message);
        break;
      case Answer::Kind::notImplemented:
        result->notImplemented();
        break;
    }
    // The status follows the result, and its map is built now. After a delay or hold it shows the
    // state at delivery, not at the time of the call.
    if (*alive && answer.pushStatus) pushStatus();
  };
  if (held) {
    heldAnswers_[call.method].push_back(std::move(deliver));
  } else if (delay.count() > 0) {
    QTimer::singleShot(delay, deliver);
  } else {
    deliver();
  }
}

// Checks the arguments first and changes the state only when they pass, so a rejected call has no
// effect. A name that matches nothing falls through to not-implemented.
FakeAudioPlugin::Answer FakeAudioPlugin::defaultAnswer(const std::string& method,
                                                       const EncodableMap& args) {
  State& s = state_;
  if (method == "startCapture") {
    // The current mute flag is handed over at the start, so a mute set before capture reaches the
    // core as well. If the core refuses, capture stays off and no status is pushed.
    if (core_ && !core_->startCapture(s.muted)) {
      return Answer::error("audio_start_failed", "The voice core refused to start.");
    }
    s.capture = true;
    return Answer::changed();
  }
  if (method == "stopCapture") {
    if (core_) core_->stopCapture();
    s.capture = false;
    return Answer::changed();
  }
  if (method == "startPlayback") {
    s.playback = true;
    return Answer::changed();
  }
  if (method == "stopPlayback") {
    s.playback = false;
    return Answer::changed();
  }
  // Ends both streams but keeps the other settings, such as mute and gains.
  if (method == "dispose") {
    if (core_) core_->stopCapture();
    s.capture = s.playback = false;
    return Answer::changed();
  }
  // The two flags share their check but not their outcome: a monitor change pushes a status, a
  // mute change does not.
  if (method == "setMuted" || method == "setMonitor") {
    const char* key = method == "setMuted" ? "muted" : "enabled";
    const auto flag = boolArg(args, key);
    if (!flag) return Answer::invalid(std::string("The ") + key + " flag is required.");
    if (method == "setMuted") {
      s.muted = *flag;
      if (core_) core_->setMuted(*flag);
      return Answer::ok();
    }
    s.monitor = *flag;
    return Answer::changed();
  }
  if (method == "selectDevice" || method == "enumerateDevices") {
    const std::string* direction = textArg(args, "direction");
    if (direction == nullptr || (*direction != "input" && *direction != "output")) {
      return Answer::invalid("Direction must be input or output.");
    }
    const bool input = *direction == "input";
    if (method == "enumerateDevices") {
      EncodableList list;
      for (const auto& d : s.devices) {
        // A device can serve both directions and is then listed for each. With the default
        // devices, input gives only "0" and output only "1".
        if (input ? !d.input : !d.output) continue;
        list.push_back(EncodableMap{{"id", d.id}, {"name", d.name}});
      }
      return Answer::ok(list);
    }
    // A missing id, a null id and "default" all mean the default device and skip the lookup. Only
    // a present id that is not a string is a type error. The choice is checked but not stored.
    const EncodableValue* idValue = engine::findKey(args, "id");
    if (idValue != nullptr && !idValue->isNull() && idValue->get<std::string>() == nullptr) {
      return Answer::invalid("Device id is invalid for the active RtAudio backend.");
    }
    const std::string* id = idValue ? idValue->get<std::string>() : nullptr;
    if (id != nullptr && *id != "default") {
      const Device* found = nullptr;
      for (const auto& d : s.devices) {
        if (d.id == *id) found = &d;
      }
      if (found == nullptr)
        return Answer::invalid("Device id is invalid for the active RtAudio backend.");
      if (input ? !found->input : !found->output) {
        return Answer::invalid("The selected device does not support this direction.");
      }
    }
    return Answer::changed();
  }
  if (method == "requestMicrophonePermission") {
    // When access is allowed the status follows the answer. When it is denied, the message on the
    // next line is pushed during the call, before the false answer and regardless of any delivery
    // delay.
    if (s.microphoneAllowed) return Answer::changed(true);
    if (listening()) pushStatus("Windows microphone access for desktop apps is off.");
    return Answer::ok(false);
  }
  if (method == "aecRouteInfo") {
    return Answer::ok(EncodableMap{{"loudspeaker", s.loudspeaker},
                                   {"formFactor", static_cast<std::int32_t>(s.formFactor)}});
  }
  if (method == "setPlatformVoiceProcessing") return Answer::ok();
  if (method == "setInputChannelProcessing") {
    // Only the lowest two bits are kept: a missing mask gives 3, and 5 gives 1.
    s.mask = static_cast<int>(intArg(args, "mask").value_or(3) & 3);
    s.stereo = boolArg(args, "stereo").value_or(false);
    return Answer::ok();
  }
  if (method == "inputChannelStatus") {
    return Answer::ok(EncodableMap{{"stereoActive", s.stereoActive},
                                   {"guarded", s.guarded},
                                   {"multiInput", s.inputChannels > 1},
                                   {"inputName", s.inputName},
                                   {"inputChannels", static_cast<std::int32_t>(s.inputChannels)}});
  }
  if (method == "setQuality") {
    const std::string* quality = textArg(args, "quality");
    if (quality == nullptr || *quality != "opus") return Answer::invalid("Quality must be opus.");
    return Answer::ok();
  }
  if (method == "setInputGain" || method == "setOutputGain") {
    const auto gain = numberArg(args, "gain");
    // The finite test has to come first, since NaN compares false with both limits and would pass
    // them.
    if (!finite(gain) || *gain < 0 || *gain > 2) {
      return Answer::invalid("Gain must be a finite value from 0 to 2.");
    }
    (method == "setInputGain" ? s.inputGain : s.outputGain) = *gain;
    return Answer::ok();
  }
  if (method == "attachProgramOutputSource") {
    const std::string* format = textArg(args, "format");
    if (!intArg(args, "outputToken") || format == nullptr ||
        (*format != "s16Mono48k" && *format != "f32Mono48k")) {
      return Answer::invalid("A 64-bit outputToken and supported format are required.");
    }
    if (media_.mixS16 != nullptr) {
      // The answer tells whether mixing started, so attaching while another token is still
      // attached gives false, not an error.
      return Answer::ok(startMix(static_cast<uint64_t>(*intArg(args, "outputToken"))));
    }
    return Answer::ok(true);
  }
  if (method == "detachProgramOutputSource") {
    const auto token = intArg(args, "outputToken");
    if (!token) return Answer::invalid("A 64-bit outputToken is required.");
    // A token other than the attached one is answered with success and the library is not called.
    if (media_.detach != nullptr && attachedToken_ != 0 &&
        static_cast<uint64_t>(*token) == attachedToken_) {
      // No mixing call may be inside the library when it detaches.
      stopMix();
      // Cleared before the library call, so even a failed detach leaves the way free for a new
      // attach.
      attachedToken_ = 0;
      if (media_.detach(static_cast<uint64_t>(*token)) != 1) {
        return Answer::error("program_output_detach_failed",
                             "The native media output token could not be detached.");
      }
    }
    return Answer::ok();
  }
  if (method == "startHlsDecoder") {
    const auto token = intArg(args, "pcmInputToken");
    if (textArg(args, "playlistUrl") == nullptr || textArg(args, "sessionTokenQuery") == nullptr ||
        !token || *token <= 0) {
      return Answer::invalid("The Windows HLS decoder arguments are invalid.");
    }
    // With a hook set, its result decides both the answer and hlsStarted, and the tone feed is not
    // started.
    if (decoderHooks_.start) {
      s.hlsStarted =
          decoderHooks_.start(*textArg(args, "playlistUrl"), *textArg(args, "sessionTokenQuery"),
                              static_cast<uint64_t>(*token));
      return Answer::ok(s.hlsStarted);
    }
    s.hlsStarted = true;
    if (media_.submit != nullptr) startFeed(static_cast<uint64_t>(*token));
    return Answer::ok(true);
  }
  if (method == "stopHlsDecoder") {
    s.hlsStarted = false;
    if (decoderHooks_.stop) decoderHooks_.stop();
    // Called in every case; it does nothing when a hook ran the decoder and no feed exists.
    stopFeed();
    return Answer::ok();
  }
  if (method == "setHlsDecoderPaused") {
    // The flag is only validated, not stored. A missing flag is reported before a decoder that is
    // not started.
    if (!boolArg(args, "paused")) return Answer::invalid("The paused flag is required.");
    if (!s.hlsStarted)
      return Answer::error("hls_not_started", "The Windows HLS decoder is not started.");
    return Answer::ok();
  }
  if (method == "seekHlsBehindLive") {
    const auto seconds = numberArg(args, "seconds");
    if (!finite(seconds) || *seconds < 0) {
      return Answer::invalid("A finite, non-negative seconds offset is required.");
    }
    // The offset is only checked. The answer says whether a decoder is started, so seeking without
    // one gives false instead of an error.
    return Answer::ok(s.hlsStarted);
  }
  if (method == "returnHlsToLive") return Answer::ok(s.hlsStarted);
  if (method == "getHlsSeekableWindow") {
    return Answer::ok(EncodableMap{{"durationSeconds", 0.0}, {"failed", false}});
  }
  if (method == "setLinkMonitor") {
    const auto enabled = boolArg(args, "enabled");
    if (!enabled) return Answer::invalid("The enabled flag is required.");
    s.linkMonitor = *enabled;
    // The last known link is repeated at once, before the answer to this call. pushLink itself
    // does not look at linkMonitor.
    if (*enabled && lastLink_) push(*lastLink_);
    return Answer::ok();
  }
  if (method == "setDisplayAwake") {
    if (!boolArg(args, "awake")) return Answer::invalid("The awake flag is required.");
    return Answer::ok();
  }
  // The first letter is left out so that both beginCalibrationTake and calibrationTakeFrames
  // match. Unknown names containing it end as not-implemented there.
  if (method.find("alibration") != std::string::npos) return calibrationAnswer(method, args);
  if (method == "setVoiceDspSettings") {
    // All five are checked before the core call below, which dereferences them without another
    // test.
    for (const char* key : {"trim", "assist", "loud", "clarity", "noise"}) {
      if (!finite(numberArg(args, key))) {
        return Answer::invalid("All five finite Refine controls are required.");
      }
    }
    if (core_ && !core_->setRefine(*numberArg(args, "trim"), *numberArg(args, "assist"),
                                   *numberArg(args, "loud"), *numberArg(args, "clarity"),
                                   *numberArg(args, "noise"))) {
      return Answer::error("voice_dsp_busy", "The native voice DSP update queue is full.");
    }
    return Answer::ok();
  }
  if (method == "setVoiceDspProfile") {
    const auto version = intArg(args, "version");
    // A missing version or an incomplete list is an invalid argument, while a negative version is
    // reported below as an invalid profile. Without a core, a complete profile with version 0 or
    // higher is accepted.
    if (!version || !finiteList(args, "values", 70) || !finiteList(args, "noise", 257) ||
        !finite(numberArg(args, "loudBaselineThreshold")) ||
        !finite(numberArg(args, "loudBaselineRatio"))) {
      return Answer::invalid(
          "A complete finite 70-value DSP profile, 257-bin noise print, and loud baseline are "
          "required.");
    }
    if (*version < 0 || (core_ && !core_->setProfile(args))) {
      return Answer::error("voice_dsp_profile_invalid",
                           "The native voice DSP profile is invalid or its queue is full.");
    }
    return Answer::ok();
  }
  Answer none;
  none.kind = Answer::Kind::notImplemented;
  return none;
}

EncodableMap FakeAudioPlugin::statusMap(std::optional<std::string> message) const {
  // Either stream makes the state running. With playback alone, state is "running" while
  // captureActive is false.
  const bool running = state_.capture || state_.playback;
  EncodableMap map{
      {"state", running ? "running" : "stopped"},
      {"backend", "pulseaudio"},
      {"route", state_.loudspeaker ? "speaker" : "headphones"},
      {"lifecycle", "active"},
      {"captureActive", state_.capture},
      {"codec", "opus"},
      {"message", message ? EncodableValue(*message) : EncodableValue()},
      {"dropouts", std::int32_t{0}},
      {"encodedQueueDrops", std::int32_t{0}},
      {"playoutUnderruns", std::int32_t{0}},
      {"backpressureCount", std::int32_t{0}},
      {"feedbackEvents", std::int32_t{0}},
      {"feedbackGuard", state_.feedbackGuard},
      {"inputLevel", state_.inputLevel ? EncodableValue(*state_.inputLevel) : EncodableValue()}};
  // The format keys are left out entirely while stopped, so a reader must not expect them. 480
  // frames are 10 ms at this rate.
  if (running) {
    map.emplace("sampleRate", std::int32_t{48000});
    map.emplace("channels", std::int32_t{1});
    map.emplace("callbackFrames", std::int32_t{480});
  }
  return map;
}

// All maps pass through here. Without a listener the value is dropped, not queued, and the result
// is false.
bool FakeAudioPlugin::push(EncodableValue value) {
  if (!sink_) return false;
  sink_->success(std::move(value));
  return true;
}

bool FakeAudioPlugin::pushStatus(std::optional<std::string> message) {
  return push(statusMap(std::move(message)));
}

bool FakeAudioPlugin::pushDevicesChanged() {
  return push(EncodableMap{{"event", "devices"}});
}

bool FakeAudioPlugin::pushLink(const std::string& linkClass, bool expensive, bool constrained) {
  EncodableMap link{{"event", "link"},
                    {"linkClass", linkClass},
                    {"expensive", expensive},
                    {"constrained", constrained}};
  // Kept even when nobody listens, so that a later listener or setLinkMonitor call can be given
  // it.
  lastLink_ = link;
  return push(std::move(link));
}

bool FakeAudioPlugin::pushRouteChanged(bool loudspeaker) {
  // Set before the push, because the map takes its route from the state: true gives "speaker",
  // false "headphones".
  state_.loudspeaker = loudspeaker;
  return pushStatus("route_changed");
}

bool FakeAudioPlugin::pushRunState(const std::string& state, std::optional<std::string> message) {
  EncodableMap map = statusMap(std::move(message));
  // Replaces the state in this one map only. The stored state is untouched, so the next pushStatus
  // again reports running or stopped from the streams.
  map[EncodableValue("state")] = EncodableValue(state);
  return push(std::move(map));
}

bool FakeAudioPlugin::removeDevice(const std::string& id) {
  // Removes each entry with this id. The event is pushed even when none matched.
  std::erase_if(state_.devices, [&](const Device& d) { return d.id == id; });
  return pushDevicesChanged();
}

bool FakeAudioPlugin::enableCoreMode(const std::string& path) {
  // Replaces any earlier core, also when opening fails; coreMode() is then false and the calls use
  // the simulated rules.
  core_ = FakeAudioCore::open(path);
  return core_ != nullptr;
}

// Simulates the calibration sequence in the state, or asks the core when there is one. The
// simulated steps depend on each other: finished takes allow the fit, and a fit polled to its end
// allows the profile.
FakeAudioPlugin::Answer FakeAudioPlugin::calibrationAnswer(const std::string& method,
                                                           const EncodableMap& args) {
  State& s = state_;
  const bool captureUnmuted = s.capture && !s.muted;
  if (method == "beginCalibrationRoomTone") {
    if (!captureUnmuted) {
      return Answer::error("capture_inactive",
                           "Calibration room-tone capture requires active, unmuted capture.");
    }
    if (core_ && !core_->beginRoomTone()) {
      return Answer::error("room_tone_unavailable",
                           "Native calibration room-tone capture could not start.");
    }
    s.roomToneStaged = true;
    s.roomToneCommitted = false;
    return Answer::ok();
  }
  if (method == "commitCalibrationRoomTone") {
    // Without a core, a commit needs a staged room tone and at least take 0 finished. The staged
    // mark is used up either way, so a second commit in a row answers false and clears
    // roomToneCommitted.
    const bool kept = core_ ? core_->commitRoomTone() : s.roomToneStaged && s.takesDone >= 1;
    s.roomToneStaged = false;
    s.roomToneCommitted = kept;
    return Answer::ok(kept);
  }
  if (method == "discardCalibrationRoomTone") {
    if (core_) core_->discardRoomTone();
    s.roomToneStaged = false;
    return Answer::ok();
  }
  if (method == "beginCalibrationTake") {
    const auto index = intArg(args, "index");
    if (!captureUnmuted || !index || *index < 0 || *index > 5) {
      return Answer::error("capture_inactive",
                           "Calibration take requires active, unmuted capture and a valid index.");
    }
    // Without a core, a take may be repeated but not skipped: with two takes done, indexes 0 to 2
    // are accepted and 3 is refused.
    if (core_ ? !core_->beginTake(static_cast<int>(*index)) : *index > s.takesDone) {
      return Answer::error("calibration_take_unavailable",
                           "The native calibration take could not start.");
    }
    s.take = static_cast<int>(*index);
    s.takeFrames = 0;
    // Starting over at take 0 discards the progress of all takes, while repeating a later one
    // keeps the count. Any new take also ends the previous fit, so its profile is no longer handed
    // out.
    if (*index == 0) s.takesDone = 0;
    s.fitStarted = false;
    return Answer::ok();
  }
  if (method == "calibrationTakeFrames") {
    if (core_) return Answer::ok(static_cast<std::int64_t>(core_->takeFrames()));
    if (s.take < 0) return Answer::ok(std::int32_t{0});
    // At 48 kHz the first take lasts 4 seconds and the others 8. With the default 4800 frames per
    // read that is 40 and 80 reads.
    const std::int64_t target = s.take == 0 ? 192000 : 384000;
    // Only running, unmuted capture records.
    if (captureUnmuted) s.takeFrames = std::min(target, s.takeFrames + s.framesPerRead);
    // A take counts once: after it completes, takesDone is take + 1 and no longer equals take, so
    // further reads and repeated takes leave it alone.
    if (s.takeFrames >= target && s.take == s.takesDone) s.takesDone = s.take + 1;
    return Answer::ok(s.takeFrames);
  }
  if (method == "startCalibrationFit") {
    const bool started = core_ ? core_->startFit() : s.takesDone == 6;
    if (!started) {
      return Answer::error("calibration_fit_unavailable",
                           "Six completed takes are required before fitting.");
    }
    s.fitStarted = true;
    s.fitStatusReads = 0;
    return Answer::ok();
  }
  if (method == "calibrationFitStatus") {
    if (core_) return Answer::ok(static_cast<std::int32_t>(core_->fitStatus()));
    if (!s.fitStarted) return Answer::ok(std::int32_t{0});
    ++s.fitStatusReads;
    // Progress is driven by polling, not by time. With fitReads at 3 and fitResult at 2, the reads
    // after a start answer 1, 1, 2.
    return Answer::ok(static_cast<std::int32_t>(s.fitStatusReads >= s.fitReads ? s.fitResult : 1));
  }
  if (method == "getCalibrationProfile") {
    std::optional<EncodableMap> profile;
    if (core_) {
      // Without a core, the profile needs enough status reads and a fit result of 2. Asking for
      // the profile does not advance the fit, so a caller that never polls the status keeps
      // getting the pending error.
      profile = core_->profile();
    } else if (s.fitStarted && s.fitStatusReads >= s.fitReads && s.fitResult == 2) {
      profile = s.profile ? *s.profile : FakeAudioCore::sampleProfile();
    }
    if (!profile) {
      return Answer::error("calibration_fit_pending",
                           "The native calibration fit has no completed profile.");
    }
    return Answer::ok(std::move(*profile));
  }
  Answer none;
  none.kind = Answer::Kind::notImplemented;
  return none;
}

// Sends an error event through the same sink and leaves the sink in place, so later pushes still
// reach the listener.
bool FakeAudioPlugin::pushError(const std::string& code, const std::string& message) {
  if (!sink_) return false;
  sink_->error(code, message);
  return true;
}

}  // namespace qv::tools
