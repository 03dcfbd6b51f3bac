#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "hls/hls_uri.h"

namespace qv::hls {

inline constexpr size_t kPlaylistLimit = 1048576;
inline constexpr size_t kInitSegmentLimit = 4194304;
inline constexpr size_t kKeyLength = 16;

// The window names a root playlist path may end with, in the order tried;
// the last is the session's live playlist, which the application's
// listening plays for its default window.
inline constexpr std::array<std::string_view, 10> kWindowNames{
    "/stream_live.m3u8", "/stream_30min.m3u8", "/stream_1hr.m3u8", "/stream_2hr.m3u8",
    "/stream_4hr.m3u8",  "/stream_6hr.m3u8",   "/stream_8hr.m3u8", "/stream_10hr.m3u8",
    "/stream_12hr.m3u8", "/live.m3u8"};

// "localhost", "127.0.0.1", "[::1]", "::1" or "127." followed by digits and dots.
bool isLoopbackHostName(std::string_view host);
// The root playlist the application names: https (or http to loopback),
// no user information, query or fragment, and a path
// "/streams/<one segment>/<window name>".
bool hlsUrlAllowList(const HlsUri& uri);
// A resource of the session: https (or http to loopback), no user
// information or fragment, and the root's scheme, host (ignoring case) and
// effective port.
bool isSameOrigin(const HlsUri& root, const HlsUri& candidate);

}  // namespace qv::hls
