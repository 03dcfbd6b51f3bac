/*
 * Ranks emoji for a query, lists them by category, remembers recent picks and inserts one into a
 * text. Search cuts the query into lower-case words and scores each against a lower-cased index of
 * the emoji table, directly and through synonyms; the lowest sum comes first. The index and the
 * category lists are built on first use and kept for the process, and results are pointers into
 * the static table, so callers own nothing.
 */
#include "emoji/emoji_search.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace qv::emoji {

namespace {

constexpr CategoryInfo kCategories[] = {
    {EmojiCategory::smileysAndEmotion, "\U0001F600", "Smileys & Emotion", "smileysAndEmotion"},
    {EmojiCategory::peopleAndBody, "\U0001F44B", "People & Body", "peopleAndBody"},
    {EmojiCategory::animalsAndNature, "\U0001F436", "Animals & Nature", "animalsAndNature"},
    {EmojiCategory::foodAndDrink, "\U0001F354", "Food & Drink", "foodAndDrink"},
    {EmojiCategory::travelAndPlaces, "\u2708\uFE0F", "Travel & Places", "travelAndPlaces"},
    {EmojiCategory::activities, "\u26BD", "Activities", "activities"},
    {EmojiCategory::objects, "\U0001F4A1", "Objects", "objects"},
    {EmojiCategory::symbols, "\U0001F523", "Symbols", "symbols"},
    {EmojiCategory::flags, "\U0001F3C1", "Flags", "flags"},
};

// One row of the search index. Both strings are lower case because score compares bytes exactly.
struct Entry {
  const EmojiRecord* emoji;
  std::string name;      // lower case
  std::string keywords;  // name and short names, blanks, lower case
};

// Goes through QString so that letters outside ASCII are lowered too, in the same way as the query
// in wordsOf.
std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> out;
    out.reserve(kEmojiCount);
    for (std::size_t i = 0; i < kEmojiCount; ++i) {
      const EmojiRecord& e = kEmojiTable[i];
      // Starts with the name and adds each short name with "_" turned into a blank. Name "thumbs
      // up" with short names "+1 thumbs_up" would give "thumbs up +1 thumbs up".
      std::string keywords = e.name;
      std::string shortNames = e.shortNames;
      std::size_t start = 0;
      while (start < shortNames.size()) {
        std::size_t end = shortNames.find(' ', start);
        if (end == std::string::npos) end = shortNames.size();
        std::string word = shortNames.substr(start, end - start);
        std::replace(word.begin(), word.end(), '_', ' ');
        // The blank in front is what score searches for to recognise the start of a word. Empty
        // pieces from doubled blanks are skipped.
        if (!word.empty()) keywords += ' ' + word;
        // Steps over the blank; after the last word start lies past the end and the loop stops.
        start = end + 1;
      }
      out.push_back({&e, lower(e.name), lower(keywords)});
    }
    return out;
  }();
  return table;
}

// Keys must be single lower-case words, since they are looked up with the words of a query. Values
// may hold several words and are matched as one phrase. The lookup goes one step only: a synonym's
// own synonyms are not followed.
const std::unordered_map<std::string, std::vector<std::string>>& synonyms() {
  static const std::unordered_map<std::string, std::vector<std::string>> table = {
      {"lol", {"joy", "rofl", "laughing"}},
      {"haha", {"joy", "rofl", "laughing"}},
      {"laugh", {"joy", "rofl", "laughing", "grinning"}},
      {"funny", {"joy", "rofl"}},
      {"smile", {"smiling", "grinning", "smile"}},
      {"happy", {"smiling", "grinning", "smile"}},
      {"sad", {"crying", "disappointed", "pensive", "frowning"}},
      {"cry", {"crying", "sob", "tear"}},
      {"love", {"heart", "kiss"}},
      {"like", {"thumbs up", "+1"}},
      {"yes", {"thumbs up", "check", "ok"}},
      {"no", {"thumbs down", "cross"}},
      {"ok", {"ok hand", "thumbs up"}},
      {"thanks", {"pray", "folded hands"}},
      {"please", {"pray", "folded hands"}},
      {"angry", {"angry", "rage", "pouting"}},
      {"mad", {"angry", "rage", "pouting"}},
      {"cool", {"sunglasses", "cool"}},
      {"party", {"party", "tada", "confetti"}},
      {"congrats", {"tada", "clap", "party"}},
      {"applause", {"clap"}},
      {"sleep", {"sleeping", "zzz"}},
      {"tired", {"sleeping", "yawning"}},
      {"think", {"thinking"}},
      {"wow", {"astonished", "open mouth", "star-struck"}},
      {"kiss", {"kissing"}},
      {"hello", {"wave", "waving"}},
      {"hi", {"wave", "waving"}},
      {"bye", {"wave", "waving"}},
      {"strong", {"flexed biceps", "muscle"}},
      {"hot", {"fire", "hot face"}},
      {"cold", {"cold face", "snowflake"}},
      {"money", {"money", "dollar"}},
      {"music", {"musical", "notes", "headphone"}},
      {"phone", {"telephone", "mobile"}},
  };
  return table;
}

// 0: the name starts with w; 1: a keyword word does; 2: w is inside; -1: no.
int score(const Entry& e, const std::string& w) {
  // Also false when the name is shorter than w, since compare then sees strings of different
  // length.
  if (e.name.compare(0, w.size(), w) == 0) return 0;
  // For example "joy" scores 1 in "face with tears of joy", found as " joy", while "rin" in
  // "grinning" falls through to 2.
  if (e.keywords.compare(0, w.size(), w) == 0 || e.keywords.find(' ' + w) != std::string::npos) {
    return 1;
  }
  if (e.keywords.find(w) != std::string::npos) return 2;
  return -1;
}

// Blanks around and between words do not matter: "  heart   " gives one word, and a query of
// blanks gives none.
std::vector<std::string> wordsOf(std::string_view query) {
  const QString lowered =
      QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).toLower();
  std::vector<std::string> out;
  for (const QString& w :
       lowered.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    out.push_back(w.toStdString());
  }
  return out;
}

// One list for the whole process, created on first use. Nothing locks it, so calls must not
// overlap across threads.
std::vector<std::string>& recents() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

std::span<const CategoryInfo> categories() {
  return kCategories;
}

const std::vector<const EmojiRecord*>& emojisOf(EmojiCategory category) {
  static const auto lists = [] {
    std::array<std::vector<const EmojiRecord*>, kCategoryCount> out;
    for (std::size_t i = 0; i < kEmojiCount; ++i) {
      // The enum value is the index, so a new category needs kCategoryCount raised as well.
      out[static_cast<std::size_t>(kEmojiTable[i].category)].push_back(&kEmojiTable[i]);
    }
    for (auto& list : out) {
      // Stable, so emoji with equal sortOrder stay in table order.
      std::stable_sort(list.begin(), list.end(),
                       [](auto* a, auto* b) { return a->sortOrder < b->sortOrder; });
    }
    return out;
  }();
  return lists[static_cast<std::size_t>(category)];
}

// Compares bytes exactly, so the same symbol with and without a variation selector counts as two
// texts.
const EmojiRecord* emojiByText(std::string_view text) {
  for (std::size_t i = 0; i < kEmojiCount; ++i) {
    if (text == kEmojiTable[i].text) return &kEmojiTable[i];
  }
  return nullptr;
}

std::vector<const EmojiRecord*> searchEmojis(std::string_view query) {
  const std::vector<std::string> words = wordsOf(query);
  // Without this an empty query would exclude nothing and match the whole table.
  if (words.empty()) return {};
  struct Scored {
    int total;
    const EmojiRecord* emoji;
  };
  std::vector<Scored> scored;
  const auto& table = synonyms();
  for (const Entry& e : entries()) {
    int total = 0;
    bool excluded = false;
    for (const auto& w : words) {
      int best = score(e, w);
      if (auto it = table.find(w); it != table.end()) {
        for (const auto& s : it->second) {
          const int k = score(e, s);
          // A synonym costs one more than a direct match of the same kind. For "lol", an emoji
          // with the keyword "rofl" scores 1 + 1 = 2. The cheapest way to match the word wins, so
          // a better direct score stays.
          if (k >= 0 && (best < 0 || k + 1 < best)) best = k + 1;
        }
      }
      // Each word has to match somehow; a single miss drops the emoji, however well the others
      // fit.
      if (best < 0) {
        excluded = true;
        break;
      }
      total += best;
    }
    if (!excluded) scored.push_back({total, e.emoji});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    // Equal sums fall back to sortOrder.
    return a.total != b.total ? a.total < b.total : a.emoji->sortOrder < b.emoji->sortOrder;
  });
  std::vector<const EmojiRecord*> out;
  // Cut after sorting, so it is the weakest matches that go.
  for (std::size_t i = 0; i < scored.size() && i < 300; ++i) out.push_back(scored[i].emoji);
  return out;
}

void EmojiRecents::add(const std::string& text) {
  auto& list = recents();
  // Removes an earlier copy first, so picking an emoji again moves it to the front instead of
  // listing it twice.
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  list.insert(list.begin(), text);
  // The oldest pick sits at the end and drops out: 24 entries plus a new one are cut back to 24.
  if (list.size() > kMax) list.resize(kMax);
}

// A reference to the live list, which changes with the next add; copy it to keep a snapshot.
const std::vector<std::string>& EmojiRecents::list() {
  return recents();
}

void EmojiRecents::clearForTests() {
  recents().clear();
}

int graphemeCount(const QString& text) {
  // The finder starts at 0 and each step returns the end of one cluster, then -1 after the last,
  // so empty text counts 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

std::optional<TextEditValue> insertEmoji(const TextEditValue& value, const QString& emoji,
                                         std::optional<int> maxBytes, std::optional<int> maxChars) {
  const int length = static_cast<int>(value.text.size());
  // Both ends at the text's end mean "append", which stays in force unless both offsets are
  // non-negative.
  int start = length;
  int end = length;
  if (value.base >= 0 && value.extent >= 0) {
    // A selection made backwards is replaced like a forward one.
    const int lo = std::min(value.base, value.extent);
    const int hi = std::max(value.base, value.extent);
    // Offsets past the end are pulled back: {"ab", 9, 12} gives 2 and 2, an append. Using start as
    // the lower bound for end keeps the replaced length from going negative.
    start = std::clamp(lo, 0, length);
    end = std::clamp(hi, start, length);
  }
  QString next = value.text;
  next.replace(start, end - start, emoji);
  // Limits apply to the finished text, so a replaced selection makes room. Counting the whole also
  // covers an emoji that joins its neighbour into one cluster.
  if (maxChars && graphemeCount(next) > *maxChars) return std::nullopt;
  // Meeting the limit is allowed: 2044 ASCII characters plus a 4-byte emoji fit in 2048, while
  // 2046 would make 2050 and be refused.
  if (maxBytes && next.toUtf8().size() > *maxBytes) return std::nullopt;
  // Counted in UTF-16 units like the selection: start 1 plus a two-unit emoji puts the caret at 3.
  const int caret = start + static_cast<int>(emoji.size());
  return TextEditValue{next, caret, caret};
}

}  // namespace qv::emoji
