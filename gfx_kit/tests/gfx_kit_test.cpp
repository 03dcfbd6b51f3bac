// The kit on Mesa's software rasteriser, headless: clear, sample, draw
// instanced quads and read the pixels back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"

namespace qv::gfx {
namespace {

struct LogLine {
  LogLevel level;
  std::string text;
};

// Gives each test a device of its own and collects what that device logs, so a test can check that
// a refusal logged one line or that a good draw logged none.
class GfxKit : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.log = [this](LogLevel level, std::string_view text) {
      lines.push_back({level, std::string(text)});
    };
    device = Device::create(options);
    // An ASSERT that fails in SetUp keeps the test body from running, so the tests use `device`
    // without a check. The last log line, if there is one, tells why.
    ASSERT_NE(device, nullptr) << (lines.empty() ? "" : lines.back().text);
  }

  static std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& pixels, int width, int x,
                                        int y) {
    // Four bytes a pixel, row after row: (3, 1) in a picture 16 wide starts at (1 × 16 + 3) × 4 =
    // 76. Nothing checks the bounds.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }

  // Declared ahead of `device` so that it is destroyed after it: the log callback writes here as
  // long as the device exists.
  std::vector<LogLine> lines;
  std::unique_ptr<Device> device;
};

// One triangle that covers the target without a vertex buffer. Vertices 0, 1 and 2 land at (-1,
// -1), (3, -1) and (-1, 3), with vUv (0, 0), (2, 0) and (0, 2); the part inside the clip square
// has vUv from 0 to 1.
constexpr const char* kFullScreenVertex = R"(#version 330 core
out vec2 vUv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  vUv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
})";

// Copies the texture on the unit that `src` is set to; the programs below set it to 0, matching
// slot 0 of Bindings::textures.
constexpr const char* kCopyFragment = R"(#version 330 core
uniform sampler2D src;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(src, vUv); })";

// One quad per instance: its clip-space centre and half size, and colour.
constexpr const char* kQuadVertex = R"(#version 330 core
layout(location = 0) in vec3 centreSize;
layout(location = 1) in vec4 tint;
out vec4 vTint;
void main() {
  vec2 corner = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
  vTint = tint;
  gl_Position = vec4(centreSize.xy + corner * centreSize.z, 0.0, 1.0);
})";

// `gain` sits in a uniform block, so the quad tests also cover the path from applyUniforms() to
// the slot the program gave the block.
constexpr const char* kTintFragment = R"(#version 330 core
layout(std140) uniform params { vec4 gain; };
in vec4 vTint;
out vec4 colour;
void main() { colour = vTint * gain; })";

TEST_F(GfxKit, ReportsItsRendererAndFormats) {
  EXPECT_FALSE(device->renderer().empty());
  const FormatCaps rgba8 = device->formatCaps(PixelFormat::rgba8);
  EXPECT_TRUE(rgba8.sampled && rgba8.renderable);
  const FormatCaps half = device->formatCaps(PixelFormat::rgba16f);
  EXPECT_TRUE(half.sampled);
  EXPECT_FALSE(device->lost());
  device->fakeLoss();
  EXPECT_TRUE(device->lost());
}

TEST_F(GfxKit, ClearedTargetReadsBackRed) {
  Image target(*device, {.width = 64, .height = 64, .renderTarget = true, .label = "qvv-test"});
  ASSERT_TRUE(target.valid());
  device->beginPass(target, {LoadAction::clear, {1, 0, 0, 1}});
  device->endPass();
  device->commit();
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(readPixels(target, pixels));
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  // First, middle and last rows and columns, so a clear that missed an edge would show.
  for (int y : {0, 31, 63}) {
    for (int x : {0, 40, 63}) {
      EXPECT_EQ(at(pixels, 64, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    }
  }
}

TEST_F(GfxKit, FloatValuesSurviveSamplingIntoAnotherTarget) {
  for (PixelFormat format : {PixelFormat::rgba16f, PixelFormat::rgba32f}) {
    SCOPED_TRACE(format == PixelFormat::rgba16f ? "16F" : "32F");
    const FormatCaps caps = device->formatCaps(format);
    ASSERT_TRUE(caps.sampled && caps.renderable);
    // The image starts out with zeros and gets its real values through update(), so the checks
    // below fail if update() does nothing.
    const std::vector<float> texels(4 * 4 * 4, 0.0f);
    std::vector<float> source(4 * 4 * 4);
    for (std::size_t i = 0; i < source.size(); i += 4) {
      // Negative values and values above 1 show that nothing clamps on the way. All four are exact
      // in a half float, so one set of checks serves both formats.
      source[i] = 0.25f;
      source[i + 1] = -1.5f;
      source[i + 2] = 1000.0f;
      source[i + 3] = 2.5f;
    }
    // 1/3 tells the formats apart: a half keeps 11 bits of it.
    source[0] = 1.0f / 3.0f;
    Image from(
        *device,
        {.width = 4, .height = 4, .format = format, .updatable = true, .data = texels.data()});
    from.update(source.data());
    Image to(*device, {.width = 4, .height = 4, .format = format, .renderTarget = true});
    Program copy(*device, {kFullScreenVertex, kCopyFragment, "copy", {}, {{"src", 0}}});
    Pipeline pipe(*device, {.program = &copy, .colorFormat = format});
    Sampler nearest(*device, Filter::nearest);
    ASSERT_TRUE(copy.valid() && pipe.valid() && to.valid());
    device->beginPass(to, {LoadAction::dontCare});
    device->applyPipeline(pipe);
    Bindings b;
    // Slot 0 is the unit the program's `src` reads. Nearest sampling at equal sizes hands each
    // texel over unblended.
    b.textures[0] = {&from, &nearest};
    device->applyBindings(b);
    device->draw(0, 3);
    device->endPass();
    std::vector<float> out;
    ASSERT_TRUE(readPixelsFloat(to, out));
    // Row 0 of the read-back is the image's top row, GL's row 3.
    const std::size_t bottomLeft = 3 * 4 * 4;
    // Texel 0 was uploaded first, which makes it GL's bottom-left, so it is found at float 3 × 4 ×
    // 4 = 48. As a half, 1/3 becomes about 0.33325, within the tolerance; as a 32-bit float it has
    // to match exactly.
    if (format == PixelFormat::rgba32f)
      EXPECT_EQ(out[bottomLeft], 1.0f / 3.0f);
    else
      EXPECT_NEAR(out[bottomLeft], 1.0f / 3.0f, 1e-3);
    // Floats 1 to 3 belong to the top-left pixel, and float 4 is the red of the pixel to its
    // right, which has the plain 0.25.
    EXPECT_FLOAT_EQ(out[1], -1.5f);
    EXPECT_FLOAT_EQ(out[2], 1000.0f);
    EXPECT_FLOAT_EQ(out[3], 2.5f);
    EXPECT_FLOAT_EQ(out[4], 0.25f);
  }
}

// Resident kilobytes of this process's LLVM code, from smaps.
long compilerCodeResidentKb() {
  // Sums the Rss of the executable mappings of the LLVM library. The result is 0 when no such
  // mapping is found, as when the driver does not use LLVM or the file cannot be opened.
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool inCode = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream in(line);
    std::string first, perms;
    in >> first >> perms;
    // A mapping starts with a line such as "7f00-7f10 r-xp ...", whose first word has a dash and
    // no closing colon; the lines under it, such as "Rss: 120 kB", describe that mapping until the
    // next such header.
    if (first.find('-') != std::string::npos && first.back() != ':') {
      inCode = perms == "r-xp" && line.find("/libLLVM") != std::string::npos;
    } else if (inCode && first == "Rss:") {
      long v = 0;
      // Skips the 4 characters of "Rss:" and reads the number after them; clear() drops any
      // end-of-input state from the first read.
      in.str(line.substr(4));
      in.clear();
      in >> v;
      kb += v;
    }
  }
  return kb;
}

// Draws a full-screen copy of a 2 x 2 red image with a program compiled
// now (new source text, so the driver compiles it); the pixel it reads.
std::array<std::uint8_t, 4> drawWithNewProgram(Device& device, const char* colour) {
  // `colour` is pasted in without brackets, so an expression with a plus adds to the product: red
  // × (0, 0, 0, 1) + (0, 0, 1, 0) gives (0, 0, 1, 1), opaque blue.
  const std::string fragment = std::string(R"(#version 330 core
uniform sampler2D src;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(src, vUv) * )") +
                               colour + "; }";
  const std::vector<std::uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255,
                                         255, 0, 0, 255, 255, 0, 0, 255};
  Image from(device, {.width = 2, .height = 2, .data = red.data()});
  Image to(device, {.width = 8, .height = 8, .renderTarget = true});
  Program program(device, {kFullScreenVertex, fragment.c_str(), "release", {}, {{"src", 0}}});
  Pipeline pipe(device, {.program = &program});
  Sampler nearest(device, Filter::nearest);
  // Failures return four zeros, which cannot pass for a result, as both calls below expect an
  // alpha of 255.
  if (!program.valid() || !pipe.valid()) return {};
  device.beginPass(to, {LoadAction::dontCare});
  device.applyPipeline(pipe);
  Bindings b;
  b.textures[0] = {&from, &nearest};
  device.applyBindings(b);
  device.draw(0, 3);
  device.endPass();
  std::vector<std::uint8_t> pixels;
  if (!readPixels(to, pixels)) return {};
  return {pixels[0], pixels[1], pixels[2], pixels[3]};
}

// The compiler's code goes back to the page cache once shaders are built,
// and the next compile still works.
TEST_F(GfxKit, TheShaderCompilersCodeIsGivenBackAndComesAgainForTheNextCompile) {
  EXPECT_EQ(drawWithNewProgram(*device, "vec4(1.0)"),
            (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // Measured after a first compile, so the compiler's pages are in memory and there is something
  // to give back.
  const long before = compilerCodeResidentKb();
  if (before == 0) GTEST_SKIP() << "the driver compiles without LLVM";
  EXPECT_GT(releaseCompilerCode(), 0u);
  EXPECT_LT(compilerCodeResidentKb(), before / 4);
  EXPECT_EQ(drawWithNewProgram(*device, "vec4(0.0, 0.0, 0.0, 1.0) + vec4(0.0, 0.0, 1.0, 0.0)"),
            (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

// Two additive quads, red top-left and green bottom-right, overlapping in
// the middle; read back top row first.
TEST_F(GfxKit, InstancedQuadsLandOnTheirPixelsTopRowFirst) {
  Image target(*device, {.width = 64, .height = 64, .renderTarget = true});
  Program program(*device, {kQuadVertex, kTintFragment, "quads", {{"params", 1}}, {}});
  ASSERT_TRUE(program.valid());
  // An instance is 7 floats or 28 bytes: centre and half size at byte 0, colour at byte 12. The
  // blend factors are all one, so overlapping quads add up.
  Pipeline pipe(*device, {.program = &program,
                          .buffers = {{28, true}},
                          .attributes = {{0, 0, 0, 3}, {1, 0, 12, 4}},
                          .primitive = Primitive::triangleStrip,
                          .blend = {true, BlendFactor::one, BlendFactor::one, BlendFactor::one,
                                    BlendFactor::one},
                          .label = "qvv-quads"});
  // In pixels, with rows from the top, the first quad covers 4 to 35 both ways and the second 28
  // to 59, so they share 28 to 35. For the left edge of the first: (-0.375 - 0.5 + 1) / 2 × 64 =
  // 4.
  const float instances[] = {
      -0.375f, 0.375f,  0.5f, 1, 0, 0, 1,  // centre (-0.375, 0.375): upper left
      0.375f,  -0.375f, 0.5f, 0, 1, 0, 1,  // lower right
  };
  Buffer buffer(*device, {sizeof instances, BufferUsage::stream, nullptr, "qvv-instances"});
  buffer.update(instances, sizeof instances);
  const float gain[4] = {1, 1, 1, 1};
  device->beginPass(target, {LoadAction::clear, {0, 0, 0, 1}});
  device->applyPipeline(pipe);
  Bindings b;
  b.vertexBuffers[0] = &buffer;
  device->applyBindings(b);
  // Slot 1 is where the program reads `params`; the draw then takes 4 strip vertices for each of 2
  // instances.
  device->applyUniforms(1, gain, sizeof gain);
  device->draw(0, 4, 2);
  device->endPass();
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(readPixels(target, pixels));
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(at(pixels, 64, 10, 10), (Px{255, 0, 0, 255}));    // top left: red only
  EXPECT_EQ(at(pixels, 64, 52, 52), (Px{0, 255, 0, 255}));    // bottom right: green only
  EXPECT_EQ(at(pixels, 64, 32, 32), (Px{255, 255, 0, 255}));  // both, added
  EXPECT_EQ(at(pixels, 64, 60, 4), (Px{0, 0, 0, 255}));       // top right: neither
  EXPECT_EQ(at(pixels, 64, 4, 60), (Px{0, 0, 0, 255}));       // bottom left: neither
  // The same bytes, rows as GL keeps them.
  std::vector<std::uint8_t> bottomFirst(pixels.size());
  ASSERT_TRUE(readPixelsBottomFirst(target, bottomFirst.data()));
  // A row is 64 × 4 = 256 bytes, and row y from the top is row 63 - y from the bottom.
  for (int y = 0; y < 64; ++y) {
    ASSERT_TRUE(std::equal(pixels.begin() + y * 256, pixels.begin() + (y + 1) * 256,
                           bottomFirst.begin() + (63 - y) * 256))
        << "row " << y;
  }
  // A region across both quads lands at its place in a picture of the
  // target's size; the rest of the picture keeps what it held.
  std::vector<std::uint8_t> region(pixels.size(), 0xab);
  const int x0 = 8, y0 = 21, w = 37, h = 30;
  // The pointer passed is that of the region's first pixel, (21 × 64 + 8) × 4 = 5408 bytes in; the
  // row distance of 64 pixels then skips the rest of each row.
  ASSERT_TRUE(readRegionBottomFirst(target, x0, y0, w, h, region.data() + (y0 * 64 + x0) * 4, 64));
  for (int i = 0; i < 64 * 64 * 4; ++i) {
    const int x = i / 4 % 64, y = i / 256;
    const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
    ASSERT_EQ(region[i], inside ? bottomFirst[i] : 0xab) << "pixel " << x << ", " << y;
  }
  EXPECT_FALSE(readRegionBottomFirst(target, 40, 0, 25, 8, region.data(), 64));  // past the edge
  EXPECT_TRUE(lines.empty()) << lines.front().text;
}

// Points sized by the vertex stage: each a square of its own side, whose
// centre is the point.
constexpr const char* kSquaresVertex = R"(#version 330 core
layout(std140) uniform squares { vec4 square[4]; };
void main() {
  vec4 s = square[gl_VertexID];
  vec2 c = s.xy + 0.5 * s.z;
  gl_PointSize = s.z;
  gl_Position = vec4(c / 64.0 * 2.0 - 1.0, 0.0, 1.0);
})";

constexpr const char* kWhiteFragment = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); })";

TEST_F(GfxKit, PointsCoverExactlyTheSquaresTheirSizesGive) {
  Image target(*device, {.width = 64, .height = 64, .renderTarget = true});
  Program program(*device, {kSquaresVertex, kWhiteFragment, "squares", {{"squares", 0}}, {}});
  ASSERT_TRUE(program.valid());
  Pipeline pipe(*device,
                {.program = &program, .primitive = Primitive::points, .label = "qvv-squares"});
  // x, y of the lower left corner in GL's pixels, side: one pixel at each
  // corner of the target, an odd side and a tall row's.
  const float squares[4][4] = {{0, 0, 1, 0}, {63, 63, 1, 0}, {5, 9, 7, 0}, {20, 30, 32, 0}};
  // Cleared to alpha 0 and drawn in opaque white, so alpha alone tells whether a pixel was
  // covered.
  device->beginPass(target, {LoadAction::clear, {0, 0, 0, 0}});
  device->applyPipeline(pipe);
  device->applyBindings(Bindings{});
  // An array of vec4 in std140 has 16 bytes an element, which is how the rows of `squares` lie in
  // memory: 4 × 16 = 64 bytes.
  device->applyUniforms(0, squares, sizeof squares);
  device->draw(0, 4);
  device->endPass();
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  ASSERT_TRUE(readPixelsBottomFirst(target, pixels.data()));
  int wrong = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // A square includes its lower and left edges and excludes the other two: {5, 9, 7} covers x
      // 5 to 11 and y 9 to 15. The shader puts the point at its centre, (8.5, 12.5).
      const bool inside = std::any_of(std::begin(squares), std::end(squares), [&](const auto& s) {
        return x >= s[0] && x < s[0] + s[2] && y >= s[1] && y < s[1] + s[2];
      });
      const std::uint8_t alpha = pixels[(static_cast<std::size_t>(y) * 64 + x) * 4 + 3];
      // ++wrong runs only for a wrong pixel, so the total is complete while just the first five
      // are reported.
      if (alpha != (inside ? 255 : 0) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << ", " << y << (inside ? " not drawn" : " drawn");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(lines.empty()) << lines.front().text;
}

TEST_F(GfxKit, InvalidGlslGivesAnInvalidProgramAndOneLogLine) {
  Program broken(*device,
                 {kFullScreenVertex, "#version 330 core\nvoid main() { oops; }", "qvv-broken"});
  EXPECT_FALSE(broken.valid());
  // Checked before the pipeline below is made, which logs an error of its own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::error);
  EXPECT_NE(lines[0].text.find("qvv-broken"), std::string::npos);
  EXPECT_EQ(lines[0].text.find('\n'), std::string::npos);
  // A pipeline over it is invalid too and draws nothing.
  Pipeline pipe(*device, {.program = &broken});
  EXPECT_FALSE(pipe.valid());
}

TEST_F(GfxKit, FenceSignalsAndPackBufferReadsWhatWasDrawn) {
  Image target(*device, {.width = 16, .height = 8, .renderTarget = true});
  device->beginPass(target, {LoadAction::clear, {0, 0, 1, 1}});
  device->applyViewport(0, 0, 16, 4, true);  // the upper half only
  device->endPass();
  // Clears ignore the viewport; paint the upper half through a draw.
  Program program(*device, {kQuadVertex, kTintFragment, "quad", {{"params", 1}}, {}});
  Pipeline pipe(*device, {.program = &program,
                          .buffers = {{28, true}},
                          .attributes = {{0, 0, 0, 3}, {1, 0, 12, 4}},
                          .primitive = Primitive::triangleStrip});
  // One instance: centre (0, 0), half size 1 and white, which fills the viewport whatever its
  // size.
  const float quad[] = {0, 0, 1, 1, 1, 1, 1};
  Buffer buffer(*device, {sizeof quad, BufferUsage::staticDraw, quad});
  const float gain[4] = {1, 1, 1, 1};
  // Loading keeps the blue, which has to survive in the lower half.
  device->beginPass(target, {LoadAction::load});
  device->applyViewport(0, 0, 16, 4, true);
  device->applyPipeline(pipe);
  Bindings b;
  b.vertexBuffers[0] = &buffer;
  device->applyBindings(b);
  device->applyUniforms(1, gain, sizeof gain);
  device->draw(0, 4, 1);
  device->endPass();

  PixelReadback readback;
  ASSERT_TRUE(readback.start(target.framebuffer(), 16, 8, PixelFormat::rgba8));
  // Inserted after start(), so it also covers the copy into the pack buffer; the wait below allows
  // 10 seconds.
  Fence fence = Fence::insert();
  // Blocking until the driver is done answers as the polls do.
  EXPECT_EQ(fence.wait(10'000'000'000), FenceStatus::signaled);
  EXPECT_TRUE(fence.signaled());
  std::vector<std::uint8_t> viaBuffer;
  // take() answers false until the copy is done, so it serves as the poll; 10000 tries with 1 ms
  // sleeps keep a fence that never signals from hanging the test.
  for (int i = 0; i < 10000 && !readback.take(viaBuffer); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::uint8_t> direct;
  ASSERT_TRUE(readPixels(target, direct));
  EXPECT_EQ(viaBuffer, direct);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(at(direct, 16, 3, 1), (Px{255, 255, 255, 255}));  // upper half: drawn
  EXPECT_EQ(at(direct, 16, 3, 6), (Px{0, 0, 255, 255}));      // lower half: the clear

  // Into a buffer of the caller's: the same rows, and a short one is refused.
  std::vector<std::uint8_t> into(16 * 8 * 4 + 4, 7);
  // The same object starts again after its first result was taken. `into` is 512 + 4 bytes, filled
  // with 7 to show writes past the frame.
  ASSERT_TRUE(readback.start(target.framebuffer(), 16, 8, PixelFormat::rgba8));
  for (int i = 0; i < 10000 && readback.status() == FenceStatus::pending; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One byte short of the frame's 512 is refused without ending the readback; the next call still
  // gets the rows.
  EXPECT_FALSE(readback.takeInto(into.data(), 16 * 8 * 4 - 1));
  ASSERT_TRUE(readback.takeInto(into.data(), into.size()));
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), into.begin()));
  EXPECT_EQ(into.back(), 7);                          // nothing written past the frame
  EXPECT_EQ(readback.status(), FenceStatus::failed);  // nothing started any more
}

TEST_F(GfxKit, FencesMadeWhileFakedStuckNeverSignal) {
  Image target(*device, {.width = 4, .height = 4, .renderTarget = true});
  device->fakeStuckFences(true);
  PixelReadback readback;
  ASSERT_TRUE(readback.start(target.framebuffer(), 4, 4, PixelFormat::rgba8));
  Fence stuck = Fence::insert();
  // The setting counts at the moment a fence is made: the two above stay stuck after it is turned
  // off.
  device->fakeStuckFences(false);
  // A later real fence signals, so the GPU is past both.
  Fence real = Fence::insert();
  bool signaled = false;
  for (int i = 0; i < 10000 && !signaled; ++i) {
    signaled = real.signaled();
    if (!signaled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(signaled);
  EXPECT_EQ(readback.status(), FenceStatus::pending);
  EXPECT_FALSE(stuck.signaled());
  EXPECT_EQ(stuck.wait(10'000'000'000), FenceStatus::pending);  // as its polls answer
  // With nothing inserted the answer is failed, not pending, so a caller does not poll for ever.
  EXPECT_EQ(Fence().wait(1'000'000), FenceStatus::failed);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(readback.take(out));
  EXPECT_EQ(Fence().status(), FenceStatus::failed);
}

// Three outputs of one program land in three images; a one-target pipeline
// is refused in that pass, and regions of them come back through one pack
// buffer behind one fence.
constexpr const char* kThreeOutputs = R"(#version 330 core
layout(std140) uniform params { vec4 base; };
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
void main() {
  vec2 p = floor(gl_FragCoord.xy);
  o0 = base + vec4(p, 0.0, 0.0);
  o1 = base * 2.0;
  o2 = vec4(-p.x, -p.y, 7.5, 1e6);
})";

TEST_F(GfxKit, ThreeTargetsDrawnInOnePassAndReadAsRegions) {
  std::vector<Image> targets;
  for (int i = 0; i < 3; ++i)
    targets.emplace_back(
        *device,
        ImageDesc{.width = 5, .height = 3, .format = PixelFormat::rgba32f, .renderTarget = true});
  // The pointers are taken only once the vector has stopped growing, since a reallocation would
  // move the images and leave them dangling.
  Attachments set(*device, {&targets[0], &targets[1], &targets[2]}, "qvv-three");
  ASSERT_TRUE(set.valid());
  EXPECT_EQ(set.count(), 3);
  Program program(*device, {kFullScreenVertex, kThreeOutputs, "three", {{"params", 0}}, {}});
  EXPECT_EQ(program.blockSize("params"), 16);
  EXPECT_EQ(program.blockSize("absent"), -1);
  Pipeline three(*device,
                 {.program = &program, .colorFormat = PixelFormat::rgba32f, .colorTargets = 3});
  Pipeline one(*device, {.program = &program, .colorFormat = PixelFormat::rgba32f});
  ASSERT_TRUE(three.valid() && one.valid());
  const float base[4] = {0.5f, -2.0f, 3.0f, 40.0f};

  const std::uint64_t drawsBefore = device->drawCalls();
  device->beginPass(set, {LoadAction::clear});
  device->applyPipeline(one);  // refused: the pass has three targets
  device->draw(0, 3);
  // The refused pipeline leaves the draw without effect, so the count must not move.
  EXPECT_EQ(device->drawCalls(), drawsBefore);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().text.find("colour targets"), std::string::npos);
  device->applyPipeline(three);
  device->applyUniforms(0, base, sizeof base);
  device->draw(0, 3);
  device->endPass();
  device->commit();
  EXPECT_EQ(device->drawCalls(), drawsBefore + 1);

  // Texel (4, 2) of the first target, (0, 0) of the others, then a 2 x 1 row
  // of the third; and an 8-bit image's texel behind them.
  Image bytes(*device, {.width = 2, .height = 2, .renderTarget = true});
  // 0.5 becomes 127.5 of 255, which may round either way; the check on raw[82] allows for that.
  device->clearPass(bytes, std::array<float, 4>{1, 0, 0.5f, 1}.data());
  RegionReadback readback;
  // Room for five texels of four floats, 16 bytes each, and one 8-bit texel of 4 bytes: 84 in all.
  // Bytes 64 to 79 get no copy, which is why only the first 16 floats are compared below.
  ASSERT_TRUE(readback.begin(16 * 5 + 4));
  EXPECT_TRUE(readback.copy(targets[0], 4, 2, 1, 1, 0));
  EXPECT_TRUE(readback.copy(targets[1], 0, 0, 1, 1, 16));
  EXPECT_TRUE(readback.copy(targets[2], 1, 1, 2, 1, 32));
  EXPECT_TRUE(readback.copy(bytes, 1, 1, 1, 1, 80));
  EXPECT_FALSE(readback.copy(targets[0], 4, 2, 2, 1, 0));  // outside the image
  EXPECT_FALSE(readback.copy(bytes, 0, 0, 1, 1, 81));      // outside the buffer
  ASSERT_TRUE(readback.finish());
  EXPECT_TRUE(readback.pending());
  std::array<std::uint8_t, 84> raw{};
  bool taken = false;
  for (int i = 0; i < 10000 && !taken; ++i) {
    taken = readback.take(raw.data(), raw.size());
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(taken);
  EXPECT_FALSE(readback.pending());
  float f[20];
  std::memcpy(f, raw.data(), sizeof f);
  // Texel (4, 2) of the first target is base + (4, 2, 0, 0) = (4.5, 0, 3, 40); the second is base
  // × 2; the third gives (-x, -y, 7.5, 1e6) for x = 1 and 2 at y = 1.
  const float expected[20] = {4.5f, 0.0f, 3.0f,  40.0f, 1.0f, -4.0f, 6.0f, 80.0f, -1.0f, -1.0f,
                              7.5f, 1e6f, -2.0f, -1.0f, 7.5f, 1e6f,  0,    0,     0,     0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], expected[i]) << "float " << i;
  EXPECT_EQ(raw[80], 255);
  EXPECT_EQ(raw[81], 0);
  EXPECT_NEAR(raw[82], 128, 1);
  EXPECT_EQ(raw[83], 255);
  EXPECT_FALSE(readback.take(raw.data(), raw.size()));  // taken once
}

TEST_F(GfxKit, RefusedImagesAndAttachmentSetsAreInvalid) {
  struct Case {
    const char* name;
    ImageDesc desc;
  };
  const Case cases[] = {
      {"no size", {.width = 0, .height = 4}},
      {"wider than the driver allows", {.width = device->maxImageSize() + 1, .height = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the count of 1 is for this image alone.
    lines.clear();
    Image image(*device, c.desc);
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(lines.size(), 1u);
  }
  Image a(*device, {.width = 4, .height = 4, .renderTarget = true});
  Image b(*device, {.width = 4, .height = 2, .renderTarget = true});
  Image f(*device, {.width = 4, .height = 4, .format = PixelFormat::rgba32f, .renderTarget = true});
  Image plain(*device, {.width = 4, .height = 4});
  // Valid on its own, so the refusals below are not caused by `a` itself.
  EXPECT_TRUE(Attachments(*device, {&a}).valid());
  EXPECT_FALSE(Attachments(*device, {&a, &b}).valid());      // sizes differ
  EXPECT_FALSE(Attachments(*device, {&a, &f}).valid());      // 8-bit beside float
  EXPECT_FALSE(Attachments(*device, {&a, &plain}).valid());  // not a render target
  EXPECT_FALSE(Attachments(*device, {&a, &a, &a, &a}).valid());
  EXPECT_FALSE(Attachments(*device, {}).valid());
}

TEST(GfxKitPlatforms, EachHeadlessPlatformClears) {
  for (Platform platform : {Platform::surfacelessMesa, Platform::softwareDevice}) {
    SCOPED_TRACE(platformName(platform));
    std::string why;
    // `why` is declared first and so outlives the device whose log writes to it; it keeps the
    // latest message for the failure text.
    auto device = Device::create(
        {.log = [&](LogLevel, std::string_view t) { why = t; }, .platforms = {platform}});
    ASSERT_NE(device, nullptr) << why;
    EXPECT_EQ(device->platform(), platform);
    Image target(*device, {.width = 2, .height = 2, .renderTarget = true});
    device->beginPass(target, {LoadAction::clear, {0, 1, 0, 1}});
    device->endPass();
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(readPixels(target, pixels));
    EXPECT_EQ(pixels[1], 255);
  }
}

// A device serves the thread it was made on; another thread makes its own.
TEST(GfxKitThreads, DevicesOnTwoThreadsDrawIndependently) {
  std::array<std::uint8_t, 2> red{};
  std::array<std::thread, 2> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes one element
    // of its own in `red`, so no lock is needed, and the main thread reads them only after join().
    threads[static_cast<std::size_t>(t)] = std::thread([&red, t] {
      auto device = Device::create();
      // Returning leaves this thread's value at 0, which the checks after the join reject.
      if (!device) return;
      Image target(*device, {.width = 8, .height = 8, .renderTarget = true});
      // Different reds, so a thread whose drawing landed in the other's context would show up.
      const float r = t == 0 ? 1.0f : 0.5f;
      device->beginPass(target, {LoadAction::clear, {r, 0, 0, 1}});
      device->endPass();
      std::vector<std::uint8_t> pixels;
      if (readPixels(target, pixels)) red[static_cast<std::size_t>(t)] = pixels[0];
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(red[0], 255);
  EXPECT_NEAR(red[1], 128, 1);
}

// Destroying one device leaves no context current on the thread, whichever
// was current before: the survivor knows it must make its own current.
TEST(GfxKitThreads, TheSurvivorOfTwoDevicesOnOneThreadMakesItsContextCurrentAgain) {
  auto a = Device::create();
  auto b = Device::create();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->makeCurrent());
  EXPECT_TRUE(a->current());
  EXPECT_FALSE(b->current());
  b.reset();
  EXPECT_FALSE(a->current());
  // The image and the clear below issue GL calls, which need a current context, so this has to
  // come before them.
  ASSERT_TRUE(a->makeCurrent());
  Image target(*a, {.width = 4, .height = 4, .renderTarget = true});
  a->clearPass(target, std::array<float, 4>{0, 1, 0, 1}.data());
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(readPixels(target, pixels));
  EXPECT_EQ(pixels[1], 255);
}

}  // namespace
}  // namespace qv::gfx
