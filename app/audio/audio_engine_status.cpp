/*
 * Converts the plug-in's loosely typed status map into a typed AudioEngineStatus. fromMap settles
 * the state first, since nothing else is usable without it, then pulls each remaining key through
 * a small typed reader. Those readers share one rule: an absent or null key gives none, and a
 * value of another type throws. The format numbers and the feedback guard are read more leniently
 * and do not throw.
 */
#include "audio/audio_engine_status.h"

namespace qv::audio {

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

const EncodableValue* present(const EncodableMap& map, const char* key) {
  const EncodableValue* v = engine::findKey(map, key);
  // Folds null into absent, so the readers below have a single empty case to handle.
  return v != nullptr && !v->isNull() ? v : nullptr;
}

// Being noreturn, it lets the readers end with this call and no return value.
[[noreturn]] void wrongType(const char* key) {
  throw AudioStatusError(std::string("status key \"") + key + "\" has the wrong type");
}

std::optional<std::string> text(const EncodableMap& map, const char* key) {
  const EncodableValue* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->get<std::string>()) return *s;
  wrongType(key);
}

std::optional<std::int64_t> integer(const EncodableMap& map, const char* key) {
  const EncodableValue* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  // Integers can arrive in either width, so both are tried and the 32-bit one is widened.
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return *l;
  wrongType(key);
}

std::optional<double> number(const EncodableMap& map, const char* key) {
  const EncodableValue* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  // A level that is a whole number may come as an integer: an integer -20 is read as -20.0 rather
  // than rejected.
  if (const auto* d = v->get<double>()) return *d;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return static_cast<double>(*l);
  wrongType(key);
}

std::optional<bool> flag(const EncodableMap& map, const char* key) {
  const EncodableValue* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = v->get<bool>()) return *b;
  wrongType(key);
}

// An integer, or none when absent or of another type (the format is only
// all or nothing).
std::optional<std::int64_t> integerOrNone(const EncodableMap& map, const char* key) {
  const EncodableValue* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return *l;
  // Unlike integer(), a wrong type is not an error here; it only costs the caller the format.
  return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive, so "Running" gives none, which fromMap turns into an
// error.
std::optional<AudioRunState> audioRunStateNamed(std::string_view name) {
  if (name == "stopped") return AudioRunState::stopped;
  if (name == "starting") return AudioRunState::starting;
  if (name == "running") return AudioRunState::running;
  if (name == "interrupted") return AudioRunState::interrupted;
  if (name == "failed") return AudioRunState::failed;
  return std::nullopt;
}

AudioEngineStatus AudioEngineStatus::fromMap(const EncodableMap& map) {
  const auto stateName = text(map, "state");
  // A null state ends here too, because text() reports it as absent.
  if (!stateName) throw AudioStatusError("status map without a state");
  const auto state = audioRunStateNamed(*stateName);
  if (!state) throw AudioStatusError("unknown audio state \"" + *stateName + "\"");
  AudioEngineStatus s;
  s.state = *state;
  const auto rate = integerOrNone(map, "sampleRate");
  const auto channels = integerOrNone(map, "channels");
  const auto frames = integerOrNone(map, "callbackFrames");
  // One missing number drops the whole format: a rate and channels without callbackFrames leave it
  // empty, so readers never see a half-filled one.
  if (rate && channels && frames) s.format = AudioFormat{*rate, *channels, *frames};
  s.backend = text(map, "backend");
  s.message = text(map, "message");
  const auto capture = flag(map, "capture");
  const auto captureActive = flag(map, "captureActive");
  // "capture" wins whenever it is present, even as false; "captureActive" only fills in for its
  // absence. Both were read above, so a wrong type in either throws even when its value would not
  // be used.
  s.capture = capture ? *capture : captureActive.value_or(false);
  s.inputLevel = number(map, "inputLevel");
  s.encodedQueueDrops = integer(map, "encodedQueueDrops");
  s.playoutUnderruns = integer(map, "playoutUnderruns");
  s.backpressureCount = integer(map, "backpressureCount");
  s.route = text(map, "route");
  s.routeNote = text(map, "routeNote");
  s.micFallback = text(map, "micFallback");
  s.lifecycle = text(map, "lifecycle");
  s.inputPeakDbfs = number(map, "inputPeakDbfs");
  s.inputRmsDbfs = number(map, "inputRmsDbfs");
  // Skips flag() on purpose of leniency: whatever does not compare equal to true, including an
  // absent key, reads as false instead of throwing.
  const EncodableValue* guard = engine::findKey(map, "feedbackGuard");
  s.feedbackGuard = guard != nullptr && *guard == EncodableValue(true);
  s.externalCall = text(map, "externalCall");
  return s;
}

// Built without a map, so it cannot throw; the optional fields other than backend and message stay
// empty.
AudioEngineStatus AudioEngineStatus::unavailable() {
  AudioEngineStatus s;
  s.state = AudioRunState::failed;
  s.backend = "unavailable";
  s.message = "Native audio status is unavailable on this platform build.";
  return s;
}

}  // namespace qv::audio
