#pragma once
// UTF-8 text for every Qt-free layer: one strict decoder, one encoder.
#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF and
// no sequence cut short.
bool isValidUtf8(std::string_view text) noexcept;
std::optional<std::u32string> decodeUtf8(std::string_view text);

// As decodeUtf8, but a surrogate written in three bytes (UTF-16 text with a
// lone half that went through UTF-8) comes out as that code unit.
std::optional<std::u32string> decodeUtf8KeepingSurrogates(std::string_view text);

void appendUtf8(std::string& out, char32_t cp);
std::string encodeUtf8(std::u32string_view text);

}  // namespace qv::base
