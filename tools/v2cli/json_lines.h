// Messages as the JSON lines v2cli reads and prints: the shape of
// proto_tool, with every secret field of a printed message masked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto_tool/json_fields.h"
#include "proto_v2/any_message.h"
#include "proto_v2/field_visitor.h"
#include "proto_v2/frame.h"

namespace qv::v2cli {

using proto::tool::Json;
using proto::tool::JsonError;

// Tokens, credentials, passwords, shared secrets and symmetric keys; public
// keys and signatures stay visible.
bool isSecretField(const proto::FieldInfo& field);

// {"family", "type", "name", "seq", "flags", "fields"}, secrets replaced by
// "<redacted, N bytes>".
Json messageLine(const proto::Header& header, const proto::AnyMessage& message);
// A frame whose body did not parse: the header and the reason.
Json unreadableLine(const proto::Header& header, std::string_view error);
// Every frame of one WebSocket message, as lines; bytes that do not split
// into frames end with a line {"error": ...} of their own.
std::vector<Json> inboundLines(std::span<const uint8_t> bytes);
std::string dumpLine(const Json& line);

// One line of input: "name" (or "family" and "type"), "fields", and
// optionally "flags". "seq" is accepted and ignored: the connection numbers
// what it sends.
struct OutgoingLine {
  const proto::MsgMeta* meta = nullptr;
  Json fields;
  uint16_t flags = 0;
  // A request whose "rid" is 0 or left out: sent as a request of the
  // connection, which picks the rid and waits for the answer.
  bool numbered = false;

  // The message with `rid` put in when numbered. Throws JsonError.
  proto::AnyMessage build(uint32_t rid) const;
};

// Throws JsonError for anything that is not a message, ProtoException for
// one that cannot be encoded (a cap passed, reserved flags).
OutgoingLine parseOutgoingLine(std::string_view text);

}  // namespace qv::v2cli
