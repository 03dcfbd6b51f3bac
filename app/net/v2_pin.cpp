/*
 * Decides whether a certificate carries the pinned key by cutting the SPKI out of its DER bytes,
 * hashing it and comparing the two pin texts. A malformed pin or certificate ends the check early
 * with false. Names, dates and signature are stepped over unread, so a match says nothing about
 * them.
 */
#include "net/v2_pin.h"

#include <openssl/sha.h>

#include <cctype>

namespace qv::app {

namespace {

constexpr std::string_view kPrefix = "sha256:";
constexpr std::size_t kDigestChars = 43;

struct Tlv {
  std::uint8_t tag;
  std::size_t start;  // of the content
  std::size_t end;    // after the content
};

// Offsets count from the start of b, so nested elements are read from the same span. The length is
// checked against b alone; callers must compare end with the enclosing element.
std::optional<Tlv> readTlv(std::span<const std::uint8_t> b, std::size_t offset) {
  if (offset >= b.size() || b.size() - offset < 2) return std::nullopt;
  const std::uint8_t tag = b[offset];
  const std::uint8_t first = b[offset + 1];
  std::size_t pos = offset + 2;
  std::size_t length = first;
  if (first >= 0x80) {
    const std::size_t n = first & 0x7F;
    // A count of zero is the indefinite form, which DER forbids. Four bytes at most keep the
    // length within 32 bits.
    if (n < 1 || n > 4 || b.size() - pos < n) return std::nullopt;
    length = 0;
    // For example, 82 01 0A gives (1 << 8) | 10 = 266.
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | b[pos + i];
    pos += n;
  }
  // Written as a subtraction because pos + length could wrap.
  if (length > b.size() - pos) return std::nullopt;
  return Tlv{tag, pos, pos + length};
}

bool isBase64UrlChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

}  // namespace

bool V2Pin::isValid(std::string_view pin) {
  if (pin.size() != kPrefix.size() + kDigestChars || pin.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  for (char c : pin.substr(kPrefix.size())) {
    if (!isBase64UrlChar(c)) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> V2Pin::spkiOfCertificate(
    std::span<const std::uint8_t> der) {
  auto cert = readTlv(der, 0);
  if (!cert || cert->tag != 0x30) return std::nullopt;
  auto tbs = readTlv(der, cert->start);
  if (!tbs || tbs->tag != 0x30 || tbs->end > cert->end) return std::nullopt;
  std::size_t pos = tbs->start;
  auto element = readTlv(der, pos);
  if (element && element->tag == 0xA0) {  // explicit version (absent in version 1)
    pos = element->end;
    element = readTlv(der, pos);
  }
  // serial, signature algorithm, issuer, validity, subject, then the SPKI
  for (int index = 0; index <= 5; ++index) {
    // readTlv knows only the end of the buffer, so these tests stop the walk from running into the
    // fields after the TBS.
    if (pos >= tbs->end || !element || element->end > tbs->end) return std::nullopt;
    if (index == 5) {
      if (element->tag != 0x30) return std::nullopt;
      // Copies from pos, not from the content start, because the hash covers the tag and length
      // too.
      return std::vector<std::uint8_t>(der.begin() + static_cast<std::ptrdiff_t>(pos),
                                       der.begin() + static_cast<std::ptrdiff_t>(element->end));
    }
    pos = element->end;
    element = readTlv(der, pos);
  }
  return std::nullopt;
}

std::string V2Pin::pinOfSpki(std::span<const std::uint8_t> spki) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki.data(), spki.size(), digest);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out(kPrefix);
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : digest) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 0x3F]);
    }
  }
  // The 256 bits fill 42 characters and leave 4 bits, which are padded with two zeros to make the
  // 43rd.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
  return out;
}

bool V2Pin::matches(std::string_view pin, std::span<const std::uint8_t> certificateDer) {
  if (!isValid(pin)) return false;
  const auto spki = spkiOfCertificate(certificateDer);
  if (!spki) return false;
  const std::string actual = pinOfSpki(*spki);
  if (actual.size() != pin.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    diff |= static_cast<unsigned char>(actual[i] ^ pin[i]);
  }
  return diff == 0;
}

}  // namespace qv::app
