// Fences polled without blocking, and reading pixels back with rows top
// first: at once, or through a pixel-pack buffer that is mapped once its
// fence has signalled.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx_kit/device.h"

namespace qv::gfx {

class Image;

class Fence {
 public:
  Fence() = default;
  // Marks everything handed to the driver so far.
  static Fence insert();
  ~Fence();
  Fence(Fence&& other) noexcept;
  Fence& operator=(Fence&& other) noexcept;

  bool valid() const { return sync_ != nullptr; }
  // Never blocks; the first poll also flushes so the fence can signal.
  bool signaled();

 private:
  void reset();
  void* sync_ = nullptr;
  bool flushed_ = false;
};

// Bytes per pixel 4 (8-bit formats, in the format's channel order) with
// rows top first. False when the framebuffer cannot be read.
bool readPixels(std::uint32_t framebuffer, int width, int height, PixelFormat format,
                std::vector<std::uint8_t>& out);
bool readPixels(const Image& image, std::vector<std::uint8_t>& out);
// Four floats a pixel, rows top first (any colour format).
bool readPixelsFloat(const Image& image, std::vector<float>& out);

class PixelReadback {
 public:
  PixelReadback() = default;
  ~PixelReadback();
  PixelReadback(const PixelReadback&) = delete;
  PixelReadback& operator=(const PixelReadback&) = delete;

  // Starts copying the framebuffer into the pack buffer; nothing waits.
  bool start(std::uint32_t framebuffer, int width, int height, PixelFormat format);
  bool pending() const { return pending_; }
  // True once the copy has finished on the GPU.
  bool ready();
  // Rows top first; false while not ready or with nothing started.
  bool take(std::vector<std::uint8_t>& out);

 private:
  std::uint32_t buffer_ = 0;
  std::size_t capacity_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool pending_ = false;
  Fence fence_;
};

}  // namespace qv::gfx
