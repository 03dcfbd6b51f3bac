// A headless GL device with a target framebuffer, a renderer and the stage
// engine over them, for tests that draw.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"
#include "visualizer_plugin/engine/qvv_engine.h"
#include "visualizer_plugin/engine/stage_engine.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/tests/png_writer.h"

namespace qvv::testing {

using Pixel = std::array<std::uint8_t, 4>;

// Pixels are packed four bytes each, row after row with the top row first, so x grows to the right
// and y downwards in every test that picks an area.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  // No bounds check: x and y must lie inside the frame. At width 64, pixel (2, 1) starts at byte
  // (64 + 2) * 4 = 264.
  Pixel at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
  // Mean of one channel over a rectangle.
  double mean(int channel, int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += at(x, y)[static_cast<std::size_t>(channel)];
    }
    // The rectangle is half open, so x 54 to 74 by y 26 to 46 averages 400 pixels. It must not be
    // empty, since the area is the divisor.
    return sum / ((x1 - x0) * (y1 - y0));
  }
};

// The log callback keeps a pointer to the rig, so a rig has to stay where it was built.
class GlRig {
 public:
  explicit GlRig(int width = 64, int height = 48) {
    qv::gfx::DeviceOptions options;
    options.log = [this](qv::gfx::LogLevel level, std::string_view text) {
      // Levels up to warning are kept, which lets a test demand an empty list at its end.
      if (level <= qv::gfx::LogLevel::warning) errors.emplace_back(text);
    };
    device = qv::gfx::Device::create(options);
    if (device) resize(width, height);
  }
  void resize(int width, int height) {
    target = qv::gfx::Image(
        *device,
        {.width = width, .height = height, .renderTarget = true, .label = "qvv-test-target"});
  }
  Frame read() const {
    Frame f{target.width(), target.height(), {}};
    qv::gfx::readPixels(target, f.rgba);
    return f;
  }
  void fill(float r, float g, float b) {
    device->beginPass(target, {qv::gfx::LoadAction::clear, {r, g, b, 1}});
    device->endPass();
  }
  qvv_engine_target engineTarget(int format = 2) const {
    qvv_engine_target t{};
    t.size = sizeof t;
    t.width = target.width();
    t.height = target.height();
    t.color_format = format;
    t.framebuffer = target.framebuffer();
    return t;
  }
  OutputPass output() const {
    return {target.framebuffer(), target.width(), target.height(), qv::gfx::PixelFormat::rgba8};
  }

  // Declaration order matters: the target goes first on destruction, then the device, and the list
  // its log callback writes to goes last.
  std::vector<std::string> errors;
  std::unique_ptr<qv::gfx::Device> device;
  qv::gfx::Image target;
};

// An engine over a renderer of its own.
class EngineRig : public GlRig {
 public:
  explicit EngineRig(int width = 64, int height = 48) : GlRig(width, height) {
    renderer = Renderer::create();
  }
  // The engine goes before the renderer it was created on; the device both draw through belongs to
  // the base class and is destroyed after this body.
  ~EngineRig() {
    destroyEngine();
    if (renderer) renderer->release();
  }
  bool createEngine() {
    qvv_engine_desc desc{};
    desc.size = sizeof desc;
    desc.reserved0 = 1;
    desc.device = device.get();
    engine = qvv_engine_create(renderer->handle(), &desc);
    return engine != nullptr;
  }
  void destroyEngine() {
    qvv_engine_destroy(engine);
    // The destructor calls this again, and then passes null instead of a handle that is already
    // gone.
    engine = nullptr;
  }
  std::int32_t render(double time, int format = 2) {
    const qvv_engine_target t = engineTarget(format);
    return qvv_engine_render(engine, &t, time);
  }
  StageEngine& stageEngine() { return *StageEngine::fromHandle(engine); }
  Visualizer* stage() { return stageEngine().stage(); }
  std::int32_t send(const CommandBytes& c) { return renderer->send(c.data()); }

  Renderer* renderer = nullptr;
  qvv_engine* engine = nullptr;
};

// A command record built field by field.
class Command {
 public:
  // Bytes 0 to 3 hold the record size and 4 to 7 the type, so payload fields start at offset 8.
  // Fields not set stay zero.
  explicit Command(std::uint32_t type) {
    const std::uint32_t size = 48;
    std::memcpy(bytes_.data(), &size, 4);
    std::memcpy(bytes_.data() + 4, &type, 4);
  }
  template <class T>
  Command& at(std::size_t offset, T value) {
    // The argument's type decides how many bytes are written: 160.0f fills four, std::int64_t{90}
    // fills eight. Offsets count from the start of the record.
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    return *this;
  }
  operator const CommandBytes&() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  CommandBytes bytes_{};
};

inline Command resize(float w, float h, float ratio) {
  return Command(kResize).at(8, w).at(12, h).at(16, ratio);
}

}  // namespace qvv::testing
