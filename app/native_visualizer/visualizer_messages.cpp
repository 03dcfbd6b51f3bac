/*
 * Turns typed messages into fixed-size byte records for the renderer, and turns the records and
 * payloads that come back into typed events. On the way out, encode does not validate, so a caller
 * runs isValid first. On the way in, decodeWorkerEvent reads the type from the header, and the
 * type decides what the other header fields mean and how the payload is parsed; malformed input
 * surfaces as WorkerEventFormatError. Bytes move by memcpy and no state is kept between calls.
 */
#include "native_visualizer/visualizer_messages.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/utf8.h"

namespace qv::visualizer {
namespace {

// Merges several lambdas into one callable for std::visit. A lambda naming the exact type wins
// over a const auto& one, so the generic lambda in isValid and encode catches just the
// alternatives not listed.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool finite(double v) {
  return std::isfinite(v);
}

// T alone decides how many bytes are written, so callers spell it out where the argument's own
// type has another width. The offset is not checked; the furthest write in encode is the double at
// 32, which ends at byte 40 of 48.
template <class T>
void put(CommandRecord& record, std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  // Little-endian target; the records are defined little-endian.
  std::memcpy(record.data() + offset, &value, sizeof(T));
}

// memcpy reads at any alignment. Bounds are the caller's duty: decodeWorkerEvent checks the header
// length first, and decodeAbiEvent takes a span of fixed length.
template <class T>
T get(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

bool validUtf8(std::span<const std::uint8_t> s) {
  return base::isValidUtf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

std::string text(std::span<const std::uint8_t> payload) {
  if (!validUtf8(payload)) throw WorkerEventFormatError("qvv_worker_event text is not UTF-8");
  return std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
}

// The division drops a trailing partial float: 10 bytes give two values and the last two bytes are
// ignored.
std::vector<float> floats(std::span<const std::uint8_t> payload) {
  std::vector<float> values(payload.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), payload.data(), values.size() * 4);
  return values;
}

// Walks a flat float array: a layer count, then for each layer a, b, n, n starts and n durations.
// With {1, a, b, 2, s0, s1, d0, d1} the cursor stands at 4 after the layer's head, 4 + 2 * 2 fits
// the size of 8, and the cursor ends at 8. An empty payload means no layers; floats after the last
// counted layer are ignored.
VisualizerLayerScheduleEvent schedule(std::span<const std::uint8_t> payload) {
  const std::vector<float> v = floats(payload);
  VisualizerLayerScheduleEvent event;
  if (v.empty()) return event;
  const auto tooShort = [] {
    return WorkerEventFormatError("layer schedule shorter than counted");
  };
  const double count = std::trunc(static_cast<double>(v[0]));
  // Written as a negation so that NaN, which fails every comparison, is refused along with
  // negative counts.
  if (!(count >= 0)) throw tooShort();
  std::size_t at = 1;
  // The count needs no upper limit: each layer uses up at least three floats, so an oversized or
  // infinite count soon runs into the check below and throws.
  for (double e = 0; e < count; ++e) {
    if (at + 3 > v.size()) throw tooShort();
    VisualizerLayerSchedule layer;
    layer.a = v[at];
    layer.b = v[at + 1];
    const double n = std::trunc(static_cast<double>(v[at + 2]));
    at += 3;
    // Must come before the cast, since converting a NaN, negative or huge double to size_t is
    // undefined. The limit also keeps 2 * k from overflowing.
    if (!(n >= 0) || n > static_cast<double>(v.size())) throw tooShort();
    const auto k = static_cast<std::size_t>(n);
    if (at + 2 * k > v.size()) throw tooShort();
    layer.starts.assign(v.begin() + static_cast<std::ptrdiff_t>(at),
                        v.begin() + static_cast<std::ptrdiff_t>(at + k));
    layer.durations.assign(v.begin() + static_cast<std::ptrdiff_t>(at + k),
                           v.begin() + static_cast<std::ptrdiff_t>(at + 2 * k));
    at += 2 * k;
    event.layers.push_back(std::move(layer));
  }
  return event;
}

}  // namespace

// The wire number of each alternative, independent of its position in the variant. There is no
// generic lambda here, so a new alternative does not compile until it gets a number, whereas
// isValid would accept it and encode would write no payload for it.
std::uint32_t messageType(const VisualizerMessage& message) {
  return std::visit(Overloaded{
                        [](const VisualizerResize&) { return 1u; },
                        [](const VisualizerVisibility&) { return 2u; },
                        [](const VisualizerPause&) { return 3u; },
                        [](const VisualizerResume&) { return 4u; },
                        [](const VisualizerPointer&) { return 5u; },
                        [](const VisualizerCycleBackground&) { return 8u; },
                        [](const VisualizerReactionBlast&) { return 9u; },
                        [](const VisualizerFireworksShow&) { return 10u; },
                        [](const VisualizerTriggerSlide&) { return 14u; },
                        [](const VisualizerCancelTransition&) { return 15u; },
                        [](const VisualizerReleaseAllClickEffects&) { return 16u; },
                    },
                    message);
}

bool isValid(const VisualizerMessage& message) {
  return std::visit(Overloaded{
                        [](const VisualizerResize& m) {
                          return finite(m.width) && finite(m.height) && finite(m.pixelRatio) &&
                                 m.width > 0 && m.height > 0 && m.pixelRatio > 0;
                        },
                        [](const VisualizerPointer& m) { return finite(m.x) && finite(m.y); },
                        [](const VisualizerReactionBlast& m) {
                          return finite(m.x) && finite(m.y) && m.seed >= 0;
                        },
                        [](const VisualizerFireworksShow& m) {
                          if (!finite(m.position)) return false;
                          // Sync and finish need just a finite position; encode writes 0 for a
                          // seed or duration they leave out.
                          if (m.command != VisualizerShowCommand::start) return true;
                          return m.seed && *m.seed >= 0 && m.duration && finite(*m.duration) &&
                                 *m.duration > 0;
                        },
                        [](const VisualizerTriggerSlide& m) { return m.slide >= 0; },
                        [](const auto&) { return true; },
                    },
                    message);
}

CommandRecord encode(const VisualizerMessage& message) {
  CommandRecord r{};
  // The explicit type matters: kCommandRecordSize is a size_t, and writing it whole could spill
  // over the type field at offset 4.
  put<std::uint32_t>(r, 0, kCommandRecordSize);
  put<std::uint32_t>(r, 4, messageType(message));
  std::visit(Overloaded{
                 [&](const VisualizerResize& m) {
                   put(r, 8, static_cast<float>(m.width));
                   put(r, 12, static_cast<float>(m.height));
                   put(r, 16, static_cast<float>(m.pixelRatio));
                 },
                 [&](const VisualizerVisibility& m) { put<std::uint32_t>(r, 8, m.hidden ? 1 : 0); },
                 [&](const VisualizerPointer& m) {
                   put(r, 8, static_cast<std::uint32_t>(m.phase));
                   put<std::uint32_t>(r, 12, m.flag ? 1 : 0);
                   put<std::int64_t>(r, 16, m.pointer);
                   put(r, 24, static_cast<float>(m.x));
                   put(r, 28, static_cast<float>(m.y));
                 },
                 [&](const VisualizerReactionBlast& m) {
                   put(r, 8, static_cast<float>(m.x));
                   put(r, 12, static_cast<float>(m.y));
                   put<std::int64_t>(r, 16, m.seed);
                 },
                 [&](const VisualizerFireworksShow& m) {
                   put(r, 8, static_cast<std::uint32_t>(m.command));
                   put<std::uint32_t>(r, 12, m.flag ? 1 : 0);
                   put<std::int64_t>(r, 16, m.seed.value_or(0));
                   put<double>(r, 24, m.duration.value_or(0));
                   put<double>(r, 32, m.position);
                 },
                 [&](const VisualizerTriggerSlide& m) {
                   put<std::int32_t>(r, 8, m.slide);
                   put<std::int32_t>(r, 12, 1);
                   put<std::uint32_t>(r, 16, m.immediate ? 1 : 0);
                   put<std::int32_t>(r, 20, 0);
                 },
                 [](const auto&) {},
             },
             message);
  return r;
}

// Unlisted numbers, such as 3 and 4, become unknown instead of throwing, unlike unknown types in
// decodeWorkerEvent.
VisualizerAbiEventType abiEventType(std::uint32_t wire) {
  switch (wire) {
    case 1:
      return VisualizerAbiEventType::started;
    case 2:
      return VisualizerAbiEventType::stopped;
    case 5:
      return VisualizerAbiEventType::textureReady;
    case 6:
      return VisualizerAbiEventType::fallback;
    case 7:
      return VisualizerAbiEventType::frameMetrics;
    case 8:
      return VisualizerAbiEventType::backendLost;
    case 9:
      return VisualizerAbiEventType::backendRestored;
    default:
      return VisualizerAbiEventType::unknown;
  }
}

VisualizerAbiEvent decodeAbiEvent(std::span<const std::uint8_t, kEventRecordSize> record) {
  const std::span<const std::uint8_t> bytes(record);
  return {abiEventType(get<std::uint32_t>(bytes, 4)), get<std::uint64_t>(bytes, 8),
          get<std::uint64_t>(bytes, 16)};
}

VisualizerWorkerEvent decodeWorkerEvent(std::span<const std::uint8_t> header,
                                        std::span<const std::uint8_t> payload) {
  if (header.size() < kWorkerHeaderSize) throw WorkerEventFormatError("qvv_worker_event too short");
  // The fields are read up front for every type, but their meaning varies: second is the slide
  // that left for type 5 and a running flag for type 8.
  const auto type = get<std::uint32_t>(header, 4);
  const auto first = get<std::int32_t>(header, 8);
  const auto second = get<std::int32_t>(header, 12);
  const auto value = get<double>(header, 16);
  switch (type) {
    case 1: {
      // NaN fails both comparisons; a rate no int holds is no rate.
      const double fps = std::round(value);
      if (!(fps >= std::numeric_limits<int>::min() && fps <= std::numeric_limits<int>::max())) {
        throw WorkerEventFormatError("qvv_worker_event fps out of range");
      }
      return VisualizerFpsEvent{static_cast<int>(fps)};
    }
    case 2:
      return VisualizerLabelEvent{VisualizerLabelKind::background, text(payload)};
    case 3:
      return VisualizerLabelEvent{VisualizerLabelKind::clickFx, text(payload)};
    case 4:
      return VisualizerLabelEvent{VisualizerLabelKind::touchFx, text(payload)};
    case 5:
      return VisualizerSlideCommittedEvent{first,
                                           second < 0 ? std::nullopt : std::optional<int>(second)};
    case 6:
      return schedule(payload);
    case 7: {
      const std::vector<float> f = floats(payload);
      return VisualizerCharOpacityEvent{first, std::vector<double>(f.begin(), f.end())};
    }
    case 8:
      return VisualizerShowStatusEvent{text(payload), second != 0};
    default:
      throw WorkerEventFormatError("unknown qvv_worker_event type " + std::to_string(type));
  }
}

}  // namespace qv::visualizer

namespace qv::visualizer {

// Sizes are checked before the loop, which bounds the work on an oversized sentence. With five
// charWordIds the accepted indices are 0 to 4; with none, a single point makes the sentence
// invalid, while a sentence without points passes.
bool isValid(const TextSamples& sentence) {
  if (sentence.points.size() > 1'048'576 || sentence.charWordIds.size() > 8'192) return false;
  const auto chars = static_cast<long long>(sentence.charWordIds.size());
  for (const TextSamplePoint& p : sentence.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.charIndex < 0 || p.charIndex >= chars) {
      return false;
    }
  }
  return true;
}

// Writes field by field, so the layout does not depend on how TextSamplePoint is padded; two
// points give 24 bytes. Coordinates narrow from double to float.
std::vector<std::uint8_t> encodePoints(const TextSamples& sentence) {
  std::vector<std::uint8_t> bytes(sentence.points.size() * 12);
  std::uint8_t* at = bytes.data();
  for (const TextSamplePoint& p : sentence.points) {
    const float x = static_cast<float>(p.x);
    const float y = static_cast<float>(p.y);
    const std::int32_t index = p.charIndex;
    std::memcpy(at, &x, 4);
    std::memcpy(at + 4, &y, 4);
    std::memcpy(at + 8, &index, 4);
    at += 12;
  }
  return bytes;
}

}  // namespace qv::visualizer
