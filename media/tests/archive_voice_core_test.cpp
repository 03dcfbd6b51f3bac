// A take recorded through the real voice core: the audio plug-in's own
// microphone path feeds its archive tap, the media library finds the tap in
// the loaded plug-in, and the exported AAC decodes back to the tone.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exports/quorvanta_media.h"
#include "tests/media_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The static handle loads the plug-in once and keeps it loaded. RTLD_LOCAL keeps its symbols out
// of the global scope, so the media library cannot get the tap through ordinary symbol resolution.
void* plugin() {
  static void* handle = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}
void* media() {
  static void* handle = dlopen(QV_MEDIA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}
template <typename Fn>
Fn* from(void* lib, const char* name) {
  return reinterpret_cast<Fn*>(dlsym(lib, name));
}
// decltype takes the function type from the declaration in the exports header, so these calls
// follow it when it changes. The plug-in's functions are looked up with types written by hand
// below, which must be kept in step with it.
#define QV_MEDIA(name) from<decltype(::name)>(media(), #name)
#define QV_AUDIO(name, type) from<type>(plugin(), name)

using IntFn = int32_t();
using CaptureFn = int32_t(const int16_t*, uint32_t);
using SetFn = int32_t(uint32_t);
using MuteFn = int32_t(int32_t);

uint64_t jsonNumber(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  // The 3 covers the two quotes and the colon around the key. A missing key gives 0.
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

std::string jsonText(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 4;
  // The value ends at the next quote, so this suits texts without escaped quotes, such as the date
  // folder.
  return json.substr(begin, json.find('"', begin) - begin);
}

TEST(ArchiveThroughTheVoiceCore, ATwentySecondToneExportsAndDecodesAtItsPitch) {
  ASSERT_NE(plugin(), nullptr) << dlerror();
  ASSERT_NE(media(), nullptr) << dlerror();
  ASSERT_EQ(QV_AUDIO("quorvanta_audio_host_ensure_core", IntFn)(), 1);
  ASSERT_EQ(QV_AUDIO("quorvanta_audio_host_start", IntFn)(), 1);
  ASSERT_EQ(QV_AUDIO("quorvanta_audio_host_set_muted", MuteFn)(0), 1);
  ASSERT_EQ(QV_AUDIO("quorvanta_audio_set_archive_source", SetFn)(1), 0) << "own microphone";

  quorvanta::media::testing::TempDir dir;
  const std::string root = dir.str();
  qv_room_archive_session* session =
      QV_MEDIA(qv_room_archive_create)(root.c_str(), "room-1", "local-1", "Ann", "s1");
  ASSERT_NE(session, nullptr) << "the reader is found in the loaded plug-in";
  ASSERT_EQ(QV_MEDIA(qv_room_archive_start)(session), 1);

  // 20 s of a 440 Hz tone, four times faster than real time.
  constexpr uint32_t kFrame = 960;
  constexpr uint64_t kFed = 20 * 48000;
  std::vector<int16_t> pcm(kFrame);
  const auto begin = std::chrono::steady_clock::now();
  int snapshots = 0;
  for (uint64_t at = 0; at < kFed; at += kFrame) {
    for (uint32_t i = 0; i < kFrame; ++i) {
      pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * (at + i) / 48000.0));
    }
    QV_AUDIO("quorvanta_audio_capture_pcm", CaptureFn)(pcm.data(), kFrame);
    // At 48 kHz this is true at 240000, 480000 and 720000 samples, hence three snapshots; the loop
    // ends before 960000.
    if (at > 0 && at % (5 * 48000) == 0) {
      EXPECT_EQ(QV_MEDIA(qv_room_archive_snapshot)(session, 10000), 1);
      ++snapshots;
    }
    // Each wake-up time is computed from the start, so time spent in a snapshot or an overlong
    // sleep does not add up. One block of 960 samples takes 5 ms.
    std::this_thread::sleep_until(begin +
                                  std::chrono::microseconds((at + kFrame) * 1000000 / (4 * 48000)));
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(snapshots, 3);
  EXPECT_EQ(QV_MEDIA(qv_room_archive_stop)(session, 0), 1);
  EXPECT_EQ(QV_MEDIA(qv_room_archive_get_error)(session), 0);
  QV_MEDIA(qv_room_archive_destroy)(session);
  QV_AUDIO("quorvanta_audio_host_stop", IntFn)();

  std::string json(
      static_cast<size_t>(QV_MEDIA(qv_room_archive_list_json)(root.c_str(), nullptr, 0)), '\0');
  // An empty list would return 2, so a larger value means that something was listed.
  ASSERT_GT(QV_MEDIA(qv_room_archive_list_json)(root.c_str(), json.data(),
                                                static_cast<uint32_t>(json.size())),
            2);
  const uint64_t durable = jsonNumber(json, "durableOffsetPerChannel");
  const std::string dateFolder = jsonText(json, "dateFolder");
  // Up to one second of the 960000 samples fed may be missing, but the recording may not hold more
  // than was fed.
  EXPECT_GE(durable, kFed - 48000) << json;
  EXPECT_LE(durable, kFed);

  // The index accounts for exactly the samples the encoder was fed.
  const auto idx = quorvanta::media::testing::readBytes(dir.path() / "murmurlink-archives" /
                                                        dateFolder / "call_1.idx");
  uint64_t indexSum = 0;
  // Entries of 12 bytes follow the 32-byte header, with the sample count at byte 8 of each. The
  // sum has to agree with the metadata, or exports by sample position would select the wrong
  // frames.
  for (size_t at = 32; at + 12 <= idx.size(); at += 12) {
    uint32_t samples = 0;
    std::memcpy(&samples, idx.data() + at + 8, 4);
    indexSum += samples;
  }
  EXPECT_EQ(indexSum, durable);
  EXPECT_EQ(indexSum, jsonNumber(json, "totalSamplesPerChannel"));

  std::vector<uint8_t> exported, chunk(1048576);
  for (uint64_t start = 0; start < durable; start += 262144) {
    const int32_t n =
        QV_MEDIA(qv_room_archive_export_range)(root.c_str(), "call_1", dateFolder.c_str(), start,
                                               std::min<uint64_t>(262144, durable - start), durable,
                                               chunk.data(), static_cast<uint32_t>(chunk.size()));
    ASSERT_GT(n, 0);
    exported.insert(exported.end(), chunk.begin(), chunk.begin() + n);
  }
  const auto d = quorvanta::media::testing::decodeAdts(exported);
  // The decoder returns whole frames, including the padding of short ones, so the decoded count
  // may exceed the durable offset but not fall below it.
  EXPECT_GE(d.samples, durable);
  EXPECT_LE(d.samples, durable + 4 * 1024) << "three snapshots and the close, one frame each";

  // The pitch check catches faults that the counts miss, such as a wrong sample rate in the
  // headers.
  EXPECT_NEAR(quorvanta::media::testing::dominantFrequency(d.pcm), 440.0, 10.0);
}

}  // namespace
