/*
 * Assembles a call member for network tests, with a real transport host on the loopback address
 * and a signalling port to a fake server. build() works from the bottom up: port, host, links on
 * that host, then the engine that is handed pointers to them. stop() goes the other way, so the
 * engine is gone before its host is disposed of.
 */
#include "room_lean/testing/loopback_member.h"

#include <QCoroTask>

#include "base/detached_task.h"
#include "fake_server/fake_server.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/v2_connection.h"

namespace qv::room_lean::testing {

std::unique_ptr<room_media::LeanTransportHost> loopbackHost(
    std::shared_ptr<lean::InMemoryLeanDeviceKey> key, base::Scheduler& scheduler,
    base::Clock& clock, base::ThreadSafePoster& poster, std::string* reason) {
  room_media::LeanHostDeps deps;
  deps.scheduler = &scheduler;
  deps.clock = &clock;
  // The closure shares ownership of the key, so the host can ask for it however long it lives.
  deps.deviceKey = [key = std::move(key)] { return key; };
  deps.listAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  deps.resolveHost = [](std::string) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
  auto runtime = room_media::LeanRuntime::open(poster);
  if (runtime.availability() != room_media::LeanAvailability::ready) {
    // `reason` may be null, and the runtime's own text is preferred over the general one.
    if (reason) *reason = runtime.reason().value_or("the transport library is not ready");
    return nullptr;
  }
  return std::make_unique<room_media::LeanTransportHost>(
      std::move(deps), room_media::LeanNetworkConfig(), std::move(runtime));
}

std::vector<std::uint8_t> LoopbackMember::publicKey() const {
  const auto k = key->publicKey();
  return {k.begin(), k.end()};
}

bool LoopbackMember::build(MeshAudioPort& audio,
                           const std::vector<std::vector<std::uint8_t>>& peerKeys,
                           const LoopbackCallSetup& setup, std::string* reason) {
  // The member's id doubles as its token, and has to be set before the connection's config is made
  // from the credentials.
  credentials.token = QString::fromStdString(id);
  auto config =
      v2::testing::loopbackConfig(credentials, setup.wsPort, *setup.scheduler, *setup.clock);
  port = std::make_unique<room::V2RoomSignalPort>(
      std::make_unique<v2::V2Connection>(std::move(config)), *setup.scheduler, std::nullopt);
  host = loopbackHost(key, *setup.scheduler, *setup.clock, *setup.poster, reason);
  // On failure the port already exists but links and engine do not; stop() checks for both engine
  // and host, so it can still be called.
  if (!host) return false;
  links = std::make_unique<HostPairLinks>(*host);

  // The engine is given raw pointers, so `audio`, the schedulers and the clock must outlive it.
  LeanCallMediaDeps deps;
  deps.signal = port.get();
  deps.audio = &audio;
  deps.host = links.get();
  deps.binding.preSharedKey.assign(32, 0x42);
  deps.binding.peerKeys = peerKeys;
  if (setup.groupRelay) {
    deps.groupHost = std::make_shared<group::LeanGroupHost>();
    deps.groupHost->relay = setup.groupRelay;
  }
  deps.scheduler = setup.engineScheduler ? setup.engineScheduler : setup.scheduler;
  deps.clock = setup.clock;
  engine = std::make_unique<LeanCallMedia>(std::move(deps));
  return true;
}

void LoopbackMember::stop() {
  if (engine) {
    // Shared: a stop that outlasts the wait still has its flag.
    auto done = std::make_shared<bool>(false);
    // Captures nothing on purpose: a coroutine's parameters are copied into its frame, whereas
    // captures would stay in the lambda object, which ends with this block.
    auto stopping = [](LeanCallMedia& e, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await e.stop();
      *flag = true;
    };
    base::runDetached(stopping(*engine, done), "loopback member stop");
    tools::FakeServer::waitUntil([&] { return *done; }, 5000);
    engine.reset();
  }
  if (host) host->dispose();
}

}  // namespace qv::room_lean::testing
