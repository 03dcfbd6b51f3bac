/*
 * Reads typed values out of JSON members and parses outside text under a nesting limit. Each keyed
 * read starts at member, which folds a missing key, a null value and a parent that is not an
 * object into one null pointer. The converters then answer none for a wrong type, and the read
 * functions turn that none into a TypeError through throwType. Callers choose between the two
 * layers by whether bad input should be a plain refusal or an exception.
 */
#include "games_core/json_read.h"

#include <cmath>
#include <limits>

#include "games_core/errors.h"

namespace qv::games {

// The pointer leads into m, so it is good only while m lives and is not changed.
const Json* member(const Json& m, std::string_view key) noexcept {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> integerOf(const Json& v) noexcept {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values
  // and a large one would then be read as signed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return {};
}

std::optional<std::int64_t> truncatedOf(const Json& v) noexcept {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Too large a value is capped here, where integerOf gives none.
    return static_cast<std::int64_t>(u > top ? top : u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // Drops the fraction on both sides of zero: 2.9 gives 2 and -2.9 gives -2.
    double d = std::trunc(v.get<double>());
    // NaN passes both range tests below, and casting it to an integer is undefined, so it is
    // answered here.
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // The lower bound is itself a valid 64-bit value, so equality gives the same result with or
    // without the cast.
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return {};
}

// Wraps instead of refusing: 4294967297 gives 1, and -1 gives 4294967295. The signed value goes
// through uint64 so that its low bits are kept as they are.
std::optional<std::uint32_t> low32Of(const Json& v) noexcept {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  }
  return {};
}

std::optional<std::string> textOf(const Json& v) {
  if (!v.is_string()) return {};
  return v.get<std::string>();
}

std::optional<Json> parseUntrustedJson(std::string_view text, int maxDepth) {
  // Count nesting outside strings before the parser sees the text, so a
  // deep input costs neither stack nor a parse.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and brackets after it are
      // not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 2, [[1]] passes and [[[1]]] is refused at its third bracket.
      if (++depth > maxDepth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      // Unmatched closing brackets can take the count below zero; the parser then refuses the
      // text.
      --depth;
    }
  }
  // The arguments mean no callback and no exceptions: a syntax error comes back as a discarded
  // value, which the next line turns into none.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Does not return, so callers may dereference their pointer or optional right after the check.
void throwType(std::string_view key, std::string_view expected) {
  throw TypeError("\"" + std::string(key) + "\" must be " + std::string(expected));
}

std::int64_t readInteger(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v) throwType(key, "an integer");
  auto i = integerOf(*v);
  if (!i) throwType(key, "an integer");
  return *i;
}

// The fallback stands in for an absent or null member only; a text under key still throws from
// readInteger.
std::int64_t readIntegerOr(const Json& m, std::string_view key, std::int64_t fallback) {
  return member(m, key) ? readInteger(m, key) : fallback;
}

std::int64_t readNumber(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v) throwType(key, "a number");
  auto i = truncatedOf(*v);
  if (!i) throwType(key, "a number");
  return *i;
}

std::int64_t readNumberOr(const Json& m, std::string_view key, std::int64_t fallback) {
  return member(m, key) ? readNumber(m, key) : fallback;
}

std::optional<std::int64_t> readOptNumber(const Json& m, std::string_view key) {
  if (!member(m, key)) return {};
  return readNumber(m, key);
}

std::optional<std::int64_t> readOptInteger(const Json& m, std::string_view key) {
  if (!member(m, key)) return {};
  return readInteger(m, key);
}

// Uses low32Of rather than integerOf, so an unsigned value above the signed range is also taken.
std::uint32_t readRng(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v) throwType(key, "an integer");
  auto s = low32Of(*v);
  if (!s) throwType(key, "an integer");
  return *s;
}

std::optional<std::string> readOptText(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v) return {};
  if (!v->is_string()) throwType(key, "a text");
  return v->get<std::string>();
}

std::string readTextOr(const Json& m, std::string_view key, std::string fallback) {
  auto t = readOptText(m, key);
  return t ? std::move(*t) : std::move(fallback);
}

// One wrong element, null included, fails the whole list; none is skipped.
std::vector<std::string> readTextList(const Json& m, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = member(m, key);
  if (!v) return out;
  if (!v->is_array()) throwType(key, "a list of texts");
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) throwType(key, "a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::int64_t> readIntegerList(const Json& m, std::string_view key) {
  std::vector<std::int64_t> out;
  const Json* v = member(m, key);
  if (!v) return out;
  if (!v->is_array()) throwType(key, "a list of integers");
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto i = integerOf(e);
    if (!i) throwType(key, "a list of integers");
    out.push_back(*i);
  }
  return out;
}

// The reference leads into m, so m must outlive its use.
const Json& readObject(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v || !v->is_object()) throwType(key, "an object");
  return *v;
}

const Json* readOptObject(const Json& m, std::string_view key) {
  const Json* v = member(m, key);
  if (!v) return nullptr;
  if (!v->is_object()) throwType(key, "an object");
  return v;
}

bool isTrue(const Json& m, std::string_view key) noexcept {
  const Json* v = member(m, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace qv::games
