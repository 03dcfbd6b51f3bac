// Reads the fields of a message or body type from its body bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "proto_v2/bytes.h"
#include "proto_v2/proto_exception.h"
#include "proto_v2/proto_str.h"

namespace qv::proto {

static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and read with plain loads");

// The cap that stands for "no cap" on a count.
inline constexpr uint64_t kNoCap = (uint64_t{1} << 63) - 1;

namespace detail {
struct ReaderAccess;
}

class Reader {
 public:
  // Reads `body`, which must outlive the reader; views it hands out keep the
  // bytes alive on their own.
  explicit Reader(const Bytes& body) noexcept
      : data_(body.data()),
        size_(body.size()),
        block_(detail::BytesAccess::block(body)),
        base_(detail::BytesAccess::offset(body)) {}
  Reader(const Bytes&&) = delete;

  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }
  uint16_t u16() { return load<uint16_t>(); }
  uint32_t u32() { return load<uint32_t>(); }
  uint64_t u64() { return load<uint64_t>(); }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  float f32() { return std::bit_cast<float>(load<uint32_t>()); }
  double f64() { return std::bit_cast<double>(load<uint64_t>()); }
  bool boolean() {
    const uint8_t b = u8();
    if (b > 1) detail::failBadBool(b);
    return b == 1;
  }
  uint64_t varint() {
    if (pos_ < size_ && data_[pos_] < 0x80) return data_[pos_++];
    return varintSlow();
  }
  // A count tested against `cap`; kNoCap (or more) means uncapped.
  uint64_t varintCap(uint64_t cap);

  Bytes take(size_t n);
  Bytes blob(uint64_t cap) { return take(varintCap(cap)); }
  ProtoStr str(uint64_t cap = kNoCap) { return ProtoStr(blob(cap)); }
  Bytes rest() { return take(remaining()); }

  // The list grows as elements arrive, so a large count allocates nothing
  // by itself; running out of bytes ends it with `truncated`.
  template <class F>
  auto list(uint64_t cap, F&& readElement) {
    using T = std::decay_t<std::invoke_result_t<F&, Reader&>>;
    const uint64_t n = varintCap(cap);
    std::vector<T> out;
    for (uint64_t i = 0; i < n; ++i) out.push_back(readElement(*this));
    return out;
  }

  // The presence bitmap of a body with `n` optional fields.
  uint16_t bitmap(unsigned n, bool strict);

  size_t position() const noexcept { return pos_; }
  size_t remaining() const noexcept { return size_ - pos_; }

 private:
  friend struct detail::ReaderAccess;

  void need(size_t n) {
    if (size_ - pos_ < n) detail::fail(ProtoErrorKind::truncated);
  }
  template <class T>
  T load() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  uint64_t varintSlow();

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  detail::Block* block_;
  uint32_t base_;
  bool borrow_ = false;
};

namespace detail {
// The message reader's way in: fields of a decoded message borrow their
// bytes, because the message holds the block.
struct ReaderAccess {
  static Block* block(const Reader& r) noexcept { return r.block_; }
  static bool setBorrow(Reader& r, bool on) noexcept {
    const bool was = r.borrow_;
    r.borrow_ = on;
    return was;
  }
  static void takeInto(Reader& r, Bytes& dst, size_t n) {
    r.need(n);
    BytesAccess::assign(dst, r.block_, r.base_ + static_cast<uint32_t>(r.pos_),
                        static_cast<uint32_t>(n), r.borrow_);
    r.pos_ += n;
  }
  static void strInto(Reader& r, ProtoStr& dst, uint64_t cap) {
    takeInto(r, dst.bytes_, r.varintCap(cap));
  }
};
}  // namespace detail

}  // namespace qv::proto
