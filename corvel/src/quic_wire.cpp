/*
 * Encodes and parses the client's introduction and puts length prefixes before records. An
 * introduction is the magic, one byte of authKind, then four texts, each after its own length;
 * writer and Reader must agree on the order and on the width of each length. The encoder throws on
 * a field over its limit, while the parser answers any malformed input with none.
 */
#include "quic_wire.h"

#include <stdexcept>

namespace corvel::quic {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'I', '1'};

// Writes the length big-endian: 300 in two bytes is 1, 44. A longer text would lose its high bits,
// so callers check the limits first; one-byte fields stop at 255.
void putText(std::vector<uint8_t>& out, const std::string& text, size_t widthBytes) {
  if (widthBytes == 2) out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool take(size_t n, std::span<const uint8_t>& out) {
    // at_ never passes the end, so this subtraction can't wrap, while at_ + n could for a huge n.
    if (b_.size() - at_ < n) return false;
    out = b_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool text(size_t widthBytes, size_t limit, std::string& out) {
    std::span<const uint8_t> len;
    if (!take(widthBytes, len)) return false;
    const size_t n = widthBytes == 2 ? size_t(len[0]) << 8 | len[1] : len[0];
    std::span<const uint8_t> body;
    if (n > limit || !take(n, body)) return false;
    out.assign(body.begin(), body.end());
    return true;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> encodeIntroduction(const Introduction& intro) {
  if (intro.credential.size() > kMaxCredential) throw std::invalid_argument("credential");
  if (intro.clientId && intro.clientId->size() > kMaxClientId)
    throw std::invalid_argument("clientId");
  if (intro.appVersion.size() > kMaxAppVersion) throw std::invalid_argument("appVersion");
  if (intro.sessionToken && intro.sessionToken->size() > kMaxSessionToken)
    throw std::invalid_argument("sessionToken");
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(intro.authKind);
  putText(out, intro.credential, 2);
  // An absent optional goes out as length zero, just like an empty one; the parser reads both back
  // as absent.
  putText(out, intro.clientId.value_or(std::string()), 1);
  putText(out, intro.appVersion, 1);
  putText(out, intro.sessionToken.value_or(std::string()), 2);
  return out;
}

std::optional<Introduction> parseIntroduction(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  std::span<const uint8_t> magic, kind;
  if (!r.take(4, magic) || !std::equal(magic.begin(), magic.end(), kMagic) || !r.take(1, kind))
    return std::nullopt;
  Introduction intro;
  intro.authKind = kind[0];
  std::string clientId, token;
  if (!r.text(2, kMaxCredential, intro.credential) || !r.text(1, kMaxClientId, clientId) ||
      !r.text(1, kMaxAppVersion, intro.appVersion) || !r.text(2, kMaxSessionToken, token) ||
      !r.done())
    return std::nullopt;
  if (!clientId.empty()) intro.clientId = std::move(clientId);
  if (!token.empty()) intro.sessionToken = std::move(token);
  return intro;
}

// Does not check kMaxRecord; a RecordReader fails for good on a longer record. A length of 70,000
// goes out as 0, 1, 17, 112.
void appendRecord(std::vector<uint8_t>& out, std::span<const uint8_t> record) {
  const uint32_t n = static_cast<uint32_t>(record.size());
  const uint8_t head[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), record.begin(), record.end());
}

std::vector<uint8_t> recordOf(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 4);
  appendRecord(out, bytes);
  return out;
}

}  // namespace corvel::quic
