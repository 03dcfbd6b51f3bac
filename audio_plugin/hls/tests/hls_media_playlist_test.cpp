/*
 * Feeds playlist texts to the media playlist parser and to the choice of an audio playlist, then
 * compares the results field by field. One long playlist shows how tags accumulate state: key and
 * map stay in force for later segments, while a byte range belongs to the next segment alone.
 * References in the texts are relative, so the expected URIs also prove resolution against the
 * playlist's own address.
 */
#include <gtest/gtest.h>

#include "hls/hls_media_playlist.h"

namespace qv::hls {
namespace {

const HlsUri kPlaylist = *HlsUri::parseAbsolute("https://cdn.example/streams/abc/audio/live.m3u8");

// Numbering starts at the media sequence 40 and grows by one per segment, so the six segments are
// 40 to 45. The one with a nan duration keeps its place and number but counts 0 seconds.
TEST(HlsMediaPlaylist, SegmentsCarryTheirSequenceKeyIvMapAndRange) {
  const auto p = parseMediaPlaylist(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:40\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXTINF:2.0,\nseg40.m4s\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\"\n"
      "#EXTINF:nan,\nseg41.m4s\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\",IV=0x2A\n"
      "#EXT-X-BYTERANGE:1000@0\n#EXTINF:2,\nall.m4s\n"
      "#EXT-X-BYTERANGE:500\n#EXTINF:2,\nall.m4s\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/keys/k2\"\n#EXTINF:2,\nseg44.m4s\n"
      "#EXT-X-KEY:METHOD=NONE\n#EXT-X-BYTERANGE:5\n#EXTINF:2,\nfresh.m4s\n"
      "#EXT-X-ENDLIST\n",
      kPlaylist);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->targetDuration, 2.0);
  EXPECT_TRUE(p->endList);
  EXPECT_DOUBLE_EQ(p->windowSeconds, 10.0);  // the nan does not count
  ASSERT_EQ(p->segments.size(), 6u);
  const auto& s = p->segments;
  EXPECT_EQ(s[0].sequence, 40u);
  EXPECT_EQ(s[0].uri, "https://cdn.example/streams/abc/audio/seg40.m4s");
  EXPECT_FALSE(s[0].keyUri);
  EXPECT_EQ(s[0].mapUri, "https://cdn.example/streams/abc/audio/init.mp4");
  EXPECT_EQ(s[0].mapRange->length, 720u);
  EXPECT_EQ(s[1].duration, 0.0);
  EXPECT_EQ(s[1].keyUri, "https://cdn.example/keys/k1");
  // A key without an IV attribute takes its IV from the segment's sequence number.
  EXPECT_EQ(s[1].iv, sequenceIv(41));
  Iv iv{};
  iv[15] = 0x2A;
  EXPECT_EQ(s[2].iv, iv);
  EXPECT_EQ(s[2].range->offset, 0u);
  EXPECT_EQ(s[3].range->offset, 1000u);  // continues the previous range
  EXPECT_EQ(s[3].range->length, 500u);
  EXPECT_TRUE(s[4].unsupportedKey);
  EXPECT_FALSE(s[5].keyUri);
  // METHOD=NONE has cleared the key, yet the flag is set: it marks a segment that cannot be used,
  // not just a key method that is unknown.
  EXPECT_TRUE(s[5].unsupportedKey);  // a range without offset and no earlier range
  EXPECT_EQ(s[5].sequence, 45u);
}

TEST(HlsMediaPlaylist, AMasterIsNoMediaPlaylist) {
  EXPECT_FALSE(parseMediaPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nv.m3u8\n", kPlaylist));
  EXPECT_FALSE(parseMediaPlaylist("garbage", kPlaylist));
}

// A rendition marked DEFAULT=YES wins over an earlier one, and without such a mark the first is
// taken. With no rendition, a variant qualifies when its CODECS name audio alone; one without
// CODECS cannot prove that and is passed over.
TEST(HlsAudioChoice, TheAudioRenditionOrAnAudioOnlyVariantNeverVideo) {
  struct Case {
    const char* name;
    const char* text;
    const char* chosen;  // null: none
  };
  const Case cases[] = {
      {"default rendition",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"en.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,URI=\"main.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"a\"\nvideo.m3u8\n",
       "https://cdn.example/streams/abc/main.m3u8"},
      {"first rendition",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"en.m3u8\"\n",
       "https://cdn.example/streams/abc/en.m3u8"},
      {"audio-only variant",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9,CODECS=\"avc1.64001f,mp4a.40.2\"\nav.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2\"\naudio.m3u8\n",
       "https://cdn.example/streams/abc/audio.m3u8"},
      {"video only", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9,CODECS=\"avc1.64001f\"\nv.m3u8\n",
       nullptr},
      {"variant without codecs", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9\nv.m3u8\n", nullptr},
  };
  const HlsUri root = *HlsUri::parseAbsolute("https://cdn.example/streams/abc/stream_live.m3u8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = chooseAudioPlaylist(c.text, root);
    if (c.chosen == nullptr) {
      EXPECT_FALSE(chosen);
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->toString(), c.chosen);
    }
  }
}

}  // namespace
}  // namespace qv::hls
