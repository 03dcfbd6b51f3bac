#pragma once
// What every listening feature reads: the mode, the playback phase and the
// positions and counters of the current playback.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/subscription.h"

namespace qv::listening {

enum class ListeningMode { hls, realtime, stopped };

enum class PlaybackPhase { stopped, waiting, live, rewound, paused, stalled, failed };

struct PlaybackTelemetry {
  double dvrSeconds = 0;
  double playoutSeconds = 0;
  double liveEdgeSeconds = 0;
  double behindLiveSeconds = 0;
  int64_t outputUnderrunFrames = 0;
  int64_t liveOverruns = 0;
  int64_t archiveOverruns = 0;
  int64_t dvrOutputOverruns = 0;

  bool operator==(const PlaybackTelemetry&) const = default;
};

struct ListeningSnapshot {
  ListeningMode mode = ListeningMode::stopped;
  PlaybackPhase phase = PlaybackPhase::stopped;
  PlaybackTelemetry telemetry;
  bool voiceOutputActive = false;
  std::optional<std::string> failure;

  static ListeningSnapshot stopped() { return {}; }
  // Rewound, paused, or more than 3 s behind the live edge.
  bool isBehindLive() const {
    return phase == PlaybackPhase::rewound || phase == PlaybackPhase::paused ||
           telemetry.behindLiveSeconds > 3.0;
  }
  bool operator==(const ListeningSnapshot&) const = default;
};

class ListeningSnapshotSource {
 public:
  virtual ~ListeningSnapshotSource() = default;
  virtual ListeningSnapshot snapshot() const = 0;
  // Every later change of the snapshot, while the subscription lives.
  virtual base::Subscription subscribeChanges(std::function<void(const ListeningSnapshot&)> fn) = 0;
};

}  // namespace qv::listening
