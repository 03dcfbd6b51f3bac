/*
 * Runs a whole voice round trip inside one process on a virtual clock. Each step pushes one block
 * into capture, encodes and drains it, wraps the drained records as whisper frames, holds them
 * until their simulated arrival time, and then decodes and renders a block. Time moves only at the
 * end of a step, so results do not depend on how fast the machine runs. The constructor must have
 * succeeded, which ready() reports, before run() is used.
 */
#include "tests/voice_loopback.h"

#include <algorithm>
#include <cmath>

#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice::testing {

namespace {
// Clock callback for the core; self is the nowMs_ atomic handed to setClock. Relaxed order is
// enough because only the time value itself is read.
double readClock(void* self) {
  return static_cast<const std::atomic<double>*>(self)->load(std::memory_order_relaxed);
}
}  // namespace

// Each early return leaves ready_ false, which is the only sign of a failed setup.
VoiceLoopback::VoiceLoopback(const Options& options)
    : options_(options), core_(std::make_unique<VoiceCore>()), rng_(options.seed) {
  VoiceCore& c = *core_;
  c.setClock(&readClock, &nowMs_);
  drainBuffer_.resize(65536);
  pcm_.resize(options_.blockSamples);
  rendered_.resize(options_.blockSamples);
  if (!c.captureResampler(0).configure(48000, 48000) ||
      !c.captureResampler(1).configure(48000, 48000) ||
      !c.playoutResampler(0).configure(48000, 48000) ||
      !c.playoutResampler(1).configure(48000, 48000) || !c.createEncoder()) {
    return;
  }
  // The DSP manager is the shared instance, so loopbacks in one process that use the DSP also
  // share its state.
  if (!options_.dspBypass && !VoiceDspManager::instance()->prepare(48000)) return;
  c.setVoiceDspBypass(options_.dspBypass ? 1 : 0);
  c.resetSendState(false);
  c.captureMuted.store(false);
  c.captureRunning.store(true);
  c.playoutRunning.store(true);
  if (options_.configureBuffer &&
      !c.setBufferConfig(0, options_.targetMs, options_.maxMs, options_.strict)) {
    return;
  }
  ready_ = true;
}

VoiceLoopback::~VoiceLoopback() {
  core_->captureRunning.store(false);
  core_->playoutRunning.store(false);
}

// The stable sort keeps sending order for equal arrival times. After it, the due frames form a
// prefix that can be handed over and erased in one go.
void VoiceLoopback::deliverDue() {
  // Frames reach the receiver in arrival order, which jitter may reorder.
  std::stable_sort(inFlight_.begin(), inFlight_.end(),
                   [](const InFlight& a, const InFlight& b) { return a.arrivalMs < b.arrivalMs; });
  size_t due = 0;
  while (due < inFlight_.size() && inFlight_[due].arrivalMs <= nowMs_) ++due;
  for (size_t i = 0; i < due; ++i) {
    const std::vector<uint8_t>& r = inFlight_[i].record;
    // Only batches from which the core accepted something are counted.
    if (core_->enqueueWhisperFrames(0, r.data(), static_cast<int32_t>(r.size())) > 0) ++delivered_;
  }
  inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<std::ptrdiff_t>(due));
}

void VoiceLoopback::step(const float* in, float* out, uint32_t n) {
  VoiceCore& c = *core_;
  for (uint32_t i = 0; i < n; ++i) {
    // Full scale would round to 32768, one above the int16 range, hence the clamp.
    pcm_[i] = static_cast<int16_t>(std::clamp(std::lrint(in[i] * 32768.0f), -32768L, 32767L));
  }
  c.pushCaptureMonoS16(pcm_.data(), n);
  // The call itself does the encoding, so the empty loop repeats it until nothing is ready.
  while (c.encodeReady()) {
  }
  const int32_t got = c.drainV2(drainBuffer_.data(), static_cast<int32_t>(drainBuffer_.size()));
  std::vector<DrainedRecord> records;
  if (got > 0 && parseV2(drainBuffer_.data(), got, records)) {
    for (const DrainedRecord& d : records) {
      WhisperRecord w;
      w.sequence = d.sequence;
      w.capturePosition = d.capturePosition;
      w.senderClock = static_cast<uint64_t>(nowMs_.load());
      w.kind = d.kind;
      w.codec = 1;
      w.channels = d.channels == 2 ? 2 : 1;
      w.flags = d.flags & 1u;
      w.payload = d.packet;
      // The top 24 bits of the generator, divided by 2^24, give a repeatable fraction from 0 up to
      // but not including 1. With 40 ms of jitter, a fraction of 0.5 delays the frame by 20 ms.
      rng_ = rng_ * 1664525u + 1013904223u;
      const double extra = options_.networkJitterMs * ((rng_ >> 8) / 16777216.0);
      // Each frame travels as a batch of its own, so jitter can reorder single frames.
      inFlight_.push_back({nowMs_.load() + extra, whisperBatch({w})});
    }
  }
  deliverDue();
  c.runDecodeScheduler();
  c.renderMonoS16(rendered_.data(), n);
  for (uint32_t i = 0; i < n; ++i) out[i] = rendered_[i] / 32768.0f;
  // 48 samples are one millisecond, so a block of 480 advances the clock by 10 ms.
  nowMs_.store(nowMs_.load() + n / 48.0);
}

std::vector<float> VoiceLoopback::run(const std::vector<float>& input) {
  std::vector<float> output(input.size(), 0.0f);
  const uint32_t b = options_.blockSamples;
  for (size_t i = 0; i < input.size(); i += b) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(b, input.size() - i));
    step(input.data() + i, output.data() + i, n);
  }
  return output;
}

std::vector<size_t> burstOnsets(const std::vector<float>& x, float threshold, size_t quietSamples) {
  std::vector<size_t> onsets;
  // Starting with a full count of quiet samples lets a burst at the very beginning count as an
  // onset.
  size_t quiet = quietSamples;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (quiet >= quietSamples) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

}  // namespace qv::voice::testing
