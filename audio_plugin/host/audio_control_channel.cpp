// The control channel "quorvanta_audio/control": every method's arguments,
// replies and error codes. Each call is answered once, before the handler
// returns.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "engine/method_channel.h"
#include "exports/quorvanta_audio_exports.h"
#include "host/audio_host.h"
#include "host/device_id.h"
#include "host/display_awake.h"
#include "host/quorvanta_audio_plugin.h"
#include "host/ringtone_player.h"
#include "host/wipe.h"
#include "voice_core/voice_core.h"
#include "watchers/audio_environment.h"

namespace quorvanta_audio {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodResult;

namespace {

// The code for unusable arguments; the message tells the application which one was wrong.
constexpr const char* kInvalid = "invalid_argument";

// The call's arguments: a map with text keys, or nothing at all.
class Args {
 public:
  // Anything but a map gives a null map_, and then each lookup behaves as if the key were absent.
  // The map is borrowed from the call, so Args must not outlive it or be captured by a posted
  // reply.
  explicit Args(const EncodableValue& value) : map_(value.get<EncodableMap>()) {}

  const EncodableValue* find(const char* key) const {
    return map_ ? qv::engine::findKey(*map_, key) : nullptr;
  }
  bool has(const char* key) const { return find(key) != nullptr; }

  // A value of another type reads the same as an absent one; a 1 is not taken for true. The other
  // readers treat a wrong type in the same way.
  std::optional<bool> readBool(const char* key) const {
    const EncodableValue* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (const bool* b = v->get<bool>()) return *b;
    return std::nullopt;
  }
  // The codec picks 32 or 64 bits by the size of the number, so both must be accepted for the same
  // argument. A double is refused, even a whole one.
  std::optional<int64_t> readInt(const char* key) const {
    const EncodableValue* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (const int32_t* i = v->get<int32_t>()) return *i;
    if (const int64_t* l = v->get<int64_t>()) return *l;
    return std::nullopt;
  }
  std::optional<std::string> readString(const char* key) const {
    const EncodableValue* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (const std::string* s = v->get<std::string>()) return *s;
    return std::nullopt;
  }
  std::optional<double> readNumber(const char* key) const {
    const EncodableValue* v = find(key);
    return v ? number(*v) : std::nullopt;
  }
  // Narrower than readNumber: 1e39 is finite as a double but not as a float, and is refused.
  std::optional<float> readFloat(const char* key) const {
    const EncodableValue* v = find(key);
    return v ? toFloat(*v) : std::nullopt;
  }
  // Gives exactly n finite floats or nothing. The callers pass the list's data on with a fixed
  // length, so a shorter list would let the native side read past its end.
  std::optional<std::vector<float>> readFloatList(const char* key, size_t n) const {
    const EncodableValue* v = find(key);
    if (v == nullptr) return std::nullopt;
    std::vector<float> out;
    out.reserve(n);
    // Checks before and after narrowing, since a finite double can become infinite as a float. It
    // appends to out, which is returned only when no element was refused.
    auto take = [&](double d) {
      const float f = static_cast<float>(d);
      if (!std::isfinite(d) || !std::isfinite(f)) return false;
      out.push_back(f);
      return true;
    };
    if (const EncodableList* list = v->get<EncodableList>()) {
      if (list->size() != n) return std::nullopt;
      for (const EncodableValue& e : *list) {
        const std::optional<double> d = number(e);
        if (!d || !take(*d)) return std::nullopt;
      }
      return out;
    }
    // The codec's typed lists carry numbers too.
    auto typed = [&](const auto* values) -> std::optional<std::vector<float>> {
      if (values->size() != n) return std::nullopt;
      for (const auto x : *values)
        if (!take(static_cast<double>(x))) return std::nullopt;
      return out;
    };
    if (const auto* d = v->get<std::vector<double>>()) return typed(d);
    if (const auto* f = v->get<std::vector<float>>()) return typed(f);
    if (const auto* i = v->get<std::vector<int32_t>>()) return typed(i);
    if (const auto* l = v->get<std::vector<int64_t>>()) return typed(l);
    return std::nullopt;
  }
  // Both ends of 0 to 2 are accepted. The two comparisons would let NaN through, so they rely on
  // number() having refused it.
  std::optional<double> readGain() const {
    const std::optional<double> g = readNumber("gain");
    if (!g || *g < 0.0 || *g > 2.0) return std::nullopt;
    return g;
  }

 private:
  static std::optional<double> number(const EncodableValue& v) {
    double d = 0.0;
    if (const double* x = v.get<double>())
      d = *x;
    else if (const int32_t* i = v.get<int32_t>())
      d = *i;
    else if (const int64_t* l = v.get<int64_t>())
      d = static_cast<double>(*l);
    else
      return std::nullopt;
    // Callers compare and clamp the result without a check of their own, so NaN and infinities
    // must end here.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  static std::optional<float> toFloat(const EncodableValue& v) {
    const std::optional<double> d = number(v);
    if (!d) return std::nullopt;
    const float f = static_cast<float>(*d);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
  }

  const EncodableMap* map_;
};

std::string flagMessage(const char* key) {
  return std::string("The ") + key + " flag is required.";
}

// The id text carries the API number, which lets selectDevice refuse an id that was made under
// another audio API. isDefault follows the direction listed, whereas inputChannels is the device's
// capture count in both lists.
EncodableValue deviceMap(const qv::audio::AudioDeviceInfo& d, uint32_t api, bool input) {
  EncodableMap m;
  m[EncodableValue("id")] = qv::audio::formatDeviceId(api, d.id);
  m[EncodableValue("name")] = d.name;
  // Unsigned counts and rates are widened to 64 bits because a signed 32-bit value could not hold
  // their full range.
  m[EncodableValue("inputChannels")] = int64_t{d.inputChannels};
  m[EncodableValue("direction")] = std::string(input ? "input" : "output");
  m[EncodableValue("isDefault")] = input ? d.isDefaultInput : d.isDefaultOutput;
  std::vector<int64_t> rates(d.sampleRates.begin(), d.sampleRates.end());
  EncodableList list(rates.begin(), rates.end());
  m[EncodableValue("sampleRates")] = std::move(list);
  m[EncodableValue("preferredSampleRate")] = int64_t{d.preferredSampleRate};
  return m;
}

EncodableList doubles(const float* values, size_t n) {
  EncodableList out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.emplace_back(static_cast<double>(values[i]));
  return out;
}

}  // namespace

// Finds the method by name and takes one of two ways to answer. Settings and queries answer
// through r at once. Stream operations and a started HLS session take the result object over and
// answer from a callback, so such a branch must not touch r afterwards, or the call would be
// answered twice. Argument errors are returned before the host is asked to change anything.
void QuorvantaAudioPlugin::handleControlCall(const qv::engine::MethodCall& call,
                                             std::unique_ptr<MethodResult> result) {
  const std::string& method = call.method;
  const Args args(call.arguments);
  qv::audio::AudioHost& h = *host_;
  MethodResult& r = *result;
  // Filled by the host call of the chosen branch and read by streamReply.
  std::string error;
  // Capture counts as active only while it runs unmuted.
  const bool captureActive = h.captureWanted() && !h.muted();

  // A stream operation: status map, then the reply. The status travels one
  // queue step further than a reply does, so the reply is queued behind it
  // and the application sees them in that order.
  auto afterStatus = [&](std::function<void(MethodResult&)> answer) {
    sendStatus(nullptr);
    // Shared ownership keeps the posted closure copyable and the reply object alive until the
    // closure has run. The unique_ptr is empty from here on, so afterStatus may run just once per
    // call.
    std::shared_ptr<MethodResult> owned(result.release());
    poster_.post([owned, answer = std::move(answer)] { answer(*owned); });
  };
  // The host call is an argument, so it has finished and filled error before this body copies the
  // text. The copies are needed because the reply runs after the handler's locals are gone.
  auto streamReply = [&](bool ok, const char* code) {
    afterStatus([ok, code = std::string(code), message = error](MethodResult& m) {
      if (ok)
        m.success();
      else
        m.error(code, message);
    });
  };

  // The stream branches send a status on failure too, so the application sees the state the host
  // ended up in before it sees the error.
  if (method == "startCapture") {
    streamReply(h.startCapture(error), "audio_start_failed");
  } else if (method == "stopCapture") {
    streamReply(h.stopCapture(error), "audio_stop_failed");
  } else if (method == "startPlayback") {
    streamReply(h.startPlayback(error), "audio_start_failed");
  } else if (method == "stopPlayback") {
    streamReply(h.stopPlayback(error), "audio_stop_failed");
  } else if (method == "playTestTone") {
    streamReply(h.playTestTone(error), "audio_test_tone_failed");
  } else if (method == "dispose") {
    // Success goes behind a status map; a failed stop is answered directly, with no status before
    // it.
    if (h.stopAll(&error)) {
      afterStatus([](MethodResult& m) { m.success(); });
    } else {
      r.error("audio_stop_failed", error);
    }
  } else if (method == "setMuted") {
    const std::optional<bool> muted = args.readBool("muted");
    // The flag has no default: a missing or mistyped value must not silently open or close the
    // microphone.
    if (!muted) return r.error(kInvalid, flagMessage("muted"));
    h.setMuted(*muted);
    r.success();
  } else if (method == "setMonitor") {
    const std::optional<bool> enabled = args.readBool("enabled");
    if (!enabled) return r.error(kInvalid, flagMessage("enabled"));
    streamReply(h.setMonitor(*enabled, error), "audio_reconfigure_failed");
  } else if (method == "setQuality") {
    const std::optional<std::string> quality = args.readString("quality");
    if (!quality || *quality != "opus") return r.error(kInvalid, "Quality must be opus.");
    // The argument is already known to be valid, so a refusal here is the voice core's and gets a
    // code of its own.
    if (!h.setQuality(*quality))
      return r.error("unsupported_quality", "The voice core rejected the quality setting.");
    r.success();
  } else if (method == "enumerateDevices") {
    const std::optional<std::string> direction = args.readString("direction");
    if (!direction || (*direction != "input" && *direction != "output"))
      return r.error(kInvalid, "Direction must be input or output.");
    const bool input = *direction == "input";
    EncodableList list;
    const uint32_t api = h.backend().apiNumber();
    for (const auto& d : h.listDevices(input)) list.push_back(deviceMap(d, api, input));
    r.success(std::move(list));
  } else if (method == "selectDevice") {
    const std::optional<std::string> direction = args.readString("direction");
    if (!direction || (*direction != "input" && *direction != "output"))
      return r.error(kInvalid, "Direction must be input or output.");
    const bool output = *direction == "output";
    // Leaving chosen false asks the host for the system default. That happens when the id is
    // absent, null or the text default.
    bool chosen = false;
    uint32_t id = 0;
    const EncodableValue* v = args.find("id");
    const std::string* text = v ? v->get<std::string>() : nullptr;
    // An id that is present but no text, such as the number 5, enters this branch with text null
    // and is refused as invalid; it does not fall back to the default device.
    if (v != nullptr && !v->isNull() && !(text && *text == "default")) {
      const uint32_t api = h.backend().apiNumber();
      const std::optional<uint32_t> parsed =
          text ? qv::audio::parseDeviceId(*text, api) : std::nullopt;
      if (!parsed) return r.error(kInvalid, "Device id is invalid for the active RtAudio backend.");
      const qv::audio::AudioDeviceInfo info = h.backend().deviceInfo(*parsed);
      // deviceInfo answers with id 0 when the device could not be read, so a device that has gone
      // fails the first comparison. The second refuses, for example, a microphone without output
      // channels chosen for output.
      if (info.id != *parsed || (output ? info.outputChannels : info.inputChannels) == 0)
        return r.error(kInvalid, "The selected device does not support this direction.");
      chosen = true;
      id = *parsed;
    }
    streamReply(h.selectDevice(output, chosen, id, error), "device_selection_failed");
  } else if (method == "requestMicrophonePermission") {
    // Consent that is already there is answered at once. Otherwise the answer is a successful
    // false, not an error, and it follows a status map.
    if (h.checkMicrophoneConsent()) return r.success(true);
    // No consent store exists here, so there is no privacy page to open.
    afterStatus([](MethodResult& m) { m.success(false); });
  } else if (method == "inputChannelStatus") {
    // Preset so that the reply holds an empty name and 0 channels if the host fills in neither.
    // multiInput comes from the host's own channel count, not from this device query.
    std::string name;
    uint32_t channels = 0;
    h.currentInputDevice(name, channels);
    EncodableMap m;
    m[EncodableValue("stereoActive")] = h.core().inputStereoActive();
    m[EncodableValue("guarded")] = h.core().inputGuarded();
    m[EncodableValue("multiInput")] = h.inputChannels() >= 2;
    m[EncodableValue("inputName")] = name;
    m[EncodableValue("inputChannels")] = int64_t{channels};
    r.success(std::move(m));
  } else if (method == "setInputChannelProcessing") {
    // Both low bits are set when no mask is given. A given number is clamped to within the 64-bit
    // range first, because converting a larger double to an integer is undefined, then truncated
    // and cut to two bits: 5.7 becomes 5 and then 1, while -1 becomes 3.
    uint32_t mask = 3;
    if (const std::optional<double> m = args.readNumber("mask"))
      mask =
          static_cast<uint32_t>(static_cast<int64_t>(std::trunc(std::clamp(*m, -9.0e18, 9.0e18)))) &
          3u;
    h.setInputChannelProcessing(mask, args.readBool("stereo").value_or(false));
    r.success();
  } else if (method == "setPlatformVoiceProcessing") {
    // An absent flag counts as false here, so a call without it withdraws the permission for the
    // Bluetooth microphone.
    if (!h.setAllowBluetoothMic(args.readBool("bluetoothHeadsetMic").value_or(false), error))
      return r.error("audio_route_failed", error);
    r.success();
  } else if (method == "setInputGain" || method == "setOutputGain") {
    // The two methods share one range check and one message and differ in the host call alone.
    const std::optional<double> gain = args.readGain();
    if (!gain) return r.error(kInvalid, "Gain must be a finite value from 0 to 2.");
    if (method == "setInputGain")
      h.setInputGain(*gain);
    else
      h.setOutputGain(*gain);
    r.success();
  } else if (method == "getOutputGain") {
    r.success(h.outputGain());
  } else if (method == "aecRouteInfo") {
    // Starts at -1, which is what the application receives if the query does not set a form
    // factor.
    int32_t formFactor = -1;
    const bool loudspeaker = h.environment().isBuiltInLoudspeakerRoute(formFactor);
    EncodableMap m;
    m[EncodableValue("loudspeaker")] = loudspeaker;
    m[EncodableValue("formFactor")] = formFactor;
    r.success(std::move(m));
  } else if (method == "setExternalCallEnd") {
    const std::optional<bool> enabled = args.readBool("enabled");
    if (!enabled) return r.error(kInvalid, "The enabled flag is required.");
    h.setExternalCallEnd(*enabled);
    r.success();
  } else if (method == "setLinkMonitor") {
    const std::optional<bool> enabled = args.readBool("enabled");
    if (!enabled) return r.error(kInvalid, "The enabled flag is required.");
    // Switching on while the watcher already runs must not start it a second time, so that case
    // just marks it as forced. Two enabling calls in a row thus give start and then markForced.
    if (!*enabled)
      linkWatcher_->stop();
    else if (linkWatcher_->started())
      linkWatcher_->markForced();
    else
      linkWatcher_->start();
    r.success();
  } else if (method == "setVoiceDspSettings") {
    const auto trim = args.readFloat("trim"), assist = args.readFloat("assist"),
               loud = args.readFloat("loud"), clarity = args.readFloat("clarity"),
               noise = args.readFloat("noise");
    // The five controls are handed over in one call, so a single unusable value refuses the lot
    // and leaves the earlier settings in force.
    if (!trim || !assist || !loud || !clarity || !noise)
      return r.error(kInvalid, "All five finite Refine controls are required.");
    if (quorvanta_audio_voice_dsp_set_refine(*trim, *assist, *loud, *clarity, *noise) != 1)
      return r.error("voice_dsp_busy", "The native voice DSP update queue is full.");
    r.success();
  } else if (method == "setVoiceDspProfile") {
    // The lengths 70 and 257 are repeated in the native call below and in getCalibrationProfile;
    // they have to change together.
    const auto values = args.readFloatList("values", 70);
    const auto noise = args.readFloatList("noise", 257);
    const auto version = args.readInt("version");
    const auto threshold = args.readFloat("loudBaselineThreshold");
    const auto ratio = args.readFloat("loudBaselineRatio");
    if (!values || !noise || !version || !threshold || !ratio)
      return r.error(kInvalid,
                     "A complete finite 70-value DSP profile, 257-bin noise print, and loud "
                     "baseline are required.");
    // A version beyond 32 bits must not wrap into a valid one.
    if (*version < 0 || *version > 0xFFFFFFFFll ||
        quorvanta_audio_voice_dsp_set_profile(static_cast<uint32_t>(*version), values->data(), 70,
                                              noise->data(), 257, *threshold, *ratio) != 1)
      return r.error("voice_dsp_profile_invalid",
                     "The native voice DSP profile is invalid or its queue is full.");
    r.success();
  } else if (method == "retakeRoomTone") {
    // The muted state was read at the start of this call, so the check reflects the moment the
    // request arrived.
    if (!captureActive)
      return r.error("capture_inactive", "Room-tone retake requires active, unmuted capture.");
    if (quorvanta_audio_voice_dsp_retake_room_tone() != 1)
      return r.error("room_tone_unavailable", "Native room-tone capture could not start.");
    r.success();
  } else if (method == "beginCalibrationRoomTone") {
    if (!captureActive)
      return r.error("capture_inactive",
                     "Calibration room-tone capture requires active, unmuted capture.");
    if (quorvanta_audio_voice_dsp_begin_calibration_room_tone() != 1)
      return r.error("room_tone_unavailable",
                     "Native calibration room-tone capture could not start.");
    r.success();
  } else if (method == "commitCalibrationRoomTone") {
    // A commit that does not succeed is reported as false, not as an error; the discard below
    // succeeds in either case.
    r.success(quorvanta_audio_voice_dsp_commit_calibration_room_tone() == 1);
  } else if (method == "discardCalibrationRoomTone") {
    quorvanta_audio_voice_dsp_discard_calibration_room_tone();
    r.success();
  } else if (method == "beginCalibrationTake") {
    // The index is not even read while capture is inactive, so both faults share one error. Valid
    // values are 0 to 5, one for each of the six takes the fit asks for. The range is checked
    // before the cast, which would otherwise turn a negative index into a large one.
    const std::optional<int64_t> index = captureActive ? args.readInt("index") : std::nullopt;
    if (!index || *index < 0 || *index > 5)
      return r.error("capture_inactive",
                     "Calibration take requires active, unmuted capture and a valid index.");
    if (quorvanta_audio_voice_dsp_begin_calibration_take(static_cast<uint32_t>(*index)) != 1)
      return r.error("calibration_take_unavailable",
                     "The native calibration take could not start.");
    r.success();
  } else if (method == "calibrationTakeFrames") {
    r.success(int64_t{quorvanta_audio_voice_dsp_calibration_take_frames()});
  } else if (method == "startCalibrationFit") {
    if (quorvanta_audio_voice_dsp_start_calibration_fit() != 1)
      return r.error("calibration_fit_unavailable",
                     "Six completed takes are required before fitting.");
    r.success();
  } else if (method == "calibrationFitStatus") {
    // The status number is passed on as it is; its meaning is left to the application.
    r.success(int32_t{quorvanta_audio_voice_dsp_calibration_fit_status()});
  } else if (method == "getCalibrationProfile") {
    // The arrays have the lengths stated in the call, which fills them directly. Their contents
    // are used only after it returned 1, since they are not initialised.
    float values[70];
    float noise[257];
    float threshold = 0.0f;
    float ratio = 0.0f;
    if (quorvanta_audio_voice_dsp_get_calibration_profile(values, 70, noise, 257, &threshold,
                                                          &ratio) != 1)
      return r.error("calibration_fit_pending",
                     "The native calibration fit has no completed profile.");
    // The keys and lengths are those setVoiceDspProfile reads, so the application can store this
    // map and send it back as that call's arguments. Floats travel as doubles, which hold them
    // exactly.
    EncodableMap m;
    m[EncodableValue("version")] = int32_t{1};
    m[EncodableValue("values")] = doubles(values, 70);
    m[EncodableValue("noise")] = doubles(noise, 257);
    m[EncodableValue("loudBaselineThreshold")] = static_cast<double>(threshold);
    m[EncodableValue("loudBaselineRatio")] = static_cast<double>(ratio);
    r.success(std::move(m));
  } else if (method == "startHlsDecoder") {
    // Not const, because this copy of the query is wiped on the refusal path and moved into the
    // host on the other.
    std::optional<std::string> query = args.readString("sessionTokenQuery");
    const std::optional<std::string> url = args.readString("playlistUrl");
    const std::optional<int64_t> token = args.readInt("pcmInputToken");
    // Zero and negative tokens are refused, so the cast to an unsigned value further down cannot
    // change the number.
    if (!url || !query || !token || *token <= 0) {
      if (query) qv::audio::wipeText(*query);
      return r.error(kInvalid, "The Windows HLS decoder arguments are invalid.");
    }
    // Answered when the session has published, never by waiting here.
    std::shared_ptr<MethodResult> owned(result.release());
    // The session may end after the plugin is gone. The weak pointer lets fail() notice that and
    // use the general message instead of reaching into a destroyed host.
    std::weak_ptr<QuorvantaAudioPlugin*> cell = self_;
    // The host's last error is read when the failure is reported, not when the start was
    // requested, so it can name a cause found later.
    auto fail = [owned, cell] {
      std::string text;
      if (const auto self = cell.lock(); self && *self) text = (*self)->host_->hlsLastError();
      owned->error("hls_start_failed",
                   text.empty() ? "Windows could not initialize the HLS media pipeline." : text);
    };
    // Two ways lead to the reply: a later code through the callback, or false returned here. The
    // callback must not have run when startHls returns false, since fail() below would then answer
    // a second time.
    const bool started = h.startHls(*url, std::move(*query), static_cast<uint64_t>(*token),
                                    [owned, fail](int code) {
                                      // 0 reports a published session, 1 a Windows version that is
                                      // too old; other codes end in the host's own error text.
                                      if (code == 0)
                                        owned->success(true);
                                      else if (code == 1)
                                        owned->error("hls_unsupported_os",
                                                     "Windows HLS playback requires Windows 10 "
                                                     "version 1803 or later.");
                                      else
                                        fail();
                                    });
    // A moved-from string may still hold its characters, short ones in particular, so the query is
    // wiped here whether or not the start succeeded.
    qv::audio::wipeText(*query);
    if (!started) fail();
  } else if (method == "stopHlsDecoder") {
    h.stopHls();
    r.success();
  } else if (method == "setHlsDecoderPaused") {
    const std::optional<bool> paused = args.readBool("paused");
    if (!paused) return r.error(kInvalid, "The paused flag is required.");
    // The one refusal the host can give here is reported as an error, while volume and seek pass
    // the host's answer back as the value.
    if (!h.setHlsPaused(*paused))
      return r.error("hls_not_started", "The Windows HLS decoder is not started.");
    r.success();
  } else if (method == "setHlsDecoderVolume") {
    const std::optional<float> volume = args.readFloat("volume");
    // Just finiteness is checked; unlike the gains, the volume has no range limit at this point.
    if (!volume) return r.error(kInvalid, "A finite volume is required.");
    r.success(h.setHlsVolume(*volume));
  } else if (method == "seekHlsBehindLive") {
    const std::optional<double> seconds = args.readNumber("seconds");
    // Negative offsets are refused because the position is counted backwards from the live edge; 0
    // is accepted.
    if (!seconds || *seconds < 0.0)
      return r.error(kInvalid, "A finite, non-negative seconds offset is required.");
    r.success(h.seekHlsBehindLive(*seconds));
  } else if (method == "returnHlsToLive") {
    r.success(h.returnHlsToLive());
  } else if (method == "getHlsSeekableWindow") {
    EncodableMap m;
    m[EncodableValue("durationSeconds")] = h.hlsWindowSeconds();
    m[EncodableValue("failed")] = h.hlsFailed();
    r.success(std::move(m));
  } else if (method == "attachProgramOutputSource") {
    // Unlike the HLS token, this one may be negative: the cast keeps the 64 bits, so a token with
    // its top bit set arrives as a negative number and is restored, -1 becoming the largest
    // unsigned value. Detaching uses the same cast and so names the same source.
    const std::optional<int64_t> token = args.readInt("outputToken");
    const std::optional<std::string> format = args.readString("format");
    if (!token || !format || (*format != "s16Mono48k" && *format != "f32Mono48k"))
      return r.error(kInvalid, "A 64-bit outputToken and supported format are required.");
    r.success(h.attachProgramOutput(static_cast<uint64_t>(*token), *format));
  } else if (method == "detachProgramOutputSource") {
    const std::optional<int64_t> token = args.readInt("outputToken");
    if (!token) return r.error(kInvalid, "A 64-bit outputToken is required.");
    if (!h.detachProgramOutput(static_cast<uint64_t>(*token), error))
      return r.error("program_output_detach_failed", error);
    r.success();
  } else if (method == "startRingtone") {
    // An absent or mistyped asset key falls back to the default ringtone; an error is left to the
    // case where the player cannot start the chosen key.
    const std::string key =
        args.readString("assetKey").value_or(qv::audio::RingtonePlayer::kDefaultKey);
    if (!ringtone_->start(key, error)) return r.error("ringtone_missing", error);
    r.success();
  } else if (method == "stopRingtone") {
    ringtone_->stop();
    r.success();
  } else if (method == "setDisplayAwake") {
    const std::optional<bool> awake = args.readBool("awake");
    if (!awake) return r.error(kInvalid, "The awake flag is required.");
    // The flag is valid at this point, so false means the system refused the change and is
    // reported under its own code.
    if (!displayAwake_->set(*awake))
      return r.error("display_awake_failed", "Windows could not update display sleep policy.");
    r.success();
  } else {
    // Reached for unknown names alone. A new method needs its own branch above, and that branch
    // has to answer on each of its paths.
    r.notImplemented();
  }
}

}  // namespace quorvanta_audio
