// The lane on the built voice core: capture, drain, a lossy and reordering
// pair of links, enqueue into the receive slot and render.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/lean_audio_adaptation.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "room_media/lean/lean_audio_lane.h"
#include "room_media/lean/lean_audio_lane_binding.h"

namespace qv::room_media {
namespace {

// Receive statistics as the core writes them (104 bytes).
struct ReceiveStats {
  // The caller fills in size before the call. The order and widths must match what the core
  // writes, because it only gets a void pointer.
  std::uint32_t size, reserved;
  std::uint64_t packets, sequenceGaps, bytes, highestSequence;
  std::uint8_t rest[64];
};
// 4 + 4 + 4 * 8 + 64 = 104, with no padding between the fields.
static_assert(sizeof(ReceiveStats) == 104);

// Gives each test a started, unmuted host with a lane on top. The exported host functions act on
// the plugin as a whole, so SetUp and TearDown bring it up and down around every test.
class LaneOnTheCore : public ::testing::Test {
 protected:
  static void* plugin() {
    // Opened once per process and never closed. A failed load leaves null, which SetUp reports
    // before anything is looked up.
    static void* handle = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
  }
  template <typename Fn>
  static Fn* fn(const char* name) {
    // The cast checks nothing: the template argument has to match the exported function's
    // signature, and an unknown name gives null.
    return reinterpret_cast<Fn*>(dlsym(plugin(), name));
  }

  void SetUp() override {
    ASSERT_NE(plugin(), nullptr) << dlerror();
    ASSERT_EQ(fn<std::int32_t()>("quorvanta_audio_host_ensure_core")(), 1);
    ASSERT_EQ(fn<std::int32_t()>("quorvanta_audio_host_start")(), 1);
    // A test must not depend on the mute state another one left behind.
    mute(false);
    core = audio::tryCreateAudioCoreV2(audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
    ASSERT_NE(core, nullptr);
    // Every peer id resolves to slot 0, the slot that stats() reads.
    lane = std::make_unique<LeanAudioLane>(
        *core, [](const std::string&) { return std::optional<std::uint32_t>(0); }, clock);
  }
  void TearDown() override {
    // The lane holds a reference to the core, so it goes first, before the host stops.
    lane.reset();
    fn<std::int32_t()>("quorvanta_audio_host_stop")();
  }

  static void mute(bool on) {
    fn<std::int32_t(std::int32_t)>("quorvanta_audio_host_set_muted")(on);
  }

  // 20 ms frames of a tone into the capture path.
  void speak(int frames) {
    std::vector<std::int16_t> pcm(960);
    auto capture =
        fn<std::int32_t(const std::int16_t*, std::uint32_t)>("quorvanta_audio_capture_pcm");
    for (int f = 0; f < frames; ++f, ++spoken_) {
      // spoken_ carries the sample position across calls, so the tone goes on without a jump in
      // phase. Frame 1 starts at sample 960, which is 20 ms at 48 kHz.
      for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(
            9000 * std::sin(2 * M_PI * 330.0 * (spoken_ * 960 + i) / 48000));
      capture(pcm.data(), 960);
    }
  }

  struct Packet {
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
    int ms;
    bool voiced;
  };
  // Drains until `count` packets (shutoffs included) came out or the tries
  // (5 ms apart) ran out.
  std::vector<Packet> drain(std::size_t count, int tries = 400) {
    std::vector<Packet> out;
    const LeanAudioLane::RangeSender send =
        [&](std::int64_t frame, std::span<const std::uint8_t> bytes, std::size_t offset,
            std::size_t length, int ms, bool voiced) {
          // The lane passes its whole buffer and a range in it. The range is copied so that the
          // packet outlives the drain.
          const auto part = bytes.subspan(offset, length);
          out.push_back({frame, {part.begin(), part.end()}, ms, voiced});
        };
    // One drain can send several packets, so more than count may come back. It sleeps only when a
    // drain returns 0, at most 400 * 5 ms = 2 s by default.
    for (int i = 0; i < tries && out.size() < count; ++i)
      if (lane->drainCaptureTo(send) == 0) usleep(5000);
    return out;
  }

  LeanEnqueue deliver(const Packet& p) {
    LeanInboundFrame f;
    f.frameNumber = p.frame;
    // The frame only points into the packet, which must live until enqueueFrame returns.
    f.bytes = p.bytes.data();
    f.length = p.bytes.size();
    f.voiced = p.voiced;
    f.frameMs = static_cast<std::uint8_t>(p.ms);
    return lane->enqueueFrame("peer-1", f);
  }

  ReceiveStats stats() {
    ReceiveStats s{};
    s.size = sizeof s;
    EXPECT_EQ(fn<std::int32_t(std::int32_t, void*)>("quorvanta_audio_get_receive_stats")(0, &s), 0);
    return s;
  }

  // Members are destroyed in reverse order, so the lane goes before the core and the clock it
  // refers to.
  base::RealClock clock;
  std::unique_ptr<audio::DynamicAudioCoreV2> core;
  std::unique_ptr<LeanAudioLane> lane;
  std::int64_t spoken_ = 0;
};

TEST_F(LaneOnTheCore, CapturedAudioCrossesALossyPairAndRendersInPlayOrder) {
  ASSERT_TRUE(lane->supported());
  ASSERT_TRUE(lane->setWireNow(true));
  speak(40);
  auto packets = drain(40);
  ASSERT_GE(packets.size(), 40u);
  for (std::size_t i = 1; i < packets.size(); ++i)
    ASSERT_EQ(packets[i].frame, packets[i - 1].frame + 1) << "one number per 20 ms";

  // The pair loses every seventh packet and swaps neighbours now and then.
  std::vector<Packet> wire;
  // Drops the indexes 3, 10, 17 and so on. Of 40 packets 6 are lost and 34 arrive, and index 0 is
  // kept.
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (i % 7 != 3) wire.push_back(packets[i]);
  // The fixed seed gives the same swaps in every run. Starting at 2 keeps the first packet in
  // front, since that one sets the base number, and steps of 5 keep the swapped pairs apart.
  std::mt19937 random(7);
  for (std::size_t i = 2; i + 1 < wire.size(); i += 5)
    if (random() % 2) std::swap(wire[i], wire[i + 1]);
  for (const auto& p : wire) EXPECT_EQ(deliver(p), LeanEnqueue::accepted) << p.frame;
  for (int i = 0; i < 50; ++i) fn<std::int32_t(std::uint32_t)>("quorvanta_audio_host_render")(960);

  const auto s = stats();
  // Late packets count as well, so a swap must not cost one.
  EXPECT_EQ(s.packets, wire.size());
  // The playout numbers follow capture: the last packet has its own number,
  // whatever arrived before it.
  const auto first = packets.front().frame;
  // A swap may have put an older packet at the end, so the newest is searched for.
  const auto newest = std::max_element(wire.begin(), wire.end(),
                                       [](auto& a, auto& b) { return a.frame < b.frame; });
  const auto last = newest->frame;
  // With 40 packets the last is 39 after the first and gets kSourceBase + 39. The lost ones leave
  // holes instead of being closed up.
  EXPECT_EQ(s.highestSequence,
            static_cast<std::uint64_t>(LeanAudioLane::kSourceBase + last - first));
  // A repeat of the newest is refused by the mapper.
  EXPECT_EQ(deliver(*newest), LeanEnqueue::dropped);
}

TEST_F(LaneOnTheCore, OneShutoffPerSilenceThenAudioAgain) {
  ASSERT_TRUE(lane->setWireNow(true));
  speak(5);
  // The speech is taken out before muting, so that what follows belongs to the silence.
  ASSERT_GE(drain(5).size(), 5u);
  mute(true);
  speak(25);
  auto silent = drain(1);
  // Leaves time for a second shutoff to turn up. The next drain asks for far more packets than can
  // come and so uses up its 40 tries.
  usleep(100000);
  auto more = drain(100, 40);
  silent.insert(silent.end(), more.begin(), more.end());
  const auto shutoffs = std::count_if(silent.begin(), silent.end(), [](const Packet& p) {
    return p.bytes == std::vector<std::uint8_t>{0xFF};
  });
  EXPECT_EQ(shutoffs, 1);
  mute(false);
  speak(5);
  auto again = drain(5);
  ASSERT_FALSE(again.empty());
  // Speech after the silence has to come out as audio first, not as another shutoff.
  EXPECT_NE(again.front().bytes, std::vector<std::uint8_t>{0xFF});
  // The shutoff reaches the receiver as a quiet frame.
  if (!silent.empty()) {
    EXPECT_EQ(deliver(silent.front()), LeanEnqueue::accepted);
  }
}

TEST_F(LaneOnTheCore, TheBindingPublishesTheQualityAndRunsTheAdaptation) {
  base::QtScheduler scheduler;
  // The preference is shared by the whole process, so the test sets it back at the end.
  audio::audioQualityPreference().set("opus_high");
  {
    // The inner scope ends the binding while the fixture still owns the lane, so its effect on the
    // lane can be checked afterwards.
    LeanAudioLaneBinding binding(*lane, *core, nullptr, scheduler);
    ASSERT_TRUE(lane->setWireNow(true));
    EXPECT_EQ(audio::audioQualityActive().value(), "High (96 kbps)");
    EXPECT_TRUE(lane->roomyStart());
    // Work posted to the Qt scheduler needs a running event loop, so the adaptation is checked
    // only after 50 ms of it.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(binding.adaptation().running());
    lane->apply(lean::EncoderDecision{20, 96, false, 2, false, false});
    EXPECT_EQ(lane->appliedKbps(), 96);
    ASSERT_TRUE(lane->setWireNow(false));
    EXPECT_EQ(audio::audioQualityActive().value(), "");
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(binding.adaptation().running());
  }
  // Destroying the binding disposes the lane.
  EXPECT_TRUE(lane->disposed());
  audio::audioQualityPreference().set("opus");
}

}  // namespace
}  // namespace qv::room_media
