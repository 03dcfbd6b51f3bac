// A wire string: UTF-8 bytes that are checked only when their text is asked
// for, so that a message with a malformed string still reads.
#pragma once

#include <string>
#include <string_view>

#include "proto_v2/bytes.h"

namespace qv::proto {

class ProtoStr;

namespace detail {
struct ReaderAccess;
void claim(ProtoStr& s) noexcept;
}  // namespace detail

class ProtoStr {
 public:
  ProtoStr() noexcept = default;
  // Over existing bytes: no copy, no check.
  explicit ProtoStr(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}
  // Owns a copy of the text's bytes.
  static ProtoStr of(std::string_view text) { return ProtoStr(Bytes::copyOf(text)); }

  const Bytes& bytes() const noexcept { return bytes_; }
  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  bool isUtf8() const noexcept;
  // The text; throws ProtoException(badUtf8) on malformed bytes. The view
  // lives as long as this string.
  std::string_view text() const;
  // The text, or "<N bytes, not UTF-8>"; never throws ProtoException.
  std::string toString() const;

  // Equal only to another wire string with the same bytes; there is no
  // comparison with plain text on purpose.
  friend bool operator==(const ProtoStr& a, const ProtoStr& b) noexcept {
    return a.bytes_ == b.bytes_;
  }

 private:
  friend struct detail::ReaderAccess;
  friend void detail::claim(ProtoStr& s) noexcept;
  Bytes bytes_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uint8_t* data, size_t size) noexcept;

}  // namespace qv::proto

template <>
struct std::hash<qv::proto::ProtoStr> {
  size_t operator()(const qv::proto::ProtoStr& s) const noexcept {
    return std::hash<qv::proto::Bytes>{}(s.bytes());
  }
};
