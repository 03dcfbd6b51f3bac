/*
 * Runs a thread that moves decoded audio from the ring to the submit function at playing speed.
 * Each round takes one block, converts it to 16-bit, submits it and sleeps until that block's time
 * has passed. The ring and the session state are held by reference, so they must outlive the
 * thread, which the destructor joins.
 */
#include "hls/hls_frame_pump.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv::hls {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::milliseconds(5);
}  // namespace

HlsFramePump::HlsFramePump(PcmRing& ring, HlsSessionState& state, uint64_t token, SubmitFn submit)
    : ring_(ring), state_(state), token_(token), submit_(submit) {}

HlsFramePump::~HlsFramePump() {
  stop();
}

void HlsFramePump::start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] { run(); });
}

void HlsFramePump::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void HlsFramePump::hold() {
  // The flag is set before the count is read, while run() raises the count before it reads the
  // flag. So either the pump sees the hold, or the loop below waits for its block to end.
  hold_.store(true);
  while (state_.callbacksInFlight.load() != 0) std::this_thread::yield();
}

void HlsFramePump::convert(const float* stereo, uint32_t frames, float volume, int16_t* out) {
  for (uint32_t i = 0; i < 2 * frames; ++i) {
    float x = stereo[i];
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x * volume, -1.0f, 1.0f);
    out[i] = x <= -1.0f ? int16_t{-32768} : static_cast<int16_t>(std::lround(x * 32767.0f));
  }
}

void HlsFramePump::run() {
  auto next = Clock::now();
  while (running_.load()) {
    state_.callbacksInFlight.fetch_add(1);
    const bool go = state_.callbacksEnabled.load() && !paused_.load() && !hold_.load() &&
                    ring_.buffered() >= kBlockFrames;
    if (!go) {
      state_.callbacksInFlight.fetch_sub(1);
      // Starved, paused or held: the pace starts again with the next block
      // instead of catching up in a burst.
      std::this_thread::sleep_for(kIdle);
      next = Clock::now();
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(ring_.read(samples_, kBlockFrames));
    const float volume = state_.volume.load();
    convert(samples_, n, volume, block_);
    if (submit_(token_, block_, n) != 1) {
      // With callbacks disabled, later rounds only idle; the thread itself runs on until stop().
      state_.failed.store(true);
      state_.callbacksEnabled.store(false);
    } else {
      submitted_.fetch_add(n);
    }
    state_.callbacksInFlight.fetch_sub(1);
    // 1024 frames move the deadline on by 21,333,333 ns. Small delays are made up by shorter
    // sleeps; a lag above 100 ms is dropped.
    next += std::chrono::nanoseconds(int64_t{n} * 1000000000 / 48000);
    const auto now = Clock::now();
    if (next < now - std::chrono::milliseconds(100)) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace qv::hls
