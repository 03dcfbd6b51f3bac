/*
 * Turns received frames into JSON lines for printing, and typed JSON lines into messages ready to
 * send. Inbound bytes are split by inboundLines, which passes each frame to messageLine or, when
 * its body does not parse, to unreadableLine. messageLine converts the fields and then lets
 * Redactor mask those that isSecretField picks out. In the other direction parseOutgoingLine
 * checks a line and encodes it once as a trial, and OutgoingLine::build makes the message afresh
 * when the rid is known.
 */
#include "v2cli/json_lines.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "proto_v2/field_visitor.h"
#include "proto_v2/proto_exception.h"
#include "proto_v2/registry.h"

namespace qv::v2cli {

namespace {

constexpr int kMaxJsonDepth = 64;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isBytes(proto::FieldType type) {
  return type == proto::FieldType::blob || type == proto::FieldType::fixed ||
         type == proto::FieldType::rest;
}

std::string masked(size_t size) {
  return "<redacted, " + std::to_string(size) + " bytes>";
}

// Walks the message alongside the JSON that fieldsToJson made of it and
// overwrites the secret values; optional fields that were absent are absent
// in both.
class Redactor final : public proto::FieldVisitor {
 public:
  explicit Redactor(Json& root) { stack_.push_back({&root, 0}); }

  void unsignedField(const proto::FieldInfo& f, uint64_t&) override { slot(f); }
  void signedField(const proto::FieldInfo& f, int64_t&) override { slot(f); }
  void floatField(const proto::FieldInfo& f, double&) override { slot(f); }
  void boolField(const proto::FieldInfo& f, bool&) override { slot(f); }
  void strField(const proto::FieldInfo& f, proto::ProtoStr& v) override {
    Json& s = slot(f);
    if (isSecretField(f)) s = masked(v.size());
  }
  void bytesField(const proto::FieldInfo& f, proto::Bytes& v) override {
    Json& s = slot(f);
    if (isSecretField(f)) s = masked(v.size());
  }
  bool optionalField(const proto::FieldInfo&, bool present) override { return present; }
  size_t beginList(const proto::FieldInfo& f, size_t count) override {
    // slot runs against the enclosing level before the new one is pushed, so a nested list or body
    // uses up one element of an outer array.
    stack_.push_back({&slot(f), 0});
    return count;
  }
  void endList() override { stack_.pop_back(); }
  void beginBody(const proto::FieldInfo& f) override { stack_.push_back({&slot(f), 0}); }
  void endBody() override { stack_.pop_back(); }

 private:
  // One open object or array. node points into the tree under the root; masking overwrites only
  // string and byte values, never a container on the stack, so these pointers stay valid.
  struct Level {
    Json* node;
    size_t next;  // arrays: the element to visit next
  };
  // Finds the JSON value of the field being visited: the next element inside an array, otherwise
  // the member with the field's name. Every visit must call it exactly once, even for a field that
  // is never masked, because the call is what advances the array. In a list of three strings the
  // calls give elements 0, 1 and 2; a skipped call would put later masks on the wrong element.
  Json& slot(const proto::FieldInfo& f) {
    Level& top = stack_.back();
    if (top.node->is_array()) return (*top.node)[top.next++];
    return (*top.node)[std::string(f.name)];
  }
  std::vector<Level> stack_;
};

}  // namespace

// Judges by type first, then by name with case ignored. Numbers and booleans are never secret,
// whatever they are called.
bool isSecretField(const proto::FieldInfo& field) {
  if (field.type != proto::FieldType::str && !isBytes(field.type)) return false;
  const std::string name = lower(field.name);
  // The first three words match anywhere in the name, "credential" only as the whole name: a
  // string "refreshTokens" is masked, a "credentialId" is not.
  if (name.find("token") != std::string::npos || name.find("secret") != std::string::npos ||
      name.find("password") != std::string::npos || name == "credential") {
    return true;
  }
  // Key material travels as bytes; only public keys may be shown.
  const bool keyNamed = name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
  // A blob named "roomKey" is masked, while a string of that name stays visible.
  return keyNamed && isBytes(field.type) && name != "publickey" && name != "authorkey" &&
         name != "devicekey";
}

Json messageLine(const proto::Header& header, const proto::AnyMessage& message) {
  Json line = Json::object();
  line["family"] = header.family;
  line["type"] = header.type;
  line["name"] = std::string(message.info().name);
  line["seq"] = header.seq;
  line["flags"] = header.flags;
  // The field view takes a mutable message; the copy shares the body bytes.
  proto::AnyMessage copy = message;
  Json fields = proto::tool::fieldsToJson(*copy.get());
  // Until this walk is done, fields holds the secret values in clear, so it must come before the
  // line is handed on.
  Redactor redactor(fields);
  copy.get()->visitFields(redactor);
  line["fields"] = std::move(fields);
  return line;
}

Json unreadableLine(const proto::Header& header, std::string_view error) {
  Json line = Json::object();
  line["family"] = header.family;
  line["type"] = header.type;
  // A family and type the registry does not know still give a line, only without "name".
  if (const proto::MsgMeta* meta = proto::findMsgMeta(header.family, header.type)) {
    line["name"] = std::string(meta->name);
  }
  line["seq"] = header.seq;
  line["flags"] = header.flags;
  line["error"] = std::string(error);
  return line;
}

std::vector<Json> inboundLines(std::span<const uint8_t> bytes) {
  std::vector<Json> out;
  const proto::Bytes received = proto::Bytes::copyOf(bytes);
  // A failure to split the bytes ends the loop, but the lines already collected are kept and the
  // error line follows them.
  try {
    for (const proto::Frame& frame : proto::frames(received)) {
      // One bad body costs only its own frame: with three frames and an unparsable second one,
      // three lines come out, the middle one carrying "error".
      try {
        out.push_back(messageLine(frame.header, proto::parseFrame(frame)));
      } catch (const proto::ProtoException& e) {
        out.push_back(unreadableLine(frame.header, e.toString()));
      }
    }
  } catch (const proto::ProtoException& e) {
    Json line = Json::object();
    line["error"] = e.toString();
    line["bytes"] = bytes.size();
    out.push_back(std::move(line));
  }
  return out;
}

// Indent -1 keeps the output on a single line. Invalid UTF-8 in a string is replaced, where the
// default handler would make dump throw.
std::string dumpLine(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Makes a new message on each call and leaves the stored fields untouched, so one line can be
// built again with another rid. Unless numbered is set, `rid` is ignored.
proto::AnyMessage OutgoingLine::build(uint32_t rid) const {
  proto::AnyMessage m = proto::makeMessage(*meta);
  if (numbered) {
    Json withRid = fields;
    withRid["rid"] = rid;
    proto::tool::fieldsFromJson(withRid, *m.get());
  } else {
    proto::tool::fieldsFromJson(fields, *m.get());
  }
  return m;
}

OutgoingLine parseOutgoingLine(std::string_view text) {
  // Throwing from the callback stops the parse at the first value that is too deep, before the
  // whole tree is built.
  const Json line = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) throw JsonError("JSON nested too deeply");
    return true;
  });
  if (!line.is_object()) throw JsonError("a line must be a JSON object");
  for (const auto& item : line.items()) {
    static constexpr std::string_view kKeys[] = {"family", "type",  "name",
                                                 "seq",    "flags", "fields"};
    if (std::find(std::begin(kKeys), std::end(kKeys), item.key()) == std::end(kKeys)) {
      throw JsonError("unknown member \"" + item.key() + "\"");
    }
  }
  OutgoingLine out;
  out.meta = &proto::tool::metaOfLine(line);
  // A missing "fields" means an empty object, while "fields": null stays null and is refused by
  // the next check.
  out.fields = line.value("fields", Json::object());
  if (!out.fields.is_object()) throw JsonError("\"fields\" must be an object");
  if (line.contains("flags")) {
    const Json& flags = line["flags"];
    // The range is tested before the cast, which would turn 65536 into 0. A negative number or a
    // fraction fails the type test.
    if (!flags.is_number_unsigned() || flags.get<uint64_t>() > 0xFFFF) {
      throw JsonError("\"flags\" must be an unsigned integer up to 65535");
    }
    out.flags = static_cast<uint16_t>(flags.get<uint64_t>());
  }
  const bool hasRid = proto::makeMessage(*out.meta)->requestId().has_value();
  if (hasRid && out.meta->kind == proto::MsgKind::req) {
    const auto rid = out.fields.find("rid");
    // A rid of 7 is sent as typed. The string "0" is not an integer, so it does not make the line
    // numbered and goes to the field conversion as it is.
    out.numbered = rid == out.fields.end() || (rid->is_number_integer() && *rid == 0);
  }
  if (out.numbered && out.flags != 0) {
    throw JsonError("\"flags\" need an explicit \"rid\": numbered requests are sent plainly");
  }
  // Every field, cap and flag checked now rather than when it is sent.
  (void)proto::encodeFrame(*out.build(out.numbered ? 1 : 0), 0, out.flags);
  return out;
}

}  // namespace qv::v2cli
