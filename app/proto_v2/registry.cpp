/*
 * Finds message types by number or name and routes bodies to the matching parser. A family number
 * picks a table from one array, and a type number, counted from 1, picks the entry at type - 1,
 * whose functions parse a body or create a message. For unknown numbers the parse functions throw
 * unknownType, while findMsgMeta returns null and makeMessage returns a default AnyMessage.
 */
#include "proto_v2/registry.h"

#include "proto_v2/proto_exception.h"

namespace qv::proto {

namespace detail {

namespace {
#define QV_PROTO_FAMILY_PTR_(number, lower, Upper) &lower##Family,
// Indexed by family number, so the family list must stay in numeric order without gaps.
const FamilyTable* const kFamilies[kFamilyCount] = {QV_PROTO_FAMILIES(QV_PROTO_FAMILY_PTR_)};
#undef QV_PROTO_FAMILY_PTR_

inline const MsgEntry& entryOf(uint8_t family, uint8_t type) {
  if (family >= kFamilyCount) failUnknownType(family, type);
  const auto& messages = kFamilies[family]->messages;
  // Type 0 is refused before the subtraction below, which would otherwise index before the first
  // entry.
  if (type == 0 || type > messages.size()) failUnknownType(family, type);
  return messages[type - 1];
}
}  // namespace

const FamilyTable* familyTable(uint8_t family) noexcept {
  return family < kFamilyCount ? kFamilies[family] : nullptr;
}

}  // namespace detail

void parseFrame(const Frame& frame, AnyMessage& out) {
  detail::entryOf(frame.header.family, frame.header.type).parse(out, frame.body);
}

AnyMessage parseFrame(const Frame& frame) {
  AnyMessage out;
  parseFrame(frame, out);
  return out;
}

AnyMessage parseFamily(uint8_t family, uint8_t type, const Bytes& body) {
  AnyMessage out;
  detail::entryOf(family, type).parse(out, body);
  return out;
}

#define QV_PROTO_FAMILY_PARSE_(number, lower, Upper)         \
  AnyMessage parse##Upper(uint8_t type, const Bytes& body) { \
    return parseFamily(number, type, body);                  \
  }
QV_PROTO_FAMILIES(QV_PROTO_FAMILY_PARSE_)
#undef QV_PROTO_FAMILY_PARSE_

const std::vector<const MsgMeta*>& allMsgMeta() {
  // Built on the first call and kept for the rest of the program, ordered by family and then by
  // type.
  static const std::vector<const MsgMeta*> all = [] {
    std::vector<const MsgMeta*> out;
    for (uint8_t f = 0; f < kFamilyCount; ++f) {
      for (const auto& e : detail::familyTable(f)->messages) out.push_back(e.meta);
    }
    return out;
  }();
  return all;
}

std::string_view familyName(uint8_t family) noexcept {
  const auto* table = detail::familyTable(family);
  return table ? table->name : std::string_view{};
}

std::optional<uint8_t> familyNumber(std::string_view name) noexcept {
  for (uint8_t f = 0; f < kFamilyCount; ++f) {
    if (detail::familyTable(f)->name == name) return f;
  }
  return std::nullopt;
}

const MsgMeta* findMsgMeta(uint8_t family, uint8_t type) noexcept {
  const auto* table = detail::familyTable(family);
  if (table == nullptr || type == 0 || type > table->messages.size()) return nullptr;
  return table->messages[type - 1].meta;
}

// The part before the first dot selects the family, then the whole name is compared: "toy.msg"
// searches only the toy table for "toy.msg". A name without a dot or with an unknown family gives
// null.
const MsgMeta* findMsgMeta(std::string_view name) noexcept {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const auto family = familyNumber(name.substr(0, dot));
  if (!family) return nullptr;
  for (const auto& e : detail::familyTable(*family)->messages) {
    if (e.meta->name == name) return e.meta;
  }
  return nullptr;
}

AnyMessage makeMessage(const MsgMeta& meta) {
  AnyMessage out;
  const auto* table = detail::familyTable(meta.family);
  // Only the family and type numbers of meta are used; its other members have no effect on what is
  // created.
  if (table && meta.type >= 1 && meta.type <= table->messages.size()) {
    table->messages[meta.type - 1].create(out);
  }
  return out;
}

}  // namespace qv::proto
