// Message fields to and from JSON, through the run-time field view, so that
// every declared message works without code of its own here.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "proto_v2/message.h"

namespace qv::proto::tool {

using Json = nlohmann::ordered_json;

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strings as text, or {"hex": ...} when not UTF-8; byte fields as hex;
// enumerations by value name; absent optional fields left out.
Json fieldsToJson(Message& m);
// The reverse; unknown, missing or out-of-range fields throw JsonError.
void fieldsFromJson(const Json& fields, Message& m);

// The message a JSON line names: by "name", or "family" and "type" (both
// when given must agree). Throws JsonError.
const MsgMeta& metaOfLine(const Json& line);

std::string toHex(std::span<const uint8_t> bytes);
// Hex digits with any whitespace between them; throws JsonError otherwise.
std::vector<uint8_t> fromHex(std::string_view hex);

}  // namespace qv::proto::tool
