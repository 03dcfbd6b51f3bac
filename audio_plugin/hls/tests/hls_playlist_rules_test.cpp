/*
 * Covers the rules applied to playlist text and the decryption of init segments. Attribute lookup
 * is the base; key validation and child listing use absolute addresses on the root's origin, and
 * the rewrite moves MAP lines out of a key's scope while it records the key and IV each one needs.
 * That record is what AES-128-CBC decryption works from, which is tested here with a published
 * vector. Most tests are tables whose cases run with fresh output containers.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "hls/hls_origin_rules.h"
#include "hls/hls_playlist_rules.h"

namespace qv::hls {
namespace {

const HlsUri kRoot = *HlsUri::parseAbsolute("https://cdn.example/streams/abc/stream_live.m3u8");

// Supplies the header lines, since a text without #EXTM3U at its start is refused before its keys
// matter.
std::string media(const std::string& body) {
  return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + body;
}

// A comma or equals sign inside quotes belongs to the value, and an unterminated quote swallows
// the rest of the list, so METHOD is not found there. Names are case-sensitive. An absent
// attribute and an empty one both give an empty text, so callers cannot tell them apart.
TEST(HlsAttributes, ValuesAreFoundByExactNameQuotedOrNot) {
  struct Case {
    const char* list;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"METHOD=AES-128,URI=\"/keys/a,b\",IV=0x1", "URI", "/keys/a,b"},
      {"METHOD=AES-128,URI=\"/keys/a,b\",IV=0x1", "IV", "0x1"},
      {"METHOD=AES-128", "METHOD", "AES-128"},
      {"method=AES-128", "METHOD", ""},
      {"  , METHOD=NONE", "METHOD", "NONE"},
      {"URI=\"/keys/unterminated,METHOD=AES-128", "METHOD", ""},
      {"A=1,B=\"x=y\",C=3", "C", "3"},
      {"A=1", "B", ""},
      {"", "A", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findAttribute(c.list, c.name), c.value) << c.list;
}

// The reference is resolved before it is judged: ../../../keys/k1 climbs from /streams/abc/ to the
// top and ends as /keys/k1, which passes. The path needs something below /keys/, so /keys alone
// fails. The lower-case tag is refused for its SAMPLE-AES method, which shows that writing a tag
// in small letters does not get a key past the check.
TEST(HlsKeyRule, OnlyPlainAes128KeysUnderKeysOnTheOriginPass) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\"\n#EXTINF:2,\ns.ts\n"), true},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"../../../keys/k1\",KEYFORMAT=\"identity\"\n"), true},
      {media("#EXT-X-KEY:METHOD=NONE\n"), true},
      {media("#ext-x-key:METHOD=SAMPLE-AES,URI=\"/keys/k1\"\n"), false},
      {media("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/keys/k1\"\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\",KEYFORMAT=\"com.apple\"\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keyz/k1\"\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys\"\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"https://cdn.example:444/keys/k1\"\n"), false},
      {media("#EXT-X-KEY:METHOD=AES-128,URI=\"https://evil.example/keys/k1\"\n"), false},
      {media("#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"/keyz/k\"\n"), false},
      {"#EXTM3U", true},
      {"#EXTM3", false},
      {"#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns.ts\n", false},
      {"#EXTM3U" + std::string(kPlaylistLimit, '\n'), false},
  };
  for (const auto& c : cases) {
    // Cut short because the last case is longer than kPlaylistLimit.
    SCOPED_TRACE(c.text.substr(0, 120));
    KeyUriSet keys;
    EXPECT_EQ(validatePlaylistKeys(c.text, kRoot, kRoot, keys), c.ok);
  }
  // The second argument is the base for relative references and the third the origin to stay on.
  // Here they differ, so k2 resolves to /keys/k2 next to list.m3u8.
  KeyUriSet keys;
  ASSERT_TRUE(validatePlaylistKeys(
      media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"),
      *HlsUri::parseAbsolute("https://cdn.example/keys/list.m3u8"), kRoot, keys));
  EXPECT_EQ(keys, (KeyUriSet{"https://cdn.example/keys/k1", "https://cdn.example/keys/k2"}));
  // A refusal keeps what earlier lines of the same text added.
  KeyUriSet partial;
  EXPECT_FALSE(validatePlaylistKeys(
      media("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/ok\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"/x\"\n"),
      kRoot, kRoot, partial));
  EXPECT_EQ(partial, (KeyUriSet{"https://cdn.example/keys/ok"}));
}

// Children come out in the order of the text. An audio rendition gives its URI attribute and a
// STREAM-INF line the line after it, trimmed of blanks and carriage returns. Subtitles are
// skipped, and so is a bare line with no STREAM-INF before it.
TEST(HlsChildren, VariantsAndAudioRenditionsOnTheOriginAtMostThirtyTwo) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/live.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",URI=\"subs.m3u8\"\n"
      "  #EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n"
      "\tvideo/live.m3u8  \r\n"
      "not-a-child.m3u8\n";
  std::vector<HlsUri> out;
  ASSERT_TRUE(listChildPlaylists(master, kRoot, kRoot, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].toString(), "https://cdn.example/streams/abc/audio/live.m3u8");
  EXPECT_EQ(out[1].toString(), "https://cdn.example/streams/abc/video/live.m3u8");

  std::string many = "#EXTM3U\n";
  // 33 variants are one more than the limit; the whole list is refused, not cut to 32.
  for (int i = 0; i < 33; ++i) many += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv" + std::to_string(i) + ".m3u8\n";
  out.clear();
  EXPECT_FALSE(listChildPlaylists(many, kRoot, kRoot, &out));
  out.clear();
  // One child on another host is enough to refuse the playlist.
  EXPECT_FALSE(listChildPlaylists("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nhttps://evil.example/v.m3u8\n",
                                  kRoot, kRoot, &out));
  EXPECT_FALSE(listChildPlaylists(master, kRoot, kRoot, nullptr));
}

// A KEY line applies to the MAP lines after it as well, so a reader would decrypt an init segment
// that is meant to reach it in the clear. Before the first segment the MAP is simply moved ahead
// of the KEY. After a segment the key is already in use, so METHOD=NONE goes before the MAP and
// the KEY line is repeated behind it. A moved line loses its carriage return, while untouched
// lines keep theirs.
TEST(HlsInitSegments, MapLinesAreMovedOutOfTheKeysScope) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string key = "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x1";
  const std::string map = "#EXT-X-MAP:URI=\"init.mp4\"";
  const Case cases[] = {
      {"key, map, segments", key + "\n" + map + "\n#EXTINF:2,\na.m4s\n",
       map + "\n" + key + "\n#EXTINF:2,\na.m4s\n"},
      {"key, segment, map, segment", key + "\n#EXTINF:2,\na.m4s\n" + map + "\n#EXTINF:2,\nb.m4s",
       key + "\n#EXTINF:2,\na.m4s\n#EXT-X-KEY:METHOD=NONE\n" + map + "\n" + key +
           "\n#EXTINF:2,\nb.m4s"},
      {"map before any key", map + "\n" + key + "\n#EXTINF:2,\na.m4s\n",
       map + "\n" + key + "\n#EXTINF:2,\na.m4s\n"},
      {"key ended by NONE", key + "\n#EXT-X-KEY:METHOD=NONE\n" + map + "\n",
       key + "\n#EXT-X-KEY:METHOD=NONE\n" + map + "\n"},
      {"carriage returns", key + "\r\n" + map + "\r\n#EXTINF:2,\r\na.m4s\r\n",
       map + "\n" + key + "\r\n#EXTINF:2,\r\na.m4s\r\n"},
      {"two maps keep their order", key + "\n" + map + "\n#EXT-X-MAP:URI=\"i2.mp4\"\nx\n",
       map + "\n#EXT-X-MAP:URI=\"i2.mp4\"\n" + key + "\nx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::vector<InitSegmentEntry> entries;
    ASSERT_TRUE(separateInitSegments("#EXTM3U\n" + c.in, out, entries));
    EXPECT_EQ(out, "#EXTM3U\n" + c.out);
  }
}

// An explicit IV is hexadecimal with a 0x or 0X prefix and at most 32 digits, filled from the
// right: 0x1 sets just the last of 16 bytes. No prefix, 33 digits or a letter beyond f refuses the
// text. An empty IV attribute counts as absent, and the sequence number is used.
TEST(HlsInitSegments, IvsComeFromTheKeyOrFromTheMediaSequence) {
  struct Case {
    std::string text;
    bool ok;
    Iv iv;
  };
  Iv one{};
  one[15] = 1;
  Iv big{};
  for (int i = 0; i < 16; ++i) big[i] = static_cast<uint8_t>(0x10 + i);
  const Case cases[] = {
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x1\n#EXT-X-MAP:URI=\"i\"\n", true, one},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0X101112131415161718191a1b1c1d1e1f\n"
       "#EXT-X-MAP:URI=\"i\"\n",
       true, big},
      // Sequence 100 given after the MAP, three segments before it: 103.
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\na\nb\nc\n#EXT-X-MAP:URI=\"i\"\n"
       "#EXT-X-MEDIA-SEQUENCE:100\n",
       true, sequenceIv(103)},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=\n#EXT-X-MAP:URI=\"i\"\n", true, sequenceIv(0)},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=1234\n", false, {}},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x" + std::string(33, '1') + "\n", false, {}},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x12g4\n", false, {}},
      {"#EXT-X-KEY:METHOD=AES-128\n", false, {}},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXT-X-MAP:BYTERANGE=\"1@0\"\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    std::vector<InitSegmentEntry> entries;
    EXPECT_EQ(separateInitSegments("#EXTM3U\n" + c.text, out, entries), c.ok);
    // The entries are inspected for accepted texts alone; nothing is expected of them after a
    // refusal.
    if (c.ok) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].iv, c.iv);
      EXPECT_EQ(entries[0].keyUri, "/keys/k");
      EXPECT_EQ(entries[0].mapUri, "i");
    }
  }
  // The 64-bit number fills the last 8 bytes, highest byte first, and the first 8 stay zero.
  EXPECT_EQ(sequenceIv(0x0102030405060708ull),
            (Iv{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// The map is keyed by the init segment's absolute URI and its entry holds the absolute key URI, so
// a later request can be matched without the playlist. A key outside /keys/ or a MAP on another
// host refuses the rewrite and registers nothing.
TEST(HlsRewrite, RegistersEncryptedInitSegmentsOnTheOriginOnly) {
  const std::string ok = media(
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
      "#EXTINF:2,\na.m4s\n");
  std::string out;
  InitSegmentMap map;
  ASSERT_TRUE(rewritePlaylist(ok, kRoot, kRoot, out, map));
  ASSERT_EQ(map.size(), 1u);
  const auto& [uri, entry] = *map.begin();
  EXPECT_EQ(uri, "https://cdn.example/streams/abc/init.mp4");
  EXPECT_EQ(entry.keyUri, "https://cdn.example/keys/k");
  for (const std::string bad :
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keyz/k\"\n#EXT-X-MAP:URI=\"init.mp4\"\n",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXT-X-MAP:URI=\"https://evil.example/i\"\n"}) {
    InitSegmentMap none;
    EXPECT_FALSE(rewritePlaylist(media(bad), kRoot, kRoot, out, none)) << bad;
    EXPECT_TRUE(none.empty());
  }
  // A master playlist has no MAP lines and stays as it is.
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  InitSegmentMap none;
  ASSERT_TRUE(rewritePlaylist(master, kRoot, kRoot, out, none));
  EXPECT_EQ(out, master);
}

// The number ends at the comma, so a title is ignored: 10.0 + 2.5 = 12.5. 1e400 overflows a double
// and the hexadecimal 0x10 adds nothing, which leaves 10 from 1e1.
TEST(HlsWindow, OnlyFiniteNonNegativeDurationsCount) {
  struct Case {
    std::string text;
    double sum;
  };
  std::string six;
  for (int i = 0; i < 6; ++i) six += "#EXTINF:6.0,\ns.ts\n";
  const Case cases[] = {
      {six, 36.0},
      {"#EXTINF: 10.0,title\n#EXTINF:2.5\n", 12.5},
      {"#EXTINF:nan,\n#EXTINF:inf,\n#EXTINF:-5,\n#EXTINF:2,\n", 2.0},
      {"#EXTINF:1e400,\n#EXTINF:0x10,\n#EXTINF:1e1,\n", 10.0},
      {"#EXTINF:,\n#EXTINF:abc\n", 0.0},
      {"", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(sumSegmentDurations(c.text), c.sum) << c.text;
}

// NIST SP 800-38A, F.2.1 (CBC-AES128).
const uint8_t kNistKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const Iv kNistIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kNistPlain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                                0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                                0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
const uint8_t kNistCipher[32] = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e,
                                 0x9b, 0x12, 0xe9, 0x19, 0x7d, 0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72,
                                 0x19, 0xee, 0x95, 0xdb, 0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2};

// Produces the padded input for the decryption test. PKCS#7 padding adds 1 to 16 bytes, hence the
// 16 spare bytes; 32 bytes of input fill whole blocks, so a full padding block follows and the
// result has 48. EVP_EncryptFinal_ex writes that block behind the n bytes already there.
std::vector<uint8_t> encryptWithOpenSsl(std::span<const uint8_t> plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kNistKey, kNistIv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

TEST(HlsAes, DecryptsTheNistVectorAndRemovesPadding) {
  // The padded ciphertext starts with the vector's blocks; the padding
  // block follows.
  const auto cipher = encryptWithOpenSsl(kNistPlain);
  ASSERT_EQ(cipher.size(), 48u);
  EXPECT_TRUE(std::equal(kNistCipher, kNistCipher + 32, cipher.begin()));
  std::vector<uint8_t> plain;
  ASSERT_TRUE(decryptAes128Cbc(cipher, kNistKey, kNistIv, plain));
  EXPECT_EQ(plain, std::vector<uint8_t>(kNistPlain, kNistPlain + 32));

  std::vector<uint8_t> damaged = cipher;
  // The last cipher block decrypts to the padding, so changing one of its bytes scrambles the
  // padding and the check on it fails.
  damaged.back() ^= 0x55;
  EXPECT_FALSE(decryptAes128Cbc(damaged, kNistKey, kNistIv, plain));
  // CBC input has to be a non-empty multiple of 16 bytes, and the key exactly 16.
  const std::vector<uint8_t> seventeen(17, 0);
  EXPECT_FALSE(decryptAes128Cbc(seventeen, kNistKey, kNistIv, plain));
  EXPECT_FALSE(decryptAes128Cbc({}, kNistKey, kNistIv, plain));
  EXPECT_FALSE(decryptAes128Cbc(cipher, std::span<const uint8_t>(kNistKey, 15), kNistIv, plain));
  // Without padding the vector itself has none to remove.
  EXPECT_FALSE(decryptAes128Cbc(std::span<const uint8_t>(kNistCipher, 32), kNistKey, kNistIv, plain));
}

}  // namespace
}  // namespace qv::hls
