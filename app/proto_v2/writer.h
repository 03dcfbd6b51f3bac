// Writes the fields of a message or body type into a frame buffer, and the
// length functions that size a body before it is written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "proto_v2/proto_exception.h"
#include "proto_v2/proto_str.h"

namespace qv::proto {

// Bytes of the minimal LEB128 form of `v`.
constexpr size_t varintLen(uint64_t v) noexcept {
  return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7;
}
// Wire size of a string or byte field of `n` bytes.
constexpr size_t blobLen(size_t n) noexcept {
  return n + varintLen(n);
}
// Wire size of a presence bitmap for `n` optional fields.
constexpr size_t bitmapLen(unsigned n) noexcept {
  return n == 0 ? 0 : n <= 8 ? 1 : 2;
}
// Wire size of a list: its count and its elements.
template <class Items, class F>
size_t lenList(const Items& items, F&& elementLength) {
  size_t n = varintLen(std::size(items));
  for (const auto& item : items) n += elementLength(item);
  return n;
}

class Writer {
 public:
  // Writes into `buffer` from `position`; the writer never grows the buffer.
  explicit Writer(std::span<uint8_t> buffer, size_t position = 0);

  void u8(uint8_t v) { *reserve(1) = v; }
  void i8(int8_t v) { u8(static_cast<uint8_t>(v)); }
  void u16(uint16_t v) { store(v); }
  void u32(uint32_t v) { store(v); }
  void u64(uint64_t v) { store(v); }
  void f32(float v) { store(std::bit_cast<uint32_t>(v)); }
  void f64(double v) { store(std::bit_cast<uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void varint(uint64_t v);

  void put(std::span<const uint8_t> bytes);
  void blob(std::span<const uint8_t> bytes, uint64_t cap);
  void blob(const Bytes& bytes, uint64_t cap) { blob(bytes.span(), cap); }
  void str(const ProtoStr& s, uint64_t cap) { blob(s.bytes().span(), cap); }
  void fixed(std::span<const uint8_t> bytes, size_t n);
  void fixed(const Bytes& bytes, size_t n) { fixed(bytes.span(), n); }
  template <class Items, class F>
  void list(const Items& items, uint64_t cap, F&& writeElement) {
    const size_t n = std::size(items);
    if (n > cap) detail::failTooLongWrite(n, cap);
    varint(n);
    for (const auto& item : items) writeElement(*this, item);
  }
  void bitmap(unsigned n, uint16_t bits);

  size_t position() const noexcept { return pos_; }

 private:
  // Every field claims its bytes first and writes nothing when they are
  // not all there.
  uint8_t* reserve(size_t n) {
    if (size_ - pos_ < n) detail::fail(ProtoErrorKind::bufferTooSmall);
    uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  template <class T>
  void store(T v) {
    std::memcpy(reserve(sizeof(T)), &v, sizeof(T));
  }

  uint8_t* data_;
  size_t size_;
  size_t pos_;
};

}  // namespace qv::proto
