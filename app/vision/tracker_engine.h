#pragma once
// The tracker as the tracking service sees it: results as events on the
// main loop, parameters, the small image, auto-tune and disposal.

#include <QCoroTask>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/broadcast.h"
#include "vision/model/ball_packet.h"
#include "vision/model/tracking_settings.h"

namespace qv::tracking {

enum class AutotuneState { idle, recording, analysing, ready };

struct TrackedObjectView {
  bool found = false;
  double x = 0;  // camera-frame pixels
  double y = 0;
  double radius = 0;
  double confirmMs = 0;
};

struct TrackerResult {
  TrackMode mode = TrackMode::ball;
  bool gpu = false;
  int trackWidth = 0;
  int trackHeight = 0;
  std::array<TrackedObjectView, 4> objects{};
  TrackedObjectView motion;
  std::optional<double> axisDeg;
  std::optional<double> rangePx;
  std::optional<double> strokeHz;
  BallPacket packet;
  std::optional<double> latencyMs;
  double fps = 0;

  // The motion blob in motion mode, else the first colour object.
  const TrackedObjectView& primary() const {
    return mode == TrackMode::motion ? motion : objects[0];
  }
};

struct SmallImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA
};

struct AutotuneStatus {
  double progress = 0;
  AutotuneState state = AutotuneState::idle;
};

class TrackerEngine {
 public:
  virtual ~TrackerEngine() = default;
  // Delivered on the main loop, after the step that received them.
  virtual base::Broadcast<TrackerResult>& results() = 0;
  virtual void setParams(const BallParams& params) = 0;
  virtual std::optional<SmallImage> readSmall() = 0;
  virtual void startAutotune(int windowMs) = 0;
  virtual void cancelAutotune() = 0;
  virtual AutotuneStatus autotuneStatus() = 0;
  // The report object, or none. Throws when the report is not UTF-8 JSON.
  virtual std::optional<Json> takeAutotuneReport() = 0;
  // Releases the tracker; only once the camera no longer feeds it.
  virtual QCoro::Task<> dispose() = 0;
  // What the camera's "start" passes to its capture thread.
  virtual std::int64_t trackerHandle() const = 0;
};

// Makes the tracker of a tracking run; none when there is no tracker.
using TrackerEngineFactory = std::function<std::unique_ptr<TrackerEngine>()>;

}  // namespace qv::tracking
