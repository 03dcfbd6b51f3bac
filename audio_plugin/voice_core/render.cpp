/*
 * Produces the device output from the receive slots. The float entry points call the 16-bit ones,
 * which take blocks from mixBlock either directly or through resamplers and FIFOs when the device
 * rate differs from kCoreRate. mixBlock feeds published frames into each slot's playout buffer,
 * sums what it pulls, applies the timeshift hook and the monitor, then runs the echo guard before
 * the meter, the echo reference and the room recording get the block. Render state is shared by
 * these steps without a lock, so only one render call may run at a time; control threads reach it
 * through atomics.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "voice_core/denormal_scope.h"
#include "voice_core/voice_core.h"
#include "voice_dsp/dsp_math.h"

namespace qv::voice {

namespace {

constexpr uint32_t kMixMax = 2048;
constexpr uint32_t kResampleBlock = 128;
constexpr uint32_t kFifo = 8192;
// A lower limit, not an exact length: in blocks of 128 a window closes at 24064 samples, and the
// power is divided by the real count.
constexpr uint32_t kLevelWindow = 24000;

// Needs k <= count, or the unsigned subtraction wraps. With count 1100 and k 1024, the last 76
// samples move to the front; memmove is used because the ranges can overlap.
void takeFront(float* fifo, uint32_t& count, uint32_t k) {
  std::memmove(fifo, fifo + k, (count - k) * sizeof(float));
  count -= k;
}

}  // namespace

void VoiceCore::feedPlayout(ReceiveSlot& s) {
  RenderState& r = *render_;
  uint32_t sequence = 0;
  float target = 0.0f;
  float maximum = 0.0f;
  bool adaptive = true;
  // A read that meets a write in progress is simply skipped. The old settings stay in force and
  // the next mix call tries again, so the render never waits.
  if (s.config.read(sequence, target, maximum, adaptive) && sequence != s.appliedConfigSequence) {
    s.playout.configure(adaptive, target, maximum, true);
    s.appliedConfigSequence = sequence;
  }
  const float floor = s.frameFloorMs.load(std::memory_order_relaxed);
  if (floor != s.appliedFloor) {
    s.playout.setFloor(floor);
    s.appliedFloor = floor;
  }
  FrameDescriptor d{};
  while (s.nextFrame(d)) {
    // Checked before the copy, because takeFrame has no limit of its own and writes d.samples into
    // the feed buffers.
    if (d.samples > s.publishedSamples() || d.samples > kMaxOpusFrame) break;
    int16_t* side = d.sidePresent ? r.feedSide : nullptr;
    s.takeFrame(d, r.feedMid, side);
    // Each frame with a side signal restarts the hold, which mixBlock counts down by the samples
    // played. Stereo thus stays marked active across short runs of mono frames.
    if (side) s.stereoHold.store(ReceiveSlot::kStereoHold, std::memory_order_relaxed);
    s.playout.push(r.feedMid, d.samples, d.voiced != 0, d.silenceAfterGap != 0, side);
  }
}

void VoiceCore::measureLevel(ReceiveSlot& s, const float* x, uint32_t n) {
  SlotLevel& l = s.level;
  const uint32_t generation = s.levelGeneration.load(std::memory_order_acquire);
  // Another thread asks for a reset by changing the generation; the render does the clearing
  // itself, so the plain sum, peak and count stay on one thread.
  if (generation != l.generationSeen) {
    l.generationSeen = generation;
    l.sum = 0.0;
    l.peak = 0.0f;
    l.samples = 0;
    l.lastPower.store(0.0f, std::memory_order_relaxed);
    l.lastPeak.store(0.0f, std::memory_order_relaxed);
    l.maxPower.store(0.0f, std::memory_order_relaxed);
    l.windows.store(0, std::memory_order_relaxed);
    l.loudWindows.store(0, std::memory_order_relaxed);
  }
  // Buffer filling is left out of the measurement. A window already begun is kept and goes on once
  // real audio returns.
  if (s.playout.filling()) return;
  for (uint32_t i = 0; i < n; ++i) {
    l.sum += static_cast<double>(x[i]) * x[i];
    l.peak = std::max(l.peak, std::fabs(x[i]));
  }
  l.samples += n;
  if (l.samples < kLevelWindow) return;
  const float power = static_cast<float>(l.sum / l.samples);
  l.lastPower.store(power, std::memory_order_relaxed);
  l.lastPeak.store(l.peak, std::memory_order_relaxed);
  if (power > l.maxPower.load(std::memory_order_relaxed)) {
    l.maxPower.store(power, std::memory_order_relaxed);
  }
  // The power is a mean square with full scale at 1, so 0.25 gives about -6 dB. The limit avoids
  // the logarithm of zero and meets the curve at -120 dB.
  const float db = power <= 1e-12f ? -120.0f : 10.0f * std::log10(power);
  if (db > -60.0f) l.loudWindows.fetch_add(1, std::memory_order_relaxed);
  l.windows.fetch_add(1, std::memory_order_relaxed);
  l.sum = 0.0;
  l.peak = 0.0f;
  l.samples = 0;
}

float VoiceCore::roomToneSample(const void* context, uint32_t position) {
  const RenderState& r = *static_cast<const RenderState*>(context);
  // Maps a core-rate position to the tone's own rate by truncation, without interpolation: at half
  // the core rate, positions 10 and 11 both read sample 5. The product is 64-bit so that long
  // positions don't overflow, and the modulo loops the tone.
  const uint64_t i = static_cast<uint64_t>(position) * r.toneRate / kCoreRate;
  return r.toneData[i % r.toneLength];
}

void VoiceCore::clearPlayoutConversion() {
  render_->fifoMidCount = render_->fifoSideCount = 0;
}

void VoiceCore::setMonitor(bool on) {
  // Only a change from off to on starts a new generation; switching on again while on just wakes
  // the playout.
  if (on && !monitorOn_.load(std::memory_order_relaxed)) {
    monitorGeneration_.fetch_add(1, std::memory_order_relaxed);
  }
  monitorOn_.store(on, std::memory_order_relaxed);
  if (on) wakePlayout();
}

void VoiceCore::addMonitor(uint32_t w) {
  RenderState& r = *render_;
  const uint64_t end = monitorWrite_.load(std::memory_order_acquire);
  uint64_t pos = monitorRead_.load(std::memory_order_relaxed);
  if (!monitorOn_.load(std::memory_order_relaxed)) return;
  // Takes what is there and no more: with 300 samples waiting and w 480, the last 180 samples of
  // the block get no monitor signal. The comparison also keeps the unsigned difference from
  // wrapping.
  const uint32_t k = end > pos ? static_cast<uint32_t>(std::min<uint64_t>(end - pos, w)) : 0;
  for (uint32_t j = 0; j < k; ++j) r.weightedMid[j] += monitorRing_[(pos + j) % kMonitorRing];
  monitorRead_.store(pos + k, std::memory_order_release);
}

bool VoiceCore::applyRoomTimeshift(uint32_t w) {
  if (hookToken_.load(std::memory_order_acquire) == 0) return false;
  RenderState& r = *render_;
  bool replaced = false;
  hookInUse_.fetch_add(1);
  // The token is read again after hookInUse_ is raised, since setRoomTimeshiftHook may have
  // cleared it since the first test, which only spares the counter when no hook is set.
  const uint64_t token = hookToken_.load(std::memory_order_acquire);
  const RoomTimeshiftFn fn = hookFn_.load(std::memory_order_acquire);
  if (fn != nullptr && token != 0) {
    for (uint32_t j = 0; j < w; ++j) r.hookIn[j] = roundSat16(r.weightedMid[j]);
    // Any answer but 1 leaves the mix as it was, in float and without the rounding done for the
    // hook's input.
    if (fn(token, r.hookIn, r.hookOut, static_cast<int32_t>(w), kCoreRate) == 1) {
      for (uint32_t j = 0; j < w; ++j) r.weightedMid[j] = r.hookOut[j];
      replaced = true;
    }
  }
  hookInUse_.fetch_sub(1);
  return replaced;
}

int32_t VoiceCore::setRoomTimeshiftHook(RoomTimeshiftFn fn, uint64_t token) {
  // Clearing the token first turns new render blocks away, and the wait lets a running one finish
  // before the function is dropped. The old hook is therefore gone even when the new one is
  // refused with 0.
  hookToken_.store(0);
  while (hookInUse_.load() != 0) std::this_thread::yield();
  hookFn_.store(nullptr);
  if (fn == nullptr || token == 0) return 1;
  // A function of the right contract answers 0 for an empty call on a live
  // token.
  if (fn(token, nullptr, nullptr, 0, kCoreRate) != 0) return 0;
  // The function is stored before the token, because the render takes a nonzero token as the sign
  // that a hook is ready.
  hookFn_.store(fn, std::memory_order_release);
  hookToken_.store(token, std::memory_order_release);
  wakePlayout();
  return 1;
}

void VoiceCore::mixBlock(int16_t* out, uint32_t n, int16_t* sideOut) {
  RenderState& r = *render_;
  const bool playout = playoutRunning.load(std::memory_order_relaxed);
  const uint32_t aec = aecMode_.load(std::memory_order_relaxed);
  for (int i = 0; i < kSlotCount; ++i) {
    r.taken[i] = false;
    if (i == kAuxSlot && !playout) continue;
    ReceiveSlot& s = *slots_[i];
    if (!s.active.load()) continue;
    // The reader count goes up before active is tested a second time, so a reset that clears
    // active and then waits for the count can't miss this render. A slot taken here stays taken
    // for the whole call.
    s.renderReaders.fetch_add(1);
    if (!s.active.load()) {
      // A reset is under way; leave the slot to it.
      s.renderReaders.fetch_sub(1);
      continue;
    }
    r.taken[i] = true;
    feedPlayout(s);
  }
  RoomToneSource tone;
  // The pin is held until the end of the call, since roomToneSample reads the buffer during each
  // pull. The length is converted to core-rate samples: 1000 samples at half the core rate become
  // 2000.
  const uint32_t pinned = roomTone_ ? roomTone_->pinCurrent() : kRoomToneNone;
  if (pinned != kRoomToneNone) {
    r.toneData = roomTone_->buffer(pinned);
    r.toneLength = roomTone_->length(pinned);
    r.toneRate = roomTone_->rate(pinned);
    tone.length =
        static_cast<uint32_t>(static_cast<uint64_t>(r.toneLength) * kCoreRate / r.toneRate);
    tone.sample = &VoiceCore::roomToneSample;
    tone.context = &r;
  }
  const RoomToneSource* fill = tone.length > 0 ? &tone : nullptr;
  const float driveFloor = driveFloorDb_.load(std::memory_order_relaxed);
  const float driveHold = driveHoldMs_.load(std::memory_order_relaxed);
  const float driveHpf = driveHpfHz_.load(std::memory_order_relaxed);
  bool fillingMark = false;
  for (uint32_t done = 0; done < n;) {
    const uint32_t w = std::min(kMixMax, n - done);
    std::fill(r.weightedMid, r.weightedMid + w, 0.0f);
    std::fill(r.plainMid, r.plainMid + w, 0.0f);
    if (sideOut) std::fill(r.weightedSide, r.weightedSide + w, 0.0f);
    bool primed = false;
    bool anyTaken = false;
    bool stereoHeld = false;
    for (int i = 0; i < kSlotCount; ++i) {
      if (!r.taken[i]) continue;
      anyTaken = true;
      ReceiveSlot& s = *slots_[i];
      s.playout.pull(r.pulledMid, w, fill, sideOut ? r.pulledSide : nullptr);
      measureLevel(s, r.pulledMid, w);
      const bool listener = s.driveListener.load(std::memory_order_relaxed);
      DriveFilter& drive = r.listenerDrive[i];
      // After the listener flag drops, the filter keeps running until its mix is back at 0, so the
      // effect isn't cut off in mid-fade.
      if (listener || drive.mix() > 0.0) {
        drive.process(r.pulledMid, sideOut ? r.pulledSide : nullptr, w, listener, driveFloor,
                      driveHold, driveHpf);
      }
      const float gain = s.gain.load(std::memory_order_relaxed);
      for (uint32_t j = 0; j < w; ++j) {
        const float v = r.pulledMid[j] * 32768.0f;
        r.weightedMid[j] += v * gain;
        r.plainMid[j] += v;
      }
      if (sideOut) {
        for (uint32_t j = 0; j < w; ++j) r.weightedSide[j] += r.pulledSide[j] * 32768.0f * gain;
      }
      if (s.playout.primed()) primed = true;
      if (s.playout.filling()) fillingMark = true;
      const uint32_t hold = s.stereoHold.load(std::memory_order_relaxed);
      const uint32_t left = hold > w ? hold - w : 0;
      s.stereoHold.store(left, std::memory_order_relaxed);
      if (left > 0) stereoHeld = true;
    }
    if (primed) {
      remotePlaying_.store(true, std::memory_order_relaxed);
      // Raised only on the step from not primed to primed, not for every block that plays.
      if (!r.wasPlaying) remotePlaybackStarted_.store(true, std::memory_order_release);
      r.wasPlaying = true;
    } else {
      r.wasPlaying = false;
      // A taken slot that is merely refilling leaves remotePlaying_ unchanged; it falls only when
      // no slot takes part.
      if (!anyTaken) remotePlaying_.store(false, std::memory_order_relaxed);
      if (playout) fillingMark = true;
    }
    // The delayed room is mono.
    if (applyRoomTimeshift(w) && sideOut) std::fill(r.weightedSide, r.weightedSide + w, 0.0f);
    stereoActive_.store(stereoHeld, std::memory_order_relaxed);
    // Added after the hook, which would otherwise delay or replace it, and only to the weighted
    // mix, so the room recording doesn't contain it.
    addMonitor(w);
    const size_t bytes = sizeof(float) * w;
    // Having no slots is not enough for the shortcut, as the monitor may have added sound to the
    // weighted mix.
    if (!anyTaken && allBitsZero(r.weightedMid, bytes) && allBitsZero(r.plainMid, bytes) &&
        (!sideOut || allBitsZero(r.weightedSide, bytes))) {
      // Nothing was mixed in: the rounding of zeros gives zeros.
      std::fill(out + done, out + done + w, int16_t{0});
      std::fill(r.tapBlock, r.tapBlock + w, int16_t{0});
      if (sideOut) std::fill(sideOut + done, sideOut + done + w, int16_t{0});
    } else {
      for (uint32_t j = 0; j < w; ++j) {
        out[done + j] = roundSat16(r.weightedMid[j]);
        r.tapBlock[j] = roundSat16(r.plainMid[j]);
      }
      if (sideOut) {
        for (uint32_t j = 0; j < w; ++j) sideOut[done + j] = roundSat16(r.weightedSide[j]);
      }
    }
    int16_t* mid = out + done;
    int16_t* side = sideOut ? sideOut + done : nullptr;
    PlayoutEchoGuard& guard = protection_->guard;
    // Works on the rounded output ahead of the meter and the far-end reference, so both see the
    // signal as the guard leaves it.
    guard.process(mid, side, w, aec, nearEndDb_.load(std::memory_order_relaxed));
    playoutCeilingDb_.store(static_cast<int32_t>(std::lround(guard.ramp().ceilingDb())),
                            std::memory_order_relaxed);
    double energy = 0.0;
    for (uint32_t j = 0; j < w; ++j) energy += static_cast<double>(mid[j]) * mid[j];
    // 1073741824 is 32768 squared, which puts full scale at 0 dB; the small addend holds silence
    // at -120 dB instead of minus infinity.
    const float p = static_cast<float>(10.0 * std::log10(energy / w / 1073741824.0 + 1e-12));
    // Rises at once and falls by 4 dB per 4800 samples, so a block of 480 lowers it by at most 0.4
    // dB.
    r.meterDb = std::max(r.meterDb - w * 4.0f / 4800.0f, p);
    outputMeterDb_.store(r.meterDb, std::memory_order_relaxed);
    echo_->appendFarEnd(mid, w);
    // The room recording hears every source at full level, gains aside.
    tapWriterBusy_[0].store(true);
    // The selector is read while the busy flag is up, so a thread that changes it and then finds
    // the flag down knows that no write under the old choice is still running.
    if (primed && archiveSelector_.load() == 0) taps_[0].write(r.tapBlock, w);
    tapWriterBusy_[0].store(false);
    done += w;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (!r.taken[i]) continue;
    ReceiveSlot& s = *slots_[i];
    // The snapshot is taken before the reader count drops, because a reset may change the playout
    // buffer from then on.
    s.snapshot.refresh(s.playout);
    s.renderReaders.fetch_sub(1);
  }
  // Counts at most once per call, however many blocks or slots were short.
  if (fillingMark) renderStarvations_.fetch_add(1, std::memory_order_relaxed);
  if (pinned != kRoomToneNone) roomTone_->unpin(pinned);
}

void VoiceCore::pullResampledMono(uint32_t k) {
  RenderState& r = *render_;
  // The resampler's output per block need not match k, so blocks are added until enough is there;
  // the surplus stays in the FIFO for the next call.
  while (r.fifoMidCount < k) {
    mixBlock(r.mixMid, kResampleBlock, nullptr);
    for (uint32_t i = 0; i < kResampleBlock; ++i) r.convMid[i] = r.mixMid[i];
    r.fifoMidCount += static_cast<uint32_t>(playoutResamplers_[0].process(
        r.convMid, kResampleBlock, r.fifoMid + r.fifoMidCount, kFifo - r.fifoMidCount));
  }
}

void VoiceCore::pullResampledStereo(uint32_t k) {
  RenderState& r = *render_;
  // Both channels are fed the same blocks even if only one is short, which keeps mid and side
  // aligned in time.
  while (r.fifoMidCount < k || r.fifoSideCount < k) {
    mixBlock(r.mixMid, kResampleBlock, r.mixSide);
    for (uint32_t i = 0; i < kResampleBlock; ++i) {
      r.convMid[i] = r.mixMid[i];
      r.convSide[i] = r.mixSide[i];
    }
    r.fifoMidCount += static_cast<uint32_t>(playoutResamplers_[0].process(
        r.convMid, kResampleBlock, r.fifoMid + r.fifoMidCount, kFifo - r.fifoMidCount));
    r.fifoSideCount += static_cast<uint32_t>(playoutResamplers_[1].process(
        r.convSide, kResampleBlock, r.fifoSide + r.fifoSideCount, kFifo - r.fifoSideCount));
  }
}

void VoiceCore::renderMonoS16(int16_t* out, uint32_t frames) {
  if (out == nullptr || frames < 1) return;
  DenormalScope fp;
  RenderState& r = *render_;
  // The mono path fills only the mid FIFO, so samples left over from one path would pair mid with
  // side of another moment. A change of path drops them.
  if (r.stereoPath) {
    r.stereoPath = false;
    r.fifoMidCount = r.fifoSideCount = 0;
  }
  if (playoutResamplers_[0].isIdentity()) {
    mixBlock(out, frames, nullptr);
    return;
  }
  for (uint32_t done = 0; done < frames;) {
    const uint32_t k = std::min<uint32_t>(1024, frames - done);
    pullResampledMono(k);
    for (uint32_t i = 0; i < k; ++i) out[done + i] = roundSat16(r.fifoMid[i]);
    takeFront(r.fifoMid, r.fifoMidCount, k);
    done += k;
  }
}

void VoiceCore::renderStereoS16(int16_t* out, uint32_t frames) {
  if (out == nullptr || frames < 1) return;
  DenormalScope fp;
  RenderState& r = *render_;
  if (!r.stereoPath) {
    r.stereoPath = true;
    r.fifoMidCount = r.fifoSideCount = 0;
  }
  const bool direct = playoutResamplers_[0].isIdentity();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t k = std::min<uint32_t>(1024, frames - done);
    int16_t* mid = r.scratch;
    int16_t* side = r.scratch + 1024;
    if (direct) {
      mixBlock(mid, k, side);
    } else {
      pullResampledStereo(k);
      for (uint32_t i = 0; i < k; ++i) {
        mid[i] = roundSat16(r.fifoMid[i]);
        side[i] = roundSat16(r.fifoSide[i]);
      }
      takeFront(r.fifoMid, r.fifoMidCount, k);
      takeFront(r.fifoSide, r.fifoSideCount, k);
    }
    for (uint32_t i = 0; i < k; ++i) {
      // Left is mid plus side, right is mid minus side. With mid 20000 and side 15000, left would
      // be 35000 and is limited to 32767, while right is 5000.
      out[2 * (done + i)] = saturate16(mid[i] + side[i]);
      out[2 * (done + i) + 1] = saturate16(mid[i] - side[i]);
    }
    done += k;
  }
}

void VoiceCore::renderMonoF32(float* out, uint32_t frames) {
  if (out == nullptr) return;
  int16_t buffer[1024];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t k = std::min<uint32_t>(1024, frames - done);
    renderMonoS16(buffer, k);
    // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    for (uint32_t i = 0; i < k; ++i) out[done + i] = buffer[i] * (1.0f / 32768.0f);
    done += k;
  }
}

void VoiceCore::renderStereoF32(float* out, uint32_t frames) {
  if (out == nullptr) return;
  int16_t buffer[1024];
  for (uint32_t done = 0; done < frames;) {
    // Half the mono step, since each frame takes two interleaved entries of the 1024-entry buffer.
    const uint32_t k = std::min<uint32_t>(512, frames - done);
    renderStereoS16(buffer, k);
    for (uint32_t i = 0; i < 2 * k; ++i) out[2 * done + i] = buffer[i] * (1.0f / 32768.0f);
    done += k;
  }
}

}  // namespace qv::voice
