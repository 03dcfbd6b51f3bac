// Kit objects: programs from GLSL text, pipelines, images, samplers and
// vertex buffers. Each owns its GL names and frees them when destroyed,
// which must happen on the device's thread while the device lives. An
// object that failed to build is invalid; using it draws nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx_kit/device.h"

namespace qv::gfx {

struct ProgramDesc {
  std::string_view vertexSource;
  std::string_view fragmentSource;
  const char* label = nullptr;
  // std140 blocks by name and the uniform slot each reads.
  std::vector<std::pair<std::string, int>> uniformBlocks;
  // Samplers by name and the texture unit each reads.
  std::vector<std::pair<std::string, int>> textures;
};

class Program {
 public:
  Program() = default;
  // Compile and link errors go to the device's log as one line each; the
  // program is then invalid.
  Program(Device& device, const ProgramDesc& desc);
  ~Program();
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;

  bool valid() const { return name_ != 0; }
  std::uint32_t name() const { return name_; }
  // Bytes of a std140 block as the driver laid it out; -1 when the program
  // has no such (active) block.
  int blockSize(const char* block) const;

 private:
  void reset();
  std::uint32_t name_ = 0;
};

// Points are squares of the vertex stage's gl_PointSize pixels.
enum class Primitive : std::uint8_t { triangles, triangleStrip, points };
enum class BlendFactor : std::uint8_t { zero, one, srcAlpha, oneMinusSrcAlpha };

struct BlendState {
  bool enabled = false;
  BlendFactor srcColor = BlendFactor::one;
  BlendFactor dstColor = BlendFactor::zero;
  BlendFactor srcAlpha = BlendFactor::one;
  BlendFactor dstAlpha = BlendFactor::zero;
};

struct VertexBufferLayout {
  int stride = 0;  // bytes
  bool perInstance = false;
};

// A float attribute of 1 to 4 components at a shader location.
struct VertexAttribute {
  int location = 0;
  int buffer = 0;  // index into the layouts
  int offset = 0;  // bytes
  int components = 4;
};

struct PipelineDesc {
  const Program* program = nullptr;
  std::vector<VertexBufferLayout> buffers;
  std::vector<VertexAttribute> attributes;
  Primitive primitive = Primitive::triangles;
  PixelFormat colorFormat = PixelFormat::rgba8;
  // Colour targets written (fragment outputs at locations 0..n-1), drawn
  // through an Attachments set when more than one.
  int colorTargets = 1;
  BlendState blend;
  const char* label = nullptr;
};

class Pipeline {
 public:
  Pipeline() = default;
  Pipeline(Device& device, const PipelineDesc& desc);
  ~Pipeline();
  Pipeline(Pipeline&& other) noexcept;
  Pipeline& operator=(Pipeline&& other) noexcept;

  bool valid() const { return program_ != 0 && vertexArray_ != 0; }
  PixelFormat colorFormat() const { return colorFormat_; }
  int colorTargets() const { return colorTargets_; }

 private:
  friend class Device;
  void reset();
  std::uint32_t program_ = 0;  // not owned
  std::uint32_t vertexArray_ = 0;
  std::vector<VertexBufferLayout> buffers_;
  std::vector<VertexAttribute> attributes_;
  Primitive primitive_ = Primitive::triangles;
  PixelFormat colorFormat_ = PixelFormat::rgba8;
  int colorTargets_ = 1;
  BlendState blend_;
};

struct ImageDesc {
  int width = 1;
  int height = 1;
  PixelFormat format = PixelFormat::rgba8;
  bool renderTarget = false;
  bool updatable = false;
  // Rows bottom first (GL's order), tightly packed; null leaves it zeroed.
  const void* data = nullptr;
  const char* label = nullptr;
};

// An image whose size the driver refuses (above maxImageSize) or whose
// storage it cannot allocate is invalid.
class Image {
 public:
  Image() = default;
  Image(Device& device, const ImageDesc& desc);
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;

  bool valid() const { return texture_ != 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  std::uint32_t texture() const { return texture_; }
  // 0 unless made as a render target.
  std::uint32_t framebuffer() const { return framebuffer_; }
  // Replaces every texel; rows bottom first.
  void update(const void* data);

 private:
  void reset();
  std::uint32_t texture_ = 0;
  std::uint32_t framebuffer_ = 0;
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::rgba8;
};

// Up to kMaxColorTargets render-target images of one size and one format
// kind, drawn in one pass: fragment output i lands in image i. The images
// must outlive the set.
class Attachments {
 public:
  Attachments() = default;
  Attachments(Device& device, const std::vector<const Image*>& images, const char* label = nullptr);
  ~Attachments();
  Attachments(Attachments&& other) noexcept;
  Attachments& operator=(Attachments&& other) noexcept;

  bool valid() const { return framebuffer_ != 0; }
  std::uint32_t framebuffer() const { return framebuffer_; }
  int count() const { return count_; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }

 private:
  void reset();
  std::uint32_t framebuffer_ = 0;
  int count_ = 0;
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::rgba8;
};

enum class Filter : std::uint8_t { linear, nearest };

class Sampler {
 public:
  Sampler() = default;
  // Clamped to the edge both ways.
  Sampler(Device& device, Filter filter, const char* label = nullptr);
  ~Sampler();
  Sampler(Sampler&& other) noexcept;
  Sampler& operator=(Sampler&& other) noexcept;

  bool valid() const { return name_ != 0; }
  std::uint32_t name() const { return name_; }

 private:
  void reset();
  std::uint32_t name_ = 0;
};

enum class BufferUsage : std::uint8_t { staticDraw, stream };

struct BufferDesc {
  std::size_t size = 0;
  BufferUsage usage = BufferUsage::staticDraw;
  const void* data = nullptr;
  const char* label = nullptr;
};

class Buffer {
 public:
  Buffer() = default;
  Buffer(Device& device, const BufferDesc& desc);
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;

  bool valid() const { return name_ != 0; }
  std::uint32_t name() const { return name_; }
  std::size_t size() const { return size_; }
  // A stream buffer takes new contents (at most its size) each frame; the
  // old storage is orphaned so a draw still reading it is not waited for.
  void update(const void* data, std::size_t bytes);
  std::uint64_t updates() const { return updates_; }

 private:
  void reset();
  std::uint32_t name_ = 0;
  std::size_t size_ = 0;
  BufferUsage usage_ = BufferUsage::staticDraw;
  std::uint64_t updates_ = 0;
};

}  // namespace qv::gfx
