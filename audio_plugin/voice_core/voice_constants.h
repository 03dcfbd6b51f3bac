#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace qv::voice {

// Everything inside the core runs at 48 kHz in 20 ms frames.
inline constexpr int kCoreRate = 48000;
inline constexpr uint32_t kFrameSamples = 960;
inline constexpr uint32_t kMaxOpusFrame = 5760;  // 120 ms, the longest Opus frame
inline constexpr uint32_t kCaptureBlock = 256;

inline constexpr int kRemoteSlots = 8;
inline constexpr int kAuxSlot = 8;
inline constexpr int kSlotCount = 9;

// Kinds and flags carried by capture frames and encoded records.
// FrameKind
inline constexpr uint8_t kKindQuiet = 0;
inline constexpr uint8_t kKindVoiced = 1;
inline constexpr uint8_t kKindHangover = 2;  // within 300 ms after voice
inline constexpr uint8_t kKindWithheld = 4;  // no voice, not to be sent
// FrameFlags
inline constexpr uint8_t kFlagDiscontinuity = 1;
inline constexpr uint8_t kFlagWithheld = 4;

// Session owners of a core.
inline constexpr uint32_t kOwnerNone = 0;
inline constexpr uint32_t kOwnerDeviceHost = 1;
inline constexpr uint32_t kOwnerInProcessHost = 2;

// Round to nearest (ties to even) without a call into libm.
inline int32_t roundToInt(float v) {
#if defined(__SSE__)
  return _mm_cvtss_si32(_mm_set_ss(v));
#else
  return static_cast<int32_t>(std::lrint(v));
#endif
}

inline int16_t saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Rounded and saturated to 16 bits; NaN becomes silence.
inline int16_t roundSat16(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  if (v != v) return 0;
  return static_cast<int16_t>(roundToInt(v));
}

// Little-endian 32-bit field of a wire record or file header.
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace qv::voice
