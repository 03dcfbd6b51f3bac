/*
 * Checks three address rules with tables of accepted and refused URLs: which root playlists may be
 * opened, which host names count as loopback, and which resources belong to a root's origin. The
 * rules build on each other, since plain http is accepted for a root on a loopback host and
 * refused for other hosts. Most refused cases differ from an accepted one in a single part.
 */
#include <gtest/gtest.h>

#include "hls/hls_origin_rules.h"

namespace qv::hls {
namespace {

// ASSERT cannot be used in a function that returns a value, so a text that does not parse is
// reported by EXPECT and an empty HlsUri stands in for it, which keeps the empty optional from
// being dereferenced.
HlsUri uri(const char* text) {
  auto u = HlsUri::parseAbsolute(text);
  EXPECT_TRUE(u) << text;
  return u.value_or(HlsUri{});
}

// The path must be /streams/, one non-empty name, and a known file name: a/b has one level too
// many, a double slash leaves the name empty, and 3hr is no known window. A query, fragment or
// user name also refuses the URL.
TEST(HlsOriginRules, TheRootPlaylistMustNameAStreamAndAWindow) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example/streams/abc/stream_live.m3u8", true},
      {"https://cdn.example/streams/abc/stream_12hr.m3u8", true},
      {"https://cdn.example/streams/abc/stream_30min.m3u8", true},
      {"https://cdn.example/streams/abc/live.m3u8", true},
      {"https://cdn.example/streams/abc/live.m3u8?st=t1", false},
      {"https://cdn.example/streams/a/b/live.m3u8", false},
      {"https://cdn.example/streams/abc/archive.m3u8", false},
      {"https://cdn.example/streams/a/b/stream_live.m3u8", false},
      {"https://cdn.example/streams//stream_live.m3u8", false},
      {"https://cdn.example/streams/abc/stream_3hr.m3u8", false},
      {"https://cdn.example/live/abc/stream_1hr.m3u8", false},
      {"https://cdn.example/streams/stream_live.m3u8", false},
      {"https://cdn.example/streams/abc/stream_live.m3u8?token=1", false},
      {"https://cdn.example/streams/abc/stream_live.m3u8#x", false},
      {"https://u@cdn.example/streams/abc/stream_live.m3u8", false},
      {"http://cdn.example/streams/abc/stream_live.m3u8", false},
      {"http://127.0.0.5:9999/streams/abc/stream_live.m3u8", true},
      {"http://127.0.0.1a/streams/abc/stream_live.m3u8", false},
      {"http://127.a/streams/abc/stream_live.m3u8", false},
      {"http://localhost/streams/abc/stream_live.m3u8", true},
      {"http://[::1]:8080/streams/abc/stream_live.m3u8", true},
      {"ftp://cdn.example/streams/abc/stream_live.m3u8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hlsUrlAllowList(uri(c.url)), c.allowed) << c.url;
}

TEST(HlsOriginRules, LoopbackNames) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.", "127.9.9.9", "[::1]", "::1"})
    EXPECT_TRUE(isLoopbackHostName(h)) << h;
  for (const char* h : {"127.0.0.1.example", "127x", "128.0.0.1", "localhost.", "", "::2"})
    EXPECT_FALSE(isLoopbackHostName(h)) << h;
}

// Scheme and host compare without regard to case, and a missing port equals the scheme's default,
// so :443 matches here. User info or a fragment refuses a candidate even when its origin is the
// same.
TEST(HlsOriginRules, ResourcesStayOnTheRootsSchemeHostAndPort) {
  const HlsUri root = uri("https://cdn.example/streams/abc/stream_live.m3u8");
  struct Case {
    const char* candidate;
    bool same;
  };
  const Case cases[] = {
      {"https://cdn.example/keys/k1", true}, {"HTTPS://CDN.Example/seg.ts?x=1", true},
      {"https://cdn.example:443/a", true},   {"https://cdn.example:8443/a", false},
      {"http://cdn.example/a", false},       {"https://other.example/a", false},
      {"https://user@cdn.example/a", false}, {"https://cdn.example/a#frag", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isSameOrigin(root, uri(c.candidate)), c.same) << c.candidate;
  const HlsUri local = uri("http://127.0.0.1:8080/streams/abc/stream_live.m3u8");
  EXPECT_TRUE(isSameOrigin(local, uri("http://127.0.0.1:8080/keys/k")));
  EXPECT_FALSE(isSameOrigin(local, uri("http://127.0.0.1:8081/keys/k")));
}

}  // namespace
}  // namespace qv::hls
