// Two devices pair up in one process over the real transport library on
// loopback, their "LEAN1" texts carried by two room signalling ports on the
// fake server's room community. Qt loop, real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "lean/lean_device_key.h"
#include "net/testing/fake_credentials.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/lean_control_bus.h"
#include "room_lean/lean_host_links.h"
#include "room_lean/lean_pair.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::room_lean {
namespace {

using tools::FakeServer;

// Returns whether the condition came true within the time limit, so a caller that needs it must
// check the result.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
  return FakeServer::waitUntil(done, ms);
}

// Copies the key into a vector, the form in which the binding and the deny callback hold keys.
std::vector<std::uint8_t> publicKeyOf(const lean::LeanDeviceKey& key) {
  const auto k = key.publicKey();
  return {k.begin(), k.end()};
}

// One device: its room port, transport host, pair and control bus.
struct Device {
  std::string id, peer;
  app::testing::FakeCredentials credentials;
  std::unique_ptr<room::V2RoomSignalPort> port;
  base::Subscription portSub, busSub;
  // Members are destroyed from the bottom up, so the bus and the pair go before the links they
  // use, and the links before the host they were built on.
  std::unique_ptr<room_media::LeanTransportHost> host;
  std::unique_ptr<HostPairLinks> links;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  std::unique_ptr<LeanPair> pair;
  std::unique_ptr<LeanControlBusImpl> bus;
  std::vector<ControlIn> heard;
  std::vector<std::int64_t> frames;
  std::vector<LeanPairState> states;
  std::vector<std::vector<std::uint8_t>> denied;
  // Its callback dereferences the pair, so it has to be cancelled before the pair is reset.
  base::TimerHandle ticks;
};

class LeanPairNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
    ASSERT_TRUE(server.start());
    // The server announces the feature in its welcome, so it must be set before a device connects.
    server.welcome().features = room::kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
    binding->preSharedKey.assign(32, 0x42);
    // Both devices share this one binding, and it names both keys, so each side accepts the
    // other's identity.
    binding->peerKeys = {publicKeyOf(*alice.key), publicKeyOf(*bob.key)};
    alice.id = bob.peer = "alice";
    bob.id = alice.peer = "bob";
    // Both devices join before either pair is made, because makePair looks up the peer's session
    // id in the roster.
    for (Device* d : {&alice, &bob}) joinRoom(*d);
    ASSERT_TRUE(
        waitFor([&] { return !alice.port->roster().empty() && !bob.port->roster().empty(); }));
    for (Device* d : {&alice, &bob}) {
      makeHost(*d);
      makePair(*d);
    }
  }
  void TearDown() override {
    for (Device* d : {&alice, &bob}) {
      // Stops the ticks first: the waits below run the event loop, and a tick must not meet a pair
      // that is going away.
      d->ticks.cancel();
      if (d->pair) {
        // The port is still joined at this point, so whatever the pair sends while it is disposed
        // still has a way out.
        auto disposing = v2::testing::capture(d->pair->dispose());
        waitFor([&] { return disposing->done; }, 3000);
      }
      d->pair.reset();
      if (d->host) d->host->dispose();
      auto left = v2::testing::capture(d->port->leave());
      waitFor([&] { return left->done; }, 3000);
    }
    server.waitUntilAllClosed();
  }

  void joinRoom(Device& d) {
    d.credentials.token = QString::fromStdString(d.id);
    auto config =
        v2::testing::loopbackConfig(d.credentials, server.wsUrl().port(), scheduler, clock);
    d.port = std::make_unique<room::V2RoomSignalPort>(
        std::make_unique<v2::V2Connection>(std::move(config)), scheduler, std::nullopt);
    // The device is a member of the fixture and never moves, so the callbacks may hold its
    // address.
    Device* raw = &d;
    // Drops events that are not received signals, signals from anyone but the peer, and signals
    // that arrive before the pair exists. Text that does not decode is dropped as well.
    d.portSub = d.port->events().subscribe([raw](const room::MeshSignalEvent& e) {
      const auto* received = std::get_if<room::MeshSignalReceived>(&e);
      if (!received || received->signal.from != raw->peer || !raw->pair) return;
      if (auto message = LeanSigMessage::decode(received->signal.text))
        base::runDetached(raw->pair->onMessage(std::move(*message)), "test lean signal");
    });
    auto joined = v2::testing::capture(d.port->join("r1", d.id));
    ASSERT_TRUE(waitFor([&] { return joined->done; }, 5000));
    ASSERT_FALSE(joined->error);
  }

  void makeHost(Device& d) {
    room_media::LeanHostDeps deps;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    deps.listAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    deps.resolveHost = [](std::string) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
    // Each device opens its own runtime, so the two sides share no host state inside the process.
    auto runtime = room_media::LeanRuntime::open(poster);
    ASSERT_EQ(runtime.availability(), room_media::LeanAvailability::ready) << *runtime.reason();
    d.host = std::make_unique<room_media::LeanTransportHost>(
        std::move(deps), room_media::LeanNetworkConfig(), std::move(runtime));
    d.links = std::make_unique<HostPairLinks>(*d.host);
    Device* raw = &d;
    // The bus asks for its links at the time of each send, so it follows a pair that is replaced
    // later. No peer given means every link; an unknown peer, or a pair without a link, gives an
    // empty list.
    d.bus = std::make_unique<LeanControlBusImpl>(
        *d.links, [raw](const std::optional<std::string>& peer) {
          std::vector<LeanPairLink*> out;
          if (raw->pair && raw->pair->link() && (!peer || *peer == raw->peer))
            out.push_back(raw->pair->link());
          return out;
        });
    d.busSub =
        d.bus->incoming().subscribe([raw](const ControlIn& item) { raw->heard.push_back(item); });
  }

  void makePair(Device& d) {
    std::string peerSession;
    for (const auto& p : d.port->roster())
      if (p.id == d.peer) peerSession = p.sid;
    Device* raw = &d;
    LeanPairCallbacks cb;
    cb.send = [raw](const LeanSigMessage& m) {
      // The room port is given only two kinds here: an offer goes as an offer, and answers,
      // signals, restarts, declines and byes all go as answers. The receiver tells them apart by
      // the encoded text.
      const auto kind =
          m.op() == LeanSigOp::offer ? room::MeshSignalKind::offer : room::MeshSignalKind::answer;
      return raw->port->sendSignal(raw->pair->peerSession(), kind, m.encode(), raw->peer);
    };
    cb.changed = [raw](LeanPair& p) { raw->states.push_back(p.state()); };
    cb.frame = [raw](LeanPair&, const std::string&, const room_media::LeanInboundFrame& f) {
      raw->frames.push_back(f.frameNumber);
    };
    // Text from the link is handed to the device's own bus under the peer's id and comes back out
    // through incoming() into heard.
    cb.controlText = [raw](LeanPair& p, const std::string& text) {
      raw->bus->deliver(ControlMessage{p.peerId(), text});
    };
    cb.denied = [raw](LeanPair&, const std::vector<std::uint8_t>& k) { raw->denied.push_back(k); };
    // Starts the record afresh, so a later check sees only the states of the pair made here.
    d.states.clear();
    // The key and the binding outlive the pair, so a second pair of the same device has the same
    // identity.
    d.pair = std::make_unique<LeanPair>(binding, peerSession, *d.links, d.key, std::move(cb),
                                        d.peer, "r1", d.id);
    // Drives the pair's timeouts and repeats in real time, four times a second.
    d.ticks = scheduler.every(base::Millis(250), [raw] { raw->pair->tick(); });
  }

  // Looks at the outcome without running the loop, so it is true only if the send finished within
  // the call and reported success. An unfinished or failed send counts as false.
  static bool reliable(Device& d, std::string text) {
    auto sent = v2::testing::capture(d.bus->sendReliableText(d.peer, std::move(text)));
    return sent->done && sent->value.value_or(false);
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  std::shared_ptr<room_media::LeanCallBinding> binding =
      std::make_shared<room_media::LeanCallBinding>();
  // Declared last so that the devices are destroyed first, while the server, scheduler and clock
  // they use still exist.
  Device alice, bob;
};

TEST_F(LeanPairNetworkTest, TwoPairsConnectCarryAudioAndControlAndABlockHolds) {
  alice.pair->start();
  bob.pair->start();
  ASSERT_TRUE(waitFor([&] { return alice.pair->connected() && bob.pair->connected(); }))
      << toString(alice.pair->state()) << " " << alice.pair->reason() << " / "
      << toString(bob.pair->state()) << " " << bob.pair->reason();
  // Connecting on the first attempt shows that the real handshake needed no retry.
  EXPECT_EQ(alice.pair->attempts(), 1);
  // Proves that the signalling really went through the server's room relay.
  EXPECT_EQ(rooms.sigLeansRelayed > 0, true);

  // Audio frames reach the other side's frame callback.
  const std::vector<std::uint8_t> opus = {0xF8, 0xFF, 0xFE, 0x01, 0x02};
  // Five frames go out but the wait below is content with one, so the test does not depend on
  // every frame arriving.
  for (std::int64_t n = 1; n <= 5; ++n)
    EXPECT_TRUE(alice.pair->link()->peerLink()->sendAudioFrame(20, opus, true, n));
  ASSERT_TRUE(waitFor([&] { return !bob.frames.empty(); }, 5000));

  // Control texts both ways through the buses.
  EXPECT_TRUE(reliable(alice, "hello bob"));
  EXPECT_TRUE(reliable(bob, "hello alice"));
  ASSERT_TRUE(waitFor([&] { return !alice.heard.empty() && !bob.heard.empty(); }, 5000));
  EXPECT_EQ(std::get<ControlMessage>(bob.heard.at(0)).text, "hello bob");
  EXPECT_EQ(std::get<ControlMessage>(alice.heard.at(0)).text, "hello alice");
  EXPECT_EQ(std::get<ControlMessage>(alice.heard.at(0)).peer, "bob");

  // Alice blocks Bob: his key goes on her transport's deny list, and a new
  // pair of hers is refused by the library at the handshake.
  alice.pair->block();
  EXPECT_EQ(alice.pair->state(), LeanPairState::blocked);
  // The callback reports the key once, in the same bytes the binding uses.
  EXPECT_EQ(alice.denied, std::vector<std::vector<std::uint8_t>>{publicKeyOf(*bob.key)});
  // The new pair gets a timer of its own, so the old one ends before the old pair is disposed.
  alice.ticks.cancel();
  auto disposing = v2::testing::capture(alice.pair->dispose());
  ASSERT_TRUE(waitFor([&] { return disposing->done; }, 3000));
  // The host is kept, and its deny list with it. The binding still names Bob's key, so the deny
  // list is what refuses him here.
  makePair(alice);
  alice.pair->start();
  ASSERT_TRUE(waitFor([&] { return alice.pair->state() == LeanPairState::blocked; }, 20000))
      << toString(alice.pair->state()) << " " << alice.pair->reason();
  // This reason comes from the link's refusal; a pair that was blocked by a call to block() says
  // just "blocked".
  EXPECT_EQ(alice.pair->reason(), "blocked identity");
  // The states were cleared by makePair, so this covers the whole life of the second pair: it
  // never counted as connected, not even briefly.
  EXPECT_EQ(std::count(alice.states.begin(), alice.states.end(), LeanPairState::connected), 0);
}

}  // namespace
}  // namespace qv::room_lean
