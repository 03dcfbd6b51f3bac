#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::voice {

// Statistics records of the exported interface. Each starts with a u32 size
// that the caller sets to its buffer size; the core writes at most that many
// bytes of the record and stores the count it wrote.

struct VoiceBufferStats {
  uint32_t size;
  float bufferedMs;
  float targetMs;
  float jitterMs;
  uint32_t underruns;
  uint32_t capDrops;
  uint32_t inRoomTone;
  uint32_t concealed;
  uint64_t lastArrivalMs;
  uint32_t fecFrames;
  uint32_t plcFrames;
  uint32_t fadeFrames;
  uint32_t reserved;
};
static_assert(sizeof(VoiceBufferStats) == 56 && offsetof(VoiceBufferStats, lastArrivalMs) == 32);

struct VoiceReceiveStats {
  uint32_t size;
  uint32_t reserved;
  uint64_t packets;
  uint64_t sequenceGaps;
  uint64_t bytes;
  uint64_t highestSequence;
  double interarrivalJitterMs;
  double transitSumMs;
  uint64_t transitSamples;
  uint32_t fecFrames;
  uint32_t plcFrames;
  uint32_t fadeFrames;
  uint32_t concealed;
  float targetMs;
  float frameFloorMs;
  double frameMs;
  double nowMs;
};
static_assert(sizeof(VoiceReceiveStats) == 104 && offsetof(VoiceReceiveStats, frameMs) == 88);

struct VoiceRxLevel {
  uint32_t size;
  float powerDb;
  float peakDb;
  float maxPowerDb;
  uint32_t windows;
  uint32_t loudWindows;
};
static_assert(sizeof(VoiceRxLevel) == 24);

struct VoiceEncoderStats {
  uint32_t size;
  int32_t preset;
  int32_t bitrate;
  int32_t measuredBitrate;
  int32_t frameMs;
  uint32_t inDtx;
  uint32_t fec;
  int32_t lossPercent;
  uint32_t leanWire;
  int32_t lastPacketLength;
  uint64_t packets;
  uint64_t bytes;
  uint64_t reserved;
};
static_assert(sizeof(VoiceEncoderStats) == 64 && offsetof(VoiceEncoderStats, packets) == 40);

struct VoiceHostStats {
  uint32_t size;
  uint32_t sessionOwner;
  uint64_t acceptedCaptures;
  uint64_t refusedCaptures;
  uint64_t completedRenders;
  uint64_t refusedRenders;
  int64_t sendDrops;
  int64_t receiveDrops;
  uint64_t decodeRingDrops;
  uint64_t claimConflicts;
  uint64_t hostStartStops;
  uint64_t hostSessionConflicts;
};
static_assert(sizeof(VoiceHostStats) == 88 && offsetof(VoiceHostStats, hostSessionConflicts) == 80);

inline uint32_t clampU32(uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The caller's size field; false (nothing touched) below the minimum.
inline bool recordRoom(const void* dst, uint32_t minimum, uint32_t* size) {
  if (dst == nullptr) return false;
  std::memcpy(size, dst, sizeof(uint32_t));
  return *size >= minimum;
}

// Writes min(size, sizeof full) bytes of the record and the count written.
template <typename Record>
void writeRecord(void* dst, uint32_t callerSize, Record full) {
  const uint32_t n =
      callerSize < sizeof(Record) ? callerSize : static_cast<uint32_t>(sizeof(Record));
  full.size = n;
  std::memcpy(dst, &full, n);
}

}  // namespace qv::voice
