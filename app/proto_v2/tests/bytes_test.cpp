/*
 * Checks the byte and string handles that decoded messages are made of: comparison by content,
 * UTF-8 checked on demand, and storage shared by count. The DecodedLifetime tests all start from
 * decode(), which drops every handle on the received bytes except the message's own. They then
 * copy or move a field, a list, a whole message or a frame out, destroy the source, and read the
 * result. The use counts show who still holds the storage.
 */
#include <gtest/gtest.h>

#include <concepts>
#include <string_view>
#include <unordered_set>

#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::protoError;
using testing::unhex;

static_assert(!std::equality_comparable_with<ProtoStr, std::string_view>,
              "a wire string is never equal to plain text");
// Raw bytes are kept apart as well; to compare the two, take the string's bytes() first.
static_assert(!std::equality_comparable_with<ProtoStr, Bytes>);

TEST(ProtoStr, EqualityIsByBytes) {
  EXPECT_EQ(ProtoStr::of("room"), ProtoStr::of("room"));
  EXPECT_NE(ProtoStr::of("room"), ProtoStr::of("roo"));
  EXPECT_NE(ProtoStr::of("room"), ProtoStr::of("Room"));
  EXPECT_EQ(ProtoStr::of(""), ProtoStr());
  // Two different ways of building "a" must collapse to one entry, which needs the hash as well as
  // the equality to go by content.
  std::unordered_set<ProtoStr> set{ProtoStr::of("a"), ProtoStr(Bytes::copyOf({'a'}))};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ProtoStr, OfCopiesTheText) {
  std::string text = "hello";
  const ProtoStr s = ProtoStr::of(text);
  text[0] = 'j';
  EXPECT_EQ(s.text(), "hello");
}

TEST(ProtoStr, MalformedBytesFailOnlyWhenTheTextIsAsked) {
  // Neither 0xFF nor 0xFE can occur in UTF-8. Construction accepts them, text() throws, and
  // toString() falls back to a description, so it can be used on bad input.
  const ProtoStr bad(Bytes::copyOf({0xFF, 0xFE}));
  EXPECT_FALSE(bad.isUtf8());
  EXPECT_EQ(protoError([&] { (void)bad.text(); }), "badUtf8");
  EXPECT_EQ(bad.toString(), "<2 bytes, not UTF-8>");
  EXPECT_EQ(ProtoStr::of("caf\xc3\xa9").toString(), "caf\xc3\xa9");
}

// The ten ASCII bytes cover one 8-byte step and a tail of two. In 41424344454647c3 the lone lead
// byte is the last of eight, so a check of the whole word must not take it for ASCII.
TEST(ProtoStr, StrictUtf8) {
  const struct {
    const char* hex;
    bool valid;
  } cases[] = {
      {"", true},
      {"41424344454647484950", true},  // ASCII past the 8-byte fast path
      {"c3a9", true},
      {"e282ac", true},
      {"f09f9880", true},
      {"f48fbfbf", true},   // U+10FFFF
      {"c0af", false},      // overlong
      {"e080af", false},    // overlong
      {"eda080", false},    // surrogate
      {"f4908080", false},  // above U+10FFFF
      {"e282", false},      // cut short
      {"41424344454647c3", false},
      {"80", false},
      {"f8888080", false},
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.hex);
    EXPECT_EQ(isValidUtf8(bytes.data(), bytes.size()), c.valid) << c.hex;
  }
}

TEST(Bytes, SlicesShareAndCompareByContent) {
  const Bytes all = Bytes::copyOf({1, 2, 3, 4});
  const Bytes mid = all.slice(1, 2);
  EXPECT_TRUE(mid.sharesStorageWith(all));
  EXPECT_EQ(mid, Bytes::copyOf({2, 3}));
  EXPECT_FALSE(mid.sharesStorageWith(Bytes::copyOf({2, 3})));
  // The arguments are offset and length: 3 + 2 = 5 runs past the 4 bytes, though the offset alone
  // is valid.
  EXPECT_THROW(all.slice(3, 2), std::out_of_range);
  EXPECT_EQ(Bytes(), Bytes::copyOf(std::span<const uint8_t>{}));
}

TEST(Bytes, SharedBufferChangesShowThroughSlices) {
  SharedBuffer buf(4);
  const Bytes view = buf.slice(1, 2);
  // Index 1 of the buffer is index 0 of the view, which was taken before the write.
  buf.data()[1] = 9;
  EXPECT_EQ(view[0], 9);
}

// Fields of a decoded message must outlive every other handle on the bytes
// they came from, however they leave the message.
class DecodedLifetime : public ::testing::Test {
 protected:
  // Goes through a real encode and parse, so the fields are views into a frame and not separately
  // built values. Both wire and received are gone once this returns.
  AnyMessage decode() {
    SysWelcome w;
    w.principalId = ProtoStr::of("a:user-1");
    w.resumeToken = Bytes::copyOf({1, 2, 3});
    w.serverId = ProtoStr::of("server");
    w.hosts = std::vector<ProtoStr>{ProtoStr::of("h1.example"), ProtoStr::of("h2.example")};
    const auto wire = encodeFrame(w, 1);
    const Bytes received = Bytes::copyOf(wire);
    AnyMessage out;
    for (const Frame& f : frames(received)) out = parseFrame(f);
    return out;  // the received bytes are held by the message alone
  }
};

TEST_F(DecodedLifetime, FieldsAreViewsOfTheReceivedBytes) {
  AnyMessage m = decode();
  const auto* w = m.as<SysWelcome>();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->principalId.bytes().sharesStorageWith(w->serverId.bytes()));
  // One count for the message, none for its fields.
  EXPECT_EQ(detail::BytesAccess::useCount(w->serverId.bytes()), 1u);
}

TEST_F(DecodedLifetime, CopiedFieldOutlivesTheMessage) {
  ProtoStr id;
  std::vector<ProtoStr> hosts;
  {
    AnyMessage m = decode();
    id = m.as<SysWelcome>()->principalId;
    hosts = m.as<SysWelcome>()->hosts->toVector();
  }
  EXPECT_EQ(id.text(), "a:user-1");
  EXPECT_EQ(hosts.at(1).text(), "h2.example");
  // The three holders are id and the two elements of hosts; the message that held the bytes first
  // is gone.
  EXPECT_EQ(detail::BytesAccess::useCount(id.bytes()), 3u);
}

TEST_F(DecodedLifetime, MovedFieldOutlivesTheMessage) {
  Bytes token;
  {
    AnyMessage m = decode();
    // The unchecked cast is valid only because decode() yields a SysWelcome.
    auto& w = static_cast<SysWelcome&>(*m.get());
    token = std::move(w.resumeToken);
    EXPECT_TRUE(w.resumeToken.empty());
  }
  EXPECT_EQ(token, Bytes::copyOf({1, 2, 3}));
  // The moved token must have its own hold on the storage, the only one left after the message is
  // destroyed.
  EXPECT_EQ(detail::BytesAccess::useCount(token), 1u);
}

TEST_F(DecodedLifetime, MovedListOutlivesTheMessage) {
  List<ProtoStr> hosts;
  {
    AnyMessage m = decode();
    hosts = std::move(*static_cast<SysWelcome&>(*m.get()).hosts);
  }
  EXPECT_EQ(hosts.at(0).text(), "h1.example");
  EXPECT_EQ(detail::BytesAccess::useCount(hosts.at(0).bytes()), 2u);
}

TEST_F(DecodedLifetime, MovedMessageOutlivesItsSource) {
  SysWelcome kept;
  {
    AnyMessage m = decode();
    auto& w = static_cast<SysWelcome&>(*m.get());
    kept = std::move(w);
    EXPECT_TRUE(w.serverId.empty());  // moved-from fields are empty, not dangling
  }
  EXPECT_EQ(kept.serverId.text(), "server");
  AnyMessage copy;
  {
    AnyMessage m = decode();
    // The copy must keep its own hold, since both m and moved are destroyed at the end of this
    // block.
    copy = m;
    AnyMessage moved = std::move(m);
    EXPECT_TRUE(m.empty());
  }
  EXPECT_EQ(copy.as<SysWelcome>()->hosts->at(0).text(), "h1.example");
}

TEST_F(DecodedLifetime, FrameCopiedOutOfTheIterationKeepsItsBody) {
  Frame kept;
  {
    const Bytes received = Bytes::copyOf(encodeFrame(SysPing{{.value = 5}}, 9));
    // The assignment must take a hold on the body, because received and the iteration end with
    // this block.
    for (const Frame& f : frames(received)) kept = f;
  }
  EXPECT_EQ(kept.header.seq, 9u);
  EXPECT_EQ(SysPing::parse(kept.body).value, 5u);
}

}  // namespace
}  // namespace qv::proto
