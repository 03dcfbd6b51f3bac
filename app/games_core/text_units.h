#pragma once
// Text measures over UTF-8 as the JSON decoder gives it. Limits of the game
// model count characters the way its peers do: UTF-16 code units, or code
// points where a rule says so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::games {

// Code points of s. A surrogate encoded on its own (three bytes, as some
// encoders write unpaired surrogates) is kept as that code point; any other
// malformed byte reads as U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view s);
std::string encodeUtf8(const std::vector<char32_t>& cps);
void appendUtf8(std::string& out, char32_t cp);

// Code points above U+FFFF count two.
std::size_t utf16Length(std::string_view s);
std::size_t utf16Length(const std::vector<char32_t>& cps) noexcept;

// JavaScript-style white space as trimming sees it.
bool isTrimSpace(char32_t cp) noexcept;
// Without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);

}  // namespace qv::games
