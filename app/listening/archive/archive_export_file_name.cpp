/*
 * Builds the name of an exported file from a display name and a time. The name loses its outer
 * Unicode white space, forbidden characters become underscores, and a local time stamp with the
 * extension is appended. The helpers work on UTF-8 bytes, so white space is measured in bytes from
 * either end.
 */
#include "listening/archive/archive_export_file_name.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace qv::listening {

namespace {

// Length of the Unicode white space at `at` (UTF-8), 0 when none.
size_t whiteSpaceAt(std::string_view s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](std::string_view seq) { return s.substr(at, seq.size()) == seq; };
  for (std::string_view seq :
       {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"}) {
    if (is(seq)) return seq.size();
  }
  if (is("\xE2\x80") && at + 2 < s.size()) {
    const auto d = static_cast<unsigned char>(s[at + 2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

// Length of the white space that ends just before `end`, 0 when none.
size_t whiteSpaceBefore(std::string_view s, size_t end) {
  // Tries 1 to 3 bytes, the lengths whiteSpaceAt can return, and takes only a sequence that ends
  // exactly at the end.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whiteSpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

std::string trim(std::string_view s) {
  size_t begin = 0;
  for (size_t n; begin < s.size() && (n = whiteSpaceAt(s, begin)) > 0;) begin += n;
  size_t end = s.size();
  for (size_t n; end > begin && (n = whiteSpaceBefore(s, end)) > 0;) end -= n;
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string archiveExportFileName(const std::string& name, int64_t epochMs) {
  std::string safe = trim(name);
  // Bytes of multi-byte characters are 0x80 or more, so replacing single bytes cannot split one.
  for (char& c : safe) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|') {
      c = '_';
    }
  }
  // A name of spaces alone ends up here too, but "/" has already become "_".
  if (safe.empty()) safe = "recording";
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm t{};
  localtime_r(&seconds, &t);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "-snapshot-%d%02d%02d-%02d%02d%02d.aac", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return safe + stamp;
}

}  // namespace qv::listening
