// Seven members in one process move from the direct mesh to a
// server-forwarded group: one room port each on the fake server's room
// community, one transport host each over the real transport library on
// loopback, the fake origin's relay API handing out seats at the fake
// forwarder, recording audio ports on the lean wire. Qt loop, real time.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_forwarder/fake_forwarder.h"
#include "fake_origin/fake_origin.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "lean/lean_device_key.h"
#include "net/http_lean_relay_api.h"
#include "net/pinned_hosts.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/http_group_relay.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/lean_host_links.h"
#include "room_lean/testing/loopback_member.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::room_lean {
namespace {

using qv::group::GroupPhase;
using tools::FakeServer;

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
  return FakeServer::waitUntil(done, ms);
}

tools::SeatToken tokenOf(const std::string& hex) {
  tools::SeatToken token{};
  for (std::size_t i = 0; i < token.size(); ++i)
    token[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return token;
}

// Plays what it is given and remembers, per sender, when each frame came.
struct RecordingPort final : MeshAudioPort, LeanWireAudioPort {
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  base::Broadcast<MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool) override {}
  void playFrame(const std::string& peer, const MeshOpusFrame&) override { heard(peer); }
  void peerGone(const std::string&) override {}
  LeanWireAudioPort* wire() noexcept override { return this; }
  QCoro::Task<bool> enableLeanWire(LeanRangeSender send) override {
    sender = std::move(send);
    co_return true;
  }
  void playLeanFrame(const std::string& peer, const room_media::LeanInboundFrame& f) override {
    if (f.length > 2) heard(peer);
  }
  void resetLeanPeer(const std::string&) override {}
  void applyEncoderDecision(const lean::EncoderDecision&) override {}

  void speak(std::int64_t frame) {
    static const std::vector<std::uint8_t> opus = {0xF8, 0xFF, 0xFE, 0x01, 0x02, 0x03};
    if (sender) sender(frame, opus, 0, opus.size(), 20, true);
  }
  void heard(const std::string& peer) {
    const std::int64_t t = clock->monotonicMs();
    auto& last = lastHeard[peer];
    if (last > 0) longestGap[peer] = std::max(longestGap[peer], t - last);
    last = t;
  }

  base::Clock* clock = nullptr;
  LeanRangeSender sender;
  std::map<std::string, std::int64_t> lastHeard, longestGap;

 private:
  base::Broadcast<MeshOpusFrame> captured_;
};

struct Device : testing::LoopbackMember {
  ~Device() {
    groupSub = {};
    engine.reset();  // before the port it plays into
  }
  RecordingPort audio;
  std::vector<GroupPhase> phases;
  base::Subscription groupSub;
  std::shared_ptr<v2::testing::Outcome<void>> started;
};

class LeanCallGroupNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
    ASSERT_TRUE(server.start());
    server.welcome().features = room::kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
    ASSERT_TRUE(forwarder.start());
    ASSERT_TRUE(origin.start());
    app::PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
    origin.setGroupForwarder("127.0.0.1:" + std::to_string(forwarder.udpPort()),
                             "127.0.0.1:" + std::to_string(forwarder.streamPort()),
                             [this](std::int64_t group, int slot, const std::string& token) {
                               forwarder.addSeat(static_cast<std::uint32_t>(group),
                                                 static_cast<std::uint8_t>(slot), tokenOf(token));
                             });
    relayCredentials->token = "member";
  }
  void TearDown() override {
    talking.cancel();
    for (auto& d : devices) {
      d->groupSub = {};
      d->stop();
    }
    server.waitUntilAllClosed();
    app::PinnedHosts::shared().replaceAll({});
  }

  void make(int count) {
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<Device>();
      d->id = std::string(1, static_cast<char>('a' + i));
      d->audio.clock = &clock;
      devices.push_back(std::move(d));
    }
    const auto keys = testing::publicKeys(devices);
    testing::LoopbackCallSetup setup;
    setup.wsPort = server.wsUrl().port();
    setup.scheduler = &scheduler;
    setup.clock = &clock;
    setup.poster = &poster;
    setup.groupRelay = std::make_shared<qv::group::HttpGroupRelay>(relay);
    std::string reason;
    for (auto& d : devices) {
      ASSERT_TRUE(d->build(d->audio, keys, setup, &reason)) << reason;
      d->groupSub =
          d->engine->groupEvents().subscribe([&d = *d](const qv::group::LeanGroupStatus& s) {
            if (d.phases.empty() || d.phases.back() != s.phase) d.phases.push_back(s.phase);
          });
    }
  }

  void startAll() {
    for (auto& d : devices) d->started = v2::testing::capture(d->engine->start(d->id, "r7"));
    ASSERT_TRUE(waitFor([&] {
      return std::all_of(devices.begin(), devices.end(), [](auto& d) { return d->started->done; });
    }));
    for (auto& d : devices) ASSERT_FALSE(d->started->error) << d->id;
  }

  // Everyone speaks a 20 ms frame every 20 ms until the test ends.
  void startTalking() {
    talking = scheduler.every(std::chrono::milliseconds(20), [this] {
      ++frame;
      for (auto& d : devices)
        if (d->engine && !d->engine->stopped()) d->audio.speak(frame);
    });
  }

  bool allIn(GroupPhase phase) {
    return std::all_of(devices.begin(), devices.end(),
                       [&](auto& d) { return d->engine->migration().phase() == phase; });
  }

  // Every member heard every other one within the last second.
  bool allHearAll() {
    const std::int64_t t = clock.monotonicMs();
    for (auto& d : devices)
      for (auto& other : devices) {
        if (other == d || !other->engine || other->engine->stopped()) continue;
        if (t - d->audio.lastHeard[other->id] > 1000) return false;
      }
    return true;
  }

  std::string describe() {
    std::string s;
    for (const auto& line : room_media::CallDiagLog::instance().lines())
      if (line.find(" group.") != std::string::npos) s += line + "\n";
    for (auto& d : devices)
      s += d->id + ":" + qv::group::toString(d->engine->migration().phase()) + "/" +
           std::to_string(d->engine->pairIds().size()) + " ";
    return s;
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  app::testing::ScopedNoSessionTokens httpTokens;
  FakeServer server{FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  tools::FakeForwarder forwarder;
  tools::FakeOrigin origin;
  std::shared_ptr<app::testing::FakeCredentials> relayCredentials =
      std::make_shared<app::testing::FakeCredentials>();
  std::shared_ptr<app::HttpLeanRelayApi> relay = std::make_shared<app::HttpLeanRelayApi>(
      [this] { return origin.httpsUrl("/"); }, [this] { return relayCredentials; },
      [](const QUrl&) { return std::optional<QString>(); });
  std::vector<std::unique_ptr<Device>> devices;
  base::TimerHandle talking;
  std::int64_t frame = 0;
};

TEST_F(LeanCallGroupNetworkTest, SevenMembersMoveToTheGroupWithoutLosingAudio) {
  make(7);
  startAll();
  startTalking();
  ASSERT_TRUE(waitFor([&] { return allIn(GroupPhase::group); }, 60000)) << describe();
  // The pairs went 3 s after each member was seen in the group.
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(devices.begin(), devices.end(),
                       [](auto& d) { return d->engine->pairIds().empty(); });
  })) << describe();
  ASSERT_TRUE(waitFor([&] { return allHearAll(); }, 10000));

  const std::vector<GroupPhase> steps = {GroupPhase::joining, GroupPhase::binding,
                                         GroupPhase::keying, GroupPhase::dual, GroupPhase::group};
  // g had no pairs to wait for: it goes from keyed straight to the group.
  const std::vector<GroupPhase> unpaired = {GroupPhase::joining, GroupPhase::binding,
                                            GroupPhase::keying, GroupPhase::group};
  for (auto& d : devices) {
    SCOPED_TRACE(d->id);
    EXPECT_EQ(d->phases, d->id == "g" ? unpaired : steps);
    EXPECT_TRUE(d->engine->hasGroup());
    for (auto& other : devices) {
      if (other == d) continue;
      // g was outside the mesh and is heard from the group on; everyone
      // else was heard all along, across the move (pairs dropped before the
      // group's audio opened left holes of about 5 s; the bound leaves room
      // for a loaded machine).
      EXPECT_LT(d->audio.longestGap[other->id], 3000) << "from " << other->id;
    }
  }
  EXPECT_EQ(origin.countFor("/api/relay/group"), 7);

  // The key master leaves: the others agree on a new one and keep hearing
  // each other.
  const std::string master = devices[1]->engine->groupMedia()->agent().master();
  auto leaver =
      std::find_if(devices.begin(), devices.end(), [&](auto& d) { return d->id == master; });
  ASSERT_NE(leaver, devices.end());
  auto stopping = v2::testing::capture((*leaver)->engine->stop());
  ASSERT_TRUE(waitFor([&] { return stopping->done; }, 5000));
  // The seat is left without waiting for the answer.
  EXPECT_TRUE(waitFor([&] { return origin.leaveRequests().size() == 1; }, 5000));
  ASSERT_TRUE(waitFor([&] {
    std::set<std::string> masters;
    for (auto& d : devices) {
      if (d->engine->stopped()) continue;
      if (!d->engine->groupMedia()) return false;
      masters.insert(d->engine->groupMedia()->agent().master());
    }
    return masters.size() == 1 && !masters.contains(master);
  })) << describe();
  for (auto& d : devices) d->audio.lastHeard.erase(master);
  EXPECT_TRUE(waitFor([&] { return allHearAll(); }, 10000));
}

}  // namespace
}  // namespace qv::room_lean
