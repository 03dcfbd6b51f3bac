/*
 * Turns connection-fix hints and their answers into JSON text and back. Received text enters
 * through classifyFixText, which limits its length, parses it, picks the kind from "type" and
 * hands the map to the matching parse method. Both parse methods share small lookups that report a
 * missing or wrongly typed member as absent instead of throwing. An unusable optional field is
 * dropped or keeps its default, while a wrong version or id rejects the whole value. No state is
 * kept between calls.
 */
#include "room_media/core/quality_hint.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/bounded_json.h"

namespace qv::room_media {

namespace {

constexpr const char* kHintType = "QUALITY_HINT";
constexpr const char* kAckType = "QUALITY_HINT_ACK";

// Integers qualify too and arrive as double; a quoted "20" or true counts as absent. The finite
// check matters to the callers: std::clamp lets NaN through, and casting NaN to int is undefined.
std::optional<double> finiteNumber(const nlohmann::json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Rounded, then clamped (clamping first keeps huge values in int range).
int roundedWithin(double v, int low, int high) {
  // std::round takes halves away from zero: with the range 12 to 48, 30.5 becomes 31 and 1e300
  // becomes 48.
  return static_cast<int>(
      std::round(std::clamp(v, static_cast<double>(low), static_cast<double>(high))));
}

// Compared as double, so both 1 and 1.0 pass.
bool versionOne(const nlohmann::json& map) {
  const auto v = finiteNumber(map, "v");
  return v && *v == 1;
}

// The pointer refers into the map, so it is valid only while the map lives unchanged.
const std::string* textAt(const nlohmann::json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // A lead byte from 0xF0 starts a four-byte sequence, whose character needs a surrogate pair in
    // UTF-16. The two bytes C3 A9 count as 1, the four bytes F0 9F 98 80 as 2.
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string QualityHint::toJson() const {
  nlohmann::ordered_json doc;
  doc["type"] = kHintType;
  doc["v"] = 1;
  doc["id"] = id;
  doc["ttl"] = ttl;
  if (frameMs) doc["frameMs"] = *frameMs;
  if (kbps) doc["kbps"] = *kbps;
  if (fec) doc["fec"] = *fec;
  if (jitMs) doc["jitMs"] = *jitMs;
  // With the replace handler, an id holding invalid UTF-8 is written with U+FFFD; the default
  // handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<QualityHint> QualityHint::parse(const nlohmann::json& map) {
  if (!map.is_object()) return std::nullopt;
  const std::string* type = textAt(map, "type");
  if (type == nullptr || *type != kHintType || !versionOne(map)) return std::nullopt;
  const std::string* id = textAt(map, "id");
  if (id == nullptr || id->empty() || utf16Length(*id) > 32) return std::nullopt;
  QualityHint hint;
  hint.id = *id;
  if (const auto frame = finiteNumber(map, "frameMs")) {
    // Unlike the other numbers, this one is not pulled into a range: 20.4 gives 20, but 30 leaves
    // frameMs unset and the rest of the hint stays valid.
    const double rounded = std::round(*frame);
    if (rounded == 20 || rounded == 40) hint.frameMs = static_cast<int>(rounded);
  }
  if (const auto kbps = finiteNumber(map, "kbps")) hint.kbps = roundedWithin(*kbps, 12, 48);
  if (const auto jit = finiteNumber(map, "jitMs")) hint.jitMs = roundedWithin(*jit, 40, 250);
  // Without a usable ttl the default of 600 stays; a ttl of 5 becomes 30.
  if (const auto ttl = finiteNumber(map, "ttl")) hint.ttl = roundedWithin(*ttl, 30, 600);
  const auto fec = map.find("fec");
  if (fec != map.end() && fec->is_boolean()) hint.fec = fec->get<bool>();
  return hint;
}

std::string QualityHintAck::toJson() const {
  nlohmann::ordered_json doc;
  doc["type"] = kAckType;
  doc["v"] = 1;
  doc["id"] = id;
  doc["applied"] = applied;
  if (lossPct && std::isfinite(*lossPct)) {
    // Only the sent number is whole, 12.6 going out as 13; parse keeps a received fraction.
    doc["loss"] = static_cast<int>(std::round(std::clamp(*lossPct, 0.0, 100.0)));
  }
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<QualityHintAck> QualityHintAck::parse(const nlohmann::json& map) {
  // "type" is not looked at here, because classifyFixText has already matched it.
  if (!map.is_object() || !versionOne(map)) return std::nullopt;
  const std::string* id = textAt(map, "id");
  if (id == nullptr) return std::nullopt;
  QualityHintAck ack;
  ack.id = *id;
  const auto applied = map.find("applied");
  ack.applied = applied != map.end() && applied->is_boolean() && applied->get<bool>();
  if (const auto loss = finiteNumber(map, "loss")) ack.lossPct = std::clamp(*loss, 0.0, 100.0);
  return ack;
}

FixText classifyFixText(std::string_view text) {
  FixText out;
  // Checked before parsing, so an overlong text costs no JSON work: 512 units are still read, 513
  // are not.
  if (utf16Length(text) >= kMaxFixTextChars) return out;
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) return out;
  const std::string* type = textAt(*doc, "type");
  if (type == nullptr) return out;
  if (*type == kHintType) {
    out.kind = FixText::Kind::hint;
    out.hint = QualityHint::parse(*doc);
  } else if (*type == kAckType) {
    out.kind = FixText::Kind::ack;
    out.ack = QualityHintAck::parse(*doc);
  }
  return out;
}

}  // namespace qv::room_media
