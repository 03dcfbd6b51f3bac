// The emoji database: every emoji the picker offers, in the order of the
// Unicode emoji test file (generated, see tools/gen_emoji_table).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::emoji {

enum class EmojiCategory : std::uint8_t {
  smileysAndEmotion,
  peopleAndBody,
  animalsAndNature,
  foodAndDrink,
  travelAndPlaces,
  activities,
  objects,
  symbols,
  flags,
};
inline constexpr std::size_t kCategoryCount = 9;

struct EmojiRecord {
  const char* text;        // as inserted (UTF-8)
  const char* name;        // "grinning face"
  const char* shortNames;  // words joined by "_", separated by blanks
  EmojiCategory category;
  int sortOrder;
  const char* unified;  // "1F600", "1F1E9-1F1EA"
};

extern const EmojiRecord kEmojiTable[];
extern const std::size_t kEmojiCount;

}  // namespace qv::emoji
