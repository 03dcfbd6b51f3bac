/*
 * Checks the registry that maps a family and type, or a name, to a message's metadata and parser.
 * Fixed cases cover lookups and unknown numbers. Two sweeps then go over the whole registry, so a
 * newly registered message is tested without being named here: an empty instance is made from its
 * metadata, a filler sets its fields through visitFields, and the result is written, parsed by
 * number and compared. The last test covers AnyMessage, the holder those steps pass around.
 */
#include <gtest/gtest.h>

#include "cap_filler.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/registry.h"
#include "proto_v2/writer.h"
#include "sample_filler.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::hexBytes;
using testing::protoError;

// Builds a frame directly instead of encoding a message, so numbers that belong to no message can
// be tried. The body length is set to match the body.
Frame frameOf(uint8_t family, uint8_t type, const char* bodyHex = "") {
  Frame f;
  f.header.family = family;
  f.header.type = type;
  f.body = hexBytes(bodyHex);
  f.header.bodyLength = static_cast<uint32_t>(f.body.size());
  return f;
}

TEST(Registry, UnknownFamiliesAndTypes) {
  const struct {
    // Covers a family past the last one, a type past the last in its family, and type 0, which is
    // unknown even in a known family.
    uint8_t family, type;
    const char* error;
  } cases[] = {
      {13, 1, "unknownType:13:1"}, {255, 255, "unknownType:255:255"}, {0, 14, "unknownType:0:14"},
      {0, 0, "unknownType:0:0"},   {12, 0, "unknownType:12:0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protoError([&] { parseFrame(frameOf(c.family, c.type)); }), c.error);
  }
  // Families without messages yet answer every type with unknownType.
  for (uint8_t f = 1; f < kFamilyCount; ++f) {
    if (!detail::familyTable(f)->messages.empty()) continue;
    EXPECT_EQ(protoError([&] { parseFrame(frameOf(f, 1)); }),
              "unknownType:" + std::to_string(f) + ":1");
  }
  // These entry points take just a type; the family in the error, 7 or 12, comes from the
  // function.
  EXPECT_EQ(protoError([] { parseAdmin(104, Bytes()); }), "unknownType:7:104");
  EXPECT_EQ(protoError([] { parseDoc(0, Bytes()); }), "unknownType:12:0");
}

TEST(Registry, FamilyTable) {
  // The position in this array is the family number.
  const char* names[] = {"sys",   "ctl", "sig",  "audio", "live", "safety", "toy",
                         "admin", "fx",  "stat", "conv",  "game", "doc"};
  for (uint8_t f = 0; f < kFamilyCount; ++f) {
    EXPECT_EQ(familyName(f), names[f]);
    EXPECT_EQ(familyNumber(names[f]), f);
  }
  EXPECT_EQ(familyName(13), "");
  EXPECT_EQ(familyNumber("nope"), std::nullopt);
  // Addresses are compared: a lookup must return the class's own metadata object, not an equal
  // copy.
  EXPECT_EQ(findMsgMeta("sys.refreshMember"), &SysRefreshMember::meta);
  EXPECT_EQ(findMsgMeta(0, 13), &SysMemberToken::meta);
  EXPECT_EQ(findMsgMeta("sys.nope"), nullptr);
  EXPECT_EQ(findMsgMeta(0, 14), nullptr);
}

TEST(Registry, AllMetaInFamilyThenTypeOrder) {
  const auto& all = allMsgMeta();
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); ++i) {
    const MsgMeta& m = *all[i];
    SCOPED_TRACE(std::string(m.name));
    EXPECT_TRUE(m.name.starts_with(std::string(familyName(m.family)) + "."));
    if (i > 0) {
      const MsgMeta& prev = *all[i - 1];
      // Within a family the types must run 1, 2, 3 without gaps or repeats, and a new family
      // starts again at 1. Families may be skipped, since one without messages adds no entry here.
      const bool next = prev.family == m.family ? m.type == prev.type + 1 : m.type == 1;
      EXPECT_TRUE(next && prev.family <= m.family);
    } else {
      EXPECT_EQ(m.type, 1);
    }
    // Also catches two messages with one name, because the lookup could return just one of them.
    EXPECT_EQ(findMsgMeta(m.name), &m);
  }
}

TEST(Registry, SysMetadata) {
  EXPECT_EQ(detail::sysFamily.messages.size(), 13u);
  EXPECT_EQ(SysHello::meta.replay, MsgReplay::drop);
  EXPECT_EQ(SysHello::meta.kind, MsgKind::req);
  EXPECT_EQ(SysWelcome::meta.dir, MsgDir::s2c);
  EXPECT_EQ(SysToken::meta.kind, MsgKind::evt);
  for (const auto& e : detail::sysFamily.messages) {
    EXPECT_FALSE(e.meta->critical || e.meta->lossy) << e.meta->name;
  }
}

TEST(Registry, RequestIds) {
  EXPECT_EQ(SysOk({.rid = 42}).requestId(), 42u);
  EXPECT_EQ(SysError({.rid = 7}).requestId(), 7u);
  EXPECT_EQ(SysMemberToken({.rid = 9}).requestId(), 9u);
  // A message without a rid field has no request id, which differs from an id of 0.
  EXPECT_EQ(SysPing({.value = 1}).requestId(), std::nullopt);
}

// Every registered message, filled to its caps with every optional field
// present and then absent: written, framed and read back it is equal, and
// dispatch by its own family and type picks the same class.
TEST(Registry, EveryMessageRoundTrips) {
  for (const MsgMeta* meta : allMsgMeta()) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(meta->name) + (present ? " full" : " sparse"));
      AnyMessage m = makeMessage(*meta);
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(&m.info(), meta);
      testing::SampleFiller filler(present);
      // The filler writes into the message held by m, so the steps below see the filled values.
      m.get()->visitFields(filler);

      const auto wire = encodeFrame(*m, 3);
      // bodyLength() is worked out apart from the writing, so the two must agree for each message.
      ASSERT_EQ(wire.size(), kHeaderSize + m->bodyLength());
      const Bytes received = Bytes::copyOf(wire);
      int count = 0;
      for (const Frame& f : frames(received)) {
        const AnyMessage back = parseFrame(f);
        EXPECT_EQ(&back.info(), meta);
        EXPECT_TRUE(back == m);
        ++count;
      }
      // Makes sure the comparisons inside the loop ran, and ran once.
      EXPECT_EQ(count, 1);

      const Bytes body = received.slice(kHeaderSize, received.size() - kHeaderSize);
      // Trailing bytes are ignored.
      std::vector<uint8_t> longer = body.toVector();
      longer.insert(longer.end(), {0xFF, 0x00, 0x7F});
      // A final rest field would take the extra bytes as its own, and a shorter body would still
      // be valid for it, so both checks leave such messages out.
      if (!filler.endsWithRest()) {
        EXPECT_TRUE(parseFamily(meta->family, meta->type, Bytes::copyOf(longer)) == m);
      }
      // A body cut short does not read.
      if (!body.empty() && !filler.endsWithRest()) {
        EXPECT_EQ(protoError([&] {
                    parseFamily(meta->family, meta->type, body.slice(0, body.size() - 1));
                  }),
                  "truncated");
      }
    }
  }
}

// Every capped string, byte field and list of every message, one at a time:
// at its cap it writes and reads back equal; one past it the write fails.
TEST(Registry, EveryCapAtItsLimitAndOnePast) {
  // Counts the fields tried over all messages, for the check at the end.
  size_t tried = 0;
  for (const MsgMeta* meta : allMsgMeta()) {
    // A first pass changes nothing it needs later and just counts the capped fields; each further
    // pass picks one by its index k.
    testing::CapFiller counter(testing::CapFiller::kCountOnly, false);
    makeMessage(*meta).get()->visitFields(counter);
    for (size_t k = 0; k < counter.seen(); ++k, ++tried) {
      AnyMessage atCap = makeMessage(*meta);
      testing::CapFiller fill(k, false);
      atCap.get()->visitFields(fill);
      SCOPED_TRACE(std::string(meta->name) + "." + fill.targetName());
      std::vector<uint8_t> body(atCap->bodyLength());
      Writer w(body);
      atCap->write(w);
      EXPECT_TRUE(parseFamily(meta->family, meta->type, Bytes::copyOf(body)) == atCap);

      AnyMessage past = makeMessage(*meta);
      testing::CapFiller over(k, true);
      past.get()->visitFields(over);
      // The length of an over-long message can still be computed, so the buffer is large enough
      // and the write fails on the cap, not with bufferTooSmall.
      std::vector<uint8_t> longer(past->bodyLength());
      Writer w2(longer);
      EXPECT_EQ(protoError([&] { past->write(w2); }),
                "tooLong:" + std::to_string(over.targetCap() + 1) + ":" +
                    std::to_string(over.targetCap()));
    }
  }
  // Strings, byte fields and lists of messages and their nested bodies.
  EXPECT_GT(tried, 150u);
}

TEST(AnyMessage, HoldsSmallMessagesInline) {
  EXPECT_LE(sizeof(SysWelcome), AnyMessage::kInlineSize);
  AnyMessage a = SysAck{{.channel = 2, .seq = 5}};
  AnyMessage b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b.as<SysAck>()->seq, 5u);
  // Asking for another type gives null and does not throw.
  EXPECT_EQ(b.as<SysPing>(), nullptr);
  AnyMessage c = std::move(a);
  // A moved-from holder is empty by contract, so it may be inspected here.
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(c == b);
  // Assigning a different type replaces the held message, and messages of different types are
  // unequal.
  c = SysPing{{.value = 3}};
  EXPECT_FALSE(c == b);
  EXPECT_TRUE(AnyMessage() == AnyMessage());
}

}  // namespace
}  // namespace qv::proto
