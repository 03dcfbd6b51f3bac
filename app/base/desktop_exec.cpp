/*
 * Builds the argument in two passes, first quoting for Exec and then escaping for the string
 * value.
 */
#include "base/desktop_exec.h"

namespace qv::base {

std::optional<std::string> desktopExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  std::string escaped;
  // For example, a$b is "a\$b" after the first pass and "a\\$b" after this one.
  for (const char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace qv::base
