// Dispatch of received frames to messages, and the table of families.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto_v2/any_message.h"
#include "proto_v2/bytes.h"
#include "proto_v2/frame.h"
#include "proto_v2/message.h"

namespace qv::proto {

namespace detail {
struct MsgEntry {
  const MsgMeta* meta;
  void (*parse)(AnyMessage& out, const Bytes& body);
  void (*create)(AnyMessage& out);
};

struct FamilyTable {
  uint8_t number;
  std::string_view name;
  std::span<const MsgEntry> messages;  // index = type - 1
};

// Each family's source file defines its table (QV_PROTO_DEFINE_FAMILY).
#define QV_PROTO_FAMILY_TABLE_(number, lower, Upper) extern const FamilyTable lower##Family;
QV_PROTO_FAMILIES(QV_PROTO_FAMILY_TABLE_)
#undef QV_PROTO_FAMILY_TABLE_

const FamilyTable* familyTable(uint8_t family) noexcept;
}  // namespace detail

// Decodes one frame into its message. Fails with unknownType [family, type]
// for a family or type without a message; read errors pass unchanged.
AnyMessage parseFrame(const Frame& frame);
// The same into an existing holder (emptied on failure).
void parseFrame(const Frame& frame, AnyMessage& out);

// One function per family: the message of `type` read from `body`.
AnyMessage parseFamily(uint8_t family, uint8_t type, const Bytes& body);
#define QV_PROTO_FAMILY_PARSE_(number, lower, Upper) \
  AnyMessage parse##Upper(uint8_t type, const Bytes& body);
QV_PROTO_FAMILIES(QV_PROTO_FAMILY_PARSE_)
#undef QV_PROTO_FAMILY_PARSE_

// The metadata of every message in family-then-type order.
const std::vector<const MsgMeta*>& allMsgMeta();

// The family's name ("sys"), or empty for a number without a family.
std::string_view familyName(uint8_t family) noexcept;
std::optional<uint8_t> familyNumber(std::string_view name) noexcept;

const MsgMeta* findMsgMeta(uint8_t family, uint8_t type) noexcept;
const MsgMeta* findMsgMeta(std::string_view name) noexcept;
// A default-constructed message of the class that `meta` belongs to.
AnyMessage makeMessage(const MsgMeta& meta);

}  // namespace qv::proto
