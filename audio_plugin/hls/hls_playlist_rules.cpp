/*
 * Checks playlists and rewrites them by text, and supplies the IV, attribute and decryption
 * helpers around that. validatePlaylistKeys and listChildPlaylists walk the lines and accept only
 * references on the root's origin, with keys under "/keys/". rewritePlaylist has
 * separateInitSegments move encrypted init segments out from under their key line, then records
 * the key and IV for each by absolute URI. decryptAes128Cbc takes a key and an IV of that kind.
 * When a function returns false, its output may be partly filled and must not be used.
 */
#include "hls/hls_playlist_rules.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

#include "hls/hls_origin_rules.h"
#include "hls/hls_text.h"

namespace qv::hls {

namespace {

using text::afterColon;
using text::forEachLine;
using text::startsWith;
using text::trim;

// The cipher interface takes lengths as int; this bound, a multiple of 16, keeps the cast below
// from overflowing.
constexpr size_t kMaxCiphertext = 0x7FFFFFF0u;

bool textAcceptable(std::string_view text) {
  return text.size() > 6 && text.size() <= kPlaylistLimit &&
         text.find("#EXTM3U") != std::string_view::npos;
}

// A reference of a playlist, resolved and kept on the root's origin.
std::optional<HlsUri> resolveOnOrigin(const HlsUri& playlist, const HlsUri& root,
                                      std::string_view reference) {
  if (reference.empty() || !isValidUtf8(reference)) return std::nullopt;
  auto target = resolveReference(playlist, reference);
  if (!target || !isSameOrigin(root, *target)) return std::nullopt;
  return target;
}

std::optional<HlsUri> resolveKey(const HlsUri& playlist, const HlsUri& root,
                                 std::string_view reference) {
  auto key = resolveOnOrigin(playlist, root, reference);
  // The path is tested after resolving, so a relative reference is judged by where it leads and
  // not by how it is written.
  if (!key || !startsWith(key->path, "/keys/")) return std::nullopt;
  return key;
}

uint64_t sequenceNumber(std::string_view s) {
  uint64_t v = 0;
  text::leadingNumber(s, v);
  return v;
}

}  // namespace

// Accepts "0x" and 1 to 32 digits, which is at most 16 bytes. The IV is overwritten even when a
// bad digit makes this return false.
bool parseIvText(std::string_view text, Iv& iv) {
  if (text.size() < 3 || text.size() > 34 || !(startsWith(text, "0x") || startsWith(text, "0X")))
    return false;
  const std::string_view digits = text.substr(2);
  iv.fill(0);
  // Big-endian: the last digit is the low half of the last byte.
  for (size_t k = 0; k < digits.size(); ++k) {
    // Read from the end, so a short value is padded with zeros in front: "0x1A2" gives 0xA2 in
    // byte 15 and 0x01 in byte 14.
    const char c = digits[digits.size() - 1 - k];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const uint8_t v =
        static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                 ? c - '0'
                                 : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    iv[15 - k / 2] |= static_cast<uint8_t>(k % 2 ? v << 4 : v);
  }
  return true;
}

// Puts the number big-endian into the last 8 bytes and leaves the first 8 zero: 258 gives 1 in
// byte 14 and 2 in byte 15.
Iv sequenceIv(uint64_t sequence) {
  Iv iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
  return iv;
}

// Walks the name=value pairs in order and returns the first match without its quotes. Names must
// match exactly, case included. A missing attribute, an empty one and an unclosed quote all give
// an empty string, so callers can't tell them apart.
std::string findAttribute(std::string_view list, std::string_view name) {
  size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && (list[pos] == ',' || list[pos] == ' ')) ++pos;
    const size_t eq = list.find('=', pos);
    if (eq == std::string_view::npos) return {};
    const std::string_view key = list.substr(pos, eq - pos);
    std::string_view value;
    // A quoted value runs to its closing quote, so commas inside it, as in CODECS="a,b", don't
    // split it.
    if (eq + 1 < list.size() && list[eq + 1] == '"') {
      const size_t close = list.find('"', eq + 2);
      if (close == std::string_view::npos) return {};
      value = list.substr(eq + 2, close - eq - 2);
      pos = close + 1;
    } else {
      const size_t comma = list.find(',', eq + 1);
      value = list.substr(
          eq + 1, comma == std::string_view::npos ? std::string_view::npos : comma - eq - 1);
      pos = comma == std::string_view::npos ? list.size() : comma + 1;
    }
    if (key == name) return std::string(value);
  }
  return {};
}

bool validatePlaylistKeys(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                          KeyUriSet& keys) {
  if (!textAcceptable(text)) return false;
  bool ok = true;
  forEachLine(text, [&](std::string_view line) {
    // The callback can't stop the walk, so the lines after a failure are passed over here.
    if (!ok) return;
    // 19 characters are the length of "#EXT-X-SESSION-KEY:", the longer of the two tags, so the
    // tags are matched in any case without copying the whole line.
    std::string upper(line.substr(0, 19));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!startsWith(upper, "#EXT-X-KEY:") && !startsWith(upper, "#EXT-X-SESSION-KEY:")) return;
    const std::string_view attributes = afterColon(line);
    const std::string method = findAttribute(attributes, "METHOD");
    if (method == "NONE") return;
    const std::string format = findAttribute(attributes, "KEYFORMAT");
    const std::string uri = findAttribute(attributes, "URI");
    // One unusable key refuses the whole playlist. A missing KEYFORMAT counts as "identity".
    if (method != "AES-128" || !(format.empty() || format == "identity") || uri.empty()) {
      ok = false;
      return;
    }
    const auto key = resolveKey(playlist, root, uri);
    if (!key) {
      ok = false;
      return;
    }
    // Stored in resolved form, so a relative and an absolute reference to the same key agree. Keys
    // found before a failure stay in the set.
    keys.insert(key->toString());
  });
  return ok;
}

bool listChildPlaylists(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                        std::vector<HlsUri>* out) {
  if (!textAcceptable(text) || out == nullptr) return false;
  bool ok = true;
  bool variantPending = false;
  auto add = [&](std::string_view reference) {
    const auto child = resolveOnOrigin(playlist, root, reference);
    // The list isn't cleared first, so children the caller already holds count towards
    // kMaxChildren.
    if (!child || out->size() >= kMaxChildren) {
      ok = false;
      return;
    }
    out->push_back(*child);
  };
  forEachLine(text, [&](std::string_view raw) {
    if (!ok) return;
    std::string_view line = raw;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (startsWith(line, "#EXT-X-STREAM-INF:")) {
      variantPending = true;
    } else if (startsWith(line, "#EXT-X-MEDIA:")) {
      const std::string_view attributes = afterColon(line);
      const std::string uri = findAttribute(attributes, "URI");
      if (findAttribute(attributes, "TYPE") == "AUDIO" && !uri.empty()) add(uri);
    } else if (!line.empty() && line.front() != '#') {
      // A URI counts only after a STREAM-INF line. The segments of a media playlist are therefore
      // no children, and such a text returns true with nothing added.
      if (variantPending) add(line);
      variantPending = false;
    }
  });
  return ok;
}

// Copies the text line by line and moves each MAP line that stands under an AES-128 key. Straight
// after the key, the MAP goes in front of the KEY line; once segments have followed, it is wrapped
// in METHOD=NONE and a repeat of the key. Each moved MAP yields an entry with its key URI and IV,
// as the new text no longer ties the two together.
bool separateInitSegments(std::string_view text, std::string& out,
                          std::vector<InitSegmentEntry>& entries) {
  out.clear();
  out.reserve(text.size() + 256);
  entries.clear();
  uint64_t mediaSequence = 0;
  uint64_t segments = 0;
  struct CurrentKey {
    bool active = false;
    std::string line, uri;
    bool hasIv = false;
    Iv iv{};
    // Byte offset in out where this KEY line begins.
    size_t insertAt = 0;
    uint64_t segmentsAtKey = 0;
  } key;
  struct Waiting {
    size_t entry;
    uint64_t segments;
  };
  // Entries whose IV follows from a sequence number, each with the number of segments before its
  // MAP.
  std::vector<Waiting> waiting;

  size_t start = 0;
  bool failed = false;
  while (!failed) {
    const size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    const std::string_view raw = text.substr(start, last ? std::string_view::npos : end - start);
    const std::string_view line = trim(raw);
    bool write = true;
    if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      mediaSequence = sequenceNumber(afterColon(line));
    } else if (startsWith(line, "#EXT-X-KEY:")) {
      const std::string_view attributes = afterColon(line);
      if (findAttribute(attributes, "METHOD") == "AES-128") {
        // A fresh value, so the IV of an earlier key can't leak into this one.
        key = CurrentKey{};
        key.active = true;
        key.line = std::string(line);
        key.uri = findAttribute(attributes, "URI");
        if (key.uri.empty()) return false;
        const std::string iv = findAttribute(attributes, "IV");
        if (!iv.empty()) {
          if (!parseIvText(iv, key.iv)) return false;
          key.hasIv = true;
        }
        // Taken before the KEY line is appended further down, so it points at the line's start.
        key.insertAt = out.size();
        key.segmentsAtKey = segments;
      } else {
        // Under no key, or under another method, MAP lines stay where they are.
        key.active = false;
      }
    } else if (startsWith(line, "#EXT-X-MAP:") && key.active) {
      InitSegmentEntry entry;
      entry.mapUri = findAttribute(afterColon(line), "URI");
      if (entry.mapUri.empty()) return false;
      entry.keyUri = key.uri;
      // Without an explicit IV the entry has to wait, because the MEDIA-SEQUENCE tag may still
      // come or change.
      if (key.hasIv)
        entry.iv = key.iv;
      else
        waiting.push_back({entries.size(), segments});
      entries.push_back(std::move(entry));
      const std::string mapLine = std::string(line) + "\n";
      // Equal counts mean that no URI line has come since the key. With 3 segments before the key
      // and 5 now, two depend on it, so the key can't simply be put after the MAP.
      if (segments == key.segmentsAtKey) {
        // Nothing stands under the key yet: the MAP goes before it.
        out.insert(key.insertAt, mapLine);
        // Moves past the inserted line, so a second MAP lands after the first and still before the
        // key.
        key.insertAt += mapLine.size();
      } else {
        // The key is repeated as it was read, so the segments after the MAP are still decrypted as
        // before.
        out += "#EXT-X-KEY:METHOD=NONE\n" + mapLine + key.line + "\n";
      }
      // The MAP is already placed; copying it as well would leave it under the key.
      write = false;
    } else if (!line.empty() && line.front() != '#') {
      ++segments;
    }
    if (write) {
      // The raw line is copied, not the trimmed one, so untouched lines keep their spaces and
      // carriage returns.
      out.append(raw);
      if (!last) out += '\n';
    }
    if (last) break;
    start = end + 1;
  }
  // A MAP takes the number of the segment after it: with MEDIA-SEQUENCE 100 and 2 segments before
  // it, the IV is that of 102.
  for (const Waiting& w : waiting) entries[w.entry].iv = sequenceIv(mediaSequence + w.segments);
  if (entries.empty()) out.assign(text);
  return true;
}

bool rewritePlaylist(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                     std::string& out, InitSegmentMap& initSegments) {
  std::vector<InitSegmentEntry> entries;
  if (!separateInitSegments(text, out, entries)) return false;
  for (const InitSegmentEntry& e : entries) {
    const auto map = resolveOnOrigin(playlist, root, e.mapUri);
    const auto key = resolveKey(playlist, root, e.keyUri);
    if (!map || !key) return false;
    // If an init segment URI occurs twice, the later key and IV replace the earlier ones. Entries
    // already in the map from other calls remain.
    initSegments[map->toString()] = InitSegmentKey{key->toString(), e.iv};
  }
  return true;
}

// Adds up the #EXTINF values wherever the tag stands, without splitting lines. Negative,
// unreadable or out-of-range values add nothing, and a sum that overflows gives 0.
double sumSegmentDurations(std::string_view text) {
  double sum = 0.0;
  constexpr std::string_view kTag = "#EXTINF:";
  for (size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    size_t p = at + kTag.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    // A plain decimal number: no "nan", "inf" or hexadecimal forms.
    size_t q = p;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    while (q < text.size() && (std::isdigit(static_cast<unsigned char>(text[q])) || text[q] == '.'))
      ++q;
    // The exponent is taken only when a digit follows: "6e1" counts as 60, but "6e" as 6.
    if (q < text.size() && (text[q] == 'e' || text[q] == 'E')) {
      size_t r = q + 1;
      if (r < text.size() && (text[r] == '+' || text[r] == '-')) ++r;
      if (r < text.size() && std::isdigit(static_cast<unsigned char>(text[r]))) {
        while (r < text.size() && std::isdigit(static_cast<unsigned char>(text[r]))) ++r;
        q = r;
      }
    }
    double value = 0.0;
    const char* first = text.data() + p;
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over.
    if (first != text.data() + q && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, text.data() + q, value);
    if (ec == std::errc() && ptr != first && std::isfinite(value) && value >= 0.0) sum += value;
  }
  return std::isfinite(sum) ? sum : 0.0;
}

// Decrypts whole 16-byte blocks and strips the padding. The ciphertext must not lie in out itself,
// since out is resized before the input is read.
bool decryptAes128Cbc(std::span<const uint8_t> ciphertext, std::span<const uint8_t> key,
                      const Iv& iv, std::vector<uint8_t>& out) {
  if (key.size() != kKeyLength || ciphertext.empty() || ciphertext.size() % 16 != 0 ||
      ciphertext.size() > kMaxCiphertext)
    return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
    return false;
  // Room for a block beyond the input, as the cipher interface asks.
  out.resize(ciphertext.size() + 16);
  int written = 0;
  int tail = 0;
  // The final call checks the padding, so a wrong key or damaged data usually fails here; out is
  // then emptied so that no half-decrypted bytes remain.
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    out.clear();
    return false;
  }
  // Cuts off the spare block and the padding: 32 bytes of input with 6 of padding leave 26.
  out.resize(static_cast<size_t>(written + tail));
  return true;
}

}  // namespace qv::hls
