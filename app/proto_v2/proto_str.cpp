/*
 * Checks wire strings as UTF-8 when their text is wanted. The result is not stored, so each call
 * to isUtf8(), text() or toString() scans the bytes again.
 */
#include "proto_v2/proto_str.h"

#include <cstring>

#include "base/utf8.h"
#include "proto_v2/proto_exception.h"

namespace qv::proto {

bool isValidUtf8(const uint8_t* p, size_t n) noexcept {
  return base::isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

void detail::claim(ProtoStr& s) noexcept {
  BytesAccess::claim(s.bytes_);
}

bool ProtoStr::isUtf8() const noexcept {
  return isValidUtf8(bytes_.data(), bytes_.size());
}

std::string_view ProtoStr::text() const {
  if (!isUtf8()) detail::fail(ProtoErrorKind::badUtf8);
  return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

// Describes malformed bytes instead of failing: three of them give "<3 bytes, not UTF-8>".
std::string ProtoStr::toString() const {
  if (!isUtf8()) return "<" + std::to_string(bytes_.size()) + " bytes, not UTF-8>";
  return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

}  // namespace qv::proto
