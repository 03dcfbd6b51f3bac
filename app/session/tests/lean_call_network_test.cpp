// Two friend-call sessions in one process through the real call engine:
// each has its own room port on the fake server's room community, its own
// transport host over the real transport library on loopback, its own
// device key and a stand-in voice core whose captured records go out and
// whose played frames are recorded. Qt loop, real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/encoded_audio_frame_queue.h"
#include "audio/testing/null_audio_core_v2.h"
#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "lean/lean_device_key.h"
#include "net/testing/fake_credentials.h"
#include "room_core/room_rules.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/testing/loopback_member.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_transport_host.h"
#include "session/lantern_call_audio_port.h"
#include "session/lean_call_engine.h"
#include "session/lean_call_media_connector.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::session {
namespace {

using tools::FakeServer;

class NoControl final : public CallAudioControl {
 public:
  QCoro::Task<bool> requestMicrophonePermission() override { co_return true; }
  QCoro::Task<> startCapture() override { co_return; }
  QCoro::Task<> stopCapture() override { co_return; }
};

class NoQueue final : public audio::EncodedAudioFrameQueue {
 public:
  std::int32_t releaseSource(int) override { return 1; }
  bool setSourceGain(int, double) override { return true; }
  bool selectAnalysisSourceSlot(std::optional<int>) override { return true; }
};

// Offers none of the lean lane's exports, so frames travel as whole
// encoded frames; records what each slot is given.
class Core final : public audio::testing::NullAudioCoreV2 {
 public:
  bool supports(const char*) const override { return false; }
  // Reports the whole batch as taken. Each call adds one entry with the batch's size in bytes, so
  // played.size() counts deliveries, not bytes.
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t> batch) override {
    played.push_back(batch.size());
    return static_cast<std::int32_t>(batch.size());
  }
  // Hands over the records queued since the last read and empties the queue, so a record goes out
  // once. The result is a byte count, 0 when nothing was spoken.
  std::optional<std::int32_t> readEncodedFramesV2(audio::EncodedDrainBuffer& buffer) override {
    const auto n = static_cast<std::int32_t>(pending.size());
    std::memcpy(buffer.data(), pending.data(), pending.size());
    pending.clear();
    return n;
  }

  // One captured 20 ms frame as a drain record of kind 1.
  void speak(std::uint64_t frame) {
    static const std::vector<std::uint8_t> opus = {0xF8, 0xFF, 0xFE, 0x01, 0x02};
    std::vector<std::uint8_t> r(24 + opus.size(), 0);
    // Counts the bytes after the length field itself: 20 header bytes plus 5 of payload give 25,
    // while the whole record is 29 bytes long.
    const auto length = static_cast<std::uint32_t>(20 + opus.size());
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 8; ++i) r[4 + i] = static_cast<std::uint8_t>(frame >> (8 * i));
    // Position in samples: 20 ms at 48 kHz is 960 samples, so frame 2 is stamped 1920. Like the
    // fields before it, it is written lowest byte first.
    for (int i = 0; i < 8; ++i) r[12 + i] = static_cast<std::uint8_t>((frame * 960) >> (8 * i));
    r[21] = 1;
    r[22] = 1;
    r[23] = 1;
    std::copy(opus.begin(), opus.end(), r.begin() + 24);
    pending.insert(pending.end(), r.begin(), r.end());
  }

  std::vector<std::uint8_t> pending;
  std::vector<std::size_t> played;
};

// One side of the call. The factories made in build() keep references to the Device, so it must
// stay at one address; the fixture holds it through a unique_ptr, which keeps that address when
// the vector grows.
struct Device {
  std::string id;
  app::testing::FakeCredentials credentials;
  std::unique_ptr<room_media::LeanTransportHost> host;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  NoControl control;
  audio::EncodedAudioFrameQueueBridge bridge{std::make_unique<NoQueue>()};
  Core core;
  std::unique_ptr<LeanCallMediaConnector> connector;
  // Borrowed: set when the connector asks for the engine during connect, null before that, and not
  // to be used once the session is gone.
  LeanCallEngine* engine = nullptr;
  std::shared_ptr<v2::testing::Outcome<std::shared_ptr<MurmurlinkMediaSession>>> session;
};

// Has the friend call form, call- and 32 lowercase hex digits. The join facts in build() take it
// over from the join, and another form would bar the call.
constexpr const char* kRoom = "call-0123456789abcdef0123456789abcdef";

class LeanCallSessionNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
    ASSERT_TRUE(server.start());
    server.welcome().features = room::kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
  }
  // Also runs when an assertion ended the test early, hence the checks for a missing session,
  // value or host. The order matters: close the session while its loop and server still run, drop
  // session and connector, and only then dispose the host that the engine points to.
  void TearDown() override {
    for (auto& d : devices) {
      if (d->session && d->session->value && *d->session->value) {
        auto closing = v2::testing::capture((*d->session->value)->close());
        FakeServer::waitUntil([&] { return closing->done; }, 5000);
      }
      d->session.reset();
      d->connector.reset();
      if (d->host) d->host->dispose();
    }
    server.waitUntilAllClosed();
  }

  void build(Device& d, const room_media::LeanCallBinding& binding) {
    d.credentials.token = QString::fromStdString(d.id);
    std::string reason;
    d.host = room_lean::testing::loopbackHost(d.key, scheduler, clock, poster, &reason);
    ASSERT_TRUE(d.host) << reason;

    LeanCallConnectorDeps c;
    // The library, key, binding and publisher facts are fixed as fulfilled, so the room id of the
    // join decides whether the connector takes it.
    c.facts = [](const MurmurlinkMediaJoin& join) {
      LeanJoinFacts f;
      f.runtimeReady = f.hasDeviceKey = f.hasBinding = f.bindingHasPeerKeys = true;
      f.roomId = join.identity.roomId;
      f.publisher = true;
      return f;
    };
    c.audioPort = [this, &d] {
      return std::make_unique<LanternCallAudioPort>(d.control, &d.bridge, &d.core, nullptr,
                                                    scheduler, clock);
    };
    // The binding is captured by copy, so the factory does not depend on the caller's object. d is
    // captured by reference and must outlive the connector. The raw engine pointer is saved before
    // ownership is handed to the connector.
    c.engine = [this, &d, binding](const MurmurlinkMediaJoin&, LanternCallAudioPort& audio,
                                   LiveRoomPort*) {
      auto config =
          v2::testing::loopbackConfig(d.credentials, server.wsUrl().port(), scheduler, clock);
      LeanCallEngineDeps e;
      e.host = d.host.get();
      e.scheduler = &scheduler;
      e.clock = &clock;
      auto engine = std::make_unique<LeanCallEngine>(
          std::move(e), binding, audio,
          std::make_unique<room::V2RoomSignalPort>(
              std::make_unique<v2::V2Connection>(std::move(config)), scheduler),
          nullptr);
      d.engine = engine.get();
      return engine;
    };
    c.collaborators.scheduler = &scheduler;
    c.collaborators.clock = &clock;
    d.connector = std::make_unique<LeanCallMediaConnector>(std::move(c));
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  // Declared last, so destroyed first, while the server, scheduler and clock the devices refer to
  // still exist.
  std::vector<std::unique_ptr<Device>> devices;
};

TEST_F(LeanCallSessionNetworkTest, TwoFriendCallSessionsHearEachOther) {
  for (const char* id : {"a", "b"}) {
    devices.push_back(std::make_unique<Device>());
    devices.back()->id = id;
  }
  room_media::LeanCallBinding binding;
  binding.preSharedKey.assign(32, 0x42);
  // Both sides get the same pre-shared key and the same list of both public keys, their own
  // included. The list must be full before the first build(), which copies the binding.
  for (auto& d : devices) {
    const auto k = d->key->publicKey();
    binding.peerKeys.emplace_back(k.begin(), k.end());
  }
  for (auto& d : devices) build(*d, binding);

  for (auto& d : devices) {
    MurmurlinkMediaJoin join;
    join.identity = {kRoom, d->id, room_media::SessionRole::publisher};
    ASSERT_TRUE(d->connector->supports(join));
    d->session = v2::testing::capture(d->connector->connect(join));
  }
  ASSERT_TRUE(FakeServer::waitUntil(
      [&] { return devices[0]->session->done && devices[1]->session->done; }, 30000));
  for (auto& d : devices) ASSERT_FALSE(d->session->error) << d->id;
  // Speech waits until each side sees the other, since frames sent before the link is up could not
  // be counted on to arrive.
  ASSERT_TRUE(FakeServer::waitUntil(
      [&] {
        return devices[0]->engine->connectedPeers().size() == 1 &&
               devices[1]->engine->connectedPeers().size() == 1;
      },
      30000));

  for (std::uint64_t f = 1; f <= 25; ++f) {
    for (auto& d : devices) d->core.speak(f);
    // The condition is never true, so this is a 20 ms pause matching the frame length; 25 frames
    // take about half a second.
    FakeServer::waitUntil([] { return false; }, 20);
  }
  // 20 deliveries out of 25 spoken frames are enough, so a few may be lost on the way without
  // failing the test.
  EXPECT_TRUE(FakeServer::waitUntil(
      [&] { return devices[0]->core.played.size() >= 20 && devices[1]->core.played.size() >= 20; },
      10000))
      << devices[0]->core.played.size() << " " << devices[1]->core.played.size();
  for (auto& d : devices) {
    EXPECT_GE(d->engine->media().sentCount(), 20) << d->id;
    EXPECT_GE(d->engine->media().receivedCount(), 20) << d->id;
    EXPECT_EQ(d->connector->active()->phase(), room_media::SessionPhase::connected) << d->id;
  }
}

}  // namespace
}  // namespace qv::session
