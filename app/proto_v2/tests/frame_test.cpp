/*
 * Checks framing: a message becomes a twelve-byte header plus a body, the header is decoded and
 * validated, and a buffer holding frames back to back is split again. Three messages made for the
 * test, numbered 200 to 202, differ in their metadata, and each has one payload field, so the body
 * size can be chosen freely. Failures are compared as text: protoError runs a callable and yields
 * the exception's detail, or "no error" when nothing was thrown.
 */
#include <gtest/gtest.h>

#include "proto_v2/frame.h"
#include "proto_v2/wire.h"
#include "test_util.h"

namespace qv::proto {
// Test messages live outside the anonymous namespace: their generated
// members are not all used here.
namespace test_msgs {
// A rest field runs to the end of the body without a length prefix, so withBody(4) makes a body of
// exactly 4 bytes and a frame of 16.
#define QV_TEST_REST(F) F(payload, rest)
QV_PROTO_MESSAGE(TestRest, SysMessage, QV_TEST_REST)
QV_PROTO_MESSAGE(TestCritical, SafetyMessage, QV_TEST_REST)
QV_PROTO_MESSAGE(TestLossy, AudioMessage, QV_TEST_REST)
QV_PROTO_DEFINE_MESSAGE(0, 200, TestRest, "test.rest", both, none, plain, none)
QV_PROTO_DEFINE_MESSAGE(5, 201, TestCritical, "test.critical", c2s, req, critical, resend)
QV_PROTO_DEFINE_MESSAGE(3, 202, TestLossy, "test.lossy", both, none, lossy, none)
}  // namespace test_msgs

namespace {

using namespace test_msgs;

using testing::hexBytes;
using testing::protoError;
using testing::toHex;
using testing::unhex;

TestRest withBody(size_t n) {
  return TestRest{{.payload = Bytes::copyOf(std::vector<uint8_t>(n, 7))}};
}

TEST(EncodeFrame, EmptyBodyIsTwelveBytes) {
  // The type 200 is c8, and seq 0x01020304 comes out low byte first.
  EXPECT_EQ(toHex(encodeFrame(TestRest{}, 0x01020304)),
            "00c80000"
            "00000000"
            "04030201");
}

TEST(EncodeFrame, LargestBody) {
  // 65524 body bytes plus the 12 of the header make a frame of exactly 64 KiB.
  const auto frame = encodeFrame(withBody(65524), 1);
  EXPECT_EQ(frame.size(), 65536u);
  EXPECT_EQ(Header::decode(frame).bodyLength, 65524u);
  EXPECT_EQ(protoError([] { encodeFrame(withBody(65525), 1); }), "frameTooLarge:65525:65524");
  // This buffer could hold the 65537 bytes, so the error comes from the size limit and not from
  // lack of room.
  std::vector<uint8_t> big(70000);
  EXPECT_EQ(protoError([&] { encodeFrameInto(withBody(65525), 1, big); }),
            "frameTooLarge:65525:65524");
}

TEST(EncodeFrame, ExtraFlags) {
  const struct {
    // The accepted bits together are 0x5F. The error names just the refused ones: 0x8001 reports
    // 0x8000 = 32768, and 0xFFFF reports 0xFFA0 = 65440.
    uint16_t extra;
    const char* result;  // flags written, or the error
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {8, "8"},
      {16, "16"},
      {64, "64"},
      {0x5F, "95"},
      {32, "reservedFlags:32"},
      {0x8001, "reservedFlags:32768"},
      {0x0080, "reservedFlags:128"},
      {0xFFFF, "reservedFlags:65440"},
  };
  for (const auto& c : cases) {
    std::string got;
    const std::string err = protoError(
        [&] { got = std::to_string(Header::decode(encodeFrame(TestRest{}, 0, c.extra)).flags); });
    EXPECT_EQ(err == "no error" ? got : err, c.result) << c.extra;
  }
}

TEST(EncodeFrame, MetadataFlags) {
  EXPECT_EQ(Header::decode(encodeFrame(TestCritical{}, 0)).flags, kFlagCritical);
  EXPECT_EQ(Header::decode(encodeFrame(TestLossy{}, 0)).flags, kFlagLossy);
  // Extra flags are ORed with those from the message's metadata, here three separate bits that add
  // up to 7.
  EXPECT_EQ(Header::decode(encodeFrame(TestLossy{}, 0, kFlagCritical | kFlagAckNow)).flags, 7);
  const Header h = Header::decode(encodeFrame(TestCritical{}, 77));
  EXPECT_EQ(h.family, 5);
  EXPECT_EQ(h.type, 201);
  EXPECT_EQ(h.seq, 77u);
}

TEST(EncodeFrame, IntoBuffersThatAreTooSmall) {
  // One byte less than a header.
  std::vector<uint8_t> tiny(11, 0xEE);
  EXPECT_EQ(protoError([&] { encodeFrameInto(withBody(4), 1, tiny); }), "bufferTooSmall");
  EXPECT_EQ(toHex(tiny), std::string(22, 'e'));
  // One byte short: fails in the body, and the header is not written.
  std::vector<uint8_t> almost(15, 0xEE);
  EXPECT_EQ(protoError([&] { encodeFrameInto(withBody(4), 1, almost); }), "bufferTooSmall");
  EXPECT_EQ(toHex(std::span(almost).first(12)), std::string(24, 'e'));
  // A larger buffer is fine; the frame starts at its beginning.
  std::vector<uint8_t> roomy(40);
  // The return value is the frame's length, 12 + 4, not the size of the buffer.
  EXPECT_EQ(encodeFrameInto(withBody(4), 1, roomy), 16u);
  EXPECT_EQ(toHex(std::span(roomy).first(16)), "00c80000040000000100000007070707");
}

TEST(Header, EncodeWritesLowBitsAsGiven) {
  const Header h{.family = 5, .type = 7, .flags = 0x0003, .bodyLength = 0x0102, .seq = 0x0A0B0C0D};
  std::vector<uint8_t> buf(12);
  h.encode(buf);
  EXPECT_EQ(toHex(buf),
            "0507"
            "0300"
            "02010000"
            "0d0c0b0a");
  EXPECT_EQ(Header::decode(buf), h);
  std::vector<uint8_t> small(11);
  EXPECT_EQ(protoError([&] { h.encode(small); }), "bufferTooSmall");
}

TEST(Header, DecodeChecksInOrder) {
  // The second row breaks two rules, since its length is 0x11170 = 70000; the flags are tested
  // first, so they decide the error.
  const struct {
    const char* hex;
    const char* error;
  } cases[] = {
      {"0001 2000 00000000 00000000", "reservedFlags:32"},
      {"0001 2000 70110100 00000000", "reservedFlags:32"},  // not frameTooLarge
      {"0001 5f00 f4ff0000 00000000", "no error"},
      {"0001 0000 f5ff0000 00000000", "frameTooLarge:65525:65524"},
      {"0001 0000 00000000 000000", "truncated"},
      {"0d00 0000 0a000000 00000000", "no error"},  // the body need not be there
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.hex);
    EXPECT_EQ(protoError([&] { Header::decode(bytes); }), c.error) << c.hex;
  }
}

// Frames yielded before a fault stay in the result and the error text follows them, which shows
// how far the iteration got.
std::string splitAll(const Bytes& input) {
  std::string out;
  try {
    for (const Frame& f : frames(input)) {
      out += std::to_string(f.header.type) + "[" + toHex(f.body.span()) + "] ";
    }
  } catch (const ProtoException& e) {
    out += e.detail();
  }
  return out;
}

TEST(Frames, SplitsLazilyAndStopsAtTheFirstFault) {
  const std::string a = "0001 0000 02000000 01000000 aabb";
  const std::string b = "0002 0000 00000000 00000000";
  // An empty input counts as a truncated header, not as zero frames. In the last row the valid
  // frame after the bad one is never reached.
  const struct {
    std::string hex;
    const char* result;
  } cases[] = {
      {a + b, "1[aabb] 2[] "},
      {a + b + "0102030405", "1[aabb] 2[] truncated"},
      {"", "truncated"},
      {"0003 0000 0a000000 00000000 010203040506070809", "truncated"},
      {a + "0001 2000 00000000 00000000" + b, "1[aabb] reservedFlags:32"},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAll(hexBytes(c.hex)), c.result) << c.hex;
}

TEST(Frames, BodiesAreViewsOfTheReceivedBuffer) {
  SharedBuffer buf = SharedBuffer::copyOf(unhex("0001 0000 02000000 00000000 aabb"));
  const Bytes received = buf.bytes();
  for (const Frame& f : frames(received)) {
    EXPECT_TRUE(f.body.sharesStorageWith(received));
    // Offset 12 is the first body byte. The write shows through the frame because nothing was
    // copied.
    buf.data()[12] = 0x11;
    EXPECT_EQ(f.body[0], 0x11);
  }
}

TEST(Frames, IteratorCanStopEarlyAndOutliveItsRange) {
  // The input and the range are temporaries that die at the end of this statement, so the iterator
  // must keep the storage alive itself. The second header has just 8 bytes, which goes unnoticed
  // until the increment.
  FrameIterator it = frames(hexBytes("0001 0000 00000000 00000000 0002 0000 00000000")).begin();
  EXPECT_EQ(it->header.type, 1);
  EXPECT_EQ(protoError([&] { ++it; }), "truncated");
  // A failed increment leaves the iterator at the end, so a loop that caught the error would stop.
  EXPECT_TRUE(it == FrameSentinel{});
}

}  // namespace
}  // namespace qv::proto
