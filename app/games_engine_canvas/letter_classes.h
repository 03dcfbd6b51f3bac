#pragma once
// Letter and number classes and lower-casing by code point, for cleaning
// and matching guesses. Tables come from the Unicode data (letter_table.cpp,
// generated), so both players' programs judge a guess alike.
#include <cstddef>
#include <cstdint>

namespace qv::games::canvas {

// General category L* or N*.
bool isLetterOrNumber(char32_t cp) noexcept;
// The simple lower-case mapping; cp itself when it has none.
char32_t toLowerCodePoint(char32_t cp) noexcept;

namespace detail {
struct CodeRange {
  char32_t first, last;
};
struct CodeMap {
  char32_t from, to;
};
extern const CodeRange kLetterNumberRanges[];
extern const std::size_t kLetterNumberRangeCount;
extern const CodeMap kLowerCase[];
extern const std::size_t kLowerCaseCount;
}  // namespace detail

}  // namespace qv::games::canvas
