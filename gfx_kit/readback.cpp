/*
 * Copies pixels from framebuffers to memory, either at once or later through a pixel pack buffer
 * guarded by a fence. The direct readers share readRows and block until the pixels arrive.
 * PixelReadback goes through start, a poll of ready and then take or takeInto, while
 * RegionReadback gathers several copies between begin and finish before the same poll and take.
 * Both rely on Fence to tell when mapping the buffer will no longer stall. The code works on the
 * current GL context and leaves the read framebuffer and pack buffer bindings at 0, not at their
 * earlier values.
 */
#include "gfx_kit/readback.h"

#include <cstring>
#include <utility>

#include "gfx_kit/device_impl.h"
#include "gfx_kit/gl_api.h"
#include "gfx_kit/resources.h"

namespace qv::gfx {

namespace {

GLenum readFormat(PixelFormat format) {
  return format == PixelFormat::bgra8 ? GL_BGRA : GL_RGBA;
}

// GL hands rows bottom first; callers get them top first.
template <class T>
void flipRows(T* data, int width, int height) {
  // Counts elements, four channels a pixel, not bytes; sizeof(T) turns it into bytes for memcpy,
  // so the same code serves bytes and floats.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<T> swap(row);
  // Half the height is enough because each step swaps a pair: with 5 rows, 0 and 4 then 1 and 3
  // trade places and row 2 stays.
  for (int y = 0; y < height / 2; ++y) {
    T* a = data + static_cast<std::size_t>(y) * row;
    T* b = data + static_cast<std::size_t>(height - 1 - y) * row;
    std::memcpy(swap.data(), a, row * sizeof(T));
    std::memcpy(a, b, row * sizeof(T));
    std::memcpy(b, swap.data(), row * sizeof(T));
  }
}

}  // namespace

// ---- Fence ----

Fence Fence::insert() {
  Fence fence;
  fence.sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  const Device* device = currentDevice();
  // Copied at creation, so a later change of the device's setting does not affect this fence.
  fence.stuck_ = device != nullptr && device->stuckFences();
  return fence;
}

Fence::~Fence() {
  reset();
}

// The source gives up its sync object, so only one Fence ever deletes it.
Fence::Fence(Fence&& other) noexcept
    : sync_(std::exchange(other.sync_, nullptr)), flushed_(other.flushed_), stuck_(other.stuck_) {}

Fence& Fence::operator=(Fence&& other) noexcept {
  if (this != &other) {
    // Frees the sync already held before taking the other; the self check above keeps this from
    // deleting the one being assigned.
    reset();
    sync_ = std::exchange(other.sync_, nullptr);
    flushed_ = other.flushed_;
    stuck_ = other.stuck_;
  }
  return *this;
}

FenceStatus Fence::status() {
  return poll(0);
}

// Zero and negative timeouts become a plain poll; cast directly, a negative one would turn into a
// huge unsigned wait.
FenceStatus Fence::wait(std::int64_t timeoutNanos) {
  // A stuck fence answers at once, as its polls do.
  return poll(stuck_ || timeoutNanos <= 0 ? 0 : static_cast<std::uint64_t>(timeoutNanos));
}

FenceStatus Fence::poll(std::uint64_t timeoutNanos) {
  if (!sync_) return FenceStatus::failed;
  // Only the first poll asks for a flush. Without it the fence could sit in the unsent command
  // queue and never signal; once sent, repeating it is needless.
  const GLbitfield flags = flushed_ ? 0 : GL_SYNC_FLUSH_COMMANDS_BIT;
  flushed_ = true;
  const GLenum state = glClientWaitSync(static_cast<GLsync>(sync_), flags, timeoutNanos);
  // Checked before stuck_, so a real driver failure is reported even for a fence that otherwise
  // claims to be pending.
  if (state == GL_WAIT_FAILED) return FenceStatus::failed;
  if (stuck_) return FenceStatus::pending;
  // The remaining answer, an expired timeout, counts as pending and the fence can be polled again.
  return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED ? FenceStatus::signaled
                                                                         : FenceStatus::pending;
}

void Fence::reset() {
  if (sync_) glDeleteSync(static_cast<GLsync>(sync_));
  sync_ = nullptr;
  flushed_ = false;
  stuck_ = false;
}

// ---- Reading pixels ----

namespace {

// Rows bottom first, 4 bytes a pixel in the format's channel order.
bool readRows(std::uint32_t framebuffer, int x, int y, int width, int height, PixelFormat format,
              void* out) {
  // Expects no pack buffer to be bound, since glReadPixels would then take `out` as an offset into
  // it. The row length is left as the caller set it, which readRegionBottomFirst uses.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, readFormat(format), GL_UNSIGNED_BYTE, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

// Float images are read as rgba8 and GL converts the values to bytes. This also lets them past the
// float check in the readPixels overload that takes a framebuffer.
PixelFormat byteFormat(const Image& image) {
  return isFloatFormat(image.format()) ? PixelFormat::rgba8 : image.format();
}

}  // namespace

bool readPixels(std::uint32_t framebuffer, int width, int height, PixelFormat format,
                std::vector<std::uint8_t>& out) {
  if (width < 1 || height < 1 || isFloatFormat(format)) return false;
  // A 3 × 2 picture takes 24 bytes. The resize comes before the read, so a failed read still
  // leaves `out` resized.
  out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (!readRows(framebuffer, 0, 0, width, height, format, out.data())) return false;
  flipRows(out.data(), width, height);
  return true;
}

bool readPixels(const Image& image, std::vector<std::uint8_t>& out) {
  if (!image.framebuffer()) return false;
  return readPixels(image.framebuffer(), image.width(), image.height(), byteFormat(image), out);
}

bool readPixelsBottomFirst(const Image& image, void* out) {
  if (!image.framebuffer() || out == nullptr) return false;
  return readRows(image.framebuffer(), 0, 0, image.width(), image.height(), byteFormat(image), out);
}

bool readRegionBottomFirst(const Image& image, int x, int y, int width, int height, void* out,
                           int rowPixels) {
  // Subtracting keeps x + width from overflowing: in an image 100 wide, a width of 30 allows x up
  // to 70. A region wider than the image gives a negative limit, which x >= 0 always exceeds.
  if (!image.framebuffer() || out == nullptr || x < 0 || y < 0 || width < 1 || height < 1 ||
      x > image.width() - width || y > image.height() - height || rowPixels < width) {
    return false;
  }
  // `out` is where the region's first pixel goes, not the picture's. With rowPixels 100 and width
  // 30, rows start 400 bytes apart and 120 bytes of each are written.
  glPixelStorei(GL_PACK_ROW_LENGTH, rowPixels);
  const bool read = readRows(image.framebuffer(), x, y, width, height, byteFormat(image), out);
  // The row length is context state, so leaving it set would spread out the rows of later reads.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return read;
}

bool readPixelsFloat(const Image& image, std::vector<float>& out) {
  if (!image.framebuffer()) return false;
  out.resize(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
             4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, image.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  flipRows(out.data(), image.width(), image.height());
  return true;
}

// ---- Through a pack buffer ----

PixelReadback::~PixelReadback() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

// Starting again while a read is pending drops that read: its buffer and fence are reused for the
// new one.
bool PixelReadback::start(std::uint32_t framebuffer, int width, int height, PixelFormat format) {
  if (width < 1 || height < 1 || isFloatFormat(format)) return false;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (!buffer_) glGenBuffers(1, &buffer_);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  // Storage only grows: after 100 × 100 (40000 bytes), a 64 × 64 read (16384 bytes) reuses it.
  if (bytes > capacity_) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    capacity_ = bytes;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With a pack buffer bound, the null pointer means byte 0 of that buffer.
  glReadPixels(0, 0, width, height, readFormat(format), GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  width_ = width;
  height_ = height;
  // Inserted after the read, so its signal means the copy is done too.
  fence_ = Fence::insert();
  pending_ = fence_.valid();
  return pending_;
}

bool PixelReadback::ready() {
  return pending_ && fence_.signaled();
}

FenceStatus PixelReadback::status() {
  return pending_ ? fence_.status() : FenceStatus::failed;
}

FenceStatus PixelReadback::wait(std::int64_t timeoutNanos) {
  return pending_ ? fence_.wait(timeoutNanos) : FenceStatus::failed;
}

bool PixelReadback::takeInto(std::uint8_t* out, std::size_t capacity) {
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  const std::size_t bytes = row * static_cast<std::size_t>(height_);
  // A buffer that is too small fails before anything is consumed, so the read stays pending and
  // can be taken with a larger one.
  if (!out || capacity < bytes || !ready()) return false;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  const auto* mapped = static_cast<const std::uint8_t*>(
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT));
  bool ok = false;
  if (mapped) {
    // GL's rows are bottom first.
    for (int y = 0; y < height_; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * row,
                  mapped + static_cast<std::size_t>(height_ - 1 - y) * row, row);
    }
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    ok = true;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // The read ends even when mapping failed; another try needs a new start.
  pending_ = false;
  fence_ = Fence();
  return ok;
}

bool PixelReadback::take(std::vector<std::uint8_t>& out) {
  if (!ready()) return false;
  const std::size_t bytes =
      static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  const void* mapped =
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
  bool ok = false;
  if (mapped) {
    // Resized only once the mapping has worked, so `out` is untouched on failure.
    out.resize(bytes);
    std::memcpy(out.data(), mapped, bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    flipRows(out.data(), width_, height_);
    ok = true;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  pending_ = false;
  fence_ = Fence();
  return ok;
}

}  // namespace qv::gfx

namespace qv::gfx {

// ---- Regions into one pack buffer ----

RegionReadback::~RegionReadback() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

bool RegionReadback::begin(std::size_t bytes) {
  // Runs before the size check, so even a refused begin drops the earlier batch.
  cancel();
  if (bytes == 0) return false;
  if (!buffer_) glGenBuffers(1, &buffer_);
  if (!buffer_) return false;
  if (bytes > capacity_) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    capacity_ = bytes;
  }
  // The limit for this batch, which can be below capacity_: a begin of 1000 after one of 4000
  // keeps the larger storage but refuses copies past byte 1000.
  size_ = bytes;
  open_ = true;
  return true;
}

bool RegionReadback::copy(const Image& image, int x, int y, int width, int height,
                          std::size_t offset) {
  if (!open_ || !image.framebuffer() || width < 1 || height < 1 || x < 0 || y < 0 ||
      x + width > image.width() || y + height > image.height())
    return false;
  const auto texel = static_cast<std::size_t>(texelBytes(image.format()));
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * texel;
  // Written without offset + bytes, which could wrap. In a batch of 1024 bytes, offset 1000 leaves
  // 24, so a copy of 32 is refused. Overlap between regions is not checked.
  if (offset > size_ || bytes > size_ - offset) return false;
  const bool isFloat = isFloatFormat(image.format());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, image.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, isFloat ? GL_RGBA : readFormat(image.format()),
               isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return true;
}

bool RegionReadback::finish() {
  if (!open_) return false;
  open_ = false;
  fence_ = Fence::insert();
  // Sends the copies and the fence off now, so they progress even if the caller polls much later.
  glFlush();
  pending_ = fence_.valid();
  return pending_;
}

bool RegionReadback::ready() {
  return pending_ && fence_.signaled();
}

bool RegionReadback::take(void* out, std::size_t bytes) {
  if (!ready()) return false;
  // From here the batch is over whatever follows, including a request for 0 bytes.
  pending_ = false;
  fence_ = Fence();
  if (bytes > size_) bytes = size_;
  if (bytes == 0) return true;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  const void* mapped =
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
  bool ok = false;
  if (mapped) {
    std::memcpy(out, mapped, bytes);
    // GL returns false if the buffer's contents were lost while mapped; `out` has been written by
    // then but must not be used.
    ok = glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return ok;
}

// Copies already queued still run on the GPU; only their result is given up. The buffer and its
// capacity stay for the next begin.
void RegionReadback::cancel() {
  open_ = false;
  pending_ = false;
  fence_ = Fence();
}

}  // namespace qv::gfx
