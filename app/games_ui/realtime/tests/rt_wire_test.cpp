// Payload layouts, deltas and base64 of the realtime frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "games_ui/realtime/rt_wire.h"

namespace qv::games::rt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes (sequence, bytes) pairs with the production encoder, so that each malformed case below
// can start from a payload that is right but for one thing. The middle member of InputEntry is
// left at 0.
Bytes inputPayload(std::uint16_t ack, std::vector<std::pair<std::uint16_t, Bytes>> entries) {
  std::vector<InputEntry> list;
  for (auto& [seq, bytes] : entries) list.push_back({seq, 0, bytes});
  Bytes out;
  encodeInputs(ack, list, out);
  return out;
}

// newer16(a, b) holds when b lies 1 to 32767 steps ahead of a, counted around 65536. From 40000 to
// 7000 is 7000 - 40000 + 65536 = 32536 steps, so 7000 is newer; 0 to 32768 is exactly half the
// circle and counts as not newer, like an equal pair.
TEST(RtWire, NewerComparesModulo65536) {
  struct Case {
    std::uint16_t a, b;
    bool newer;
  } cases[] = {{1, 2, true},      {2, 1, false},    {5, 5, false},     {65535, 0, true},
               {0, 65535, false}, {0, 32767, true}, {0, 32768, false}, {40000, 7000, true}};
  for (const auto& c : cases) EXPECT_EQ(newer16(c.a, c.b), c.newer) << c.a << " -> " << c.b;
}

TEST(RtWire, InputPayloadRoundTripsAndHasExactLength) {
  const Bytes p = inputPayload(0x1234, {{7, {1, 2}}, {8, {}}, {9, Bytes(32, 9)}});
  // Four bytes of header (format, two of acknowledgement, entry count), then five bytes per entry
  // in front of its input: 4 + 7 + 5 + 37 = 53. An empty input still costs its five.
  ASSERT_EQ(p.size(), 4u + (5 + 2) + 5 + (5 + 32));
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0x12);
  EXPECT_EQ(p[2], 0x34);
  const auto d = decodeInputs(p);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->snapshotAck, 0x1234);
  ASSERT_EQ(d->entries.size(), 3u);
  EXPECT_EQ(d->entries[0].seq, 7);
  EXPECT_EQ(d->entries[0].bytes, (Bytes{1, 2}));
  EXPECT_TRUE(d->entries[1].bytes.empty());
  EXPECT_EQ(d->entries[2].bytes.size(), 32u);
}

// The cases break one rule at a time. The round trip above carries an input of 32 bytes, so 33 is
// the first length too many; the count byte b[3] must match one to three entries, and nothing may
// follow the last one.
TEST(RtWire, MalformedInputPayloadsAreRefused) {
  const Bytes good = inputPayload(1, {{1, {5}}});
  // Copies the good payload before editing, so no case sees the damage done by another.
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"an input of 33 bytes", inputPayload(1, {{1, Bytes(33, 1)}})},
      {"a trailing byte", with([](Bytes& b) { b.push_back(0); })},
      {"one byte short", with([](Bytes& b) { b.pop_back(); })},
      {"format 2", with([](Bytes& b) { b[0] = 2; })},
      {"no entries", with([](Bytes& b) { b[3] = 0; })},
      {"four entries", with([](Bytes& b) { b[3] = 4; })},
      {"only the header", Bytes{1, 0, 0}},
      {"empty", Bytes{}},
      {"entry header cut", Bytes{1, 0, 0, 1, 0, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeInputs(c.payload)) << c.what;
}

// Six bytes are fixed: format, flags, and two each for tick and input acknowledgement. A base tick
// adds two and a hash four, which gives headers of 6, 8, 10 and 12 bytes, and the flags byte alone
// tells the parser which to expect. Absent fields read back as 0.
TEST(RtWire, SnapshotHeaderFollowsItsFlags) {
  struct Case {
    std::optional<std::uint16_t> base;
    std::optional<std::uint32_t> hash;
    std::size_t header;
  } cases[] = {{{}, {}, 6}, {7, {}, 8}, {{}, 0xDEADBEEF, 10}, {65535, 1, 12}};
  for (const auto& c : cases) {
    Bytes out;
    encodeSnapshot(300, 41, c.base, c.hash, Bytes{9, 9}, out);
    ASSERT_EQ(out.size(), c.header + 2);
    const auto h = parseSnapshotHeader(out);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->tick, 300);
    EXPECT_EQ(h->inputAck, 41);
    EXPECT_EQ(h->delta(), c.base.has_value());
    EXPECT_EQ(h->hashed(), c.hash.has_value());
    EXPECT_EQ(h->baseTick, c.base.value_or(0));
    EXPECT_EQ(h->hash, c.hash.value_or(0));
    EXPECT_EQ(h->bodyOffset, c.header);
    // Cut inside the announced header (more than five bytes): refused.
    out.resize(c.header - 1);
    EXPECT_FALSE(parseSnapshotHeader(out));
  }
  EXPECT_FALSE(parseSnapshotHeader(Bytes{1, 4, 0, 0, 0, 0, 0}));              // unknown flag bit
  EXPECT_FALSE(parseSnapshotHeader(Bytes{2, 0, 0, 0, 0, 0, 0}));              // format
  EXPECT_FALSE(parseSnapshotHeader(Bytes{1, 0, 0, 0, 0}));                    // five bytes
  EXPECT_FALSE(parseSnapshotHeader(Bytes{1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // 11 of 12
}

struct Run {
  std::uint16_t offset;
  std::size_t length;
};
// Reads the runs without applyDelta, so that the builder is checked on its own. After two length
// bytes and a run count, each run is a big-endian offset, a length byte and that many bytes. Pass
// only a body that buildDelta accepted, since the indexes trust its counts; ending at body.size()
// proves that no byte is left over.
std::vector<Run> runsOf(const Bytes& body) {
  std::vector<Run> runs;
  std::size_t at = 3;
  for (int i = 0; i < body[2]; ++i) {
    runs.push_back({static_cast<std::uint16_t>((body[at] << 8) | body[at + 1]), body[at + 2]});
    at += 3 + body[at + 2];
  }
  EXPECT_EQ(at, body.size());
  return runs;
}

// A new run costs three header bytes, so a gap of up to three equal bytes is carried along
// instead. Changes at 5 and 9 leave 6, 7 and 8 between them and make one run of five; changes at 5
// and 10 make two runs. A length byte ends at 255, so 300 changed bytes become 255 at 10 and 45 at
// 265.
TEST(RtWire, DeltaRunsFollowGapsAndPieceLimits) {
  const Bytes base(400, 0);
  auto changed = [&](std::vector<std::size_t> at) {
    Bytes n = base;
    for (auto i : at) n[i] = 1;
    return n;
  };
  Bytes wide = base;
  for (std::size_t i = 10; i < 310; ++i) wide[i] = 2;
  struct Case {
    const char* what;
    Bytes next;
    std::vector<std::pair<std::uint16_t, std::size_t>> runs;
  } cases[] = {
      {"identical", base, {}},
      {"three equal bytes between", changed({5, 9}), {{5, 5}}},
      {"four equal bytes between", changed({5, 10}), {{5, 1}, {10, 1}}},
      {"300 differing bytes", wide, {{10, 255}, {265, 45}}},
      {"last byte", changed({399}), {{399, 1}}},
  };
  for (const auto& c : cases) {
    Bytes body;
    ASSERT_TRUE(buildDelta(base, c.next, body)) << c.what;
    const auto runs = runsOf(body);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].offset, c.runs[i].first) << c.what;
      EXPECT_EQ(runs[i].length, c.runs[i].second) << c.what;
    }
    Bytes back;
    ASSERT_TRUE(applyDelta(base, body, 0, back)) << c.what;
    EXPECT_EQ(back, c.next) << c.what;
  }
  Bytes body;
  ASSERT_TRUE(buildDelta(base, base, body));
  EXPECT_EQ(body, (Bytes{1, 144, 0}));  // L = 400, no runs
}

TEST(RtWire, DeltaNeedsASnapshotOfOneTo700Bytes) {
  const Bytes base(700, 0);
  Bytes body;
  EXPECT_FALSE(buildDelta(base, Bytes{}, body));
  EXPECT_FALSE(buildDelta(base, Bytes(701, 0), body));
  // The most runs 700 bytes can need: a difference every fifth byte.
  Bytes next = base;
  for (std::size_t i = 0; i < 700; i += 5) next[i] = 1;
  ASSERT_TRUE(buildDelta(base, next, body));
  // Differences at 0, 5 and so on up to 695 stand four equal bytes apart, the smallest gap that
  // still splits runs: 700 / 5 = 140, which fits the single count byte.
  EXPECT_EQ(body[2], 140);
}

// The new length comes from the delta, not from the base. In the longer case 0, 0, 7 lie past the
// base's end, so the zeros too must be restored although the base has nothing to compare them
// with.
TEST(RtWire, DeltaAcrossLengthChanges) {
  const Bytes base{1, 2, 3, 4, 5, 6};
  for (const Bytes& next : {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7}, Bytes{9}}) {
    Bytes body, back;
    ASSERT_TRUE(buildDelta(base, next, body));
    ASSERT_TRUE(applyDelta(base, body, 0, back));
    EXPECT_EQ(back, next);
  }
}

TEST(RtWire, RandomDeltasRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    Bytes base(rng() % 700 + 1), next(rng() % 700 + 1);
    // Four possible values and seven in eight bytes copied from the base give many equal stretches
    // and short gaps, where runs merge and split. The fixed seed makes a failing round repeatable.
    for (auto& b : base) b = static_cast<std::uint8_t>(rng() % 4);
    for (std::size_t i = 0; i < next.size(); ++i) {
      next[i] =
          (i < base.size() && rng() % 8 != 0) ? base[i] : static_cast<std::uint8_t>(rng() % 4);
    }
    Bytes body, back;
    // A refused build leaves nothing to apply; the claim here is only that a delta which was built
    // restores the exact bytes.
    if (!buildDelta(base, next, body)) continue;
    ASSERT_TRUE(applyDelta(base, body, 0, back));
    ASSERT_EQ(back, next);
  }
}

// In "run past the length" offset 3 plus two bytes ends at 5, beyond the announced 4, though the
// base has ten bytes: the limit is the new length. The length in {2, 189, 0} is 2 * 256 + 189 =
// 701.
TEST(RtWire, MalformedDeltasAreRefused) {
  const Bytes base(10, 0);
  struct Case {
    const char* what;
    Bytes body;
  } cases[] = {
      {"fewer than three bytes", {0, 5}},
      {"length 0", {0, 0, 0}},
      {"length 701", {2, 189, 0}},
      {"run header cut", {0, 10, 1, 0, 0}},
      {"run bytes past the end", {0, 10, 1, 0, 0, 3, 1, 1}},
      {"run past the length", {0, 4, 1, 0, 3, 2, 1, 1}},
      {"bytes after the runs", {0, 4, 1, 0, 0, 1, 1, 9}},
      {"fewer runs than counted", {0, 4, 2, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_FALSE(applyDelta(base, c.body, 0, out)) << c.what;
  }
  Bytes out;
  EXPECT_FALSE(applyDelta(base, Bytes{0, 4, 0}, 4, out));  // offset past the payload
}

// Strict means one spelling per value. "Zh==" and "Zm9=" would decode to the bytes of "Zg==" and
// "Zm8=" if the unused low bits were ignored, so those bits must be zero. Missing padding, white
// space and the '-' of the URL alphabet are refused too.
TEST(RtWire, Base64IsStandardAndStrict) {
  struct Case {
    Bytes bytes;
    const char* text;
  } cases[] = {{{}, ""},
               {{'f'}, "Zg=="},
               {{'f', 'o'}, "Zm8="},
               {{'f', 'o', 'o'}, "Zm9v"},
               {{0xFB, 0xFF}, "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(toBase64(c.bytes), c.text);
    EXPECT_EQ(fromBase64Strict(c.text), c.bytes) << c.text;
  }
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Z-8=", "Zm 9", "=Zm9", "Zm8=\n"}) {
    EXPECT_FALSE(fromBase64Strict(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv::games::rt
