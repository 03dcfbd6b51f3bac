#pragma once
// What the QUIC streams carry (corvel/README.md, "QUIC wire"): records of a
// 4-byte big-endian length and that many bytes, at most 70,000; the first
// record of the main stream is the client's introduction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvel::quic {

inline constexpr size_t kMaxRecord = 70000;
inline constexpr size_t kMaxCredential = 8192;
inline constexpr size_t kMaxClientId = 255;
inline constexpr size_t kMaxAppVersion = 255;
inline constexpr size_t kMaxSessionToken = 256;
inline constexpr char kAlpn[] = "qv-v2q/1";

struct Introduction {
  uint8_t authKind = 0;
  std::string credential;
  std::optional<std::string> clientId;
  std::string appVersion;
  std::optional<std::string> sessionToken;
  bool operator==(const Introduction&) const = default;
};

// Throws std::invalid_argument when a field is over its limit.
std::vector<uint8_t> encodeIntroduction(const Introduction& intro);
// None when the bytes are not exactly one introduction.
std::optional<Introduction> parseIntroduction(std::span<const uint8_t> bytes);

// Appends one length-prefixed record.
void appendRecord(std::vector<uint8_t>& out, std::span<const uint8_t> record);
// One length-prefixed record on its own.
std::vector<uint8_t> recordOf(std::span<const uint8_t> bytes);

// Splits a stream's bytes into records as they arrive.
class RecordReader {
 public:
  enum class Status { ok, tooLarge };
  // Calls sink for every whole record; stops at a record over the limit and
  // stays failed.
  template <class Sink>
  Status feed(std::span<const uint8_t> bytes, Sink&& sink) {
    if (failed_) return Status::tooLarge;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (buffer_.size() - at >= 4) {
      const size_t len = size_t(buffer_[at]) << 24 | size_t(buffer_[at + 1]) << 16 |
                         size_t(buffer_[at + 2]) << 8 | buffer_[at + 3];
      if (len > kMaxRecord) {
        failed_ = true;
        buffer_.clear();
        return Status::tooLarge;
      }
      if (buffer_.size() - at - 4 < len) break;
      sink(std::span<const uint8_t>(buffer_.data() + at + 4, len));
      at += 4 + len;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return Status::ok;
  }
  // Bytes of a record still incomplete.
  size_t pending() const noexcept { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace corvel::quic
