#pragma once
// Reading names as the plain letters they could pass for, so that look-alike
// letters, accents, decorated forms, separators and repeated letters do not
// get a name past a reserved word. Names and targets are UTF-8; malformed
// bytes count as separators.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

inline constexpr std::string_view kBrandWord = "quorvanta";

// Candidates for one glyph of a name, in order: single lower-case letters or
// digits, or "" when the glyph may be skipped.
using NamePosition = std::vector<std::string>;

std::vector<NamePosition> namePositions(std::string_view name);

// The canonical folded form: only [a-z0-9], and i in place of l.
std::string foldName(std::string_view name);

// Whether the whole name can be read as `target` (already folded). Skippable
// glyphs may come anywhere; no other extra glyph may.
bool nameFoldsTo(std::string_view name, std::string_view target);

// Whether the name can be read as any of the reserved names.
bool isReservedPerformerName(std::string_view name, std::span<const std::string> reservedNames);

// Whether the brand word can be read anywhere in the name, repeated letters
// allowed.
bool isReservedBrandName(std::string_view name);

}  // namespace qv::app
