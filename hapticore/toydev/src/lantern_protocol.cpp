/*
 * Turns Message values into the bytes exchanged with a toy and back. encode() writes an op byte
 * and then the fields that op carries, multi-byte numbers low byte first. decode() is the checked
 * inverse and accepts a buffer only when its length and field ranges fit the op. Readings travel
 * as 32 raw bits, and readingValue() then gives them the width and sign that their input type
 * calls for.
 */
#include "toydev/lantern_protocol.h"

namespace qv::toydev::lantern {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// There is no bounds check here: at + 3 must lie inside the span, which decode() ensures by
// testing the exact size first.
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::vector<uint8_t> encode(const Message& m) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(m.op));
  switch (m.op) {
    case Op::Output:
      out.push_back(m.feature);
      out.push_back(m.type);
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(m.value)));
      break;
    case Op::Position:
      out.push_back(m.feature);
      put16(out, static_cast<uint16_t>(m.value));
      put32(out, m.durationMs);
      break;
    case Op::Stop:
      break;
    case Op::Read:
      out.push_back(m.feature);
      out.push_back(m.type);
      break;
    case Op::Subscribe:
      out.push_back(m.feature);
      out.push_back(m.type);
      out.push_back(m.on ? 1 : 0);
      break;
    case Op::ReadAnswer:
    case Op::Reading:
      out.push_back(m.feature);
      out.push_back(m.type);
      put32(out, static_cast<uint32_t>(m.value));
      break;
  }
  return out;
}

std::optional<Message> decode(std::span<const uint8_t> b) {
  if (b.empty()) return std::nullopt;
  Message m;
  m.op = static_cast<Op>(b[0]);
  switch (m.op) {
    case Op::Output:
      // Type 8 is refused because position moves have their own op, which decodes to type 8 below.
      if (b.size() != 5 || b[2] < 1 || b[2] > 9 || b[2] == 8) return std::nullopt;
      m.feature = b[1];
      m.type = b[2];
      // The int16_t cast restores the sign: -20 travels as EC FF, is joined to 0xFFEC and reads as
      // -20 again.
      m.value = static_cast<int16_t>(static_cast<uint16_t>(b[3] | (b[4] << 8)));
      return m;
    case Op::Position:
      if (b.size() != 8) return std::nullopt;
      m.feature = b[1];
      m.type = 8;
      m.value = static_cast<uint16_t>(b[2] | (b[3] << 8));
      m.durationMs = get32(b, 4);
      return m;
    case Op::Stop:
      if (b.size() != 1) return std::nullopt;
      return m;
    case Op::Read:
      if (b.size() != 3 || b[2] > 5) return std::nullopt;
      m.feature = b[1];
      m.type = b[2];
      return m;
    case Op::Subscribe:
      if (b.size() != 4 || b[2] > 5 || b[3] > 1) return std::nullopt;
      m.feature = b[1];
      m.type = b[2];
      m.on = b[3] == 1;
      return m;
    case Op::ReadAnswer:
    case Op::Reading:
      if (b.size() != 7 || b[2] > 5) return std::nullopt;
      m.feature = b[1];
      m.type = b[2];
      m.value = static_cast<int32_t>(get32(b, 3));
      return m;
  }
  return std::nullopt;
}

int64_t readingValue(InputType type, int32_t raw) {
  switch (type) {
    case InputType::Rssi:
      return static_cast<int8_t>(raw);
    case InputType::Battery:
    case InputType::Button:
      return static_cast<uint8_t>(raw);
    default:
      // A reading of 4000000000 sits in raw as -294967296; the unsigned cast brings it back before
      // it widens to 64 bits.
      return static_cast<uint32_t>(raw);
  }
}

}  // namespace qv::toydev::lantern
