/*
 * Signs a challenge with the in-memory device key and checks the signature under the right key, a
 * foreign key and at a wrong length. It also checks that session ids differ and are not all zero.
 */
#include <gtest/gtest.h>

#include "lean/lean_device_key.h"
#include "lean/lean_session_id.h"

namespace qv::lean {
namespace {

TEST(LeanDeviceKey, SignsWhatVerifiesUnderItsPublicKeyOnly) {
  // RFC 8032, test 1: the seed's public key.
  const std::array<uint8_t, 32> seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                        0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                                        0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19,
                                        0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  // A fixed seed gives a fixed key pair, so the public key can be compared with the published one.
  InMemoryLeanDeviceKey key(seed);
  EXPECT_EQ(key.publicKey()[0], 0xd7);
  EXPECT_EQ(key.publicKey()[31], 0x1a);

  std::array<uint8_t, 32> challenge{};
  challenge[0] = 1;
  const auto message = leanChallengeMessage(challenge);
  // sizeof counts the label's closing NUL, hence the minus 1; the 32 challenge bytes follow.
  EXPECT_EQ(message.size(), sizeof kLeanChallengeLabel - 1 + 32);
  std::vector<uint8_t> sig;
  // The check after this call needs the signature already there, so this key must call back before
  // sign returns.
  key.sign(message, [&](std::vector<uint8_t> s, std::exception_ptr e) {
    EXPECT_FALSE(e);
    sig = std::move(s);
  });
  ASSERT_EQ(sig.size(), 64u);
  const auto pub = key.publicKey();
  EXPECT_TRUE(InMemoryLeanDeviceKey::verify(pub, message, sig));
  InMemoryLeanDeviceKey other;
  EXPECT_FALSE(InMemoryLeanDeviceKey::verify(other.publicKey(), message, sig));
  // A signature of 63 bytes gives false and no exception.
  EXPECT_FALSE(InMemoryLeanDeviceKey::verify(pub, message, std::span(sig).first(63)));
}

TEST(LeanSessionId, IsRandomAndNeverZero) {
  const auto a = LeanSessionId::generate(), b = LeanSessionId::generate();
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 16>{}));
}

}  // namespace
}  // namespace qv::lean
