#pragma once

// The camera preview as a pixel-buffer texture: the capture thread writes
// each frame as RGBA into a back buffer; the engine's copy swaps it to the
// front, so only the newest frame is ever shown.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/texture_registrar.h"

namespace quorvanta_vision {

class PreviewTexture {
 public:
  // Registers with the registrar (main thread).
  explicit PreviewTexture(qv::engine::TextureRegistrar& registrar);
  PreviewTexture(const PreviewTexture&) = delete;
  PreviewTexture& operator=(const PreviewTexture&) = delete;

  int64_t id() const { return id_.load(); }
  // A BGRA frame, on the capture thread.
  void onFrame(const uint8_t* bgra, int32_t width, int32_t height);

  // Unregisters (main thread); the unregistration's completion holds the
  // last reference, so the engine may copy until it is done.
  static void release(std::shared_ptr<PreviewTexture> texture);

 private:
  const qv::engine::PixelBuffer* copy();

  qv::engine::TextureRegistrar& registrar_;
  qv::engine::PixelBufferTexture texture_;
  std::atomic<int64_t> id_{-1};

  std::mutex mutex_;
  std::vector<uint8_t> front_;
  std::vector<uint8_t> back_;
  size_t frontWidth_ = 0, frontHeight_ = 0;
  size_t backWidth_ = 0, backHeight_ = 0;
  bool framePending_ = false;
  qv::engine::PixelBuffer descriptor_;
};

}  // namespace quorvanta_vision
