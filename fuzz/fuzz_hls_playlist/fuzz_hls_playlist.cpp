// Playlist text from a server through every text rule of the HLS client:
// the key rule, the child listing, the init-segment separation and rewrite,
// the window sum, the media-playlist parser and the audio choice; and the
// first line as a reference resolved against the root.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hls/hls_media_playlist.h"
#include "hls/hls_origin_rules.h"
#include "hls/hls_playlist_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::hls;
  static const HlsUri root = *HlsUri::parseAbsolute("https://cdn.example/streams/abc/stream_live.m3u8");
  static const HlsUri child = *HlsUri::parseAbsolute("https://cdn.example/streams/abc/audio/a.m3u8");
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  KeyUriSet keys;
  validatePlaylistKeys(text, child, root, keys);
  for (const std::string& k : keys) {
    const auto u = HlsUri::parseAbsolute(k);
    if (!u || !isSameOrigin(root, *u) || u->path.rfind("/keys/", 0) != 0) std::abort();
  }
  std::vector<HlsUri> children;
  if (listChildPlaylists(text, root, root, &children) && children.size() > kMaxChildren) std::abort();
  std::string out;
  InitSegmentMap map;
  rewritePlaylist(text, child, root, out, map);
  const double window = sumSegmentDurations(text);
  if (!std::isfinite(window) || window < 0) std::abort();
  if (const auto p = parseMediaPlaylist(text, child)) {
    for (const MediaSegment& s : p->segments)
      if (!std::isfinite(s.duration) || s.duration < 0) std::abort();
  }
  chooseAudioPlaylist(text, root);
  const size_t eol = text.find('\n');
  if (const auto r = resolveReference(root, text.substr(0, eol))) (void)r->toString();
  return 0;
}
