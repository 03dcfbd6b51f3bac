/*
 * Pins down the text form of LeanSigMessage: the LEAN1 prefix followed by a JSON object with
 * sorted keys. The tests encode messages to exact strings and decode them back, then feed decode
 * many variants to fix which it accepts and which it refuses. Wrong id or sid lengths throw when a
 * message is built and oversized messages throw on encode, while decode answers bad input with an
 * empty result. The shared id and sid constants and their hex forms must stay in step, because the
 * expected texts are put together from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_lean/lean_sig_message.h"

namespace qv::room_lean {
namespace {

const std::vector<std::uint8_t> kId(32, 0xAB);
const std::vector<std::uint8_t> kSid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::string kSidHex = "000102030405060708090a0b0c0d0e0f";

// The text form of kId: 32 bytes of 0xAB give 64 lower-case digits.
std::string idHex() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}

TEST(LeanSigMessage, EncodesCanonicalTextsPerOp) {
  // Written with ufrag first, while the expected texts have cand first: the encoded order is by
  // key and does not follow the order of construction.
  const nlohmann::json lean = {{"ufrag", "x"}, {"cand", {1, 2}}};
  const struct {
    LeanSigMessage message;
    std::string text;
  } cases[] = {
      {LeanSigMessage::restart(),
       R"(LEAN1{"op":"restart","sid":"00000000000000000000000000000000","v":1})"},
      {LeanSigMessage::offer(kId, kSid), R"(LEAN1{"id":")" + idHex() +
                                             R"(","op":"offer","profile":0,"sid":")" + kSidHex +
                                             R"(","tx":["lean1"],"v":1})"},
      {LeanSigMessage::answer(kId, lean, kSid), R"(LEAN1{"id":")" + idHex() +
                                                    R"(","lean":{"cand":[1,2],"ufrag":"x"},)"
                                                    R"("op":"answer","sid":")" +
                                                    kSidHex + R"(","v":1})"},
      {LeanSigMessage::signal(lean, kSid), R"(LEAN1{"lean":{"cand":[1,2],"ufrag":"x"},)"
                                           R"("op":"signal","sid":")" +
                                               kSidHex + R"(","v":1})"},
      {LeanSigMessage::decline("role", kSid),
       R"(LEAN1{"op":"decline","reason":"role","sid":")" + kSidHex + R"(","v":1})"},
      {LeanSigMessage::bye(kSid), R"(LEAN1{"op":"bye","sid":")" + kSidHex + R"(","v":1})"},
  };
  // Checks both directions with the same text, so a member that encode writes but decode drops or
  // alters shows up as an unequal message.
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.encode(), c.text);
    const auto back = LeanSigMessage::decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.message) << c.text;
  }
  EXPECT_EQ(LeanSigMessage::signal(lean, kSid).leanJson(), R"({"cand":[1,2],"ufrag":"x"})");
  // A message without a lean object gives no value here, not an empty object.
  EXPECT_EQ(LeanSigMessage::bye(kSid).leanJson(), std::nullopt);
  EXPECT_EQ(LeanSigMessage::bye(kSid).sidHex(), kSidHex);
}

TEST(LeanSigMessage, OpNamesAndTextForms) {
  EXPECT_EQ(parseLeanSigOp("decline"), LeanSigOp::decline);
  // Names are matched with their case, and an unknown name gives no value instead of throwing.
  EXPECT_EQ(parseLeanSigOp("Decline"), std::nullopt);
  EXPECT_EQ(parseLeanSigOp("gk"), std::nullopt);
  EXPECT_EQ(toString(LeanSigOp::restart), "LeanSigOp.restart");
  // The opening brace belongs to the smallest match shown here; the test looks only at the start
  // of the text and does not need valid JSON after it.
  EXPECT_TRUE(LeanSigMessage::looksLikeLean("LEAN1{"));
  EXPECT_FALSE(LeanSigMessage::looksLikeLean("LEAN"));
}

TEST(LeanSigMessage, ConstructorsCheckLengths) {
  // Each row has just one wrong length, one byte below or above the right one, so the name and
  // value in the error can be traced to a single argument.
  const struct {
    std::size_t idLength, sidLength;
    std::string name;
    std::size_t value;
  } cases[] = {{31, 16, "id", 31}, {32, 15, "sid", 15}, {33, 16, "id", 33}, {32, 17, "sid", 17}};
  for (const auto& c : cases) {
    try {
      LeanSigMessage::offer(std::vector<std::uint8_t>(c.idLength),
                            std::vector<std::uint8_t>(c.sidLength));
      // Reached only when offer did not throw, which makes a missing exception a failure.
      ADD_FAILURE() << c.name;
    } catch (const LeanSigArgumentError& e) {
      EXPECT_EQ(e.name(), c.name);
      EXPECT_EQ(e.value(), c.value);
      EXPECT_NE(
          std::string(e.what()).find(c.name == "id" ? "must be 32 bytes" : "must be 16 bytes"),
          std::string::npos);
    }
  }
  EXPECT_THROW(LeanSigMessage::bye(std::vector<std::uint8_t>(3)), LeanSigArgumentError);
}

TEST(LeanSigMessage, ReasonsAreCutTo64Bytes) {
  const auto m = LeanSigMessage::decline(std::string(100, 'r'), kSid);
  EXPECT_EQ(m.reason(), std::string(64, 'r'));
  // A two-byte character across the cut becomes one replacement character.
  const std::string cutInside = std::string(63, 'a') + "\xC3\xA9";
  EXPECT_EQ(LeanSigMessage::cut(cutInside), std::string(63, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(LeanSigMessage::cut("short"), "short");

  const auto numeric = LeanSigMessage::decode(R"(LEAN1{"op":"decline","reason":5,"sid":")" +
                                              kSidHex + R"(","v":1})");
  ASSERT_TRUE(numeric);
  // A reason of the wrong type does not spoil the message: it is accepted with an empty reason.
  EXPECT_EQ(numeric->reason(), "");
  const auto longReason =
      LeanSigMessage::decode(R"(LEAN1{"op":"decline","reason":")" + std::string(100, 'z') +
                             R"(","sid":")" + kSidHex + R"(","v":1})");
  ASSERT_TRUE(longReason);
  // The cut is applied on decode too, so a long reason from a peer is shortened and not refused.
  EXPECT_EQ(longReason->reason(), std::string(64, 'z'));
}

// The members text must bring its own leading comma, since the helper closes only the sid string
// before it and the object after it.
std::string offerWith(const std::string& members) {
  return R"(LEAN1{"id":")" + idHex() + R"(","op":"offer","sid":")" + kSidHex + "\"" + members + "}";
}

// An offer needs a tx list containing lean1, whatever else is listed. A profile that is not the
// number 0 or 1 falls back to 0, whereas v must be present and equal 1, with 1.0 counting as 1.
// Unknown members are ignored. A sid has exactly 32 hex digits in either case. Signal and answer
// need lean to be an object, which may be empty, and answer needs an id as well.
TEST(LeanSigMessage, DecodeRules) {
  const struct {
    std::string text;
    bool accepted;
    // Compared only for accepted offers, so the 0 in the other rows is a filler.
    int profile;
  } cases[] = {
      {offerWith(R"(,"tx":["dc1","lean1"],"v":1)"), true, 0},
      {offerWith(R"(,"tx":["dc1"],"v":1)"), false, 0},
      {offerWith(R"(,"tx":"lean1","v":1)"), false, 0},
      {offerWith(R"(,"v":1)"), false, 0},
      {offerWith(R"(,"tx":["lean1"],"profile":1.0,"v":1)"), true, 1},
      {offerWith(R"(,"tx":["lean1"],"profile":1,"v":1)"), true, 1},
      {offerWith(R"(,"tx":["lean1"],"profile":"1","v":1)"), true, 0},
      {offerWith(R"(,"tx":["lean1"],"profile":2,"v":1)"), true, 0},
      {offerWith(R"(,"tx":["lean1"],"v":1.0)"), true, 0},
      {offerWith(R"(,"tx":["lean1"],"v":2)"), false, 0},
      {offerWith(R"(,"tx":["lean1"],"v":"1")"), false, 0},
      {offerWith(R"(,"tx":["lean1"])"), false, 0},
      {offerWith(R"(,"tx":["lean1"],"v":1,"extra":{"a":1})"), true, 0},
      {R"(LEAN1{"op":"bye","sid":"000102030405060708090A0B0C0D0E0F","v":1})", true, 0},
      {R"(LEAN1{"op":"bye","sid":"000102030405060708090a0b0c0d0e0","v":1})", false, 0},
      {R"(LEAN1{"op":"bye","sid":"000102030405060708090a0b0c0d0e0f0","v":1})", false, 0},
      {R"(LEAN1{"op":"bye","sid":"zz0102030405060708090a0b0c0d0e0f","v":1})", false, 0},
      {R"(LEAN1{"op":"bye","v":1})", false, 0},
      {R"(LEAN1{"op":"gk","sid":")" + kSidHex + R"(","v":1})", false, 0},
      {R"(LEAN2{"op":"bye","sid":")" + kSidHex + R"(","v":1})", false, 0},
      {R"(LEAN1{"op":"bye","sid":")" + kSidHex + R"(","v":1)", false, 0},
      {R"(LEAN1["op"])", false, 0},
      {R"(LEAN1{"op":"signal","sid":")" + kSidHex + R"(","v":1})", false, 0},
      {R"(LEAN1{"lean":[1],"op":"signal","sid":")" + kSidHex + R"(","v":1})", false, 0},
      {R"(LEAN1{"lean":{},"op":"signal","sid":")" + kSidHex + R"(","v":1})", true, 0},
      {R"(LEAN1{"lean":{},"op":"answer","sid":")" + kSidHex + R"(","v":1})", false, 0},
      {R"(LEAN1{"id":")" + idHex() + R"(","lean":{},"op":"answer","sid":")" + kSidHex +
           R"(","v":1})",
       true, 0},
      {"", false, 0},
      {"LEAN1", false, 0},
  };
  for (const auto& c : cases) {
    const auto m = LeanSigMessage::decode(c.text);
    EXPECT_EQ(m.has_value(), c.accepted) << c.text;
    if (m && m->op() == LeanSigOp::offer) {
      EXPECT_EQ(m->profile(), c.profile) << c.text;
      // Compares with an offer built from the raw bytes, which proves the hex was turned back into
      // the same id and sid.
      EXPECT_EQ(m->sid(), LeanSigMessage::offer(kId, kSid).sid());
      EXPECT_EQ(m->id(), LeanSigMessage::offer(kId, kSid).id());
    }
  }
}

// A bye padded with an unknown member to an exact length.
std::string paddedBye(std::size_t length) {
  // The length must be at least that of head and tail together, because the padding size is an
  // unsigned difference and would wrap around.
  const std::string head = R"(LEAN1{"op":"bye","pad":")";
  const std::string tail = R"(","sid":")" + kSidHex + R"(","v":1})";
  return head + std::string(length - head.size() - tail.size(), 'p') + tail;
}

TEST(LeanSigMessage, SizeLimits) {
  EXPECT_TRUE(LeanSigMessage::decode(paddedBye(12000)));
  EXPECT_FALSE(LeanSigMessage::decode(paddedBye(12001)));
  // The limit counts characters: 12,000 of them in more bytes still parse.
  std::string wide = paddedBye(12000);
  // Searching for a double p finds the padding; a single p would already match inside the op key.
  // One letter becomes a two-byte character, so there are still 12,000 characters but 12,001
  // bytes.
  wide.replace(wide.find("pp"), 1, "\xC3\xA9");
  ASSERT_EQ(wide.size(), 12001u);
  EXPECT_TRUE(LeanSigMessage::decode(wide));

  // A "lean" object whose canonical form exceeds 12,000 bytes is refused.
  const std::string big = R"(LEAN1{"lean":{"a":")" + std::string(11990, 'x') +
                          R"("},"op":"signal","sid":")" + kSidHex + R"(","v":1})";
  EXPECT_FALSE(LeanSigMessage::decode(big));
  // With 11,900 letters the whole text has 11,983 characters, 17 below the limit.
  const std::string fits = R"(LEAN1{"lean":{"a":")" + std::string(11900, 'x') +
                           R"("},"op":"signal","sid":")" + kSidHex + R"(","v":1})";
  EXPECT_TRUE(LeanSigMessage::decode(fits));

  // Encoding never produces more than 12,000 bytes.
  const auto over = LeanSigMessage::signal({{"a", std::string(12000, 'x')}}, kSid);
  try {
    (void)over.encode();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a lean signalling message is larger than 12000 bytes");
  }
  // Deep nesting is refused without recursion trouble.
  std::string deep = R"(LEAN1{"lean":)" + std::string(5000, '[') + std::string(5000, ']') +
                     R"(,"op":"signal","sid":")" + kSidHex + R"(","v":1})";
  EXPECT_FALSE(LeanSigMessage::decode(deep));
}

}  // namespace
}  // namespace qv::room_lean
