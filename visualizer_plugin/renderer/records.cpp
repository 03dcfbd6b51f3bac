/*
 * Decides from a record's own bytes whether a command or worker event may be queued, and changes
 * nothing. commandAcceptable checks the size, then the ranges for the command's type, handing
 * voice tuning to tuningAcceptable; a type without a case is refused. Renderer::send and
 * Renderer::pushWorkerEvent run these checks before queueing, so a reader of what they queued can
 * rely on the ranges.
 */
#include "visualizer_plugin/renderer/records.h"

#include <cmath>

namespace qvv {

namespace {

bool finite(float v) {
  return std::isfinite(v);
}

bool inRange(std::int32_t v, std::int32_t low, std::int32_t high) {
  return v >= low && v <= high;
}

// Bits 0 to 6 of the mask select the floats at offsets 20 to 44, bits 7 and 8 the integers at 12
// and 16. A field whose bit is clear is not checked and may hold anything. With mask 5, bits 0 and
// 2 are set, so the floats at 20 and 28 are read and both must be above 0.
bool tuningAcceptable(const CommandView c) {
  const std::uint32_t mask = c.u32(8);
  if (mask < 1 || mask > 511) return false;
  for (int i = 0; i < 7; ++i) {
    if (!(mask & (1u << i))) continue;
    const float value = c.f32(20 + 4 * static_cast<std::size_t>(i));
    if (!finite(value)) return false;
    // Time constants and rates must be positive; the others may be anything finite.
    const bool positive = i == 0 || i == 2 || i == 3 || i == 4;
    if (positive && !(value > 0)) return false;
  }
  if ((mask & (1u << 7)) && c.u32(12) > 2) return false;
  if ((mask & (1u << 8)) && c.u32(16) > 2) return false;
  return true;
}

}  // namespace

bool commandAcceptable(const std::uint8_t* record) {
  const CommandView c(record);
  // A larger size passes too, but no rule reads past byte 48; the caller must supply that many
  // readable bytes.
  if (c.size() < kCommandSize) return false;
  switch (c.type()) {
    case kResize:
      return finite(c.f32(8)) && finite(c.f32(12)) && finite(c.f32(16)) && c.f32(8) > 0 &&
             c.f32(12) > 0 && c.f32(16) > 0;
    case kVisibility:
      return c.u32(8) <= 1;
    case kPause:
    case kResume:
    case kNextBackground:
    case kCancelTransition:
    case kReleaseTouches:
      return true;
    case kPointer:
      return c.u32(8) >= 1 && c.u32(8) <= 6 && c.u32(12) <= 1 && finite(c.f32(24)) &&
             finite(c.f32(28));
    case kClickEffect:
      return inRange(c.i32(8), -1, 9);
    case kBackgroundPreset:
      return inRange(c.i32(8), -1, 29);
    case kReactionBlast:
      return finite(c.f32(8)) && finite(c.f32(12));
    case kFireworksShow: {
      const std::uint32_t command = c.u32(8);
      if (command < 1 || command > 3 || c.u32(12) > 1) return false;
      if (!std::isfinite(c.f64(24)) || !std::isfinite(c.f64(32))) return false;
      // Only command 1 needs a positive value at 24; for 2 and 3 it is enough that it is finite.
      return command != 1 || c.f64(24) > 0;
    }
    case kVoiceFeatures:
      return finite(c.f32(8)) && finite(c.f32(12)) && finite(c.f32(16)) && finite(c.f32(20)) &&
             c.u32(24) <= 4 && finite(c.f32(28));
    case kVoiceTuning:
      return tuningAcceptable(c);
    case kTriggerSlide:
      return c.i32(8) >= 0 && c.i32(20) >= 0 && c.u32(16) <= 1;
    case kBackgroundChoice:
      return inRange(c.i32(8), -1, 29) && inRange(c.i32(12), -1, 3) && inRange(c.i32(16), -1, 7);
    case kBackgroundCycling:
      return c.u32(8) <= 1;
    case kForcedClickKind:
      return inRange(c.i32(8), -1, 7);
    case kForcedTouchEffect:
      return inRange(c.i32(8), -1, 8) && c.i32(8) != 1;
    case kSlideStyleOverride:
      return c.u32(8) <= 1 && inRange(c.i32(12), -1, 5) && inRange(c.i32(16), -1, 3) &&
             inRange(c.i32(20), -1, 3) && inRange(c.i32(24), -1, 7) && inRange(c.i32(28), -1, 4);
    case kEffectGates:
      return c.u32(8) <= 1 && c.u32(12) <= 1;
    default:
      // 0, 13 (queued by the renderer itself), 17 to 31 and above 37.
      return false;
  }
}

bool workerHeaderAcceptable(const qvv_worker_event_header& header, const void* payload) {
  return header.size >= kWorkerHeaderSize && header.type >= 1 && header.type <= 8 &&
         header.payload_kind <= 2 && (header.payload_length == 0 || payload != nullptr);
}

}  // namespace qvv
