// The room timeshift through the built library: ring sizes, the command
// queue, fades, seeks, snapping to live, the status record and detach.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exports/quorvanta_media.h"
#include "tests/built_media_library.h"

namespace {

// Finds an exported function by name at run time; dlsym returns null when the library lacks it.
template <typename Fn>
Fn* bind(const char* name) {
  return reinterpret_cast<Fn*>(dlsym(builtMediaLibrary(), name));
}
// Takes both the type and the looked-up string from one name, so they cannot drift apart. decltype
// does not use the function itself, so the tests need not link against it.
#define QV_TS(name) bind<decltype(::name)>(#name)

struct Timeshift {
  decltype(&qv_room_timeshift_create) create = QV_TS(qv_room_timeshift_create);
  decltype(&qv_room_timeshift_destroy) destroy = QV_TS(qv_room_timeshift_destroy);
  decltype(&qv_room_timeshift_get_token) token = QV_TS(qv_room_timeshift_get_token);
  decltype(&qv_room_timeshift_detach) detach = QV_TS(qv_room_timeshift_detach);
  decltype(&qv_room_timeshift_play) play = QV_TS(qv_room_timeshift_play);
  decltype(&qv_room_timeshift_pause) pause = QV_TS(qv_room_timeshift_pause);
  decltype(&qv_room_timeshift_jump_to_live) live = QV_TS(qv_room_timeshift_jump_to_live);
  decltype(&qv_room_timeshift_seek_to_ms) seekTo = QV_TS(qv_room_timeshift_seek_to_ms);
  decltype(&qv_room_timeshift_seek_by_ms) seekBy = QV_TS(qv_room_timeshift_seek_by_ms);
  decltype(&qv_room_timeshift_get_status) status = QV_TS(qv_room_timeshift_get_status);
  decltype(&qv_room_timeshift_render_s16_mono_48k) render =
      QV_TS(qv_room_timeshift_render_s16_mono_48k);
};

// The functions are looked up once, on the first call, and kept. Tests therefore assert that the
// library has loaded before they call this.
const Timeshift& ts() {
  static const Timeshift t;
  return t;
}

// One delay line and a running timeline of input samples (sample n has the
// value n % 1000 + 1, so a value tells where it came from).
class DelayLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
    handle_ = ts().create(60);
    ASSERT_NE(handle_, nullptr);
  }
  // Also runs when create failed in SetUp; destroy accepts the null handle.
  void TearDown() override { ts().destroy(handle_); }

  uint64_t token() const { return ts().token(handle_); }
  // Renders `n` samples of the timeline; returns the render's result.
  int32_t render(uint32_t n, std::vector<int16_t>* out = nullptr) {
    // Inputs lie between 1 and 1000, so -7 in the output means untouched and 0 means silence. The
    // timeline advances even if the render is refused.
    std::vector<int16_t> in(n), o(n, -7);
    for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<int16_t>((fed_ + i) % 1000 + 1);
    fed_ += n;
    const int32_t r = ts().render(token(), in.data(), o.data(), n, 48000);
    if (out != nullptr) *out = o;
    return r;
  }
  void renderSeconds(double seconds) {
    for (uint64_t left = static_cast<uint64_t>(seconds * 48000); left > 0;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, 4800));
      render(n);
      left -= n;
    }
  }
  qv_room_timeshift_status status() const {
    qv_room_timeshift_status s{};
    // The caller must state the record's size before the call, as the library fills no more than
    // that.
    s.size = sizeof s;
    EXPECT_EQ(ts().status(handle_, &s), 1);
    return s;
  }
  static int16_t valueAt(uint64_t sample) { return static_cast<int16_t>(sample % 1000 + 1); }

  qv_room_timeshift* handle_ = nullptr;
  uint64_t fed_ = 0;
};

TEST(RoomTimeshiftAbi, RingSizesFollowTheWindowUpToTheCap) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  // Capacity is the window times 48000: 87 s gives 4,176,000 samples. 88 s would need 4,224,000,
  // above the cap of 4,194,304. A window of 0 gets 60 s.
  const std::vector<std::pair<uint32_t, uint64_t>> cases = {
      {0, 2880000}, {87, 4176000}, {88, 4194304}, {600, 4194304}};
  for (auto [window, capacity] : cases) {
    qv_room_timeshift* t = ts().create(window);
    ASSERT_NE(t, nullptr);
    qv_room_timeshift_status s{};
    s.size = sizeof s;
    ASSERT_EQ(ts().status(t, &s), 1);
    EXPECT_EQ(s.capacitySamples, capacity) << window;
    EXPECT_EQ(s.sampleRate, 48000u);
    ts().destroy(t);
  }
}

// The limit of eight is shared by the whole process, so this also depends on other tests having
// destroyed their delay lines, and on the loop at the end doing so.
TEST(RoomTimeshiftAbi, ANinthDelayLineIsRefusedUntilOneIsDestroyed) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  std::vector<qv_room_timeshift*> lines;
  for (int i = 0; i < 8; ++i) {
    lines.push_back(ts().create(1));
    ASSERT_NE(lines.back(), nullptr);
  }
  EXPECT_EQ(ts().create(1), nullptr);
  ts().destroy(lines.back());
  lines.back() = ts().create(1);
  EXPECT_NE(lines.back(), nullptr);
  for (auto* l : lines) ts().destroy(l);
}

TEST(RoomTimeshiftAbi, BadArgumentsAndNullHandlesAreRefused) {
  ASSERT_NE(builtMediaLibrary(), nullptr) << dlerror();
  int16_t in[4] = {}, out[4] = {};
  EXPECT_EQ(ts().render(0, in, out, 4, 48000), -1);
  EXPECT_EQ(ts().play(nullptr), -1);
  EXPECT_EQ(ts().seekTo(nullptr, 1), -1);
  qv_room_timeshift_status s{};
  s.size = 56;
  EXPECT_EQ(ts().status(nullptr, &s), -1);
  // 0 means no token, which is why render and detach refuse it here.
  EXPECT_EQ(ts().token(nullptr), 0u);
  EXPECT_EQ(ts().detach(0), 0);
  ts().destroy(nullptr);
}

TEST_F(DelayLine, PassesLiveAudioThroughUntilACommand) {
  std::vector<int16_t> out;
  // A result of 0 means nothing was written and the caller should go on playing its own input; 1
  // means the output holds the audio.
  EXPECT_EQ(render(480, &out), 0);
  EXPECT_EQ(out, std::vector<int16_t>(480, -7)) << "output untouched";
  EXPECT_EQ(status().liveSample, 480u);
  EXPECT_EQ(status().playSample, 480u);
  EXPECT_EQ(status().shifted, 0u);
  int16_t in[4] = {}, o[4] = {};
  EXPECT_EQ(ts().render(token(), in, o, 4, 44100), -1);
  EXPECT_EQ(ts().render(token(), nullptr, o, 4, 48000), -1);
  EXPECT_EQ(ts().render(token(), in, nullptr, 4, 48000), -1);
}

TEST_F(DelayLine, TheCommandQueueHoldsSixteenUntilARenderAppliesThem) {
  // A return of 1 says only that the command was queued; it takes effect in the next render that
  // carries samples.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(ts().play(handle_), 1) << i;
  EXPECT_EQ(ts().pause(handle_), 0) << "the 17th";
  // Null buffers are accepted when the length is 0, and the queue stays full, as the next pause
  // shows.
  EXPECT_EQ(ts().render(token(), nullptr, nullptr, 0, 48000), 0) << "a probe applies nothing";
  EXPECT_EQ(ts().pause(handle_), 0);
  render(480);
  EXPECT_EQ(ts().pause(handle_), 1);
}

TEST_F(DelayLine, PauseFadesOutOverFiveMillisecondsAndHoldsThePosition) {
  renderSeconds(2);
  ASSERT_EQ(ts().pause(handle_), 1);
  std::vector<int16_t> out;
  EXPECT_EQ(render(480, &out), 1);
  EXPECT_NE(out[0], 0);
  // The fade lasts 240 samples, so a linear ramp would have about a sixth left at sample 200. The
  // input there is 201, and the limit is a quarter of it, 50 in whole numbers.
  EXPECT_LT(std::abs(out[200]), std::abs(static_cast<int>(valueAt(96000 + 200)) / 4));
  for (int i = 240; i < 480; ++i) ASSERT_EQ(out[i], 0) << i;
  const uint64_t held = status().playSample;
  renderSeconds(1);
  EXPECT_EQ(status().playSample, held);
  // Input is still recorded while paused: two seconds, the 480 samples of the fade and one second
  // more.
  EXPECT_EQ(status().liveSample, 3 * 48000u + 480u);
  EXPECT_EQ(status().playing, 0u);
  EXPECT_EQ(status().shifted, 1u);
}

TEST_F(DelayLine, SeeksInAFullRingPlayFromTheirPlaceOrJumpToLive) {
  // 3,360,000 samples go in and the ring keeps 2,880,000, so the oldest is number 480,000.
  renderSeconds(70);  // the 60 s ring is full
  const auto full = status();
  ASSERT_EQ(full.liveSample - full.oldestSample, 2880000u);

  ASSERT_EQ(ts().seekTo(handle_, 30000), 1);
  std::vector<int16_t> out;
  EXPECT_EQ(render(480, &out), 1);
  // Seek positions count from the oldest sample held before this render. 30 s lands on 1,920,000,
  // and the block's last sample is checked because its start may still be fading.
  const uint64_t from = full.oldestSample + 30 * 48000;
  EXPECT_EQ(out[479], valueAt(from + 479));
  renderSeconds(2);
  EXPECT_EQ(status().liveSample - status().playSample, 30 * 48000u) << "stays behind";

  ASSERT_EQ(ts().seekTo(handle_, 55000), 1);  // at least 0.9 x 60 s: live
  render(480);
  EXPECT_EQ(status().playSample, status().liveSample);

  ASSERT_EQ(ts().seekBy(handle_, -1000), 1);
  render(4800);
  EXPECT_EQ(status().liveSample - status().playSample, 48000u);
  ASSERT_EQ(ts().seekBy(handle_, -10000000), 1);
  render(480);
  // A full ring drops 480 samples in this render. Had playback begun at the former oldest, it
  // would end exactly on the new one; being 480 past it shows that it was first moved up to the
  // new oldest.
  EXPECT_EQ(status().playSample, status().oldestSample + 480u) << "stops at the oldest";
}

TEST_F(DelayLine, PlayingWithinFiftyMillisecondsOfLiveSnapsToLiveWithAFadeIn) {
  renderSeconds(5);
  ASSERT_EQ(ts().seekBy(handle_, -30), 1);  // 1,440 samples behind
  render(480);
  std::vector<int16_t> out;
  // 30 ms lies inside the 50 ms limit, so this second render is already at live. It still returns
  // 1 because the fade-in has to be written out; the last sample is back at full level, and the
  // next render passes through.
  EXPECT_EQ(render(480, &out), 1);
  EXPECT_EQ(out[0], 0) << "from live with the gain at 0";
  EXPECT_EQ(status().playSample, status().liveSample);
  EXPECT_EQ(out[479], valueAt(fed_ - 1));
  EXPECT_EQ(status().shifted, 0u) << "cleared once the fade is over, at live";
  EXPECT_EQ(render(480), 0);
}

TEST_F(DelayLine, TheStatusRecordIsCutToTheCallersSize) {
  render(480);
  // The 0xAB filling reveals any write past the 16 bytes the caller claims to have.
  std::vector<uint8_t> record(64, 0xAB);
  const uint32_t size = 16;
  std::memcpy(record.data(), &size, 4);
  ASSERT_EQ(ts().status(handle_, reinterpret_cast<qv_room_timeshift_status*>(record.data())), 1);
  uint32_t fields[4];
  std::memcpy(fields, record.data(), 16);
  EXPECT_EQ(fields[0], 16u);
  EXPECT_EQ(fields[1], 1u);
  EXPECT_EQ(fields[3], 48000u);
  EXPECT_EQ(record[16], 0xAB);
  // Two bytes cannot even hold the size field, so the call is refused.
  const uint32_t tiny = 2;
  std::memcpy(record.data(), &tiny, 4);
  EXPECT_EQ(ts().status(handle_, reinterpret_cast<qv_room_timeshift_status*>(record.data())), -1);
}

// Detaching ends the token, not the handle: commands are still queued and the status can be read,
// and TearDown must still destroy it. The refused render stores nothing, so liveSample stays 0.
TEST_F(DelayLine, ADetachedTokenIsRefusedWhileTheHandleLives) {
  const uint64_t t = token();
  ASSERT_NE(t, 0u);
  ASSERT_EQ(ts().detach(t), 1);
  EXPECT_EQ(ts().detach(t), 0);
  EXPECT_EQ(token(), 0u);
  int16_t in[4] = {}, out[4] = {};
  EXPECT_EQ(ts().render(t, in, out, 4, 48000), -1);
  EXPECT_EQ(ts().play(handle_), 1);
  EXPECT_EQ(status().liveSample, 0u);
}

}  // namespace
