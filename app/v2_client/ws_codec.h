#pragma once
// RFC 6455 framing and the HTTP/1.1 upgrade exchange, without Qt: frame
// encoding, an incremental frame parser with a message cap, the accept value
// and a capped parser of the upgrade reply's header block.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::v2::ws {

using Bytes = std::vector<std::uint8_t>;

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

inline constexpr std::size_t kMaxReplyHeaderBytes = 16 * 1024;

// One frame; masked with the key when given (client frames always are).
Bytes encodeFrame(Opcode op, std::string_view payload, bool fin,
                  const std::optional<std::array<std::uint8_t, 4>>& mask);
// A close frame's payload: the code big-endian, then the reason.
std::string closePayload(int code, std::string_view reason);

struct Event {
  enum class Kind { binary, text, ping, pong, close, failure };
  Kind kind;
  std::string payload;
  // close: the code, 1005 when the frame had none. failure: the close code
  // to answer with (1002 protocol error, 1009 too big).
  int code = 0;
};

// Frames of one direction. Peers whose frames must be masked (a server
// reading a client) set expectMasked; the other direction refuses masked
// frames. A message longer than maxMessage fails before it is buffered.
class FrameParser {
 public:
  FrameParser(std::size_t maxMessage, bool expectMasked)
      : maxMessage_(maxMessage), expectMasked_(expectMasked) {}

  // Appends the bytes and returns every event they complete. After a
  // failure the parser stays failed and returns nothing more.
  std::vector<Event> feed(std::string_view bytes);
  bool failed() const { return failed_; }

 private:
  Event fail(int code);

  std::size_t maxMessage_;
  bool expectMasked_;
  std::string buffer_;
  std::string message_;
  std::optional<Opcode> fragmented_;
  bool failed_ = false;
};

// base64(SHA-1(key + the RFC 6455 GUID)).
std::string acceptFor(std::string_view key);
std::string base64(std::string_view bytes);

struct ReplyHead {
  int status = 0;
  // Names in lower case; every occurrence kept in order.
  std::multimap<std::string, std::string> headers;
  // Values of every occurrence joined with ", ", none when absent.
  std::optional<std::string> joined(const std::string& lowerName) const;
};

// The header block up to and including the blank line, or none while it is
// incomplete. Sets `tooLarge` when more than kMaxReplyHeaderBytes arrived
// without its end, and `malformed` for a block that does not parse.
struct HeadResult {
  std::optional<ReplyHead> head;
  std::size_t consumed = 0;
  bool tooLarge = false;
  bool malformed = false;
};
HeadResult parseReplyHead(std::string_view data);

}  // namespace qv::v2::ws
