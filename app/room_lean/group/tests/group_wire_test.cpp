// The group datagrams, the stream framing and the seat as the relay
// service gives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/relay_types.h"
#include "room_lean/group/group_stream_framer.h"
#include "room_lean/group/sr1.h"

namespace qv::group {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kToken(16, 0xAB);

// A bind is 64 bytes: kind, three bytes of group id with the lowest first (0x123456 becomes 56 34
// 12), slot at 4, token at 5 to 20, cookie at 21 to 36, zeros to the end. An absent cookie leaves
// its field zero, so the layout does not shift.
TEST(Sr1, DatagramLayouts) {
  const Bytes bind = Sr1::gbind(std::nullopt, 0x123456, 7, kToken);
  ASSERT_EQ(bind.size(), 64u);
  EXPECT_EQ(Bytes(bind.begin(), bind.begin() + 5), (Bytes{0x4A, 0x56, 0x34, 0x12, 7}));
  EXPECT_EQ(Bytes(bind.begin() + 5, bind.begin() + 21), kToken);
  EXPECT_EQ(Bytes(bind.begin() + 21, bind.end()), Bytes(43, 0));  // no cookie, then padding

  const Bytes cookie(16, 0xC0);
  const Bytes withCookie = Sr1::gbind(cookie, 1, 0, kToken);
  EXPECT_EQ(Bytes(withCookie.begin() + 21, withCookie.begin() + 37), cookie);
  EXPECT_EQ(Bytes(withCookie.begin() + 37, withCookie.end()), Bytes(27, 0));

  // Without pins a keep-alive is 5 bytes. With them four more follow, lowest first, 9 in total. In
  // gdata the slot is the last argument but byte 4 on the wire, ahead of the payload.
  EXPECT_EQ(Sr1::gkeep(0x123456, std::nullopt, 3), (Bytes{0x4E, 0x56, 0x34, 0x12, 3}));
  EXPECT_EQ(Sr1::gkeep(1, 5u, 0), (Bytes{0x4E, 1, 0, 0, 0, 0x05, 0, 0, 0}));
  EXPECT_EQ(Sr1::gdata(2, Bytes{9, 8}, 4), (Bytes{0x4C, 2, 0, 0, 4, 9, 8}));

  // Token and cookie must be exactly 16 bytes; one less or one more throws instead of being padded
  // or cut.
  for (const Bytes& bad : {Bytes(15, 1), Bytes(17, 1)}) {
    EXPECT_THROW(Sr1::gbind(std::nullopt, 1, 0, bad), std::invalid_argument);
    EXPECT_THROW(Sr1::gbind(bad, 1, 0, kToken), std::invalid_argument);
  }
}

TEST(Sr1, KindsAndIds) {
  struct Case {
    Bytes bytes;
    int kind;
  };
  // The valid cases fit (first byte - 0x40) / 2: 0x44 and 0x45 give 2, 0x4C gives 6. Three bytes
  // are too short to hold the id, and 0x3F and 0x50 lie just outside the range; these give -1.
  const Case cases[] = {
      {{0x44, 1, 2, 3}, 2}, {{0x45, 1, 2, 3}, 2}, {{0x46, 1, 2, 3}, 3},  {{0x4C, 1, 2, 3}, 6},
      {{0x4D, 1, 2, 3}, 6}, {{0x44, 1, 2}, -1},   {{0x3F, 1, 2, 3}, -1}, {{0x50, 1, 2, 3}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Sr1::kindOf(c.bytes), c.kind) << int(c.bytes[0]);
  EXPECT_EQ(Sr1::idOf(Bytes{0x44, 0x56, 0x34, 0x12}), 0x123456u);
}

// The length goes first, high byte first, unlike the ids: 1536 becomes 06 00. It has to stay below
// 65536, as the casts keep 16 bits.
Bytes frame(size_t length, uint8_t fill = 0x4C) {
  Bytes out{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), length, fill);
  return out;
}

Bytes preface() {
  return streamPrefaceFrame();
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GroupStreamFramer, FramesAndPreface) {
  EXPECT_EQ(preface(), (Bytes{0x00, 0x05, 0x4C, 0x4E, 0x53, 0x31, 0x00}));
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<size_t> delivered;  // lengths
    bool failed;
  };
  // 7 + 31 + 32 = 70 bytes. The split case cuts at 8, between the two length bytes of the first
  // frame, and at 20, inside its payload, so the framer has to keep both a partial length and a
  // partial body.
  const Bytes twoFrames = join({preface(), frame(29), frame(30)});
  // An oversized frame does not take back what came before it: the 10-byte datagram is delivered
  // and the same input fails. An empty frame is skipped even ahead of the preface, while a frame
  // of the preface's length with other bytes fails.
  const Case cases[] = {
      {"1536 accepted", {join({preface(), frame(1536)})}, {1536}, false},
      {"1537 ends it", {join({preface(), frame(10), frame(1537)})}, {10}, true},
      {"empty frame before the preface", {join({frame(0), preface(), frame(29)})}, {29}, false},
      {"another 5-byte frame in its place", {frame(5)}, {}, true},
      {"a datagram before the preface", {frame(29)}, {}, true},
      {"two frames in one read", {twoFrames}, {29, 30}, false},
      {"split across reads",
       {Bytes(twoFrames.begin(), twoFrames.begin() + 8),
        Bytes(twoFrames.begin() + 8, twoFrames.begin() + 20),
        Bytes(twoFrames.begin() + 20, twoFrames.end())},
       {29, 30},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One framer takes all reads of a case, since what is left of one read is completed by the
    // next.
    GroupStreamFramer f;
    std::vector<size_t> got;
    bool failed = false;
    for (const Bytes& read : c.reads) {
      const auto r = f.feed(read);
      for (const auto& d : r.datagrams) got.push_back(d.size());
      failed = failed || r.failed;
    }
    EXPECT_EQ(got, c.delivered);
    EXPECT_EQ(failed, c.failed);
  }
}

TEST(GroupStreamFramer, SendLimits) {
  EXPECT_TRUE(encodeStreamFrame(Bytes(1536)).has_value());
  EXPECT_FALSE(encodeStreamFrame(Bytes(1537)).has_value());
  // wrote returns true when the caller has to start a flush. Exactly 32768 pending bytes still
  // allow a write, 32769 do not, and writing resumes once the flush is reported.
  GroupStreamBudget budget;
  EXPECT_TRUE(budget.wrote(32768));  // the first write starts a flush
  EXPECT_TRUE(budget.mayWrite());
  EXPECT_FALSE(budget.wrote(1));  // counted while that flush runs
  EXPECT_EQ(budget.pending(), 32769u);
  EXPECT_FALSE(budget.mayWrite());
  budget.flushed();
  EXPECT_TRUE(budget.mayWrite());
}

TEST(GroupSeat, HostAndPort) {
  struct Case {
    std::string text;
    std::optional<app::HostPort> expected;
  };
  // Brackets are stripped from an IPv6 host. Ports 0 and 65536 are refused, as is an empty host,
  // with or without brackets.
  const Case cases[] = {
      {"[::1]:4433", app::HostPort{"::1", 4433}},
      {"relay.example:443", app::HostPort{"relay.example", 443}},
      {"127.0.0.1:65535", app::HostPort{"127.0.0.1", 65535}},
      {"relay.example:0", std::nullopt},
      {"relay.example:65536", std::nullopt},
      {":443", std::nullopt},
      {"relay.example", std::nullopt},
      {"[]:443", std::nullopt},
      {"relay.example:x1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(app::GroupSeat::hostPort(c.text), c.expected) << c.text;
  EXPECT_EQ(app::GroupSeat::hostPort(std::nullopt), std::nullopt);
}

TEST(GroupSeat, FromTheRelayReply) {
  const std::string token(32, 'a');
  // The smallest reply: maxMembers and created are left out and take their defaults, 25 and false.
  const nlohmann::json base = {
      {"relayAddr", "127.0.0.1:4000"}, {"groupId", 9}, {"slot", 3}, {"token", token}};
  auto with = [&](const char* key, nlohmann::json value) {
    auto f = base;
    f[key] = std::move(value);
    return f;
  };
  const auto plain = app::GroupSeat::fromJson(base, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->maxMembers, 25);
  EXPECT_FALSE(plain->created);
  EXPECT_EQ(plain->endpoint(), (app::HostPort{"127.0.0.1", 4000}));
  EXPECT_EQ(plain->streamHostPort(), std::nullopt);
  // The token is masked, so printing a seat does not reveal it.
  EXPECT_EQ(plain->toString(), "GroupSeat(addr: 127.0.0.1:4000, group: 9, slot: 3, token: ..)");

  EXPECT_TRUE(app::GroupSeat::fromJson(with("created", true), nullptr)->created);
  // Just a JSON true sets created. Other types read as false and leave the seat valid.
  EXPECT_FALSE(app::GroupSeat::fromJson(with("created", 1), nullptr)->created);
  EXPECT_FALSE(app::GroupSeat::fromJson(with("created", "true"), nullptr)->created);
  const auto streamed =
      app::GroupSeat::fromJson(base, nlohmann::json{{"endpoint", "relay.example:443"}});
  EXPECT_EQ(streamed->streamHostPort(), (app::HostPort{"relay.example", 443}));

  // 16777216 is 2^24, the first id that no longer fits the three bytes on the wire. Slot 32 would
  // have no bit in a 32-bit mask of slots.
  for (const auto& bad : {with("groupId", 0), with("groupId", 16777216), with("slot", 32),
                          with("token", std::string(31, 'a'))}) {
    EXPECT_FALSE(app::GroupSeat::fromJson(bad, nullptr)) << bad.dump();
  }
}

}  // namespace
}  // namespace qv::group
