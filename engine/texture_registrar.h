#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/export.h"

namespace qv::engine {

// How a frame's four bytes a pixel are laid out.
enum class PixelLayout : uint8_t {
  rgba8888,  // R, G, B, A; straight alpha
  // B, G, R, 255: every pixel opaque, the bytes of a little-endian
  // machine's 32-bit RGB, which a view lays down without converting.
  opaqueBgrx8888,
};

// Pixels of one frame: tightly packed rows, four bytes a pixel.
struct PixelBuffer {
  const uint8_t* buffer = nullptr;
  size_t width = 0;
  size_t height = 0;
  PixelLayout layout = PixelLayout::rgba8888;
};

// A texture whose frames the engine copies out on the main thread when it
// paints. The callback gets the size the view would like and returns the
// current frame (or null when there is none); the buffer must stay valid
// until the callback is called again or the texture is unregistered.
class PixelBufferTexture {
 public:
  using CopyCallback = std::function<const PixelBuffer*(size_t width, size_t height)>;
  explicit PixelBufferTexture(CopyCallback copy) : copy_(std::move(copy)) {}
  const PixelBuffer* copyPixelBuffer(size_t width, size_t height) const {
    return copy_ ? copy_(width, height) : nullptr;
  }

 private:
  CopyCallback copy_;
};

class QV_ENGINE_EXPORT TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;
  // The texture object stays owned by the caller and must outlive its
  // registration. Returns the id (> 0), or -1 for a null texture.
  virtual int64_t registerTexture(PixelBufferTexture* texture) = 0;
  // Safe from any thread; false for an unknown id.
  virtual bool markTextureFrameAvailable(int64_t id) = 0;
  // After the completion runs (on the main thread), the engine never touches
  // the texture again. Unknown ids complete too.
  virtual void unregisterTexture(int64_t id, std::function<void()> done = {}) = 0;

  // For views, on the main thread. Hands the texture's current frame to
  // `use` synchronously; false for an unknown id or when there is no frame.
  virtual bool copyFrame(int64_t id, size_t width, size_t height,
                         const std::function<void(const PixelBuffer& frame)>& use);
  // `onChange` runs on the main thread after frames become available and
  // when the texture is unregistered. Returns an id for removeFrameListener
  // (0 when this registrar has no listeners).
  virtual int addFrameListener(int64_t id, std::function<void()> onChange);
  virtual void removeFrameListener(int listenerId);
};

}  // namespace qv::engine
