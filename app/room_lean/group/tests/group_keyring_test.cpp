// The keyring's frame header, sealing, opening and replay window, with the
// key derivation checked against RFC 8439 and RFC 5869 through OpenSSL.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "room_lean/group/group_keyring.h"

namespace qv::group {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes keyOf(uint8_t fill) {
  return Bytes(32, fill);
}

// Two members of one group: a (slot 1) seals, b (slot 2) opens.
struct KeyringPair {
  GroupKeyring a{1};
  GroupKeyring b{2};
  explicit KeyringPair(uint8_t epoch = 3) {
    for (GroupKeyring* k : {&a, &b}) {
      k->install(epoch, keyOf(0x5A));
      k->setSendEpoch(epoch);
    }
  }
  Bytes seal(int64_t tick, uint8_t level = 0x90, Bytes media = Bytes(40, 0xAB)) {
    return a.seal(level, false, media, true, tick);
  }
};

Bytes unhexOf(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(GroupCryptoTest, PrimitivesMatchTheRfcVectors) {
  // RFC 5869, test case 1 (the first 32 bytes of its 42).
  const Bytes ikm(22, 0x0b);
  const Bytes salt = unhexOf("000102030405060708090a0b0c");
  const Bytes info = unhexOf("f0f1f2f3f4f5f6f7f8f9");
  Key32 okm{};
  ASSERT_TRUE(hkdfSha256(
      ikm, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()), info, okm));
  EXPECT_EQ(Bytes(okm.begin(), okm.end()),
            unhexOf("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"));

  // RFC 8439, section 2.8.2.
  Key32 key{};
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  const Bytes nonce = unhexOf("070000004041424344454647");
  const Bytes aad = unhexOf("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const Bytes plain(text.begin(), text.end());
  Bytes sealed(plain.size() + kTagSize);
  Aead aead;
  ASSERT_TRUE(
      aead.seal(key, std::span<const uint8_t, 12>(nonce.data(), 12), aad, plain, sealed.data()));
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 16),
            unhexOf("d31a8d34648e60db7b86afbc53ef7ec2"));
  EXPECT_EQ(Bytes(sealed.end() - 16, sealed.end()), unhexOf("1ae10b594f09e26a7e902ecbd0600691"));
  Bytes back(plain.size());
  ASSERT_TRUE(
      aead.open(key, std::span<const uint8_t, 12>(nonce.data(), 12), aad, sealed, back.data()));
  EXPECT_EQ(back, plain);
  sealed[5] ^= 1;
  EXPECT_FALSE(
      aead.open(key, std::span<const uint8_t, 12>(nonce.data(), 12), aad, sealed, back.data()));
}

TEST(GroupHeaderTest, WritesAndParsesTheEightBytes) {
  GroupHeader h{true, true, 31, 200, 0x94, 0x01020304};
  Bytes frame(24, 0);
  h.writeTo(std::span<uint8_t, 8>(frame.data(), 8));
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8),
            (Bytes{0x86, 31, 200, 0x94, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(GroupHeader::parse(frame), h);

  GroupHeader bad;
  bad.sender = 32;
  EXPECT_THROW(bad.writeTo(std::span<uint8_t, 8>(frame.data(), 8)), std::out_of_range);
}

TEST(GroupHeaderTest, RefusesMalformedFrames) {
  struct Case {
    size_t size;
    uint8_t flags;
    uint8_t sender;
    bool ok;
  };
  const Case cases[] = {
      {24, 0x80, 0, true},    {1200, 0x82, 31, true}, {23, 0x80, 0, false},
      {1201, 0x80, 0, false}, {24, 0x81, 0, false},   {24, 0x88, 0, false},
      {24, 0x90, 0, false},   {24, 0x00, 0, false},   {24, 0x84, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << int(c.flags) << " " << int(c.sender));
    Bytes frame(c.size, 0);
    frame[0] = c.flags;
    frame[1] = c.sender;
    EXPECT_EQ(GroupHeader::parse(frame).has_value(), c.ok);
    GroupKeyring k(5);
    k.install(0, keyOf(1));
    if (!c.ok) {
      EXPECT_FALSE(k.open(frame));
      EXPECT_EQ(k.lastError(), GroupOpenError::malformed);
    }
  }
}

TEST(GroupKeyringTest, SealedFramesOpenForTheOtherMembers) {
  KeyringPair p;
  const Bytes media(60, 0x11);
  const Bytes frame = p.a.seal(0x94, true, media, false, 9);
  ASSERT_EQ(frame.size(), 24u + 60u);
  auto opened = p.b.open(frame);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->payload, media);
  EXPECT_EQ(opened->header, (GroupHeader{true, false, 1, 3, 0x94, 9}));
  EXPECT_FALSE(p.b.lastError());
  // The ciphertext is not the media.
  EXPECT_NE(Bytes(frame.begin() + 8, frame.begin() + 68), media);

  // An empty frame is 24 bytes and opens to nothing.
  auto empty = p.b.open(p.a.seal(0, false, {}, false, 10));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());

  // Own frames are refused before anything else.
  EXPECT_FALSE(p.a.open(frame));
  EXPECT_EQ(p.a.lastError(), GroupOpenError::ownFrame);
  // Another epoch's key, or none.
  GroupKeyring other(4);
  other.install(3, keyOf(0x5B));
  EXPECT_FALSE(other.open(frame));
  EXPECT_EQ(other.lastError(), GroupOpenError::badTag);
  GroupKeyring none(4);
  EXPECT_FALSE(none.open(frame));
  EXPECT_EQ(none.lastError(), GroupOpenError::noKey);
}

TEST(GroupKeyringTest, AlteredBytesFailTheTag) {
  for (size_t at : {size_t{0}, size_t{3}, size_t{4}, size_t{8}, size_t{47}, size_t{63}}) {
    SCOPED_TRACE(at);
    KeyringPair p;
    Bytes frame = p.seal(5);
    frame[at] ^= at == 0 ? 0x02 : 0x01;  // the flags stay well-formed
    EXPECT_FALSE(p.b.open(frame));
    EXPECT_EQ(p.b.lastError(), GroupOpenError::badTag);
    // The window was not touched: the genuine frame still opens.
    EXPECT_TRUE(p.b.open(p.seal(6)));
  }
}

// A frame of sender slot 1 in epoch 3 at any tick (a fresh sealer each time,
// since one keyring never seals a tick twice).
Bytes sealedAt(int64_t tick) {
  GroupKeyring k(1);
  k.install(3, keyOf(0x5A));
  k.setSendEpoch(3);
  return k.seal(0x90, false, Bytes(30, 1), true, tick);
}

TEST(GroupKeyringTest, ReplayWindowFollowsTheFirstFrameAndKeeps128Ticks) {
  KeyringPair p;
  // The first frame seeds whatever its tick; the same tick again is a replay.
  const Bytes first = sealedAt(1000);
  ASSERT_TRUE(p.b.open(first));
  EXPECT_FALSE(p.b.open(first));
  EXPECT_EQ(p.b.lastError(), GroupOpenError::replay);
  // 127 behind opens once; 128 behind never.
  ASSERT_TRUE(p.b.open(sealedAt(873)));
  EXPECT_FALSE(p.b.open(sealedAt(873)));
  EXPECT_EQ(p.b.lastError(), GroupOpenError::replay);
  EXPECT_FALSE(p.b.open(sealedAt(872)));
  EXPECT_EQ(p.b.lastError(), GroupOpenError::replay);
  // Newer ticks move the window.
  EXPECT_TRUE(p.b.open(sealedAt(1001)));
  EXPECT_FALSE(p.b.open(sealedAt(873)));

  // A fresh receiver seeds on a low tick too.
  GroupKeyring c(2);
  c.install(3, keyOf(0x5A));
  EXPECT_TRUE(c.open(sealedAt(0)));
  EXPECT_FALSE(c.open(sealedAt(0)));
}

TEST(ReplayWindowTest, CommitShiftsAndMarks) {
  ReplayWindow w;
  w.seed(10);
  EXPECT_FALSE(w.check(10));
  EXPECT_TRUE(w.check(9));
  EXPECT_TRUE(w.check(11));
  w.commit(9);
  EXPECT_FALSE(w.check(9));
  w.commit(12);  // shift by 2: 10 and 9 stay marked
  EXPECT_FALSE(w.check(10));
  EXPECT_FALSE(w.check(9));
  EXPECT_TRUE(w.check(11));
  w.commit(12 + 200);  // a jump beyond the window clears it
  EXPECT_TRUE(w.check(212 - 127));
  EXPECT_FALSE(w.check(212 - 128));
  EXPECT_FALSE(w.check(212));
  w.commit(212 - 127);
  EXPECT_FALSE(w.check(212 - 127));
}

TEST(GroupKeyringTest, SealRefusesTicksThatDoNotIncreaseUntilTheEpochIsSetAgain) {
  KeyringPair p;
  p.seal(7);
  try {
    p.seal(7);
    FAIL();
  } catch (const GroupStateError& e) {
    EXPECT_STREQ(e.what(), "tick 7 does not increase (last 7)");
  }
  p.a.setSendEpoch(3);
  EXPECT_NO_THROW(p.seal(7));
  EXPECT_NO_THROW(p.seal(GroupKeyring::kLastTick));
  p.a.setSendEpoch(3);
  try {
    p.seal(GroupKeyring::kLastTick + 1);
    FAIL();
  } catch (const GroupStateError& e) {
    EXPECT_STREQ(e.what(), "tick exhausted: rotate the epoch");
  }
  GroupKeyring fresh(0);
  EXPECT_THROW(fresh.seal(0, false, {}, false, 1), GroupStateError);
  try {
    fresh.setSendEpoch(300);
    FAIL();
  } catch (const GroupStateError& e) {
    EXPECT_STREQ(e.what(), "epoch 300 is not installed");
  }
}

TEST(GroupKeyringTest, ArgumentsAndSlotsAreChecked) {
  EXPECT_THROW(GroupKeyring(-1), std::out_of_range);
  EXPECT_THROW(GroupKeyring(32), std::out_of_range);
  GroupKeyring k(0);
  EXPECT_THROW(k.install(1, Bytes(31, 0)), std::invalid_argument);
  k.install(257, keyOf(2));  // modulo 256
  EXPECT_TRUE(k.hasEpoch(1));
  k.deny(40);
  k.deny(-1);
  EXPECT_EQ(k.denyMask(), 0u);
  k.deny(3);
  k.deny(31);
  EXPECT_EQ(k.denyMask(), 0x80000008u);
  k.allow(3);
  EXPECT_EQ(k.denyMask(), 0x80000000u);
  // Media that no receiver would accept is refused before it costs a tick.
  k.setSendEpoch(1);
  EXPECT_THROW(k.seal(0, false, Bytes(1177, 0), false, 1), std::invalid_argument);
  EXPECT_FALSE(k.lastTick());
  EXPECT_EQ(k.seal(0, false, Bytes(1176, 0), false, 1).size(), 1200u);
}

TEST(GroupKeyringTest, ADeniedSlotFailsBeforeAnyKeyIsDerived) {
  KeyringPair p;
  p.b.deny(1);
  EXPECT_FALSE(p.b.open(p.seal(1)));
  EXPECT_EQ(p.b.lastError(), GroupOpenError::denied);
  EXPECT_EQ(p.b.derivedIn(3), 0);
  p.b.allow(1);
  EXPECT_TRUE(p.b.open(p.seal(2)));
  EXPECT_EQ(p.b.derivedIn(3), 1);
  EXPECT_TRUE(p.b.open(p.seal(3)));
  EXPECT_EQ(p.b.derivedIn(3), 1) << "derived once, then reused";
}

TEST(GroupKeyringTest, ResetSenderStartsAFreshWindowAndClearForgetsEverything) {
  KeyringPair p;
  const Bytes frame = p.seal(50);
  ASSERT_TRUE(p.b.open(frame));
  EXPECT_FALSE(p.b.open(frame));
  p.b.resetSender(1);
  EXPECT_TRUE(p.b.open(frame)) << "a new hello of the sender restarts its window";

  // A superseded epoch still opens until it is removed.
  const Bytes old = p.seal(51);
  p.b.install(4, keyOf(0x77));
  p.b.setSendEpoch(4);
  EXPECT_TRUE(p.b.open(old));
  p.b.remove(3);
  EXPECT_FALSE(p.b.open(p.seal(52)));
  EXPECT_EQ(p.b.lastError(), GroupOpenError::noKey);

  p.b.clear();
  EXPECT_FALSE(p.b.sendEpoch());
  EXPECT_TRUE(p.b.epochs().empty());
  EXPECT_THROW(p.b.seal(0, false, {}, false, 1), GroupStateError);
}

TEST(GroupKeyringTest, KeysDifferPerSenderAndEpoch) {
  // Two senders sealing the same tick and media give different ciphertexts;
  // so does one sender in two epochs under the same group key.
  GroupKeyring s1(1), s2(2), s1b(1);
  for (GroupKeyring* k : {&s1, &s2}) {
    k->install(0, keyOf(9));
    k->setSendEpoch(0);
  }
  s1b.install(1, keyOf(9));
  s1b.setSendEpoch(1);
  const Bytes media(32, 0);
  const Bytes c1 = s1.seal(0, false, media, false, 1);
  const Bytes c2 = s2.seal(0, false, media, false, 1);
  const Bytes c3 = s1b.seal(0, false, media, false, 1);
  EXPECT_NE(Bytes(c1.begin() + 8, c1.end()), Bytes(c2.begin() + 8, c2.end()));
  EXPECT_NE(Bytes(c1.begin() + 8, c1.end()), Bytes(c3.begin() + 8, c3.end()));
}

}  // namespace
}  // namespace qv::group
