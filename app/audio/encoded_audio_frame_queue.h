#pragma once
// The receive slots of the voice core as the application manages them: free
// a departed peer's slot, set a slot's playback gain, choose the slot that
// feeds the level analysis. Slots 0..7 are peers, 8 the auxiliary slot.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio/native_library.h"

namespace qv::audio {

class EncodedAudioFrameQueue {
 public:
  virtual ~EncodedAudioFrameQueue() = default;
  // The native result: 1 freed, 0 not active (or no voice core), -1 refused.
  virtual std::int32_t releaseSource(int slot) = 0;
  // Gain 0..1; true when the voice core took it.
  virtual bool setSourceGain(int slot, double gain) = 0;
  // None: no analysis slot.
  virtual bool selectAnalysisSourceSlot(std::optional<int> slot) = 0;
};

// The queue over the plug-in library's exports, all bound at construction.
class DynamicEncodedAudioFrameQueue final : public EncodedAudioFrameQueue {
 public:
  // Requires all five exports (the two frame calls are never made, yet a
  // library without them is not the one this binding was written for);
  // throws NativeLibraryError.
  static std::unique_ptr<DynamicEncodedAudioFrameQueue> fromLibrary(
      std::shared_ptr<NativeLibrary> library);

  std::int32_t releaseSource(int slot) override;
  bool setSourceGain(int slot, double gain) override;
  bool selectAnalysisSourceSlot(std::optional<int> slot) override;

 private:
  using ReleaseFn = std::int32_t(std::uint32_t);
  using GainFn = std::int32_t(std::uint32_t, float);
  using AnalysisFn = std::int32_t(std::uint32_t);
  DynamicEncodedAudioFrameQueue(std::shared_ptr<NativeLibrary> library, ReleaseFn* release,
                                GainFn* gain, AnalysisFn* analysis)
      : library_(std::move(library)), release_(release), gain_(gain), analysis_(analysis) {}

  std::shared_ptr<NativeLibrary> library_;
  ReleaseFn* release_;
  GainFn* gain_;
  AnalysisFn* analysis_;
};

// Opens the library and binds the queue at the first operation; a failure
// reaches that operation's caller and the next operation tries again.
class LazyEncodedAudioFrameQueue final : public EncodedAudioFrameQueue {
 public:
  explicit LazyEncodedAudioFrameQueue(AudioLibraryOpener open = openQuorvantaAudioLibrary)
      : open_(std::move(open)) {}

  std::int32_t releaseSource(int slot) override { return queue().releaseSource(slot); }
  bool setSourceGain(int slot, double gain) override { return queue().setSourceGain(slot, gain); }
  bool selectAnalysisSourceSlot(std::optional<int> slot) override {
    return queue().selectAnalysisSourceSlot(slot);
  }
  bool bound() const { return queue_ != nullptr; }

 private:
  EncodedAudioFrameQueue& queue();

  AudioLibraryOpener open_;
  std::unique_ptr<DynamicEncodedAudioFrameQueue> queue_;
};

class EncodedAudioQueueFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Native memory owned by one bridge, freed exactly once.
class NativeScratch {
 public:
  struct Allocator {
    void* (*allocate)(std::size_t bytes);  // zero-filled
    void (*release)(void* block);
  };
  static Allocator zeroFilling();

  explicit NativeScratch(Allocator allocator = zeroFilling()) : allocator_(allocator) {}
  ~NativeScratch() { free(); }
  NativeScratch(const NativeScratch&) = delete;
  NativeScratch& operator=(const NativeScratch&) = delete;

  // A zeroed buffer of at least `bytes` in slot 0 or 1, made on first use;
  // null once freed or when the allocation fails.
  void* buffer(int index, std::size_t bytes);
  bool freed() const { return freed_; }
  // Frees both buffers; does nothing the second time.
  void free();

 private:
  Allocator allocator_;
  void* buffers_[2] = {nullptr, nullptr};
  std::size_t sizes_[2] = {0, 0};
  bool freed_ = false;
};

// The validating front that the media sessions and the call audio port
// hold: arguments are checked before the queue is asked.
class EncodedAudioFrameQueueBridge {
 public:
  static constexpr std::size_t kMaxBatchBytes = 8192;
  static constexpr std::size_t kMaxPacketBytes = 1275;
  static constexpr std::size_t kMaxPacketsPerBatch = 64;

  explicit EncodedAudioFrameQueueBridge(
      std::unique_ptr<EncodedAudioFrameQueue> queue,
      NativeScratch::Allocator allocator = NativeScratch::zeroFilling())
      : queue_(std::move(queue)), scratch_(allocator) {}
  // A bridge dropped without release frees its scratch here.
  ~EncodedAudioFrameQueueBridge() = default;
  EncodedAudioFrameQueueBridge(const EncodedAudioFrameQueueBridge&) = delete;
  EncodedAudioFrameQueueBridge& operator=(const EncodedAudioFrameQueueBridge&) = delete;

  // Slot 0..7 (AudioRangeError naming "sourceSlot"); a negative native
  // result raises EncodedAudioQueueFailure.
  void releaseSource(int slot);
  // Slot 0..7 and a finite gain 0..1, else AudioRangeError.
  bool setSourceGain(int slot, double gain);
  // None or 0..8, else AudioRangeError naming "sourceSlot".
  bool selectAnalysisSourceSlot(std::optional<int> slot);

  NativeScratch& scratch() { return scratch_; }
  // Frees the native scratch unless that happened already; true when it
  // did now.
  bool release();

 private:
  std::unique_ptr<EncodedAudioFrameQueue> queue_;
  NativeScratch scratch_;
};

}  // namespace qv::audio
