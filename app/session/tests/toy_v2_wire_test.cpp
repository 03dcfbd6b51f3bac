/*
 * Checks the toy message codec from both ends. Some tests give encode a JSON map and look at the
 * kind, peer and payload bytes; others wrap a raw payload with received() and look at the map that
 * decode returns, or at its refusal. The ball tests chain the two, feeding the encoder's bytes
 * back to the decoder, and then damage good bytes at fixed offsets. Expected JSON is compared as
 * dumped text, so member order counts as part of the result.
 */
#include "session/toy_v2_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::session {
namespace {

using feature::Json;
using proto::ToyKind;

// Stands in for a message off the wire. An empty peer leaves the field unset, which is how the "no
// sender" case is made.
proto::ToyMsg received(ToyKind kind, std::string_view payload, std::string peer = "p1") {
  proto::ToyMsg msg;
  msg.roomRef = 3;
  msg.kind = kind;
  if (!peer.empty()) msg.peer = proto::ProtoStr::of(peer);
  msg.payload = proto::Bytes::copyOf(payload);
  return msg;
}

std::string payloadText(const proto::ToyMsg& msg) {
  return std::string(reinterpret_cast<const char*>(msg.payload.data()), msg.payload.size());
}

// Holds the required members and leaves out "freq" and "t", so a test can add, spoil or erase one
// member and know that nothing else causes the refusal.
Json ball() {
  return Json{{"type", "TOY_BALL"}, {"seq", 5}, {"active", true},
              {"pos", 0.1},         {"amp", 1}, {"speed", -2.5}};
}

TEST(ToyV2Wire, KindTableBothWays) {
  const std::vector<std::pair<std::string, ToyKind>> rows = {
      {"TOY_STATUS", ToyKind::status},   {"TOY_GRANT", ToyKind::grant},
      {"TOY_HELLO", ToyKind::hello},     {"TOY_CTRL", ToyKind::ctrl},
      {"TOY_PATTERN", ToyKind::pattern}, {"TOY_STOP", ToyKind::stop},
      {"TOY_BALL", ToyKind::ball}};
  for (const auto& [type, kind] : rows) {
    EXPECT_EQ(ToyV2Wire::typeOf(kind), type);
    // A ball needs its full set of members to encode, while the other kinds accept an arbitrary
    // member such as "a".
    Json map = type == "TOY_BALL" ? ball() : Json{{"type", type}, {"a", 1}};
    const auto msg = ToyV2Wire::encode(9, map);
    ASSERT_TRUE(msg) << type;
    EXPECT_EQ(msg->kind, kind);
    EXPECT_EQ(msg->roomRef, 9);
  }
  // The four refusals are a missing type, an unknown type name, a type that is not a string, and a
  // map that is not an object.
  for (const Json& bad :
       {Json{{"a", 1}}, Json{{"type", "TOY_OTHER"}}, Json{{"type", 3}}, Json::array({"TOY_CTRL"})})
    EXPECT_FALSE(ToyV2Wire::encode(1, bad)) << bad.dump();
}

TEST(ToyV2Wire, JsonKindsCarryTheMapWithoutAddressing) {
  const auto msg = ToyV2Wire::encode(
      1, Json{{"type", "TOY_CTRL"}, {"to", "peer-7"}, {"from", "me"}, {"level", 3}, {"x", "é"}});
  ASSERT_TRUE(msg);
  ASSERT_TRUE(msg->peer);
  EXPECT_EQ(msg->peer->text(), "peer-7");
  // "type", "to" and "from" are gone because the message's kind and peer fields carry the
  // addressing.
  EXPECT_EQ(payloadText(*msg), R"({"level":3,"x":"é"})");
  // An empty or non-string "to" addresses everyone.
  EXPECT_FALSE(ToyV2Wire::encode(1, Json{{"type", "TOY_CTRL"}, {"to", ""}})->peer);
  EXPECT_FALSE(ToyV2Wire::encode(1, Json{{"type", "TOY_CTRL"}, {"to", 4}})->peer);
  // The wire holds at most 128 bytes of peer id.
  EXPECT_FALSE(ToyV2Wire::encode(1, Json{{"type", "TOY_CTRL"}, {"to", std::string(129, 'a')}}));

  // 8,192 bytes of JSON travel, 8,193 do not: {"k":"…"} is 8 bytes + the text.
  EXPECT_TRUE(ToyV2Wire::encode(1, Json{{"type", "TOY_HELLO"}, {"k", std::string(8184, 'x')}}));
  EXPECT_FALSE(ToyV2Wire::encode(1, Json{{"type", "TOY_HELLO"}, {"k", std::string(8185, 'x')}}));
}

TEST(ToyV2Wire, StopTravelsEmptyAndArrivesFixed) {
  const auto msg = ToyV2Wire::encode(1, Json{{"type", "TOY_STOP"}, {"to", "a"}, {"why", "x"}});
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->payload.size(), 0u);
  // The payload of a stop is not parsed, so even bytes that are not JSON must still give a working
  // stop.
  const auto got = ToyV2Wire::decode(received(ToyKind::stop, "garbage"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "p1");
  EXPECT_EQ(got->message.dump(), R"({"type":"TOY_STOP","v":1})");
}

TEST(ToyV2Wire, DecodeJsonKinds) {
  struct Case {
    const char* name;
    ToyKind kind;
    std::string payload;
    std::string peer;
    const char* expected;  // nullptr: dropped
  };
  // A payload's own "type" is overwritten by the message kind but keeps its place in the map. The
  // last case nests 200 arrays, well past the decoder's limit of 32.
  const std::vector<Case> cases = {
      {"type appended", ToyKind::hello, R"({"a":1})", "p1", R"({"a":1,"type":"TOY_HELLO"})"},
      {"type replaced in place", ToyKind::status, R"({"type":"TOY_CTRL","b":2})", "p1",
       R"({"type":"TOY_STATUS","b":2})"},
      {"no sender", ToyKind::hello, R"({"a":1})", "", nullptr},
      {"not an object", ToyKind::hello, "[1]", "p1", nullptr},
      {"invalid json", ToyKind::ctrl, "{", "p1", nullptr},
      {"invalid utf-8", ToyKind::ctrl, "{\"a\":\"\xff\"}", "p1", nullptr},
      {"too deep", ToyKind::ctrl, "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "p1", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = ToyV2Wire::decode(received(c.kind, c.payload, c.peer));
    if (!c.expected) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->message.dump(), c.expected) << c.name;
  }
}

TEST(ToyV2Wire, BallSampleLayoutAndRoundTrip) {
  Json map = ball();
  map["freq"] = 40;
  map["t"] = 1.25;
  const auto msg = ToyV2Wire::encode(1, map);
  ASSERT_TRUE(msg);
  // The 31 bytes are seq 4, active 1, pos, amp and speed 4 each, freq flag 1, freq 4, t flag 1 and
  // t 8. That puts the flag bytes at 4, 17 and 22.
  ASSERT_EQ(msg->payload.size(), 31u);
  const auto* b = msg->payload.data();
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(b[22], 1);
  const auto got = ToyV2Wire::decode(received(ToyKind::ball, payloadText(*msg)));
  ASSERT_TRUE(got);
  const auto& m = got->message;
  EXPECT_EQ(m.begin().key(), "type");
  EXPECT_EQ(m["v"], 1);
  EXPECT_EQ(m["seq"], 5);
  EXPECT_EQ(m["active"], true);
  // 32-bit float precision on the wire, 64-bit for "t".
  EXPECT_EQ(m["pos"].get<double>(), static_cast<double>(0.1f));
  EXPECT_NE(m["pos"].get<double>(), 0.1);
  EXPECT_EQ(m["speed"].get<double>(), -2.5);
  EXPECT_EQ(m["freq"].get<double>(), 40.0);
  EXPECT_EQ(m["t"].get<double>(), 1.25);

  // Absent optionals: "freq" null, "t" left out; non-numbers count as absent.
  Json plain = ball();
  plain["freq"] = "fast";
  const auto bare =
      ToyV2Wire::decode(received(ToyKind::ball, payloadText(*ToyV2Wire::encode(1, plain))));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->message["freq"].is_null());
  EXPECT_FALSE(bare->message.contains("t"));
}

TEST(ToyV2Wire, BallSamplesThatDoNotTravel) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 4294967296 is one more than 32 bits hold, and 1e300 is finite as a double but too large for a
  // float. A bad "freq" or "t" refuses the whole sample although both are optional.
  const std::vector<std::pair<const char*, Json>> edits = {
      {"seq", 4294967296ull}, {"seq", -1},    {"seq", 1.5},     {"seq", "1"},
      {"active", 1},          {"pos", "0.5"}, {"amp", nullptr}, {"pos", nan},
      {"speed", inf},         {"amp", 1e300}, {"freq", nan},    {"t", -inf},
  };
  for (const auto& [key, value] : edits) {
    Json map = ball();
    map[key] = value;
    EXPECT_FALSE(ToyV2Wire::encode(1, map)) << key << "=" << value.dump();
  }
  Json missing = ball();
  missing.erase("speed");
  EXPECT_FALSE(ToyV2Wire::encode(1, missing));
  Json edge = ball();
  edge["seq"] = 4294967295ull;
  EXPECT_TRUE(ToyV2Wire::encode(1, edge));
}

TEST(ToyV2Wire, ReceivedBallSamplesThatAreDropped) {
  // Trailing bytes are tolerated, while 30 bytes, one short of the layout, are not.
  const auto good = payloadText(*ToyV2Wire::encode(1, ball()));
  EXPECT_TRUE(ToyV2Wire::decode(received(ToyKind::ball, good + "extra")));
  EXPECT_FALSE(ToyV2Wire::decode(received(ToyKind::ball, good.substr(0, 30))));
  // These are the active, freq and t flags, where a value other than 0 or 1 drops the sample.
  for (const int offset : {4, 17, 22}) {
    auto bad = good;
    bad[offset] = 2;
    EXPECT_FALSE(ToyV2Wire::decode(received(ToyKind::ball, bad))) << offset;
  }
  // Overwrites the float at offset with NaN. A flagOffset of zero or more also marks that optional
  // value as present; -1 leaves the flags as they were.
  const auto withNaN = [&](int offset, int flagOffset) {
    auto bytes = good;
    const float nanValue = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(bytes.data() + offset, &nanValue, 4);
    if (flagOffset >= 0) bytes[flagOffset] = 1;
    return bytes;
  };
  EXPECT_FALSE(ToyV2Wire::decode(received(ToyKind::ball, withNaN(5, -1))));   // pos
  EXPECT_FALSE(ToyV2Wire::decode(received(ToyKind::ball, withNaN(18, 17))));  // freq present
  // An absent freq's bytes are not looked at.
  EXPECT_TRUE(ToyV2Wire::decode(received(ToyKind::ball, withNaN(18, -1))));
}

TEST(ToyV2Wire, RejectionReasons) {
  proto::ToyRejected r;
  r.kind = ToyKind::pattern;
  // Code 10 has a word of its own, while code 12 comes back as the general "rejected".
  r.reason = 10;
  auto got = ToyV2Wire::rejectionOf(r);
  EXPECT_EQ(got.kind, "TOY_PATTERN");
  EXPECT_EQ(got.reason, "no_consent");
  r.reason = 12;
  EXPECT_EQ(ToyV2Wire::rejectionOf(r).reason, "rejected");
}

}  // namespace
}  // namespace qv::session
