/*
 * Builds STUN messages, takes them apart and verifies their two trailing checks. A message is
 * built front to back in one buffer, and the header's length is rewritten before the HMAC and
 * again before the CRC, because both cover that field. The checks work on the raw bytes, not on a
 * parsed Message, and find their attribute by walking the same 4-byte-aligned layout. They expect
 * bytes that parse has accepted.
 */
#include "stun.h"

#include <netinet/in.h>
#include <openssl/hmac.h>

#include <cstring>

namespace corvel::stun {
namespace {

constexpr uint32_t kFingerprintXor = 0x5354554e;

void put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v));
}
uint16_t get16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(get16(p)) << 16 | get16(p + 2);
}
void setLength(Bytes& m, size_t bodyLength) {
  m[2] = uint8_t(bodyLength >> 8);
  m[3] = uint8_t(bodyLength);
}
// The length field holds the unpadded size. Padding counts from the start of out, which works
// because the header is 20 bytes and each attribute ends aligned: a 5-byte value takes 4 + 5 + 3 =
// 12 bytes.
void appendAttribute(Bytes& out, uint16_t type, std::span<const uint8_t> value) {
  put16(out, type);
  put16(out, uint16_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4) out.push_back(0);
}
std::array<uint8_t, 20> hmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  std::array<uint8_t, 20> out{};
  unsigned len = 20;
  HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}
// Where an attribute of the type starts in a parsed raw message, or 0.
size_t offsetOf(std::span<const uint8_t> raw, uint16_t type) {
  // Attributes start after the 20-byte header, so 0 can never be a real position and is free to
  // mean "none".
  size_t at = 20;
  while (at + 4 <= raw.size()) {
    const uint16_t t = get16(&raw[at]);
    const size_t len = get16(&raw[at + 2]);
    if (t == type) return at;
    at += 4 + ((len + 3) & ~size_t(3));
  }
  return 0;
}

}  // namespace

// The reflected CRC-32, one table lookup per byte. The table is built on the first call, and the
// language makes that initialisation thread-safe.
uint32_t crc32(std::span<const uint8_t> bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// With duplicates the first one wins. The pointer goes stale when attributes grows.
const Attribute* Message::find(uint16_t t) const {
  for (const auto& a : attributes)
    if (a.type == t) return &a;
  return nullptr;
}

std::optional<uint32_t> Message::u32(uint16_t t) const {
  const Attribute* a = find(t);
  // A value of the wrong size counts as absent, so callers cannot tell the two apart.
  if (!a || a->value.size() != 4) return std::nullopt;
  return get32(a->value.data());
}

std::optional<uint64_t> Message::u64(uint16_t t) const {
  const Attribute* a = find(t);
  if (!a || a->value.size() != 8) return std::nullopt;
  return uint64_t(get32(a->value.data())) << 32 | get32(a->value.data() + 4);
}

void Message::addU32(uint16_t t, uint32_t v) {
  Bytes b;
  put32(b, v);
  add(t, std::move(b));
}

void Message::addU64(uint16_t t, uint64_t v) {
  Bytes b;
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
  add(t, std::move(b));
}

Bytes encode(const Message& m, std::span<const uint8_t> key, bool fingerprint) {
  Bytes out;
  put16(out, m.type);
  put16(out, 0);
  put32(out, kMagicCookie);
  out.insert(out.end(), m.transaction.begin(), m.transaction.end());
  for (const auto& a : m.attributes) appendAttribute(out, a.type, a.value);
  if (!key.empty()) {
    // The length counts the integrity attribute itself.
    setLength(out, out.size() - 20 + 24);
    const auto mac = hmacSha1(key, out);
    appendAttribute(out, kMessageIntegrity, mac);
  }
  if (fingerprint) {
    // The 8 is a 4-byte attribute header and the 4-byte CRC. This step comes after the integrity
    // attribute because the CRC covers that as well.
    setLength(out, out.size() - 20 + 8);
    Bytes v;
    put32(v, crc32(out) ^ kFingerprintXor);
    appendAttribute(out, kFingerprint, v);
  }
  // Without key and fingerprint this is the only place the length is filled in; otherwise it
  // repeats the value already there.
  setLength(out, out.size() - 20);
  return out;
}

std::optional<Message> parse(std::span<const uint8_t> b) {
  if (b.size() < 20 || (b[0] & 0xC0) != 0 || get32(&b[4]) != kMagicCookie) return std::nullopt;
  const size_t length = get16(&b[2]);
  // The length must match the datagram exactly, so trailing bytes are refused as well as a short
  // message.
  if (length % 4 || length + 20 != b.size()) return std::nullopt;
  Message m;
  m.type = get16(&b[0]);
  std::memcpy(m.transaction.data(), &b[8], 12);
  size_t at = 20;
  while (at < b.size()) {
    if (at + 4 > b.size()) return std::nullopt;
    const uint16_t type = get16(&b[at]);
    const size_t len = get16(&b[at + 2]);
    const size_t padded = (len + 3) & ~size_t(3);
    if (at + 4 + padded > b.size()) return std::nullopt;
    m.attributes.push_back({type, Bytes(&b[at + 4], &b[at + 4] + len)});
    at += 4 + padded;
  }
  return m;
}

bool checkIntegrity(std::span<const uint8_t> raw, std::span<const uint8_t> key) {
  const size_t at = offsetOf(raw, kMessageIntegrity);
  if (at == 0 || at + 24 > raw.size() || get16(&raw[at + 2]) != 20) return false;
  // Hashes only what precedes the attribute, with the length set to end at the MAC, as encode had
  // it. A FINGERPRINT that follows was not there when the MAC was made.
  Bytes head(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at));
  setLength(head, at - 20 + 24);
  const auto mac = hmacSha1(key, head);
  unsigned char diff = 0;
  // Gathers the differences of all 20 bytes instead of stopping at the first, so the time taken
  // does not tell where a mismatch is.
  for (size_t i = 0; i < 20; ++i) diff |= mac[i] ^ raw[at + 4 + i];
  return diff == 0;
}

bool checkFingerprint(std::span<const uint8_t> raw) {
  const size_t at = offsetOf(raw, kFingerprint);
  // FINGERPRINT is the last attribute.
  if (at == 0 || at + 8 != raw.size() || get16(&raw[at + 2]) != 4) return false;
  return (crc32(raw.first(at)) ^ kFingerprintXor) == get32(&raw[at + 4]);
}

Bytes xorAddress(const sockaddr_storage& address, const TransactionId& t) {
  Bytes out;
  out.push_back(0);
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    out.push_back(1);
    // The port is masked with the cookie's upper half: 4242 is 0x1092, and 0x1092 ^ 0x2112 =
    // 0x3180.
    put16(out, uint16_t(ntohs(in->sin_port) ^ (kMagicCookie >> 16)));
    put32(out, ntohl(in->sin_addr.s_addr) ^ kMagicCookie);
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
    out.push_back(2);
    put16(out, uint16_t(ntohs(in->sin6_port) ^ (kMagicCookie >> 16)));
    uint8_t mask[16];
    // In network order, so that the mask begins with 0x21 on every host. The transaction id fills
    // the other 12 bytes, which ties an IPv6 value to its request.
    const uint32_t cookie = htonl(kMagicCookie);
    std::memcpy(mask, &cookie, 4);
    std::memcpy(mask + 4, t.data(), 12);
    for (int i = 0; i < 16; ++i) out.push_back(in->sin6_addr.s6_addr[i] ^ mask[i]);
  }
  return out;
}

// XOR undoes itself, so this applies the same masks as xorAddress. Size and family byte must
// agree: 8 bytes with 1, or 20 with 2; the first byte is not looked at.
std::optional<sockaddr_storage> readXorAddress(std::span<const uint8_t> v, const TransactionId& t) {
  sockaddr_storage out{};
  if (v.size() == 8 && v[1] == 1) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(get16(&v[2]) ^ (kMagicCookie >> 16)));
    in->sin_addr.s_addr = htonl(get32(&v[4]) ^ kMagicCookie);
    return out;
  }
  if (v.size() == 20 && v[1] == 2) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&out);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(uint16_t(get16(&v[2]) ^ (kMagicCookie >> 16)));
    uint8_t mask[16];
    const uint32_t cookie = htonl(kMagicCookie);
    std::memcpy(mask, &cookie, 4);
    std::memcpy(mask + 4, t.data(), 12);
    for (int i = 0; i < 16; ++i) in->sin6_addr.s6_addr[i] = v[4 + i] ^ mask[i];
    return out;
  }
  return std::nullopt;
}

}  // namespace corvel::stun
