#pragma once

#include <QByteArray>
#include <QUrl>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_hls_origin/hls_media_maker.h"
#include "fake_origin/fake_origin.h"

namespace qv::tools {

// What one fake stream serves.
struct HlsStreamOptions {
  std::string id = "abc";
  HlsMediaMaker::Container container = HlsMediaMaker::Container::fmp4;
  double toneHz = 1000.0;
  float level = 0.5f;
  uint64_t firstSequence = 100;
  int initialSegments = 40;  // the window the stream starts with
  int dvrSegments = 40;      // segments a DVR playlist lists
  int liveSegments = 6;      // segments stream_live.m3u8 lists
  // The root is a master playlist with an audio rendition beside a video
  // variant (or, with audioOnlyVariant, an audio-only variant); without
  // master the root is the audio media playlist itself.
  bool master = true;
  bool audioOnlyVariant = false;
  // AES-128 for the media segments, with this key.
  bool encrypt = false;
  std::array<uint8_t, 16> key{};
  // An explicit IV on the key line; otherwise each segment's IV is its
  // media sequence.
  bool explicitIv = false;
  std::array<uint8_t, 16> iv{};
  // The MAP line after the key line: the init section is encrypted too.
  bool mapAfterKey = false;
  // Key requests must carry this query text.
  std::string token = "token=secret";
  int keyLength = 16;  // bytes the key route answers with
  // The key route answers this one instead of the key the media is
  // encrypted with.
  std::optional<std::array<uint8_t, 16>> servedKey;
  // Segments as ranges of one resource (EXT-X-BYTERANGE, MAP BYTERANGE).
  bool byteRanges = false;
  // When > 0, only this many newest segments stay served (a long-running
  // stream); not with byteRanges.
  int retainSegments = 0;
  // The live root is also served under this name ("live.m3u8") when set.
  std::string liveAlias;
};

// The HLS service of the tests on a fake origin (HTTPS and HTTP on
// 127.0.0.1): master and media playlists under /streams/<id>/ with every
// window name, a sliding window the test advances, init and media
// segments made at start, keys under /keys/<id>/ that need the token.
class FakeHlsOrigin {
 public:
  FakeHlsOrigin();
  // Serves on another origin (already started or started elsewhere);
  // start() then does nothing more.
  explicit FakeHlsOrigin(FakeOrigin& shared);
  ~FakeHlsOrigin();
  FakeHlsOrigin(const FakeHlsOrigin&) = delete;
  FakeHlsOrigin& operator=(const FakeHlsOrigin&) = delete;

  bool start();
  bool addStream(HlsStreamOptions options);
  // A root playlist URL of a stream ("stream_live.m3u8", "stream_30min.m3u8", ...).
  QUrl rootUrl(const std::string& id, const std::string& window = "stream_live.m3u8",
               bool https = true) const;
  // Moves the live edge: n new segments; the window slides.
  void advance(const std::string& id, int n = 1);
  // Makes n segments now that later advances publish without the work of
  // encoding them (which holds up every origin of this thread).
  void prepare(const std::string& id, int n);
  uint64_t firstSequence(const std::string& id) const;
  uint64_t lastSequence(const std::string& id) const;
  // Replaces a served playlist text (the path under the origin).
  void overridePlaylist(const QByteArray& path, QByteArray text);

  FakeOrigin& origin() { return origin_; }
  // When set, key requests it refuses answer 403 (in place of the
  // stream's fixed token).
  void setKeyCheck(std::function<bool(const FakeHttpRequest&)> check) {
    keyCheck_ = std::move(check);
  }
  // Sequence numbers of the media segments requested so far, in order.
  std::vector<uint64_t> segmentRequests(const std::string& id) const;
  int requestsFor(const QByteArray& pathPart) const;

 private:
  struct Stream;
  void publish(Stream& s);
  QByteArray mediaPlaylist(const Stream& s, int count) const;
  QByteArray masterPlaylist(const Stream& s, const std::string& window) const;

  std::unique_ptr<FakeOrigin> own_;
  FakeOrigin& origin_;
  std::function<bool(const FakeHttpRequest&)> keyCheck_;
  std::map<std::string, std::unique_ptr<Stream>> streams_;
  std::map<QByteArray, QByteArray> overrides_;
};

}  // namespace qv::tools
