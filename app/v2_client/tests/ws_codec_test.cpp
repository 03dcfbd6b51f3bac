/*
 * Drives the WebSocket frame codec and the reply head parser with bytes built in memory, so no
 * socket is involved. Frames come from encodeFrame and go into a FrameParser, whose second
 * argument says whether the peer's frames are masked: true plays the server, false the client.
 * Tests and cases that must not affect one another use a fresh parser, because it keeps state
 * between calls to feed.
 */
#include "v2_client/ws_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::v2::ws {
namespace {

using Kind = Event::Kind;

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
std::string serverFrame(Opcode op, std::string_view payload, bool fin = true) {
  return str(encodeFrame(op, payload, fin, std::nullopt));
}

TEST(WsCodec, AcceptValueFollowsTheRfcExample) {
  EXPECT_EQ(acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsCodec, MaskedClientFramesRoundTripAtEveryLengthForm) {
  // The sizes sit on each side of the points where the length field changes: 125 is the last to
  // fit the 7-bit form, 126 and 65535 bound the 16-bit form, and 65536 needs the 64-bit one.
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(n, 'q');
    const Bytes f =
        encodeFrame(Opcode::binary, payload, true, std::array<std::uint8_t, 4>{1, 2, 3, 4});
    EXPECT_EQ(f[1] & 0x80, 0x80);
    FrameParser server(1 << 20, true);
    const auto events = server.feed(str(f));
    ASSERT_EQ(events.size(), 1u) << n;
    EXPECT_EQ(events[0].kind, Kind::binary);
    EXPECT_EQ(events[0].payload, payload);
  }
}

TEST(WsCodec, FragmentsJoinAndControlFramesInterleave) {
  FrameParser client(100, false);
  // The ping falls inside the fragmented message. The continuations take their type from the first
  // frame, hence one binary event made of "ab", "cd" and "e".
  std::string wire = serverFrame(Opcode::binary, "ab", false) + serverFrame(Opcode::ping, "p") +
                     serverFrame(Opcode::continuation, "cd", false) +
                     serverFrame(Opcode::continuation, "e");
  std::vector<Event> events;
  for (char c : wire) {  // one byte at a time
    // Each view points at the loop variable, so the parser has to copy what it keeps for a later
    // call.
    for (auto& e : client.feed(std::string_view(&c, 1))) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::ping);
  EXPECT_EQ(events[1].kind, Kind::binary);
  EXPECT_EQ(events[1].payload, "abcde");
}

TEST(WsCodec, CloseFramesCarryTheirCode) {
  FrameParser client(100, false);
  auto e = client.feed(serverFrame(Opcode::close, closePayload(4430, "why")));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 4430);
  EXPECT_EQ(e[0].payload, "why");
  FrameParser other(100, false);
  // 1005 is the standard's value for a close without a code; it is reported locally and not sent
  // in a frame.
  e = other.feed(serverFrame(Opcode::close, ""));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 1005);
}

TEST(WsCodec, ProtocolFaultsFailTheConnection) {
  struct Case {
    const char* name;
    std::string wire;
    int code;
  };
  std::string rsv = serverFrame(Opcode::binary, "x");
  // Sets one reserved bit and leaves the fin bit and the opcode as they were.
  rsv[0] = static_cast<char>(rsv[0] | 0x40);
  std::string badOp = serverFrame(Opcode::binary, "x");
  badOp[0] = static_cast<char>((badOp[0] & 0xF0) | 0x3);
  const std::vector<Case> cases = {
      {"masked server frame",
       str(encodeFrame(Opcode::binary, "x", true, std::array<std::uint8_t, 4>{1, 1, 1, 1})), 1002},
      {"reserved bit", rsv, 1002},
      {"unknown opcode", badOp, 1002},
      {"continuation first", serverFrame(Opcode::continuation, "x"), 1002},
      {"data inside a fragmented message",
       serverFrame(Opcode::binary, "a", false) + serverFrame(Opcode::binary, "b"), 1002},
      {"fragmented control", serverFrame(Opcode::ping, "p", false), 1002},
      {"long control", serverFrame(Opcode::ping, std::string(126, 'p')), 1002},
      {"one-byte close", serverFrame(Opcode::close, "x"), 1002},
      {"message over the cap", serverFrame(Opcode::binary, std::string(101, 'x')), 1009},
      {"fragments over the cap",
       serverFrame(Opcode::binary, std::string(60, 'x'), false) +
           serverFrame(Opcode::continuation, std::string(41, 'x')),
       1009},
  };
  for (const auto& c : cases) {
    // With a cap of 100, 101 bytes go over by one; 60 + 41 fails only if the parser adds up the
    // fragments.
    FrameParser client(100, false);
    const auto events = client.feed(c.wire);
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back().kind, Kind::failure) << c.name;
    EXPECT_EQ(events.back().code, c.code) << c.name;
    EXPECT_TRUE(client.failed()) << c.name;
  }
}

TEST(WsCodec, OversizeIsRefusedFromTheHeaderAlone) {
  FrameParser client(65536, false);
  // Only the 10-byte header of a 2^32-byte message arrives.
  const std::string header = serverFrame(Opcode::binary, std::string(65537, 'x')).substr(0, 10);
  // 65537 needs the 64-bit length form, so the header takes 2 + 8 = 10 bytes and no payload
  // follows; a parser that waited for payload would return no event.
  const auto events = client.feed(header);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 1009);
}

TEST(WsCodec, ReplyHeadParsing) {
  const auto r = parseReplyHead(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nAlt-Svc: a=1\r\n"
      "alt-svc:  b=2 \r\n\r\nrest");
  ASSERT_TRUE(r.head);
  EXPECT_EQ(r.head->status, 101);
  EXPECT_EQ(r.head->joined("upgrade"), "WebSocket");
  EXPECT_EQ(r.head->joined("alt-svc"), "a=1, b=2");
  EXPECT_FALSE(r.head->joined("sec-websocket-protocol"));
  // The count ends after the blank line, so "rest" stays with the caller.
  EXPECT_EQ(r.consumed, std::string_view("HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                                         "WebSocket\r\nAlt-Svc: a=1\r\nalt-svc:  b=2 \r\n\r\n")
                            .size());

  EXPECT_FALSE(parseReplyHead("HTTP/1.1 101 OK\r\nUpgrade: w").head);  // incomplete
  EXPECT_TRUE(parseReplyHead("garbage\r\n\r\n").malformed);
  // No blank line ends this input; its size alone must decide, or the parser would go on asking
  // for more.
  EXPECT_TRUE(parseReplyHead(std::string(kMaxReplyHeaderBytes + 1, 'x')).tooLarge);
  std::string big = "HTTP/1.1 101 OK\r\nX: " + std::string(kMaxReplyHeaderBytes, 'p') + "\r\n\r\n";
  EXPECT_TRUE(parseReplyHead(big).tooLarge);
}

}  // namespace
}  // namespace qv::v2::ws
