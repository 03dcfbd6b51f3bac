/*
 * Runs the HLS decoder end to end against a fake origin and a fake media library, then checks what
 * was fetched and which PCM was handed on. Tests usually publish a stream, start a session, serve
 * the origin's sockets from the test thread until a condition holds, and compare request logs,
 * error text or samples. The origins answer on that same thread, so waits have to go through the
 * spin helpers; a blocking wait would starve the session it waits for. Playlist, key, segment and
 * submission faults are scripted, and sample conversion and the command-line listener are checked
 * too.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/testing/temp_home.h"
#include "fake_hls_origin/fake_hls_origin.h"
#include "fake_media/fake_media_control.h"
#include "hls/hls_decoder.h"
#include "hls/hls_frame_pump.h"
#include "tests/voice_test_signals.h"

namespace qv::hls {
namespace {

using qv::tools::FakeHlsOrigin;
using qv::tools::FakeResponse;
using qv::tools::HlsStreamOptions;
// Names the input that submitted blocks belong to. Tests that run several sessions at once add the
// case index to it, so each session has a token of its own.
constexpr uint64_t kInput = (uint64_t{2} << 32) | 1;

// Serves the origins (they answer on this thread) for up to 5 ms. Waiting
// for their sockets, not polling them in a loop: a busy poll took the core
// the sessions decode on.
void serveAWhile() {
  // The timer is the loop's way out: exec() handles socket events as they arrive and sleeps
  // between them, and quit comes after 5 ms even when nothing happened.
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

// The condition is tested before the clock, so one that already holds returns without serving
// anything, and one that came true during the last slice still counts. On a time-out the result is
// false; callers that ignore it must detect the failure from their own values.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 8000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    serveAWhile();
  }
  return true;
}

// Lets time pass with the origins still answering. A plain sleep would stop them, and a quiet
// period would then prove nothing about the session.
void spinFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) serveAWhile();
}

// Gives sixteen consecutive values: bytes16(0x30) is 0x30 to 0x3f. Neighbouring starts therefore
// differ in every position, which the wrong-key test relies on with 0x30 and 0x31.
std::array<uint8_t, 16> bytes16(uint8_t first) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The decoder of the plug-in against the fake HLS origin, submitting into
// the fake media library.
class HlsClient : public ::testing::Test {
 protected:
  HlsClient() : media(QV_FAKE_MEDIA_PATH) {
    // RTLD_NOLOAD yields a handle only to a library already in the process, so submit belongs to
    // the same instance that media controls and its counters see the blocks the decoder hands
    // over.
    submit = reinterpret_cast<SubmitFn>(
        dlsym(dlopen(QV_FAKE_MEDIA_PATH, RTLD_NOW | RTLD_NOLOAD), "qv_media_submit_hls_pcm"));
    // The second argument is the verdict on blocks for this token: 1 has them taken. The
    // refused-submission test switches it to 0 in mid-session.
    media.set_hls_input(kInput, 1);
  }
  void SetUp() override { ASSERT_TRUE(origin.start()); }

  std::unique_ptr<HlsDecoder> makeDecoder() {
    HlsFetcher::Options o;
    // The origin's own certificate is added as an anchor, so that the decoder's TLS connections to
    // it can be verified. The first-audio limit is cut to 1.5 s because several refused starts end
    // only when it expires.
    o.extraAnchors = {origin.origin().certificate()};
    auto d = std::make_unique<HlsDecoder>(o);
    d->setFirstAudioTimeoutMs(1500);
    return d;
  }
  // Starts and waits for the answer.
  int start(HlsDecoder& d, const QUrl& url, std::string query = "token=secret") {
    // -1 stands for "no answer yet". In these tests 0 means audio is running and 2 means the start
    // was refused; if nothing arrives within 35 s, -1 is returned and fails either comparison.
    int result = -1;
    d.start(url.toString().toStdString(), std::move(query), kInput, submit,
            [&](int r) { result = r; });
    spinUntil([&] { return result >= 0; }, 35000);
    return result;
  }
  // A start against an origin of the case's own: its answer and error text.
  std::pair<int, std::string> startOn(FakeHlsOrigin& local) {
    // The decoder lives only as long as this call, so the error text is copied into the pair
    // before it is destroyed, and the session does not outlast the answer.
    HlsFetcher::Options f;
    f.extraAnchors = {local.origin().certificate()};
    HlsDecoder d(f);
    d.setFirstAudioTimeoutMs(1500);
    const int result = start(d, local.rootUrl("abc"));
    return {result, d.lastError()};
  }
  bool waitFrames(uint64_t frames, int timeoutMs = 8000) {
    // The count is a running total, not an amount from now on. To wait for one more second, pass
    // the current count plus 48000.
    return spinUntil([&] { return media.submitted_frames() >= frames; }, timeoutMs);
  }
  std::vector<float> left() {
    // The PCM is interleaved stereo, two samples per frame, and the left channel is every even
    // sample. The buffer is sized from the count at this moment; the output uses the number
    // actually copied, so frames arriving in between are left out.
    std::vector<int16_t> pcm(2 * media.submitted_frames());
    const uint64_t n = media.copy_pcm(pcm.data(), pcm.size() / 2);
    std::vector<float> out(n);
    for (uint64_t i = 0; i < n; ++i) out[i] = pcm[2 * i] / 32768.0f;
    return out;
  }

  // Declared first, so it is constructed before the constructor body looks up submit and is
  // destroyed after the origin.
  FakeMediaControl media;
  SubmitFn submit = nullptr;
  FakeHlsOrigin origin;
};

// Covers the encrypted path with an explicit IV, then pacing, tone and request log in one session,
// since all of them need the same three seconds of audio.
TEST_F(HlsClient, AnEncryptedStreamGivesTheToneInPacedBlocks) {
  HlsStreamOptions o;
  o.encrypt = true;
  o.key = bytes16(0x30);
  o.explicitIv = true;
  o.iv = bytes16(0x70);
  o.mapAfterKey = true;  // the init section is encrypted too
  ASSERT_TRUE(origin.addStream(o));
  auto d = makeDecoder();
  ASSERT_EQ(start(*d, origin.rootUrl("abc")), 0) << d->lastError();
  ASSERT_TRUE(waitFrames(48000 * 3));

  // Blocks of at most 2,048 frames, never ahead of real time: after a stall
  // the pump catches up at most 100 ms, so whatever the load, the frames of
  // any stretch fit in its time, those 100 ms and one block. (Falling
  // behind is the load's doing; the wait above bounds it.)
  uint32_t frames = 0;
  int64_t t0 = 0, t = 0, total = 0;
  // Block 10 sets the time origin and its own frames are not counted; the sum starts with block
  // 11. The start-up blocks before it therefore don't enter the pacing budget.
  const uint64_t first = 10;
  for (uint64_t i = 0; media.submission(i, &frames, &t); ++i) {
    EXPECT_LE(frames, 2048u);
    if (i == first) t0 = t;
    if (i <= first) continue;
    total += frames;
    // Timestamps are in nanoseconds. One second after the reference block the budget is 48000 ×
    // 1.1 + 2048 + 48 = 54,896 frames; the final 48 is one millisecond of slack.
    const double allowed = 48000.0 * ((t - t0) * 1e-9 + 0.1) + 2048 + 48;
    EXPECT_LE(total, allowed) << "block " << i;
  }
  EXPECT_GT(total, 0);

  const auto tone = left();
  ASSERT_GT(tone.size(), 48000u);
  // Measures the last second only, away from the beginning of the stream.
  const float* steady = tone.data() + tone.size() - 48000;
  EXPECT_NEAR(voice::testing::estimateFrequency(steady, 48000, 48000), 1000.0, 2.0);
  double sum = 0;
  for (int k = 0; k < 48000; ++k) sum += double(steady[k]) * steady[k];
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354. Wrong gain or gaps in the audio
  // would move it even where the frequency still fits.
  EXPECT_NEAR(std::sqrt(sum / 48000), 0.5 / std::sqrt(2.0), 0.03);

  // The token went only to the key route.
  int keyRequests = 0;
  // The log covers the whole session, playlists included, so a token attached to any other route
  // fails here.
  for (const auto& r : origin.origin().requests()) {
    if (r.path.startsWith("/keys/")) {
      ++keyRequests;
      EXPECT_EQ(r.query, "token=secret");
    } else {
      EXPECT_TRUE(r.query.isEmpty()) << r.path.constData();
    }
    EXPECT_EQ(r.header("user-agent"), "Quorvanta-HLS/1.0");
    EXPECT_FALSE(r.path.contains("/video/v")) << "no video segment is fetched";
  }
  EXPECT_EQ(keyRequests, 1);  // fetched once, kept for the session
  d->stop();
}

TEST_F(HlsClient, PauseSeekAndReturnToLiveLandWhereAsked) {
  ASSERT_TRUE(origin.addStream({}));
  auto d = makeDecoder();
  ASSERT_EQ(start(*d, origin.rootUrl("abc", "stream_30min.m3u8")), 0) << d->lastError();
  const double segment = qv::tools::HlsMediaMaker::segmentSeconds();
  EXPECT_NEAR(d->windowSeconds(), 40 * 2.005, 1e-9);  // as the playlist writes it
  // Returns the sequence number of the request at position from in the log. If none comes in time
  // it stays 0, which fails the comparison in the caller.
  auto firstAfter = [&](size_t from) -> uint64_t {
    uint64_t seq = 0;
    spinUntil([&] {
      const auto r = origin.segmentRequests("abc");
      if (r.size() <= from) return false;
      seq = r[from];
      return true;
    });
    return seq;
  };
  // Where a move lands: a fetch already on its way when the move was asked
  // may still arrive, so the run it continues is passed over.
  auto landingAfter = [&](size_t from) -> uint64_t {
    uint64_t seq = 0;
    spinUntil([&] {
      const auto r = origin.segmentRequests("abc");
      for (size_t k = from; k < r.size(); ++k) {
        // A request one above its predecessor belongs to the run already under way. With 137, 138,
        // 139 logged before the mark and 140, 110 after it, 140 is passed over and 110 is the
        // landing. The k > 0 test guards the look back at the first entry.
        if (k > 0 && r[k] == r[k - 1] + 1) continue;
        seq = r[k];
        return true;
      }
      return false;
    });
    return seq;
  };
  // Live: window - 6 s, in the 38th of 40 segments.
  const auto liveIndex = static_cast<uint64_t>((40 * segment - 6.0) / segment);
  // Sequence numbers start at 100. With segments of 2.005 s the window is 80.2 s, and (80.2 - 6) /
  // 2.005 is just over 37, so the first fetch is 137.
  EXPECT_EQ(firstAfter(0), 100 + liveIndex);
  ASSERT_TRUE(waitFrames(48000));

  // The mark is the log length before the move; requests from that position on are candidates for
  // its landing.
  size_t mark = origin.segmentRequests("abc").size();
  ASSERT_TRUE(d->seekBehindLive(60.0));
  // Sixty seconds behind live is 20.2 s into the window, which falls in index 10, hence segment
  // 110.
  EXPECT_EQ(landingAfter(mark), 100 + static_cast<uint64_t>((40 * segment - 60.0) / segment));

  // Paused, the place is kept while the window slides on.
  ASSERT_TRUE(d->setPaused(true));
  // The first wait lets blocks already in flight at the pause drain; the count taken after it must
  // then stand still for 300 ms.
  spinFor(200);
  const uint64_t heard = media.submitted_frames();
  spinFor(300);
  EXPECT_EQ(media.submitted_frames(), heard);
  mark = origin.segmentRequests("abc").size();
  // Publishing three segments during the pause moves the live edge, so a resume that jumped to
  // live would fetch from a later segment than one that kept its place.
  origin.advance("abc", 3);
  ASSERT_TRUE(d->setPaused(false));
  ASSERT_TRUE(waitFrames(heard + 48000 * 4, 12000));
  const auto after = origin.segmentRequests("abc");
  ASSERT_GT(after.size(), mark);
  EXPECT_LT(after[mark], 100 + liveIndex) << "resumed where it paused, not at live";

  mark = origin.segmentRequests("abc").size();
  ASSERT_TRUE(d->returnToLive());
  // The window now begins at 103, so the same live offset lands three segments later: 103 + 37 =
  // 140.
  EXPECT_EQ(landingAfter(mark), 103 + liveIndex);
  d->stop();
}

TEST_F(HlsClient, KeysOfTheWrongLengthAreRefused) {
  // One byte too short and one too long. A key of either length is fetched but gives no audio, and
  // the start ends through the first-audio time-out, unlike a key of the right length with wrong
  // bytes, which ends it with a decrypt stage.
  for (const int length : {15, 17}) {
    SCOPED_TRACE(length);
    FakeHlsOrigin local;
    ASSERT_TRUE(local.start());
    HlsStreamOptions o;
    o.encrypt = true;
    o.key = bytes16(1);
    o.keyLength = length;
    ASSERT_TRUE(local.addStream(o));
    EXPECT_EQ(startOn(local),
              std::make_pair(2, std::string("create media-source audio input: timed out")));
    EXPECT_GE(local.requestsFor("/keys/"), 1);
    EXPECT_EQ(media.submit_calls(), 0u);
  }
}

// Each case changes one thing in an otherwise good stream and expects the exact stage and code.
// Faults in the audio playlist are reported under the root manifest stage as well.
TEST_F(HlsClient, RefusedPlaylistsEndTheStartWithTheirStageAndCode) {
  struct Case {
    const char* name;
    std::function<void(FakeHlsOrigin&)> arrange;
    const char* error;
  };
  const QByteArray root = "/streams/abc/stream_live.m3u8";
  const QByteArray audio = "/streams/abc/audio/stream_live.m3u8";
  const Case cases[] = {
      {"root redirected",
       [&](FakeHlsOrigin& o) { o.origin().script(root, FakeResponse::redirect(302, "/x.m3u8")); },
       "download root manifest: HRESULT=0x80070005"},
      {"root missing",
       [&](FakeHlsOrigin& o) { o.origin().script(root, FakeResponse::json(404, "{}")); },
       "download root manifest: HRESULT=0x80070005"},
      {"root oversized",
       [&](FakeHlsOrigin& o) { o.origin().script(root, FakeResponse::ofSize(2 << 20)); },
       "download root manifest: HRESULT=0x80004004"},
      {"root no playlist",
       [&](FakeHlsOrigin& o) { o.overridePlaylist(root, "<html>hello</html>"); },
       "download root manifest: HRESULT=0x80070005"},
      {"key on another port",
       [&](FakeHlsOrigin& o) {
         // The key URI points to the origin's plain HTTP address, so it differs from the
         // playlist's own origin in scheme and port. The refusal comes from the playlist itself,
         // before the first-audio time-out.
         o.overridePlaylist(audio,
                            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                o.origin().httpUrl("/keys/abc/k1").toEncoded() +
                                "\"\n#EXTINF:2,\nseg100.m4s\n");
       },
       "download root manifest: HRESULT=0x80070005"},
      {"video only",
       [&](FakeHlsOrigin& o) {
         // The root parses, but its one variant names only a video codec. With no audio to choose,
         // the start fails a stage later than the unreadable roots do.
         o.overridePlaylist(root,
                            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001f\"\n"
                            "video/stream_live.m3u8\n");
       },
       "create adaptive media source: HRESULT=0x80004005"},
      {"segments off the origin",
       [&](FakeHlsOrigin& o) {
         // The init section is on the origin and the six segments are not. The playlist is
         // accepted, no segment can be played, and so the start ends by time-out, not with a
         // manifest error.
         QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n";
         for (int i = 0; i < 6; ++i)
           text += "#EXTINF:2,\n" +
                   o.origin()
                       .httpUrl("/streams/abc/audio/seg10" + QString::number(i) + ".m4s")
                       .toEncoded() +
                   "\n";
         o.overridePlaylist(audio, text);
       },
       "create media-source audio input: timed out"},
  };
  // A short window (six segments) is all a refused start reads, and each
  // segment made is an encode.
  HlsStreamOptions shortWindow;
  shortWindow.initialSegments = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHlsOrigin local;
    ASSERT_TRUE(local.start());
    ASSERT_TRUE(local.addStream(shortWindow));
    c.arrange(local);
    EXPECT_EQ(startOn(local), std::make_pair(2, std::string(c.error)));
    // The key and segment cases plant plain HTTP addresses of this same origin; had the decoder
    // followed one, the request would be logged here with tls false.
    for (const auto& r : local.origin().requests()) EXPECT_TRUE(r.tls) << r.path.constData();
  }
}

TEST_F(HlsClient, AWrongKeyEndsTheStartAtOnceWithItsDecryptStage) {
  struct Case {
    const char* name;
    bool mapAfterKey;  // the init section is encrypted as well, and fetched first
    const char* stage;
  };
  const Case cases[] = {{"media segments", false, "decrypt segment: "},
                        {"init section", true, "decrypt init section: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHlsOrigin local;
    ASSERT_TRUE(local.start());
    HlsStreamOptions o;
    o.encrypt = true;
    o.key = bytes16(0x30);
    // The media is encrypted with key while the key route hands out servedKey, so the fetch
    // succeeds and the failure shows first in decryption.
    o.servedKey = bytes16(0x31);  // right length, wrong bytes
    o.mapAfterKey = c.mapAfterKey;
    ASSERT_TRUE(local.addStream(o));
    HlsFetcher::Options f;
    f.extraAnchors = {local.origin().certificate()};
    HlsDecoder d(f);  // the product's first-audio time-out (20 s)
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(start(d, local.rootUrl("abc")), 2);
    RecordProperty(std::string("ms_") + (c.mapAfterKey ? "init" : "segment"),
                   static_cast<int>(t.elapsed()));
    // rfind with position 0 is a prefix test: the error must begin with the stage, and the detail
    // after it is left open. stage() gives the same text without the colon and space.
    EXPECT_EQ(d.lastError().rfind(c.stage, 0), 0u) << d.lastError();
    EXPECT_EQ(d.stage() + ": ", c.stage);
    // It gave up on the first segment instead of trying the next ones.
    EXPECT_LE(local.segmentRequests("abc").size(), 1u);
    EXPECT_EQ(local.requestsFor("/keys/"), 1);
    EXPECT_EQ(media.submit_calls(), 0u);
  }
}

// PCM of sessions running side by side, by input token.
std::mutex gRecordedLock;
// The submit callback receives nothing but token, samples and count, so the token is what sorts
// blocks by session. Access goes through gRecordedLock, because sessions append while the test
// reads.
std::map<uint64_t, std::vector<int16_t>> gRecorded;

// Stands in for the media library's submit function. count is in stereo frames, hence twice as
// many samples; returning 1 takes the block, so the session is not failed by a refusal.
int recordPcm(uint64_t token, const int16_t* frames, uint32_t count) {
  std::lock_guard lk(gRecordedLock);
  auto& pcm = gRecorded[token];
  pcm.insert(pcm.end(), frames, frames + 2 * count);
  return 1;
}

// Indexing creates an empty entry for a token not heard from yet, so the answer is 0 before the
// first block.
size_t recordedFrames(uint64_t token) {
  std::lock_guard lk(gRecordedLock);
  return gRecorded[token].size() / 2;
}

// Copies under the lock, because the session may still be appending. The result is shorter than
// asked when fewer frames have been recorded.
std::vector<int16_t> recorded(uint64_t token, size_t frames) {
  std::lock_guard lk(gRecordedLock);
  const auto& pcm = gRecorded[token];
  return std::vector<int16_t>(pcm.begin(), pcm.begin() + std::min(pcm.size(), 2 * frames));
}

// Compares each faulty session with a fault-free one sample by sample: a retry must leave no gap,
// repeat or shift in the audio, and a segment is given up after its third failure.
TEST_F(HlsClient, FailingSegmentsAreRetriedAndOnlyAPersistentFailureIsSkipped) {
  FakeResponse stalled;
  stalled.headerDelayMs = 10000;  // past the 3 s without progress
  stalled.body = "late";
  const FakeResponse missing = FakeResponse::json(404, "{}");
  const FakeResponse unavailable = FakeResponse::json(503, "{}");
  struct Case {
    const char* name;
    bool initSection;  // else the media segment 142
    std::vector<FakeResponse> faults;
    uint32_t skipped;
  };
  // The sessions start at 139 of 138..141, three segments from the live
  // edge; 142 to 144 are published once they run, so 142, the first segment
  // after the three, is fetched with about 6 s of audio ahead of it. (Each
  // segment made is an encode on this thread: no more than the test plays.)
  const Case cases[] = {
      {"no fault (the reference)", false, {}, 0},
      {"segment 404 once", false, {missing}, 0},
      {"segment 503 once", false, {unavailable}, 0},
      {"segment stalled once", false, {stalled}, 0},
      {"init section 503 once", true, {unavailable}, 0},
      {"segment 404 three times", false, {missing, missing, missing}, 1},
  };
  const QByteArray segment = "/streams/abc/audio/seg142.m4s";
  const QByteArray init = "/streams/abc/audio/init.mp4";
  struct Run {
    std::unique_ptr<FakeHlsOrigin> origin;
    std::unique_ptr<HlsDecoder> decoder;
    int result = -1;
  };
  // Sized once and not grown afterwards, because the start callbacks keep references to its
  // elements.
  std::vector<Run> runs(std::size(cases));
  {
    std::lock_guard lk(gRecordedLock);
    gRecorded.clear();
  }
  // Every origin is made before any session starts: they all answer from
  // this thread, which making a stream keeps busy for a while.
  for (Run& run : runs) {
    run.origin = std::make_unique<FakeHlsOrigin>();
    ASSERT_TRUE(run.origin->start());
    HlsStreamOptions window;
    window.firstSequence = 138;
    window.initialSegments = 4;
    ASSERT_TRUE(run.origin->addStream(window));
    // Prepares the three segments that are published later, so that their encoding does not hold
    // up this thread while the sessions depend on it.
    run.origin->prepare("abc", 3);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    // The faults are scripted before the session starts, since the init section is among the first
    // things it fetches. Each scripted answer serves one request, in order; after them the real
    // content is served.
    for (const FakeResponse& f : cases[i].faults)
      run.origin->origin().script(cases[i].initSection ? init : segment, f);
    HlsFetcher::Options f;
    f.extraAnchors = {run.origin->origin().certificate()};
    run.decoder = std::make_unique<HlsDecoder>(f);
    // Plain HTTP on loopback: six sessions served by this one thread.
    run.decoder->start(
        run.origin->rootUrl("abc", "stream_30min.m3u8", false).toString().toStdString(),
        "token=secret", kInput + i, &recordPcm, [&run](int r) {
          run.result = r;
          // Published only once the start has succeeded. Moving the live edge earlier could change
          // the segment the session begins at, and the recordings would no longer line up.
          if (r == 0) run.origin->advance("abc", 3);
        });
  }
  // Through 142 and half a second of 143.
  const size_t frames = static_cast<size_t>((1.99 + 3 * 2.005 + 0.5) * 48000);
  // A session that was refused or has stopped counts as finished, so one failure doesn't hold the
  // wait for its full two minutes; the checks below then report it by case.
  EXPECT_TRUE(spinUntil(
      [&] {
        for (size_t i = 0; i < runs.size(); ++i)
          if (runs[i].result < 0 || (runs[i].result == 0 && runs[i].decoder->running() &&
                                     recordedFrames(kInput + i) < frames))
            return false;
        return true;
      },
      120000));
  const auto reference = recorded(kInput, frames);
  // Up to the skipped segment (less its last block) everything matches.
  const size_t beforeSkip = static_cast<size_t>((1.99 + 2 * 2.005 - 0.1) * 48000);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(runs[i].result, 0) << runs[i].decoder->lastError();
    EXPECT_GE(recordedFrames(kInput + i), frames);
    EXPECT_EQ(runs[i].decoder->skippedSegments(), c.skipped);
    // Expected fetches are the faults plus the one that succeeds: one for the reference, two after
    // a single fault. With three 404s the third is the last attempt, so the count is 3 and no
    // success is added.
    EXPECT_EQ(runs[i].origin->origin().countFor(c.initSection ? init : segment),
              std::max<int>(1, static_cast<int>(c.faults.size()) + (c.skipped ? 0 : 1)));
    const auto pcm = recorded(kInput + i, c.skipped ? beforeSkip : frames);
    const auto& expected = c.skipped ? recorded(kInput, beforeSkip) : reference;
    EXPECT_TRUE(pcm == expected) << "the audio differs from the fault-free session's";
    EXPECT_TRUE(runs[i].decoder->running());
    runs[i].decoder->stop();
  }
}

TEST_F(HlsClient, ARefusedSubmissionFailsTheSessionWithinAFewBlocks) {
  ASSERT_TRUE(origin.addStream({}));
  auto d = makeDecoder();
  ASSERT_EQ(start(*d, origin.rootUrl("abc")), 0) << d->lastError();
  ASSERT_TRUE(waitFrames(4096));
  // Read while the session is healthy, to check below that the failed session still reports the
  // same window.
  const double window = d->windowSeconds();
  const uint64_t before = media.submit_calls();
  media.set_hls_input(kInput, 0);
  ASSERT_TRUE(spinUntil([&] { return d->failed(); }, 10000));
  ASSERT_TRUE(spinUntil([&] { return !d->running(); }, 10000));
  // Counted in blocks, not time: the block in flight when the verdict
  // changed may still have been taken; the next one is refused and is the
  // last the session offers.
  EXPECT_LE(media.submit_calls() - before, 2u);
  EXPECT_TRUE(d->failed());
  EXPECT_EQ(d->windowSeconds(), window);
  // Once the session has ended, a valid volume is answered with false, as it is before a first
  // session.
  EXPECT_FALSE(d->setVolume(0.5f));
}

TEST_F(HlsClient, ARefusedSegmentIsSkippedAndTheSessionPlaysOn) {
  ASSERT_TRUE(origin.addStream({}));
  auto d = makeDecoder();
  ASSERT_EQ(start(*d, origin.rootUrl("abc")), 0) << d->lastError();
  ASSERT_TRUE(waitFrames(4096));
  // The fault is scripted for the number after the current last one, before that segment is
  // published, so the session's first request for it meets the redirect. Unlike a 404 or 503, a
  // redirect is not tried again.
  const uint64_t next = origin.lastSequence("abc") + 1;
  const QByteArray path = "/streams/abc/audio/seg" + QByteArray::number(qulonglong(next)) + ".m4s";
  origin.origin().script(path, FakeResponse::redirect(302, "/streams/abc/audio/elsewhere.m4s"));
  origin.advance("abc", 2);
  ASSERT_TRUE(spinUntil(
      [&] {
        const auto r = origin.segmentRequests("abc");
        // A request for the following segment proves that the session moved past the refused one;
        // two segments are published so that there is one to move on to.
        return std::find(r.begin(), r.end(), next + 1) != r.end();
      },
      12000));
  const auto requests = origin.segmentRequests("abc");
  EXPECT_EQ(std::count(requests.begin(), requests.end(), next), 1) << "refused once, not retried";
  EXPECT_EQ(d->skippedSegments(), 1u);
  EXPECT_EQ(origin.origin().countFor("/streams/abc/audio/elsewhere.m4s"), 0);
  const uint64_t heard = media.submitted_frames();
  EXPECT_TRUE(waitFrames(heard + 48000));
  EXPECT_TRUE(d->running());
  EXPECT_FALSE(d->failed());
  d->stop();
}

TEST_F(HlsClient, StopDuringASlowFetchReturnsAtOnce) {
  ASSERT_TRUE(origin.addStream({}));
  // A fetch that would answer only after an hour: a stop or a join that
  // waited for it would run into the test's time limit.
  FakeResponse slow;
  slow.headerDelayMs = 3600 * 1000;
  slow.body = "#EXTM3U\n";
  origin.origin().script("/streams/abc/stream_live.m3u8", slow);
  auto d = makeDecoder();
  int result = -1;
  d->start(origin.rootUrl("abc").toString().toStdString(), "token=secret", kInput, submit,
           [&](int r) { result = r; });
  // Waits until the origin has logged the request, so that stop() really meets a fetch in flight
  // and not a session still on its way to it.
  ASSERT_TRUE(spinUntil(
      [&] { return origin.origin().countFor("/streams/abc/stream_live.m3u8") > 0; }, 30000));
  d->stop();
  // Checked without serving events in between: stop() has to answer the pending start itself, with
  // 2, before it returns.
  EXPECT_EQ(result, 2);
  d.reset();  // joins the session thread, which has let its fetch go
}

TEST_F(HlsClient, OtherFormsOfTheStreamPlayToo) {
  struct Case {
    const char* name;
    HlsStreamOptions options;
  };
  HlsStreamOptions ranges;
  ranges.byteRanges = true;
  ranges.encrypt = true;
  ranges.key = bytes16(9);
  HlsStreamOptions adts;
  adts.container = qv::tools::HlsMediaMaker::Container::adts;
  HlsStreamOptions variant;
  variant.audioOnlyVariant = true;
  HlsStreamOptions mediaRoot;
  mediaRoot.master = false;
  const Case cases[] = {{"byte ranges, encrypted", ranges},
                        {"ADTS", adts},
                        {"audio-only variant", variant},
                        {"media playlist as root", mediaRoot}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counts of the previous case, as waitFrames and left() work on totals; the verdict
    // for the token is then set again.
    media.reset();
    media.set_hls_input(kInput, 1);
    FakeHlsOrigin local;
    ASSERT_TRUE(local.start());
    HlsStreamOptions options = c.options;
    options.initialSegments = 6;  // the live window; more is only more to encode
    ASSERT_TRUE(local.addStream(options));
    HlsFetcher::Options f;
    f.extraAnchors = {local.origin().certificate()};
    HlsDecoder d(f);
    int result = -1;
    d.start(local.rootUrl("abc").toString().toStdString(), "token=secret", kInput, submit,
            [&](int r) { result = r; });
    ASSERT_TRUE(spinUntil([&] { return result >= 0; }));
    ASSERT_EQ(result, 0) << d.lastError();
    ASSERT_TRUE(waitFrames(48000));
    const auto tone = left();
    EXPECT_NEAR(voice::testing::estimateFrequency(tone.data() + tone.size() - 24000, 24000, 48000),
                1000.0, 3.0);
    bool ranged = false;
    for (const auto& r : local.origin().requests()) {
      EXPECT_FALSE(r.path.contains("/video/v"));
      if (!r.header("range").isEmpty()) ranged = true;
    }
    // Range headers must appear in the byte-range case and in no other, which shows that the
    // option changed how segments were fetched, not merely that the tone came out.
    EXPECT_EQ(ranged, c.options.byteRanges);
    d.stop();
  }
}

TEST_F(HlsClient, TheWindowStaysFiniteWhateverTheDurationsSay) {
  ASSERT_TRUE(origin.addStream({}));
  QByteArray text =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:134\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  // The three unusable durations add nothing to the window, which leaves 3 × 2.005 = 6.015 s. A
  // single NaN or infinity in the sum would spoil every later position calculation.
  const char* durations[] = {"nan", "inf", "-4", "2.005", "2.005", "2.005"};
  for (int i = 0; i < 6; ++i)
    text +=
        QByteArray("#EXTINF:") + durations[i] + ",\nseg" + QByteArray::number(134 + i) + ".m4s\n";
  origin.overridePlaylist("/streams/abc/audio/stream_live.m3u8", text);
  auto d = makeDecoder();
  ASSERT_EQ(start(*d, origin.rootUrl("abc")), 0) << d->lastError();
  EXPECT_NEAR(d->windowSeconds(), 3 * 2.005, 1e-9);
  // NaN compares false with any bound, so a plain range check would let it through; it has to be
  // refused explicitly. Of the finite values, 6.0 fits in 6.015 and 7.0 does not.
  EXPECT_FALSE(d->seekBehindLive(std::nan("")));
  EXPECT_FALSE(d->seekBehindLive(-1));
  EXPECT_FALSE(d->seekBehindLive(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(d->seekBehindLive(7.0));  // beyond the window
  EXPECT_TRUE(d->seekBehindLive(6.0));
  EXPECT_TRUE(d->seekBehindLive(0.0));
  d->stop();
}

TEST_F(HlsClient, ArgumentsAreCheckedBeforeAnySessionStarts) {
  struct Case {
    const char* name;
    std::string url;
    std::string query;
    uint64_t token;
    bool withSubmit;
  };
  const std::string good = "https://127.0.0.1:1/streams/abc/stream_live.m3u8";
  const Case cases[] = {
      {"token 0", good, "", 0, true},
      {"no submit", good, "", kInput, false},
      {"query with a space", good, "token=a b", kInput, true},
      {"query without =", good, "token", kInput, true},
      {"query with #", good, "a=1#x", kInput, true},
      {"only a question mark", good, "?", kInput, true},
      {"empty url", "", "", kInput, true},
      {"url not UTF-8", "https://h/streams/\xff/stream_live.m3u8", "", kInput, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HlsDecoder d;
    int result = -1;
    d.start(c.url, c.query, c.token, c.withSubmit ? submit : nullptr, [&](int r) { result = r; });
    // Read straight after start() with no event served, so the answer must have come inside the
    // call. The error text stays empty because no stage was reached.
    EXPECT_EQ(result, 2);  // at once, no thread
    EXPECT_EQ(d.lastError(), "");
  }
  // A refused query is also emptied, so the caller can't go on to use it. A leading question mark
  // is stripped from a good one, while a question mark alone is refused in the cases above.
  std::string query = "token=a\tb";
  EXPECT_FALSE(normaliseQuery(query));
  EXPECT_TRUE(query.empty());
  query = "?token=x&y=1";
  EXPECT_TRUE(normaliseQuery(query));
  EXPECT_EQ(query, "token=x&y=1");

  HlsDecoder d;
  int result = -1;
  // These arguments are well formed, and an empty query is accepted, so a session does start. The
  // path is then refused at the initialize stage, which is why this answer must be waited for and
  // carries an error text.
  d.start("https://127.0.0.1:1/live/abc/stream_live.m3u8", "", kInput, submit,
          [&](int r) { result = r; });
  ASSERT_TRUE(spinUntil([&] { return result >= 0; }));
  EXPECT_EQ(result, 2);
  EXPECT_EQ(d.lastError(), "initialize: HRESULT=0x80070005");
}

TEST_F(HlsClient, GuardsAndTheVolumeCarriedToTheNextSession) {
  auto d = makeDecoder();
  EXPECT_FALSE(d->setPaused(true));
  EXPECT_FALSE(d->returnToLive());
  EXPECT_FALSE(d->seekBehindLive(0.0));
  EXPECT_FALSE(d->setVolume(1.5f));
  // Both volume calls return false for different reasons: 1.5 is out of range, while 0.5 is valid
  // but has no session to act on.
  EXPECT_FALSE(d->setVolume(0.5f));  // no session, but kept for the next
  ASSERT_TRUE(origin.addStream({}));
  ASSERT_EQ(start(*d, origin.rootUrl("abc")), 0) << d->lastError();
  EXPECT_TRUE(d->setVolume(0.5f));
  ASSERT_TRUE(waitFrames(48000));
  const auto tone = left();
  double peak = 0;
  for (size_t i = tone.size() - 24000; i < tone.size(); ++i)
    peak = std::max(peak, std::fabs(double(tone[i])));
  // The tone's amplitude of 0.5 at volume 0.5 peaks at 0.25. Only the last half second is
  // searched.
  EXPECT_NEAR(peak, 0.25, 0.02);
}

TEST(HlsPump, SamplesConvertByTheRule) {
  // Four stereo frames covering overload on both sides, NaN, infinity and ordinary values. Finite
  // overloads clamp to the limits; NaN and infinity become silence instead of a full-scale click.
  const float in[8] = {1.2f, -1.0f, NAN, 0.5f, -2.0f, INFINITY, 0.25f, -0.25f};
  int16_t out[8];
  HlsFramePump::convert(in, 4, 1.0f, out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 8),
            (std::vector<int16_t>{32767, -32768, 0, 16384, -32768, 0, 8192, -8192}));
  HlsFramePump::convert(in, 4, 0.5f, out);
  // Volume is applied before clamping: 1.2 × 0.5 = 0.6 gives 19660, whereas clamping first would
  // give about 16384. The value also fixes the positive scale, as 0.6 × 32768 would round to
  // 19661.
  EXPECT_EQ(out[0], 19660);  // 0.6 × 32767
  EXPECT_EQ(out[1], -16384);
}

TEST_F(HlsClient, TheListenToolWritesWhatThePumpHandsOut) {
  HlsStreamOptions o;
  o.encrypt = true;
  o.key = bytes16(0x55);
  ASSERT_TRUE(origin.addStream(o));
  TempHome home;
  const auto ca = home.root() / "origin.pem";
  const auto wav = home.root() / "out.wav";
  { std::ofstream(ca) << origin.origin().certificate().toPem().toStdString(); }
  // The certificate file is closed by now, because its stream was a temporary, so the tool can
  // read it whole.
  QProcess tool;
  tool.start(QV_HLS_LISTEN,
             {origin.rootUrl("abc").toString(), "--query", "token=secret", "--seconds", "2", "--ca",
              QString::fromStdString(ca.string()), "--wav", QString::fromStdString(wav.string())});
  // The tool fetches from the origin on this thread, so its exit is awaited by serving events;
  // blocking on the process would leave its requests unanswered.
  ASSERT_TRUE(spinUntil([&] { return tool.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
  const auto line = nlohmann::json::parse(tool.readAllStandardOutput().toStdString());
  EXPECT_EQ(line["stage"], "running");
  EXPECT_EQ(line["error"], "");
  // How soon is bench/hls_first_audio's to measure; here only that it came.
  EXPECT_GT(line["firstAudioMs"].get<double>(), 0.0);
  EXPECT_GT(line["frames"].get<int>(), 48000);
  // 44 bytes of WAV header plus one second of 16-bit stereo at 4 bytes a frame: more than 192,044
  // bytes, about half of what the two seconds asked for would fill.
  EXPECT_GT(std::filesystem::file_size(wav), 44u + 4 * 48000);
}

}  // namespace
}  // namespace qv::hls
