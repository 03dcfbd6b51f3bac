#pragma once
// Names the likely cause of bad call audio from the last 30 s of per-second
// connection samples, with a sentence for the user and a preset that helps.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "room_media/core/call_tuning.h"

namespace qv::room_media {

// One second of a call.
struct ConnectionSample {
  std::int64_t t = 0;  // milliseconds on the collector's monotonic clock
  int underruns = 0;   // playout underruns in that second
  std::optional<double> jitterMs;
  std::optional<double> lossPct;
  std::optional<double> rttMs;
  bool relayed = false;
};

enum class ConnectionCause { noData, nothingFound, loss, delayRising, underruns, highRtt };
std::string_view causeName(ConnectionCause cause);

struct ConnectionVerdict {
  ConnectionCause cause = ConnectionCause::noData;
  std::string message;  // for the user
  std::optional<ConnectionPreset> preset;
  std::string detail;  // the measurements, for the diagnostic log
};

struct ConnectionDoctor {
  static constexpr std::int64_t kWindowMs = 30000;
  static ConnectionVerdict diagnose(std::span<const ConnectionSample> samples);
};

}  // namespace qv::room_media
