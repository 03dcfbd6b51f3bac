// The handshake against the Noise framework's published test vector of
// Noise_NNpsk0_25519_ChaChaPoly_SHA256 (cacophony), then its failures.
#include <gtest/gtest.h>

#include <string>

#include "noise.h"

namespace corvel::noise {
namespace {

Bytes hex(const std::string& s) {
  Bytes out;
  // Two digits make one byte. The i + 1 bound skips an odd last digit, so "abc" gives the single
  // byte 0xab.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

Key key(const std::string& s) {
  // Starts zeroed, so a short string leaves zeros at the end. The copy runs to the end of b, so s
  // must not decode to more bytes than a Key holds.
  Key k{};
  const Bytes b = hex(s);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

const Bytes kPrologue = hex("4a6f686e2047616c74");
const Key kPsk = key("54686973206973206d7920417573747269616e20706572737065637469766521");

TEST(Noise, MatchesThePublishedVector) {
  // The last argument fixes the ephemeral key, which makes the messages repeatable and lets them
  // be compared byte for byte.
  Handshake init(Handshake::Role::initiator, kPrologue, kPsk,
                 key("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a"));
  Handshake resp(Handshake::Role::responder, kPrologue, kPsk,
                 key("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b"));
  const Bytes m1 = init.writeMessage(hex("4c756477696720766f6e204d69736573"));
  // The 16-byte payload becomes 64 bytes: a 32-byte public key, 16 encrypted bytes and a 16-byte
  // tag.
  EXPECT_EQ(m1, hex("ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c794479b962b8aff8"
                    "485742ac32f905ba45369e2465fb59e138a93d67a0d1266b6a54"));
  EXPECT_EQ(resp.readMessage(m1), hex("4c756477696720766f6e204d69736573"));
  const Bytes m2 = resp.writeMessage(hex("4d757272617920526f746862617264"));
  EXPECT_EQ(m2, hex("95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843d6062704d5a9"
                    "c422a8e834423f8c1feada7e8d0d910a1a2cd030fb584221e3"));
  EXPECT_EQ(init.readMessage(m2), hex("4d757272617920526f746862617264"));
  ASSERT_TRUE(init.done() && resp.done());
  EXPECT_EQ(init.hash(), key("f4d03dc34495c95729ea6de9e1b59004b59733102488b3e24bc441e0be208eaf"));
  EXPECT_EQ(resp.hash(), init.hash());

  // Both sides get the pair in the same order, initiator to responder first. The responder
  // therefore sends with its second cipher, and ri2r opens what i2r sealed.
  auto [i2r, r2i] = init.split();
  auto [ri2r, rr2i] = resp.split();
  EXPECT_EQ(i2r.encryptNext({}, hex("462e20412e20486179656b")),
            hex("e632c3763d7669067383433197a3baddf146e9e70ad4b4e9e59e0f"));
  EXPECT_EQ(rr2i.encryptNext({}, hex("4361726c204d656e676572")),
            hex("64c6bee32ea91c8474bb4c21d7a700109ad45af77b29764ba5eb1e"));
  EXPECT_EQ(ri2r.decryptNext({}, hex("e632c3763d7669067383433197a3baddf146e9e70ad4b4e9e59e0f")),
            hex("462e20412e20486179656b"));
}

TEST(Noise, APskOrPrologueMismatchFailsTheFirstMessage) {
  struct Case {
    const char* name;
    Bytes prologue;
    Key psk;
  };
  Key otherPsk = kPsk;
  otherPsk[0] ^= 1;
  const Case cases[] = {{"psk", kPrologue, otherPsk}, {"prologue", hex("00"), kPsk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake init(Handshake::Role::initiator, kPrologue, kPsk);
    Handshake resp(Handshake::Role::responder, c.prologue, c.psk);
    // Even an empty payload carries a tag, and that tag is what cannot verify here.
    EXPECT_FALSE(resp.readMessage(init.writeMessage({})));
    EXPECT_FALSE(resp.done());
  }
  Handshake init(Handshake::Role::initiator, kPrologue, kPsk);
  Handshake resp(Handshake::Role::responder, kPrologue, kPsk);
  Bytes m1 = init.writeMessage({});
  m1.back() ^= 1;  // a flipped tag bit
  EXPECT_FALSE(resp.readMessage(m1));
  Handshake short1(Handshake::Role::responder, kPrologue, kPsk);
  // With an empty payload the first message is 32 + 16 = 48 bytes, so 47 is one short.
  EXPECT_FALSE(short1.readMessage(Bytes(47)));
  // A low-order point as the responder's key cannot make a shared secret.
  Handshake a(Handshake::Role::initiator, kPrologue, kPsk);
  Handshake b(Handshake::Role::responder, kPrologue, kPsk);
  ASSERT_TRUE(b.readMessage(a.writeMessage({})));
  Bytes m2 = b.writeMessage({});
  // The first 32 bytes of m2 are the responder's ephemeral public key; the tag behind it stays as
  // written.
  std::fill(m2.begin(), m2.begin() + 32, 0);
  EXPECT_FALSE(a.readMessage(m2));
}

}  // namespace
}  // namespace corvel::noise
