// The plug-in's C interface as a client sees it: the library is opened with
// dlopen and every export is looked up by name.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exports/quorvanta_audio_exports.h"

namespace {

// Opens the plug-in on the first call and keeps the result, a failed open included, for the rest
// of the process. RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL
// keeps the plug-in's symbols out of the global scope, so they are reached through this handle.
void* library() {
  static void* handle = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// Gives null both when the library did not open and when the name is not exported, which is why
// tests assert library() before they call through the result.
template <typename Fn>
Fn* lookup(const char* name) {
  void* handle = library();
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Fn*>(dlsym(handle, name));
}

// Takes the function's type from the header and its name as a string. decltype does not evaluate
// the function, so the test binary needs no link-time reference to the plug-in.
#define QV_BIND(name) lookup<decltype(::name)>(#name)

// Copies the bytes because a field in a byte buffer has no guaranteed alignment for a direct read.
// The value is read in the host's byte order, and the caller keeps offset + 4 inside the buffer.
uint32_t u32At(const std::vector<uint8_t>& r, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

float f32At(const std::vector<uint8_t>& r, size_t offset) {
  float v = 0;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

// Needs eight bytes from the offset on. The highest offset used on an 88-byte record is 80, which
// ends exactly at its last byte.
uint64_t u64At(const std::vector<uint8_t>& r, size_t offset) {
  uint64_t v = 0;
  std::memcpy(&v, r.data() + offset, 8);
  return v;
}

// A record buffer whose size field says `size`, with a sentinel past it.
std::vector<uint8_t> record(uint32_t size, size_t bytes = 1100) {
  // Any byte still 0xAB after a call was not written by it. The buffer is larger than the size it
  // claims, so a write past that size lands in memory the test owns and can be seen.
  std::vector<uint8_t> r(bytes, 0xAB);
  std::memcpy(r.data(), &size, 4);
  return r;
}

// std::function lets lambdas with and without captures share one table.
struct ResultCase {
  const char* call;
  std::function<int32_t()> run;
  int32_t expected;
};

// EXPECT does not stop at a mismatch, so the later cases still run, on whatever state the earlier
// ones left.
void expectResults(const std::vector<ResultCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
}

TEST(VoiceExports, LibraryExportsOnlyItsCInterface) {
  ASSERT_NE(library(), nullptr) << dlerror();
  ASSERT_NE(QV_BIND(quorvanta_audio_abi_version), nullptr);
  EXPECT_EQ(QV_BIND(quorvanta_audio_abi_version)(), 2);
  // These are the mangled names of currentVoiceCore() and voiceCoreMutex() in qv::voice. The
  // library has to keep such internals hidden, so finding either one is a failure.
  EXPECT_EQ(dlsym(library(), "_ZN2qv5voice16currentVoiceCoreEv"), nullptr);
  EXPECT_EQ(dlsym(library(), "_ZN2qv5voice14voiceCoreMutexEv"), nullptr);
}

// Runs first: the in-process core, once made, lives as long as the process.
TEST(VoiceExports, ResultsWithoutACore) {
  ASSERT_NE(library(), nullptr) << dlerror();
  auto hostStats = QV_BIND(quorvanta_audio_get_host_stats);
  auto probe = record(88);
  // Success here means a core was made earlier, for example on a second pass with --gtest_repeat.
  // The results below would then differ, so the test is skipped.
  if (hostStats(probe.data()) == 0) GTEST_SKIP() << "a core exists already in this process";

  // One sample longer than the largest accepted capture, so the 16385 case still points at enough
  // memory. Static storage lets the lambdas without captures use it.
  static const int16_t pcm[16385] = {};
  static uint8_t buffer[256];
  // A length of 4 with the low byte first, then the four bytes it announces.
  auto batch = std::vector<uint8_t>{4, 0, 0, 0, 0xF8, 0xFF, 0xFE, 0x00};
  uint64_t position = 0;
  int16_t samples[16];
  float peak = 0;
  float rms = 0;
  // A valid 48-byte record: its own size at offset 0, 20 ms at offset 44 and zeros elsewhere. The
  // refused variants below each change one field of a copy.
  std::vector<uint8_t> config(48, 0);
  const uint32_t configSize = 48;
  std::memcpy(config.data(), &configSize, 4);
  const uint32_t frameMs = 20;
  std::memcpy(config.data() + 44, &frameMs, 4);
  // Shared by the record calls in the table, so that one check after it covers them all.
  auto rec = record(1000);

  // The cases run from top to bottom, and some lean on earlier ones. A 40 ms frame gives -2 until
  // the lean wire is on, then 0, after which the length goes back to 20. Channels are set to 2 and
  // then 1, which the later query returns. Settings are thus kept with no core there. Bad
  // arguments can be told from a missing core where the codes differ: 2049 render frames give -1
  // but 2048 give 0, and a null token pointer gives -4 but a real one gives -1.
  expectResults({
      {"abi version", [] { return QV_BIND(quorvanta_audio_abi_version)(); }, 2},
      {"host render 0 frames", [] { return QV_BIND(quorvanta_audio_host_render)(0); }, -1},
      {"host render 2049 frames", [] { return QV_BIND(quorvanta_audio_host_render)(2049); }, -1},
      {"host render 2048 frames", [] { return QV_BIND(quorvanta_audio_host_render)(2048); }, 0},
      {"host start", [] { return QV_BIND(quorvanta_audio_host_start)(); }, -1},
      {"host start session null",
       [] { return QV_BIND(quorvanta_audio_host_start_session)(nullptr); }, -4},
      {"host start session", [&] { return QV_BIND(quorvanta_audio_host_start_session)(&position); },
       -1},
      {"host stop", [] { return QV_BIND(quorvanta_audio_host_stop)(); }, 0},
      {"host stop session", [] { return QV_BIND(quorvanta_audio_host_stop_session)(1); }, 0},
      {"host set muted", [] { return QV_BIND(quorvanta_audio_host_set_muted)(1); }, 0},
      {"host stats", [&] { return QV_BIND(quorvanta_audio_get_host_stats)(rec.data()); }, -1},
      {"capture null", [] { return QV_BIND(quorvanta_audio_capture_pcm)(nullptr, 10); }, -1},
      {"capture 16385", [] { return QV_BIND(quorvanta_audio_capture_pcm)(pcm, 16385); }, -1},
      {"capture 0", [] { return QV_BIND(quorvanta_audio_capture_pcm)(pcm, 0); }, -1},
      {"capture", [] { return QV_BIND(quorvanta_audio_capture_pcm)(pcm, 16384); }, 0},
      {"stereo capture", [] { return QV_BIND(quorvanta_audio_capture_stereo_pcm)(pcm, 100); }, 0},
      {"input level", [&] { return QV_BIND(quorvanta_audio_get_input_level)(&peak, &rms); }, -1},
      {"test tone", [] { return QV_BIND(quorvanta_audio_set_encoder_test_tone)(NAN, 1); }, 0},
      {"profile 3", [] { return QV_BIND(quorvanta_audio_set_encoder_profile)(3); }, -1},
      {"profile 0", [] { return QV_BIND(quorvanta_audio_set_encoder_profile)(0); }, 0},
      {"bitrate 5999", [] { return QV_BIND(quorvanta_audio_set_encoder_bitrate)(5999, 0); }, -1},
      {"bitrate40 510001", [] { return QV_BIND(quorvanta_audio_set_encoder_bitrate)(0, 510001); },
       -1},
      {"bitrate 24000", [] { return QV_BIND(quorvanta_audio_set_encoder_bitrate)(24000, 0); }, 0},
      {"loss 101", [] { return QV_BIND(quorvanta_audio_set_encoder_loss)(101, 0); }, -1},
      {"loss 10", [] { return QV_BIND(quorvanta_audio_set_encoder_loss)(10, 7); }, 0},
      {"channels 3", [] { return QV_BIND(quorvanta_audio_set_encoder_channels)(3); }, -1},
      {"channels 2", [] { return QV_BIND(quorvanta_audio_set_encoder_channels)(2); }, 0},
      {"channels 1", [] { return QV_BIND(quorvanta_audio_set_encoder_channels)(1); }, 0},
      {"frame 30 ms", [] { return QV_BIND(quorvanta_audio_set_frame_ms)(30); }, -1},
      {"frame 40 ms, no lean wire", [] { return QV_BIND(quorvanta_audio_set_frame_ms)(40); }, -2},
      {"frame 20 ms", [] { return QV_BIND(quorvanta_audio_set_frame_ms)(20); }, 0},
      {"config null", [] { return QV_BIND(quorvanta_audio_set_encoder_config)(nullptr); }, -1},
      {"config", [&] { return QV_BIND(quorvanta_audio_set_encoder_config)(config.data()); }, 0},
      {"config 40 ms, no lean wire",
       [&] {
         // Works on a copy, so the base record stays valid for the cases after it. The result is
         // the same -2 that set_frame_ms gives for 40 ms without the lean wire.
         auto c = config;
         const uint32_t forty = 40;
         std::memcpy(c.data() + 44, &forty, 4);
         return QV_BIND(quorvanta_audio_set_encoder_config)(c.data());
       },
       -2},
      {"config profile class 3",
       [&] {
         auto c = config;
         const uint32_t three = 3;
         std::memcpy(c.data() + 36, &three, 4);
         return QV_BIND(quorvanta_audio_set_encoder_config)(c.data());
       },
       -1},
      {"config complexity 11",
       [&] {
         auto c = config;
         const uint32_t eleven = 11;
         std::memcpy(c.data() + 32, &eleven, 4);
         return QV_BIND(quorvanta_audio_set_encoder_config)(c.data());
       },
       -1},
      {"config size 47",
       [&] {
         // One byte short of the full record. The buffer keeps its 48 bytes and only the claimed
         // size is too small.
         auto c = config;
         const uint32_t small = 47;
         std::memcpy(c.data(), &small, 4);
         return QV_BIND(quorvanta_audio_set_encoder_config)(c.data());
       },
       -1},
      {"lean wire", [] { return QV_BIND(quorvanta_audio_set_lean_wire)(1); }, 0},
      {"frame 40 ms with lean wire", [] { return QV_BIND(quorvanta_audio_set_frame_ms)(40); }, 0},
      {"frame 20 ms again", [] { return QV_BIND(quorvanta_audio_set_frame_ms)(20); }, 0},
      {"encoder channels", [] { return QV_BIND(quorvanta_audio_get_encoder_channels)(); }, 1},
      {"encoder stats", [&] { return QV_BIND(quorvanta_audio_get_encoder_stats)(rec.data()); }, -1},
      {"drain v1", [] { return QV_BIND(quorvanta_audio_read_encoded_frames)(buffer, 256); }, -1},
      {"drain v2", [] { return QV_BIND(quorvanta_audio_read_encoded_frames_v2)(buffer, 256); }, -1},
      {"enqueue packets",
       [&] {
         return QV_BIND(quorvanta_audio_enqueue_encoded_frames_for_source)(
             0, batch.data(), static_cast<int32_t>(batch.size()));
       },
       -1},
      {"enqueue whisper",
       [&] {
         return QV_BIND(quorvanta_audio_enqueue_whisper_frames_for_source)(
             0, batch.data(), static_cast<int32_t>(batch.size()));
       },
       -1},
      {"release slot 8", [] { return QV_BIND(quorvanta_audio_release_source)(8); }, -1},
      {"release slot 0", [] { return QV_BIND(quorvanta_audio_release_source)(0); }, 0},
      {"source gain", [] { return QV_BIND(quorvanta_audio_set_source_gain)(0, 0.5f); }, 0},
      {"drive listener", [] { return QV_BIND(quorvanta_audio_set_drive_listener)(0, 1); }, 0},
      {"buffer config", [] { return QV_BIND(quorvanta_audio_set_buffer_config)(0, 60, 200, 0); },
       -1},
      {"concealment", [] { return QV_BIND(quorvanta_audio_set_receive_concealment)(0); }, 0},
      {"concealment on", [] { return QV_BIND(quorvanta_audio_set_receive_concealment)(1); }, 0},
      {"buffer stats", [&] { return QV_BIND(quorvanta_audio_get_buffer_stats)(0, rec.data()); },
       -1},
      {"receive stats", [&] { return QV_BIND(quorvanta_audio_get_receive_stats)(0, rec.data()); },
       -1},
      {"rx level", [&] { return QV_BIND(quorvanta_audio_get_rx_level)(0, rec.data()); }, -1},
      {"rx stereo",
       [] { return QV_BIND(quorvanta_audio_get_rx_stereo)(nullptr, nullptr, nullptr, nullptr); },
       -1},
      {"analysis slot 9", [] { return QV_BIND(quorvanta_audio_set_analysis_source_slot)(9); }, 0},
      {"analysis slot -2", [] { return QV_BIND(quorvanta_audio_set_analysis_source_slot)(-2); }, 0},
      {"analysis slot 8", [] { return QV_BIND(quorvanta_audio_set_analysis_source_slot)(8); }, 1},
      {"analysis slot -1", [] { return QV_BIND(quorvanta_audio_set_analysis_source_slot)(-1); }, 1},
      {"room pcm index 2",
       [&] { return QV_BIND(quorvanta_audio_read_decoded_room_pcm)(2, samples, 16, &position); },
       -1},
      {"room pcm index 0",
       [&] { return QV_BIND(quorvanta_audio_read_decoded_room_pcm)(0, samples, 16, &position); },
       -2},
      {"archive source 2", [] { return QV_BIND(quorvanta_audio_set_archive_source)(2); }, -1},
      {"archive source 0", [] { return QV_BIND(quorvanta_audio_set_archive_source)(0); }, 0},
      {"aec mode 7", [] { return QV_BIND(quorvanta_audio_set_aec_mode)(7); }, -1},
      {"aec mode -1",
       [] { return QV_BIND(quorvanta_audio_set_aec_mode)(static_cast<uint32_t>(-1)); }, -1},
      {"aec mode 0", [] { return QV_BIND(quorvanta_audio_set_aec_mode)(0); }, 0},
      {"drive params", [] { return QV_BIND(quorvanta_audio_set_drive_params)(-30, 250, 120); }, 0},
      {"drive sender", [] { return QV_BIND(quorvanta_audio_set_drive_sender)(1); }, 0},
      {"room permitted", [] { return QV_BIND(quorvanta_audio_set_room_permitted)(1); }, 0},
      {"dsp bypass 2", [] { return QV_BIND(quorvanta_audio_set_voice_dsp_bypass)(2); }, -1},
      {"dsp bypass 0", [] { return QV_BIND(quorvanta_audio_set_voice_dsp_bypass)(0); }, 0},
      {"fx hook null", [] { return QV_BIND(quorvanta_audio_set_voice_fx_hook)(nullptr, nullptr); },
       0},
      {"fx hook",
       [] {
         // A lambda without captures converts to a plain function pointer. The hook is accepted
         // with no core there, and the next case clears it so that later tests do not run with it.
         return QV_BIND(quorvanta_audio_set_voice_fx_hook)([](float*, uint32_t, void*) {}, nullptr);
       },
       1},
      {"fx hook clear", [] { return QV_BIND(quorvanta_audio_clear_voice_fx_hook)(); }, 0},
      {"timeshift hook",
       [] { return QV_BIND(quorvanta_audio_set_room_timeshift_hook)(nullptr, 0); }, -2},
      {"aec status",
       [] {
         // The -1 comes from the missing core and not from the null outputs: with a core,
         // EchoStatusFollowsTheCancellerMode passes five nulls and gets 0.
         return QV_BIND(quorvanta_audio_get_aec_status)(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr);
       },
       -1},
      {"self echo",
       [] { return QV_BIND(quorvanta_audio_get_self_echo)(nullptr, nullptr, nullptr, nullptr); },
       -1},
      {"send gate",
       [] { return QV_BIND(quorvanta_audio_get_send_gate)(nullptr, nullptr, nullptr, nullptr); },
       -1},
      {"room tone acquire null",
       [] { return QV_BIND(quorvanta_audio_voice_dsp_room_tone_acquire)(nullptr); }, 0},
      {"storage directory empty",
       [] { return QV_BIND(quorvanta_audio_voice_dsp_set_storage_directory)(""); }, 0},
      {"storage directory null",
       [] { return QV_BIND(quorvanta_audio_voice_dsp_set_storage_directory)(nullptr); }, 0},
  });
  // Offset 4 is the first byte after the size field, so a refused call that began to fill the
  // record would show here.
  EXPECT_EQ(rec[4], 0xAB) << "a refused call leaves the record alone";
}

// Gives each test a core, which stays for the whole process and is shared by all of them. Settings
// and counters carry over from test to test, so tests put changed settings back and compare
// counters by difference.
class VoiceExportsWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library(), nullptr) << dlerror();
    ASSERT_EQ(QV_BIND(quorvanta_audio_host_ensure_core)(), 1);
    ASSERT_EQ(QV_BIND(quorvanta_audio_host_ensure_core)(), 1) << "idempotent";
  }
  // Stops without a token. That is harmless when the test has already stopped, since a stop with
  // no owner returns 1, but it is refused while a tokened session runs, so a test that starts one
  // must stop it itself.
  void TearDown() override { QV_BIND(quorvanta_audio_host_stop)(); }

  static int32_t start() { return QV_BIND(quorvanta_audio_host_start)(); }
};

// Holds each record call to one contract: it writes no more than the caller's size or its own full
// size, whichever is smaller, and puts the number of bytes used back in the size field. A size
// below the record's minimum, or a null pointer, is refused.
TEST_F(VoiceExportsWithCore, RecordsTakeTheCallersSize) {
  ASSERT_EQ(start(), 1);
  struct Case {
    const char* name;
    std::function<int32_t(void*)> fill;
    uint32_t fullSize;
    uint32_t minimum;
  };
  const Case cases[] = {
      {"buffer", [](void* r) { return QV_BIND(quorvanta_audio_get_buffer_stats)(0, r); }, 56, 4},
      {"receive", [](void* r) { return QV_BIND(quorvanta_audio_get_receive_stats)(8, r); }, 104, 8},
      {"rx level", [](void* r) { return QV_BIND(quorvanta_audio_get_rx_level)(8, r); }, 24, 4},
      {"encoder", [](void* r) { return QV_BIND(quorvanta_audio_get_encoder_stats)(r); }, 64, 4},
      {"host", [](void* r) { return QV_BIND(quorvanta_audio_get_host_stats)(r); }, 88, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Claims 1000 bytes, more than any of the records has. For the 56-byte buffer record the size
    // must come back as 56, with byte 55 written and byte 56 still 0xAB.
    auto big = record(1000);
    ASSERT_EQ(c.fill(big.data()), 0);
    EXPECT_EQ(u32At(big, 0), c.fullSize);
    EXPECT_EQ(big[c.fullSize], 0xAB) << "wrote past the full record";
    EXPECT_NE(big[c.fullSize - 1], 0xAB);

    // With a minimum of 4 there is room for the size field alone; the receive record asks for 8.
    auto minimal = record(c.minimum);
    ASSERT_EQ(c.fill(minimal.data()), 0);
    EXPECT_EQ(u32At(minimal, 0), c.minimum);
    EXPECT_EQ(minimal[c.minimum], 0xAB) << "wrote past the caller's size";

    // A size of 3, or 7 for the receive record, is refused and has to stay as the caller wrote it.
    auto tooSmall = record(c.minimum - 1);
    EXPECT_EQ(c.fill(tooSmall.data()), -1);
    EXPECT_EQ(u32At(tooSmall, 0), c.minimum - 1);
    EXPECT_EQ(c.fill(nullptr), -1);
  }
  auto buffer = record(1000);
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_buffer_stats)(9, buffer.data()), -1);
  // The table above read slot 8 of this record, so 9 is the first index past the end.
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_rx_level)(9, buffer.data()), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_receive_stats)(-1, buffer.data()), -1);

  // A few fields at their documented offsets.
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_buffer_stats)(0, buffer.data()), 0);
  EXPECT_FLOAT_EQ(f32At(buffer, 8), 40.0f) << "targetMs";
  auto level = record(1000);
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_rx_level)(0, level.data()), 0);
  // This file puts no audio into slot 0 of a core, so both levels read -120.
  EXPECT_FLOAT_EQ(f32At(level, 4), -120.0f) << "powerDb";
  EXPECT_FLOAT_EQ(f32At(level, 8), -120.0f) << "peakDb";
  auto receive = record(1000);
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_receive_stats)(0, receive.data()), 0);
  double frameMs = 0;
  // The field is a double, eight bytes at offset 88. It reads 20 because ResultsWithoutACore
  // returns the frame length to 20 after trying 40.
  std::memcpy(&frameMs, receive.data() + 88, 8);
  EXPECT_DOUBLE_EQ(frameMs, 20.0);
  auto host = record(1000);
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_host_stats)(host.data()), 0);
  EXPECT_EQ(u32At(host, 4), 2u) << "owned by the in-process host";
  ASSERT_EQ(QV_BIND(quorvanta_audio_set_encoder_profile)(2), 0);
  auto encoder = record(1000);
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_encoder_stats)(encoder.data()), 0);
  EXPECT_EQ(u32At(encoder, 4), 2u) << "preset";
  EXPECT_EQ(u32At(encoder, 28), 5u) << "lossPercent";
  // The profile would otherwise carry over into the tests that follow.
  ASSERT_EQ(QV_BIND(quorvanta_audio_set_encoder_profile)(0), 0);
}

TEST_F(VoiceExportsWithCore, InProcessSessionsAndTheirConflicts) {
  // Asks for the full 88 bytes, because the two counters compared below are the last fields of the
  // record.
  auto hostStats = [] {
    auto r = record(88);
    QV_BIND(quorvanta_audio_get_host_stats)(r.data());
    return r;
  };
  // Taken before the first start, as the counters run on from earlier tests.
  const uint64_t conflictsBefore = u64At(hostStats(), 80);
  const uint64_t callsBefore = u64At(hostStats(), 72);
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(start(), 1);
  uint64_t token = 0;
  // First conflict: a token is asked for while a tokenless session runs. The stop without a token
  // and the stop with a wrong one, further down, are the second and third.
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_start_session)(&token), -3);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop)(), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop)(), 1) << "no owner";
  ASSERT_EQ(QV_BIND(quorvanta_audio_host_start_session)(&token), 1);
  EXPECT_NE(token, 0u);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop)(), -3);
  // Flipping one bit gives a value that is certain to differ from the real token.
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop_session)(token ^ 2), -3);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop_session)(token), 1);
  EXPECT_EQ(u64At(hostStats(), 80) - conflictsBefore, 3u);
  // Four starts and five stops, counted whether they succeeded or were refused. Reading the
  // statistics adds nothing.
  EXPECT_EQ(u64At(hostStats(), 72) - callsBefore, 9u);
}

TEST_F(VoiceExportsWithCore, CaptureRenderAndSlotsThroughTheExports) {
  auto hostStats = [] {
    auto r = record(88);
    QV_BIND(quorvanta_audio_get_host_stats)(r.data());
    return r;
  };
  std::vector<int16_t> pcm(960);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // 960 samples are 20 ms at 48 kHz, which holds eight whole periods of 400 Hz.
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400.0 * i / 48000.0));
  }
  // Read before the session starts and compared after it has stopped.
  const uint64_t refusedBefore = u64At(hostStats(), 16);
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_set_muted)(0), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_capture_pcm)(pcm.data(), 960), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_capture_stereo_pcm)(pcm.data(), 480), 1);
  float peak = 0;
  float rms = 0;
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_input_level)(&peak, &rms), 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_input_level)(nullptr, &rms), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_render)(960), 1);

  EXPECT_EQ(QV_BIND(quorvanta_audio_set_source_gain)(0, 1.5f), 0);
  // NaN has to be refused explicitly, since it compares false with both ends of a range. The
  // refusal is 0 here and for the drive parameters, but -1 for the buffer configuration.
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_source_gain)(0, NAN), 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_source_gain)(8, 0.5f), 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_source_gain)(0, 0.5f), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_drive_listener)(8, 1), 0);
  // Slot 7 is the last one accepted, although the receive and level records can also be read for
  // slot 8.
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_drive_listener)(7, 1), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_drive_params)(NAN, 250, 120), 0);
  // Finite values are accepted even this far from the -30, 250 and 120 used earlier.
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_drive_params)(-100, 9000, 10), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_drive_sender)(0), 1);
  // Here -1 is an accepted slot argument, unlike in get_receive_stats, where it is refused.
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_buffer_config)(-1, 60, 200, 0), 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_buffer_config)(9, 60, 200, 0), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_buffer_config)(0, NAN, 200, 0), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_analysis_source_slot)(1), 1);

  // One raw PCM whisper record into slot 1.
  std::vector<uint8_t> batch = {28 + 8, 0, 0, 0};
  // Makes room for the 28-byte header after the 4-byte length. Fields not set below stay zero.
  batch.resize(4 + 28, 0);
  // The value 5 goes into the last byte of its field, so the sequence has its high bytes first,
  // while the length prefix has its low byte first.
  batch[4 + 7] = 5;   // sequence 5
  batch[4 + 24] = 1;  // voiced
  batch[4 + 25] = 3;  // raw PCM
  batch[4 + 26] = 1;  // mono
  const float half = 0.5f;
  for (int i = 0; i < 2; ++i) {
    // Appends the float's bytes in host order. Two mono samples add 8 bytes, which makes the 36 in
    // the prefix and 40 for the whole batch.
    const auto* b = reinterpret_cast<const uint8_t*>(&half);
    batch.insert(batch.end(), b, b + 4);
  }
  const auto enqueue = QV_BIND(quorvanta_audio_enqueue_whisper_frames_for_source);
  // Success returns the number of bytes taken, here all 40.
  EXPECT_EQ(enqueue(1, batch.data(), static_cast<int32_t>(batch.size())),
            static_cast<int32_t>(batch.size()));
  EXPECT_EQ(enqueue(9, batch.data(), static_cast<int32_t>(batch.size())), -1);
  // Cut to 39 bytes, the batch has 35 left after the prefix, which still announces 36. The
  // incomplete record is refused.
  EXPECT_EQ(enqueue(1, batch.data(), static_cast<int32_t>(batch.size()) - 1), -1);
  int16_t tap[16] = {};
  uint64_t position = 0;
  // Both samples of the record come out here. 0.5 becomes 0.5 × 32768 = 16384.
  EXPECT_EQ(QV_BIND(quorvanta_audio_read_decoded_room_pcm)(1, tap, 16, &position), 2);
  EXPECT_EQ(tap[0], 16384);
  EXPECT_EQ(QV_BIND(quorvanta_audio_read_decoded_room_pcm)(1, tap, 0, &position), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_read_decoded_room_pcm)(1, nullptr, 16, &position), -1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_release_source)(1), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_release_source)(1), 0) << "no longer active";

  // The encoder thread works on its own time.
  std::vector<uint8_t> drained(65536);
  int32_t n = 0;
  // Waits up to 200 × 5 ms, about a second. Zero means nothing is ready yet; any other result, an
  // error included, ends the loop.
  for (int tries = 0; tries < 200 && n == 0; ++tries) {
    n = QV_BIND(quorvanta_audio_read_encoded_frames_v2)(drained.data(), 65536);
    if (n == 0) usleep(5000);
  }
  EXPECT_GT(n, 24) << "the captured frame was encoded";
  EXPECT_EQ(QV_BIND(quorvanta_audio_read_encoded_frames_v2)(drained.data(), 0), -1);

  int32_t lastChannels = -1;
  // Outputs the caller does not want may be null.
  EXPECT_EQ(QV_BIND(quorvanta_audio_get_rx_stereo)(&lastChannels, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(lastChannels, 1);

  EXPECT_EQ(QV_BIND(quorvanta_audio_host_stop)(), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_capture_pcm)(pcm.data(), 960), 0) << "gate closed";
  EXPECT_EQ(QV_BIND(quorvanta_audio_host_render)(960), 0);
  // The capture and the render turned away after the stop leave this count where it was before the
  // start.
  EXPECT_EQ(u64At(hostStats(), 16), refusedBefore) << "only the in-process owner's are counted";
  // With the session stopped the drain reports -1, not the 0 that the loop above takes as a reason
  // to try again.
  EXPECT_EQ(QV_BIND(quorvanta_audio_read_encoded_frames_v2)(drained.data(), 65536), -1)
      << "nothing runs";
}

// Shows that the mode asked for and the canceller's state are separate: the mode reads 1 at once,
// while nothing is engaged because this test captures and renders no audio.
TEST_F(VoiceExportsWithCore, EchoStatusFollowsTheCancellerMode) {
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(QV_BIND(quorvanta_audio_set_aec_mode)(1), 0);
  // Starting at -1 makes a written 0 distinguishable from an output the call left alone.
  int32_t mode = -1, engaged = -1, word = -1;
  float farDb = 1.0f, coherence = 1.0f, erle = 1.0f;
  ASSERT_EQ(
      QV_BIND(quorvanta_audio_get_aec_status)(&mode, &engaged, &farDb, &coherence, &erle, &word),
      0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(engaged, 0);
  // Bit 0 tells whether a howl is active and the 16 bits above it count guard events, as the echo
  // status test unpacks them.
  EXPECT_EQ(word, 0) << "no howl, no events, no toggles, no ceiling";
  int32_t ducks = -1, lag = -1, corr = -1, loop = -1;
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_self_echo)(&ducks, &lag, &corr, &loop), 0);
  EXPECT_EQ(ducks, 0);
  int32_t opens = -1, closes = -1, reductions = -1, open = -1;
  ASSERT_EQ(QV_BIND(quorvanta_audio_get_send_gate)(&opens, &closes, &reductions, &open), 0);
  EXPECT_EQ(opens + closes + reductions + open, 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_aec_mode)(3), -1);
  ASSERT_EQ(
      QV_BIND(quorvanta_audio_get_aec_status)(&mode, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(mode, 1) << "a refused mode changes nothing";
  // Turns the canceller off again for the tests that share this core.
  ASSERT_EQ(QV_BIND(quorvanta_audio_set_aec_mode)(0), 0);
}

// Matches the hook's signature and refuses whatever it is asked, leaving the output untouched.
int32_t refusingHook(uint64_t, const int16_t*, int16_t*, int32_t, int32_t) {
  return -1;
}

TEST_F(VoiceExportsWithCore, TimeshiftHookThatRefusesTheProbeIsNotInstalled) {
  // Installing calls the hook once as a trial, and its -1 makes the call return 0. With 0 as the
  // second argument the same hook gives 1, so there its refusal does not decide the result.
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_room_timeshift_hook)(&refusingHook, 3), 0);
  EXPECT_EQ(QV_BIND(quorvanta_audio_set_room_timeshift_hook)(&refusingHook, 0), 1);
}

// Walks a tone through its whole life: none loaded, loaded from a file, read by position, pinned
// and released. It uses no fixture because the tone needs no core.
TEST(VoiceExportsRoomTone, StorageDirectoryLoadsTheToneThatReadersPin) {
  ASSERT_NE(library(), nullptr) << dlerror();
  quorvanta_audio_room_tone_pin pin;
  // Filled with a pattern so that a null pointer afterwards proves the failed acquire cleared it.
  std::memset(&pin, 0xAB, sizeof pin);
  EXPECT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_acquire)(&pin), 0);
  EXPECT_EQ(pin.samples, nullptr) << "cleared when there is no tone";
  EXPECT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_sample)(3), 0.0f);

  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/qv-tone-export-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/room-tone.f32";
  {
    // Rate and length are the last two words: 64000 samples at 16000 a second are four seconds of
    // tone.
    const uint32_t header[4] = {0x54525651u /* "QVRT" */, 1, 16000, 64000};
    std::vector<float> samples(64000);
    // A ramp from 0 to 0.099 that repeats every 100 samples, so each sample checked below has a
    // value known from its position.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 1000.0f;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(header, 4, 4, f);
    fwrite(samples.data(), 4, samples.size(), f);
    // Closing flushes the buffered writes, without which the load below could find an incomplete
    // file.
    fclose(f);
  }
  ASSERT_EQ(QV_BIND(quorvanta_audio_voice_dsp_set_storage_directory)(dir), 1);
  EXPECT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_length)(), 64000u);
  EXPECT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_rate)(), 16000u);
  // Position 64042 wraps to 42, whose value is 42 / 1000.
  EXPECT_FLOAT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_sample)(64000 + 42), 0.042f)
      << "positions wrap";
  // The pin gives direct access to the samples, and each successful acquire is matched by a
  // release.
  ASSERT_EQ(QV_BIND(quorvanta_audio_voice_dsp_room_tone_acquire)(&pin), 1);
  EXPECT_EQ(pin.length, 64000u);
  EXPECT_EQ(pin.rate, 16000u);
  EXPECT_LT(pin.index, 3u);
  EXPECT_FLOAT_EQ(pin.samples[7], 0.007f);
  // Release clears the pointer so that the pin cannot be read through afterwards, and it accepts
  // null.
  QV_BIND(quorvanta_audio_voice_dsp_room_tone_release)(&pin);
  EXPECT_EQ(pin.samples, nullptr);
  QV_BIND(quorvanta_audio_voice_dsp_room_tone_release)(nullptr);
  // The file goes first because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
