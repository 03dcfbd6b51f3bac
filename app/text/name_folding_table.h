#pragma once
// Glyph tables of name folding; the data is generated from the Unicode
// character data by tools/gen_name_folding (name_folding_table.cpp).
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::app::name_folding_data {

// One character per code point from `first`; '_' marks a code point
// without an entry.
struct RangeEntry {
  char32_t first;
  std::uint16_t length;
  std::uint16_t entries;
  std::u32string_view chars;
};

// A code point that folds to two or more characters. Sorted by code point.
struct MultiEntry {
  char32_t codePoint;
  std::u32string_view text;
};

// A glyph and the plain letters it may stand for ("" for none). Sorted.
struct LookAlikeEntry {
  char32_t glyph;
  std::string_view letters;
};

// Locale-independent lower-case form (one or two code points; 0 pads).
// Sorted by code point.
struct LowerEntry {
  char32_t codePoint;
  char32_t lower[2];
};

std::span<const RangeEntry> ranges();
std::span<const MultiEntry> multi();
std::span<const LookAlikeEntry> lookAlikes();
std::span<const LowerEntry> lowerCase();

}  // namespace qv::app::name_folding_data
