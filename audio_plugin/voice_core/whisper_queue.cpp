/*
 * Keeps received records in an unordered pool of reusable entries and gives them back by smallest
 * sequence. A record passes the format, duplicate and lateness checks in insert before it is
 * copied into an inactive entry, and lowest finds the next one by scanning the pool. Lateness is
 * judged by hasPopped and lastPopped, which the code here only reads and resets.
 */
#include "voice_core/whisper_queue.h"

#include <algorithm>
#include <cstring>

namespace qv::voice {

InsertResult WhisperQueue::insert(const Record& r, double arrivalMs) {
  if ((r.channels != 1 && r.channels != 2) || r.payloadLength > kMaxPayload) {
    ++refused;
    return InsertResult::Refused;
  }
  // Only codecs 1 and 3 can switch the queue's format. Both get 960 samples at 48000 Hz, which is
  // 20 ms.
  if (r.codec != codec || r.channels != channels) {
    if (r.codec != 1 && r.codec != 3) {
      ++refused;
      return InsertResult::Refused;
    }
    codec = r.codec;
    channels = r.channels;
    rate = 48000;
    frameLength = 960;
  }
  // With lastPopped 10, another 10 is a duplicate and 9 is late, unless 9 is still queued. Before
  // the first pop nothing is late.
  if (hasPopped) {
    if (r.sequence == lastPopped || carries(r.sequence)) {
      ++duplicate;
      return InsertResult::Duplicate;
    }
    if (r.sequence < lastPopped) {
      ++late;
      return InsertResult::Late;
    }
  } else if (carries(r.sequence)) {
    ++duplicate;
    return InsertResult::Duplicate;
  }
  if (entries.empty()) {
    // Reserve once so that steady traffic never allocates.
    entries.resize(kReservedEntries);
    for (auto& e : entries) e.payload.reserve(kReservedPayload);
  }
  WhisperEntry* slot = nullptr;
  for (auto& e : entries) {
    if (!e.active) {
      slot = &e;
      break;
    }
  }
  // Growing the pool can move every entry, so a pointer from lowest() must not be held across an
  // insert.
  if (slot == nullptr) {
    entries.emplace_back();
    slot = &entries.back();
  }
  slot->sequence = r.sequence;
  slot->capturePosition = r.capturePosition;
  slot->senderClock = r.senderClock;
  slot->kind = r.kind;
  slot->codec = r.codec;
  slot->channels = r.channels;
  slot->flags = r.flags;
  slot->payload.assign(r.payload, r.payload + r.payloadLength);
  slot->payloadLength = r.payloadLength;
  slot->recordFrameLength = r.frameLength;
  // Entries queued before a format switch keep the parameters they arrived under.
  slot->queueCodec = codec;
  slot->queueRate = rate;
  slot->queueChannels = channels;
  slot->queueFrameLength = frameLength;
  slot->arrivalMs = arrivalMs;
  slot->active = true;
  ++activeCount;
  return InsertResult::Inserted;
}

WhisperEntry* WhisperQueue::lowest() {
  WhisperEntry* best = nullptr;
  for (auto& e : entries) {
    if (e.active && (best == nullptr || e.sequence < best->sequence)) best = &e;
  }
  return best;
}

// Gives 0.0 for an empty queue, which looks like a real arrival at 0; activeCount tells them
// apart.
double WhisperQueue::oldestArrival() const {
  double oldest = 0.0;
  bool any = false;
  for (const auto& e : entries) {
    if (e.active && (!any || e.arrivalMs < oldest)) {
      oldest = e.arrivalMs;
      any = true;
    }
  }
  return oldest;
}

bool WhisperQueue::carries(uint64_t sequence) const {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const WhisperEntry& e) { return e.active && e.sequence == sequence; });
}

uint64_t WhisperQueue::activeSamples() const {
  uint64_t s = 0;
  for (const auto& e : entries) {
    if (e.active) s += e.recordFrameLength;
  }
  return s;
}

// Entries are only marked inactive, so their payload capacity survives for the next stream.
void WhisperQueue::clear() {
  for (auto& e : entries) e.active = false;
  activeCount = 0;
  waitMs = 60.0;
  hasPopped = false;
  lastPopped = 0;
  lastGap = 0;
  codec = 1;
  rate = 48000;
  channels = 1;
  frameLength = 960;
  popped = late = duplicate = refused = lost = silent = ringFullDrops = 0;
  fecFrames = plcFrames = fadeFrames = 0;
  frameMs = 20.0;
  lastPayloadLength = 0;
  lastDecodedFrameLength = 0;
  decoder.release();
  lastChannels = 0;
}

}  // namespace qv::voice
