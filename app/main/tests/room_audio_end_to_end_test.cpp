// The root with the real audio plug-in over a PulseAudio daemon of the
// test's own: a member listens in a live room of the fake community server,
// the room's relay mix plays through receive slot 8 of the voice core, and
// leaving ends it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_controller.h"
#include "accounts/account_live_access.h"
#include "accounts/testing/scripted_account_api.h"
#include "audio/audio_core_v2.h"
#include "audio/native_library.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "engine/plugin_registrar.h"
#include "fake_app_host.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/community/live_chat_community.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "host/testing/pulse_daemon.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "room_server_rig.h"
#include "safety/testing/safety_fake_community.h"
#include "servers/server_list_store.h"
#include "session/session_service.h"
#include "store_host.h"
#include "terms/terms_store.h"
#include "v2_client/v2_connection.h"

namespace qv::app::room_audio_e2e {
namespace {

using room_media::SessionPhase;

constexpr const char* kToken = "member-token-audio-e2e";
constexpr std::uint32_t kRelaySlot = 8;
// One 20 ms CELT frame, as the relay mixes them.
const std::vector<std::uint8_t> kOpus = {0xF8, 0xFF, 0xFE};

// The engine's plug-in registration without an engine: the plug-ins talk on
// the shared test messenger's platform side and go when this goes, last
// registered first.
class PluginShelf final : public engine::PluginRegistrar {
 public:
  explicit PluginShelf(engine::BinaryMessenger& messenger) : messenger_(messenger) {}
  ~PluginShelf() override {
    while (!plugins_.empty()) plugins_.pop_back();
  }
  const std::string& pluginName() const override { return name_; }
  engine::BinaryMessenger& messenger() override { return messenger_; }
  engine::TextureRegistrar& textureRegistrar() override { return textures_; }
  void addPlugin(std::unique_ptr<engine::Plugin> plugin) override {
    plugins_.push_back(std::move(plugin));
  }
  QWidget* topLevelWindow() override { return nullptr; }
  int registerTopLevelWindowEventDelegate(engine::TopLevelWindowEventDelegate) override {
    return ++delegates_;
  }
  void unregisterTopLevelWindowEventDelegate(int) override {}
  std::size_t size() const { return plugins_.size(); }

 private:
  class NullTextures : public engine::TextureRegistrar {
   public:
    int64_t registerTexture(engine::PixelBufferTexture*) override { return -1; }
    bool markTextureFrameAvailable(int64_t) override { return false; }
    void unregisterTexture(int64_t, std::function<void()> done) override {
      if (done) done();
    }
  };
  engine::BinaryMessenger& messenger_;
  std::string name_ = "QuorvantaAudioPlugin";
  NullTextures textures_;
  std::vector<std::unique_ptr<engine::Plugin>> plugins_;
  int delegates_ = 0;
};

// Null devices as the only sink and source of the daemon, set as defaults
// before the plug-in lists them.
struct NullDevices {
  explicit NullDevices(audio::testing::PulseDaemon& daemon) {
    if (!daemon.ok()) return;
    ok = daemon.addNullSink("e2e_speaker", "Speaker") >= 0 &&
         daemon.addNullSource("e2e_mic", "Microphone", 1) >= 0 &&
         daemon.setDefaultSink("e2e_speaker") && daemon.setDefaultSource("e2e_mic");
  }
  bool ok = false;
};

// The desktop-calls half of the plug-in library must not reach a session
// bus of the machine; it is put back afterwards.
struct NoSessionBus {
  NoSessionBus() {
    if (const char* s = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = s;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  ~NoSessionBus() {
    if (saved)
      setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::optional<std::string> saved;
};

class RoomAudioEndToEnd : public ::testing::Test {
 protected:
  RoomAudioEndToEnd() : stores(persistence::AppPersistenceProviders::native(host.messenger())) {
    if (!pulse.ok() || !devices.ok) return;
    // The shipped library, registered as the engine registers it: its audio
    // host publishes the voice core the root binds to.
    library = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto* registerPlugin = reinterpret_cast<QvPluginRegisterFunction>(
        dlsym(library, "QuorvantaAudioPluginRegisterWithRegistrar"));
    if (!registerPlugin) return;
    registerPlugin(&shelf);

    EXPECT_TRUE(rig.start());
    testing::RoomServerRig::seedMemberToken(stores, kToken);
    QuorvantaAppProps props;
    props.arguments = {"hushlantern"};
    props.accountApi = accountApi;
    props.liveOrigin = rig.liveOrigin();
    view = std::make_unique<QuorvantaApp>(props, host);
    view->state().setAudioLibraryOpener(audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  }
  ~RoomAudioEndToEnd() override {
    if (!view) return;
    view.reset();
    testing::RoomServerRig::forgetMemberToken(stores);
  }
  void SetUp() override {
    ASSERT_TRUE(pulse.ok()) << pulse.reason();
    ASSERT_TRUE(devices.ok) << "null devices";
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_GE(shelf.size(), 1u) << "the audio plug-in registered";
    ASSERT_TRUE(view);
  }

  QuorvantaAppState& state() { return view->state(); }
  std::string log() {
    std::string all;
    for (const auto& line : state().connectionLog().lines()) all += line + "\n";
    return all;
  }
  std::optional<audio::AudioBufferStats> slot(std::uint32_t n) {
    return state().audioCore()->bufferStats(n);
  }
  // The plug-in's receive counter of a slot (records the core queued).
  std::uint64_t receivedPackets(std::uint32_t n) {
    using ReceiveStatsFn = std::int32_t(std::int32_t, void*);
    auto* stats =
        reinterpret_cast<ReceiveStatsFn*>(dlsym(library, "quorvanta_audio_get_receive_stats"));
    std::array<std::uint8_t, 104> record{};
    record[0] = static_cast<std::uint8_t>(record.size());
    if (!stats || stats(static_cast<std::int32_t>(n), record.data()) != 0) return 0;
    std::uint64_t packets = 0;
    std::memcpy(&packets, record.data() + 8, sizeof packets);  // after the size and a reserved word
    return packets;
  }
  std::string playbackStreams() { return pulse.pactl({"list", "short", "sink-inputs"}); }
  // The member's seat in the room, once the server seated it.
  std::string seatedMember() {
    const tools::FakeRoom* room = rooms.findRoom("lobby");
    return room && !room->members.empty() ? room->members.front().id : std::string();
  }
  // Starts the root with its server terms accepted and its link ready.
  void startSignedIn() {
    state().start();
    ASSERT_NE(state().audioCore(), nullptr);
    ASSERT_TRUE(base::testing::eventually([&] { return state().termsStore()->loaded(); }));
    QCoro::waitFor(state().termsStore()->accept());
    ASSERT_TRUE(base::testing::eventually([&] {
      return state().servers()->originServicesStarted();
    })) << log();
    v2::V2Connection* link = state().sharedV2Link();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(base::testing::eventually([&] { return link->isReady(); })) << log();
    ASSERT_NE(state().mainScreen(), nullptr);
    // Live rooms of the built-in server are for account holders.
    QCoro::waitFor(state().accounts()->controller()->login("ann", "pw"));
    ASSERT_TRUE(base::testing::eventually(
        [&] { return !state().accounts()->liveAccess()->guestLocked(); }));
    ASSERT_TRUE(base::testing::eventually([&] { return link->isReady(); })) << log();
  }

  NoSessionBus noBus;
  audio::testing::PulseDaemon pulse;
  NullDevices devices{pulse};
  void* library = nullptr;
  PluginShelf shelf{testing::pluginMessenger()};
  testing::FakeAppHost host;
  persistence::AppPersistenceProviders stores;
  testing::RoomServerRig rig;
  tools::FakeServer& server = rig.server;
  tools::RoomCommunity& rooms = rig.rooms;
  tools::LiveChatCommunity& live = rig.live;
  v2::testing::SafetyFakeCommunity& safety = rig.safety;
  base::QtScheduler scheduler;
  base::RealClock clock;
  std::shared_ptr<account::testing::ScriptedAccountApi> accountApi =
      std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(RoomAudioEndToEnd, RelayAudioOfAListenedRoomPlaysInSlotEightUntilTheLeave) {
  startSignedIn();
  if (HasFatalFailure()) return;
  // Before any room every slot is quiet.
  for (std::uint32_t n = 0; n <= kRelaySlot; ++n) {
    ASSERT_TRUE(slot(n).has_value()) << "the plug-in's voice core answers for slot " << n;
    EXPECT_EQ(slot(n)->bufferedMs, 0) << n;
  }

  state().mainScreen()->handleIntent(
      {.kind = shell::ShellIntentKind::listenRealtime, .roomId = "lobby", .displayName = "Ann"});
  ASSERT_TRUE(base::testing::eventually([&] {
    return state().sessionService()->current().phase == SessionPhase::connected;
  })) << log()
      << state().shellState().statusText;
  EXPECT_TRUE(state().shellState().listenOnly);
  const std::string me = seatedMember();
  ASSERT_FALSE(me.empty());

  // The root started the device playback on the daemon's null sink.
  ASSERT_TRUE(base::testing::eventually([&] { return !playbackStreams().empty(); }));

  // The relay mix arrives in real time, a 20 ms frame at a time.
  std::uint64_t frame = 0;
  QTimer relay;
  relay.setInterval(20);
  QObject::connect(&relay, &QTimer::timeout, [&] { rooms.sendAudio("lobby", me, frame++, kOpus); });
  relay.start();
  // The application's view of the voice core: slot 8 buffers the mix.
  ASSERT_TRUE(base::testing::eventually([&] { return slot(kRelaySlot)->bufferedMs > 0; }))
      << "frames sent: " << frame;
  // The core's own counters: every frame lands in slot 8, none in a peer slot.
  ASSERT_TRUE(base::testing::eventually([&] { return receivedPackets(kRelaySlot) >= 25; }))
      << "frames sent: " << frame << ", received: " << receivedPackets(kRelaySlot);
  EXPECT_LE(receivedPackets(kRelaySlot), frame);
  for (std::uint32_t n = 0; n < kRelaySlot; ++n) {
    EXPECT_EQ(receivedPackets(n), 0u) << n;
    EXPECT_EQ(slot(n)->bufferedMs, 0) << n;
  }

  // Leaving the session ends the room: the status says so and later relay
  // frames go nowhere.
  bool left = false;
  auto leaving = [](session::SessionService& service, bool& done) -> QCoro::Task<> {
    QCoro::Task<> leave = service.leave();
    co_await std::move(leave);
    done = true;
  };
  base::runDetached(leaving(*state().sessionService(), left), "leave");
  ASSERT_TRUE(base::testing::eventually([&] { return left; }));
  EXPECT_EQ(state().sessionService()->current().phase, SessionPhase::idle);
  EXPECT_TRUE(base::testing::eventually([&] {
    return state().shellState().statusText == "Not connected";
  })) << state().shellState().statusText;
  EXPECT_FALSE(state().shellState().inSession());
  EXPECT_TRUE(base::testing::eventually([&] { return slot(kRelaySlot)->bufferedMs == 0; }))
      << slot(kRelaySlot)->bufferedMs;
  const std::uint64_t after = receivedPackets(kRelaySlot);
  const std::uint64_t sent = frame;
  QElapsedTimer quiet;
  quiet.start();
  while (frame < sent + 10 && quiet.elapsed() < 2000) base::testing::handleEventsOrWait(5);
  relay.stop();
  EXPECT_EQ(receivedPackets(kRelaySlot), after) << "frames after the leave reach nothing";
  EXPECT_TRUE(base::testing::eventually([&] { return playbackStreams().empty(); }))
      << playbackStreams();
  state().dispose();
}

}  // namespace
}  // namespace qv::app::room_audio_e2e
