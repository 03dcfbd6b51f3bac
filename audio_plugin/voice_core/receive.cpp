/*
 * Turns received packet batches into 48 kHz PCM in per-slot rings that the playout side drains.
 * Plain batches are decoded as a whole on a scratch decoder and published together or not at all.
 * Whisper batches go through a queue ordered by sequence number, from which popQueue takes
 * records, conceals gaps, decodes and pushes frames. A scheduler thread repeats that pop about
 * every 20 ms, so a wait for a missing record ends even if nothing more arrives. Queues, decoders,
 * counters and the shared decode buffers are used under receiveLock_, while values exchanged with
 * the render are atomics.
 */
#include <opus.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "voice_core/voice_constants.h"
#include "voice_core/voice_core.h"

namespace qv::voice {

namespace {

// Room for 64 entries, each a 4-byte length and up to 1275 bytes: 64 * 1279 = 81856.
constexpr int32_t kMaxPacketBatch = 81856;
// The same sum for whisper records: 64 * (4 + 65564) = 4196352.
constexpr int32_t kMaxWhisperBatch = 4196352;
constexpr uint32_t kMaxBatchEntries = 64;
constexpr uint32_t kMaxOpusPacket = 1275;
constexpr uint32_t kWhisperHeader = 28;
// The 28-byte header plus 65536 bytes of payload.
constexpr uint32_t kMaxWhisperBody = 65564;
constexpr int kMaxPops = 9;
constexpr uint32_t kMaxWaitingBeforeGiveUp = 8;
constexpr uint32_t kMaxConcealedFrames = 6;

uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  // Header fields are big-endian, unlike the batch length prefixes, which go through le32.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

bool isSilencePayload(uint32_t length) {
  // Opus in discontinuous transmission marks silence with payloads of one or two bytes. An empty
  // payload does not count here.
  return length == 1 || length == 2;
}

// Interleaved stereo into mid and side, truncating towards zero.
void splitStereo(const int16_t* pcm, uint32_t n, int16_t* mid, int16_t* side) {
  for (uint32_t i = 0; i < n; ++i) {
    // Widening to 32 bits keeps the sum and the difference from overflowing; after halving, both
    // fit 16 bits again, even for -32768 against 32767.
    const int32_t l = pcm[2 * i];
    const int32_t r = pcm[2 * i + 1];
    mid[i] = static_cast<int16_t>((l + r) / 2);
    side[i] = static_cast<int16_t>((l - r) / 2);
  }
}

int16_t saturateFloat(float v) {
  return roundSat16(v);
}

}  // namespace

// ---- Plain packet batches -------------------------------------------------

int32_t VoiceCore::enqueueEncodedFrames(int slot, const uint8_t* data, int32_t length) {
  // Returns -1 for bad input or a failed decode, 0 when the ring is too full, and the full length
  // once the batch is taken. Framing is checked before the lock, so a malformed batch costs the
  // other threads nothing.
  if (slot < 0 || slot >= kRemoteSlots || data == nullptr || length < 1 ||
      length > kMaxPacketBatch) {
    return -1;
  }
  struct Packet {
    const uint8_t* data;
    int32_t length;
    uint32_t samples;
  };
  Packet packets[kMaxBatchEntries];
  uint32_t count = 0;
  for (int32_t off = 0; off < length;) {
    if (length - off < 4 || count == kMaxBatchEntries) return -1;
    const uint32_t l = le32(data + off);
    off += 4;
    // The limit on l is tested before the cast, so the cast cannot turn negative. Since length is
    // at least 1, a batch that leaves this loop holds at least one packet, which packets[0] below
    // relies on.
    if (l == 0 || l > kMaxOpusPacket || static_cast<int32_t>(l) > length - off) return -1;
    packets[count++] = {data + off, static_cast<int32_t>(l), 0};
    off += static_cast<int32_t>(l);
  }

  std::lock_guard lk(receiveLock_);
  if (!running()) return -1;
  ReceiveSlot& s = *slots_[slot];
  const int channels = opus_packet_get_nb_channels(packets[0].data) == 2 ? 2 : 1;
  if (s.active.load() && s.decoder.live() && s.decoder.channels() == channels) {
    // Decoding changes the decoder's state, so the batch runs on a copy; a bad packet halfway
    // leaves the live decoder where it was.
    scratchDecoder_.copyFrom(s.decoder);
  } else if (!scratchDecoder_.create(channels)) {
    return -1;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int n = opus_packet_get_nb_samples(packets[i].data, packets[i].length, 48000);
    // 120 samples are 2.5 ms, the shortest Opus frame. A batch that mixes mono and stereo is
    // refused, since one decoder serves it all.
    if (n < 120 || n > static_cast<int>(kMaxOpusFrame) ||
        opus_packet_get_nb_channels(packets[i].data) != channels) {
      return -1;
    }
    packets[i].samples = static_cast<uint32_t>(n);
    total += static_cast<uint32_t>(n);
  }
  // Decode straight into the free part of the ring; nothing is published
  // until the whole batch decoded and fits.
  const bool room = s.freeSamples() >= total && s.freeFrames() >= count;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int got = opus_decode(scratchDecoder_.get(), packets[i].data, packets[i].length,
                                decodePcm_.get(), static_cast<int>(kMaxOpusFrame), 0);
    if (got != static_cast<int>(packets[i].samples)) return -1;
    // Decoding goes on without room so that a corrupt batch still returns -1 and not 0.
    if (!room) continue;
    if (channels == 2) {
      splitStereo(decodePcm_.get(), packets[i].samples, decodeMid_.get(), decodeSide_.get());
      s.stage(offset, decodeMid_.get(), decodeSide_.get(), packets[i].samples);
    } else {
      s.stage(offset, decodePcm_.get(), nullptr, packets[i].samples);
    }
    offset += packets[i].samples;
  }
  // A full ring drops the batch whole and counts one drop. The live decoder has not moved either.
  if (!room) {
    receiveDrops_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  // Opus state depends on the channel count, so the target has to match before the copy.
  if (!s.decoder.live() || s.decoder.channels() != channels) {
    s.decoder.release();
    if (!s.decoder.create(channels)) return -1;
  }
  s.decoder.copyFrom(scratchDecoder_);
  noteChannels(slot, s.lastChannels, channels);
  const double now = nowMs();
  const bool analysis = analysisSlot_.load(std::memory_order_acquire) == slot;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = packets[i].samples;
    if (analysis) {
      // The tap reads a frame before its commit. Each commit moves the start of the staged part,
      // so the next frame is found at offset 0 again.
      s.forEachStagedMid(0, n, [&](const int16_t* p, uint32_t k) { taps_[1].write(p, k); });
    }
    s.commit(n, FrameDescriptor{n, 1, static_cast<uint8_t>(channels == 2), 0});
    if (channels == 2) stereoFrames_.fetch_add(1, std::memory_order_relaxed);
    trackers_[slot].arrive(now);
  }
  // Set after the commits, so a slot that has just become active already has audio.
  s.active.store(true);
  s.lastArrivalMs.store(static_cast<uint64_t>(std::max(now, 0.0)), std::memory_order_relaxed);
  wakePlayout();
  return length;
}

void VoiceCore::noteChannels(int slot, int& last, int channels) {
  // last belongs to the calling path's slot state, so the log line and the counter mark changes
  // and not each frame.
  if (channels == last) return;
  last = channels;
  lastReceivedChannels_.store(channels, std::memory_order_relaxed);
  channelChanges_.fetch_add(1, std::memory_order_relaxed);
  std::fprintf(stderr, "audio.rx channels=%d slot=%u\n", channels, static_cast<unsigned>(slot));
}

bool VoiceCore::pushFrame(int slot, const int16_t* mid, uint32_t n, bool voiced,
                          bool silenceAfterGap, const int16_t* side) {
  // An empty frame succeeds without using a descriptor. Otherwise the frame goes in whole, or is
  // dropped whole with a false result; there is no partial write.
  if (n == 0) return true;
  ReceiveSlot& s = *slots_[slot];
  if (s.freeSamples() < n || s.freeFrames() == 0) {
    receiveDrops_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (analysisSlot_.load(std::memory_order_acquire) == slot) taps_[1].write(mid, n);
  s.stage(0, mid, side, n);
  s.commit(n,
           FrameDescriptor{n, static_cast<uint8_t>(voiced), static_cast<uint8_t>(side != nullptr),
                           static_cast<uint8_t>(silenceAfterGap)});
  s.active.store(true);
  wakePlayout();
  return true;
}

// ---- Whisper batches ------------------------------------------------------

int32_t VoiceCore::enqueueWhisperFrames(int slot, const uint8_t* data, int32_t length) {
  // Same return values as enqueueEncodedFrames, with the auxiliary slot allowed as well. Success
  // means the batch was handled, not that each record was kept, as the queue may turn some away.
  if (slot < 0 || slot > kAuxSlot || data == nullptr || length < 1 || length > kMaxWhisperBatch) {
    return -1;
  }
  WhisperQueue::Record records[kMaxBatchEntries];
  uint32_t count = 0;
  for (int32_t off = 0; off < length;) {
    if (length - off < 4 || count == kMaxBatchEntries) return -1;
    const uint32_t b = le32(data + off);
    off += 4;
    if (b < kWhisperHeader || b > kMaxWhisperBody || static_cast<int64_t>(b) > length - off) {
      return -1;
    }
    const uint8_t* body = data + off;
    WhisperQueue::Record& r = records[count++];
    // Fixed layout: sequence at byte 0, capture position at 8, sender clock at 16, then one byte
    // each for kind, codec, channels and flags. A body of exactly 28 bytes has an empty payload.
    // The payload pointer borrows the caller's buffer and holds for this call only.
    r.sequence = be64(body);
    r.capturePosition = be64(body + 8);
    r.senderClock = be64(body + 16);
    r.kind = body[24];
    r.codec = body[25];
    r.channels = body[26];
    r.flags = body[27];
    r.payload = body + kWhisperHeader;
    r.payloadLength = b - kWhisperHeader;
    r.frameLength = 0;
    off += static_cast<int32_t>(b);
  }

  std::lock_guard lk(receiveLock_);
  if (!running()) return -1;
  uint64_t batchSamples = 0;
  for (uint32_t i = 0; i < count; ++i) {
    WhisperQueue::Record& r = records[i];
    // Lengths are estimated before decoding so that room can be judged up front. Empty or
    // unreadable Opus payloads count as one standard frame, and other codecs keep 0.
    if ((r.codec == 1 || r.codec == 3) && r.payloadLength == 0) {
      r.frameLength = kFrameSamples;
    } else if (r.codec == 1) {
      const int n =
          opus_packet_get_nb_samples(r.payload, static_cast<opus_int32>(r.payloadLength), 48000);
      r.frameLength =
          n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), kMaxOpusFrame) : kFrameSamples;
    } else if (r.codec == 3) {
      // Raw samples take four bytes per channel: 7680 bytes in stereo make 960. The zero test
      // avoids a division by zero.
      r.frameLength = r.channels == 0
                          ? 0
                          : std::min<uint32_t>(r.payloadLength / (4u * r.channels), kMaxOpusFrame);
    }
    batchSamples += r.frameLength;
  }
  WhisperQueue& q = queues_[slot];
  ReceiveSlot& s = *slots_[slot];
  // Records already waiting will need ring space too, so they are added in. A refusal here leaves
  // the queue unchanged and the caller may offer the batch again.
  if (s.freeSamples() < q.activeSamples() + batchSamples ||
      s.freeFrames() < q.activeCount + count) {
    receiveDrops_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  // concealGap reads these totals to leave room for records of this batch that have yet to be
  // queued.
  pendingFrames_ = count;
  pendingSamples_ = batchSamples;
  const double now = nowMs();
  for (uint32_t i = 0; i < count; ++i) processWhisperRecord(slot, records[i], now);
  pendingFrames_ = 0;
  pendingSamples_ = 0;
  startScheduler();
  return length;
}

void VoiceCore::processWhisperRecord(int slot, const WhisperQueue::Record& r, double now) {
  // This record leaves the pending totals before it enters the queue's own, so its space is not
  // reserved twice. The min keeps the unsigned total from wrapping.
  if (pendingFrames_ > 0) --pendingFrames_;
  pendingSamples_ -= std::min<uint64_t>(pendingSamples_, r.frameLength);
  WhisperQueue& q = queues_[slot];
  ReceiveSlot& s = *slots_[slot];
  // Records the queue turns away stop here and do not touch the counters, the jitter or the
  // arrival time.
  if (q.insert(r, now) != InsertResult::Inserted) return;

  if (r.codec == 1 && r.payloadLength > 0) {
    const double d = r.frameLength / 48.0;
    // Longer frames get more patience: 20 ms frames wait 60 ms, 60 ms frames wait 100 ms, and the
    // limit is 160 ms from 120 ms up.
    q.waitMs = std::max(0.0, std::min(d, 120.0) - 20.0) + 60.0;
    q.frameMs = d;
    if (!leanWire_.load(std::memory_order_relaxed)) {
      // A 60 ms frame asks for an 80 ms floor, and a 20 ms frame for none. In lean mode
      // updateLeanFloor sets this value instead.
      s.frameFloorMs.store(d > 20.5 ? static_cast<float>(d + 20.0) : 0.0f);
    }
  }

  ReceiveCounters& c = counters_[slot];
  c.bytes += r.payloadLength + kWhisperHeader;
  c.packets += 1;
  if (!c.hasSequence) {
    c.highestSequence = r.sequence;
    c.hasSequence = true;
    c.lastWasSilence = isSilencePayload(r.payloadLength);
  } else if (r.sequence > c.highestSequence) {
    // Going from 10 to 14 adds three missing; if 12 turns up later, the count falls to two. A jump
    // after a silence payload is not counted, because a silent sender may skip packets.
    if (!c.lastWasSilence) c.sequenceGaps += r.sequence - c.highestSequence - 1;
    c.highestSequence = r.sequence;
    c.lastWasSilence = isSilencePayload(r.payloadLength);
  } else if (c.sequenceGaps > 0) {
    c.sequenceGaps -= 1;
  }

  // Capture position is in 48 kHz samples on the sender's clock, so the difference means nothing
  // by itself. The first record sets the zero point, and later values show the drift from it.
  double rel = now - static_cast<double>(r.capturePosition) / 48.0;
  if (!c.transitStarted) {
    c.transitBase = rel;
    c.lastRelTransit = 0.0;
    c.transitStarted = true;
  } else if (r.flags & 1) {
    // Moves the base so that this record's relative transit equals the previous one; a jump in the
    // capture position then adds nothing to the jitter.
    c.transitBase = rel - c.lastRelTransit;
  }
  rel -= c.transitBase;
  // Running mean with a weight of 1/16: from zero, a 16 ms change in transit moves the jitter to 1
  // ms.
  if (c.transitSamples > 0) c.jitterMs += (std::fabs(rel - c.lastRelTransit) - c.jitterMs) / 16.0;
  c.lastRelTransit = rel;
  c.transitSamples += 1;
  c.transitSumMs += rel;

  // Has to follow the jitter update, which it reads.
  if (leanWire_.load(std::memory_order_relaxed) && r.codec == 1) updateLeanFloor(slot, now);

  trackers_[slot].arrive(now);
  s.lastArrivalMs.store(static_cast<uint64_t>(std::max(now, 0.0)), std::memory_order_relaxed);
  // An active slot can wait for a missing record about as long as it has audio left, less a 12 ms
  // margin: 20 ms in the ring and 40 ms in the playout buffer allow 48 ms. It never goes under 8
  // ms, and popQueue caps it at waitMs.
  const double waitBound =
      s.active.load()
          ? std::max(8.0,
                     s.fill() / 48.0 + s.snapshot.bufferedMs.load(std::memory_order_relaxed) - 12.0)
          : q.waitMs;
  popQueue(slot, now, waitBound);
}

void VoiceCore::updateLeanFloor(int slot, double now) {
  LeanFloor& f = leanFloors_[slot];
  const double base = queues_[slot].frameMs + 20.0;
  const double j = counters_[slot].jitterMs;
  // Jitter above 2 ms counts 2.5 times, rounded up to a 5 ms step. With 20 ms frames the base is
  // 40 ms, so 7 ms of jitter gives 52.5 and then 55 ms. The next line holds the result between the
  // base and 80 ms, or at the base if that is higher.
  double candidate = std::ceil(((j > 2.0 ? j - 2.0 : 0.0) * 2.5 + base) / 5.0) * 5.0;
  candidate = std::max(std::min(candidate, std::max(base, 80.0)), base);
  if (!f.started) {
    f.started = true;
    f.floor = std::max(candidate, base);
  } else {
    if (base > f.floor) f.floor = base;
    // Raising is immediate, lowering slow. From a floor of 70 ms with a steady candidate of 40,
    // the floor becomes 60 after 5 s and 50 after 10 s. A candidate less than 10 ms below the
    // floor stops the timer.
    if (candidate >= f.floor + 5.0) {
      f.floor = candidate;
      f.timerMs = -1.0;
    } else if (candidate <= f.floor - 10.0) {
      // Lower only after the jitter has stayed low for a while.
      if (f.timerMs < 0.0) {
        f.timerMs = now;
      } else if (now - f.timerMs >= 5000.0) {
        f.floor = std::max({f.floor - 10.0, candidate, base});
        f.timerMs = now;
      }
    } else {
      f.timerMs = -1.0;
    }
  }
  slots_[slot]->frameFloorMs.store(static_cast<float>(f.floor));
}

void VoiceCore::popQueue(int slot, double now, double waitBound) {
  WhisperQueue& q = queues_[slot];
  // At most nine records per call bound the time spent under the lock, and the count test keeps
  // lowest from being asked on an empty queue.
  for (int k = 0; k < kMaxPops && q.activeCount > 0; ++k) {
    WhisperEntry* low = q.lowest();
    // Before the first pop there is nothing to compare with, so the lowest waiting record sets the
    // start and no gap is reported.
    const uint64_t expected = q.hasPopped ? q.lastPopped + 1 : low->sequence;
    uint64_t gap = 0;
    if (low->sequence != expected) {
      // A negative bound stands for the queue's own wait; otherwise the shorter of the two
      // applies.
      const double bound = waitBound >= 0.0 ? std::min(waitBound, q.waitMs) : q.waitMs;
      // Waiting ends when the oldest record has been held long enough or more than eight have
      // gathered.
      if (q.activeCount <= kMaxWaitingBeforeGiveUp && now - q.oldestArrival() < bound) return;
      // With 10 popped last and 13 lowest, the gap is 2. The subtraction is unsigned, so the queue
      // must not hold a sequence older than the expected one.
      gap = low->sequence - expected;
      q.lost += gap;
    }
    q.lastPopped = low->sequence;
    q.hasPopped = true;
    q.lastGap = gap;
    q.popped += 1;
    decodeTaken(slot, *low, gap);
    // Released after decoding, because decodeTaken reads the payload from this entry and
    // concealGap still counts it as waiting.
    q.deactivate(*low);
  }
}

void VoiceCore::decodeTaken(int slot, WhisperEntry& e, uint64_t gap) {
  WhisperQueue& q = queues_[slot];
  // Converts to 48 kHz samples, in 64 bits so that the product cannot overflow: 320 samples at
  // 16000 Hz become 960. queueRate must not be zero.
  const uint32_t m =
      static_cast<uint32_t>(static_cast<uint64_t>(e.queueFrameLength) * 48000 / e.queueRate);
  const bool quiet = e.kind == kKindQuiet || e.kind == kKindWithheld;
  const bool conceal = receiveConcealment_.load(std::memory_order_relaxed);
  // Missing frames come before this record in time, so they have to pass through the decoder and
  // into the ring first.
  if (conceal) concealGap(slot, e, gap);
  // Silence before the gap and silence after it: concealGap adds no frame in this case, so the
  // flag travels with the frame itself. It needs the previous payload length, which is overwritten
  // further down.
  const bool silenceAfterGap = conceal && gap > 0 && isSilencePayload(q.lastPayloadLength) &&
                               q.decoder.live() && e.codec == 1 && e.kind == kKindQuiet &&
                               e.payloadLength <= 2;
  noteChannels(slot, q.lastChannels, e.channels);

  int16_t* mid = decodeMid_.get();
  int16_t* side = decodeSide_.get();
  bool sideProduced = false;
  uint32_t n = m;
  // A quiet record without payload becomes zeros, and the decoder is not run.
  if (quiet && e.payloadLength == 0) {
    q.silent += 1;
    std::fill(mid, mid + m, 0);
  } else {
    int got = -1;
    if (e.codec == 1) {
      got = decodeWhisperOpus(slot, e.channels, e.payloadLength ? e.payload.data() : nullptr,
                              static_cast<int32_t>(e.payloadLength),
                              static_cast<int>(kMaxOpusFrame), false, sideProduced);
    } else if (e.codec == 3) {
      got = decodeRawPcm(e, sideProduced);
    }
    if (got <= 0) {
      q.lost += 1;
      // A failed decode still yields m zero samples, which keeps later audio at its place in time.
      std::fill(mid, mid + m, 0);
      sideProduced = false;
    } else {
      n = static_cast<uint32_t>(got);
      if (e.codec == 1 && e.payloadLength > 0) q.lastDecodedFrameLength = n;
    }
  }
  q.lastPayloadLength = e.payloadLength;
  const bool stereo = e.channels == 2;
  // The side buffer is shared between decodes, so without this a stereo record could play another
  // frame's leftovers.
  if (stereo && !sideProduced) std::fill(side, side + n, 0);
  if (!pushFrame(slot, mid, n, !quiet, silenceAfterGap, stereo ? side : nullptr)) {
    q.ringFullDrops += 1;
    decodeRingDrops_.fetch_add(1, std::memory_order_relaxed);
  }
}

void VoiceCore::concealGap(int slot, WhisperEntry& taken, uint64_t gap) {
  WhisperQueue& q = queues_[slot];
  ReceiveSlot& s = *slots_[slot];
  // Concealment extends what the Opus decoder last produced, so it needs a live decoder and an
  // earlier payload to build on.
  if (gap == 0 || q.lastPayloadLength == 0 || !q.decoder.live() || q.codec != 1) return;
  const uint32_t d = q.lastDecodedFrameLength ? q.lastDecodedFrameLength : kFrameSamples;
  // Space for the rest of the batch and for the queue, the taken record included, is set aside, so
  // concealment does not push out received audio.
  const uint64_t reserve = pendingSamples_ + q.activeSamples();
  const uint64_t entries = pendingFrames_ + q.activeCount;
  auto roomFor = [&](uint64_t samples) {
    return s.freeSamples() >= reserve + samples && s.freeFrames() > entries;
  };
  bool sideProduced = false;
  auto plc = [&](bool voiced, bool afterSilence) {
    const int channels = q.decoder.channels();
    // A null packet asks Opus to synthesize d samples from its history.
    const int got =
        decodeWhisperOpus(slot, channels, nullptr, 0, static_cast<int>(d), false, sideProduced);
    if (got <= 0) return false;
    return pushFrame(slot, decodeMid_.get(), static_cast<uint32_t>(got), voiced, afterSilence,
                     channels == 2 ? decodeSide_.get() : nullptr);
  };

  if (!isSilencePayload(q.lastPayloadLength)) {
    // The source was talking: rebuild up to six frames, the last one from the
    // in-band FEC of the packet that ended the gap.
    const uint64_t limit = std::min<uint64_t>(gap, kMaxConcealedFrames);
    for (uint64_t i = 1; i <= limit; ++i) {
      if (i == limit && limit == gap && taken.payloadLength > 2) {
        const int f = opus_packet_get_nb_samples(
            taken.payload.data(), static_cast<opus_int32>(taken.payloadLength), 48000);
        // The FEC decode must ask for exactly the duration of the missing frame, taken here to be
        // that of the packet. If it yields nothing, the loop falls through to ordinary
        // concealment.
        if (f > 0) {
          if (!roomFor(static_cast<uint64_t>(f))) {
            receiveDrops_.fetch_add(1, std::memory_order_relaxed);
            return;
          }
          const int got =
              decodeWhisperOpus(slot, taken.channels, taken.payload.data(),
                                static_cast<int32_t>(taken.payloadLength), f, true, sideProduced);
          if (got > 0) {
            if (pushFrame(slot, decodeMid_.get(), static_cast<uint32_t>(got), true, false,
                          q.decoder.channels() == 2 ? decodeSide_.get() : nullptr)) {
              q.fecFrames += 1;
            }
            return;
          }
        }
      }
      if (!roomFor(d)) {
        receiveDrops_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      if (!plc(true, false)) return;
      q.plcFrames += 1;
    }
    return;
  }
  // The source was silent: a quiet frame needs nothing; anything else gets one
  // faded concealment frame.
  if (taken.kind == kKindQuiet && taken.payloadLength <= 2) return;
  if (!roomFor(d)) {
    receiveDrops_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Pushed as unvoiced with the after-silence flag set, and counted apart from the frames that
  // rebuild speech.
  if (plc(false, true)) q.fadeFrames += 1;
}

int VoiceCore::decodeWhisperOpus(int slot, int channels, const uint8_t* packet, int32_t length,
                                 int maxSamples, bool fec, bool& sideProduced) {
  WhisperQueue& q = queues_[slot];
  sideProduced = false;
  // Without a packet this is concealment, which uses the decoder's own channel count and fails if
  // no decoder is live. A packet with another channel count gets a new decoder, and the old
  // history is lost. Results land in the shared mid and side buffers, so the caller has to push
  // them before the next decode.
  if (packet == nullptr) {
    if (!q.decoder.live()) return -1;
  } else if (!q.decoder.live() || q.decoder.channels() != channels) {
    q.decoder.release();
    if (!q.decoder.create(channels)) return -1;
  }
  const int got = opus_decode(q.decoder.get(), packet, packet ? length : 0, decodePcm_.get(),
                              maxSamples, fec ? 1 : 0);
  if (got <= 0 || got > static_cast<int>(kMaxOpusFrame)) return -1;
  const uint32_t n = static_cast<uint32_t>(got);
  if (q.decoder.channels() == 2) {
    splitStereo(decodePcm_.get(), n, decodeMid_.get(), decodeSide_.get());
    sideProduced = true;
    stereoFrames_.fetch_add(1, std::memory_order_relaxed);
  } else {
    std::copy(decodePcm_.get(), decodePcm_.get() + n, decodeMid_.get());
  }
  return got;
}

int VoiceCore::decodeRawPcm(const WhisperEntry& e, bool& sideProduced) {
  sideProduced = false;
  const uint32_t c = e.channels;
  // Refuses payloads that do not divide into whole frames: in stereo the length must be a multiple
  // of 8.
  if (c == 0 || e.payloadLength == 0 || e.payloadLength % (c * 4) != 0) return -1;
  const uint32_t n = e.payloadLength / (c * 4);
  if (n > kMaxOpusFrame) return -1;
  const uint8_t* p = e.payload.data();
  auto sample = [&](uint32_t index) { return std::bit_cast<float>(le32(p + 4 * index)); };
  for (uint32_t i = 0; i < n * c; ++i) {
    // The full payload is checked before anything is written, so a single NaN or infinity rejects
    // the record.
    if (!std::isfinite(sample(i))) return -1;
  }
  int16_t* mid = decodeMid_.get();
  int16_t* side = decodeSide_.get();
  for (uint32_t i = 0; i < n; ++i) {
    const float c0 = sample(i);
    if (c == 2) {
      // Channels are stored one after the other and not interleaved, so the second begins at index
      // n. Values of 0.5 and 0.25 give 12288 in mid and 4096 in side. With more than two channels,
      // just the first is used.
      const float c1 = sample(n + i);
      mid[i] = saturateFloat((c0 + c1) * 0.5f * 32768.0f);
      side[i] = saturateFloat((c0 - c1) * 0.5f * 32768.0f);
    } else {
      mid[i] = saturateFloat(c0 * 32768.0f);
    }
  }
  sideProduced = c == 2;
  return static_cast<int>(n);
}

// ---- Decode scheduler -----------------------------------------------------

void VoiceCore::startScheduler() {
  // Reached with receiveLock_ held, which guards schedulerStarted_ and keeps a second thread from
  // being started.
  if (schedulerStarted_ || stop_.load()) return;
  try {
    schedulerThread_ = std::thread([this] { schedulerLoop(); });
    schedulerStarted_ = true;
  } catch (...) {
    // Retried with the next batch; the enqueue path keeps decoding meanwhile.
  }
}

void VoiceCore::schedulerLoop() {
  std::unique_lock lk(receiveLock_);
  while (!stop_.load()) {
    // The wait gives up receiveLock_, which lets enqueue calls in between passes. An early wake-up
    // does no harm, as it merely runs a pass sooner. Stop is checked again since it may have been
    // set meanwhile.
    schedulerCondition_.wait_for(lk, std::chrono::milliseconds(20));
    if (stop_.load()) break;
    const double now = nowMs();
    for (int i = 0; i < kSlotCount; ++i) popQueue(i, now, queues_[i].waitMs);
    auxAutoTargetStep(now);
  }
}

void VoiceCore::runDecodeScheduler() {
  // The same pass as the scheduler thread makes, run once on the caller's thread.
  std::lock_guard lk(receiveLock_);
  const double now = nowMs();
  for (int i = 0; i < kSlotCount; ++i) popQueue(i, now, queues_[i].waitMs);
  auxAutoTargetStep(now);
}

void VoiceCore::publishAuxConfig() {
  slots_[kAuxSlot]->config.publish(static_cast<float>(aux_.target), 600.0f, true);
}

void VoiceCore::auxAutoTargetStep(double now) {
  AuxAutoTarget& a = aux_;
  if (!a.enabled) return;
  // Readings are at least a second apart, however often the scheduler calls. Each compares the
  // samples filled in with the samples played since the last reading.
  if (a.ran && now - a.lastRunMs < 1000.0) return;
  a.ran = true;
  a.lastRunMs = now;
  ReceiveSlot& s = *slots_[kAuxSlot];
  auto restart = [&](uint64_t played, uint64_t empty) {
    a.prevPlayed = played;
    a.prevEmpty = empty;
    a.prevTimeMs = now;
    a.quietStartMs = -1.0;
    a.badSeconds = 0;
  };
  // Without playout there is nothing to measure, so the target returns to 100 ms and the history
  // starts over.
  if (!playoutRunning.load() || !s.active.load()) {
    if (a.target != 100.0) {
      a.target = 100.0;
      publishAuxConfig();
    }
    restart(0, 0);
    return;
  }
  const uint64_t played = s.snapshot.samplesPlayed.load(std::memory_order_relaxed);
  const uint64_t empty = s.snapshot.samplesFromFill.load(std::memory_order_relaxed);
  // Totals that run backwards mean the counters began again; the unsigned differences below would
  // wrap to huge values.
  if (played < a.prevPlayed || empty < a.prevEmpty) {
    restart(played, empty);
    return;
  }
  const uint64_t delta = played - a.prevPlayed;
  if (delta > 0) {
    // 960 filled samples among 48000 played give 0.02, which counts as bad.
    const double ratio = static_cast<double>(empty - a.prevEmpty) / static_cast<double>(delta);
    const bool sinceChange = !a.changed || now - a.lastChangeMs >= 5000.0;
    if (ratio <= 0.001) {
      // The clean stretch began at the previous reading, not at this one. Once 10 s have passed
      // since then, the target steps down 20 ms, to no less than 100.
      if (a.quietStartMs < 0.0) a.quietStartMs = a.prevTimeMs;
      if (now - a.quietStartMs >= 10000.0 && a.target > 100.0) {
        a.target = std::max(100.0, a.target - 20.0);
        a.quietStartMs = now;
        a.changed = true;
        a.lastChangeMs = now;
        publishAuxConfig();
      }
    } else if (ratio > 0.01) {
      a.badSeconds += 1;
      // The second bad reading raises the target by 20 ms, up to 600, provided the last change was
      // 5 s ago or more. A ratio between the two limits clears both the quiet start and the bad
      // count.
      if (a.badSeconds >= 2 && sinceChange && a.target < 600.0) {
        a.target = std::min(600.0, a.target + 20.0);
        a.changed = true;
        a.lastChangeMs = now;
        a.badSeconds = 0;
        publishAuxConfig();
      }
    } else {
      a.quietStartMs = -1.0;
      a.badSeconds = 0;
    }
  }
  a.prevPlayed = played;
  a.prevEmpty = empty;
  a.prevTimeMs = now;
}

// ---- Slot control and statistics ------------------------------------------

void VoiceCore::resetSlot(int slot) {
  ReceiveSlot& s = *slots_[slot];
  // The order matters: clearing active keeps new renders out, and waiting for renderReaders to
  // reach zero lets the current one finish. Clearing the rings earlier would pull samples from
  // under a running render. The caller holds receiveLock_, so no producer writes meanwhile.
  s.active.store(false);
  while (s.renderReaders.load() != 0) std::this_thread::yield();
  s.clearRings();
  s.playout.reset();
  s.lastArrivalMs.store(0, std::memory_order_relaxed);
  trackers_[slot].reset();
  counters_[slot] = ReceiveCounters{};
  leanFloors_[slot] = LeanFloor{};
  s.levelGeneration.fetch_add(1, std::memory_order_release);
  // Refreshed at once so that statistics show the emptied buffer and not the old numbers.
  s.snapshot.refresh(s.playout);
}

void VoiceCore::clearWhisperState(int slot) {
  // Covers the queue and the frame floor, which resetSlot does not touch.
  queues_[slot].clear();
  counters_[slot] = ReceiveCounters{};
  leanFloors_[slot] = LeanFloor{};
  slots_[slot]->frameFloorMs.store(0.0f);
}

int32_t VoiceCore::releaseSource(int slot) {
  if (slot < 0 || slot >= kRemoteSlots) return 0;
  std::lock_guard lk(receiveLock_);
  ReceiveSlot& s = *slots_[slot];
  // Read before resetSlot clears the flag, as it decides the return value. The lock is held
  // throughout, so the scheduler cannot push a queued record into a slot that is half released.
  const bool wasActive = s.active.load();
  clearWhisperState(slot);
  releaseAnalysisIf(slot);
  s.gain.store(1.0f);
  s.driveListener.store(false);
  resetSlot(slot);
  s.decoder.release();
  return wasActive ? 1 : 0;
}

bool VoiceCore::setSourceGain(int slot, float gain) {
  // Gain can attenuate but not amplify; NaN and infinity are refused. The store is atomic and
  // needs no lock.
  if (slot < 0 || slot >= kRemoteSlots || !std::isfinite(gain) || gain < 0.0f || gain > 1.0f) {
    return false;
  }
  slots_[slot]->gain.store(gain, std::memory_order_relaxed);
  return true;
}

bool VoiceCore::setDriveListener(int slot, bool on) {
  if (slot < 0 || slot >= kRemoteSlots) return false;
  slots_[slot]->driveListener.store(on, std::memory_order_relaxed);
  return true;
}

bool VoiceCore::setBufferConfig(int slot, float targetMs, float maxMs, bool strict) {
  if (slot < -1 || slot > kAuxSlot || !std::isfinite(targetMs) || !std::isfinite(maxMs)) {
    return false;
  }
  std::lock_guard lk(receiveLock_);
  for (int i = 0; i < kSlotCount; ++i) {
    // Slot -1 addresses all slots, the auxiliary one included.
    if (slot != -1 && slot != i) continue;
    slots_[i]->config.publish(targetMs, maxMs, !strict);
    // A target set by hand would be overwritten by auxAutoTargetStep, so automatic control is
    // switched off.
    if (i == kAuxSlot) aux_.enabled = false;
  }
  return true;
}

bool VoiceCore::bufferStats(int slot, VoiceBufferStats& out) {
  if (slot < 0 || slot > kAuxSlot) return false;
  ReceiveSlot& s = *slots_[slot];
  out = VoiceBufferStats{};
  // These come from atomics before the lock is taken, so they may be slightly older than the queue
  // figures below.
  out.bufferedMs = s.snapshot.bufferedMs.load(std::memory_order_relaxed);
  out.targetMs = s.snapshot.targetMs.load(std::memory_order_relaxed);
  out.underruns = s.snapshot.underruns.load(std::memory_order_relaxed);
  out.capDrops = s.snapshot.capDrops.load(std::memory_order_relaxed);
  out.inRoomTone = s.snapshot.filling.load(std::memory_order_relaxed);
  out.lastArrivalMs = s.lastArrivalMs.load(std::memory_order_relaxed);
  std::lock_guard lk(receiveLock_);
  const WhisperQueue& q = queues_[slot];
  out.jitterMs = static_cast<float>(trackers_[slot].stddevMs());
  out.concealed = clampU32(q.lost);
  out.fecFrames = clampU32(q.fecFrames);
  out.plcFrames = clampU32(q.plcFrames);
  out.fadeFrames = clampU32(q.fadeFrames);
  return true;
}

bool VoiceCore::receiveStats(int slot, VoiceReceiveStats& out) {
  if (slot < 0 || slot > kAuxSlot) return false;
  out = VoiceReceiveStats{};
  std::lock_guard lk(receiveLock_);
  const ReceiveCounters& c = counters_[slot];
  const WhisperQueue& q = queues_[slot];
  const ReceiveSlot& s = *slots_[slot];
  out.packets = c.packets;
  out.sequenceGaps = c.sequenceGaps;
  out.bytes = c.bytes;
  out.highestSequence = c.highestSequence;
  out.interarrivalJitterMs = c.jitterMs;
  // Sum and count are given separately, so a caller can form the mean transit over any span from
  // two readings.
  out.transitSumMs = c.transitSumMs;
  out.transitSamples = c.transitSamples;
  out.fecFrames = clampU32(q.fecFrames);
  out.plcFrames = clampU32(q.plcFrames);
  out.fadeFrames = clampU32(q.fadeFrames);
  out.concealed = clampU32(q.lost);
  out.targetMs = s.snapshot.targetMs.load(std::memory_order_relaxed);
  out.frameFloorMs = s.frameFloorMs.load(std::memory_order_relaxed);
  out.frameMs = q.frameMs;
  out.nowMs = nowMs();
  return true;
}

bool VoiceCore::rxLevel(int slot, VoiceRxLevel& out) {
  if (slot < 0 || slot > kAuxSlot) return false;
  const SlotLevel& l = slots_[slot]->level;
  // Power takes 10 log10 and the peak amplitude 20 log10, so the limits of 1e-12 and 1e-6 both
  // meet the floor of -120 dB, which also avoids the logarithm of zero.
  auto powerDb = [](float p) { return p <= 1e-12f ? -120.0f : 10.0f * std::log10(p); };
  const float peak = l.lastPeak.load(std::memory_order_relaxed);
  out = VoiceRxLevel{};
  out.powerDb = powerDb(l.lastPower.load(std::memory_order_relaxed));
  out.peakDb = peak <= 1e-6f ? -120.0f : 20.0f * std::log10(peak);
  out.maxPowerDb = powerDb(l.maxPower.load(std::memory_order_relaxed));
  out.windows = static_cast<uint32_t>(l.windows.load(std::memory_order_relaxed));
  out.loudWindows = static_cast<uint32_t>(l.loudWindows.load(std::memory_order_relaxed));
  return true;
}

void VoiceCore::rxStereo(int32_t* lastChannels, int32_t* stereoFrames, int32_t* channelChanges,
                         int32_t* stereoActive) const {
  // Each output may be null and is then skipped. The values are separate atomics, so they need not
  // belong to the same moment.
  if (lastChannels) *lastChannels = lastReceivedChannels_.load(std::memory_order_relaxed);
  if (stereoFrames) {
    *stereoFrames =
        static_cast<int32_t>(static_cast<uint32_t>(stereoFrames_.load(std::memory_order_relaxed)));
  }
  if (channelChanges) {
    *channelChanges = static_cast<int32_t>(channelChanges_.load(std::memory_order_relaxed));
  }
  if (stereoActive) *stereoActive = stereoActive_.load(std::memory_order_relaxed) ? 1 : 0;
}

VoiceCore::QueueCounters VoiceCore::queueCounters(int slot) {
  std::lock_guard lk(receiveLock_);
  const WhisperQueue& q = queues_[slot];
  // Filled by position, so the order here has to follow the fields of QueueCounters. The slot is
  // not checked; the caller must pass a valid one.
  return QueueCounters{q.popped,    q.late,       q.duplicate,     q.refused,
                       q.lost,      q.silent,     q.ringFullDrops, q.fecFrames,
                       q.plcFrames, q.fadeFrames, q.activeCount,   q.waitMs};
}

}  // namespace qv::voice
