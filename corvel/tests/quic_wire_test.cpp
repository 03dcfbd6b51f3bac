/*
 * Checks the two byte formats of the QUIC wire code by encoding values, parsing them back and then
 * damaging the input. Introductions have to match in full, with no byte over or missing. Records
 * are fed to one reader in small pieces, and that same reader is then driven into its error state,
 * so the order of the feeds matters.
 */
#include <gtest/gtest.h>

#include "quic_wire.h"

namespace corvel::quic {
namespace {

TEST(Introduction, RoundTripsAndRefusesWhatIsNotExactlyOne) {
  // The token of 256 bytes is the longest accepted, as 257 throws below. The bare value covers the
  // other end: an empty string and absent optionals, which must come back absent.
  Introduction full{6, std::string(8192, 'c'), "client", "1.0.1+29", std::string(256, 't')};
  Introduction bare{0, "", std::nullopt, "1", std::nullopt};
  for (const Introduction& in : {full, bare}) {
    const auto bytes = encodeIntroduction(in);
    EXPECT_EQ(parseIntroduction(bytes), in);
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(parseIntroduction(longer));
    auto shorter = bytes;
    shorter.pop_back();
    EXPECT_FALSE(parseIntroduction(shorter));
  }
  auto wrongMagic = encodeIntroduction(bare);
  wrongMagic[0] = 'X';
  EXPECT_FALSE(parseIntroduction(wrongMagic));
  Introduction tooLong = bare;
  tooLong.sessionToken = std::string(257, 't');
  EXPECT_THROW(encodeIntroduction(tooLong), std::invalid_argument);
}

TEST(RecordReader, SplitsAcrossPiecesAndStopsAtAnOversizeLength) {
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> a(70000, 1), b = {2, 3};
  appendRecord(stream, a);
  appendRecord(stream, {});
  appendRecord(stream, b);
  RecordReader reader;
  std::vector<std::vector<uint8_t>> got;
  // Pieces of 999 bytes cut the 70,000-byte record into more than seventy feeds, so the reader has
  // to keep partial data between calls.
  for (size_t at = 0; at < stream.size(); at += 999) {
    const size_t n = std::min<size_t>(999, stream.size() - at);
    ASSERT_EQ(reader.feed(std::span(stream).subspan(at, n),
                          [&](auto r) { got.emplace_back(r.begin(), r.end()); }),
              RecordReader::Status::ok);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a);
  EXPECT_TRUE(got[1].empty());
  EXPECT_EQ(got[2], b);
  EXPECT_EQ(reader.pending(), 0u);

  // The length alone is enough for the refusal; no payload follows it.
  const uint8_t oversize[] = {0, 1, 0x11, 0x71};  // 70,001
  EXPECT_EQ(reader.feed(oversize, [](auto) { FAIL(); }), RecordReader::Status::tooLarge);
  // The error is sticky: after it the reader refuses further input, since the record boundaries
  // are lost.
  EXPECT_EQ(reader.feed(b, [](auto) { FAIL(); }), RecordReader::Status::tooLarge);
}

}  // namespace
}  // namespace corvel::quic
