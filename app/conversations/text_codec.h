// Byte and text helpers of the conversation values: lossy UTF-8 for what
// is shown, strict checks for what is parsed, and standard Base64 for the
// compact cache forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conv {

using ByteVector = std::vector<std::uint8_t>;

// The bytes as UTF-8, each malformed sequence replaced by U+FFFD.
std::string lossyUtf8(std::span<const std::uint8_t> bytes);
std::string lossyUtf8(std::string_view bytes);
// No overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8(std::span<const std::uint8_t> bytes) noexcept;

// Standard alphabet, padded with "=".
std::string base64Encode(std::span<const std::uint8_t> bytes);
// None unless the text is padded standard Base64.
std::optional<ByteVector> base64Decode(std::string_view text);

inline ByteVector bytesOf(std::string_view text) {
  return ByteVector(text.begin(), text.end());
}

}  // namespace qv::conv
