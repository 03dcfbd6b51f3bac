// One compiled effect program on the main-thread device and the shader a
// view draws it with. A program body is a GLSL 330 fragment function in its
// asset file; the loader puts a fixed prelude in front (uniform layout,
// samplers, output, position) and draws it into a kit target of the layer's
// size, read back premultiplied into a QImage.
#pragma once

#include <QImage>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game_fx/fx_descriptor.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::gfx {
class Device;
}

namespace qv::fx {

class FxAtlas;

class FxProgram {
 public:
  ~FxProgram();
  FxProgram(const FxProgram&) = delete;
  FxProgram& operator=(const FxProgram&) = delete;

  // The prelude for a descriptor's layout, then the body; null with the
  // compiler's message in `error`.
  static std::shared_ptr<FxProgram> compile(gfx::Device& device, const FxAtlas* atlas,
                                            const FxDescriptor& descriptor, std::string_view body,
                                            std::string& error);
  static std::string prelude(const FxDescriptor& descriptor);

  // Draws the block's uniforms over a width × height target and reads the
  // premultiplied pixels into `out` (reused when it has that size). False
  // when the device cannot draw.
  bool render(const FxUniformBlock& uniforms, int width, int height, QImage& out);

 private:
  struct Gl;
  explicit FxProgram(std::unique_ptr<Gl> gl);
  std::unique_ptr<Gl> gl_;
};

using FxProgramRef = std::shared_ptr<FxProgram>;

// A view's handle on a program: the uniform storage the writer fills, and
// the picture of the last render.
class FxShader final : public FxUniformBlock {
 public:
  explicit FxShader(FxProgramRef program) : program_(std::move(program)) {}
  const FxProgramRef& program() const noexcept { return program_; }
  // Renders into the shader's own picture and answers it (null on failure).
  const QImage* render(int width, int height);

 private:
  FxProgramRef program_;
  QImage picture_;
};

}  // namespace qv::fx
