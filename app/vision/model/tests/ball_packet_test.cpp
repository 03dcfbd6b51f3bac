/*
 * Pins the exact bytes of the encoded messages and the text form. Expected bytes are written out
 * by hand, so a change of padding, tag order or byte order fails here.
 */
#include <gtest/gtest.h>

#include "vision/model/ball_packet.h"

namespace qv::tracking {
namespace {

TEST(BallOsc, EncodesTheFortyEightBytes) {
  const BallPacket p{7, 1000, true, 0.5, 0.25, 1, std::nullopt};
  const std::vector<std::uint8_t> bytes = encodeBallOsc(p);
  std::vector<std::uint8_t> expected;
  for (char c : std::string("/quorvanta/ball")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  for (char c : std::string(",iffffi")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  // In order: active 1, 0.5f, 0.25f, 1.0f, a missing freq sent as 0, and seq 7.
  for (std::uint8_t b : {0x00, 0x00, 0x00, 0x01, 0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00,
                         0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}) {
    expected.push_back(b);
  }
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes, expected);
}

// Bit 31 and everything above it is dropped, so 0x80000000 is sent as 0 and -1 as 0x7fffffff.
TEST(BallOsc, SendsTheLowThirtyOneBitsOfSeq) {
  const struct {
    std::int64_t seq;
    std::uint32_t sent;
  } cases[] = {
      {0x1'8000'0001LL, 1}, {0x7fff'ffffLL, 0x7fff'ffff}, {0x8000'0000LL, 0}, {-1, 0x7fff'ffff}};
  for (const auto& c : cases) {
    const auto bytes = encodeBallOsc(BallPacket{c.seq, 0, false, 0, 0, 0, 2.5});
    // seq is the sixth argument: 16 address bytes, 8 tag bytes and five arguments of 4 put it at
    // 44.
    const std::uint32_t v = (std::uint32_t{bytes[44]} << 24) | (std::uint32_t{bytes[45]} << 16) |
                            (std::uint32_t{bytes[46]} << 8) | bytes[47];
    EXPECT_EQ(v, c.sent) << c.seq;
    EXPECT_EQ(bytes[27], 0);     // inactive
    EXPECT_EQ(bytes[40], 0x40);  // 2.5f = 0x40200000
    EXPECT_EQ(bytes[41], 0x20);
  }
}

// The integer needs more than 32 bits on purpose, to show that the high part is cut off.
TEST(Osc, PadsStringsAndTagsEachArgument) {
  const auto bytes = encodeOsc({OscArgument(std::int64_t{0x1'0000'0002LL}), OscArgument(-2.0)});
  ASSERT_EQ(bytes.size(), 16u + 4u + 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 16, 3), ",if");
  EXPECT_EQ(bytes[19], 0);
  EXPECT_EQ(bytes[23], 2);                    // low 32 bits
  EXPECT_EQ(bytes[24], 0xC0);                 // -2.0f
  EXPECT_EQ(encodeOsc({}).size(), 16u + 4u);  // "," padded to four
}

// Rounding works on the stored binary value: 0.125 is an exact tie and goes to the even 0.12,
// 12.345 is stored slightly above and gives 12.35, 1.005 slightly below and gives 1.00.
TEST(BallPacketText, UsesTwoDecimalsAndDashes) {
  EXPECT_EQ((BallPacket{7, 0, true, 0.5, 0.25, 1, std::nullopt}.toString()),
            "BallPacket(7 active pos 0.50 amp 0.25 speed 1.00 freq --)");
  EXPECT_EQ((BallPacket{-1, 0, false, 0.125, 0, 12.345, 1.005}.toString()),
            "BallPacket(-1 idle pos 0.12 amp 0.00 speed 12.35 freq 1.00)");
}

}  // namespace
}  // namespace qv::tracking
