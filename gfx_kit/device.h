// A GL device: one OpenGL 3.3 core context over EGL, current on the thread
// that created it (or last called makeCurrent). A device serves that one
// thread; every object made with it, and every pass and draw, belongs to
// that thread too. No GL header leaks out of the kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::gfx {

class Attachments;
class Buffer;
class Image;
class Pipeline;
class Sampler;

// bgra8 is stored as RGBA8; its uploads and reads take bytes in BGRA order.
enum class PixelFormat : std::uint8_t { rgba8, bgra8, rgba16f, rgba32f };
inline constexpr int kPixelFormatCount = 4;

inline bool isFloatFormat(PixelFormat format) {
  return format == PixelFormat::rgba16f || format == PixelFormat::rgba32f;
}
// Bytes of one texel as uploads and reads hand them: floats for the float
// formats, bytes otherwise.
inline int texelBytes(PixelFormat format) {
  return isFloatFormat(format) ? 16 : 4;
}

// Where the context comes from, in the order a device tries them by default.
enum class Platform : std::uint8_t {
  surfacelessMesa,  // EGL_MESA_platform_surfaceless: no display at all
  softwareDevice,   // EGL_EXT_platform_device, the device Mesa marks as software
  pbuffer,          // the default display with a 1 × 1 pbuffer
};
const char* platformName(Platform platform);

enum class LogLevel : std::uint32_t { error = 0, warning = 1, info = 2 };
using LogCallback = std::function<void(LogLevel, std::string_view message)>;

struct DeviceOptions {
  LogCallback log;
  std::vector<Platform> platforms = {Platform::surfacelessMesa, Platform::softwareDevice,
                                     Platform::pbuffer};
  // The driver's KHR_debug messages (errors and warnings) go to the log.
  bool debugOutput = true;
};

// Gives back this process's pages of the shader compiler's code (the
// LLVM library Mesa compiles shaders with): touched while shaders compile,
// they would stay resident for the process's life although a settled stage
// compiles nothing. A later compile reads them again from the page cache.
// Returns the bytes of the mappings given back (mapped, not resident).
std::size_t releaseCompilerCode();

struct FormatCaps {
  bool sampled = false;
  bool renderable = false;  // a float target also keeps values outside 0..1
  bool filterable = false;
};

enum class ObjectKind : std::uint8_t {
  buffer,
  program,
  texture,
  framebuffer,
  sampler,
  vertexArray
};

enum class LoadAction : std::uint8_t { clear, dontCare, load };
struct PassAction {
  LoadAction load = LoadAction::clear;
  float clear[4] = {0, 0, 0, 0};
};

inline constexpr int kMaxVertexBuffers = 4;
inline constexpr int kMaxTextures = 4;
inline constexpr int kMaxUniformSlots = 4;
inline constexpr int kMaxColorTargets = 3;

// What a draw reads: vertex buffers by pipeline slot, textures by unit.
struct Bindings {
  const Buffer* vertexBuffers[kMaxVertexBuffers] = {};
  std::size_t vertexOffsets[kMaxVertexBuffers] = {};
  struct Texture {
    const Image* image = nullptr;
    const Sampler* sampler = nullptr;
  };
  Texture textures[kMaxTextures] = {};
};

class Device {
 public:
  // Null when no platform gives a 3.3 core context; the reasons are logged.
  // The context is current on the calling thread afterwards.
  static std::unique_ptr<Device> create(DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Platform platform() const;
  const std::string& renderer() const;  // GL_RENDERER
  // The driver rasterises on the processor (llvmpipe, softpipe, ...).
  bool software() const;
  // The largest image side the driver takes.
  int maxImageSize() const;
  bool makeCurrent();
  // The context is current on the calling thread.
  bool current() const;
  bool hasDebugLabels() const;  // KHR_debug
  // A context created with reset notification: lost() asks the driver.
  bool robust() const;
  bool lost();
  // From now on the device reports itself lost (tests of recovery paths).
  void fakeLoss();
  // Fences inserted on this device from now on never signal (tests of GPU
  // waits that give up); false goes back to real fences.
  void fakeStuckFences(bool stuck);
  bool stuckFences() const;
  FormatCaps formatCaps(PixelFormat format);

  void log(LogLevel level, std::string_view message) const;
  // Replaces where the kit's messages go; answers the previous callback.
  LogCallback setLog(LogCallback log);
  // A "qvv-…" style label on a GL object, when KHR_debug is there.
  void label(ObjectKind kind, std::uint32_t name, const char* text) const;

  // Passes. A pass draws into a kit image or into a framebuffer of the
  // caller's (its GL name); the viewport starts as the whole target.
  void beginPass(Image& target, const PassAction& action);
  void beginPass(std::uint32_t framebuffer, int width, int height, PixelFormat format,
                 const PassAction& action);
  // Draws into every image of the set at once (fragment outputs 0, 1, 2).
  void beginPass(Attachments& targets, const PassAction& action);
  // A pass that only clears the target.
  void clearPass(Image& target, const float colour[4]);
  void applyViewport(int x, int y, int width, int height, bool originTopLeft);
  void applyPipeline(const Pipeline& pipeline);
  void applyBindings(const Bindings& bindings);
  // A std140 block for the current pipeline's uniform slot.
  void applyUniforms(int slot, const void* data, std::size_t size);
  void draw(int baseVertex, int vertexCount, int instances = 1);
  void endPass();
  // Hands the frame's work to the driver (no wait).
  void commit();

  // Counters of the work handed over since creation.
  std::uint64_t drawCalls() const;
  std::uint64_t passes() const;

  struct Impl;  // the kit's own

 private:
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::gfx
