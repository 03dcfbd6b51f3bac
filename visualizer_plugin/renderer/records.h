// The records inside the library: typed reads of a command's payload by
// its offset in the record, the rules a command must pass before it is
// queued, and the event and worker-event type numbers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "visualizer_plugin/renderer/qvv_renderer.h"

namespace qvv {

inline constexpr std::size_t kCommandSize = 48;
inline constexpr std::size_t kEventSize = 24;
inline constexpr std::size_t kWorkerHeaderSize = 40;
inline constexpr std::size_t kStageSize = 24;

using CommandBytes = std::array<std::uint8_t, kCommandSize>;

// Reads a field of a command record by its offset from the record's start.
class CommandView {
 public:
  explicit CommandView(const std::uint8_t* record) : record_(record) {}
  std::uint32_t size() const { return get<std::uint32_t>(0); }
  std::uint32_t type() const { return get<std::uint32_t>(4); }
  std::uint32_t u32(std::size_t offset) const { return get<std::uint32_t>(offset); }
  std::int32_t i32(std::size_t offset) const { return get<std::int32_t>(offset); }
  float f32(std::size_t offset) const { return get<float>(offset); }
  double f64(std::size_t offset) const { return get<double>(offset); }
  std::int64_t s64(std::size_t offset) const { return get<std::int64_t>(offset); }
  std::uint64_t u64(std::size_t offset) const { return get<std::uint64_t>(offset); }

 private:
  template <class T>
  T get(std::size_t offset) const {
    T value;
    std::memcpy(&value, record_ + offset, sizeof(T));
    return value;
  }
  const std::uint8_t* record_;
};

enum CommandType : std::uint32_t {
  kResize = 1,
  kVisibility = 2,
  kPause = 3,
  kResume = 4,
  kPointer = 5,
  kClickEffect = 6,
  kBackgroundPreset = 7,
  kNextBackground = 8,
  kReactionBlast = 9,
  kFireworksShow = 10,
  kVoiceFeatures = 11,
  kVoiceTuning = 12,
  kTextLayoutUploaded = 13,
  kTriggerSlide = 14,
  kCancelTransition = 15,
  kReleaseTouches = 16,
  kBackgroundChoice = 32,
  kBackgroundCycling = 33,
  kForcedClickKind = 34,
  kForcedTouchEffect = 35,
  kSlideStyleOverride = 36,
  kEffectGates = 37,
};

enum EventType : std::uint32_t {
  kEventStarted = 1,
  kEventStopped = 2,
  kEventTextureReady = 5,
  kEventFallback = 6,
  kEventFrameMetrics = 7,
  kEventBackendLost = 8,
  kEventBackendRestored = 9,
};

enum WorkerEventType : std::uint32_t {
  kWorkerFps = 1,
  kWorkerBackgroundLabel = 2,
  kWorkerClickFxLabel = 3,
  kWorkerTouchFxLabel = 4,
  kWorkerSlideCommitted = 5,
  kWorkerLayerSchedule = 6,
  kWorkerCharOpacity = 7,
  kWorkerShowStatus = 8,
};

enum PayloadKind : std::uint32_t { kPayloadNone = 0, kPayloadText = 1, kPayloadFloats = 2 };

// What qvv_renderer_send accepts: size at least 48, a type the application
// or the stage's hosts may send (13 is the renderer's own), and the type's
// payload rules.
bool commandAcceptable(const std::uint8_t* record);

// Size at least 40, type 1 to 8, kind at most 2, and a payload whenever
// the length is not 0.
bool workerHeaderAcceptable(const qvv_worker_event_header& header, const void* payload);

}  // namespace qvv
