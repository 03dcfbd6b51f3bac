/*
 * Pins the exact bytes and texts that `FriendsCrypto` gives for Ed25519 signatures, canonical
 * JSON, unpadded base64url and hex. Known inputs go through each function and are compared with
 * literal results, and malformed input must end in false or in the function's own exception type.
 * Signing and verifying work on raw bytes, so the hex helpers carry the vectors in and out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "friends/friends_crypto.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::friends {
namespace {

using nlohmann::json;

Bytes unhexed(std::string_view text) {
  return FriendsCrypto::unhex(text);
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Each seed gives a key pair, the pair signs, and the signature is verified. Ed25519 signing is
// deterministic, which is why the signature can be compared with a fixed text.
TEST(FriendsCryptoTest, Rfc8032Vectors) {
  struct Vector {
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
       "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
       "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7"
       "60984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    auto pair = v2::testing::capture(FriendsCrypto::signingKeyPairFromSeed(unhexed(v.secret)));
    ASSERT_TRUE(pair->value);
    EXPECT_EQ(FriendsCrypto::hex(pair->value->publicKey), v.publicKey);
    auto signature = v2::testing::capture(FriendsCrypto::sign(*pair->value, unhexed(v.message)));
    ASSERT_TRUE(signature->value);
    EXPECT_EQ(FriendsCrypto::hex(*signature->value), v.signature);
    EXPECT_TRUE(
        FriendsCrypto::verifyNow(unhexed(v.publicKey), unhexed(v.message), unhexed(v.signature)));
    // One flipped bit in the first half of the signature must be enough to fail it, with key and
    // message unchanged.
    Bytes tampered = unhexed(v.signature);
    tampered[10] ^= 1;
    EXPECT_FALSE(FriendsCrypto::verifyNow(unhexed(v.publicKey), unhexed(v.message), tampered));
  }
  // Only the key has a wrong length here, 31 bytes instead of 32; the answer is false, not an
  // exception.
  EXPECT_FALSE(FriendsCrypto::verifyNow(Bytes(31), {}, Bytes(64)));
  auto fresh = v2::testing::capture(FriendsCrypto::newSigningKeyPair());
  ASSERT_TRUE(fresh->value);
  EXPECT_NE(FriendsCrypto::hex(fresh->value->seed), std::string(64, '0'));
}

TEST(FriendsCryptoTest, CanonicalJson) {
  // Keys are sorted at both levels, while the array keeps its order [2,1].
  const json example = json::parse(R"({"b": 1, "a": {"d": "x", "c": [2, 1]}})");
  EXPECT_EQ(FriendsCrypto::canonicalText(example), R"({"a":{"c":[2,1],"d":"x"},"b":1})");

  struct Case {
    const char* name;
    json value;
    std::string expected;
  };
  // Only quotes, backslashes and control characters below U+0020 are escaped, with the short form
  // where JSON has one; the solidus, U+007F and é pass through. The bytes ED A0 BD and ED B8 80
  // are D83D and DE00, which join into U+1F600, but a half on its own is written as an escape. The
  // last scalar is 2^64 - 1, which a double could not hold exactly.
  const Case cases[] = {
      {"e-acute, solidus, U+0001", json{{"k", "\xC3\xA9/\x01"}}, "{\"k\":\"\xC3\xA9/\\u0001\"}"},
      {"escapes", json{{"k", "\"\\\b\t\n\f\r\x1f\x7f"}},
       "{\"k\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u001f\x7f\"}"},
      // By UTF-16 code units U+1F600 (D83D DE00) comes before U+FF21; by bytes after.
      {"keys above U+FFFF", json{{"\xEF\xBC\xA1", 2}, {"\xF0\x9F\x98\x80", 1}},
       "{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBC\xA1\":2}"},
      {"a lone surrogate", json{{"k", "a\xED\xA0\x80z"}}, "{\"k\":\"a\\ud800z\"}"},
      {"a surrogate pair in three-byte halves", json{{"k", "\xED\xA0\xBD\xED\xB8\x80"}},
       "{\"k\":\"\xF0\x9F\x98\x80\"}"},
      {"scalars", json::array({nullptr, true, false, -7, 18446744073709551615ull}),
       "[null,true,false,-7,18446744073709551615]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FriendsCrypto::canonicalText(c.value), c.expected) << c.name;

  // NaN and binary values have no JSON form, FF never occurs in UTF-8, and C0 80 is an overlong
  // encoding. The last one sits in a key, so keys are checked as well as values.
  const json noJsonForm[] = {json{{"n", std::nan("")}}, json{{"b", json::binary({1, 2})}},
                             json{{"s", "\xFF"}}, json{{"\xC0\x80", 1}}};
  for (const auto& v : noJsonForm) EXPECT_THROW(FriendsCrypto::canonical(v), CanonicalError);
}

TEST(FriendsCryptoTest, Base64UrlAndHex) {
  // FB FF splits into the six-bit values 62, 63 and 60, giving "-", "_" and "8": the two
  // characters that differ from plain base64 are both covered.
  const std::pair<Bytes, std::string> b64[] = {
      {{}, ""},
      {Bytes{'f'}, "Zg"},
      {Bytes{'f', 'o'}, "Zm8"},
      {Bytes{'f', 'o', 'o'}, "Zm9v"},
      {Bytes{0xFB, 0xFF}, "-_8"},
      {Bytes{0xFF, 0xFF, 0xFE}, "___-"},
  };
  for (const auto& [bytes, encoded] : b64) {
    EXPECT_EQ(FriendsCrypto::b64u(bytes), encoded);
    EXPECT_EQ(FriendsCrypto::unb64u(encoded), bytes) << encoded;
  }
  EXPECT_EQ(FriendsCrypto::unb64u("Zg=="), Bytes{'f'});
  EXPECT_EQ(FriendsCrypto::unb64u("Zm8="), (Bytes{'f', 'o'}));
  // One character carries too few bits for a byte; then come padding after a full group,
  // incomplete padding, a character of the plain base64 alphabet, a space and leading padding.
  for (const char* bad : {"a", "Zm9v=", "Zg=", "Z+8", "Zm 8", "=Zg"}) {
    EXPECT_THROW(FriendsCrypto::unb64u(bad), FormatError) << bad;
  }

  EXPECT_EQ(FriendsCrypto::hex(Bytes{0x00}), "00");
  EXPECT_EQ(FriendsCrypto::hex(Bytes{0xAB, 0x01, 0xFF}), "ab01ff");
  EXPECT_EQ(FriendsCrypto::unhex("AB01ff"), (Bytes{0xAB, 0x01, 0xFF}));
  // Caught by hand because the message is compared too; `ADD_FAILURE` reports the case where
  // nothing is thrown.
  try {
    FriendsCrypto::unhex("abc");
    ADD_FAILURE() << "odd length accepted";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Odd hex length");
  }
  EXPECT_THROW(FriendsCrypto::unhex("zz"), FormatError);
  EXPECT_EQ(text(FriendsCrypto::canonical(json::object())), "{}");
}

}  // namespace
}  // namespace qv::friends
