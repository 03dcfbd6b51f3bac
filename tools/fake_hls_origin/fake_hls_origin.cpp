/*
 * Serves made-up HLS streams from a FakeOrigin, its own or a shared one. addStream() builds a
 * stream, publishes its first segments and sets the routes for playlists, init section, pack and
 * key; advance() then adds a route for each new segment. Playlist text is built on each request
 * from the stream's current segments, so the window slides without touching the playlist routes.
 * Handlers and advance() share the segment lists without a lock, so they must run on one thread.
 */
#include "fake_hls_origin/fake_hls_origin.h"

#include <cstdio>
#include <string_view>

namespace qv::tools {

namespace {

// The window playlists, and the session's live playlist ("live.m3u8", the
// listening's default window) with the DVR window.
constexpr std::array<const char*, 10> kWindows{
    "stream_live.m3u8", "stream_30min.m3u8", "stream_1hr.m3u8", "stream_2hr.m3u8",
    "stream_4hr.m3u8",  "stream_6hr.m3u8",   "stream_8hr.m3u8", "stream_10hr.m3u8",
    "stream_12hr.m3u8", "live.m3u8"};

QByteArray hex(const std::array<uint8_t, 16>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), 16).toHex();
}

// The IV HLS implies when the key line has none: the media sequence as a 128-bit big-endian
// number. Sequence 258 (0x0102) gives iv[14] = 1, iv[15] = 2 and zeros elsewhere.
std::array<uint8_t, 16> sequenceIv(uint64_t sequence) {
  std::array<uint8_t, 16> iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
  return iv;
}

QByteArray bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

}  // namespace

// State of one stream. Route handlers keep references to it, so it lives behind a unique_ptr in
// streams_ and must not go away while its routes can still be called.
struct FakeHlsOrigin::Stream {
  HlsStreamOptions options;
  std::unique_ptr<HlsMediaMaker> maker;
  QByteArray init;  // as served
  struct Segment {
    uint64_t sequence;
    QByteArray data;  // as served
    // Where the segment starts in pack; set when the segment is published, not when it is
    // prepared.
    uint64_t packOffset = 0;
  };
  std::deque<Segment> segments;
  std::deque<Segment> prepared;  // made, not published yet
  QByteArray pack;               // init, then every segment, for the byte-range form
  std::string base() const { return "/streams/" + options.id + "/"; }
  std::string keyPath() const { return "/keys/" + options.id + "/k1"; }
  std::string extension() const {
    return options.container == HlsMediaMaker::Container::fmp4 ? ".m4s" : ".aac";
  }
};

// own_ is declared before origin_, so the origin exists by the time the reference is bound to it.
FakeHlsOrigin::FakeHlsOrigin() : own_(std::make_unique<FakeOrigin>()), origin_(*own_) {}
FakeHlsOrigin::FakeHlsOrigin(FakeOrigin& shared) : origin_(shared) {}
FakeHlsOrigin::~FakeHlsOrigin() {
  // The routes hold the streams: a shared origin must not call them later.
  if (own_) return;
  for (const auto& [id, s] : streams_) {
    (void)id;
    const std::string base = s->base();
    for (const char* window : kWindows) {
      for (const std::string dir : {"", "audio/", "video/"})
        origin_.removeHandler(QByteArray::fromStdString(base + dir + window));
    }
    if (!s->options.liveAlias.empty())
      origin_.removeHandler(QByteArray::fromStdString(base + s->options.liveAlias));
    origin_.removeHandler(QByteArray::fromStdString(base + "audio/init.mp4"));
    origin_.removeHandler(QByteArray::fromStdString(base + "audio/pack.bin"));
    origin_.removeHandler(QByteArray::fromStdString(s->keyPath()));
    // Segments that slid out under retainSegments had their routes removed by advance(), and
    // prepared ones have none yet, so the published list covers what is left.
    for (const auto& seg : s->segments)
      origin_.removeHandler(QByteArray::fromStdString(
          base + "audio/seg" + std::to_string(seg.sequence) + s->extension()));
  }
}

bool FakeHlsOrigin::start() {
  return own_ ? own_->start() : true;
}

QUrl FakeHlsOrigin::rootUrl(const std::string& id, const std::string& window, bool https) const {
  const QString path = QString::fromStdString("/streams/" + id + "/" + window);
  return https ? origin_.httpsUrl(path) : origin_.httpUrl(path);
}

// Like lastSequence(), throws std::out_of_range for an unknown id and needs at least one published
// segment.
uint64_t FakeHlsOrigin::firstSequence(const std::string& id) const {
  return streams_.at(id)->segments.front().sequence;
}

uint64_t FakeHlsOrigin::lastSequence(const std::string& id) const {
  return streams_.at(id)->segments.back().sequence;
}

// The path is the full one, such as "/streams/abc/stream_live.m3u8". Root and audio playlist
// handlers look it up on each request, so an override works before or after addStream(); the video
// playlists do not consult it.
void FakeHlsOrigin::overridePlaylist(const QByteArray& path, QByteArray text) {
  overrides_[path] = std::move(text);
}

bool FakeHlsOrigin::addStream(HlsStreamOptions options) {
  auto s = std::make_unique<Stream>();
  s->options = std::move(options);
  s->maker =
      std::make_unique<HlsMediaMaker>(s->options.container, s->options.toneHz, s->options.level);
  // Leaves before anything is stored or routed when the encoder or muxer could not be set up.
  if (!s->maker->ok()) return false;
  const HlsStreamOptions& o = s->options;
  // The init section has no sequence number of its own, so without an explicit IV it is encrypted
  // with the IV of the first segment.
  const auto initIv = o.explicitIv ? o.iv : sequenceIv(o.firstSequence);
  s->init = o.encrypt && o.mapAfterKey ? bytes(encryptAes128Cbc(s->maker->init(), o.key, initIv))
                                       : bytes(s->maker->init());
  s->pack = s->init;
  Stream& stream = *s;
  // Stored before advance(), which finds the stream by id. The references stream and o stay valid,
  // since the move passes on the pointer and not the object.
  streams_[o.id] = std::move(s);
  advance(o.id, o.initialSegments);

  const std::string base = stream.base();
  const HlsStreamOptions* opts = &stream.options;
  for (const char* window : kWindows) {
    const bool live = std::string_view(window) == "stream_live.m3u8";
    // Only stream_live.m3u8 gets the short live window; the other names, whatever length they
    // suggest, list dvrSegments.
    const int count = live ? opts->liveSegments : opts->dvrSegments;
    const QByteArray rootPath = QByteArray::fromStdString(base + window);
    const QByteArray audioPath = QByteArray::fromStdString(base + "audio/" + window);
    const QByteArray videoPath = QByteArray::fromStdString(base + "video/" + window);
    const std::string name = window;
    // The master playlist passes the window's own name on to its variants, so a player that opens
    // stream_2hr.m3u8 goes on to audio/stream_2hr.m3u8.
    auto root = [this, &stream, count, name, rootPath](const FakeHttpRequest&) {
      if (auto it = overrides_.find(rootPath); it != overrides_.end()) {
        FakeResponse r;
        r.body = it->second;
        return r;
      }
      FakeResponse r;
      r.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
      r.body = stream.options.master ? masterPlaylist(stream, name) : mediaPlaylist(stream, count);
      return r;
    };
    // The alias below shares this handler, with its captured path and name: an override of
    // stream_live.m3u8 shows there too, and its master playlist still points to stream_live.m3u8.
    origin_.setHandler(rootPath, root);
    if (live && !opts->liveAlias.empty())
      origin_.setHandler(QByteArray::fromStdString(base + opts->liveAlias), root);
    origin_.setHandler(audioPath, [this, &stream, count, audioPath](const FakeHttpRequest&) {
      FakeResponse r;
      if (auto it = overrides_.find(audioPath); it != overrides_.end()) {
        r.body = it->second;
        return r;
      }
      r.body = mediaPlaylist(stream, count);
      return r;
    });
    // The video side is a playlist only. It follows the sequence numbers of the audio segments,
    // but no route is set here for the .ts names it lists.
    origin_.setHandler(videoPath, [&stream, count](const FakeHttpRequest&) {
      QByteArray text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n";
      const size_t n = std::min<size_t>(count, stream.segments.size());
      const size_t from = stream.segments.size() - n;
      text += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(stream.segments[from].sequence) + "\n";
      for (size_t i = from; i < stream.segments.size(); ++i)
        text += "#EXTINF:2.005,\nv" + QByteArray::number(stream.segments[i].sequence) + ".ts\n";
      FakeResponse r;
      r.body = text;
      return r;
    });
  }
  if (!stream.init.isEmpty())
    origin_.setHandler(QByteArray::fromStdString(base + "audio/init.mp4"),
                       [&stream](const FakeHttpRequest&) {
                         FakeResponse r;
                         r.body = stream.init;
                         return r;
                       });
  origin_.setHandler(QByteArray::fromStdString(base + "audio/pack.bin"),
                     [&stream](const FakeHttpRequest& request) {
                       FakeResponse r;
                       const QByteArray range = request.header("range");
                       qint64 first = 0, last = -1;
                       // Only a closed range inside the pack gets a 206: "bytes=0-99" of a
                       // 1000-byte pack returns 100 bytes and "bytes 0-99/1000". An open range
                       // such as "bytes=500-" fills one number, not two, and gets the whole pack,
                       // as does a request without a range.
                       if (range.startsWith("bytes=") &&
                           std::sscanf(range.constData() + 6, "%lld-%lld", &first, &last) == 2 &&
                           first >= 0 && last >= first && last < stream.pack.size()) {
                         r.status = 206;
                         r.headers.emplace_back("Content-Range",
                                                "bytes " + QByteArray::number(first) + "-" +
                                                    QByteArray::number(last) + "/" +
                                                    QByteArray::number(stream.pack.size()));
                         r.body = stream.pack.mid(first, last - first + 1);
                       } else {
                         r.body = stream.pack;
                       }
                       return r;
                     });
  origin_.setHandler(
      QByteArray::fromStdString(stream.keyPath()), [this, &stream](const FakeHttpRequest& request) {
        FakeResponse r;
        const QByteArray token = QByteArray::fromStdString(stream.options.token);
        bool allowed = false;
        // A key check replaces the token test completely. Without one, some part of the query must
        // equal the token exactly: "a=1&token=secret" passes and "token=secret2" does not.
        if (keyCheck_) {
          allowed = keyCheck_(request);
        } else {
          for (const QByteArray& part : request.query.split('&'))
            if (part == token) allowed = true;
        }
        if (!allowed) {
          r.status = 403;
          r.body = "forbidden";
          return r;
        }
        const auto& served =
            stream.options.servedKey ? *stream.options.servedKey : stream.options.key;
        QByteArray key(reinterpret_cast<const char*>(served.data()), 16);
        // Lets a test serve a key of the wrong size: keyLength 10 cuts the key to 10 bytes, 20
        // adds four filler bytes, and 16 leaves it as it is.
        if (stream.options.keyLength < 16) key.truncate(stream.options.keyLength);
        while (key.size() < stream.options.keyLength) key.append('\x42');
        r.body = key;
        return r;
      });
  return true;
}

// Encodes ahead without publishing: the segments get their numbers and encryption here but no
// route and no place in a playlist until advance() takes them.
void FakeHlsOrigin::prepare(const std::string& id, int n) {
  Stream& s = *streams_.at(id);
  const HlsStreamOptions& o = s.options;
  for (int i = 0; i < n; ++i) {
    Stream::Segment seg;
    // Numbers run on from the last prepared segment, else from the last published one. With 100 to
    // 139 published, prepare(2) makes 140 and 141, and a following advance(3) publishes those two
    // and makes 142 itself.
    seg.sequence = !s.prepared.empty()  ? s.prepared.back().sequence + 1
                   : s.segments.empty() ? o.firstSequence
                                        : s.segments.back().sequence + 1;
    const std::vector<uint8_t> plain = s.maker->nextSegment();
    seg.data =
        o.encrypt
            ? bytes(encryptAes128Cbc(plain, o.key, o.explicitIv ? o.iv : sequenceIv(seg.sequence)))
            : bytes(plain);
    s.prepared.push_back(std::move(seg));
  }
}

// Publishes prepared segments first, oldest first, and encodes a new one only when none is
// waiting, which keeps the sequence free of gaps.
void FakeHlsOrigin::advance(const std::string& id, int n) {
  Stream& s = *streams_.at(id);
  const HlsStreamOptions& o = s.options;
  for (int i = 0; i < n; ++i) {
    if (s.prepared.empty()) prepare(id, 1);
    Stream::Segment seg = std::move(s.prepared.front());
    s.prepared.pop_front();
    // Taken before the data is appended. With a 700-byte init section and a first segment of 32000
    // bytes, the segments start at 700 and 32700.
    seg.packOffset = static_cast<uint64_t>(s.pack.size());
    // A stream that drops old segments leaves the pack alone, so that it does not grow for as long
    // as the stream runs.
    if (o.byteRanges || o.retainSegments <= 0) s.pack += seg.data;
    const QByteArray path = QByteArray::fromStdString(s.base() + "audio/seg" +
                                                      std::to_string(seg.sequence) + s.extension());
    // The handler keeps its own QByteArray, so it does not depend on the Segment, which moves into
    // the deque and may later be dropped.
    const QByteArray data = seg.data;
    origin_.setHandler(path, [data](const FakeHttpRequest&) {
      FakeResponse r;
      r.body = data;
      return r;
    });
    s.segments.push_back(std::move(seg));
    // With byte ranges nothing is dropped, since the pack keeps the data of every segment.
    // Otherwise, with retainSegments 40, publishing 140 after 100 to 139 removes the route and the
    // entry of 100.
    if (!o.byteRanges && o.retainSegments > 0 &&
        s.segments.size() > static_cast<size_t>(o.retainSegments)) {
      origin_.removeHandler(QByteArray::fromStdString(
          s.base() + "audio/seg" + std::to_string(s.segments.front().sequence) + s.extension()));
      s.segments.pop_front();
    }
  }
}

// URIs are relative to the root playlist, hence "audio/" and "video/" in front of the window name.
// The audio is either a variant of its own or a rendition in group "aud" that the video variant
// refers to.
QByteArray FakeHlsOrigin::masterPlaylist(const Stream& s, const std::string& window) const {
  QByteArray text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  const QByteArray audio = QByteArray::fromStdString("audio/" + window);
  if (s.options.audioOnlyVariant) {
    text += "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.64001f,mp4a.40.2\"\nvideo/" +
            QByteArray::fromStdString(window) + "\n";
    text += "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\n" + audio + "\n";
  } else {
    text +=
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,AUTOSELECT=YES,URI=\"" +
        audio + "\"\n";
    text +=
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO="
        "\"aud\"\nvideo/" +
        QByteArray::fromStdString(window) + "\n";
  }
  return text;
}

QByteArray FakeHlsOrigin::mediaPlaylist(const Stream& s, int count) const {
  const HlsStreamOptions& o = s.options;
  // Segment URIs resolve against the playlist's own address. Under a master this text is read from
  // audio/, beside the segments; without one it is the root, a level above them.
  const std::string prefix = o.master ? "" : "audio/";
  const size_t n = std::min<size_t>(static_cast<size_t>(count), s.segments.size());
  // Lists the newest count segments, or all if there are fewer. With 100 to 139 published and
  // count 6, from is 34 and the media sequence 134. At least one segment must be published,
  // because segments[from] is read next.
  const size_t from = s.segments.size() - n;
  QByteArray text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n";
  text += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(s.segments[from].sequence) + "\n";
  QByteArray map;
  if (!s.init.isEmpty()) {
    map = o.byteRanges
              ? "#EXT-X-MAP:URI=\"" + QByteArray::fromStdString(prefix) +
                    "pack.bin\",BYTERANGE=\"" + QByteArray::number(s.init.size()) + "@0\"\n"
              : "#EXT-X-MAP:URI=\"" + QByteArray::fromStdString(prefix) + "init.mp4\"\n";
  }
  // Order carries meaning in HLS: a key line applies to the MAP that follows it. The init section
  // is thus announced as clear before the key line and as encrypted after it, matching what
  // addStream() made.
  if (!o.mapAfterKey) text += map;
  if (o.encrypt) {
    // The URI carries no token; a client has to add the query itself to pass the key route.
    text += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + QByteArray::fromStdString(s.keyPath()) + "\"";
    if (o.explicitIv) text += ",IV=0x" + hex(o.iv);
    text += "\n";
  }
  if (o.mapAfterKey) text += map;
  const QByteArray duration = QByteArray::number(HlsMediaMaker::segmentSeconds(), 'f', 3);
  for (size_t i = from; i < s.segments.size(); ++i) {
    const auto& seg = s.segments[i];
    text += "#EXTINF:" + duration + ",\n";
    if (o.byteRanges) {
      text += "#EXT-X-BYTERANGE:" + QByteArray::number(seg.data.size()) + "@" +
              QByteArray::number(static_cast<qulonglong>(seg.packOffset)) + "\n" +
              QByteArray::fromStdString(prefix) + "pack.bin\n";
    } else {
      text +=
          QByteArray::fromStdString(prefix + "seg" + std::to_string(seg.sequence) + s.extension()) +
          "\n";
    }
  }
  return text;
}

// Reads the numbers back from the origin's request log. A path ending in "seg140.m4s" gives 140; a
// pack request gives the segment whose packOffset equals the first byte of its range. A range for
// the init section starts at 0, where no segment starts, and adds nothing.
std::vector<uint64_t> FakeHlsOrigin::segmentRequests(const std::string& id) const {
  std::vector<uint64_t> out;
  const Stream& s = *streams_.at(id);
  const QByteArray prefix = QByteArray::fromStdString(s.base() + "audio/seg");
  for (const FakeHttpRequest& r : origin_.requests()) {
    if (r.path.startsWith(prefix)) {
      out.push_back(r.path.mid(prefix.size()).split('.').front().toULongLong());
    } else if (r.path.endsWith("/audio/pack.bin")) {
      qint64 first = 0, last = 0;
      const QByteArray range = r.header("range");
      if (std::sscanf(range.constData(), "bytes=%lld-%lld", &first, &last) == 2)
        for (const auto& seg : s.segments)
          if (static_cast<qint64>(seg.packOffset) == first) out.push_back(seg.sequence);
    }
  }
  return out;
}

// Matches any part of the path, so "/keys/" counts the key requests of every stream and
// "/keys/abc/" those of one.
int FakeHlsOrigin::requestsFor(const QByteArray& pathPart) const {
  int n = 0;
  for (const FakeHttpRequest& r : origin_.requests())
    if (r.path.contains(pathPart)) ++n;
  return n;
}

}  // namespace qv::tools
