// Text helpers of the server clients. Texts are UTF-8; lengths that the
// server counts in UTF-16 code units are counted that way here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::v2 {

// Removes Unicode white space at both ends.
std::string trimWhiteSpace(std::string_view text);
// Number of UTF-16 code units of the text.
size_t utf16Length(std::string_view text) noexcept;
// The longest prefix of whole code points of at most `units` UTF-16 code
// units (a code point is never split, so no lone surrogate half remains).
std::string cutUtf16(std::string_view text, size_t units);
// The longest prefix of whole code points of at most `bytes` UTF-8 bytes.
std::string cutUtf8Bytes(std::string_view text, size_t bytes);

// 1 to 128 UTF-16 code units, each printable ASCII other than "|".
bool isValidParticipantId(std::string_view id) noexcept;

// Compact JSON text of a nlohmann value; text that is not UTF-8 is replaced
// rather than thrown over.
template <class Json>
std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv::v2
