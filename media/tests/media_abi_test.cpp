// The media library as its clients see it: opened with dlopen, every export
// looked up by name, every handle and token checked at the boundary.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exports/quorvanta_media.h"
#include "tests/built_media_library.h"
#include "tests/media_test_support.h"

namespace {

// Gives null when the library did not open or lacks the name. Calling such a pointer would crash
// the whole run, so the tests first assert that the library is there.
template <typename Fn>
Fn* lookup(const char* name) {
  return builtMediaLibrary() == nullptr ? nullptr
                                        : reinterpret_cast<Fn*>(dlsym(builtMediaLibrary(), name));
}

// Takes the function type from the header and the symbol name from the same word, so a pointer
// cannot be bound under one name with the signature of another. The name can be looked up as
// written because the exports use C linkage.
#define QV_BIND(name) lookup<decltype(::name)>(#name)

// The functions used by the token tests, each looked up once when the object is built.
struct Api {
  decltype(&qv_media_create) create = QV_BIND(qv_media_create);
  decltype(&qv_media_destroy) destroy = QV_BIND(qv_media_destroy);
  decltype(&qv_media_start_hls) start = QV_BIND(qv_media_start_hls);
  decltype(&qv_media_stop) stop = QV_BIND(qv_media_stop);
  decltype(&qv_media_submit_hls_pcm) submit = QV_BIND(qv_media_submit_hls_pcm);
  decltype(&qv_media_mix_s16_mono_48k) mixS16 = QV_BIND(qv_media_mix_s16_mono_48k);
  decltype(&qv_media_mix_f32_mono_48k) mixF32 = QV_BIND(qv_media_mix_f32_mono_48k);
  decltype(&qv_media_set_external_output) external = QV_BIND(qv_media_set_external_output);
  decltype(&qv_media_detach_external_output) detach = QV_BIND(qv_media_detach_external_output);
  decltype(&qv_media_release_hls_output) release = QV_BIND(qv_media_release_hls_output);
  decltype(&qv_media_get_hls_output_clock_frames) clock =
      QV_BIND(qv_media_get_hls_output_clock_frames);
  decltype(&qv_media_get_output_token) outputToken = QV_BIND(qv_media_get_output_token);
  decltype(&qv_media_get_hls_input_token) inputToken = QV_BIND(qv_media_get_hls_input_token);
};

const Api& api() {
  // Built on first use and kept for the whole run. If the library were missing at that moment
  // every pointer would stay null, which is why the fixture asserts the library before its first
  // call here.
  static const Api a;
  return a;
}

TEST(MediaAbi, ExportsEveryFunctionAndNothingElse) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  // The names are spelled out as text, so an export that is gone is reported by name instead of
  // breaking the build of the test.
  for (const char* name : {"qv_media_abi_version",
                           "qv_media_register_decoded_room_reader",
                           "qv_media_create",
                           "qv_media_destroy",
                           "qv_media_start_hls",
                           "qv_media_stop",
                           "qv_media_submit_hls_pcm",
                           "qv_media_set_paused",
                           "qv_media_seek_behind_live",
                           "qv_media_return_to_live",
                           "qv_media_set_volume",
                           "qv_media_set_archive_ingest",
                           "qv_media_set_dvr_window_minutes",
                           "qv_media_get_state",
                           "qv_media_get_last_error",
                           "qv_media_get_live_edge_sample",
                           "qv_media_get_dvr_duration_samples",
                           "qv_media_get_dvr_bytes",
                           "qv_media_get_playout_sample",
                           "qv_media_get_live_overruns",
                           "qv_media_get_archive_overruns",
                           "qv_media_get_dvr_output_overruns",
                           "qv_media_get_output_underrun_frames",
                           "qv_media_get_output_token",
                           "qv_media_get_hls_input_token",
                           "qv_media_mix_s16_mono_48k",
                           "qv_media_mix_f32_mono_48k",
                           "qv_media_set_external_output",
                           "qv_media_detach_external_output",
                           "qv_media_release_hls_output",
                           "qv_media_get_hls_output_clock_frames"}) {
    EXPECT_NE(dlsym(builtMediaLibrary(), name), nullptr) << name;
  }
  EXPECT_EQ(QV_BIND(qv_media_abi_version)(), 1);
  // The mangled C++ name of MediaSlotTable::instance(), which is internal. Finding it would mean
  // that the library exports more than its C interface; it serves as a sample for the other
  // internal symbols.
  EXPECT_EQ(dlsym(builtMediaLibrary(), "_ZN9quorvanta5media14MediaSlotTable8instanceEv"), nullptr);
}

TEST(MediaAbi, ANullEngineGetsEveryFunctionsDocumentedFailure) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  struct Case {
    const char* name;
    // The functions return integers of different widths and signs. Widening them all to int64_t
    // lets one table hold them.
    std::function<int64_t()> call;
    int64_t expected;
  };
  qv_media_engine* none = nullptr;
  const std::vector<Case> cases = {
      {"start", [&] { return QV_BIND(qv_media_start_hls)(none, "u", "q"); }, 0},
      {"paused", [&] { return QV_BIND(qv_media_set_paused)(none, 1); }, 0},
      {"seek", [&] { return QV_BIND(qv_media_seek_behind_live)(none, 0); }, 0},
      {"live", [&] { return QV_BIND(qv_media_return_to_live)(none); }, 0},
      {"volume", [&] { return QV_BIND(qv_media_set_volume)(none, 1.0f); }, 0},
      {"ingest", [&] { return QV_BIND(qv_media_set_archive_ingest)(none, 1); }, 0},
      {"window", [&] { return QV_BIND(qv_media_set_dvr_window_minutes)(none, 30); }, 0},
      {"external", [&] { return QV_BIND(qv_media_set_external_output)(none, 1); }, 0},
      {"state", [&] { return QV_BIND(qv_media_get_state)(none); }, 9},
      {"last error", [&] { return QV_BIND(qv_media_get_last_error)(none); }, 1},
      {"live edge", [&] { return QV_BIND(qv_media_get_live_edge_sample)(none); }, 0},
      {"duration", [&] { return QV_BIND(qv_media_get_dvr_duration_samples)(none); }, 0},
      {"bytes", [&] { return QV_BIND(qv_media_get_dvr_bytes)(none); }, 0},
      {"playout", [&] { return QV_BIND(qv_media_get_playout_sample)(none); }, 0},
      {"live overruns", [&] { return QV_BIND(qv_media_get_live_overruns)(none); }, 0},
      {"archive overruns", [&] { return QV_BIND(qv_media_get_archive_overruns)(none); }, 0},
      {"dvr overruns", [&] { return QV_BIND(qv_media_get_dvr_output_overruns)(none); }, 0},
      {"underruns", [&] { return QV_BIND(qv_media_get_output_underrun_frames)(none); }, 0},
      {"output token", [&] { return QV_BIND(qv_media_get_output_token)(none); }, 0},
      {"input token", [&] { return QV_BIND(qv_media_get_hls_input_token)(none); }, 0},
  };
  // Most failures are 0, but a null engine reads as state 9 with error 1, the same pair that a
  // start with an empty URL leaves behind.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // Stop and destroy have no result to compare, so the check is that they return at all.
  QV_BIND(qv_media_stop)(none);
  QV_BIND(qv_media_destroy)(none);
}

// Every function that takes a token, with a token and a buffer that would
// otherwise be fine.
std::vector<std::pair<const char*, std::function<int32_t(uint64_t)>>> tokenCalls() {
  // The buffers are static because the returned lambdas use them after this function has ended.
  // They are large enough for the frame counts passed, so a refusal can only come from the token.
  static std::vector<int16_t> stereo(2048 * 2, 1);
  static std::vector<int16_t> mono(480, 0);
  static std::vector<float> monoF(480, 0.0f);
  static uint64_t frames = 0;
  return {
      {"submit", [](uint64_t t) { return api().submit(t, stereo.data(), 2048); }},
      {"mix s16", [](uint64_t t) { return api().mixS16(t, mono.data(), 480, 48000); }},
      {"mix f32", [](uint64_t t) { return api().mixF32(t, monoF.data(), 480, 48000); }},
      {"clock", [](uint64_t t) { return api().clock(t, &frames); }},
      {"release", [](uint64_t t) { return api().release(t); }},
      {"detach", [](uint64_t t) { return api().detach(t); }},
  };
}

// An engine started on the plug-in output, so its input and output tokens are both live when a
// test begins. The output is set before the start to keep the local sound device out of these
// tests.
class MediaAbiEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
    engine_ = api().create((dir_.path() / "dvr").c_str(), 30, 1 << 26);
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(api().external(engine_, 1), 1);
    ASSERT_EQ(api().start(engine_, "https://h/s.m3u8", "st=1"), 1);
  }
  void TearDown() override { api().destroy(engine_); }

  quorvanta::media::testing::TempDir dir_;
  qv_media_engine* engine_ = nullptr;
};

TEST_F(MediaAbiEngine, MalformedTokensAreRefusedByEveryTokenFunction) {
  const uint64_t out = api().outputToken(engine_);
  // A token holds the generation in its upper 32 bits and the slot, 1 to 32, in the lower. With
  // generation 5 and slot 3 it is 0x500000003: the wrong generation becomes 0x600000003, and
  // generation 0 leaves just 3. The slot half 0x80000001 would pass for slot 1 if its top bit were
  // dropped.
  const uint64_t gen = out >> 32;
  const std::vector<std::pair<const char*, uint64_t>> tokens = {
      {"zero", 0},
      {"slot half 0", gen << 32},
      {"slot half 33", (gen << 32) | 33},
      {"slot half above 2^31", (gen << 32) | 0x80000001u},
      {"generation 0", out & 0xffffffffu},
      {"wrong generation", out + (1ull << 32)},
  };
  for (const auto& [tokenName, token] : tokens) {
    // Every function is tried with every token, six by six, since each one has to make the check
    // for itself.
    for (const auto& [callName, call] : tokenCalls()) {
      EXPECT_EQ(call(token), 0) << callName << " with " << tokenName;
    }
  }
}

TEST_F(MediaAbiEngine, StaleAndDetachedTokensAreRefused) {
  const uint64_t in = api().inputToken(engine_);
  const uint64_t out = api().outputToken(engine_);
  ASSERT_EQ(api().detach(out), 1);
  for (const auto& [callName, call] : tokenCalls()) {
    // Only the calls that take an output token are tried here, picked by name: the two that begin
    // with "mix", and detach. Renaming an entry in tokenCalls would silently drop it from this
    // check.
    if (std::string(callName).rfind("mix", 0) == 0 || callName == std::string("detach")) {
      EXPECT_EQ(call(out), 0) << callName << " with the detached output token";
    }
  }
  api().stop(engine_);
  EXPECT_EQ(api().outputToken(engine_), 0u);
  EXPECT_EQ(api().inputToken(engine_), 0u);
  // After the stop both tokens are dead, so every function is tried with each of them, including
  // those meant for the other side.
  for (const auto& [callName, call] : tokenCalls()) {
    EXPECT_EQ(call(in), 0) << callName << " with the stale input token";
    EXPECT_EQ(call(out), 0) << callName << " with the stale output token";
  }
}

TEST_F(MediaAbiEngine, MixingRefusesOtherRatesAndOversizedBuffers) {
  const uint64_t out = api().outputToken(engine_);
  // One more than the limit of 8,192, so an 8,193-frame mix is refused for its size while the
  // buffer could have held it. The fill value of 7 shows later whether a refused call wrote
  // anything.
  std::vector<int16_t> mono(8193, 7);
  std::vector<float> monoF(8193, 0.5f);
  EXPECT_EQ(api().mixS16(out, mono.data(), 480, 44100), 0);
  EXPECT_EQ(api().mixS16(out, mono.data(), 8193, 48000), 0);
  EXPECT_EQ(api().mixF32(out, monoF.data(), 8193, 48000), 0);
  EXPECT_EQ(api().mixS16(out, nullptr, 480, 48000), 0);
  EXPECT_EQ(mono, std::vector<int16_t>(8193, 7)) << "refused calls leave the buffer";
  EXPECT_EQ(api().mixS16(out, mono.data(), 8192, 48000), 1);
  // Mixing zero frames is accepted, and so is the full 8,192 with nothing submitted.
  EXPECT_EQ(api().mixF32(out, monoF.data(), 0, 48000), 1);
}

TEST(MediaAbi, ThirtyTwoEnginesHoldEverySlot) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  quorvanta::media::testing::TempDir dir;
  std::vector<qv_media_engine*> engines;
  // An engine takes its slot when it is created, so 32 of them fill the table without a single
  // start. The count only works out if earlier tests have destroyed their engines, because the
  // slots are shared by the whole process.
  for (int i = 0; i < 32; ++i) {
    engines.push_back(api().create((dir.path() / "d").c_str(), 1, 1 << 20));
    ASSERT_NE(engines.back(), nullptr) << i;
  }
  EXPECT_EQ(api().create((dir.path() / "d").c_str(), 1, 1 << 20), nullptr);
  api().destroy(engines.back());
  engines.back() = api().create((dir.path() / "d").c_str(), 1, 1 << 20);
  EXPECT_NE(engines.back(), nullptr) << "a destroyed engine's slot is free again";
  // Without this the later tests in the same process would find no free slot.
  for (auto* e : engines) api().destroy(e);
}

// Two readers with the same body but separate addresses, because registration tells them apart by
// pointer.
int32_t firstReader(uint32_t, int16_t*, int32_t, uint64_t*) {
  return 0;
}
int32_t secondReader(uint32_t, int16_t*, int32_t, uint64_t*) {
  return 0;
}

TEST(MediaAbi, TheFirstRegisteredDecodedRoomReaderStays) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  auto reg = QV_BIND(qv_media_register_decoded_room_reader);
  EXPECT_EQ(reg(nullptr), 0);
  // Registering the same reader again succeeds, while a different one is refused. The registration
  // lasts as long as the loaded library, so other tests in this process have to use firstReader
  // too.
  EXPECT_EQ(reg(&firstReader), 1);
  EXPECT_EQ(reg(&firstReader), 1);
  EXPECT_EQ(reg(&secondReader), 0);
}

}  // namespace

namespace {

TEST(RoomArchiveAbi, CreateChecksEveryTextAndItsLength) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  // Gives 1 whether or not an earlier test has registered the same reader, so this test does not
  // depend on the order. Without a reader, even the valid case could be refused.
  ASSERT_EQ(QV_BIND(qv_media_register_decoded_room_reader)(&firstReader), 1);
  auto create = QV_BIND(qv_room_archive_create);
  auto destroy = QV_BIND(qv_room_archive_destroy);
  quorvanta::media::testing::TempDir dir;
  const std::string root = dir.str();
  // 1 + 4095 is 4,096 bytes, a length that the engine's folder accepts but the archive root does
  // not. The 1,024-byte identity is refused in the same way.
  const std::string longRoot = "/" + std::string(4095, 'r');
  const std::string longId(1024, 'i');
  struct Case {
    const char* name;
    const char *root, *room, *peer, *peerName, *session;
    bool created;
  };
  // Of the five texts only the peer name may be empty, and even that must not be null. Each
  // refused case differs from a valid call in one argument, so the refusal points to that
  // argument.
  const std::vector<Case> cases = {
      {"empty peer name", root.c_str(), "r", "p", "", "s", true},
      {"empty room", root.c_str(), "", "p", "n", "s", false},
      {"empty peer", root.c_str(), "r", "", "n", "s", false},
      {"empty session", root.c_str(), "r", "p", "n", "", false},
      {"null peer name", root.c_str(), "r", "p", nullptr, "s", false},
      {"relative root", "archive", "r", "p", "n", "s", false},
      {"root of 4,096 bytes", longRoot.c_str(), "r", "p", "n", "s", false},
      {"identity of 1,024 bytes", root.c_str(), longId.c_str(), "p", "n", "s", false},
  };
  for (const auto& c : cases) {
    qv_room_archive_session* s = create(c.root, c.room, c.peer, c.peerName, c.session);
    EXPECT_EQ(s != nullptr, c.created) << c.name;
    destroy(s);
  }
  EXPECT_EQ(QV_BIND(qv_room_archive_get_error)(nullptr), -1);
  // Stopping a null session reports 1, as there is nothing left to stop, while starting one or
  // taking a snapshot reports 0.
  EXPECT_EQ(QV_BIND(qv_room_archive_stop)(nullptr, 0), 1);
  EXPECT_EQ(QV_BIND(qv_room_archive_start)(nullptr), 0);
  EXPECT_EQ(QV_BIND(qv_room_archive_snapshot)(nullptr, 0), 0);
}

TEST(RoomArchiveAbi, WithoutAReaderOrAPluginBesideItNoSessionIsCreated) {
  // A copy of the library in a folder of its own: no plug-in beside it, none
  // loaded, nothing registered in this instance.
  quorvanta::media::testing::TempDir dir;
  const auto copy = dir.path() / "libquorvanta_media.so";
  std::filesystem::copy_file(QV_MEDIA_LIBRARY_PATH, copy);
  // The loader treats a copied file as a separate library with its own globals, so the reader
  // registered by the other tests is unknown to it. Opening the original path again would only
  // return the instance already loaded. RTLD_LOCAL keeps the copy's symbols from being used by
  // others.
  void* lonely = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lonely, nullptr) << dlerror();
  auto create =
      reinterpret_cast<decltype(&qv_room_archive_create)>(dlsym(lonely, "qv_room_archive_create"));
  ASSERT_NE(create, nullptr);
  // The arguments are all acceptable, so the null result comes from the absent reader.
  EXPECT_EQ(create(dir.str().c_str(), "r", "p", "n", "s"), nullptr);
  dlclose(lonely);
}

}  // namespace
