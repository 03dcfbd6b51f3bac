/*
 * Writes JSON values as compact text and parses peers' text under a depth limit. dumpCompact walks
 * the value recursively through writeCompact, which appends to one shared string and sends both
 * keys and string values through writeString. parseBoundedJson scans the raw text with nestsWithin
 * before the parser sees it, so text that nests too deep never gets as far as building a value.
 */
#include "toys/core/toy_json.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

// A JSON string as nlohmann writes it with the replace handler: quotes,
// backslashes and control characters escaped, other characters as they
// are, each malformed UTF-8 sequence as U+FFFD.
void writeString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain characters go out as a run.
    std::size_t run = i;
    // The run ends at the first byte that needs an escape or a UTF-8 check. If it is not empty the
    // loop starts over, so the code further down only sees such bytes.
    while (run < text.size()) {
      const auto r = static_cast<unsigned char>(text[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, or 0.
    std::size_t n = 0;
    // The bounds apply to the second byte only. They are narrowed for four lead bytes to refuse
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4); later bytes may be
    // anything in 80..BF.
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Counts the bytes that fit, lead byte included. For E2 82 41 it stops at 2 of 3, so one
    // replacement character stands for E2 82 and the 41 is then read as a plain A. A byte that
    // cannot lead a sequence counts 0 and is skipped alone, which keeps the loop moving.
    std::size_t good = n == 0 ? 0 : 1;
    while (good > 0 && good < n && i + good < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + good]);
      if (b < (good == 1 ? lo : 0x80) || b > (good == 1 ? hi : 0xBF)) break;
      ++good;
    }
    if (n != 0 && good == n) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += good == 0 ? 1 : good;
    }
  }
  out += '"';
}

void writeCompact(const nlohmann::ordered_json& v, std::string& out) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::object: {
      out += '{';
      bool first = true;
      // Iteration follows insertion order because the type is ordered_json, so the order in which
      // callers add members is the order in the text.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeString(it.key(), out);
        out += ':';
        writeCompact(it.value(), out);
      }
      out += '}';
      return;
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        writeCompact(item, out);
      }
      out += ']';
      return;
    }
    case T::string:
      writeString(v.get_ref<const std::string&>(), out);
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::null:
      out += "null";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float: {
      const double d = v.get<double>();
      // JSON has no form for infinity or not-a-number, so both become null.
      out += std::isfinite(d) ? formatReal(d) : "null";
      return;
    }
    default:
      out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}

// Nesting depth outside strings; stops at the first level past the limit.
bool nestsWithin(std::string_view text, int maxDepth) {
  // Brackets inside strings do not count, and a backslash hides the next character so that an
  // escaped quote does not end the string. With a limit of 2, [[1]] passes and [[[ fails at the
  // third bracket. Openers and closers are not matched here; the parser refuses text where they
  // disagree.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string dumpCompact(const nlohmann::ordered_json& value) {
  std::string out;
  writeCompact(value, out);
  return out;
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth) {
  if (!nestsWithin(text, maxDepth)) return std::nullopt;
  // The last argument turns parse exceptions off, so bad text comes back as a discarded value,
  // which the next line turns into none.
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qv::toys
