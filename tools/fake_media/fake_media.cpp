/*
 * Plays a media library behind a C interface: callers mix into it, detach from it and submit PCM
 * to it, while the qv_fake_media_ functions set its answers and read back what happened. Mixing
 * and detaching are gated by the output token, submitting by a separate HLS input token, and 0
 * matches neither. Settings and counters are atomics, so a test can change them while another
 * thread is inside a call. The submitted audio and its log share gPcmLock.
 */
#include "fake_media/fake_media.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<uint64_t> gOutput{0};
std::atomic<int32_t> gProbe{1};
std::atomic<float> gLevel{0.25f};
std::atomic<int32_t> gHold{0};
// Mixes between entry and return, held ones included. Reset leaves it alone, because a mix still
// running subtracts itself on leaving and would take a zeroed count to -1.
std::atomic<int32_t> gInMix{0};
std::atomic<uint64_t> gMixCalls{0};
std::atomic<int32_t> gDetachResult{1};
std::atomic<uint64_t> gDetachCalls{0};
std::atomic<uint64_t> gDetachViolations{0};
std::atomic<uint64_t> gHlsInput{0};
std::atomic<int32_t> gHlsVerdict{1};
std::atomic<uint64_t> gSubmitCalls{0};

// Ten minutes of stereo audio at most.
[[maybe_unused]] constexpr size_t kMaxFrames = size_t{48000} * 600;
[[maybe_unused]] constexpr size_t kMaxSubmissions = 1 << 20;
std::mutex gPcmLock;
std::vector<int16_t> gPcm;
std::vector<std::pair<uint32_t, int64_t>> gSubmissions;

// The mix side: refusals first, then the hold, then the work.
template <typename Add>
int mix(uint64_t token, const void* samples, uint32_t frames, int32_t rate, Add&& add) {
  if (samples == nullptr || frames > 8192 || rate != 48000) return 0;
  if (token == 0 || token != gOutput.load()) return 0;
  if (frames == 0) return gProbe.load();
  // Raised before the hold, so a test can wait for in_mix to reach 1 and know that the mix is
  // parked. It drops only after the call has been counted.
  gInMix.fetch_add(1);
  while (gHold.load()) std::this_thread::yield();
  add();
  gMixCalls.fetch_add(1);
  gInMix.fetch_sub(1);
  return 1;
}

}  // namespace

FAKE_EXPORT int qv_media_mix_s16_mono_48k(uint64_t token, int16_t* samples, uint32_t frames,
                                          int32_t rate) {
  return mix(token, samples, frames, rate, [&] {
    // The default 0.25 gives 8191.75, cut to 8191. The sum is done in int, so 30000 + 8191 = 38191
    // is clamped to 32767 and does not wrap.
    const int add = static_cast<int>(gLevel.load() * 32767.0f);
    for (uint32_t i = 0; i < frames; ++i)
      samples[i] = static_cast<int16_t>(std::clamp(samples[i] + add, -32768, 32767));
  });
}

FAKE_EXPORT int qv_media_mix_f32_mono_48k(uint64_t token, float* samples, uint32_t frames,
                                          int32_t rate) {
  return mix(token, samples, frames, rate, [&] {
    const float add = gLevel.load();
    for (uint32_t i = 0; i < frames; ++i) samples[i] = std::clamp(samples[i] + add, -1.0f, 1.0f);
  });
}

FAKE_EXPORT int qv_media_detach_external_output(uint64_t token) {
  gDetachCalls.fetch_add(1);
  // Checked ahead of the token, so a detach with a stale token also counts as a violation while a
  // mix is running.
  if (gInMix.load() != 0) gDetachViolations.fetch_add(1);
  if (token == 0 || token != gOutput.load()) return 0;
  const int result = gDetachResult.load();
  // Only an answer of 1 ends the output; after it the same token gets 0 from mixes and from
  // further detaches.
  if (result == 1) gOutput.store(0);
  return result;
}

#ifndef QV_FAKE_MEDIA_NO_SUBMIT
FAKE_EXPORT int qv_media_submit_hls_pcm(uint64_t token, const int16_t* frames, uint32_t count) {
  if (frames == nullptr || count == 0 || count > 2048) return 0;
  if (token == 0 || token != gHlsInput.load()) return 0;
  gSubmitCalls.fetch_add(1);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  {
    std::lock_guard lk(gPcmLock);
    // A block that would pass the limit is dropped whole, but its submission can still be logged,
    // so logged counts may add up to more than the stored frames.
    if (gPcm.size() / 2 + count <= kMaxFrames) gPcm.insert(gPcm.end(), frames, frames + 2 * count);
    if (gSubmissions.size() < kMaxSubmissions) gSubmissions.emplace_back(count, now);
  }
  return gHlsVerdict.load();
}
#endif

FAKE_EXPORT void qv_fake_media_reset(void) {
  gOutput.store(0);
  gProbe.store(1);
  gLevel.store(0.25f);
  gHold.store(0);
  gMixCalls.store(0);
  gDetachResult.store(1);
  gDetachCalls.store(0);
  gDetachViolations.store(0);
  gHlsInput.store(0);
  gHlsVerdict.store(1);
  gSubmitCalls.store(0);
  std::lock_guard lk(gPcmLock);
  gPcm.clear();
  gSubmissions.clear();
}

FAKE_EXPORT void qv_fake_media_set_output(uint64_t token, int32_t probeVerdict) {
  // The verdict goes in before the token, so a probe that already sees the new token cannot get
  // the old verdict.
  gProbe.store(probeVerdict);
  gOutput.store(token);
}

FAKE_EXPORT void qv_fake_media_set_mix_level(float level) {
  gLevel.store(level);
}

FAKE_EXPORT void qv_fake_media_hold_mix(int32_t hold) {
  gHold.store(hold);
}

FAKE_EXPORT int32_t qv_fake_media_in_mix(void) {
  return gInMix.load();
}

FAKE_EXPORT uint64_t qv_fake_media_mix_calls(void) {
  return gMixCalls.load();
}

FAKE_EXPORT void qv_fake_media_set_detach_result(int32_t result) {
  gDetachResult.store(result);
}

FAKE_EXPORT uint64_t qv_fake_media_detach_calls(void) {
  return gDetachCalls.load();
}

FAKE_EXPORT uint64_t qv_fake_media_detach_violations(void) {
  return gDetachViolations.load();
}

FAKE_EXPORT void qv_fake_media_set_hls_input(uint64_t token, int32_t verdict) {
  gHlsVerdict.store(verdict);
  gHlsInput.store(token);
}

FAKE_EXPORT uint64_t qv_fake_media_submit_calls(void) {
  return gSubmitCalls.load();
}

FAKE_EXPORT uint64_t qv_fake_media_submitted_frames(void) {
  std::lock_guard lk(gPcmLock);
  return gPcm.size() / 2;
}

FAKE_EXPORT uint64_t qv_fake_media_copy_pcm(int16_t* destination, uint64_t maxFrames) {
  std::lock_guard lk(gPcmLock);
  const uint64_t n = std::min<uint64_t>(maxFrames, gPcm.size() / 2);
  // A frame is two 16-bit samples, so 4 bytes. With a null destination nothing is copied and the
  // return value tells how many frames would be.
  if (destination != nullptr && n > 0) std::memcpy(destination, gPcm.data(), n * 4);
  return n;
}

FAKE_EXPORT int32_t qv_fake_media_submission(uint64_t index, uint32_t* frames, int64_t* timeNs) {
  std::lock_guard lk(gPcmLock);
  if (index >= gSubmissions.size()) return 0;
  if (frames) *frames = gSubmissions[index].first;
  if (timeNs) *timeNs = gSubmissions[index].second;
  return 1;
}
