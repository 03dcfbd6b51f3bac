// The voice-core binding over dlopen: the stand-in libraries show what each
// wrapper passes and how it reads the answer; the built plug-in shows real
// frames drained and walked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/audio_decision.h"
#include "audio/audio_errors.h"
#include "audio/encoded_frame_reader.h"
#include "audio/native_library.h"
#include "stub_library.h"

namespace qv::audio {
namespace {

using testing::StubLibrary;

// An export that the library lacks costs only its own operation: setBufferConfig answers false and
// encodedChannels answers 1, while the other wrappers still reach the library.
TEST(DynamicAudioCoreV2, AMissingExportDisablesOnlyItsOwnOperation) {
  StubLibrary stub(QV_STUB_PARTIAL_PATH);
  ASSERT_TRUE(stub.loaded());
  // Loading a path that is already loaded yields the same library instance, so calls made through
  // this binding show up in the log that stub reads.
  DynamicAudioCoreV2 core(NativeLibrary::open(QV_STUB_PARTIAL_PATH));
  EXPECT_FALSE(core.supports("quorvanta_audio_set_buffer_config"));
  EXPECT_TRUE(core.supports("quorvanta_audio_set_frame_ms"));
  EXPECT_FALSE(core.setBufferConfig(kEverySlot, 60, 200, true));
  EXPECT_EQ(core.encodedChannels(), 1) << "export absent";

  struct Case {
    const char* name;
    std::function<bool()> run;
    const char* call;  // what reached the library; empty: nothing
  };
  // Each row pairs one wrapper call with the exact text the library must log, which pins both the
  // enum numbers (music is 2, legacy is 0) and the argument order. The loss row asks for FEC with
  // true but expects encoder_loss(10,0), because the wrapper passes 0 for it whatever the caller
  // asked.
  const Case cases[] = {
      {"frame length", [&] { return core.setFrameMs(AudioFrameMs::ms20); }, "frame_ms(20);"},
      {"profile music", [&] { return core.setEncoderProfile(AudioEncoderProfile::music); },
       "encoder_profile(2);"},
      {"profile legacy", [&] { return core.setEncoderProfile(AudioEncoderProfile::legacy); },
       "encoder_profile(0);"},
      {"lean wire", [&] { return core.setLeanWire(true); }, "lean_wire(1);"},
      {"loss with fec asked", [&] { return core.setEncoderLoss(10, true); }, "encoder_loss(10,0);"},
      {"bitrate", [&] { return core.setEncoderBitrate(96000, 64000); },
       "encoder_bitrate(96000,64000);"},
      {"channels", [&] { return core.setEncoderChannels(2); }, "set_encoder_channels(2);"},
      {"room permitted", [&] { return core.setRoomPermitted(false); }, "room_permitted(0);"},
      {"archive source", [&] { return core.setArchiveSource(AudioArchiveSource::ownMic); },
       "archive_source(1);"},
  };
  for (const auto& c : cases) {
    // The log grows with every call, so it is emptied before each row; otherwise the equality
    // below would also see the rows before.
    stub.reset();
    EXPECT_TRUE(c.run()) << c.name;
    EXPECT_EQ(stub.calls(), c.call) << c.name;
  }
  stub.reset();
  // The custom profile is turned down in the wrapper itself: the result is false and the log stays
  // empty.
  EXPECT_FALSE(core.setEncoderProfile(AudioEncoderProfile::custom));
  EXPECT_EQ(stub.calls(), "") << "custom is never sent";

  stub.setResult("lean_wire", -1);
  EXPECT_FALSE(core.setLeanWire(true)) << "a refusal reads as false";
}

// Covers the calls that return data: records come back as optionals, empty when the library
// refuses, and the enqueue result comes back as a plain number.
TEST(DynamicAudioCoreV2, ReadsTheStatisticsRecords) {
  StubLibrary stub(QV_STUB_PARTIAL_PATH);
  DynamicAudioCoreV2 core(NativeLibrary::open(QV_STUB_PARTIAL_PATH));
  const auto stats = core.bufferStats(3);
  ASSERT_TRUE(stats.has_value());
  // 4294967295 is the largest unsigned 32-bit value, so that field is checked at the very top of
  // its range.
  EXPECT_EQ(*stats, (AudioBufferStats{42.5, 60.0, 3.25, 4'294'967'295u, 7, true, 9, 4, 5}));
  EXPECT_EQ(stub.calls(), "buffer_stats(3);");
  stub.setResult("buffer_stats", -1);
  EXPECT_EQ(core.bufferStats(12), std::nullopt) << "a refused slot";

  const auto level = core.inputLevel();
  ASSERT_TRUE(level.has_value());
  EXPECT_DOUBLE_EQ(level->peakDbfs, -12.5);

  std::vector<std::uint8_t> batch(40, 0);
  // The native count passes through unchanged: 40 for the 40-byte batch here, then 0 once the stub
  // is told to take nothing. Zero is an ordinary answer, not an error.
  EXPECT_EQ(core.enqueueWhisperFramesForSource(8, batch), 40);
  stub.setResult("enqueue_whisper", 0);
  EXPECT_EQ(core.enqueueWhisperFramesForSource(8, batch), 0) << "no room";
}

// This library has the exports but answers with refusals. Yes-or-no wrappers turn that into false
// and record readers into nullopt, while encodedChannels and readEncodedFramesV2 hand the -1 on to
// the caller.
TEST(DynamicAudioCoreV2, RefusalsReadAsFalseOrTheNativeResult) {
  StubLibrary stub(QV_STUB_REFUSING_PATH);
  DynamicAudioCoreV2 core(NativeLibrary::open(QV_STUB_REFUSING_PATH));
  EXPECT_FALSE(core.setFrameMs(AudioFrameMs::ms20));
  EXPECT_FALSE(core.setBufferConfig(0, 60, 200, false));
  EXPECT_EQ(stub.calls(), "frame_ms(20);buffer_config(0,60,200,0);");
  EXPECT_EQ(core.encodedChannels(), -1) << "the native result, whatever it is";
  EXPECT_EQ(core.bufferStats(0), std::nullopt);
  EXPECT_EQ(core.inputLevel(), std::nullopt);
  static EncodedDrainBuffer buffer;
  EXPECT_EQ(core.readEncodedFramesV2(buffer), -1);
  // A search instead of an equality, because the log still holds the calls made earlier in this
  // test.
  EXPECT_NE(stub.calls().find("read_v2(65536);"), std::string::npos) << "the full capacity";
}

// Only a library that cannot be loaded gives a null binding. The partial one still gives a usable
// object, since a missing export is handled per operation.
TEST(DynamicAudioCoreV2, WithoutTheLibraryThereIsNoBinding) {
  EXPECT_EQ(tryCreateAudioCoreV2(audioLibraryAt("/nonexistent/libquorvanta_audio_plugin.so")),
            nullptr);
  EXPECT_NE(tryCreateAudioCoreV2(audioLibraryAt(QV_STUB_PARTIAL_PATH)), nullptr);
  // The default path must be absolute and end in the plug-in's file name, so finding it does not
  // depend on the working directory.
  EXPECT_TRUE(quorvantaAudioLibraryPath().ends_with("/libquorvanta_audio_plugin.so"));
  EXPECT_EQ(quorvantaAudioLibraryPath().front(), '/');
}

// Two records back to back: the first has 3 payload bytes, so its length field says 23 and it
// takes 4 + 23 = 27 bytes; the second has none and starts at byte 27.
TEST(EncodedFrameReader, WalksRecordsInPlace) {
  std::vector<std::uint8_t> stream;
  testing::appendRecord(stream, 7, 960, 1, 0, {0xF8, 0xFF, 0xFE});
  testing::appendRecord(stream, 0x1'0000'0008ull, 1920, 4, 4, {});
  EncodedFrameReader reader;
  reader.start(stream);
  ASSERT_TRUE(reader.moveNext());
  EXPECT_EQ(reader.sequence, 7u);
  EXPECT_EQ(reader.capturePosition, 960u);
  EXPECT_EQ(reader.kind, 1);
  EXPECT_EQ(reader.format, 1);
  EXPECT_EQ(reader.channels, 1);
  // The payload follows the 4-byte length and the 20 fixed bytes, hence offset 24 from the start
  // of the stream.
  EXPECT_EQ(reader.payloadOffset, 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(reader.payload().begin(), reader.payload().end()),
            (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFE}));
  ASSERT_TRUE(reader.moveNext());
  EXPECT_EQ(reader.sequence, 0x1'0000'0008ull) << "both halves of the u64";
  EXPECT_EQ(reader.flags, 4);
  EXPECT_EQ(reader.payloadLength, 0u) << "L = 20 is a valid empty record";
  EXPECT_FALSE(reader.moveNext());

  // Calling start again rewinds the same reader. With a length of 0 the walk ends at once, even
  // though the buffer still holds old records.
  reader.start(stream, 0);
  EXPECT_FALSE(reader.moveNext()) << "an empty drain";
  // A length beyond the buffer is refused in start itself, before any record is looked at.
  EXPECT_THROW(reader.start(stream, stream.size() + 1), AudioRangeError);
  try {
    reader.start(stream, stream.size() + 1);
  } catch (const AudioRangeError& e) {
    EXPECT_EQ(e.name(), "length");
  }
}

// A damaged record throws when the walk reaches it, not earlier, so the complete records before it
// are still delivered.
TEST(EncodedFrameReader, MalformedStreamsStopTheWalk) {
  std::vector<std::uint8_t> good;
  testing::appendRecord(good, 1, 0, 1, 0, {1, 2});
  auto withTail = [&](std::vector<std::uint8_t> tail) {
    auto s = good;
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  };
  std::vector<std::uint8_t> nineteen;
  testing::appendRecord(nineteen, 2, 0, 1, 0, {});
  // The length is stored low byte first and its upper bytes are 0 here, so changing the first byte
  // is enough. 19 is one less than the 20 fixed bytes every record needs.
  nineteen[0] = 19;
  std::vector<std::uint8_t> pastEnd;
  testing::appendRecord(pastEnd, 2, 0, 1, 0, {9, 9});
  // The record really has 22 bytes after its length field; claiming 30 makes it run past the end
  // of the stream.
  pastEnd[0] = 30;

  // The first tail has three bytes, too few for the 4-byte length field, so it fails before any
  // length can be judged. The other two have a readable length with an impossible value, and share
  // a message.
  const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
      {withTail({0x20, 0, 0}), "Truncated record length"},
      {withTail(nineteen), "Invalid record length"},
      {withTail(pastEnd), "Invalid record length"},
  };
  for (const auto& [stream, message] : cases) {
    EncodedFrameReader reader;
    reader.start(stream);
    ASSERT_TRUE(reader.moveNext()) << "the complete record before it comes first";
    try {
      reader.moveNext();
      ADD_FAILURE() << "no error for " << message;
    } catch (const AudioFormatError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// The built plug-in with its in-process host running a core.
class RealVoiceCore : public ::testing::Test {
 protected:
  // The handle is opened on first use and kept for the whole process, so the tests of this fixture
  // share one loaded plug-in and whatever state it keeps.
  static void* plugin() {
    static void* handle = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
  }
  template <typename Fn>
  static Fn* fn(const char* name) {
    // dlsym carries no type information, so Fn must match the export's real signature exactly; the
    // compiler cannot catch a mismatch.
    return reinterpret_cast<Fn*>(dlsym(plugin(), name));
  }

  // The core must exist before it is started and is unmuted before any tone is fed in. The binding
  // comes last and opens the same path, so it reaches the library instance whose core is already
  // running.
  void SetUp() override {
    ASSERT_NE(plugin(), nullptr) << dlerror();
    ASSERT_EQ(fn<std::int32_t()>("quorvanta_audio_host_ensure_core")(), 1);
    ASSERT_EQ(fn<std::int32_t()>("quorvanta_audio_host_start")(), 1);
    ASSERT_EQ(fn<std::int32_t(std::int32_t)>("quorvanta_audio_host_set_muted")(0), 1);
    core = tryCreateAudioCoreV2(audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
    ASSERT_NE(core, nullptr);
  }
  void TearDown() override { fn<std::int32_t()>("quorvanta_audio_host_stop")(); }

  // 20 ms of a tone into the capture path.
  static void speak(int frames) {
    // 960 samples at 48000 per second are 20 ms.
    std::vector<std::int16_t> pcm(960);
    auto capture =
        fn<std::int32_t(const std::int16_t*, std::uint32_t)>("quorvanta_audio_capture_pcm");
    for (int f = 0; f < frames; ++f) {
      // The phase runs on from f * 960 + i, so the tone continues smoothly from one frame to the
      // next within a call; it starts over at zero with each new call.
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] =
            static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 330.0 * (f * 960 + i) / 48000));
      }
      capture(pcm.data(), 960);
    }
  }

  // Drains until `enough` holds of the records seen so far; the bound only
  // guards a hang (a loaded machine runs the encoder thread late).
  std::vector<std::uint64_t> drainUntil(const std::function<bool(std::size_t records)>& enough) {
    std::vector<std::uint64_t> positions;
    EncodedFrameReader reader;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!enough(positions.size()) && std::chrono::steady_clock::now() < limit) {
      // One drain can hold several records and all of them are walked before enough is asked
      // again, so the result may be longer than the caller required.
      const auto n = core->readEncodedFramesV2(buffer);
      // A missing export or a negative result ends the loop early with what was collected so far;
      // callers that depend on a count have to check the size themselves.
      if (!n || *n < 0) break;
      reader.start(buffer, static_cast<std::size_t>(*n));
      while (reader.moveNext()) {
        EXPECT_EQ(reader.format, 1);
        EXPECT_TRUE(reader.channels == 1 || reader.channels == 2);
        positions.push_back(reader.capturePosition);
      }
      // Sleep only after an empty drain, to give the encoder thread time; while data keeps coming
      // the loop goes on without a pause.
      if (*n == 0) usleep(5000);
    }
    return positions;
  }

  std::vector<std::uint8_t> encoderStats() {
    std::vector<std::uint8_t> record(64, 0);
    // The caller fills in 64, the size of the record, before the call.
    record[0] = 64;
    EXPECT_EQ(fn<std::int32_t(void*)>("quorvanta_audio_get_encoder_stats")(record.data()), 0);
    return record;
  }
  // Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
  // The value is read in the machine's own byte order.
  static std::int32_t i32At(const std::vector<std::uint8_t>& r, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, r.data() + offset, 4);
    return v;
  }

  std::unique_ptr<DynamicAudioCoreV2> core;
  EncodedDrainBuffer buffer{};
};

TEST_F(RealVoiceCore, CapturedFramesAreDrainedAndWalked) {
  speak(10);
  const auto positions = drainUntil([](std::size_t n) { return n >= 10; });
  ASSERT_GE(positions.size(), 10u);
  for (std::size_t i = 1; i < positions.size(); ++i) {
    // The positions count samples, so neighbouring frames differ by 960. Any other step would mean
    // a lost, repeated or reordered record.
    EXPECT_EQ(positions[i] - positions[i - 1], 960u) << "one 20 ms frame apart";
  }
  EXPECT_TRUE(core->setRoomPermitted(true));
  EXPECT_TRUE(core->setBufferConfig(kEverySlot, 60, 200, false));
  EXPECT_TRUE(core->bufferStats(0).has_value());
  EXPECT_FALSE(core->bufferStats(9).has_value());
}

// Follows a decision through the applier, the binding and the running encoder, then reads the
// encoder's own statistics to see what took effect.
TEST_F(RealVoiceCore, AppliedDecisionsReachTheEncoder) {
  AudioDecisionApplier applier(*core);
  ASSERT_TRUE(applier.apply({AudioFrameMs::ms20, 96, false, 5, false, false}));
  auto stats = [&] {
    speak(3);
    drainUntil([](std::size_t n) { return n >= 3; });
    return encoderStats();
  };
  // Feeds and drains three frames per round, up to 50 rounds, until the wanted bitrate is
  // reported. If it never is, the latest record is returned so that the check afterwards shows the
  // actual value.
  auto settled = [&](std::int32_t bitrate) {
    for (int i = 0; i < 50; ++i) {
      const auto r = stats();
      if (i32At(r, 8) == bitrate) return r;
    }
    return encoderStats();
  };
  // The decision gives the bitrate in thousands, so its 96 must appear as 96000 in the encoder's
  // record.
  auto record = settled(96000);
  EXPECT_EQ(i32At(record, 8), 96000) << "bitrate reported by the encoder";
  EXPECT_EQ(i32At(record, 28), 5) << "loss";
  EXPECT_EQ(i32At(record, 16), 20) << "frame duration";
  EXPECT_EQ(i32At(record, 24), 0) << "in-band FEC stays off";

  // A second decision on a running encoder: going from 96 to 128 must show up as 128000 without a
  // restart.
  EXPECT_TRUE(applier.apply({AudioFrameMs::ms20, 128, true, 5, false, true}));
  record = settled(128000);
  EXPECT_EQ(i32At(record, 8), 128000);
}

}  // namespace
}  // namespace qv::audio
