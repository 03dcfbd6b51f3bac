#pragma once
// Content packs: the questions, prompts and cards of the conversation
// games, one list of items of one tone per pack, validated in full when
// parsed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/json.h"

namespace qv::games {

enum class ToneLevel { light, medium, deep };

// "light", "medium", "deep".
std::string_view nameOf(ToneLevel tone) noexcept;
// The tone of that exact name.
std::optional<ToneLevel> toneFromName(std::string_view name) noexcept;
// Reading a tone carried in a view or snapshot: unknown names are light.
ToneLevel toneOrLight(const Json& value) noexcept;

struct ContentItem {
  std::string id;
  std::string text;  // as written in the pack, untrimmed
  std::optional<std::string> kind;
  std::vector<std::string> options;

  // {"id", "text"} plus "kind" and "options" only when present/non-empty.
  Json toJson() const;
  friend bool operator==(const ContentItem&, const ContentItem&) = default;
};

class ContentPack {
 public:
  // Throws FormatError with the first failing check's message.
  static ContentPack fromJson(const Json& value);
  Json toJson() const;

  const std::string& id() const noexcept { return id_; }
  std::int64_t version() const noexcept { return version_; }
  ToneLevel tone() const noexcept { return tone_; }
  const std::vector<ContentItem>& items() const noexcept { return items_; }
  // The item with that id, or null.
  const ContentItem* find(std::string_view id) const noexcept;

  friend bool operator==(const ContentPack&, const ContentPack&) = default;

 private:
  std::string id_;
  std::int64_t version_ = 1;
  ToneLevel tone_ = ToneLevel::light;
  std::vector<ContentItem> items_;
};

}  // namespace qv::games
