// Finding, listing and inserting emoji: the search ranking with its synonym
// table, the category lists, the recently used emoji, and insertion at the
// caret within a field's length limits.
#pragma once

#include <QString>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emoji/emoji_table.h"

namespace qv::emoji {

struct CategoryInfo {
  EmojiCategory category;
  const char* glyph;  // on the tab
  const char* label;  // tooltip and spoken label
  const char* id;     // "smileysAndEmotion", for "emoji-category-" + id
};
std::span<const CategoryInfo> categories();

// The emoji of a category by sort order.
const std::vector<const EmojiRecord*>& emojisOf(EmojiCategory category);
// The first emoji whose text is exactly this, or null.
const EmojiRecord* emojiByText(std::string_view text);

// Best first, at most 300.
std::vector<const EmojiRecord*> searchEmojis(std::string_view query);

// The recently picked emoji, most recent first, at most 24; in memory, for
// the whole process.
class EmojiRecents {
 public:
  static constexpr std::size_t kMax = 24;
  static void add(const std::string& text);
  static const std::vector<std::string>& list();
  static void clearForTests();
};

// A field's text and selection (UTF-16 offsets; negative: no selection).
struct TextEditValue {
  QString text;
  int base = -1;
  int extent = -1;
  bool operator==(const TextEditValue&) const = default;
};

// The text with the emoji in place of the selection (at the end without
// one) and the caret after it; none when a limit of user-perceived
// characters or of UTF-8 bytes would be passed.
std::optional<TextEditValue> insertEmoji(const TextEditValue& value, const QString& emoji,
                                         std::optional<int> maxBytes, std::optional<int> maxChars);
// User-perceived characters (grapheme clusters).
int graphemeCount(const QString& text);

}  // namespace qv::emoji
