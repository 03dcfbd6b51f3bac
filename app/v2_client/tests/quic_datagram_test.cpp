// Packing audio frames into compact datagrams and reading them back.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <vector>

#include "v2_client/quic/quic_datagram.h"

namespace qv::v2 {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a frame that packs as it stands, so a test can change one field and know what caused the
// result. The position is the frame number times 960 samples: frame 50 starts at 48,000.
proto::AudioFrame audio(uint64_t number, Bytes opus = {0x78, 1, 2, 3}) {
  proto::AudioFrame f;
  f.roomRef = 9;
  f.source = 5;
  f.codec = proto::Codec::opusCelt;
  // The channel count has to agree with the packet's first byte, or packing refuses the frame.
  // 0x78 has bit 2 clear and means mono; 0x7C has it set and means stereo.
  f.channels = static_cast<uint8_t>(opusChannels(opus));
  f.position = number * kSamplesPerFrame;
  f.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
  return f;
}

// Returns the datagram's bytes, or an empty vector when packing refuses the frame with a negative
// result. A packed datagram has at least its four head bytes, so empty cannot be mistaken for
// success.
Bytes pack(const proto::AudioFrame& f, bool anchor = false, size_t maxSize = 1200) {
  std::array<uint8_t, kMaxAudioDatagram> buffer{};
  const int n = compactAudioDatagramInto(f, buffer, maxSize, anchor);
  if (n < 0) return {};
  return Bytes(buffer.begin(), buffer.begin() + n);
}

// The head is the sender slot, the flags, then the low 16 bits of the frame number, low byte
// first: 70,000 - 65,536 = 4,464 = 0x1170, sent as 70 11. Flag 0x01 announces an extension block,
// 0x02 a class other than 0, 0x04 the marker. Class 1 is told by the flag alone; 3 and 4 add an
// entry with their value.
TEST(QuicDatagramPacking, HeaderFlagsAndExtensionBlocks) {
  const struct {
    const char* name;
    uint64_t number;
    uint8_t cls;
    uint8_t marker;
    uint64_t timeMs;
    bool anchor;
    // A block is its length, then entries of type, length and value. The anchor entry is 2, 16,
    // then the capture time and the position as 8-byte little-endian numbers: 0xBB80 is 48,000, or
    // 50 * 960. That makes 18 bytes, and the 3-byte class entry brings the block to 21.
    Bytes head;  // the bytes before the packet
  } cases[] = {
      {"plain", 3, 0, 0, 0, false, {5, 0x00, 3, 0}},
      {"70,000 frames wrap to 4,464", 70000, 0, 0, 0, false, {5, 0x00, 0x70, 0x11}},
      {"marker", 1, 0, 1, 0, false, {5, 0x04, 1, 0}},
      {"class 1 needs no entry", 1, 1, 0, 0, false, {5, 0x02, 1, 0}},
      {"class 3", 1, 3, 0, 0, false, {5, 0x03, 1, 0, 3, 3, 1, 3}},
      {"anchor asked but no capture time", 50, 0, 0, 0, true, {5, 0x00, 50, 0}},
      {"anchor", 50, 0, 0, 0x0102, true, {5, 0x01, 50, 0,    18,   2, 16, 0x02, 0x01, 0, 0, 0,
                                          0, 0,    0,  0x80, 0xBB, 0, 0,  0,    0,    0, 0}},
      {"anchor and class 4", 50, 4, 1, 7, true, {5, 0x07, 50,   0,    21, 2, 16, 7, 0, 0, 0, 0, 0,
                                                 0, 0,    0x80, 0xBB, 0,  0, 0,  0, 0, 0, 3, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::AudioFrame f = audio(c.number);
    f.value5 = c.cls;
    f.value6 = c.marker;
    // Zero means that the capture time is unknown, so an anchor asked for with it is left out.
    f.timeMs = c.timeMs;
    Bytes expected = c.head;
    expected.insert(expected.end(), {0x78, 1, 2, 3});
    EXPECT_EQ(pack(f, c.anchor), expected);
  }
}

TEST(QuicDatagramPacking, RefusesWhatCannotGoAsADatagram) {
  const struct {
    const char* name;
    // Each change breaks one rule of a frame that would pack otherwise. Slot 128 does not fit
    // because the first byte's top bit marks tactile datagrams, and 480 samples is half a frame.
    void (*change)(proto::AudioFrame&);
  } cases[] = {
      {"codec", [](proto::AudioFrame& f) { f.codec = proto::Codec::flac; }},
      {"empty packet", [](proto::AudioFrame& f) { f.payload = {}; }},
      {"sender slot", [](proto::AudioFrame& f) { f.source = 128; }},
      {"position off the frame grid", [](proto::AudioFrame& f) { f.position += 480; }},
      {"marker", [](proto::AudioFrame& f) { f.value6 = 2; }},
      {"channels", [](proto::AudioFrame& f) { f.channels = 2; }},
      {"class", [](proto::AudioFrame& f) { f.value5 = 5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::AudioFrame f = audio(1);
    c.change(f);
    EXPECT_TRUE(pack(f).empty());
  }
  // Sizes: 1,196 bytes of packet fill 1,200; the limit given counts too.
  EXPECT_EQ(pack(audio(1, Bytes(1196, 0x78))).size(), 1200u);
  EXPECT_TRUE(pack(audio(1, Bytes(1197, 0x78))).empty());
  // The four head bytes count towards the limit: 4 + 896 = 900 still fits.
  EXPECT_EQ(pack(audio(1, Bytes(896, 0x78)), false, 900).size(), 900u);
  EXPECT_TRUE(pack(audio(1, Bytes(897, 0x78)), false, 900).empty());

  std::array<uint8_t, 7> small{};
  // This frame needs 8 bytes, 4 of head and 4 of packet. A buffer that is too small throws, unlike
  // a frame that cannot be sent, which gives a negative result.
  EXPECT_THROW(compactAudioDatagramInto(audio(1), small, 1200, false), std::out_of_range);
}

TEST(QuicDatagramReading, RoundTripsAndDerivesCaptureTimeFromTheAnchor) {
  QuicAudioExpander expander;
  // The datagram does not carry the room reference, so the expander fills it in from its stream:
  // 42 comes out although the frame was built with 9.
  expander.stream = 42;
  proto::AudioFrame anchored = audio(50, {0x7C, 9});  // stereo
  anchored.timeMs = 1'700'000'000'000;
  anchored.value5 = 3;
  anchored.value6 = 1;
  const auto first = expander.expand(pack(anchored, true));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 50);
  const proto::AudioFrame& f = first->frame;
  EXPECT_EQ(f.roomRef, 42);
  EXPECT_EQ(f.source, 5);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.value5, 3);
  EXPECT_EQ(f.value6, 1);
  EXPECT_EQ(f.position, 48000u);
  EXPECT_EQ(f.timeMs, anchored.timeMs);
  EXPECT_EQ(f.payload.toVector(), (Bytes{0x7C, 9}));

  // Later and earlier frames without an anchor: 20 ms a frame from it.
  const auto later = expander.expand(pack(audio(53)));
  ASSERT_TRUE(later);
  // Frame 53 is three frames after the anchor at 50, hence 3 * 20 = 60 ms.
  EXPECT_EQ(later->frame.timeMs, anchored.timeMs + 60);
  // Class and marker belong to one datagram; the anchored frame's class 3 does not carry over.
  EXPECT_EQ(later->frame.value5, 0);
  const auto earlier = expander.expand(pack(audio(49)));
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->frame.timeMs, anchored.timeMs - 20);

  // Without an anchor there is nothing to count from, and the time stays 0.
  QuicAudioExpander fresh;
  EXPECT_EQ(fresh.expand(pack(audio(1)))->frame.timeMs, 0u);
}

// The wire carries 16 bits, so the expander picks the full number closest to the highest one so
// far. After 65535 a wire value of 0 becomes 65536, and a late 65534 is still 65534.
TEST(QuicDatagramReading, ExtendsFrameNumbersAcrossTheWrap) {
  const struct {
    uint16_t wire;
    int64_t extended;
    // The highest number so far: a late frame must not pull it back, or the next frames would be
    // extended from the wrong place.
    int64_t last;
  } steps[] = {
      {65535, 65535, 65535}, {0, 65536, 65536}, {65534, 65534, 65536},
      {1, 65537, 65537},     {3, 65539, 65539}, {2, 65538, 65539},
  };
  QuicAudioExpander expander;
  for (const auto& s : steps) {
    const auto out = expander.expand(pack(audio(s.wire)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->number, s.extended) << s.wire;
    // The position follows from the extended number, so it keeps growing across the wrap.
    EXPECT_EQ(out->frame.position, static_cast<uint64_t>(s.extended) * 960);
    EXPECT_EQ(expander.last(), s.last);
  }
  // Never below zero.
  QuicAudioExpander low;
  low.expand(pack(audio(2)));
  // The closest number to 2 would be 65530 - 65536 = -6, which is held at 0.
  EXPECT_EQ(low.expand(pack(audio(65530)))->number, 0);
}

TEST(QuicDatagramReading, DropsInvalidDatagrams) {
  const Bytes packet = {0x78, 1};
  // Adds the two packet bytes to a head. Cases written without it end exactly where their bytes
  // do.
  auto with = [&](Bytes head) {
    head.insert(head.end(), packet.begin(), packet.end());
    return head;
  };
  const struct {
    const char* name;
    Bytes datagram;
    // A valid range is start * 65536 + end of the packet. In the trailer case the head takes 9
    // bytes and the whole datagram 11; entry type 1 announces one trailing byte, so the packet
    // runs from 9 to 10.
    int64_t range;  // -1: invalid
  } cases[] = {
      {"plain", with({1, 0, 7, 0}), 4 * 65536 + 6},
      {"too short", {1, 0, 7}, -1},
      {"too long", Bytes(1201, 0), -1},
      {"reserved flag bit", with({1, 0x08, 7, 0}), -1},
      {"flags above 15", with({1, 0x10, 7, 0}), -1},
      {"tactile bit", with({0x81, 0, 7, 0}), -1},
      {"class entry above 4", with({1, 1, 7, 0, 3, 3, 1, 5}), -1},
      {"class entry too long", with({1, 1, 7, 0, 4, 3, 2, 1, 1}), -1},
      {"anchor entry too short", with({1, 1, 7, 0, 4, 2, 2, 0, 0}), -1},
      {"entry past its block", with({1, 1, 7, 0, 2, 9, 3}), -1},
      {"block past the datagram", {1, 1, 7, 0, 9, 9}, -1},
      {"no length byte", {1, 1, 7, 0}, -1},
      {"block over 63", with({1, 1, 7, 0, 64}), -1},
      {"unknown entry skipped", with({1, 1, 7, 0, 3, 9, 1, 0}), 8 * 65536 + 10},
      {"trailer", with({1, 1, 7, 0, 4, 1, 2, 1, 0}), 9 * 65536 + 10},
      {"trailer too long", with({1, 1, 7, 0, 4, 1, 2, 3, 0}), -1},
      {"trailer entry of 3 bytes", with({1, 1, 7, 0, 5, 1, 3, 1, 0, 0}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuicDatagram::audioOpusRange(c.datagram), c.range);
    QuicAudioExpander expander;
    // Both ways of reading must agree on which datagrams are valid.
    EXPECT_EQ(expander.expand(c.datagram).has_value(), c.range >= 0);
  }
  // A valid datagram with nothing left for the packet does not expand.
  QuicAudioExpander expander;
  // The trailer length of 2 covers both packet bytes: the packet would start and end at 9.
  EXPECT_FALSE(expander.expand(Bytes{1, 1, 7, 0, 4, 1, 2, 2, 0, 0x78, 1}));
}

TEST(QuicDatagramReading, ClassifiesTactileDatagramsButNeverExpandsThem) {
  // Shifting the bits out gives little-endian bytes on a host of either byte order.
  auto f32 = [](float v) {
    const auto bits = std::bit_cast<uint32_t>(v);
    return Bytes{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  };
  // 0x82 is the tactile bit with slot 2, and the next byte is the kind. The byte after the head
  // decides how many floats must follow: three with 1, four with 2.
  auto kind1 = [&](uint8_t flag, std::vector<float> values) {
    Bytes d{0x82, 1, 0, 0, flag};
    for (float v : values) {
      const Bytes b = f32(v);
      d.insert(d.end(), b.begin(), b.end());
    }
    return d;
  };
  const struct {
    const char* name;
    Bytes datagram;
    bool valid;
  } cases[] = {
      {"kind 0", {0x80, 0, 1, 0, 1, 2, 3, 4}, true},
      {"kind 0 short", {0x80, 0, 1, 0, 1, 2, 3}, false},
      {"kind 1, three values", kind1(1, {0.5f, 1, 0}), true},
      {"kind 1, four values", kind1(2, {0.5f, 1, 0, 1}), true},
      {"kind 1, a fourth value missing", kind1(2, {0.5f, 1, 0}), false},
      {"kind 1, flag above 3", kind1(4, {0.5f, 1, 0}), false},
      {"kind 1, not finite", kind1(0, {0.5f, std::numeric_limits<float>::infinity(), 0}), false},
      {"kind 2", {0x80, 2, 0, 0, 9, 2, 1, 1}, true},
      {"kind 2, n = 0", {0x80, 2, 0, 0, 9, 0}, false},
      {"kind 2, n = 17",
       [] {
         // All 17 announced bytes are present, so the datagram is refused for its count and not
         // for being short.
         Bytes d{0x80, 2, 0, 0, 9, 17};
         d.resize(d.size() + 17);
         return d;
       }(),
       false},
      {"kind 15", {0x80, 15, 0, 0, 1, 1}, true},
      {"kind 3", {0x80, 3, 0, 0, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = QuicDatagram::parse(c.datagram);
    EXPECT_EQ(view.has_value(), c.valid);
    if (view) {
      EXPECT_EQ(view->cls, DatagramClass::tactile);
      EXPECT_EQ(view->slot, c.datagram[0] & 0x7F);
    }
    QuicAudioExpander expander;
    // The audio expander has to turn down valid tactile datagrams too, since both kinds can reach
    // it.
    EXPECT_FALSE(expander.expand(c.datagram));
  }
  const Bytes packed = pack(audio(7));
  const auto audioView = QuicDatagram::parse(packed);
  ASSERT_TRUE(audioView);
  EXPECT_EQ(audioView->cls, DatagramClass::audio);
  EXPECT_EQ(audioView->sequence, 7);
  EXPECT_EQ(Bytes(audioView->opus.begin(), audioView->opus.end()), (Bytes{0x78, 1, 2, 3}));
}

TEST(QuicDatagramReading, OpusChannelsFromTheFirstByte) {
  // Bit 2 alone decides: 0x03 sets the two bits below it and is still mono, as is an empty packet.
  EXPECT_EQ(opusChannels(Bytes{0x04}), 2);
  EXPECT_EQ(opusChannels(Bytes{0x03}), 1);
  EXPECT_EQ(opusChannels(Bytes{}), 1);
}

}  // namespace
}  // namespace qv::v2
