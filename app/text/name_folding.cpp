/*
 * Decides whether a name can be read as a reserved word. UTF-8 text is decoded, reduced to simple
 * lower-case glyphs, and each glyph becomes a Pos holding the letters it may stand for and whether
 * it may be left out. The canonical form takes the first letter of each position, while the
 * matchers follow all candidates at once as a set of bits. The lookups are binary searches or
 * ordered scans, so they depend on the tables being sorted.
 */
#include "text/name_folding.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/name_folding_table.h"

namespace qv::app {

namespace nf = name_folding_data;

namespace {

// One position in compact form: up to two letters (the look-alike table
// never offers more) and whether the glyph may be skipped.
struct Pos {
  char letters[2] = {0, 0};
  std::uint8_t count = 0;
  bool skippable = false;
};

// ASCII only and lower case only: upper case must have been folded before. Whatever passes here is
// also a valid argument for letterIndex().
bool isAlnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

Pos lookAlikePos(std::string_view letters, char32_t glyph) {
  Pos p;
  for (char c : letters) p.letters[p.count++] = c;
  // Plain letters and digits must be read as something, while other glyphs may also be decoration.
  // So '1' gives i or l, but '!' gives i, l or nothing.
  p.skippable = letters.empty() || !isAlnum(glyph);
  return p;
}

const nf::LookAlikeEntry* findLookAlike(char32_t glyph) {
  auto table = nf::lookAlikes();
  auto it = std::lower_bound(table.begin(), table.end(), glyph,
                             [](const nf::LookAlikeEntry& e, char32_t g) { return e.glyph < g; });
  return it != table.end() && it->glyph == glyph ? &*it : nullptr;
}

Pos positionOfSlow(char32_t glyph) {
  // The look-alike table comes first, so a digit listed there loses its own value: '0' is read
  // only as o, while '2', which is not listed, stays '2'.
  if (const auto* look = findLookAlike(glyph)) return lookAlikePos(look->letters, glyph);
  Pos p;
  if (isAlnum(glyph)) {
    p.letters[0] = static_cast<char>(glyph);
    p.count = 1;
  } else {
    p.skippable = true;
  }
  return p;
}

// ASCII glyphs are by far the most common; their positions are precomputed.
const std::array<Pos, 128>& asciiPositions() {
  static const std::array<Pos, 128> table = [] {
    std::array<Pos, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = positionOfSlow(c);
    return t;
  }();
  return table;
}

Pos positionOf(char32_t glyph) {
  return glyph < 128 ? asciiPositions()[glyph] : positionOfSlow(glyph);
}

// The reduction entry of a code point, empty when it has none.
std::u32string_view reduce(char32_t cp) {
  if (cp < 0xAA) return {};  // nothing below the first range
  for (const auto& range : nf::ranges()) {
    // The ranges are in ascending order, so a code point below this start lies in a gap and no
    // later range can hold it.
    if (cp < range.first) break;
    if (cp < range.first + range.length) {
      const char32_t* c = &range.chars[cp - range.first];
      if (*c != U'_') return std::u32string_view(c, 1);
      break;  // may still have a multi-character entry
    }
  }
  auto table = nf::multi();
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const nf::MultiEntry& e, char32_t c) { return e.codePoint < c; });
  return it != table.end() && it->codePoint == cp ? it->text : std::u32string_view{};
}

// Locale-independent lower-case form; one or two code points.
std::u32string_view lowerOf(const char32_t& cp) {
  auto table = nf::lowerCase();
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const nf::LowerEntry& e, char32_t c) { return e.codePoint < c; });
  // The view points at the caller's variable, which is why cp is taken by reference. That variable
  // must outlive the view.
  if (it == table.end() || it->codePoint != cp) return std::u32string_view(&cp, 1);
  return std::u32string_view(it->lower, it->lower[1] ? 2 : 1);
}

// Next code point of UTF-8 text; malformed input gives U+FFFD and moves on
// by one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  // Needs i < s.size(), and always moves i forward by at least one, so loops over the text end.
  // For example C3 AB gives 3 from the first byte, then (3 << 6) | 0x2B = 0xEB.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; the upper limit
  // F4 below keeps out leads that lie wholly beyond U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past the end of Unicode, and surrogates. E0 80 80 decodes to 0,
  // below the minimum of 0x800 for three bytes, so it does not pass for a NUL.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

template <typename F>
void forEachGlyph(std::string_view name, F&& emit) {
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t cp = nextCodePoint(name, i);
    if (cp < 128) {
      emit(cp >= U'A' && cp <= U'Z' ? cp + 32 : cp);
      continue;
    }
    // The entry is tried before lower-casing, and its result is emitted without another reduction.
    // Only a code point without an entry is lower-cased and looked up again: U+2126 has none,
    // becomes omega, and is then read as w by the look-alike table.
    if (auto entry = reduce(cp); !entry.empty()) {
      for (char32_t g : entry) emit(g);
      continue;
    }
    for (char32_t low : lowerOf(cp)) {
      if (auto entry = reduce(low); !entry.empty()) {
        for (char32_t g : entry) emit(g);
      } else {
        emit(low);
      }
    }
  }
}

std::vector<Pos> compactPositions(std::string_view name) {
  std::vector<Pos> out;
  out.reserve(name.size());
  forEachGlyph(name, [&](char32_t g) { out.push_back(positionOf(g)); });
  return out;
}

std::string foldCompact(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  forEachGlyph(name, [&](char32_t g) {
    const Pos p = positionOf(g);
    if (p.count == 0) return;  // first candidate is the empty text
    // l and i share one form because glyphs such as '1' may mean either. "Lily" becomes "iiiy".
    out.push_back(p.letters[0] == 'l' ? 'i' : p.letters[0]);
  });
  return out;
}

int letterIndex(char c) {
  // Digits take 0 to 9 and letters 10 to 35, which gives the 36 rows of masks in foldsTo(). Other
  // characters would index outside them.
  return c >= 'a' ? 10 + (c - 'a') : c - '0';
}

// The set of matched target lengths as a bit set; a shift-and automaton over
// the positions decides the match.
bool foldsTo(const std::vector<Pos>& positions, std::string_view target) {
  std::vector<char32_t> t;
  t.reserve(target.size());
  // Decoded to code points so that a non-ASCII character in the target takes one place. It gets no
  // mask bit and therefore can never be matched.
  for (std::size_t i = 0; i < target.size();) t.push_back(nextCodePoint(target, i));
  const std::size_t len = t.size();
  if (len == 0) return false;
  // There are len + 1 states, from nothing matched to all matched. A target of 63 characters fits
  // in one word, one of 64 needs two.
  const std::size_t words = (len + 1 + 63) / 64;
  // masks[letter * words + w]: bit s set where target[s] is that letter.
  std::vector<std::uint64_t> masks(36 * words, 0);
  for (std::size_t s = 0; s < len; ++s) {
    if (isAlnum(t[s])) {
      masks[letterIndex(static_cast<char>(t[s])) * words + s / 64] |= std::uint64_t{1} << (s % 64);
    }
  }
  std::vector<std::uint64_t> states(words, 0), next(words, 0);
  states[0] = 1;
  for (const Pos& p : positions) {
    if (p.skippable) {
      // Skipping the glyph keeps every state as it is; a glyph that must be read drops all states
      // that none of its letters advances.
      next = states;
    } else {
      std::fill(next.begin(), next.end(), 0);
    }
    for (int k = 0; k < p.count; ++k) {
      // The target has to be folded already: an l in it would never match, because the name's l is
      // looked up as i here.
      const char c = p.letters[k] == 'l' ? 'i' : p.letters[k];
      const std::uint64_t* mask = &masks[letterIndex(c) * words];
      std::uint64_t carry = 0;
      for (std::size_t w = 0; w < words; ++w) {
        // Keeps the states whose next target character is this letter, then moves them up by one;
        // bit 63 goes over into the next word. With target "iiiy" the mask of i is 0111, so three
        // i take the state from 0001 to 1000, and y then sets bit 4, the full length.
        const std::uint64_t hit = states[w] & mask[w];
        next[w] |= (hit << 1) | carry;
        carry = hit >> 63;
      }
    }
    bool any = false;
    for (auto w : next) any = any || w != 0;
    if (!any) return false;
    states.swap(next);
  }
  return (states[len / 64] >> (len % 64)) & 1;
}

}  // namespace

std::vector<NamePosition> namePositions(std::string_view name) {
  std::vector<NamePosition> out;
  for (const Pos& p : compactPositions(name)) {
    NamePosition candidates;
    for (int k = 0; k < p.count; ++k) candidates.emplace_back(1, p.letters[k]);
    // The empty candidate goes last, so the first candidate is a letter whenever there is one.
    if (p.skippable) candidates.emplace_back();
    out.push_back(std::move(candidates));
  }
  return out;
}

std::string foldName(std::string_view name) {
  return foldCompact(name);
}

bool nameFoldsTo(std::string_view name, std::string_view target) {
  if (target.empty()) return false;
  return foldsTo(compactPositions(name), target);
}

bool isReservedPerformerName(std::string_view name, std::span<const std::string> reservedNames) {
  if (reservedNames.empty()) return false;
  // Computed once, since the name's positions are the same for each reserved name. The reserved
  // names are folded here, so callers pass them in their ordinary spelling.
  const auto positions = compactPositions(name);
  for (const auto& reserved : reservedNames) {
    if (foldsTo(positions, foldCompact(reserved))) return true;
  }
  return false;
}

bool isReservedBrandName(std::string_view name) {
  // Bit s of the state means that the first s letters of the word have been read, so the word must
  // stay shorter than 32 letters. Letters are compared without turning l into i.
  constexpr std::string_view b = kBrandWord;
  constexpr unsigned n = b.size();
  std::uint32_t states = 1;
  for (const Pos& p : compactPositions(name)) {
    std::uint32_t next = 1;  // a match may begin at any position
    for (unsigned s = 0; s <= n; ++s) {
      if (!((states >> s) & 1)) continue;
      if (p.skippable) next |= 1u << s;
      for (int k = 0; k < p.count; ++k) {
        const char c = p.letters[k];
        if (s < n && c == b[s]) {
          next |= 1u << (s + 1);
        } else if (s >= 1 && c == b[s - 1]) {
          next |= 1u << s;
        }
      }
    }
    // Returns as soon as the word is complete, so whatever follows in the name does not matter.
    if ((next >> n) & 1) return true;
    states = next;
  }
  return false;
}

}  // namespace qv::app
