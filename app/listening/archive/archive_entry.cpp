/*
 * Turns the bytes of a listing into ArchiveEntry values. The bytes are first repaired to valid
 * UTF-8 and parsed as bounded JSON, then each object of the array is read key by key through text
 * and number. A wrong kind of value under a checked key throws and ends the whole listing, while
 * an element that is not an object is skipped.
 */
#include "listening/archive/archive_entry.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/bounded_json.h"
#include "listening/archive/archive_values.h"

namespace qv::listening {

namespace {

using nlohmann::json;

// Replaces malformed UTF-8 sequences by U+FFFD, so one damaged name cannot
// hide the whole archive.
std::string sanitizeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length of the sequence; a stray continuation byte such as 0x80 gives
    // 0 and fails at once.
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    bool ok = len > 0 && i + len <= in.size();
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point for each length, indexed by length: C0 80 decodes to 0, which is below
    // 0x80, so it is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so a valid character right after a broken lead byte is still read.
      ++i;
    }
  }
  return out;
}

// A missing key never throws; mustBeText decides whether a present value of another kind, null
// included, throws or counts as missing.
std::optional<std::string> text(const json& entry, const char* key, bool mustBeText) {
  const auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (mustBeText) throw ArchiveStateError(std::string("Invalid native archive entry: ") + key);
  return std::nullopt;
}

std::optional<int64_t> number(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The bound stays below 2^63, about 9.22e18, because casting a larger double to int64_t is
    // undefined. 12.9 becomes 12.
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) return static_cast<int64_t>(std::trunc(v));
  }
  throw ArchiveStateError(std::string("Invalid native archive entry: ") + key);
}

}  // namespace

int64_t ArchiveEntry::durationMs() const {
  if (sampleRate <= 0) return 0;
  // Rounds to the nearest millisecond: 72000 samples at 48000 give 1500.
  return std::llround(static_cast<double>(durableSamples) * 1000.0 /
                      static_cast<double>(sampleRate));
}

std::vector<ArchiveEntry> parseArchiveListing(std::string_view bytes) {
  const auto parsed = app::parseJsonBounded(sanitizeUtf8(bytes));
  if (!parsed || !parsed->is_array()) throw ArchiveFormatError("Invalid native archive list");
  std::vector<ArchiveEntry> entries;
  for (const json& e : *parsed) {
    if (!e.is_object()) continue;
    ArchiveEntry entry;
    entry.recordingId = text(e, "recordingId", true);
    const auto id = text(e, "id", true);
    entry.id = entry.recordingId ? *entry.recordingId : id.value_or("");
    entry.roomId = text(e, "roomId", true);
    entry.peerName = text(e, "peerName", true);
    entry.dateFolder = text(e, "dateFolder", false);
    entry.sessionId = text(e, "sessionId", false);
    entry.peerId = text(e, "peerId", false);
    entry.durableSamples = number(e, "durableOffsetPerChannel").value_or(0);
    entry.sampleRate = number(e, "sampleRate").value_or(48000);
    entry.startedAtMs = number(e, "startedAtMs").value_or(0);
    // Read only for the check: a value that is not a number throws, a missing key passes.
    number(e, "byteLength");
    number(e, "channelCount");
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qv::listening
