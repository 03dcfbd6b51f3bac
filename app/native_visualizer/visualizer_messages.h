// The records that cross into the renderer library: the 48-byte command
// record the application sends, the 24-byte renderer event record and the
// 40-byte worker-event header with its payload that it polls. Little-endian;
// no Qt here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qv::visualizer {

// Logical pixels of the stage and the device pixel ratio.
struct VisualizerResize {
  double width = 0;
  double height = 0;
  double pixelRatio = 1;
  bool operator==(const VisualizerResize&) const = default;
};
struct VisualizerVisibility {
  bool hidden = false;
  bool operator==(const VisualizerVisibility&) const = default;
};
struct VisualizerPause {
  bool operator==(const VisualizerPause&) const = default;
};
struct VisualizerResume {
  bool operator==(const VisualizerResume&) const = default;
};
enum class VisualizerPointerPhase : std::uint32_t {
  down = 1,
  move = 2,
  hover = 3,
  up = 4,
  cancel = 5,
  clear = 6
};
struct VisualizerPointer {
  VisualizerPointerPhase phase = VisualizerPointerPhase::clear;
  std::int64_t pointer = 0;
  double x = 0;
  double y = 0;
  bool flag = false;
  bool operator==(const VisualizerPointer&) const = default;
};
struct VisualizerCycleBackground {
  bool operator==(const VisualizerCycleBackground&) const = default;
};
// Stage pixels; the seed picks the blast's look.
struct VisualizerReactionBlast {
  double x = 0;
  double y = 0;
  std::int64_t seed = 0;
  bool operator==(const VisualizerReactionBlast&) const = default;
};
enum class VisualizerShowCommand : std::uint32_t { start = 1, sync = 2, finish = 3 };
struct VisualizerFireworksShow {
  VisualizerShowCommand command = VisualizerShowCommand::sync;
  std::optional<std::int64_t> seed;
  std::optional<double> duration;  // seconds
  double position = 0;             // seconds
  bool flag = false;               // finish: stopped early
  bool operator==(const VisualizerFireworksShow&) const = default;
};
struct VisualizerTriggerSlide {
  int slide = 0;
  bool immediate = false;
  // The record's reserved field (1) and source slide (0) are fixed.
  bool operator==(const VisualizerTriggerSlide&) const = default;
};
struct VisualizerCancelTransition {
  bool operator==(const VisualizerCancelTransition&) const = default;
};
struct VisualizerReleaseAllClickEffects {
  bool operator==(const VisualizerReleaseAllClickEffects&) const = default;
};

using VisualizerMessage =
    std::variant<VisualizerResize, VisualizerVisibility, VisualizerPause, VisualizerResume,
                 VisualizerPointer, VisualizerCycleBackground, VisualizerReactionBlast,
                 VisualizerFireworksShow, VisualizerTriggerSlide, VisualizerCancelTransition,
                 VisualizerReleaseAllClickEffects>;

// One sampled point of a sentence's glyphs: logical pixels from the centre
// of the sentence's box, y upwards.
struct TextSamplePoint {
  double x = 0;
  double y = 0;
  int charIndex = 0;
  bool operator==(const TextSamplePoint&) const = default;
};
struct TextSamples {
  std::vector<TextSamplePoint> points;
  std::vector<int> charWordIds;
  bool operator==(const TextSamples&) const = default;
};

// What the upload accepts: at most 1,048,576 finite points and 8,192
// characters, every point naming one of them.
bool isValid(const TextSamples& sentence);
// 12 bytes a point: x and y as f32, the character index as i32.
std::vector<std::uint8_t> encodePoints(const TextSamples& sentence);

inline constexpr std::size_t kCommandRecordSize = 48;
using CommandRecord = std::array<std::uint8_t, kCommandRecordSize>;

std::uint32_t messageType(const VisualizerMessage& message);
// What the application checks before anything reaches the renderer.
bool isValid(const VisualizerMessage& message);
// The 48 bytes: size, type, then the payload in zeroed bytes from offset 8.
CommandRecord encode(const VisualizerMessage& message);

// Polled renderer events.
enum class VisualizerAbiEventType {
  started,
  stopped,
  textureReady,
  fallback,
  frameMetrics,
  backendLost,
  backendRestored,
  unknown
};
VisualizerAbiEventType abiEventType(std::uint32_t wire);
struct VisualizerAbiEvent {
  VisualizerAbiEventType type = VisualizerAbiEventType::unknown;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};
inline constexpr std::size_t kEventRecordSize = 24;
// Reads a filled event record (size, type, first, second).
VisualizerAbiEvent decodeAbiEvent(std::span<const std::uint8_t, kEventRecordSize> record);

// What the renderer tells the stage: a status, optionally with the texture
// to show and, for frame metrics, the GPU time and skipped-frame count.
struct RendererEvent {
  bool ok = false;
  std::optional<std::int64_t> textureId;
  std::optional<std::string> message;
  std::optional<std::uint64_t> frameMicros;
  std::optional<std::uint64_t> skippedFrames;
  bool operator==(const RendererEvent&) const = default;
};

// Worker events from the stage.
struct VisualizerFpsEvent {
  int fps = 0;
};
enum class VisualizerLabelKind { background, clickFx, touchFx };
struct VisualizerLabelEvent {
  VisualizerLabelKind kind = VisualizerLabelKind::background;
  std::string text;
};
struct VisualizerSlideCommittedEvent {
  int shown = 0;
  std::optional<int> left;
};
struct VisualizerLayerSchedule {
  double a = 0;
  double b = 0;
  std::vector<double> starts;
  std::vector<double> durations;
};
struct VisualizerLayerScheduleEvent {
  std::vector<VisualizerLayerSchedule> layers;
};
struct VisualizerCharOpacityEvent {
  int sentence = 0;
  std::vector<double> opacities;
};
struct VisualizerShowStatusEvent {
  std::string text;
  bool running = false;
};
using VisualizerWorkerEvent =
    std::variant<VisualizerFpsEvent, VisualizerLabelEvent, VisualizerSlideCommittedEvent,
                 VisualizerLayerScheduleEvent, VisualizerCharOpacityEvent,
                 VisualizerShowStatusEvent>;

inline constexpr std::size_t kWorkerHeaderSize = 40;

class WorkerEventFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Throws WorkerEventFormatError for a short header, an unknown type,
// malformed UTF-8 or a schedule shorter than its counts.
VisualizerWorkerEvent decodeWorkerEvent(std::span<const std::uint8_t> header,
                                        std::span<const std::uint8_t> payload);

}  // namespace qv::visualizer
