/*
 * Turns JSON into a checked ContentPack and back, and maps tones to and from their names. Reading
 * checks v, id, version, tone and items in that order and throws at the first failure, so a caller
 * gets a complete pack or none. Unknown keys are ignored and do not come back from toJson.
 */
#include "games_core/content_pack.h"

#include <unordered_set>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"

namespace qv::games {

namespace {

// Counted in UTF-16 units: a text of 280 passes and 281 is refused, and a character outside the
// basic plane counts as two.
constexpr std::size_t kMaxItemUnits = 280;

// Null means the key is missing; a key holding JSON null gives a valid pointer, so callers test
// for that themselves. The pointer leads into obj and lasts only as long as it does.
const Json* field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The id as the error message shows it.
std::string shownId(const Json* id) {
  if (!id) return "null";
  if (id->is_string()) return id->get<std::string>();
  // By default dump throws on invalid UTF-8. Replacing the bad bytes keeps the failure a
  // FormatError with the intended message.
  return id->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view nameOf(ToneLevel tone) noexcept {
  switch (tone) {
    case ToneLevel::light:
      return "light";
    case ToneLevel::medium:
      return "medium";
    case ToneLevel::deep:
      return "deep";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "light";
}

std::optional<ToneLevel> toneFromName(std::string_view name) noexcept {
  if (name == "light") return ToneLevel::light;
  if (name == "medium") return ToneLevel::medium;
  if (name == "deep") return ToneLevel::deep;
  return std::nullopt;
}

ToneLevel toneOrLight(const Json& value) noexcept {
  if (!value.is_string()) return ToneLevel::light;
  return toneFromName(value.get_ref<const std::string&>()).value_or(ToneLevel::light);
}

Json ContentItem::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["text"] = text;
  if (kind) j["kind"] = *kind;
  if (!options.empty()) j["options"] = options;
  return j;
}

// The pointer leads into this pack's own items and must not outlive them.
const ContentItem* ContentPack::find(std::string_view id) const noexcept {
  for (const auto& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

ContentPack ContentPack::fromJson(const Json& value) {
  if (!value.is_object()) throw FormatError("pack must be an object");
  ContentPack pack;

  const Json* v = field(value, "v");
  // Both 1 and 1.0 are accepted; a missing v, the text "1" and true are not.
  bool isOne = v && ((v->is_number_integer() && integerOf(*v) == 1) ||
                     (v->is_number_float() && v->get<double>() == 1.0));
  if (!isOne) throw FormatError("unsupported pack v");

  const Json* id = field(value, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    throw FormatError("bad id");
  }
  pack.id_ = id->get<std::string>();

  const Json* version = field(value, "version");
  auto vi = version ? integerOf(*version) : std::nullopt;
  if (!vi || *vi <= 0) throw FormatError("bad version");
  pack.version_ = *vi;

  const Json* tone = field(value, "tone");
  auto t =
      tone && tone->is_string() ? toneFromName(tone->get_ref<const std::string&>()) : std::nullopt;
  if (!t) throw FormatError("bad tone");
  pack.tone_ = *t;

  const Json* items = field(value, "items");
  if (!items || !items->is_array() || items->empty()) throw FormatError("items empty");

  std::unordered_set<std::string> seen;
  pack.items_.reserve(items->size());
  for (const auto& raw : *items) {
    if (!raw.is_object()) throw FormatError("item must be an object");
    ContentItem item;
    const Json* itemId = field(raw, "id");
    // The order matters: get_ref throws the JSON library's own error on a value that is not text,
    // so the type is tested before the text is read.
    if (!itemId || !itemId->is_string() || itemId->get_ref<const std::string&>().empty() ||
        seen.count(itemId->get_ref<const std::string&>())) {
      throw FormatError("bad or duplicate item id: " + shownId(itemId));
    }
    item.id = itemId->get<std::string>();
    seen.insert(item.id);

    const Json* text = field(raw, "text");
    // Trimming serves only the blank test. The limit applies to the text as written, so
    // surrounding spaces count towards it.
    if (!text || !text->is_string() || trimSpace(text->get_ref<const std::string&>()).empty() ||
        utf16Length(text->get_ref<const std::string&>()) > kMaxItemUnits) {
      throw FormatError("bad text in item " + item.id);
    }
    item.text = text->get<std::string>();

    // Missing, null and an empty list all leave options empty, and toJson then writes no "options"
    // key.
    if (const Json* options = field(raw, "options"); options && !options->is_null()) {
      if (!options->is_array()) throw FormatError("bad options in item " + item.id);
      for (const auto& o : *options) {
        if (!o.is_string()) throw FormatError("bad options in item " + item.id);
        item.options.push_back(o.get<std::string>());
      }
    }
    // Unlike bad options, a kind that is not text is passed over and left unset.
    if (const Json* kind = field(raw, "kind"); kind && kind->is_string()) {
      item.kind = kind->get<std::string>();
    }
    pack.items_.push_back(std::move(item));
  }
  return pack;
}

Json ContentPack::toJson() const {
  Json items = Json::array();
  for (const auto& item : items_) items.push_back(item.toJson());
  Json j = Json::object();
  // The only format number fromJson accepts.
  j["v"] = 1;
  j["id"] = id_;
  j["version"] = version_;
  j["tone"] = nameOf(tone_);
  j["items"] = std::move(items);
  return j;
}

}  // namespace qv::games
