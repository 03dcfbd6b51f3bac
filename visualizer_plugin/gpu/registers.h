// A uniform block as std140 float4 registers, so a value sits at the
// register and component the block's layout names (c5.zw: register 5,
// components 2 and 3). Integers travel as floats.
#pragma once

#include <array>
#include <cstddef>

namespace qvv {

template <std::size_t N>
struct Registers {
  float c[N][4] = {};

  void set(std::size_t reg, std::size_t component, double value) {
    c[reg][component] = static_cast<float>(value);
  }
  template <std::size_t K>
  void set(std::size_t reg, std::size_t component, const std::array<double, K>& values) {
    for (std::size_t i = 0; i < K; ++i) c[reg][component + i] = static_cast<float>(values[i]);
  }
  void setRow(std::size_t reg, const float (&values)[4]) {
    for (std::size_t i = 0; i < 4; ++i) c[reg][i] = values[i];
  }
  // Four registers, one row each, from a matrix stored column by column.
  void setMatrix(std::size_t reg, const std::array<float, 16>& m) {
    for (std::size_t row = 0; row < 4; ++row) {
      for (std::size_t column = 0; column < 4; ++column) c[reg + row][column] = m[column * 4 + row];
    }
  }
  const void* data() const { return c; }
  static constexpr std::size_t bytes() { return N * 16; }
};

}  // namespace qvv
