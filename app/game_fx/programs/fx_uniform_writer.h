// The float uniforms and samplers every effect program receives, and the
// writer that fills them. The block is the program object's own storage:
// the writer sets floats straight into it, so a frame builds no lists.
#pragma once

#include <array>
#include <span>

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

// Header 16, parameters, then up to 16 slots of 8 floats and the empty
// ones past 16; writes past the end are dropped.
inline constexpr int kFxUniformCapacity = 512;

struct FxRgb {
  double r = 0;
  double g = 0;
  double b = 0;
  static FxRgb of(Argb colour) noexcept {
    return {((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
            (colour & 0xFF) / 255.0};
  }
};

// Which image each sampler unit reads; -1: none bound.
struct FxSamplerUnits {
  int atlas = -1;
  int ease = -1;
};

class FxUniformBlock {
 public:
  virtual ~FxUniformBlock() = default;

  void set(int index, float value) noexcept {
    if (index >= 0 && index < kFxUniformCapacity) floats_[static_cast<std::size_t>(index)] = value;
  }
  float at(int index) const noexcept {
    return index >= 0 && index < kFxUniformCapacity ? floats_[static_cast<std::size_t>(index)]
                                                    : 0.f;
  }
  // Floats written by the last pass of a writer.
  int used() const noexcept { return used_; }
  void setUsed(int count) noexcept { used_ = count; }
  const FxSamplerUnits& samplerUnits() const noexcept { return samplers_; }
  void setSamplerUnits(FxSamplerUnits units) noexcept { samplers_ = units; }
  std::span<const float> floats() const noexcept { return floats_; }

 private:
  alignas(16) std::array<float, kFxUniformCapacity> floats_{};
  int used_ = 0;
  FxSamplerUnits samplers_;
};

struct FxHeader {
  double width = 0;
  double height = 0;
  double time = 0;
  double seed = 0;
  double intensity = 1;
  FxQuality quality = FxQuality::high;
  bool reduceMotion = false;
  double flashCap = 0;
  FxRgb primary;
  bool light = false;
  FxRgb secondary;
};

class FxUniformWriter {
 public:
  void begin(FxUniformBlock& target) noexcept {
    target_ = &target;
    index = 0;
    target.setUsed(0);
  }
  void f(double value) noexcept {
    if (target_ == nullptr) return;
    target_->set(index, static_cast<float>(value));
    ++index;
    target_->setUsed(index);
  }
  void vec4(double a, double b, double c, double d) noexcept {
    f(a);
    f(b);
    f(c);
    f(d);
  }
  void header(const FxHeader& h) noexcept;
  // The declared parameters padded with zeros to a multiple of four.
  void params(const FxDescriptor& descriptor, std::span<const double> values) noexcept;
  void samplers(const FxDescriptor& descriptor) noexcept;

  static int paddedParamCount(const FxDescriptor& descriptor) noexcept {
    return (static_cast<int>(descriptor.params.size()) + 3) / 4 * 4;
  }
  static FxSamplerUnits samplerUnitsFor(const FxDescriptor& descriptor) noexcept;

  FxUniformBlock* target() const noexcept { return target_; }
  int index = 0;

 private:
  FxUniformBlock* target_ = nullptr;
};

}  // namespace qv::fx
