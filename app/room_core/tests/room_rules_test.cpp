// Hex forms, the lean-binding proof, the texts users read, the op of a
// "LEAN1" payload and the signalling carrier's choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_core/room_rules.h"

namespace qv::room {
namespace {

TEST(MeshHex, BothWays) {
  const std::vector<uint8_t> bytes{0x00, 0xab, 0x10, 0xff};
  EXPECT_EQ(meshHex(bytes), "00ab10ff");

  struct Case {
    std::string text;
    uint8_t first;
    uint8_t last;
  };
  // A pair that is not hex costs only its own byte, while a wrong length gives up the whole value.
  // Upper case decodes like lower case.
  const Case cases[] = {
      {"0102030405060708090a0b0c0d0e0f10", 0x01, 0x10},
      {"0102030405060708090A0B0C0D0E0FFF", 0x01, 0xff},
      {"zz02030405060708090a0b0c0d0e0f10", 0x00, 0x10},  // a pair that is not hex
      {"0102", 0x00, 0x00},                              // wrong length: all zero
      {std::string(33, '1'), 0x00, 0x00},
  };
  for (const Case& c : cases) {
    const auto out = meshUnhex(c.text);
    EXPECT_EQ(out.front(), c.first) << c.text;
    EXPECT_EQ(out.back(), c.last) << c.text;
  }
}

// The order in the proof is server, member, room, session number and client, not the order of the
// arguments. The session number is written in decimal and the key in hex, and the key, being last,
// has no zero after it.
TEST(LeanBindProof, FieldsInOrderEachEndedByZero) {
  const std::vector<uint8_t> key{0xde, 0xad};
  const auto proof = leanBindProofBytes(42, "client", "member-1", key, "room-9", "server-a");
  std::string expected(kLeanBindProofLabel);
  // The zero is appended as a char. As a string literal "\0" it would count as empty and add
  // nothing.
  expected += '\0';
  expected += std::string("server-a") + '\0' + "member-1" + '\0' + "room-9" + '\0' + "42" + '\0' +
              "client" + '\0' + "dead";
  EXPECT_EQ(std::string(proof.begin(), proof.end()), expected);
}

TEST(RoomTexts, JoinFailuresByCodeAndKey) {
  struct Case {
    int code;
    const char* key;
    bool live;
    const char* text;
  };
  // The key comes before the code: 4403 and 4408 each give different texts depending on it. With
  // an empty key the code decides, and the live flag chooses between the words for a room and for
  // a call.
  const Case cases[] = {
      {4403, "account_required", false, "You must be logged in to interact live"},
      {4403, "banned", true, "You cannot join this room."},
      {4403, "banned", false, "You cannot join this call."},
      {4408, "room_full", false, "The stage is full."},
      {4408, "timeout", false, "The call could not connect."},
      {4404, "", true, "The room has ended."},
      {4404, "", false, "The call has ended."},
      {4500, "internal", true, "Could not connect to the room."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinFailureText(c.code, c.key, c.live), c.text) << c.code << " " << c.key;
  }
  EXPECT_EQ(connectionFailureText(v2::V2FailureKind::noCredential),
            "Your access to this server was refused.");
  EXPECT_EQ(connectionFailureText(v2::V2FailureKind::unsupportedVersion),
            "This server needs a newer version of the app.");
  EXPECT_EQ(connectionFailureText(v2::V2FailureKind::protocol),
            "Could not reach the server. Check your connection and try again.");
  EXPECT_EQ(leanBindFailureText("bad_proof"),
            "This device could not prove itself to the room. Try again.");
  EXPECT_EQ(leanBindFailureText("limited"), "Too many attempts. Wait a moment and try again.");
  EXPECT_EQ(leanBindFailureText("other"), "Could not connect to the speakers. Try again.");
}

TEST(RoomRules, TerminalAndForgottenJoinFailures) {
  struct Case {
    int code;
    const char* reason;
    bool terminal;
    bool forgotten;
  };
  // Each forgotten case here is also terminal, but not the reverse: a ban or call_state is final
  // without the call being forgotten. With code 0 the reason alone decides, and a bare 4403 is
  // forgotten while a banned one is not.
  const Case cases[] = {
      {4403, "", true, true},         {4404, "", true, true},
      {4408, "timeout", true, false}, {0, "not_found", true, true},
      {0, "call_room", true, true},   {0, "call_state", true, false},
      {4403, "banned", true, false},  {4500, "internal", false, false},
  };
  for (const Case& c : cases) {
    const MeshJoinFailure f("m", c.reason, c.code);
    EXPECT_EQ(isTerminalJoinFailure(f), c.terminal) << c.code << " " << c.reason;
    EXPECT_EQ(isForgottenCall(f), c.forgotten) << c.code << " " << c.reason;
  }
}

TEST(RoomRules, LeanOpOfPayload) {
  struct Case {
    std::string payload;
    std::optional<uint8_t> op;
  };
  // Whatever does not name one of the five known ops in a JSON object yields no op instead of an
  // error. That covers an unknown name, a number, an array, text that is not JSON and arrays
  // nested 200 deep.
  const Case cases[] = {
      {R"({"op":"offer"})", 0},  {R"({"op":"answer","x":1})", 1},
      {R"({"op":"signal"})", 2}, {R"({"op":"decline"})", 3},
      {R"({"op":"bye"})", 4},    {R"({"op":"restart"})", {}},
      {R"({"op":1})", {}},       {R"(["op"])", {}},
      {"not json", {}},          {std::string(200, '[') + std::string(200, ']'), {}},
  };
  for (const Case& c : cases) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.payload.data()),
                                         c.payload.size());
    EXPECT_EQ(leanOp(bytes), c.op) << c.payload;
  }
}

TEST(RoomRules, CarrierSelector) {
  LeanSigCarrierSelector s;
  EXPECT_EQ(s.describe(), "sigcarrier=envelope advertised=false refused=false");
  // Features are separate bits. The 4 alone is enough to advertise sig.lean, as the later welcome
  // shows, and the extra 1 does no harm.
  s.noteWelcomeFeatures(1 | 4);
  EXPECT_EQ(s.describe(), "sigcarrier=sigLean advertised=true refused=false");
  // A refusal outweighs what the welcome advertised, so the envelope is used although sig.lean is
  // still on offer.
  s.noteRefused();
  EXPECT_EQ(s.carrier(), LeanSigCarrierKind::envelope);
  s.noteWelcomeFeatures(4);  // the next welcome forgets the refusal
  EXPECT_EQ(s.carrier(), LeanSigCarrierKind::sigLean);
  EXPECT_EQ(toString(s.carrier()), "LeanSigCarrierKind.sigLean");
}

}  // namespace
}  // namespace qv::room
