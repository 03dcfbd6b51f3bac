/*
 * Controls the native playback slots through three layers. The dynamic queue calls the bound
 * exports, the lazy queue puts off that binding until an operation needs it, and the bridge checks
 * arguments and throws before passing them on. The dynamic queue repeats the range checks for gain
 * and analysis slot but answers false instead, while its release relies on the caller for a valid
 * slot.
 */
#include "audio/encoded_audio_frame_queue.h"

#include <cmath>
#include <cstdlib>

#include "audio/audio_errors.h"

namespace qv::audio {

namespace {

bool validGain(double gain) {
  return std::isfinite(gain) && gain >= 0.0 && gain <= 1.0;
}

}  // namespace

std::unique_ptr<DynamicEncodedAudioFrameQueue> DynamicEncodedAudioFrameQueue::fromLibrary(
    std::shared_ptr<NativeLibrary> library) {
  library->require<std::int32_t(std::uint8_t*, std::int32_t)>(
      "quorvanta_audio_read_encoded_frames");
  library->require<std::int32_t(std::uint32_t, const std::uint8_t*, std::int32_t)>(
      "quorvanta_audio_enqueue_encoded_frames_for_source");
  auto* release = library->require<ReleaseFn>("quorvanta_audio_release_source");
  auto* gain = library->require<GainFn>("quorvanta_audio_set_source_gain");
  // The function pointers are fetched while the local library pointer is still set, since the next
  // statement moves it into the new object. Plain new is used because the constructor is private
  // and make_unique could not reach it.
  auto* analysis = library->require<AnalysisFn>("quorvanta_audio_set_analysis_source_slot");
  return std::unique_ptr<DynamicEncodedAudioFrameQueue>(
      new DynamicEncodedAudioFrameQueue(std::move(library), release, gain, analysis));
}

std::int32_t DynamicEncodedAudioFrameQueue::releaseSource(int slot) {
  return release_(static_cast<std::uint32_t>(slot));
}

bool DynamicEncodedAudioFrameQueue::setSourceGain(int slot, double gain) {
  if (slot < 0 || slot > 7 || !validGain(gain)) return false;
  return gain_(static_cast<std::uint32_t>(slot), static_cast<float>(gain)) == 1;
}

bool DynamicEncodedAudioFrameQueue::selectAnalysisSourceSlot(std::optional<int> slot) {
  if (slot && (*slot < 0 || *slot > 8)) return false;
  // No slot travels as all one bits, a value outside the accepted range 0 to 8.
  return analysis_(slot ? static_cast<std::uint32_t>(*slot) : 0xFFFFFFFFu) == 1;
}

EncodedAudioFrameQueue& LazyEncodedAudioFrameQueue::queue() {
  // If opening or binding throws, the assignment never happens and the pointer stays null, which
  // is what lets the next operation try again.
  if (!queue_) queue_ = DynamicEncodedAudioFrameQueue::fromLibrary(open_());
  return *queue_;
}

NativeScratch::Allocator NativeScratch::zeroFilling() {
  return {[](std::size_t bytes) { return std::calloc(1, bytes); }, [](void* p) { std::free(p); }};
}

void* NativeScratch::buffer(int index, std::size_t bytes) {
  if (freed_ || index < 0 || index > 1) return nullptr;
  if (buffers_[index] != nullptr && sizes_[index] >= bytes) return buffers_[index];
  // Growing frees the old block before allocating, so pointers handed out earlier for this index
  // become invalid. After a request for 100 bytes, one for 50 reuses the block, while one for 200
  // replaces it.
  if (buffers_[index] != nullptr) allocator_.release(buffers_[index]);
  buffers_[index] = allocator_.allocate(bytes);
  sizes_[index] = buffers_[index] != nullptr ? bytes : 0;
  return buffers_[index];
}

void NativeScratch::free() {
  if (freed_) return;
  freed_ = true;
  for (int i = 0; i < 2; ++i) {
    if (buffers_[i] != nullptr) allocator_.release(buffers_[i]);
    buffers_[i] = nullptr;
    sizes_[i] = 0;
  }
}

void EncodedAudioFrameQueueBridge::releaseSource(int slot) {
  if (slot < 0 || slot > 7) throw AudioRangeError::inclusive(slot, 0, 7, "sourceSlot");
  // Only a negative result throws; 0, meaning the slot was not active, passes silently.
  if (queue_->releaseSource(slot) < 0) {
    throw EncodedAudioQueueFailure("Native source playback queue is unavailable.");
  }
}

bool EncodedAudioFrameQueueBridge::setSourceGain(int slot, double gain) {
  if (slot < 0 || slot > 7 || !validGain(gain)) {
    throw AudioRangeError("Source gain must be finite and between 0 and 1.", "gain");
  }
  return queue_->setSourceGain(slot, gain);
}

bool EncodedAudioFrameQueueBridge::selectAnalysisSourceSlot(std::optional<int> slot) {
  if (slot && (*slot < 0 || *slot > 8)) {
    throw AudioRangeError::inclusive(*slot, 0, 8, "sourceSlot");
  }
  return queue_->selectAnalysisSourceSlot(slot);
}

bool EncodedAudioFrameQueueBridge::release() {
  if (scratch_.freed()) return false;
  scratch_.free();
  return true;
}

}  // namespace qv::audio
