/*
 * Checks the hex helpers of the in-band code and the starting state of an inbound frame, using
 * fixed tables and no connection. Decoding must match the requested byte count exactly, and
 * encoding gives lower case.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "room_media/lean/lean_in_band.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::room_media {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LeanInBandTest, UnhexTakesExactlyTwoDigitsPerByteInEitherCase) {
  struct Case {
    nlohmann::json value;
    size_t n;
    std::optional<Bytes> out;
  };
  // A value that is not a string is refused whatever the count: null fails even when zero bytes
  // are asked for.
  const Case cases[] = {
      {"00ff7A", 3, Bytes{0x00, 0xFF, 0x7A}},
      {"ABcd", 2, Bytes{0xAB, 0xCD}},
      {"", 0, Bytes{}},
      {"abc", 2, std::nullopt},     // odd
      {"abcdef", 2, std::nullopt},  // too long
      {"ab", 2, std::nullopt},      // too short
      {"zz", 1, std::nullopt},
      {" a", 1, std::nullopt},
      {12, 1, std::nullopt},
      {nullptr, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(leanInBandUnhex(c.value, c.n), c.out);
  }
  const Bytes all{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(leanInBandHex(all.data(), all.size()), "000fa0ff");
  // Encoding and decoding must undo each other, including bytes with a leading zero digit such as
  // 0x0f.
  EXPECT_EQ(leanInBandUnhex(leanInBandHex(all.data(), all.size()), 4), all);
}

TEST(LeanInboundFrameTest, StartsEmptyAndTellsKindsBySize) {
  const LeanInboundFrame f;
  EXPECT_EQ(f.frameNumber, 0);
  EXPECT_EQ(f.length, 0u);
  EXPECT_FALSE(f.voiced);
  EXPECT_EQ(f.frameMs, 20);
  EXPECT_EQ(f.kind, LeanInboundFrame::kAudio);
  EXPECT_EQ(LeanInboundFrame::kindOf(0), LeanInboundFrame::kEmpty);
  // Two bytes are still short and three already count as audio, so the border lies between them.
  EXPECT_EQ(LeanInboundFrame::kindOf(2), LeanInboundFrame::kShort);
  EXPECT_EQ(LeanInboundFrame::kindOf(3), LeanInboundFrame::kAudio);
}

}  // namespace
}  // namespace qv::room_media
