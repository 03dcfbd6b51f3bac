#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quorvanta::media {

bool isValidUtf8(std::string_view text);

// The length of a zero-terminated text when it is 1..maxBytes bytes long;
// 0 for null, empty or longer texts (bytes beyond maxBytes are not read).
size_t boundedLength(const char* text, size_t maxBytes);

// An absolute path from zero-terminated UTF-8 of 1..maxBytes bytes; false
// for anything else.
bool absolutePathFromUtf8(const char* text, size_t maxBytes, std::filesystem::path& out);

}  // namespace quorvanta::media
