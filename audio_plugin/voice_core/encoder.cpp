/*
 * Turns captured 20 ms frames into Opus packets and serves them to a reader as length-prefixed
 * records. encodeStep takes one or two frames from captureRing_, encodes them and passes the
 * result to makeEntry, which fills a slot in sendRing_ and signals an eventfd; drainV1 and drainV2
 * copy those slots out in two formats. Settings reach the encoding side as a copy under
 * settingsLock_, announced by a generation counter. The drain in use feeds back into encoding,
 * since frames are not paired while the version-1 drain is active.
 */
#include <opus.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voice_core/voice_core.h"

namespace qv::voice {

namespace {

// Lower bound in bit/s for whatever rate the settings ask for, so a rate left at 0 also encodes at
// 64000.
constexpr uint32_t kMinEncoderBitrate = 64000;

// Shifting byte by byte gives little-endian output on any host: 0x0102 becomes 02 01 00 00.
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The function-local static makes one eventfd on the first call and shares it across the whole
// process, not per VoiceCore. Non-blocking mode keeps a wake from stalling the encoder. If
// creation fails, the negative value stays and makeEntry skips its wakes.
int VoiceCore::sendWakeFd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void VoiceCore::applyEncoderSettings(const EncoderSettings& s) {
  {
    std::lock_guard lk(settingsLock_);
    settings_ = s;
  }
  statPreset_.store(static_cast<int32_t>(s.preset), std::memory_order_relaxed);
  statFec_.store(s.fec ? 1u : 0u, std::memory_order_relaxed);
  statLoss_.store(static_cast<int32_t>(s.lossPercent), std::memory_order_relaxed);
  // Raised after the copy is stored, so a step that sees the new number with acquire finds these
  // settings or newer ones behind the lock.
  settingsGeneration_.fetch_add(1, std::memory_order_release);
  // A frame held back for pairing may not be paired any more.
  frameSignal_.raise();
}

EncoderSettings VoiceCore::encoderSettings() const {
  std::lock_guard lk(settingsLock_);
  return settings_;
}

// Each value is loaded on its own, so a snapshot taken during encoding can mix numbers from
// neighbouring packets.
VoiceEncoderStats VoiceCore::encoderStats() const {
  VoiceEncoderStats s{};
  s.preset = statPreset_.load(std::memory_order_relaxed);
  s.bitrate = statBitrate_.load(std::memory_order_relaxed);
  s.measuredBitrate = statMeasured_.load(std::memory_order_relaxed);
  s.frameMs = statFrameMs_.load(std::memory_order_relaxed);
  s.inDtx = statInDtx_.load(std::memory_order_relaxed);
  s.fec = statFec_.load(std::memory_order_relaxed);
  s.lossPercent = statLoss_.load(std::memory_order_relaxed);
  s.leanWire = leanWire_.load(std::memory_order_relaxed) ? 1 : 0;
  s.lastPacketLength = statLastLength_.load(std::memory_order_relaxed);
  s.packets = statPackets_.load(std::memory_order_relaxed);
  s.bytes = statBytes_.load(std::memory_order_relaxed);
  return s;
}

void VoiceCore::encoderLoop() {
  EncoderLocal& local = *encoderLocal_;
  local.settings = EncoderSettings{};
  local.generationSeen = 0;
  local.changed = false;
  local.appliedFrameMs = 0;
  local.averageBitrate = 0.0;
  for (;;) {
    // Read before looking for work: whatever comes after the look raises it.
    const uint32_t seen = frameSignal_.count();
    // Stopping ends the loop only once the ring is empty, so frames captured before the stop are
    // still encoded.
    if (!running() && captureRing_.waiting() == 0) return;
    const StepResult r = encodeStep(local);
    if (r == StepResult::Done) continue;
    // After NeedMore one frame is already waiting, so a threshold of 1 would spin without
    // progress; only a second frame helps.
    const uint32_t want = r == StepResult::NeedMore ? 2 : 1;
    if (captureRing_.waiting() >= want || !running()) continue;
    frameSignal_.wait(seen);
  }
}

// Encodes what is ready on the calling thread and leaves a frame held for pairing in the ring. It
// uses the same encoderLocal_ as encoderLoop without a lock, so the two must not run at the same
// time.
bool VoiceCore::encodeReady() {
  bool any = false;
  while (encodeStep(*encoderLocal_) == StepResult::Done) any = true;
  return any;
}

// Handles one frame, or two when pairing, and moves the read index at the very end. Idle and
// NeedMore leave the ring untouched, so the same frame is looked at again next time. Done means
// the frames were consumed, even if encoding them failed.
VoiceCore::StepResult VoiceCore::encodeStep(EncoderLocal& local) {
  const uint32_t r = captureRing_.read.load(std::memory_order_relaxed);
  const uint32_t w = captureRing_.write.load(std::memory_order_acquire);
  if (w == r) return StepResult::Idle;
  const uint32_t generation = settingsGeneration_.load(std::memory_order_acquire);
  // The lock is taken only when the number moved. The number is read before the copy, so a change
  // landing in between is copied early and then once more, but not missed.
  if (generation != local.generationSeen) {
    std::lock_guard lk(settingsLock_);
    local.settings = settings_;
    local.generationSeen = generation;
    local.changed = true;
  }
  const CaptureFrame& f = captureRing_.at(r);
  const bool fWithheld = (f.flags & kFlagWithheld) != 0;
  uint32_t frames = 1;
  const CaptureFrame* g = nullptr;
  const bool pairing = leanWire_.load(std::memory_order_relaxed) &&
                       !v1DrainUsed_.load(std::memory_order_relaxed) &&
                       local.settings.frameMs == 40;
  if (pairing && f.sending && !fWithheld) {
    // The unsigned difference stays right when the indices wrap: r = 4294967295 and w = 1 give 2.
    // During shutdown no partner may come, so a lone frame goes out as 20 ms instead of waiting.
    if (w - r < 2) {
      if (running()) return StepResult::NeedMore;
    } else {
      g = &captureRing_.at(r + 1);
      // An unsuitable partner stays in the ring for the next step, and the first frame is sent
      // alone.
      if (g->sending && !(g->flags & kFlagWithheld) && g->stereo == f.stereo) frames = 2;
    }
  }
  uint8_t flags = f.flags;
  uint8_t kind = f.kind;
  if (frames == 2) {
    // One packet now stands for both frames, so it carries the flags of both and the stronger
    // kind: voiced wins over hangover, and hangover over the rest.
    flags |= g->flags;
    if (f.kind == kKindVoiced || g->kind == kKindVoiced) {
      kind = kKindVoiced;
    } else if (f.kind == kKindHangover || g->kind == kKindHangover) {
      kind = kKindHangover;
    }
  }

  if (!f.sending) {
    // Even a frame that is not sent gets an entry without a payload, which keeps its sequence
    // number and capture position visible to drainV2.
    makeEntry(local, f, 1, 0, nullptr, kind, flags);
  } else if (fWithheld) {
    // Only the first withheld frame after sending is worth an entry.
    if (flags & kFlagDiscontinuity) makeEntry(local, f, 1, 0, nullptr, kind, flags);
  } else {
    const int wanted = (local.settings.channels == 2 && f.stereo) ? 2 : 1;
    // The replacement is built in the spare slot and the live one released only after that worked,
    // so a failed create leaves the old encoder usable. An encoder that is not live reports 0
    // channels, so this path also makes the first one.
    if (liveEncoder().channels() != wanted &&
        spareEncoder().create(wanted, OPUS_APPLICATION_AUDIO)) {
      liveEncoder().release();
      liveEncoder_ ^= 1;
      currentEncoderChannels_.store(wanted);
      // The new encoder has no history of the signal, hence the mark; it also has none of the
      // controls, hence the forced reapply.
      flags |= kFlagDiscontinuity;
      local.changed = true;
    }
    if (liveEncoder().live() && liveEncoder().application() != OPUS_APPLICATION_AUDIO &&
        spareEncoder().create(liveEncoder().channels(), OPUS_APPLICATION_AUDIO)) {
      liveEncoder().release();
      liveEncoder_ ^= 1;
      flags |= kFlagDiscontinuity;
      local.changed = true;
    }
    OpusEncoder* enc = liveEncoder().get();
    if (enc != nullptr) {
      const uint32_t frameMs = 20 * frames;
      // The frame length matters here because 40 ms packets can have a bitrate of their own.
      if (local.changed || frameMs != local.appliedFrameMs) applyEncoderControls(local, frameMs);
      // Read back from the encoder instead of using wanted, because the switch above may have
      // failed; the copy below converts to whichever layout the encoder has.
      const int channels = liveEncoder().channels();
      for (uint32_t k = 0; k < frames; ++k) {
        const CaptureFrame& src = k == 0 ? f : *g;
        // The second frame follows directly behind the first, so the encoder sees one continuous
        // 40 ms block.
        float* dst = local.pcm + static_cast<size_t>(k) * kFrameSamples * channels;
        if (channels == 1) {
          for (uint32_t i = 0; i < kFrameSamples; ++i) {
            // In a stereo frame mono holds the first channel. Halving the sum keeps the mix in
            // range: 0.8 and 0.6 give 0.7.
            dst[i] = src.stereo ? (src.mono[i] + src.right[i]) * 0.5f : src.mono[i];
          }
        } else {
          for (uint32_t i = 0; i < kFrameSamples; ++i) {
            dst[2 * i] = src.mono[i];
            dst[2 * i + 1] = src.stereo ? src.right[i] : src.mono[i];
          }
        }
      }
      const int length = opus_encode_float(enc, local.pcm, static_cast<int>(kFrameSamples * frames),
                                           local.packet, SendEntry::kMaxPacket);
      // A negative length is an Opus error code. No entry is made then, but the frames are still
      // consumed below, so a bad frame cannot block the loop.
      if (length >= 0) {
        opus_int32 bitrate = 0;
        opus_int32 inDtx = 0;
        opus_encoder_ctl(enc, OPUS_GET_BITRATE(&bitrate));
        opus_encoder_ctl(enc, OPUS_GET_IN_DTX(&inDtx));
        statBitrate_.store(std::max<opus_int32>(bitrate, 0), std::memory_order_relaxed);
        statInDtx_.store(inDtx != 0 ? 1u : 0u, std::memory_order_relaxed);
        makeEntry(local, f, frames, length, local.packet, kind, flags);
      }
    }
  }
  // The release store hands the slots back to the capture side, so f and g must not be used after
  // it.
  captureRing_.read.store(r + frames, std::memory_order_release);
  return StepResult::Done;
}

// Needs a live encoder, which encodeStep checks before calling. Clearing changed and noting the
// frame length stops the controls from being set again for each packet.
void VoiceCore::applyEncoderControls(EncoderLocal& local, uint32_t frameMs) {
  OpusEncoder* enc = liveEncoder().get();
  const EncoderSettings& s = local.settings;
  // With bitrate40 at 0 a 40 ms packet uses the general rate: 96000 and 0 give 96000.
  uint32_t bitrate = (frameMs == 40 && s.bitrate40 != 0) ? s.bitrate40 : s.bitrate;
  bitrate = std::max(bitrate, kMinEncoderBitrate);
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate)));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(s.lossPercent)));
  opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(24));
  opus_encoder_ctl(enc, OPUS_SET_DTX(0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  statPreset_.store(static_cast<int32_t>(s.preset), std::memory_order_relaxed);
  statLoss_.store(static_cast<int32_t>(s.lossPercent), std::memory_order_relaxed);
  statFrameMs_.store(static_cast<int32_t>(frameMs), std::memory_order_relaxed);
  statFec_.store(0, std::memory_order_relaxed);
  local.changed = false;
  local.appliedFrameMs = frameMs;
}

void VoiceCore::makeEntry(EncoderLocal& local, const CaptureFrame& first, uint32_t frames,
                          int32_t length, const uint8_t* packet, uint8_t kind, uint8_t flags) {
  // Taken before the check for a full ring, so a dropped entry shows up as a gap in the sequence
  // numbers.
  const uint64_t sequence = entrySequence_++;
  if (first.sending) {
    // Moves the average 5 % towards the rate of this entry. 160 bytes in 20 ms are 64000 bit/s,
    // which takes an average of 60000 to 60200. A withheld entry counts as 0 bytes.
    local.averageBitrate +=
        (static_cast<double>(length) * 8000.0 / (frames * 20.0) - local.averageBitrate) * 0.05;
    local.averageBitrate = std::trunc(local.averageBitrate);
    statMeasured_.store(static_cast<int32_t>(local.averageBitrate), std::memory_order_relaxed);
  }
  const uint32_t w = sendRing_.write.load(std::memory_order_relaxed);
  // When the ring is full the newest entry is lost, because the read index belongs to the draining
  // side.
  if (w - sendRing_.read.load(std::memory_order_acquire) >= SendRing::kEntries) {
    sendDrops_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  SendEntry& e = sendRing_.at(w);
  if (length > 0) std::memcpy(e.packet, packet, static_cast<size_t>(length));
  e.length = length;
  e.sequence = sequence;
  e.capturePosition = first.capturePosition;
  // Opus yields packets of one or two bytes when there is nothing worth transmitting, so such a
  // hangover entry is labelled quiet.
  e.kind = (kind == kKindHangover && (length == 1 || length == 2)) ? kKindQuiet : kind;
  e.flags = flags;
  e.format = 1;
  e.channels = static_cast<uint8_t>(currentEncoderChannels_.load(std::memory_order_relaxed));
  e.sending = first.sending;
  // Published after all fields are written; the acquire load in the drains then sees a complete
  // entry.
  sendRing_.write.store(w + 1, std::memory_order_release);
  const bool quiet = !first.sending;
  // Each stored sending entry wakes the reader, but of a run of idle entries only the first does,
  // so silence does not cause constant wakes.
  if (!(quiet && lastEntryQuiet_)) {
    sendWakes_.fetch_add(1, std::memory_order_relaxed);
    if (const int fd = sendWakeFd(); fd >= 0) {
      const uint64_t one = 1;
      // Full only after 2^64 - 2 unread wakes; the reader clears it.
      [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
  }
  lastEntryQuiet_ = quiet;
  if (first.sending && length > 0) {
    statPackets_.fetch_add(1, std::memory_order_relaxed);
    statBytes_.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    statLastLength_.store(length, std::memory_order_relaxed);
  }
}

// Writes records of a 4-byte length and the packet, and returns the bytes written, 0 when nothing
// is pending or -1 for bad arguments. If the first record does not fit, the result is -(needed +
// 1): a 100-byte packet and a capacity of 50 give -105. A withheld stretch becomes a single
// one-byte record, 0xFF.
int32_t VoiceCore::drainV1(uint8_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 1) return -1;
  requestedApplication_.store(OPUS_APPLICATION_AUDIO);
  // Switching to this drain ends pairing, so the encoder is woken to release a frame it may be
  // holding for a partner.
  if (!v1DrainUsed_.exchange(true)) frameSignal_.raise();
  uint32_t r = sendRing_.read.load(std::memory_order_relaxed);
  const uint32_t w = sendRing_.write.load(std::memory_order_acquire);
  // Entries without anything for a version-1 consumer are consumed silently.
  auto skippable = [&](const SendEntry& e) {
    if (!e.sending) return true;
    return e.length == 0 && !((e.flags & kFlagWithheld) && !markerSent_);
  };
  while (r != w && skippable(sendRing_.at(r))) ++r;
  sendRing_.read.store(r, std::memory_order_release);
  if (r == w) return 0;
  const SendEntry& head = sendRing_.at(r);
  const int32_t needed = head.length > 0 ? 4 + head.length : 5;
  if (capacity < needed) return -(needed + 1);
  int32_t written = 0;
  for (; r != w; ++r) {
    const SendEntry& e = sendRing_.at(r);
    if (!e.sending) continue;
    if (e.length > 0) {
      // A record that does not fit stays in the ring for the next call; records are not split.
      if (capacity - written < 4 + e.length) break;
      putLe32(buffer + written, static_cast<uint32_t>(e.length));
      std::memcpy(buffer + written + 4, e.packet, static_cast<size_t>(e.length));
      written += 4 + e.length;
      // A real packet ends the withheld stretch, so the next stretch gets its own marker.
      markerSent_ = false;
    } else if ((e.flags & kFlagWithheld) && !markerSent_) {
      if (capacity - written < 5) break;
      putLe32(buffer + written, 1);
      buffer[written + 4] = 0xFF;
      written += 5;
      markerSent_ = true;
    }
  }
  sendRing_.read.store(r, std::memory_order_release);
  return written;
}

// Unlike drainV1 this reports each entry, including idle and withheld ones, behind a 24-byte
// header. The return values follow the same scheme, so a buffer too small for the first record
// yields -(needed + 1) and consumes nothing.
int32_t VoiceCore::drainV2(uint8_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return -1;
  requestedApplication_.store(OPUS_APPLICATION_AUDIO);
  if (v1DrainUsed_.exchange(false)) frameSignal_.raise();
  uint32_t r = sendRing_.read.load(std::memory_order_relaxed);
  const uint32_t w = sendRing_.write.load(std::memory_order_acquire);
  if (r == w) return 0;
  auto payloadOf = [](const SendEntry& e) { return (e.flags & kFlagWithheld) ? 0 : e.length; };
  const int32_t needed = 24 + payloadOf(sendRing_.at(r));
  if (capacity < needed) return -(needed + 1);
  int32_t written = 0;
  for (; r != w; ++r) {
    const SendEntry& e = sendRing_.at(r);
    const int32_t l = payloadOf(e);
    if (capacity - written < 24 + l) break;
    uint8_t* p = buffer + written;
    // The length field does not count itself: a 100-byte packet takes 124 bytes and stores 120.
    putLe32(p, static_cast<uint32_t>(l + 20));
    putLe64(p + 4, e.sequence);
    putLe64(p + 12, e.capturePosition);
    p[20] = e.kind;
    p[21] = e.flags;
    p[22] = e.format;
    p[23] = e.channels;
    if (l > 0) std::memcpy(p + 24, e.packet, static_cast<size_t>(l));
    written += 24 + l;
  }
  sendRing_.read.store(r, std::memory_order_release);
  return written;
}

}  // namespace qv::voice
