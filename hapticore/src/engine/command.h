#pragma once

#include <bit>
#include <cstdint>

namespace qv::hapticore {

// {command number, a, b, c, d}; c carries an f32 level for outputs.
struct Command {
  uint32_t number = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;

  float level() const { return std::bit_cast<float>(c); }
  static uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
};

struct PriorityEntry {
  uint64_t sequence = 0;  // accepted count when the command was submitted
  Command command;
};

inline bool isOutputCommand(uint32_t number) {
  return number >= 1 && number <= 9;
}
inline bool isPriorityCommand(uint32_t number) {
  return number == 10 || number == 11 || number == 20;
}

}  // namespace qv::hapticore
