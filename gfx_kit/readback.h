// Fences polled without blocking, and reading pixels back with rows top
// first: at once, or through a pixel-pack buffer that is mapped once its
// fence has signalled; and copies of texel regions into one pack buffer
// behind one fence.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx_kit/device.h"

namespace qv::gfx {

class Image;

enum class FenceStatus : std::uint8_t { pending, signaled, failed };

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
  bool signaled() { return status() == FenceStatus::signaled; }
  // The same poll; failed when the driver cannot wait on it (or none was
  // inserted).
  FenceStatus status();
  // Blocks up to timeoutNanos for the fence (the driver's own wait, no
  // spinning); the same answers as status().
  FenceStatus wait(std::int64_t timeoutNanos);

 private:
  FenceStatus poll(std::uint64_t timeoutNanos);
  void reset();
  void* sync_ = nullptr;
  bool flushed_ = false;
  bool stuck_ = false;  // made while the device faked stuck fences
};

// Bytes per pixel 4 (8-bit formats, in the format's channel order) with
// rows top first. False when the framebuffer cannot be read.
bool readPixels(std::uint32_t framebuffer, int width, int height, PixelFormat format,
                std::vector<std::uint8_t>& out);
bool readPixels(const Image& image, std::vector<std::uint8_t>& out);
// The same bytes with rows as GL keeps them, bottom first, into `out`
// (width × height × 4 bytes): a caller that draws upside down gets its
// rows top first without the flip.
bool readPixelsBottomFirst(const Image& image, void* out);
// The rect at x, y (from the first row GL keeps) of width × height, rows
// bottom first, into `out` with rows rowPixels pixels apart: a region of
// the image lands at its place in a picture of the image's size, and the
// rest of the picture is left as it was.
bool readRegionBottomFirst(const Image& image, int x, int y, int width, int height, void* out,
                           int rowPixels);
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
  // Pending while the copy runs, failed with nothing started or when the
  // driver cannot wait on it.
  FenceStatus status();
  // The same answers, after blocking up to timeoutNanos in the driver's
  // own wait (no spinning).
  FenceStatus wait(std::int64_t timeoutNanos);
  // Rows top first; false while not ready or with nothing started.
  bool take(std::vector<std::uint8_t>& out);
  // The same into the caller's buffer of at least width × height × 4
  // bytes, rows copied top first straight from the mapping (nothing is
  // allocated).
  bool takeInto(std::uint8_t* out, std::size_t capacity);

 private:
  std::uint32_t buffer_ = 0;
  std::size_t capacity_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool pending_ = false;
  Fence fence_;
};

// Copies of texel regions of render targets into one pixel-pack buffer,
// finished behind one fence, so a caller can poll for them without ever
// waiting. Regions keep GL's row order (row y = 0 first) and are packed
// tightly: texelBytes(format) a texel, RGBA order (BGRA for bgra8), floats
// for the float formats.
class RegionReadback {
 public:
  RegionReadback() = default;
  ~RegionReadback();
  RegionReadback(const RegionReadback&) = delete;
  RegionReadback& operator=(const RegionReadback&) = delete;

  // Starts a batch into a buffer of at least `bytes` (it only grows); a
  // batch still pending is dropped.
  bool begin(std::size_t bytes);
  // Queues the texels [x, x + width) × [y, y + height) of a render target at
  // byte `offset` of the buffer. False (nothing queued) outside the image or
  // the buffer.
  bool copy(const Image& image, int x, int y, int width, int height, std::size_t offset);
  // Closes the batch behind a fence and hands it to the driver; no wait.
  bool finish();
  bool pending() const { return pending_; }
  // Polls the fence; never blocks.
  bool ready();
  // Once ready: copies the first `bytes` of the buffer (at most its size)
  // and ends the batch. False while not ready or when the buffer cannot be
  // mapped; the batch is over in the second case too.
  bool take(void* out, std::size_t bytes);
  void cancel();

 private:
  std::uint32_t buffer_ = 0;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool open_ = false;
  bool pending_ = false;
  Fence fence_;
};

}  // namespace qv::gfx
