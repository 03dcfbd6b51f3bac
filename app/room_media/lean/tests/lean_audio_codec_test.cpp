#include "room_media/lean/lean_audio_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qv::room_media {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(OpusPacketMs, DurationsFromTheTableOfContents) {
  struct Case {
    Bytes packet;
    int ms;
    int sendMs;
  };
  const Case cases[] = {
      {{}, 20, 20},           {{0x10}, 40, 40},  // SILK config 2: one 40 ms frame
      {{0x18}, 60, 20},                          // SILK config 3: 60 ms
      {{0x00}, 10, 20},                          // SILK 10 ms
      {{0x09}, 40, 40},                          // SILK 20 ms, code 1: two frames
      {{0x0A}, 40, 40},                          // code 2: two frames
      {{0x68}, 20, 20},                          // hybrid with bit 3: 20 ms
      {{0x60}, 10, 20},                          // hybrid without bit 3: 10 ms
      {{0x80}, 2, 20},                           // CELT 2.5 ms counts as 2
      {{0xF8}, 20, 20},                          // CELT 20 ms
      {{0xFB, 0x03}, 60, 20},                    // code 3, three 20 ms frames
      {{0xFB, 0x00}, 20, 20},                    // count 0: one frame
      {{0xFB, 0x31}, 20, 20},                    // count 49: one frame
      {{0xFB}, 20, 20},                          // code 3 without count byte
      {{0xFB, 0x02}, 40, 40},                    // two 20 ms frames
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opusPacketMs(c.packet), c.ms) << (c.packet.empty() ? -1 : c.packet[0]);
    EXPECT_EQ(leanSendFrameMs(c.packet), c.sendMs);
  }
}

TEST(IsLeanShutoff, OnlyOneByteFFInside) {
  const Bytes b{0x01, 0xFF};
  EXPECT_TRUE(isLeanShutoff(b, 1, 1));
  EXPECT_FALSE(isLeanShutoff(b, 0, 1));
  EXPECT_FALSE(isLeanShutoff(b, 1, 2));
  EXPECT_FALSE(isLeanShutoff(b, 2, 1));
  EXPECT_TRUE(isLeanShutoff(kLeanShutoffPacket, 0, 1));
}

TEST(LeanSeqMapper, GapsLateFramesAndBreaks) {
  constexpr std::int64_t B = std::int64_t{1} << 20;
  LeanSeqMapper m(B);
  EXPECT_EQ(m.map(100, 20, 0), B);
  EXPECT_EQ(m.map(101, 20, 0), B + 1);
  EXPECT_EQ(m.map(104, 20, 0), B + 4);
  EXPECT_EQ(m.map(103, 20, 0), B + 3);
  EXPECT_EQ(m.map(104, 20, 0), std::nullopt);
  EXPECT_EQ(m.map(99, 20, 0), std::nullopt);  // older than the first output
  // A shutoff takes the next number; the frame after the silence leaves no holes.
  EXPECT_EQ(m.map(105, 20, 1), B + 5);
  EXPECT_EQ(m.map(300, 20, 0), B + 6);
  // Advance only: no output, and the next gap is not loss.
  EXPECT_EQ(m.map(310, 20, 2), std::nullopt);
  EXPECT_EQ(m.map(320, 20, 0), B + 7);
  m.reset();
  EXPECT_EQ(m.map(5, 20, 0), B);

  LeanSeqMapper forty(B);
  EXPECT_EQ(forty.map(100, 40, 0), B);
  EXPECT_EQ(forty.map(104, 40, 0), B + 2);  // one hole
  EXPECT_EQ(forty.map(100, 40, 0), B);      // two frames late: slots back into its number
}

TEST(LeanSeqMapper, ExtremeFrameNumbersRestartInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  LeanSeqMapper m;
  EXPECT_EQ(m.map(kMin, 20, 0), LeanSeqMapper::kDefaultBase);
  const auto jump = m.mapChecked(kMax, 20, 0);
  EXPECT_TRUE(jump.restarted);
  EXPECT_EQ(jump.sequence, LeanSeqMapper::kDefaultBase);
  EXPECT_EQ(m.map(kMin, 20, 0), std::nullopt);
  EXPECT_EQ(m.map(kMax - 1, 40, 0), std::nullopt);  // less than one 40 ms unit back

  // A representable distance whose hole count the output cannot hold.
  LeanSeqMapper far;
  far.map(0, 20, 0);
  const auto farJump = far.mapChecked(kMax, 20, 0);
  EXPECT_TRUE(farJump.restarted);
  EXPECT_EQ(farJump.sequence, LeanSeqMapper::kDefaultBase);
  EXPECT_EQ(far.map(kMax - 1, 20, 0), std::nullopt);
}

}  // namespace
}  // namespace qv::room_media
