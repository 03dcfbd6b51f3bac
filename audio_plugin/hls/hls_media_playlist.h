#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hls/hls_playlist_rules.h"
#include "hls/hls_uri.h"

namespace qv::hls {

struct ByteRange {
  uint64_t length = 0;
  uint64_t offset = 0;
};

// One media segment as the scheduler fetches it.
struct MediaSegment {
  uint64_t sequence = 0;
  double duration = 0.0;  // finite and not negative
  std::string uri;        // absolute
  std::optional<ByteRange> range;
  // The AES-128 key the segment is encrypted with (absolute URI) and its IV.
  std::optional<std::string> keyUri;
  Iv iv{};
  // A key method the client cannot decrypt (SAMPLE-AES, ...): skipped.
  bool unsupportedKey = false;
  std::optional<std::string> mapUri;  // absolute
  std::optional<ByteRange> mapRange;
};

struct MediaPlaylist {
  double targetDuration = 0.0;
  uint64_t mediaSequence = 0;
  bool endList = false;
  std::vector<MediaSegment> segments;
  double windowSeconds = 0.0;  // sumSegmentDurations
};

// A media playlist (one with #EXTINF or #EXT-X-TARGETDURATION) read against
// its own absolute URI; nullopt for a master playlist or garbage.
std::optional<MediaPlaylist> parseMediaPlaylist(std::string_view text, const HlsUri& playlist);

// The audio of a master playlist: the default audio rendition with a URI
// (else the first one), else the first variant whose codecs are all audio.
// Never a video variant.
std::optional<HlsUri> chooseAudioPlaylist(std::string_view text, const HlsUri& playlist);

}  // namespace qv::hls
