/*
 * Turns plain descriptions into GL objects and deletes those objects when their owner goes. A
 * description found bad is logged through the device and leaves the object's name at 0, which is
 * what valid() tests. Moves exchange the name with 0, so one object at a time owns it and deletes
 * it. A Pipeline is built from a valid Program and copies its name without owning it. GL calls act
 * on the context current on the calling thread, so that has to be the one the object was made in.
 */
#include "gfx_kit/resources.h"

#include <string>

#include "gfx_kit/gl_api.h"

namespace qv::gfx {

namespace {

// One line: the driver's info log with its line breaks folded.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing line breaks and spaces are gone by now, so no separator ends the line: "a\nb\n" comes
  // out as "a | b".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out += c;
    }
  }
  return out;
}

// The length GL reports counts the closing NUL, so the text is sized to hold it and that last
// character is dropped afterwards. A length of 0 gives an empty string.
std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetProgramInfoLog(program, length, nullptr, text.data());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Returns a shader the caller must delete, or 0 with `error` set to the stage and the driver's
// log. The length is passed along because a string_view need not end in a NUL.
GLuint compile(GLenum stage, std::string_view source, std::string& error) {
  const GLuint shader = glCreateShader(stage);
  const GLchar* text = source.data();
  const auto length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    error = (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + shaderLog(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Describes the texels in the caller's memory, not the storage on the GPU, which internalFormat()
// picks. So rgba16f data arrives as 16 bytes a texel although a stored texel takes 8.
void uploadFormat(PixelFormat format, GLenum& pixelFormat, GLenum& type) {
  switch (format) {
    case PixelFormat::rgba8:
      pixelFormat = GL_RGBA;
      type = GL_UNSIGNED_BYTE;
      return;
    case PixelFormat::bgra8:
      pixelFormat = GL_BGRA;
      type = GL_UNSIGNED_BYTE;
      return;
    case PixelFormat::rgba16f:
      // Four floats a texel; the driver packs them into halves.
      pixelFormat = GL_RGBA;
      type = GL_FLOAT;
      return;
  }
}

}  // namespace

// ---- Program ----

Program::Program(Device& device, const ProgramDesc& desc) {
  std::string error;
  const GLuint vertex = compile(GL_VERTEX_SHADER, desc.vertexSource, error);
  // The fragment stage is tried only after the vertex stage compiled, so `error` holds one stage's
  // log and a failure leaves at most the vertex shader to delete.
  const GLuint fragment = vertex ? compile(GL_FRAGMENT_SHADER, desc.fragmentSource, error) : 0;
  const std::string name = desc.label ? desc.label : "program";
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    device.log(LogLevel::error, oneLine(name + " does not compile: " + error));
    return;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // The linked program keeps its own executable. Detaching first lets the deletes take effect at
  // once; a shader still attached would live on until the program is deleted.
  glDetachShader(program, vertex);
  glDetachShader(program, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    device.log(LogLevel::error, oneLine(name + " does not link: " + programLog(program)));
    glDeleteProgram(program);
    return;
  }
  for (const auto& [block, slot] : desc.uniformBlocks) {
    const GLuint index = glGetUniformBlockIndex(program, block.c_str());
    // A block the compiler dropped as unused needs no slot.
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, static_cast<GLuint>(slot));
  }
  // glUniform1i writes to the program in use, so this one is made current for a moment and the
  // previous one put back. The units are state of the program, so setting them once is enough.
  if (!desc.textures.empty()) {
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    for (const auto& [sampler, unit] : desc.textures) {
      const GLint location = glGetUniformLocation(program, sampler.c_str());
      if (location >= 0) glUniform1i(location, unit);
    }
    glUseProgram(static_cast<GLuint>(previous));
  }
  name_ = program;
  device.label(ObjectKind::program, name_, desc.label);
}

Program::~Program() {
  reset();
}

Program::Program(Program&& other) noexcept : name_(std::exchange(other.name_, 0)) {}

// Without the self check, reset() would delete the very name about to be taken over; the other
// move assignments here follow the same pattern.
Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    reset();
    name_ = std::exchange(other.name_, 0);
  }
  return *this;
}

void Program::reset() {
  if (name_) glDeleteProgram(name_);
  name_ = 0;
}

// ---- Pipeline ----

Pipeline::Pipeline(Device& device, const PipelineDesc& desc) {
  if (!desc.program || !desc.program->valid()) {
    device.log(LogLevel::error,
               std::string(desc.label ? desc.label : "pipeline") + " has no valid program");
    return;
  }
  // Attributes are checked before anything is created, so a refusal leaves both names at 0. With
  // one layout in desc.buffers, buffer 0 passes and buffer 1 is refused; unchecked, it would index
  // past the vector below.
  for (const VertexAttribute& a : desc.attributes) {
    if (a.buffer < 0 || a.buffer >= static_cast<int>(desc.buffers.size()) ||
        a.buffer >= kMaxVertexBuffers || a.components < 1 || a.components > 4) {
      device.log(LogLevel::error,
                 std::string(desc.label ? desc.label : "pipeline") + " has a bad attribute");
      return;
    }
  }
  glGenVertexArrays(1, &vertexArray_);
  glBindVertexArray(vertexArray_);
  for (const VertexAttribute& a : desc.attributes) {
    const auto location = static_cast<GLuint>(a.location);
    glEnableVertexAttribArray(location);
    // perInstance turns into a divisor of 1, which moves the attribute on once per instance; 0
    // moves it on per vertex.
    glVertexAttribDivisor(location, desc.buffers[static_cast<std::size_t>(a.buffer)].perInstance);
  }
  glBindVertexArray(0);
  // A copied name: the Program has to outlive the drawing done with this pipeline. The layouts and
  // attributes are kept because no vertex buffer is known yet, so no attribute pointers were set
  // in the vertex array.
  program_ = desc.program->name();
  buffers_ = desc.buffers;
  attributes_ = desc.attributes;
  primitive_ = desc.primitive;
  colorFormat_ = desc.colorFormat;
  blend_ = desc.blend;
  device.label(ObjectKind::vertexArray, vertexArray_, desc.label);
}

Pipeline::~Pipeline() {
  reset();
}

Pipeline::Pipeline(Pipeline&& other) noexcept
    : program_(std::exchange(other.program_, 0)),
      vertexArray_(std::exchange(other.vertexArray_, 0)),
      buffers_(std::move(other.buffers_)),
      attributes_(std::move(other.attributes_)),
      primitive_(other.primitive_),
      colorFormat_(other.colorFormat_),
      blend_(other.blend_) {}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
  if (this != &other) {
    reset();
    program_ = std::exchange(other.program_, 0);
    vertexArray_ = std::exchange(other.vertexArray_, 0);
    buffers_ = std::move(other.buffers_);
    attributes_ = std::move(other.attributes_);
    primitive_ = other.primitive_;
    colorFormat_ = other.colorFormat_;
    blend_ = other.blend_;
  }
  return *this;
}

void Pipeline::reset() {
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  vertexArray_ = 0;
  program_ = 0;
}

// ---- Image ----

Image::Image(Device& device, const ImageDesc& desc) {
  if (desc.width < 1 || desc.height < 1) {
    device.log(LogLevel::error, std::string(desc.label ? desc.label : "image") + " has no size");
    return;
  }
  GLenum pixelFormat = GL_RGBA;
  GLenum type = GL_UNSIGNED_BYTE;
  uploadFormat(desc.format, pixelFormat, type);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed. An alignment of 8 left by other code would make GL read a 3-pixel
  // rgba8 row of 12 bytes as 16 and shift each later row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(desc.format)), desc.width,
               desc.height, 0, pixelFormat, type, desc.data);
  glBindTexture(GL_TEXTURE_2D, 0);
  width_ = desc.width;
  height_ = desc.height;
  format_ = desc.format;
  device.label(ObjectKind::texture, texture_, desc.label);
  if (desc.renderTarget) {
    glGenFramebuffers(1, &framebuffer_);
    // The current binding is put back after the check, so making an image does not redirect
    // drawing already under way.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) {
      device.log(LogLevel::error,
                 std::string(desc.label ? desc.label : "image") + " cannot be rendered to");
      glDeleteFramebuffers(1, &framebuffer_);
      framebuffer_ = 0;
    } else {
      device.label(ObjectKind::framebuffer, framebuffer_, desc.label);
    }
  }
}

Image::~Image() {
  reset();
}

Image::Image(Image&& other) noexcept
    : texture_(std::exchange(other.texture_, 0)),
      framebuffer_(std::exchange(other.framebuffer_, 0)),
      width_(other.width_),
      height_(other.height_),
      format_(other.format_) {}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    reset();
    texture_ = std::exchange(other.texture_, 0);
    framebuffer_ = std::exchange(other.framebuffer_, 0);
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
  }
  return *this;
}

// Needs width × height texels in the layout uploadFormat() gives: 4 × 4 rgba16f reads 4 × 4 × 16 =
// 256 bytes. Null data or an image without a texture is ignored. The storage stays and only its
// contents change, so a framebuffer remains attached.
void Image::update(const void* data) {
  if (!texture_ || !data) return;
  GLenum pixelFormat = GL_RGBA;
  GLenum type = GL_UNSIGNED_BYTE;
  uploadFormat(format_, pixelFormat, type);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, pixelFormat, type, data);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Image::reset() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (texture_) glDeleteTextures(1, &texture_);
  framebuffer_ = 0;
  texture_ = 0;
}

// ---- Sampler ----

Sampler::Sampler(Device& device, Filter filter, const char* label) {
  // While bound to a texture unit, a sampler object's settings take the place of the filters and
  // wrap modes set in the Image constructor.
  glGenSamplers(1, &name_);
  const GLint mode = filter == Filter::linear ? GL_LINEAR : GL_NEAREST;
  glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, mode);
  glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, mode);
  glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  device.label(ObjectKind::sampler, name_, label);
}

Sampler::~Sampler() {
  reset();
}

Sampler::Sampler(Sampler&& other) noexcept : name_(std::exchange(other.name_, 0)) {}

Sampler& Sampler::operator=(Sampler&& other) noexcept {
  if (this != &other) {
    reset();
    name_ = std::exchange(other.name_, 0);
  }
  return *this;
}

void Sampler::reset() {
  if (name_) glDeleteSamplers(1, &name_);
  name_ = 0;
}

// ---- Buffer ----

Buffer::Buffer(Device& device, const BufferDesc& desc) {
  if (desc.size == 0) {
    device.log(LogLevel::error, std::string(desc.label ? desc.label : "buffer") + " has no size");
    return;
  }
  glGenBuffers(1, &name_);
  glBindBuffer(GL_ARRAY_BUFFER, name_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(desc.size), desc.data,
               desc.usage == BufferUsage::stream ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  size_ = desc.size;
  usage_ = desc.usage;
  device.label(ObjectKind::buffer, name_, desc.label);
}

Buffer::~Buffer() {
  reset();
}

Buffer::Buffer(Buffer&& other) noexcept
    : name_(std::exchange(other.name_, 0)),
      size_(other.size_),
      usage_(other.usage_),
      updates_(other.updates_) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    name_ = std::exchange(other.name_, 0);
    size_ = other.size_;
    usage_ = other.usage_;
    updates_ = other.updates_;
  }
  return *this;
}

void Buffer::update(const void* data, std::size_t bytes) {
  if (!name_ || !data) return;
  // Of 100 bytes for a 64-byte buffer, the first 64 are copied and the rest dropped, with an error
  // logged when a device is current.
  if (bytes > size_) {
    if (Device* device = currentDevice()) {
      device->log(LogLevel::error, "buffer update larger than the buffer; cut to its size");
    }
    bytes = size_;
  }
  glBindBuffer(GL_ARRAY_BUFFER, name_);
  if (usage_ == BufferUsage::stream) {
    // New storage of the same size lets the driver keep the old one for draws still reading it.
    // After a short update the bytes past `bytes` are therefore undefined, whereas a static buffer
    // keeps its old ones.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size_), nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  ++updates_;
}

void Buffer::reset() {
  if (name_) glDeleteBuffers(1, &name_);
  name_ = 0;
}

}  // namespace qv::gfx
