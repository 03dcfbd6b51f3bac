#pragma once
// The audio plug-in's status as its status maps report it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/encodable_value.h"

namespace qv::audio {

enum class AudioRunState { stopped, starting, running, interrupted, failed };

struct AudioFormat {
  std::int64_t sampleRate = 0;
  std::int64_t channels = 0;
  std::int64_t callbackFrames = 0;
  bool operator==(const AudioFormat&) const = default;
};

// A status map that cannot be read.
class AudioStatusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AudioEngineStatus {
  AudioRunState state = AudioRunState::stopped;
  std::optional<AudioFormat> format;  // only with all three numbers
  std::optional<std::string> backend;
  std::optional<std::string> message;
  bool capture = false;
  std::optional<double> inputLevel;
  std::optional<std::int64_t> encodedQueueDrops;
  std::optional<std::int64_t> playoutUnderruns;
  std::optional<std::int64_t> backpressureCount;
  std::optional<std::string> route;
  std::optional<std::string> routeNote;
  std::optional<std::string> micFallback;
  std::optional<std::string> lifecycle;
  std::optional<double> inputPeakDbfs;
  std::optional<double> inputRmsDbfs;
  bool feedbackGuard = false;
  std::optional<std::string> externalCall;

  bool operator==(const AudioEngineStatus&) const = default;

  // Throws AudioStatusError for a missing or unknown "state" or a key of
  // the wrong type; a null value counts as absent.
  static AudioEngineStatus fromMap(const engine::EncodableMap& map);
  // What readers see when the status channel itself fails.
  static AudioEngineStatus unavailable();
};

std::optional<AudioRunState> audioRunStateNamed(std::string_view name);

}  // namespace qv::audio
