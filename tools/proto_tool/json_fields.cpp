/*
 * Turns the fields of a protocol message into JSON and back, and finds which message a JSON line
 * means. Both directions pass a visitor to the message's visitFields(), so the message decides the
 * order of fields and the visitor only handles one value at a time. Each visitor keeps a stack of
 * the open JSON containers, pushed and popped as lists and bodies begin and end. Reading is
 * strict: missing, mistyped, out-of-range and unknown fields throw JsonError. Values that JSON
 * cannot hold directly are written in special forms that the reader accepts.
 */
#include "proto_tool/json_fields.h"

#include <cmath>
#include <limits>
#include <set>

#include "proto_v2/field_visitor.h"
#include "proto_v2/registry.h"

namespace qv::proto::tool {

// The high half of each byte comes first, so 0x3f gives "3f".
std::string toHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  // The first digit of a pair while it waits for the second, or -1 when none is waiting.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // Skipped even between the two digits of a byte, since `hi` is kept: "3 f" gives 0x3f, as
      // "3f" does.
      continue;
    } else {
      throw JsonError("not a hex digit: '" + std::string(1, c) + "'");
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw JsonError("odd number of hex digits");
  return out;
}

namespace {

// The largest value a field's wire type can hold. The visitor passes every unsigned field as 64
// bits, so the reader needs this to refuse 300 for a u8.
uint64_t maxOf(FieldType t) {
  switch (t) {
    case FieldType::u8:
    case FieldType::enumeration:
      return 0xFF;
    case FieldType::u16:
      return 0xFFFF;
    case FieldType::u32:
      return 0xFFFFFFFF;
    default:
      return std::numeric_limits<uint64_t>::max();
  }
}

// Builds JSON from the fields it is shown; it reads the values and changes none.
class JsonWriter : public FieldVisitor {
 public:
  // The root must already be an object and must outlive the writer, which keeps a pointer to it.
  explicit JsonWriter(Json& root) { stack_.push_back(&root); }

  void unsignedField(const FieldInfo& f, uint64_t& v) override {
    if (f.type == FieldType::enumeration) {
      const EnumValue* e = f.enumInfo->find(static_cast<uint8_t>(v));
      // A value without a name is written as a number, which the reader takes back, so unknown
      // values survive the round trip.
      slot(f) = e ? Json(std::string(e->name)) : Json(v);
    } else {
      slot(f) = v;
    }
  }
  void signedField(const FieldInfo& f, int64_t& v) override { slot(f) = v; }
  void floatField(const FieldInfo& f, double& v) override {
    if (std::isfinite(v)) {
      slot(f) = v;
    } else {
      // JSON has no form for these numbers, so they become strings that floatField() of the reader
      // knows.
      slot(f) = std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
    }
  }
  void boolField(const FieldInfo& f, bool& v) override { slot(f) = v; }
  void strField(const FieldInfo& f, ProtoStr& v) override {
    if (v.isUtf8()) {
      slot(f) = std::string(v.text());
    } else {
      // JSON text must be valid UTF-8, so other bytes go into an object with a single "hex"
      // member, which the reader can tell from plain text.
      slot(f) = Json{{"hex", toHex(v.bytes().span())}};
    }
  }
  void bytesField(const FieldInfo& f, Bytes& v) override { slot(f) = toHex(v.span()); }
  // An absent field is left out entirely, not written as null.
  bool optionalField(const FieldInfo&, bool present) override { return present; }
  size_t beginList(const FieldInfo& f, size_t n) override {
    Json& s = slot(f);
    // Must be set before any element is visited, because slot() looks at the container's type to
    // choose between appending and naming.
    s = Json::array();
    stack_.push_back(&s);
    return n;
  }
  void endList() override { stack_.pop_back(); }
  void beginBody(const FieldInfo& f) override {
    Json& s = slot(f);
    s = Json::object();
    stack_.push_back(&s);
  }
  void endBody() override { stack_.pop_back(); }

 private:
  // Containers on the stack only grow while they are on top, so the
  // pointers to them stay valid.
  Json& slot(const FieldInfo& f) {
    Json& top = *stack_.back();
    if (top.is_array()) {
      // Adds a null for the caller to overwrite; list elements go by position, so the field's name
      // is not used.
      top.push_back(nullptr);
      return top.back();
    }
    return top[std::string(f.name)];
  }

  std::vector<Json*> stack_;
};

// Fills fields from JSON, noting which members were read so that pop() can refuse the rest.
class JsonReader : public FieldVisitor {
 public:
  // "fields" is the name that starts error messages for the top level, as in "fields.rid:
  // missing".
  explicit JsonReader(const Json& root) { push(root, "fields"); }

  // The root has no endBody() call, so unknown members at the top level are found only if this is
  // called after the visit.
  void finish() { pop(); }

  void unsignedField(const FieldInfo& f, uint64_t& v) override {
    const Json& j = value(f);
    if (f.type == FieldType::enumeration && j.is_string()) {
      const EnumValue* e = f.enumInfo->find(j.get<std::string>());
      if (!e)
        throw JsonError(where(f) + ": no " + std::string(f.enumInfo->name) + " value \"" +
                        j.get<std::string>() + "\"");
      v = e->wire;
      return;
    }
    // Json built from a signed C++ integer is not marked unsigned even when it is positive, so the
    // second test lets it through. Fractions such as 1.0 are refused.
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0)) {
      throw JsonError(where(f) + ": expected an unsigned integer");
    }
    v = j.get<uint64_t>();
    if (v > maxOf(f.type)) throw JsonError(where(f) + ": out of range");
  }
  void signedField(const FieldInfo& f, int64_t& v) override {
    const Json& j = value(f);
    if (!j.is_number_integer()) throw JsonError(where(f) + ": expected an integer");
    v = j.get<int64_t>();
    // Signed fields are limited to the range of one byte.
    if (v < -128 || v > 127) throw JsonError(where(f) + ": out of range");
  }
  void floatField(const FieldInfo& f, double& v) override {
    const Json& j = value(f);
    if (j.is_number()) {
      v = j.get<double>();
    } else if (j == "NaN") {
      v = std::numeric_limits<double>::quiet_NaN();
    } else if (j == "Infinity") {
      v = std::numeric_limits<double>::infinity();
    } else if (j == "-Infinity") {
      v = -std::numeric_limits<double>::infinity();
    } else {
      throw JsonError(where(f) + ": expected a number");
    }
  }
  void boolField(const FieldInfo& f, bool& v) override {
    const Json& j = value(f);
    if (!j.is_boolean()) throw JsonError(where(f) + ": expected true or false");
    v = j.get<bool>();
  }
  void strField(const FieldInfo& f, ProtoStr& v) override {
    const Json& j = value(f);
    if (j.is_string()) {
      v = ProtoStr::of(j.get<std::string>());
    } else if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
      v = ProtoStr(Bytes::copyOf(fromHex(j["hex"].get<std::string>())));
    } else {
      throw JsonError(where(f) + ": expected a string or {\"hex\": ...}");
    }
  }
  void bytesField(const FieldInfo& f, Bytes& v) override {
    const Json& j = value(f);
    if (!j.is_string()) throw JsonError(where(f) + ": expected hex text");
    v = Bytes::copyOf(fromHex(j.get<std::string>()));
  }
  // A missing member and a null both mean absent. The null is marked as read here because no other
  // call will do it; a present value is marked when value() fetches it.
  bool optionalField(const FieldInfo& f, bool) override {
    Ctx& c = stack_.back();
    const auto it = c.node->find(std::string(f.name));
    if (it == c.node->end()) return false;
    if (it->is_null()) {
      c.seen.insert(it.key());
      return false;
    }
    return true;
  }
  size_t beginList(const FieldInfo& f, size_t) override {
    const Json& j = value(f);
    if (!j.is_array()) throw JsonError(where(f) + ": expected an array");
    push(j, std::string(f.name));
    // Tells the visit how many elements to read, which keeps the index in value() within the
    // array.
    return j.size();
  }
  void endList() override { pop(); }
  void beginBody(const FieldInfo& f) override {
    const Json& j = value(f);
    if (!j.is_object()) throw JsonError(where(f) + ": expected an object");
    push(j, std::string(f.name));
  }
  void endBody() override { pop(); }

 private:
  // One open container. `node` points into the caller's JSON, which must stay alive and unchanged
  // during the visit.
  struct Ctx {
    const Json* node;
    std::string name;
    size_t used = 0;             // array elements taken
    std::set<std::string> seen;  // object members read
  };

  void push(const Json& node, std::string name) { stack_.push_back({&node, std::move(name)}); }
  void pop() {
    const Ctx& c = stack_.back();
    // `seen` holds only names found in the object, so equal sizes mean all were read. With three
    // members and two read, the loop names the third. Arrays need no such check, since their full
    // length was given to the visit.
    if (c.node->is_object() && c.seen.size() != c.node->size()) {
      for (const auto& item : c.node->items()) {
        if (!c.seen.contains(item.key()))
          throw JsonError(c.name + "." + item.key() + ": unknown field");
      }
    }
    stack_.pop_back();
  }
  const Json& value(const FieldInfo& f) {
    Ctx& c = stack_.back();
    // Elements are taken in order, one per call.
    if (c.node->is_array()) return (*c.node)[c.used++];
    const auto it = c.node->find(std::string(f.name));
    if (it == c.node->end()) throw JsonError(where(f) + ": missing");
    c.seen.insert(it.key());
    return *it;
  }
  std::string where(const FieldInfo& f) const {
    // Names only the innermost container, not the whole path.
    return stack_.back().name + "." + std::string(f.name);
  }

  std::vector<Ctx> stack_;
};

}  // namespace

Json fieldsToJson(Message& m) {
  Json out = Json::object();
  JsonWriter w(out);
  m.visitFields(w);
  return out;
}

void fieldsFromJson(const Json& fields, Message& m) {
  // Checked first because the reader looks members up by name from the start.
  if (!fields.is_object()) throw JsonError("\"fields\" must be an object");
  JsonReader r(fields);
  // A throw ends the visit midway, so `m` may be partly filled and should not be used after an
  // error.
  m.visitFields(r);
  r.finish();
}

// A line may give the name, both numbers, or all three, in which case they must agree.
const MsgMeta& metaOfLine(const Json& line) {
  const MsgMeta* meta = nullptr;
  if (line.contains("name")) {
    if (!line["name"].is_string()) throw JsonError("\"name\" must be a string");
    meta = findMsgMeta(line["name"].get<std::string>());
    if (!meta) throw JsonError("no message \"" + line["name"].get<std::string>() + "\"");
  }
  if (line.contains("family") || line.contains("type")) {
    // 256 does not fit in a byte, so a line with only one of the two numbers finds no message and
    // is refused.
    const Json family = line.value("family", Json(256));
    const Json type = line.value("type", Json(256));
    const MsgMeta* byNumber = nullptr;
    if (family.is_number_unsigned() && type.is_number_unsigned() && family.get<uint64_t>() < 256 &&
        type.get<uint64_t>() < 256) {
      byNumber = findMsgMeta(static_cast<uint8_t>(family.get<uint64_t>()),
                             static_cast<uint8_t>(type.get<uint64_t>()));
    }
    if (!byNumber) throw JsonError("no message of family and type given");
    // Compares addresses, so it relies on both lookups returning the same entry for the same
    // message.
    if (meta && meta != byNumber) throw JsonError("\"name\" disagrees with family and type");
    meta = byNumber;
  }
  if (!meta) throw JsonError("a line needs \"name\" or \"family\" and \"type\"");
  return *meta;
}

}  // namespace qv::proto::tool
