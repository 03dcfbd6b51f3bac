/*
 * Turns playlist text into what the client fetches: a media playlist into a list of segments, a
 * master playlist into the one audio playlist to follow. Both functions make a single pass over
 * the trimmed lines, and tags only change local state until a line without "#" (a URI) uses it.
 * Key, IV and MAP state stays in force for later segments, while a duration or byte range serves
 * one segment. References are resolved against the playlist's own URI, so the results are
 * absolute.
 */
#include "hls/hls_media_playlist.h"

#include "hls/hls_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

namespace qv::hls {

namespace {

using text::afterColon;
using text::startsWith;
using text::trim;

template <typename T>
bool number(std::string_view s, T& out) {
  return text::leadingNumber(s, out);
}

// Lines split at carriage returns and line feeds, trimmed.
template <typename F>
void forEachTrimmedLine(std::string_view t, F&& f) {
  text::forEachLine(t, [&](std::string_view line) { f(trim(line)); });
}

// "<length>[@<offset>]"; a missing offset continues after the previous range.
std::optional<ByteRange> byteRange(std::string_view text, std::optional<uint64_t> follows) {
  // "500@1000" gives length 500 at offset 1000. A bare "500" needs the end of an earlier range:
  // with 1500 it covers 1500 to 1999, and without one it is refused.
  ByteRange r;
  const size_t at = text.find('@');
  if (!number(text.substr(0, at), r.length) || r.length == 0) return std::nullopt;
  if (at != std::string_view::npos) {
    if (!number(text.substr(at + 1), r.offset)) return std::nullopt;
  } else if (follows) {
    r.offset = *follows;
  } else {
    return std::nullopt;
  }
  return r;
}

bool audioCodecs(const std::string& codecs) {
  // Without a codec list a variant can't be shown to be audio only, so it is refused.
  if (codecs.empty()) return false;
  size_t start = 0;
  // The bound includes the size itself, so the empty piece after a trailing comma is looked at
  // too, and refused.
  while (start <= codecs.size()) {
    const size_t comma = codecs.find(',', start);
    std::string_view c = trim(std::string_view(codecs).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!(startsWith(c, "mp4a") || startsWith(c, "ac-3") || startsWith(c, "ec-3") ||
          startsWith(c, "opus") || startsWith(c, "fLaC") || startsWith(c, "mp3")))
      return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::optional<MediaPlaylist> parseMediaPlaylist(std::string_view text, const HlsUri& playlist) {
  if (text.find("#EXTM3U") == std::string_view::npos) return std::nullopt;
  if (text.find("#EXTINF") == std::string_view::npos &&
      text.find("#EXT-X-TARGETDURATION") == std::string_view::npos)
    return std::nullopt;
  MediaPlaylist p;
  p.windowSeconds = sumSegmentDurations(text);
  double duration = 0.0;
  std::optional<std::string> keyUri;
  bool keyHasIv = false;
  Iv keyIv{};
  bool unsupported = false;
  std::optional<std::string> mapUri;
  std::optional<ByteRange> mapRange;
  std::map<std::string, uint64_t> rangeEnds;  // where the last range of a URI ended
  bool sequenceSeen = false;
  uint64_t sequence = 0;
  bool pendingRange = false;
  std::string pendingRangeText;
  forEachTrimmedLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (startsWith(line, "#EXT-X-TARGETDURATION:")) {
      double t = 0;
      if (number(afterColon(line), t) && std::isfinite(t) && t > 0) p.targetDuration = t;
    } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      uint64_t s = 0;
      if (number(afterColon(line), s)) {
        p.mediaSequence = s;
        // Only a tag before the first URI sets the numbering; after that the segments count on by
        // one.
        if (!sequenceSeen) sequence = s;
      }
    } else if (startsWith(line, "#EXT-X-ENDLIST")) {
      p.endList = true;
    } else if (startsWith(line, "#EXTINF:")) {
      double d = 0;
      duration = number(afterColon(line), d) && std::isfinite(d) && d >= 0 ? d : 0.0;
    } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
      pendingRange = true;
      // Kept as text because a missing offset depends on the segment's URI, which comes on a later
      // line.
      pendingRangeText = std::string(afterColon(line));
    } else if (startsWith(line, "#EXT-X-KEY:")) {
      const std::string_view a = afterColon(line);
      const std::string method = findAttribute(a, "METHOD");
      // Each KEY line replaces the whole key state, so no URI or IV of an earlier key carries
      // over. METHOD=NONE leaves it cleared.
      keyUri.reset();
      unsupported = false;
      keyHasIv = false;
      if (method == "AES-128") {
        const auto k = resolveReference(playlist, findAttribute(a, "URI"));
        if (k) keyUri = k->toString();
        const std::string iv = findAttribute(a, "IV");
        if (!iv.empty()) keyHasIv = parseIvText(iv, keyIv);
        // An AES-128 key with an unusable URI or IV marks its segments as unsupported, so they
        // don't pass as unencrypted or get the sequence IV.
        if (!k || (!iv.empty() && !keyHasIv)) unsupported = true;
      } else if (method != "NONE") {
        unsupported = true;
      }
    } else if (startsWith(line, "#EXT-X-MAP:")) {
      const std::string_view a = afterColon(line);
      const auto m = resolveReference(playlist, findAttribute(a, "URI"));
      mapUri.reset();
      mapRange.reset();
      if (m) mapUri = m->toString();
      const std::string r = findAttribute(a, "BYTERANGE");
      if (!r.empty()) {
        // A MAP range without an offset starts at byte 0. An unreadable range drops the MAP
        // altogether instead of fetching the whole resource.
        mapRange = byteRange(r, uint64_t{0});
        if (!mapRange) mapUri.reset();
      }
    } else if (line.front() != '#') {
      sequenceSeen = true;
      MediaSegment s;
      s.sequence = sequence++;
      s.duration = duration;
      // Reset so that a URI without its own #EXTINF gets 0, not the previous duration.
      duration = 0.0;
      const auto u = resolveReference(playlist, line);
      if (u) s.uri = u->toString();
      bool rangeRefused = false;
      if (pendingRange) {
        // Ends are kept per URI. After "1000@0", a bare "500" on the same URI starts at 1000 and
        // moves the end to 1500; on another URI it has nothing to follow and is refused.
        const auto end = rangeEnds.find(s.uri);
        s.range = byteRange(pendingRangeText, end == rangeEnds.end()
                                                  ? std::optional<uint64_t>()
                                                  : std::optional<uint64_t>(end->second));
        if (s.range) rangeEnds[s.uri] = s.range->offset + s.range->length;
        rangeRefused = !s.range;
        pendingRange = false;
      }
      s.keyUri = keyUri;
      // Without an IV attribute the IV comes from the segment's own sequence number, so it differs
      // from segment to segment under one key.
      s.iv = keyHasIv ? keyIv : sequenceIv(s.sequence);
      // A segment with a bad URI or range is flagged but still listed, which keeps the sequence
      // numbers of those after it right.
      s.unsupportedKey = unsupported || s.uri.empty() || rangeRefused;
      s.mapUri = mapUri;
      s.mapRange = mapRange;
      p.segments.push_back(std::move(s));
    }
  });
  return p;
}

std::optional<HlsUri> chooseAudioPlaylist(std::string_view text, const HlsUri& playlist) {
  std::optional<HlsUri> defaultRendition, firstRendition, audioVariant;
  bool variantPending = false;
  std::string variantCodecs;
  forEachTrimmedLine(text, [&](std::string_view line) {
    if (startsWith(line, "#EXT-X-MEDIA:")) {
      const std::string_view a = afterColon(line);
      const std::string uri = findAttribute(a, "URI");
      if (findAttribute(a, "TYPE") != "AUDIO" || uri.empty()) return;
      const auto u = resolveReference(playlist, uri);
      if (!u) return;
      if (!firstRendition) firstRendition = u;
      if (!defaultRendition && findAttribute(a, "DEFAULT") == "YES") defaultRendition = u;
    } else if (startsWith(line, "#EXT-X-STREAM-INF:")) {
      variantPending = true;
      variantCodecs = findAttribute(afterColon(line), "CODECS");
    } else if (!line.empty() && line.front() != '#') {
      // If the reference doesn't resolve, audioVariant stays empty and the next audio variant gets
      // its chance.
      if (variantPending && !audioVariant && audioCodecs(variantCodecs))
        audioVariant = resolveReference(playlist, line);
      variantPending = false;
    }
  });
  // Decided only after the last line, because the default rendition may follow other renditions
  // and variants.
  if (defaultRendition) return defaultRendition;
  if (firstRendition) return firstRendition;
  return audioVariant;
}

}  // namespace qv::hls
