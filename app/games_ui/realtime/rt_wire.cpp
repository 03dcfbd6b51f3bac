/*
 * Turns inputs and snapshots into byte payloads and back, and packs a state as its differences
 * from an earlier one. Numbers are big-endian, and each encoder must keep the field order its
 * decoder reads. Decoders check lengths before reading and answer malformed input with none or
 * false. For a delta snapshot, buildDelta makes the body, encodeSnapshot puts the header before
 * it, and parseSnapshotHeader yields the offset where applyDelta starts. The Base64 pair carries
 * bytes as text.
 */
#include "games_ui/realtime/rt_wire.h"

#include <algorithm>
#include <array>

namespace qv::games::rt {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
// Reads without a bounds check: the caller must know that at + 1 is inside the span, or at + 3 for
// get32.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(get16(b, at)) << 16) | get16(b, at + 2);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, '=' included, map to -1; 256 entries cover every unsigned char
// value.
constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = decodeTable();

}  // namespace

// A 4-byte head, then 5 bytes plus the input for each entry: three inputs of 2 bytes make 25.
// Count and length take one byte each, so the caller must keep them in range.
void encodeInputs(std::uint16_t snapshotAck, std::span<const InputEntry> entries,
                  std::vector<std::uint8_t>& out) {
  out.clear();
  out.push_back(kFormat);
  put16(out, snapshotAck);
  out.push_back(static_cast<std::uint8_t>(entries.size()));
  for (const auto& e : entries) {
    put16(out, e.seq);
    put16(out, e.estTick);
    out.push_back(static_cast<std::uint8_t>(e.bytes.size()));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
}

std::optional<InputPayload> decodeInputs(std::span<const std::uint8_t> p) {
  if (p.size() <= 3 || p[0] != kFormat) return std::nullopt;
  const std::size_t n = p[3];
  if (n < 1 || n > kMaxEntries) return std::nullopt;
  InputPayload out;
  out.snapshotAck = get16(p, 1);
  out.entries.reserve(n);
  std::size_t at = 4;
  for (std::size_t i = 0; i < n; ++i) {
    // at never exceeds p.size(), so the unsigned subtraction cannot wrap.
    if (p.size() - at < 5) return std::nullopt;
    const std::size_t m = p[at + 4];
    if (m > kMaxInputBytes || p.size() - at - 5 < m) return std::nullopt;
    InputEntry e;
    e.seq = get16(p, at);
    e.estTick = get16(p, at + 2);
    e.bytes.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   p.begin() + static_cast<std::ptrdiff_t>(at + 5 + m));
    out.entries.push_back(std::move(e));
    at += 5 + m;
  }
  // Leftover bytes contradict the count or a length, so the whole payload is refused.
  if (at != p.size()) return std::nullopt;
  return out;
}

std::optional<SnapshotHeader> parseSnapshotHeader(std::span<const std::uint8_t> p) {
  if (p.size() <= 5 || p[0] != kFormat || p[1] > 3) return std::nullopt;
  SnapshotHeader h;
  h.flags = p[1];
  // Comes to 6, 8, 10 or 12 bytes. A payload of just that size passes with an empty body, which
  // onSnapshotPayload then counts as bad.
  std::size_t need = 6 + (h.delta() ? 2 : 0) + (h.hashed() ? 4 : 0);
  if (p.size() < need) return std::nullopt;
  h.tick = get16(p, 2);
  h.inputAck = get16(p, 4);
  std::size_t at = 6;
  if (h.delta()) {
    h.baseTick = get16(p, at);
    at += 2;
  }
  if (h.hashed()) {
    h.hash = get32(p, at);
    at += 4;
  }
  h.bodyOffset = at;
  return h;
}

void encodeSnapshot(std::uint16_t tick, std::uint16_t inputAck, std::optional<std::uint16_t> base,
                    std::optional<std::uint32_t> hash, std::span<const std::uint8_t> body,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  out.push_back(kFormat);
  out.push_back(static_cast<std::uint8_t>((base ? kFlagDelta : 0) | (hash ? kFlagHash : 0)));
  put16(out, tick);
  put16(out, inputAck);
  if (base) put16(out, *base);
  if (hash) put32(out, *hash);
  out.insert(out.end(), body.begin(), body.end());
}

// Writes the new length, a run count, then runs of offset, length and bytes. Bytes past the end of
// base count as different, so growth is sent in full; shrinking needs only the smaller length.
// Equal states give 3 bytes and no runs. On false, out may be partly written.
bool buildDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next,
                std::vector<std::uint8_t>& out) {
  const std::size_t p = base.size();
  const std::size_t l = next.size();
  if (l < 1 || l > kMaxPayload) return false;
  out.clear();
  put16(out, static_cast<std::uint16_t>(l));
  out.push_back(0);
  std::size_t runs = 0;
  auto differs = [&](std::size_t j) { return j >= p || base[j] != next[j]; };
  std::size_t i = 0;
  while (i < l) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    // Up to three equal bytes between two differences stay in one run.
    std::size_t last = i;
    // A new run costs 3 header bytes, so bridging 3 equal bytes costs no more: differences at 10
    // and 14 share a run, at 10 and 15 they do not.
    for (std::size_t j = i + 1; j < l && j - last <= 4; ++j) {
      if (differs(j)) last = j;
    }
    // A run length is one byte, so 300 changed bytes become runs of 255 and 45.
    for (std::size_t start = i; start <= last; start += 255) {
      const std::size_t k = std::min<std::size_t>(255, last + 1 - start);
      if (++runs > kMaxRuns) return false;
      put16(out, static_cast<std::uint16_t>(start));
      out.push_back(static_cast<std::uint8_t>(k));
      out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(start),
                 next.begin() + static_cast<std::ptrdiff_t>(start + k));
    }
    i = last + 1;
  }
  out[2] = static_cast<std::uint8_t>(runs);
  return true;
}

bool applyDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> payload,
                std::size_t offset, std::vector<std::uint8_t>& out) {
  if (offset > payload.size() || payload.size() - offset < 3) return false;
  const std::size_t l = get16(payload, offset);
  if (l == 0 || l > kMaxPayload) return false;
  const std::size_t r = payload[offset + 2];
  // Starts from the base, cut or zero-extended to the new length, for the runs to overwrite. out
  // must not share memory with base.
  out.assign(l, 0);
  std::copy_n(base.begin(), std::min(base.size(), l), out.begin());
  std::size_t at = offset + 3;
  for (std::size_t i = 0; i < r; ++i) {
    if (payload.size() - at < 3) return false;
    const std::size_t off = get16(payload, at);
    const std::size_t k = payload[at + 2];
    at += 3;
    // A run must lie within both the payload and the new state, or the copy would leave a buffer.
    if (payload.size() - at < k || off + k > l) return false;
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), k,
                out.begin() + static_cast<std::ptrdiff_t>(off));
    at += k;
  }
  return at == payload.size();
}

std::string toBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two '=', two give three and one: the byte 255
  // becomes /w==.
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts one spelling per byte sequence: /w== decodes to 255, while /x== is refused because its
// spare bits are not zero. Empty text gives an empty result, not none.
std::optional<std::vector<std::uint8_t>> fromBase64Strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool lastQuad = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the last two places of the last group; elsewhere it reaches
      // the table and fails, as does a character after it.
      if (c == '=' && lastQuad && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      const int d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0 || pad > 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    // Bits under the padding must be zero, as an encoder writes them.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace qv::games::rt
