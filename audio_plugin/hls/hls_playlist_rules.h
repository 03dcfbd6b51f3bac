#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hls/hls_uri.h"

namespace qv::hls {

using Iv = std::array<uint8_t, 16>;

// Absolute key URIs that passed the key rule; grows for a session.
using KeyUriSet = std::set<std::string>;
struct InitSegmentKey {
  std::string keyUri;  // absolute
  Iv iv{};
};
// Encrypted init segments by absolute URI.
using InitSegmentMap = std::map<std::string, InitSegmentKey>;
struct InitSegmentEntry {
  std::string mapUri;  // as written
  std::string keyUri;  // as written
  Iv iv{};
};

inline constexpr size_t kMaxChildren = 32;
inline constexpr size_t kMaxPlaylists = 32;
inline constexpr int kMaxDepth = 4;

// The value of an attribute in a tag's attribute list (quotes removed),
// empty when absent or when a quoted value is not closed.
std::string findAttribute(std::string_view attributes, std::string_view name);

// Every key line is METHOD=NONE, or AES-128 with an "identity" (or no)
// KEYFORMAT and a URI on the root's origin under "/keys/"; accepted key
// URIs are added to keys. Also refuses texts of 6 bytes or less, over
// 1 MiB, or without "#EXTM3U".
bool validatePlaylistKeys(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                          KeyUriSet& keys);
// The variant and audio-rendition playlists a playlist names (at most 32,
// all on the root's origin).
bool listChildPlaylists(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                        std::vector<HlsUri>* out);
// Moves every AES-128 key line out of the way of the #EXT-X-MAP lines it
// would cover, so that nothing but the media segments stays encrypted for
// the player; entries say which init segment is encrypted with which key
// and IV (explicit, else media sequence + segments before the MAP line).
bool separateInitSegments(std::string_view text, std::string& out,
                          std::vector<InitSegmentEntry>& entries);
// separateInitSegments, then registers each encrypted init segment (map and
// key on the root's origin, the key under "/keys/").
bool rewritePlaylist(std::string_view text, const HlsUri& playlist, const HlsUri& root,
                     std::string& out, InitSegmentMap& initSegments);
// The sum of the #EXTINF durations; values that are not finite or are
// negative do not count.
double sumSegmentDurations(std::string_view text);
// AES-128-CBC with PKCS #7 padding; false for a key that is not 16 bytes, a
// ciphertext that is empty, not a multiple of 16 or over 0x7FFFFFF0 bytes,
// and for bad padding.
bool decryptAes128Cbc(std::span<const uint8_t> ciphertext, std::span<const uint8_t> key,
                      const Iv& iv, std::vector<uint8_t>& out);
// An IV attribute: "0x" or "0X" and hexadecimal digits, 3 to 34 characters,
// read as a big-endian number.
bool parseIvText(std::string_view text, Iv& iv);
// The IV of a segment without an explicit one: its media sequence number as
// a 128-bit big-endian value.
Iv sequenceIv(uint64_t sequence);

}  // namespace qv::hls
