/*
 * Compares the plain text and byte functions of the lean code with exact expected results, without
 * a host, a network or a clock. A test feeds literals to a function and checks the whole output
 * string, or checks that bad input is refused. The refusals differ by function: canonicalJson
 * throws, the hex and grant parsers return an empty optional, and the control classifier answers
 * with its own variant type. The tests share no state, so their order does not matter.
 */
#include "room_media/lean/lean_envelope.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "net/relay_types.h"
#include "room_media/lean/lean_in_band.h"
#include "room_media/lean/lean_relay_label.h"

namespace qv::room_media {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they are, with no check and no terminator, because the classifier takes raw
// bytes rather than a string.
Bytes utf8(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(CanonicalJson, Table) {
  struct Case {
    json value;
    const char* text;
  };
  // Keys sort by byte value, so "Z" (0x5A) comes before "a" (0x61) and "é" (first byte 0xC3) comes
  // last. Doubles keep a decimal point, so 2.0 stays distinct from an integer, and negative zero
  // loses its sign. Large values are written out at about 1.2e20 but take an exponent at 1e21;
  // small ones are written out at 1e-6 but not at 1.5e-7.
  const Case cases[] = {
      {json::parse(R"({"b":1,"a":2,"é":3,"Z":4})"), R"({"Z":4,"a":2,"b":1,"é":3})"},
      {json::parse(R"({"ab":1,"a":2})"), R"({"a":2,"ab":1})"},
      {2.0, "2.0"},
      {0.5, "0.5"},
      {-0.0, "0.0"},
      {-3.0, "-3.0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {0.000001, "0.000001"},
      {-1.25, "-1.25"},
      {json(7), "7"},
      {json(-7), "-7"},
      {json(18446744073709551615u), "18446744073709551615"},
      {nullptr, "null"},
      {json::parse("[true,false,[]]"), "[true,false,[]]"},
      {std::string("a\x01\b\t\n\f\r\"\\/\x7f\xc3\xa9"),
       "\"a\\u0001\\b\\t\\n\\f\\r\\\"\\\\/\x7f\xc3\xa9\""},
      {json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalJson(c.value), c.text) << c.text;
}

TEST(CanonicalJson, RefusesWhatIsNotJson) {
  // 0xFF never occurs in UTF-8 and 0xC3 needs a second byte; the latter is placed in a key, so
  // keys must be checked as well as values. Infinity and NaN have no JSON form, and the library's
  // own dump() would write them as null instead of failing.
  const json bad[] = {json(std::string("\xff")), json{{std::string("\xc3"), 1}},
                      json::binary({1, 2}), json(std::numeric_limits<double>::infinity()),
                      json(std::nan(""))};
  for (const auto& v : bad) EXPECT_THROW(canonicalJson(v), std::invalid_argument);
}

TEST(LeanInBand, Unhex) {
  // The second argument counts bytes, not digits: four digits make two bytes, so the same text is
  // refused when three are asked for.
  EXPECT_EQ(leanInBandUnhex("0aFF", 2), (Bytes{0x0A, 0xFF}));
  EXPECT_FALSE(leanInBandUnhex("0aFF", 3));
  EXPECT_FALSE(leanInBandUnhex("0g", 1));
  EXPECT_FALSE(leanInBandUnhex(json(12), 1));
  EXPECT_EQ(leanInBandUnhex(json(""), 0), Bytes{});
  // The temporary vector lives until the end of the full expression, so its data pointer is still
  // valid during the call.
  EXPECT_EQ(leanInBandHex(Bytes{0x0A, 0xFF}.data(), 2), "0aff");
}

TEST(LeanCallBinding, AllowsOnlyBoundKeysOfTheSameLength) {
  LeanCallBinding binding;
  binding.peerKeys = {Bytes(32, 1), Bytes(32, 2)};
  EXPECT_TRUE(binding.allows(std::optional<Bytes>(Bytes(32, 2))));
  // These 31 bytes are a prefix of the second bound key, so a comparison that stopped at the
  // shorter length would wrongly accept them.
  EXPECT_FALSE(binding.allows(std::optional<Bytes>(Bytes(31, 2))));
  Bytes almost(32, 2);
  // The key now differs from a bound one in its last byte alone, which shows that the comparison
  // reaches byte 31.
  almost[31] = 3;
  EXPECT_FALSE(binding.allows(std::optional<Bytes>(almost)));
  EXPECT_FALSE(binding.allows(std::optional<Bytes>()));
}

TEST(LeanEnvelope, FirstEnvelopeCarriesTokensAndSignalInOrder) {
  auto first = LeanEnvelope::build("peer-1", LeanEnvelope::firstTokens(), R"({"g":0})");
  // Comparing the dumped text also fixes the field order, which is not alphabetical; comparing
  // parsed objects would miss a change of order.
  EXPECT_EQ(first.dump(),
            R"({"type":"lean","targetId":"peer-1","tx":["lean1","dc1"],"lean":{"g":0}})");
  // Without tokens there is no "tx" field, and a signal that does not parse leaves out "lean"
  // instead of throwing.
  auto later = LeanEnvelope::build("peer-1", std::nullopt, "not json");
  EXPECT_EQ(later.dump(), R"({"type":"lean","targetId":"peer-1"})");
  EXPECT_TRUE(offerFromTokens({"lean1"}).supportsLean());
  EXPECT_FALSE(offerFromTokens({"dc1"}).signalling.has_value());
}

TEST(LeanControl, ClassifiesReceivedTexts) {
  EXPECT_EQ(leanAudioCapsMessage("wifi", true),
            R"({"type":"lean.audio.caps","plat":"desktop","link":"wifi","exp":1})");
  EXPECT_EQ(leanTactileCapsMessage(false), R"({"type":"LEAN_TACTILE","ok":false})");

  // std::get throws when the variant holds another type, so a wrong classification fails the test
  // here.
  auto caps = std::get<LeanControlAudioCaps>(classifyLeanControl(
      utf8(R"({"type":"lean.audio.caps","plat":"mobile","link":"cellular","exp":1})")));
  EXPECT_EQ(caps.caps.diagText(), "remote plat=mobile link=cellular exp=1");
  // An unknown platform, a missing link and a boolean where a number belongs all become unknown,
  // shown as "?", but the message still counts as caps and does not turn into ordinary text.
  auto boolExp = std::get<LeanControlAudioCaps>(
      classifyLeanControl(utf8(R"({"type":"lean.audio.caps","plat":"tv","exp":true})")));
  EXPECT_EQ(boolExp.caps, LeanRemoteCaps{});
  EXPECT_EQ(boolExp.caps.tripleText(), "?/?/?");

  EXPECT_TRUE(std::get<LeanControlTactile>(
                  classifyLeanControl(utf8(R"({"type":"LEAN_TACTILE","ok":true})")))
                  .ok);
  // Mentions without the type, and broken JSON, are ordinary texts.
  EXPECT_EQ(
      std::get<LeanControlText>(classifyLeanControl(utf8(R"({"type":"lean.audio.other"})"))).text,
      R"({"type":"lean.audio.other"})");
  EXPECT_TRUE(std::holds_alternative<LeanControlText>(classifyLeanControl(utf8("LEAN_TACTILE {"))));

  // A lone 0xC3 is an unfinished UTF-8 sequence, so the message is dropped rather than passed on
  // as text.
  EXPECT_TRUE(std::holds_alternative<LeanControlDropped>(classifyLeanControl(Bytes{0xC3})));
  EXPECT_TRUE(std::holds_alternative<LeanControlText>(classifyLeanControl(Bytes(8192, 'a'))));
  EXPECT_TRUE(std::holds_alternative<LeanControlDropped>(classifyLeanControl(Bytes(8193, 'a'))));
  // Counted in UTF-16 units: 4,096 emoji are 8,192 units, one more is too many.
  Bytes emoji;
  for (int i = 0; i < 4097; ++i) emoji.insert(emoji.end(), {0xF0, 0x9F, 0x98, 0x80});
  EXPECT_TRUE(std::holds_alternative<LeanControlDropped>(classifyLeanControl(emoji)));
  // 16,384 bytes are twice the limit of 8,192 and still pass, so a check on the byte length would
  // refuse valid texts.
  emoji.resize(4096 * 4);
  EXPECT_TRUE(std::holds_alternative<LeanControlText>(classifyLeanControl(emoji)));
}

TEST(LeanRelay, GrantsAndFingerprintLabels) {
  const std::string tok(32, 'A');
  struct Case {
    const char* json;
    bool ok;
  };
  const std::string good =
      R"({"relayAddr":"r:1","allocId":5,"legToken":[")" + tok + R"(",")" + tok + R"("]})";
  EXPECT_TRUE(app::LeanRelayGrant::fromJson(json::parse(good)));
  auto grant = *app::LeanRelayGrant::fromJson(json::parse(good));
  // The tokens went in as capital letters and come out in lower case, so code that compares them
  // must expect the lowered form.
  EXPECT_EQ(grant.legTokens[0], std::string(32, 'a'));
  EXPECT_EQ(grant.toString(), "LeanRelayGrant(addr: r:1, id: 5, tokens: ..)");
  // The allocation id must lie above 0 and below 16777216, which is 2^24. There must be exactly
  // two tokens; one, three, or a token of 31 characters makes the whole grant invalid.
  for (const std::string& bad :
       {R"({"relayAddr":"r:1","allocId":0,"legToken":[")" + tok + R"(",")" + tok + R"("]})",
        R"({"relayAddr":"r:1","allocId":16777216,"legToken":[")" + tok + R"(",")" + tok + R"("]})",
        R"({"relayAddr":"r:1","allocId":5,"legToken":[")" + tok + R"("]})",
        R"({"relayAddr":"r:1","allocId":5,"legToken":[")" + tok + R"(",")" + tok + R"(",")" + tok +
            R"("]})",
        R"({"relayAddr":"r:1","allocId":5,"legToken":[")" + tok.substr(1) + R"(",")" + tok +
            R"("]})"})
    EXPECT_FALSE(app::LeanRelayGrant::fromJson(json::parse(bad))) << bad;

  const std::string live = "live-" + std::string(40, 'x');
  EXPECT_EQ(relayFingerprintLabel(live), live + ":");
  EXPECT_EQ(relayFingerprintLabel(std::string(30, 'c')), std::string(24, 'c') + ":");
  // The "live-" prefix alone does not save a label from being cut: the 45 characters above are
  // kept whole, while these 49 are cut to 24, the prefix and 19 more.
  EXPECT_EQ(relayFingerprintLabel("live-" + std::string(44, 'y')),
            "live-" + std::string(19, 'y') + ":");
  // "é" is two bytes in UTF-8 but gives one underscore, so replacement goes by character and not
  // by byte.
  EXPECT_EQ(relayFingerprintLabel("a b/c+=é"), "a_b/c+=_:");
  EXPECT_EQ(relayFingerprintLabel(""), ":");
}

}  // namespace
}  // namespace qv::room_media
