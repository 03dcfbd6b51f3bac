/*
 * Builds WebSocket frames, parses them from a byte stream and reads the reply to an upgrade
 * request. FrameParser::feed collects bytes in buffer_, removes whole frames from its front, joins
 * data fragments in message_ and returns the events in arrival order. Control frames may come
 * between fragments and leave the half-built message alone. A protocol breach goes through fail,
 * after which feed ignores its input. parseReplyHead reports how many bytes the header block took,
 * so that what follows it can be told apart.
 */
#include "v2_client/ws_codec.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace qv::v2::ws {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Bytes encodeFrame(Opcode op, std::string_view payload, bool fin,
                  const std::optional<std::array<std::uint8_t, 4>>& mask) {
  Bytes out;
  // 14 is the longest header: 2 fixed bytes, 8 of extended length and 4 of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(op)));
  const std::uint8_t maskBit = mask ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  // The length takes the shortest of three forms. Up to 125 it sits in the second byte; 126 and
  // 127 there announce two or eight big-endian bytes. A payload of 300 gives 126, 0x01, 0x2C, with
  // the mask bit added to the 126.
  if (n < 126) {
    out.push_back(static_cast<std::uint8_t>(maskBit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(maskBit | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(maskBit | 127);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
  }
  if (mask) out.insert(out.end(), mask->begin(), mask->end());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(payload[i]);
    out.push_back(mask ? static_cast<std::uint8_t>(b ^ (*mask)[i % 4]) : b);
  }
  return out;
}

std::string closePayload(int code, std::string_view reason) {
  std::string out;
  out.push_back(static_cast<char>((code >> 8) & 0xFF));
  out.push_back(static_cast<char>(code & 0xFF));
  // A control frame holds at most 125 payload bytes, and the code has used two.
  out.append(reason.substr(0, 123));
  return out;
}

// Drops what was gathered and returns the event for the caller to push; feed checks failed_ first
// from then on.
Event FrameParser::fail(int code) {
  failed_ = true;
  buffer_.clear();
  message_.clear();
  return Event{Event::Kind::failure, {}, code};
}

// Each round handles the frame at the front of buffer_. An incomplete frame breaks the loop with
// its bytes left in place, so the next call parses its header again from the start.
std::vector<Event> FrameParser::feed(std::string_view bytes) {
  std::vector<Event> events;
  if (failed_) return events;
  buffer_.append(bytes);
  for (;;) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    const std::size_t have = buffer_.size();
    if (have < 2) break;
    const bool fin = p[0] & 0x80;
    const auto op = static_cast<Opcode>(p[0] & 0x0F);
    const bool masked = p[1] & 0x80;
    if (p[0] & 0x70) {  // no extension was negotiated
      events.push_back(fail(1002));
      return events;
    }
    const std::uint8_t code = p[0] & 0x0F;
    if (!(code <= 0x2 || (code >= 0x8 && code <= 0xA))) {
      events.push_back(fail(1002));
      return events;
    }
    if (masked != expectMasked_) {
      events.push_back(fail(1002));
      return events;
    }
    std::size_t header = 2;
    std::uint64_t length = p[1] & 0x7F;
    if (length == 126) {
      if (have < 4) break;
      length = (std::uint64_t{p[2]} << 8) | p[3];
      header = 4;
    } else if (length == 127) {
      if (have < 10) break;
      length = 0;
      for (int k = 0; k < 8; ++k) length = (length << 8) | p[2 + k];
      header = 10;
      // The top bit of the 64-bit length must be zero in RFC 6455.
      if (length >> 63) {
        events.push_back(fail(1002));
        return events;
      }
    }
    const bool control = code >= 0x8;
    if (control && (!fin || length > 125)) {
      events.push_back(fail(1002));
      return events;
    }
    if (!control) {
      // A continuation needs an open message, and a new text or binary frame must not start while
      // one is open.
      if (op == Opcode::continuation ? !fragmented_ : fragmented_.has_value()) {
        events.push_back(fail(1002));
        return events;
      }
      // Refused from the length alone, before the payload is buffered.
      if (length > maxMessage_ || message_.size() + length > maxMessage_) {
        // Fragments already gathered count too: with a limit of 1000, 600 bytes held and 500
        // announced are refused.
        events.push_back(fail(1009));
        return events;
      }
    }
    const std::size_t maskLen = masked ? 4 : 0;
    if (have < header + maskLen + length) break;
    std::string payload(buffer_.data() + header + maskLen, static_cast<std::size_t>(length));
    if (masked) {
      // The key is read through p, which points into buffer_, so unmasking has to come before the
      // erase below.
      const std::uint8_t* key = p + header;
      for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
      }
    }
    buffer_.erase(0, header + maskLen + static_cast<std::size_t>(length));
    if (control) {
      Event e{op == Opcode::close  ? Event::Kind::close
              : op == Opcode::ping ? Event::Kind::ping
                                   : Event::Kind::pong,
              std::move(payload), 0};
      if (op == Opcode::close) {
        // One byte cannot hold a close code. An empty payload is allowed and reported as 1005;
        // 0x03 0xE8 gives 1000.
        if (e.payload.size() == 1) {
          events.push_back(fail(1002));
          return events;
        }
        e.code = e.payload.size() >= 2 ? (static_cast<std::uint8_t>(e.payload[0]) << 8) |
                                             static_cast<std::uint8_t>(e.payload[1])
                                       : 1005;
        e.payload = e.payload.size() >= 2 ? e.payload.substr(2) : std::string();
      }
      events.push_back(std::move(e));
      continue;
    }
    // Continuation frames do not carry the message type, so the opcode of the first frame is kept
    // until the final one.
    if (op != Opcode::continuation) fragmented_ = op;
    message_.append(payload);
    if (fin) {
      const Opcode whole = *fragmented_;
      fragmented_.reset();
      events.push_back(Event{whole == Opcode::text ? Event::Kind::text : Event::Kind::binary,
                             std::exchange(message_, {}), 0});
    }
  }
  // A partial header block or payload never grows past one frame's bound.
  if (buffer_.size() > maxMessage_ + 14) events.push_back(fail(1009));
  return events;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus room for the zero that
  // EVP_EncodeBlock appends. 20 bytes give 28 characters; n leaves the zero out, and the resize
  // drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string acceptFor(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The size is passed explicitly because the digest is binary and may contain zero bytes.
  return base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The map compares names exactly, so lowerName must already be in lower case. None means the
// header is absent, which differs from an empty value.
std::optional<std::string> ReplyHead::joined(const std::string& lowerName) const {
  auto [a, b] = headers.equal_range(lowerName);
  if (a == b) return std::nullopt;
  std::string out;
  for (auto it = a; it != b; ++it) {
    if (!out.empty()) out += ", ";
    out += it->second;
  }
  return out;
}

HeadResult parseReplyHead(std::string_view data) {
  HeadResult r;
  const std::size_t end = data.find("\r\n\r\n");
  // The blank line counts towards the limit. When neither flag is set and there is no head, the
  // block is still incomplete and the caller has to pass the data again from its start, with more
  // bytes.
  if (end == std::string_view::npos || end + 4 > kMaxReplyHeaderBytes) {
    r.tooLarge = (end == std::string_view::npos ? data.size() : end + 4) > kMaxReplyHeaderBytes;
    return r;
  }
  r.consumed = end + 4;
  std::string_view block = data.substr(0, end);
  std::size_t lineEnd = block.find("\r\n");
  std::string_view statusLine = block.substr(0, lineEnd);
  // "HTTP/1.1 101 Switching Protocols"
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
    r.malformed = true;
    return r;
  }
  ReplyHead head;
  // The size check above guarantees these three characters. Text such as "20x" parses as 20 and
  // then fails the range check.
  const auto digits = statusLine.substr(9, 3);
  if (std::from_chars(digits.data(), digits.data() + 3, head.status).ec != std::errc() ||
      head.status < 100 || head.status > 999) {
    r.malformed = true;
    return r;
  }
  // The block ends before its last line break, so a reply without headers has no line break left
  // and an empty rest.
  std::string_view rest = lineEnd == std::string_view::npos ? "" : block.substr(lineEnd + 2);
  while (!rest.empty()) {
    const std::size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      r.malformed = true;
      return r;
    }
    // The split is at the first colon, so "Host: a:80" is stored as "host" with "a:80".
    head.headers.emplace(lower(trim(line.substr(0, colon))),
                         std::string(trim(line.substr(colon + 1))));
  }
  r.head = std::move(head);
  return r;
}

}  // namespace qv::v2::ws
