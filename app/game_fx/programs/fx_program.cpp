/*
 * Compiles an effect body behind a generated prelude, draws it into an offscreen target and copies
 * the pixels to a QImage. compile links the joined source with one fixed vertex shader and makes
 * the pipeline; render binds textures, uploads the uniform block, draws and reads back. The
 * prelude's offsets mirror the order in which FxUniformWriter fills the block, so the two must
 * change together. Render targets and the readback buffer are one static shared by the programs
 * without a lock, so renders must not run concurrently.
 */
#include "game_fx/programs/fx_program.h"

#include <cstring>
#include <vector>

#include "game_fx/programs/fx_atlas.h"
#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"

namespace qv::fx {

namespace {

// Covers the target with one triangle and no vertex buffer: ids 0, 1 and 2 give (-1, -1), (3, -1)
// and (-1, 3), and clipping removes the excess.
constexpr const char* kFullLayerVertex = R"(#version 330 core
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
})";

// The 128 vec4s are the 512 floats of kFxUniformCapacity. fxF(i) reads component i & 3 of vec4 i
// >> 2, so fxParam(0) is float 16, fxU[4].x. Slots follow the padded parameters: with FX_PARAMS 8
// and stride 2, slot 1 starts at fxU[6 + 2]. At stride 1 fxSlotMore(j) would read slot j + 1. main
// flips y to run down and caps rgb at alpha, which premultiplied colour requires. The closing
// #line makes compiler messages count from the body's first line.
constexpr const char* kPreludeBody = R"(
layout(std140) uniform FxBlock { vec4 fxU[128]; };
uniform sampler2D fxSampler0;
uniform sampler2D fxSampler1;
out vec4 fxColor;
// Logical pixels of the drawn area, y down.
vec2 fxPos;
#define fxSize (fxU[0].xy)
#define fxTime (fxU[0].z)
#define fxSeed (fxU[0].w)
#define fxIntensity (fxU[1].x)
#define fxQuality (fxU[1].y)
#define fxReduced (fxU[1].z)
#define fxFlashCap (fxU[1].w)
#define fxPrimary (fxU[2].rgb)
#define fxLight (fxU[2].w)
#define fxSecondary (fxU[3].rgb)
float fxF(int i) { return fxU[i >> 2][i & 3]; }
float fxParam(int i) { return fxF(16 + i); }
vec4 fxSlot(int j) { return fxU[(16 + FX_PARAMS) / 4 + j * FX_SLOT_STRIDE]; }
vec4 fxSlotMore(int j) { return fxU[(16 + FX_PARAMS) / 4 + j * FX_SLOT_STRIDE + 1]; }
float fxHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float fxNoise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(fxHash(i), fxHash(i + vec2(1, 0)), u.x),
             mix(fxHash(i + vec2(0, 1)), fxHash(i + vec2(1, 1)), u.x), u.y);
}
float fxFbm(vec2 p, int octaves) {
  float sum = 0.0, amp = 0.5;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * fxNoise(p);
    p = p * 2.03 + vec2(17.1, 9.2);
    amp *= 0.5;
  }
  return sum;
}
vec3 fxHue(float h) { return clamp(abs(fract(h + vec3(0.0, 2.0, 1.0) / 3.0) * 6.0 - 3.0) - 1.0, 0.0, 1.0); }
// The drawn area in units of its height, origin top left.
vec2 fxUnit(vec2 p) { return p / fxSize.y; }
// A slot's position in the same units.
vec2 fxSlotAt(vec4 slot) { return slot.xy * fxSize / fxSize.y; }
vec4 fxEffect(vec2 p);
void main() {
  fxPos = vec2(gl_FragCoord.x, fxU[0].y - gl_FragCoord.y);
  vec4 c = clamp(fxEffect(fxPos), 0.0, 1.0);
  c.rgb = min(c.rgb, vec3(c.a));
  fxColor = c;
}
#line 1
)";

// Render targets by size, shared by every program: a frame draws a few
// layer sizes, and each would otherwise keep a target per program.
struct Targets {
  // The device that the kept images were made on; get empties the list when asked for another.
  gfx::Device* device = nullptr;
  std::vector<std::unique_ptr<gfx::Image>> images;  // most recent first
  std::vector<std::uint8_t> pixels;

  // Answers a target of exactly w × h, or null when a new one is invalid. The list owns it, and a
  // later get may evict it, so use the pointer before asking again.
  gfx::Image* get(gfx::Device& d, int w, int h) {
    if (device != &d) {
      images.clear();
      device = &d;
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
      if (images[i]->width() == w && images[i]->height() == h) {
        // Moves the hit to the front and the ones before it back by one: A B C with a hit on C
        // becomes C A B.
        std::rotate(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(i),
                    images.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return images.front().get();
      }
    }
    auto image = std::make_unique<gfx::Image>(d, gfx::ImageDesc{.width = w,
                                                                .height = h,
                                                                .format = gfx::PixelFormat::bgra8,
                                                                .renderTarget = true,
                                                                .label = "fx-layer"});
    if (!image->valid()) return nullptr;
    images.insert(images.begin(), std::move(image));
    // A fifth size evicts the one used longest ago, never the new image, which is at the front.
    if (images.size() > 4) images.pop_back();
    return images.front().get();
  }
};

Targets& targets() {
  static Targets t;
  return t;
}

}  // namespace

// The pipeline is made from the address of program. On the heap that address holds while ownership
// moves into FxProgram, and the pipeline, declared last, is destroyed first. device and atlas are
// borrowed and must outlive their use in render.
struct FxProgram::Gl {
  gfx::Device* device = nullptr;
  const FxAtlas* atlas = nullptr;
  gfx::Program program;
  gfx::Pipeline pipeline;
};

FxProgram::FxProgram(std::unique_ptr<Gl> gl) : gl_(std::move(gl)) {}
FxProgram::~FxProgram() = default;

// GLSL wants #version ahead of everything else, and the defines must precede the shared code that
// uses them.
std::string FxProgram::prelude(const FxDescriptor& descriptor) {
  std::string text = "#version 330 core\n";
  // The padded count, so that slots start on a whole vec4: five declared parameters give 8.
  text +=
      "#define FX_PARAMS " + std::to_string(FxUniformWriter::paddedParamCount(descriptor)) + "\n";
  text += "#define FX_SLOTS " +
          std::to_string(descriptor.slotKind == FxSlotKind::none ? 0 : descriptor.slots) + "\n";
  // A slot takes one or two vec4s; a larger slotStride still gives 2.
  text += "#define FX_SLOT_STRIDE " + std::to_string(descriptor.slotStride > 1 ? 2 : 1) + "\n";
  text += kPreludeBody;
  return text;
}

std::shared_ptr<FxProgram> FxProgram::compile(gfx::Device& device, const FxAtlas* atlas,
                                              const FxDescriptor& descriptor, std::string_view body,
                                              std::string& error) {
  const std::string source = prelude(descriptor) + std::string(body);
  std::string messages;
  // Collects errors for this build only. The callback refers to the local messages, so the
  // previous one must be put back before any return.
  gfx::LogCallback previous =
      device.setLog([&messages](gfx::LogLevel level, std::string_view text) {
        if (level != gfx::LogLevel::error) return;
        if (!messages.empty()) messages += "; ";
        messages += text;
      });
  auto gl = std::make_unique<Gl>();
  gl->device = &device;
  gl->atlas = atlas;
  // These numbers are a contract with render: block binding 0 is where applyUniforms writes, and
  // sampler units 0 and 1 are the indices used in bindings.textures.
  gl->program = gfx::Program(device, {kFullLayerVertex,
                                      source,
                                      "fx-effect",
                                      {{"FxBlock", 0}},
                                      {{"fxSampler0", 0}, {"fxSampler1", 1}}});
  if (gl->program.valid()) {
    gl->pipeline = gfx::Pipeline(
        device,
        {.program = &gl->program, .colorFormat = gfx::PixelFormat::bgra8, .label = "fx-effect"});
  }
  device.setLog(std::move(previous));
  if (!gl->program.valid() || !gl->pipeline.valid()) {
    // Line breaks become spaces so that the error fits on one log line.
    for (char& c : messages) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    error = messages.empty() ? "the program did not build" : messages;
    return nullptr;
  }
  // The constructor is private, which make_shared could not call.
  return std::shared_ptr<FxProgram>(new FxProgram(std::move(gl)));
}

// The early returns come before out is touched, so a failed render leaves the earlier picture in
// place.
bool FxProgram::render(const FxUniformBlock& uniforms, int width, int height, QImage& out) {
  if (width <= 0 || height <= 0) return false;
  gfx::Device& device = *gl_->device;
  if (!device.current() && !device.makeCurrent()) return false;
  Targets& t = targets();
  gfx::Image* target = t.get(device, width, height);
  if (target == nullptr) return false;
  // The target may still hold another program's drawing, so it is cleared first.
  device.beginPass(*target, {gfx::LoadAction::clear});
  device.applyPipeline(gl_->pipeline);
  gfx::Bindings bindings;
  const FxSamplerUnits units = uniforms.samplerUnits();
  // A null or unbuilt atlas does not stop the draw; it goes on with no texture bound.
  if (gl_->atlas != nullptr && gl_->atlas->sampler() != nullptr) {
    if (units.atlas >= 0 && gl_->atlas->atlas() != nullptr) {
      bindings.textures[units.atlas] = {gl_->atlas->atlas(), gl_->atlas->sampler()};
    }
    if (units.ease >= 0 && gl_->atlas->ease() != nullptr) {
      bindings.textures[units.ease] = {gl_->atlas->ease(), gl_->atlas->sampler()};
    }
  }
  device.applyBindings(bindings);
  const std::span<const float> floats = uniforms.floats();
  // Uploads the whole array, not just used() floats, so anything past the last write keeps its
  // older value and still reaches the shader.
  device.applyUniforms(0, floats.data(), floats.size_bytes());
  device.draw(0, 3);
  device.endPass();
  if (!gfx::readPixels(*target, t.pixels)) return false;
  // BGRA bytes are the raster engine's own premultiplied format on this
  // little-endian target: compositing needs no conversion.
  if (out.width() != width || out.height() != height ||
      out.format() != QImage::Format_ARGB32_Premultiplied) {
    out = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  }
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // scanLine detaches an image that has copies, so a frame held elsewhere does not change under
    // its holder.
    std::memcpy(out.scanLine(y), t.pixels.data() + row * static_cast<std::size_t>(y), row);
  }
  return true;
}

// The answer points at a member: the next render overwrites it and it dies with the shader. An
// empty program_, as a failed load gives, also answers null.
const QImage* FxShader::render(int width, int height) {
  if (!program_ || !program_->render(*this, width, height, picture_)) return nullptr;
  return &picture_;
}

}  // namespace qv::fx
