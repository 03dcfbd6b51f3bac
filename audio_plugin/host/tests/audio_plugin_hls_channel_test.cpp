/*
 * Calls the HLS decoder methods by name through AudioChannels and checks the reply to each. The
 * first test points the host at a media library path that does not exist, which reaches the
 * refusals and the idle answers. The others give the host and FakeMediaControl the same library
 * path, so the test can set how the input answers and count the frames the host submits. Two tests
 * stream from a local fake origin, which must be started and given its stream before the host gets
 * its certificate as an anchor. The token given to set_hls_input has to match the pcmInputToken of
 * the start.
 */
#include <gtest/gtest.h>

#include "fake_hls_origin/fake_hls_origin.h"
#include "fake_media/fake_media_control.h"
#include "host/tests/audio_channels.h"

namespace qv::audio {
namespace {

using namespace testing;
using Kind = MethodResponse::Kind;

TEST(AudioHlsControl, RefusedArgumentsAndGuards) {
  struct Case {
    const char* method;
    EncodableValue arguments;
    const char* code;
    const char* message;
  };
  const char* kStart = "The Windows HLS decoder arguments are invalid.";
  // Everything but the token is well formed here, so a refusal of one of these rows can be put
  // down to the token.
  auto start = [](EncodableValue token) {
    return args({{"playlistUrl", "https://127.0.0.1:1/streams/abc/stream_live.m3u8"},
                 {"sessionTokenQuery", "token=x"},
                 {"pcmInputToken", token}});
  };
  // The rows pin where checking ends and starting begins. Tokens 0 and -5, the double 1.0 and a
  // missing sessionTokenQuery are all refused as invalid_argument, while int32 1 passes that check
  // and fails later with hls_start_failed. Pausing is likewise checked for its flag first and for
  // a running decoder second.
  const Case cases[] = {
      {"startHlsDecoder", {}, "invalid_argument", kStart},
      {"startHlsDecoder", start(int32_t{0}), "invalid_argument", kStart},
      {"startHlsDecoder", start(int64_t{-5}), "invalid_argument", kStart},
      {"startHlsDecoder", start(1.0), "invalid_argument", kStart},
      {"startHlsDecoder",
       args({{"playlistUrl", "https://h/streams/a/stream_live.m3u8"},
             {"pcmInputToken", int32_t{1}}}),
       "invalid_argument", kStart},
      // Without the media library there is no HLS input to feed.
      {"startHlsDecoder", start(int32_t{1}), "hls_start_failed",
       "Windows could not initialize the HLS media pipeline."},
      {"setHlsDecoderPaused", {}, "invalid_argument", "The paused flag is required."},
      {"setHlsDecoderPaused", args({{"paused", true}}), "hls_not_started",
       "The Windows HLS decoder is not started."},
      {"setHlsDecoderVolume", args({{"volume", "loud"}}), "invalid_argument",
       "A finite volume is required."},
      {"seekHlsBehindLive", args({{"seconds", -1.0}}), "invalid_argument",
       "A finite, non-negative seconds offset is required."},
      {"seekHlsBehindLive", args({{"seconds", std::nan("")}}), "invalid_argument",
       "A finite, non-negative seconds offset is required."},
  };
  AudioChannels::Options options;
  options.mediaLibraryPath = "/nonexistent/libquorvanta_media.so";
  AudioChannels a(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodResponse r = a.call(c.method, c.arguments);
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_EQ(r.error.message, c.message);
  }
  // With no decoder running, volume, seek and return to live succeed with false, unlike pausing,
  // which is an error. The volume 1.5 is not refused either, since the argument check asks for a
  // finite number and not for a range.
  EXPECT_EQ(a.ok("setHlsDecoderVolume", args({{"volume", 0.5}})), EncodableValue(false));
  EXPECT_EQ(a.ok("setHlsDecoderVolume", args({{"volume", 1.5}})), EncodableValue(false));
  EXPECT_EQ(a.ok("seekHlsBehindLive", args({{"seconds", 0.0}})), EncodableValue(false));
  EXPECT_EQ(a.ok("returnHlsToLive"), EncodableValue(false));
  EXPECT_TRUE(a.ok("stopHlsDecoder").isNull());
  // The idle window has the same two keys as a live one, so a reader of the reply needs no special
  // case before a start.
  EXPECT_EQ(a.ok("getHlsSeekableWindow"), args({{"durationSeconds", 0.0}, {"failed", false}}));
}

TEST(AudioHlsControl, AStreamStartsPlaysAndStopsThroughTheChannel) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  // The 1 lets submissions for token 77 succeed; the test later sets 0 to make them fail.
  media.set_hls_input(77, 1);
  qv::tools::FakeHlsOrigin origin;
  ASSERT_TRUE(origin.start());
  qv::tools::HlsStreamOptions stream;
  stream.encrypt = true;
  stream.key[0] = 7;
  ASSERT_TRUE(origin.addStream(stream));
  AudioChannels::Options options;
  options.mediaLibraryPath = QV_FAKE_MEDIA_PATH;
  options.hlsAnchors = {origin.origin().certificate()};
  AudioChannels a(options);
  // The query is accepted with a leading question mark here and without one in the last test. The
  // extra title key must not make the arguments invalid.
  EXPECT_EQ(
      a.ok("startHlsDecoder", args({{"playlistUrl", origin.rootUrl("abc").toString().toStdString()},
                                    {"sessionTokenQuery", "?token=secret"},
                                    {"pcmInputToken", int32_t{77}},
                                    {"title", "ignored"}})),
      EncodableValue(true));
  // Waiting on the count kept by the fake input proves that audio went the whole way from origin
  // to input before the control calls begin.
  ASSERT_TRUE(spinUntil([&] { return media.submitted_frames() > 4800; }));
  const EncodableValue window = a.ok("getHlsSeekableWindow");
  // The exact size makes the test fail if a key is added to the reply, not just if one is lost.
  ASSERT_EQ(window.get<EncodableMap>()->size(), 2u);
  // This comes to 12.03 seconds. With a tolerance of 1e-9, a window summed from durations rounded
  // to whole seconds, such as 12, would not pass.
  EXPECT_NEAR(*member(window, "durationSeconds")->get<double>(), 6 * 2.005, 1e-9);
  EXPECT_EQ(*member(window, "failed"), EncodableValue(false));
  EXPECT_TRUE(a.ok("setHlsDecoderPaused", args({{"paused", true}})).isNull());
  // A whole number arrives from the codec as an integer and not as a double, so the volume has to
  // be accepted in both forms.
  EXPECT_EQ(a.ok("setHlsDecoderVolume", args({{"volume", int32_t{1}}})), EncodableValue(true));
  EXPECT_EQ(a.ok("seekHlsBehindLive", args({{"seconds", 3.0}})), EncodableValue(true));
  EXPECT_EQ(a.ok("returnHlsToLive"), EncodableValue(true));
  // Failing submissions show in the window's answer.
  media.set_hls_input(77, 0);
  // The input was switched to failing while the decoder was paused, so it is the resumed stream
  // that runs into the refusals.
  ASSERT_TRUE(a.ok("setHlsDecoderPaused", args({{"paused", false}})).isNull());
  // The resume call itself still succeeds. The failure shows up later, so the window is polled
  // until its flag turns true.
  ASSERT_TRUE(spinUntil(
      [&] { return *member(a.ok("getHlsSeekableWindow"), "failed") == EncodableValue(true); }));
  EXPECT_TRUE(a.ok("dispose").isNull());
  // After dispose the channel still answers, with the same code as before any start.
  EXPECT_EQ(a.call("setHlsDecoderPaused", args({{"paused", true}})).error.code, "hls_not_started");
}

// Without the media module beside the plug-in the start fails with the
// loader's reason, and nothing else of the channel changes.
TEST(AudioHlsControl, AMissingMediaModuleFailsTheStartWithTheLoadersText) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  media.set_hls_input(77, 1);
  // An empty folder takes away the audio media module alone. The media library loads and token 77
  // is set up, so neither of them can be the cause of the failure.
  TempHome empty;
  AudioChannels::Options options;
  options.mediaLibraryPath = QV_FAKE_MEDIA_PATH;
  options.mediaModuleFolder = empty.root().string();
  AudioChannels a(options);
  const MethodResponse r = a.call(
      "startHlsDecoder", args({{"playlistUrl", "https://127.0.0.1:1/streams/abc/stream_live.m3u8"},
                               {"sessionTokenQuery", "token=x"},
                               {"pcmInputToken", int32_t{77}}}));
  EXPECT_EQ(r.error.code, "hls_start_failed");
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // test. The loader's own words after the last colon differ between systems and are left
  // unchecked.
  EXPECT_EQ(r.error.message.rfind("The audio media module could not be loaded: " +
                                      empty.root().string() + "/libquorvanta_audio_media.so: ",
                                  0),
            0u)
      << r.error.message;
  EXPECT_EQ(media.submitted_frames(), 0u);
  // A start that fails this way leaves the window idle and does not raise its failed flag, which
  // stands for a stream that broke while running.
  EXPECT_EQ(a.ok("getHlsSeekableWindow"), args({{"durationSeconds", 0.0}, {"failed", false}}));
}

// The listening's default window plays the session's live playlist; its
// token query comes apart from the root, which carries none.
TEST(AudioHlsControl, TheSessionsLivePlaylistPlaysWithItsTokenApart) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  media.set_hls_input(78, 1);
  qv::tools::FakeHlsOrigin origin;
  ASSERT_TRUE(origin.start());
  qv::tools::HlsStreamOptions stream;
  stream.encrypt = true;
  stream.token = "st=t1";
  ASSERT_TRUE(origin.addStream(stream));
  AudioChannels::Options options;
  options.mediaLibraryPath = QV_FAKE_MEDIA_PATH;
  options.hlsAnchors = {origin.origin().certificate()};
  AudioChannels a(options);
  const std::string root = origin.rootUrl("abc", "live.m3u8").toString().toStdString();
  // A root that already carries the query passes the argument check and is refused by the start
  // itself, hence hls_start_failed and not invalid_argument. The good start that follows uses the
  // same token and host, so the refusal must leave nothing behind that blocks it.
  EXPECT_EQ(a.call("startHlsDecoder", args({{"playlistUrl", root + "?st=t1"},
                                            {"sessionTokenQuery", "st=t1"},
                                            {"pcmInputToken", int32_t{78}}}))
                .error.code,
            "hls_start_failed")
      << "a root with a query";
  EXPECT_EQ(a.ok("startHlsDecoder", args({{"playlistUrl", root},
                                          {"sessionTokenQuery", "st=t1"},
                                          {"pcmInputToken", int32_t{78}}})),
            EncodableValue(true));
  ASSERT_TRUE(spinUntil([&] { return media.submitted_frames() > 4800; }));
  EXPECT_TRUE(a.ok("dispose").isNull());
}

}  // namespace
}  // namespace qv::audio
