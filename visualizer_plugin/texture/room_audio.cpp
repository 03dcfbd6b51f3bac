/*
 * Converts 16-bit samples from a function looked up at run time into floats for the renderer, a
 * bounded number of blocks per pass.
 */
#include "visualizer_plugin/texture/room_audio.h"

#include <dlfcn.h>

#include "visualizer_plugin/renderer/renderer.h"

namespace qvv {

void RoomAudioSource::lookUp() {
  // Armed before the early returns: after a failed lookup 60 pulls do nothing and the 61st looks
  // again.
  retry_ = kRetryPasses;
  ++lookups_;
  // RTLD_NOLOAD: only a module the process has loaded already.
  void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return;
  auto read = reinterpret_cast<ReadFunction>(::dlsym(handle, kDecodedRoomReader));
  if (!read) {
    ::dlclose(handle);
    return;
  }
  // Keeping the handle open keeps the code behind read_ mapped.
  handle_ = handle;
  read_ = read;
}

void RoomAudioSource::pull(Renderer* renderer) {
  if (!renderer) return;
  if (!read_) {
    if (retry_ > 0) {
      --retry_;
      return;
    }
    lookUp();
    if (!read_) return;
  }
  for (int i = 0; i < kMaxReads; ++i) {
    std::uint64_t position = 0;
    const std::int32_t n = read_(kReader, pcm_.data(), kReadSamples, &position);
    if (n <= 0) return;
    const auto count = static_cast<std::uint32_t>(n > kReadSamples ? kReadSamples : n);
    for (std::uint32_t k = 0; k < count; ++k) samples_[k] = pcm_[k] / 32768.0f;
    renderer->pushPcm(samples_.data(), count, kRate);
    // A full block may leave more waiting; one pass takes at most 4 x 2048 = 8192 samples.
    if (n < kReadSamples) return;
  }
}

void RoomAudioSource::release() {
  read_ = nullptr;
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace qvv
