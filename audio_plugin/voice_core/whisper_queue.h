#pragma once

#include <cstdint>
#include <vector>

#include "voice_core/opus_state.h"

namespace qv::voice {

// One received whisper record waiting in its slot's reorder queue.
struct WhisperEntry {
  uint64_t sequence = 0;
  uint64_t capturePosition = 0;
  uint64_t senderClock = 0;
  uint8_t kind = 0;
  uint8_t codec = 0;
  uint8_t channels = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> payload;  // capacity kept across reuse
  uint32_t payloadLength = 0;
  uint32_t recordFrameLength = 0;  // what the record's payload says
  bool active = false;
  // The queue's codec parameters at insertion.
  uint8_t queueCodec = 1;
  uint32_t queueRate = 48000;
  uint8_t queueChannels = 1;
  uint32_t queueFrameLength = 960;
  double arrivalMs = 0.0;
};

enum class InsertResult { Inserted, Late, Duplicate, Refused };

// Per-slot reorder queue of whisper records and the decoder that follows it.
// Guarded by the core's receive lock.
class WhisperQueue {
 public:
  static constexpr uint32_t kReservedEntries = 80;
  static constexpr uint32_t kReservedPayload = 1500;
  static constexpr uint32_t kMaxPayload = 65536;

  struct Record {
    uint64_t sequence;
    uint64_t capturePosition;
    uint64_t senderClock;
    uint8_t kind;
    uint8_t codec;
    uint8_t channels;
    uint8_t flags;
    const uint8_t* payload;
    uint32_t payloadLength;
    uint32_t frameLength;
  };

  InsertResult insert(const Record& r, double arrivalMs);
  // The entry with the smallest sequence and the earliest arrival, or null.
  WhisperEntry* lowest();
  double oldestArrival() const;
  bool carries(uint64_t sequence) const;
  void deactivate(WhisperEntry& e) {
    e.active = false;
    --activeCount;
  }
  // Frame lengths of all active entries, as the room checks count them.
  uint64_t activeSamples() const;
  void clear();

  std::vector<WhisperEntry> entries;
  uint32_t activeCount = 0;
  bool hasPopped = false;
  uint64_t lastPopped = 0;
  uint64_t lastGap = 0;
  double waitMs = 60.0;
  uint8_t codec = 1;
  uint32_t rate = 48000;
  uint8_t channels = 1;
  uint32_t frameLength = 960;

  uint64_t popped = 0;
  uint64_t late = 0;
  uint64_t duplicate = 0;
  uint64_t refused = 0;
  uint64_t lost = 0;
  uint64_t silent = 0;
  uint64_t ringFullDrops = 0;
  uint64_t fecFrames = 0;
  uint64_t plcFrames = 0;
  uint64_t fadeFrames = 0;

  OpusDecoderState decoder;
  uint32_t lastPayloadLength = 0;
  uint32_t lastDecodedFrameLength = 0;
  int lastChannels = 0;
  double frameMs = 20.0;
};

}  // namespace qv::voice
