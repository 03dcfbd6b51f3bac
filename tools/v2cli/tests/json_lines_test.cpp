// Printed lines keep secrets out and input lines become the right messages.
#include <gtest/gtest.h>

#include <string>

#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "proto_v2/proto_exception.h"
#include "proto_v2/registry.h"
#include "v2cli/json_lines.h"

namespace qv::v2cli {
namespace {

// Builds the hex text of n equal bytes, two digits per byte: hexOf('a', 32) is 64 characters and
// stands for 32 bytes of 0xaa.
std::string hexOf(char c, size_t n) {
  return std::string(n * 2, c);
}

// The name must be a registered message, because the lookup result is dereferenced without a
// check. The fields then go through the tool's own JSON reader, so a case is written the way an
// input line would be.
proto::AnyMessage fromJson(std::string_view name, const Json& fields) {
  proto::AnyMessage m = proto::makeMessage(*proto::findMsgMeta(name));
  proto::tool::fieldsFromJson(fields, *m.get());
  return m;
}

// Neither the name nor the type decides alone: "key" is secret as a fixed field but not as a
// string, and "token" is secret while the counter "tokenCount" is not.
TEST(V2cliSecretFields, ByNameAndType) {
  using proto::FieldType;
  struct Case {
    const char* name;
    FieldType type;
    bool secret;
  };
  // The near misses matter most here. "credentialId" and "publicKey" contain a telling word yet
  // must stay readable, and "password1" must be caught despite its trailing digit.
  const Case cases[] = {
      {"resumeToken", FieldType::blob, true}, {"token", FieldType::str, true},
      {"credential", FieldType::str, true},   {"credentialId", FieldType::str, false},
      {"password1", FieldType::str, true},    {"callSecret", FieldType::fixed, true},
      {"roomKey", FieldType::fixed, true},    {"key", FieldType::fixed, true},
      {"key", FieldType::str, false},         {"publicKey", FieldType::fixed, false},
      {"deviceKey", FieldType::fixed, false}, {"authorKey", FieldType::fixed, false},
      {"proof", FieldType::fixed, false},     {"tokenCount", FieldType::u32, false},
      {"value2", FieldType::str, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSecretField(proto::FieldInfo{c.name, c.type}), c.secret) << c.name;
  }
}

// Masking has to reach nested objects and arrays, while the ids and public keys beside the secrets
// stay printed.
TEST(V2cliMessageLine, MasksSecretsWhereverTheySit) {
  const std::string secretHex = hexOf('a', 32);
  const std::string keyHex = hexOf('b', 32);
  const std::string publicHex = hexOf('c', 32);
  // A nested object with one secret directly inside it and a second one deeper, in an element of
  // the keys array. The two use different digits, so a leak can be told apart.
  const Json call = {
      {"callId", "c1"},
      {"convId", "v1"},
      {"callerId", "u1"},
      {"callerName", "Ann"},
      {"calleeId", "u2"},
      {"calleeName", "Bo"},
      {"roomId", "r1"},
      {"callSecret", secretHex},
      {"startedAt", 5},
      {"ringSeconds", 30},
      {"video", false},
      {"keys", Json::array({{{"userId", "u1"}, {"deviceId", "d1"}, {"key", keyHex}}})},
      {"group", true},
      {"members", Json::array({"u1", "u2"})},
      {"participantNames", Json::array()},
      {"value17", 0}};
  struct Case {
    const char* name;
    Json fields;
    // Pointers are relative to the line's "fields" object, so "/call/keys/0/key" is the key of the
    // first entry in the call's list.
    std::vector<std::pair<Json::json_pointer, std::string>> expect;
    std::string hidden;  // must not appear anywhere in the line
  };
  // The size in a placeholder counts bytes, not printed digits: 32 hex digits of resumeToken give
  // 16 bytes, while the 13 characters of a string token give 13. The last two cases check the
  // opposite, that a public key and an error's "key" text come through unmasked.
  const Case cases[] = {
      {"sys.token",
       {{"resumeToken", hexOf('d', 16)}, {"value2", 1}},
       {{Json::json_pointer("/resumeToken"), "<redacted, 16 bytes>"}},
       hexOf('d', 16)},
      {"sys.memberToken",
       {{"rid", 4}, {"token", "member-secret"}, {"value3", 0}, {"value4", "x"}},
       {{Json::json_pointer("/token"), "<redacted, 13 bytes>"}},
       "member-secret"},
      {"conv.callEventG",
       {{"kind", 1}, {"call", call}, {"value3", 0}},
       {{Json::json_pointer("/call/callSecret"), "<redacted, 32 bytes>"},
        {Json::json_pointer("/call/keys/0/key"), "<redacted, 32 bytes>"},
        {Json::json_pointer("/call/keys/0/deviceId"), "d1"},
        {Json::json_pointer("/call/members/1"), "u2"}},
       keyHex},
      {"conv.leanKeySet",
       {{"rid", 1}, {"clientId", "c"}, {"publicKey", publicHex}, {"proof", hexOf('e', 64)}},
       {{Json::json_pointer("/publicKey"), publicHex}},
       ""},
      {"sys.error",
       {{"value1", 0},
        {"rid", 2},
        {"code", 4003},
        {"retryAfterMs", 0},
        {"key", "kicked"},
        {"message", "m"}},
       {{Json::json_pointer("/key"), "kicked"}},
       ""},
  };
  for (const Case& c : cases) {
    proto::Header header;
    header.seq = 9;
    const proto::AnyMessage m = fromJson(c.name, c.fields);
    const Json line = messageLine(header, m);
    EXPECT_EQ(line["name"], c.name);
    EXPECT_EQ(line["seq"], 9);
    // A pointer that leads nowhere yields null, so a missing field fails the comparison instead of
    // throwing.
    for (const auto& [pointer, value] : c.expect) {
      EXPECT_EQ(line["fields"].value(pointer, Json()), value) << c.name << " " << pointer;
    }
    // An empty text would be found at position 0 of whatever is printed, so cases with nothing to
    // hide skip the search.
    if (!c.hidden.empty()) {
      EXPECT_EQ(dumpLine(line).find(c.hidden), std::string::npos) << c.name;
    }
  }
}

// Three frames are laid end to end in one buffer, and each must give its own line in the same
// order. The frame that cannot be decoded comes last and must not cost the two before it.
TEST(V2cliInboundLines, EveryFrameOfAMessageAndWhatDidNotParse) {
  proto::SafetyGetMe me;
  me.rid = 3;
  std::vector<uint8_t> bytes = proto::encodeFrame(me, 0);
  const std::vector<uint8_t> second = proto::encodeFrame(proto::SysPing{}, 4);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // A frame of a type no message has, with an empty body.
  proto::Header header;
  header.type = 200;
  // With no body, the header alone is the whole frame.
  std::vector<uint8_t> unknown(proto::kHeaderSize);
  header.encode(unknown);
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());

  const std::vector<Json> lines = inboundLines(bytes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["name"], "safety.getMe");
  EXPECT_EQ(lines[0]["fields"]["rid"], 3);
  EXPECT_EQ(lines[1]["name"], "sys.ping");
  EXPECT_EQ(lines[1]["seq"], 4);
  // The type is still reported for an unknown frame, with an error in place of the fields, so a
  // reader can tell what arrived.
  EXPECT_EQ(lines[2]["type"], 200);
  EXPECT_TRUE(lines[2].contains("error"));
  EXPECT_FALSE(lines[2].contains("fields"));

  // Only the first five bytes of the first frame are kept. The result is a single error line that
  // gives the number of bytes, not an empty list.
  const std::vector<uint8_t> torn(bytes.begin(), bytes.begin() + 5);
  const std::vector<Json> bad = inboundLines(torn);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].contains("error"));
  EXPECT_EQ(bad[0]["bytes"], 5);
}

// A request whose rid is absent or 0 is marked as numbered and takes the rid handed to build().
// One with its own rid keeps it: 77 stays 77 although build(42) is called.
TEST(V2cliOutgoingLines, RequestsWithoutRidAreNumbered) {
  struct Case {
    const char* text;
    bool numbered;
    uint32_t ridSent;  // by build(42)
  };
  const Case cases[] = {
      {R"({"name": "safety.getMe"})", true, 42},
      {R"({"name": "safety.getMe", "fields": {"rid": 0}})", true, 42},
      {R"({"family": 5, "type": 4, "seq": 8, "fields": {"rid": 77}})", false, 77},
      {R"({"name": "safety.getMe", "flags": 1, "fields": {"rid": 77}})", false, 77},
  };
  for (const Case& c : cases) {
    const OutgoingLine line = parseOutgoingLine(c.text);
    EXPECT_EQ(line.numbered, c.numbered) << c.text;
    const proto::AnyMessage m = line.build(42);
    EXPECT_EQ(m->requestId(), c.ridSent) << c.text;
  }
  // A message without a rid field is not numbered, and build() ignores the number it is given.
  const OutgoingLine leave =
      parseOutgoingLine(R"({"name": "ctl.leave", "fields": {"roomRef": 3}})");
  EXPECT_FALSE(leave.numbered);
  EXPECT_TRUE(leave.build(42).is<proto::CtlLeave>());
  EXPECT_EQ(
      parseOutgoingLine(R"({"name": "ctl.leave", "flags": 2, "fields": {"roomRef": 3}})").flags, 2);
}

// Each line breaks one rule, among them naming a message both by name and by family and type,
// leaving out a field, adding an unknown key inside or outside "fields", and giving a number out
// of range. The last case is refused for its missing rid: the same flags with rid 77 are accepted
// in the test above.
TEST(V2cliOutgoingLines, RefusesWhatCannotBeSent) {
  const char* cases[] = {
      "[1]",
      R"({"fields": {}})",
      R"({"name": "no.such"})",
      R"({"name": "safety.getMe", "family": 0, "type": 7})",
      R"({"family": 300, "type": 1})",
      R"({"name": "ctl.leave"})",
      R"({"name": "ctl.leave", "fields": {"roomRef": 70000}})",
      R"({"name": "ctl.leave", "fields": {"roomRef": 1, "extra": 2}})",
      R"({"name": "ctl.leave", "fields": {"roomRef": 1}, "rid": 2})",
      R"({"name": "ctl.leave", "flags": -1, "fields": {"roomRef": 1}})",
      R"({"name": "safety.getMe", "flags": 1})",
  };
  // The refusal comes from parsing itself, before build() is called.
  for (const char* text : cases) {
    EXPECT_THROW(parseOutgoingLine(text), JsonError) << text;
  }
  // Text that is not JSON at all surfaces as the parser's own exception, so a caller has to handle
  // it apart from JsonError.
  EXPECT_THROW(parseOutgoingLine("{\"name\": "), Json::parse_error);
  // Reserved frame flags, and a string over its cap.
  EXPECT_THROW(parseOutgoingLine(R"({"name": "ctl.leave", "flags": 32, "fields": {"roomRef": 1}})"),
               proto::ProtoException);
  // The key and proof have the same sizes as in the masking test, which leaves the 65-character
  // clientId as the reason for the refusal.
  const std::string longId = R"({"name": "conv.leanKeySet", "fields": {"rid": 1, "clientId": ")" +
                             std::string(65, 'x') + R"(", "publicKey": ")" + hexOf('c', 32) +
                             R"(", "proof": ")" + hexOf('e', 64) + R"("}})";
  EXPECT_THROW(parseOutgoingLine(longId), proto::ProtoException);
}

}  // namespace
}  // namespace qv::v2cli
