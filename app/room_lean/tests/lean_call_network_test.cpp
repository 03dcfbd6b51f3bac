// Whole calls in one process: every member has its own room signalling
// port on the fake server's room community, its own transport host over
// the real transport library on loopback and its own device key; a
// recording audio port feeds synthetic Opus frames and records what it is
// asked to play. Qt loop, real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "lean/lean_device_key.h"
#include "net/testing/fake_credentials.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/lean_host_links.h"
#include "room_lean/testing/loopback_member.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::room_lean {
namespace {

using tools::FakeServer;

// Runs whole calls under a Google Test fixture whose bool parameter turns the lean wire on or off.
// A test builds its devices with make, starts them with startAll, waits until the mesh is complete
// and then calls talk; each step relies on the one before. Frames leave through a device's
// RecordingPort, cross that device's engine and end up in the other ports' played maps, which talk
// compares with what was spoken. Waiting goes through FakeServer::waitUntil, so the limits are
// real milliseconds.
bool waitFor(const std::function<bool()>& done, int ms = 30000) {
  return FakeServer::waitUntil(done, ms);
}

struct RecordingPort final : MeshAudioPort, LeanWireAudioPort {
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  base::Broadcast<MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool) override {}
  // Turns the sample position back into the number given to speak: frame 3 is emitted at 2880 and
  // stored as 3. Both wire modes thus record the same unit, and talk can check them alike.
  void playFrame(const std::string& peer, const MeshOpusFrame& f) override {
    played[peer].push_back(f.samplePos / 960);
  }
  void peerGone(const std::string&) override {}
  LeanWireAudioPort* wire() noexcept override { return this; }
  // The answer is the test parameter, and startAll expects the engine's wireOn() to agree with it.
  QCoro::Task<bool> enableLeanWire(LeanRangeSender send) override {
    sender = std::move(send);
    co_return wireOn;
  }
  void playLeanFrame(const std::string& peer, const room_media::LeanInboundFrame& f) override {
    // Payloads of two bytes or less are not recorded; the five bytes sent by speak pass.
    if (f.length > 2) played[peer].push_back(f.frameNumber);
  }
  void resetLeanPeer(const std::string&) override {}
  void applyEncoderDecision(const lean::EncoderDecision&) override {}

  // One 20 ms frame from capture: through the lane (wire on) or the
  // captured stream (wire off).
  void speak(std::int64_t frame) {
    static const std::vector<std::uint8_t> opus = {0xF8, 0xFF, 0xFE, 0x01, 0x02};
    if (wireOn) {
      // The payload sits at offset 10 of a larger zeroed buffer, so a sender that ignored the
      // start or the length would pick up zeros instead of the Opus bytes.
      std::vector<std::uint8_t> ring(64, 0);
      std::copy(opus.begin(), opus.end(), ring.begin() + 10);
      sender(frame, ring, 10, opus.size(), 20, true);
    } else {
      captured_.emit(MeshOpusFrame{opus, 0, frame * 960});
    }
  }

  // Must be set before the engine starts, since it both answers enableLeanWire and picks the path
  // in speak.
  bool wireOn = false;
  LeanRangeSender sender;
  // Frame numbers in order of arrival, keyed by the id of the speaking member.
  std::map<std::string, std::vector<std::int64_t>> played;

 private:
  base::Broadcast<MeshOpusFrame> captured_;
};

struct Device : testing::LoopbackMember {
  // Members of a derived class are destroyed before its base, so without the reset the inherited
  // engine would outlive audio.
  ~Device() { engine.reset(); }  // before the port it plays into
  RecordingPort audio;
  std::shared_ptr<v2::testing::Outcome<void>> started;
};

class LeanCallNetworkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
    ASSERT_TRUE(server.start());
    server.welcome().features = room::kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
  }
  void TearDown() override {
    for (auto& d : devices) d->stop();
    server.waitUntilAllClosed();
  }

  // Works in two passes because the public keys are gathered from all devices, so each must exist
  // before the first build. Ids run from 'a', so make(6) gives a to f.
  void make(int count) {
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<Device>();
      d->id = std::string(1, static_cast<char>('a' + i));
      d->audio.wireOn = GetParam();
      devices.push_back(std::move(d));
    }
    const auto keys = testing::publicKeys(devices);
    testing::LoopbackCallSetup setup;
    setup.wsPort = server.wsUrl().port();
    setup.scheduler = &scheduler;
    setup.clock = &clock;
    setup.poster = &poster;
    std::string reason;
    for (auto& d : devices) ASSERT_TRUE(d->build(d->audio, keys, setup, &reason)) << reason;
  }

  void startAll() {
    // All starts are issued before any is awaited, so the members join r1 side by side.
    for (auto& d : devices) d->started = v2::testing::capture(d->engine->start(d->id, "r1"));
    ASSERT_TRUE(waitFor([&] {
      for (auto& d : devices)
        if (!d->started->done) return false;
      return true;
    }));
    for (auto& d : devices) {
      ASSERT_FALSE(d->started->error) << d->id;
      EXPECT_EQ(d->engine->phase(), room::MeshCallPhase::connected) << d->id;
      EXPECT_EQ(d->engine->wireOn(), GetParam());
    }
  }

  // Everyone speaks frames 1 to n, 20 ms apart; every port plays every
  // other member's frames in order.
  void talk(int n) {
    for (int f = 1; f <= n; ++f) {
      for (auto& d : devices) d->audio.speak(f);
      // The condition never holds, so this waits out the full 20 ms and paces the frames.
      FakeServer::waitUntil([] { return false; }, 20);
    }
    ASSERT_TRUE(waitFor(
        [&] {
          // Four fifths of the frames are enough: for n = 25 the bound is 20, so up to five may be
          // missing from each speaker. A peer not heard yet gets an empty entry and counts as 0.
          for (auto& d : devices)
            for (auto& other : devices)
              if (other != d && d->audio.played[other->id].size() < std::size_t(n) * 8 / 10)
                return false;
          return true;
        },
        10000));
    for (auto& d : devices)
      for (auto& other : devices) {
        if (other == d) continue;
        const auto& got = d->audio.played[other->id];
        // Sorted and without equal neighbours means strictly rising: 1, 2, 4 passes, 1, 2, 2 does
        // not.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << d->id << " from " << other->id;
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
      }
  }

  bool allConnected() {
    for (auto& d : devices)
      if (d->engine->connectedPeers().size() != devices.size() - 1) return false;
    return true;
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  // Declared last so that the devices are destroyed first, while the clock, scheduler and poster
  // they were given pointers to still exist.
  std::vector<std::unique_ptr<Device>> devices;
};

TEST_P(LeanCallNetworkTest, TwoMembersConnectAndHearEachOther) {
  make(2);
  startAll();
  ASSERT_TRUE(waitFor([&] { return allConnected(); }));
  talk(25);
}

TEST_P(LeanCallNetworkTest, SixMembersFormAFullMesh) {
  make(6);
  startAll();
  // Six members make 15 pairs, hence the longer limit. The streamed lambda runs only on failure
  // and lists each member's peer count, such as "a:5 b:4".
  ASSERT_TRUE(waitFor([&] { return allConnected(); }, 60000)) << [&] {
    std::string s;
    for (auto& d : devices)
      s += d->id + ":" + std::to_string(d->engine->connectedPeers().size()) + " ";
    return s;
  }();
  talk(25);
  for (auto& d : devices) EXPECT_FALSE(d->engine->meshExcluded());
}

INSTANTIATE_TEST_SUITE_P(Wire, LeanCallNetworkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WireOn" : "WireOff"; });

}  // namespace
}  // namespace qv::room_lean
