// Passes and draws of a device.
#include <string>

#include "gfx_kit/device_impl.h"
#include "gfx_kit/resources.h"

namespace qv::gfx {

namespace {

// A value outside the enum falls through the switch and blends as GL_ONE, so every path returns a
// factor GL accepts.
GLenum blendFactor(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::zero:
      return GL_ZERO;
    case BlendFactor::one:
      return GL_ONE;
    case BlendFactor::srcAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::oneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

// BGRA and RGBA targets differ only in how their bytes are read back.
bool sameTargetKind(PixelFormat a, PixelFormat b) {
  // rgba8 against bgra8 passes, while a float format matches only itself.
  if (isFloatFormat(a) || isFloatFormat(b)) return a == b;
  return true;
}

// Shared tail of the beginPass overloads, which check the target and set passUsable first. The
// size, format and target count kept here are what applyViewport and applyPipeline compare against
// later.
void beginFramebuffer(Device::Impl& d, GLuint framebuffer, int width, int height,
                      PixelFormat format, int targets, const PassAction& action) {
  d.inPass = true;
  d.passWidth = width;
  d.passHeight = height;
  d.passFormat = format;
  d.passTargets = targets;
  // Forgetting the pipeline makes each pass apply its own; until then applyBindings, applyUniforms
  // and draw return without doing anything.
  d.pipeline = nullptr;
  d.bindingsUsable = false;
  ++d.passCount;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  if (action.load == LoadAction::clear) {
    // glClear obeys the scissor box and the colour mask but not the viewport, so both are reset or
    // parts of the target could keep old pixels.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(action.clear[0], action.clear[1], action.clear[2], action.clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

}  // namespace

// A pass still open is ended first, so passes never nest. A bad target still opens a pass, marked
// unusable: applyPipeline then refuses every pipeline, draws are skipped, and the caller's endPass
// stays balanced.
void Device::beginPass(Image& target, const PassAction& action) {
  Impl& d = *impl_;
  if (d.inPass) endPass();
  if (!target.valid() || target.framebuffer() == 0) {
    log(LogLevel::error, "pass into an image that is not a render target");
    d.inPass = true;
    d.passUsable = false;
    return;
  }
  d.passUsable = true;
  beginFramebuffer(d, target.framebuffer(), target.width(), target.height(), target.format(), 1,
                   action);
}

// Works like the single image overload, but passes on the set's count, which a pipeline's
// colorTargets must equal.
void Device::beginPass(Attachments& targets, const PassAction& action) {
  Impl& d = *impl_;
  if (d.inPass) endPass();
  if (!targets.valid()) {
    log(LogLevel::error, "pass into an attachment set that is not valid");
    d.inPass = true;
    d.passUsable = false;
    return;
  }
  d.passUsable = true;
  beginFramebuffer(d, targets.framebuffer(), targets.width(), targets.height(), targets.format(),
                   targets.count(), action);
}

// The clear happens in beginPass, so no draw is needed. Any pass the caller had open is ended by
// this and is not resumed.
void Device::clearPass(Image& target, const float colour[4]) {
  PassAction action;
  action.load = LoadAction::clear;
  for (int i = 0; i < 4; ++i) action.clear[i] = colour[i];
  beginPass(target, action);
  endPass();
}

// For a framebuffer known only by its GL name, so size and format are taken on the caller's word.
// Name 0, the default framebuffer, is accepted here, unlike in the image overload.
void Device::beginPass(std::uint32_t framebuffer, int width, int height, PixelFormat format,
                       const PassAction& action) {
  Impl& d = *impl_;
  if (d.inPass) endPass();
  if (width < 1 || height < 1) {
    log(LogLevel::error, "pass into a framebuffer without size");
    d.inPass = true;
    d.passUsable = false;
    return;
  }
  d.passUsable = true;
  beginFramebuffer(d, framebuffer, width, height, format, 1, action);
}

// GL measures y from the bottom edge. With originTopLeft in a pass 100 high, y 10 and height 20
// give 100 - (10 + 20) = 70. The setting lasts until the next call or the next usable pass, which
// resets it to the full target.
void Device::applyViewport(int x, int y, int width, int height, bool originTopLeft) {
  Impl& d = *impl_;
  if (!d.inPass || !d.passUsable) return;
  glViewport(x, originTopLeft ? d.passHeight - (y + height) : y, width, height);
}

void Device::applyPipeline(const Pipeline& pipeline) {
  Impl& d = *impl_;
  // Cleared before any check, so a refused pipeline leaves none applied and later draws are
  // skipped instead of running with the previous one.
  d.pipeline = nullptr;
  d.bindingsUsable = false;
  if (!d.inPass || !d.passUsable) return;
  if (!pipeline.valid()) return;
  if (!sameTargetKind(pipeline.colorFormat(), d.passFormat)) {
    log(LogLevel::error, "pipeline and pass differ in colour format");
    return;
  }
  if (pipeline.colorTargets() != d.passTargets) {
    log(LogLevel::error, "pipeline and pass differ in colour targets");
    return;
  }
  glUseProgram(pipeline.program_);
  glBindVertexArray(pipeline.vertexArray_);
  // A point is as wide as the vertex stage says, not glPointSize.
  if (pipeline.primitive_ == Primitive::points) glEnable(GL_PROGRAM_POINT_SIZE);
  if (pipeline.blend_.enabled) {
    glEnable(GL_BLEND);
    glBlendFuncSeparate(
        blendFactor(pipeline.blend_.srcColor), blendFactor(pipeline.blend_.dstColor),
        blendFactor(pipeline.blend_.srcAlpha), blendFactor(pipeline.blend_.dstAlpha));
  } else {
    // Blending is context state, not part of the vertex array or program, so an opaque pipeline
    // has to switch off what an earlier one enabled.
    glDisable(GL_BLEND);
  }
  // Only the address is kept: the pipeline must stay alive and in place until another is applied
  // or the pass ends.
  d.pipeline = &pipeline;
  // A pipeline without attributes draws from the vertex index alone.
  d.bindingsUsable = pipeline.attributes_.empty();
}

// Must follow applyPipeline, whose vertex array is the one bound here and receives the attribute
// pointers. One missing or invalid vertex buffer blocks draws until a later call succeeds.
void Device::applyBindings(const Bindings& bindings) {
  Impl& d = *impl_;
  if (!d.pipeline) return;
  const Pipeline& p = *d.pipeline;
  d.bindingsUsable = true;
  for (const VertexAttribute& a : p.attributes_) {
    const auto slot = static_cast<std::size_t>(a.buffer);
    const Buffer* buffer = bindings.vertexBuffers[slot];
    if (!buffer || !buffer->valid()) {
      log(LogLevel::error, "draw without its vertex buffer");
      d.bindingsUsable = false;
      return;
    }
    // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment,
    // so the bind has to come first for each attribute.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->name());
    // The offset of the binding and that of the attribute add up: a binding at byte 256 with an
    // attribute at byte 12 reads from byte 268.
    const std::size_t offset = bindings.vertexOffsets[slot] + static_cast<std::size_t>(a.offset);
    glVertexAttribPointer(static_cast<GLuint>(a.location), a.components, GL_FLOAT, GL_FALSE,
                          p.buffers_[slot].stride, reinterpret_cast<const void*>(offset));
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int unit = 0; unit < kMaxTextures; ++unit) {
    const Bindings::Texture& t = bindings.textures[unit];
    // A unit without an image is left alone, so it keeps the texture and sampler bound to it
    // before.
    if (!t.image) continue;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, t.image->texture());
    // Sampler 0 unbinds any sampler object, and the texture's own filter and wrap settings apply.
    glBindSampler(static_cast<GLuint>(unit), t.sampler ? t.sampler->name() : 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

void Device::applyUniforms(int slot, const void* data, std::size_t size) {
  Impl& d = *impl_;
  if (!d.pipeline || slot < 0 || slot >= kMaxUniformSlots || !data || size == 0) return;
  const GLuint buffer = d.uniformBuffers[slot];
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  // New storage each time: a draw still reading the old block is not waited for.
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_STREAM_DRAW);
  // Attaches the whole buffer to the indexed binding point that shader blocks read from; the plain
  // bind above only selects it for the upload.
  glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(slot), buffer);
}

void Device::draw(int baseVertex, int vertexCount, int instances) {
  Impl& d = *impl_;
  if (!d.pipeline || !d.bindingsUsable || vertexCount <= 0 || instances <= 0) return;
  const Primitive primitive = d.pipeline->primitive_;
  const GLenum mode = primitive == Primitive::triangleStrip ? GL_TRIANGLE_STRIP
                      : primitive == Primitive::points      ? GL_POINTS
                                                            : GL_TRIANGLES;
  // In the shader gl_VertexID starts at baseVertex, not at 0, which matters to pipelines that draw
  // without attributes.
  glDrawArraysInstanced(mode, baseVertex, vertexCount, instances);
  ++d.drawCalls;
}

// Does nothing outside a pass. Also closes passes that were refused, and returns the context to no
// program, no vertex array, no blending and framebuffer 0.
void Device::endPass() {
  Impl& d = *impl_;
  if (!d.inPass) return;
  d.inPass = false;
  d.passUsable = false;
  d.pipeline = nullptr;
  d.bindingsUsable = false;
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Device::commit() {
  if (impl_->inPass) endPass();
  // Hands the queued commands to the driver without waiting for them to finish.
  glFlush();
}

}  // namespace qv::gfx
