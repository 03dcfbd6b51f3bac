// One member of a call over the real transport library on 127.0.0.1: its
// room port on a fake server, its transport host, device key and call
// engine. Shared by the network tests of calls and the tick benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "base/thread_safe_poster.h"
#include "lean/lean_device_key.h"
#include "net/testing/fake_credentials.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/lean_host_links.h"
#include "room_media/lean/lean_transport_host.h"

namespace qv::room_lean::testing {

// A transport host that offers only 127.0.0.1 and resolves no names. None
// when the library does not open; `reason` then says why.
std::unique_ptr<room_media::LeanTransportHost> loopbackHost(
    std::shared_ptr<lean::InMemoryLeanDeviceKey> key, base::Scheduler& scheduler,
    base::Clock& clock, base::ThreadSafePoster& poster, std::string* reason = nullptr);

// What every member of one call shares.
struct LoopbackCallSetup {
  int wsPort = 0;  // the fake server's plain WebSocket listener
  base::Scheduler* scheduler = nullptr;
  base::Clock* clock = nullptr;
  base::ThreadSafePoster* poster = nullptr;
  // Runs the engines' own timers; the scheduler when none.
  base::Scheduler* engineScheduler = nullptr;
  // Set: the engines may move to a server-forwarded group over it.
  std::shared_ptr<group::GroupRelay> groupRelay;
};

struct LoopbackMember {
  std::string id;
  app::testing::FakeCredentials credentials;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  std::unique_ptr<room::V2RoomSignalPort> port;
  std::unique_ptr<room_media::LeanTransportHost> host;
  std::unique_ptr<HostPairLinks> links;
  std::unique_ptr<LeanCallMedia> engine;

  // Public key as a binding lists it.
  std::vector<std::uint8_t> publicKey() const;
  // The port, host, links and engine, with `audio` as the call's audio and
  // `peerKeys` as the binding's keys (the pre-shared key is the tests' 0x42
  // bytes). False, with `reason`, when the transport library did not open.
  bool build(MeshAudioPort& audio, const std::vector<std::vector<std::uint8_t>>& peerKeys,
             const LoopbackCallSetup& setup, std::string* reason = nullptr);
  // Stops the engine (waiting at most 5 s) and disposes of the host.
  void stop();
};

// The public keys of every member, in order.
template <class Members>
std::vector<std::vector<std::uint8_t>> publicKeys(const Members& members) {
  std::vector<std::vector<std::uint8_t>> keys;
  for (const auto& m : members) keys.push_back(m->publicKey());
  return keys;
}

}  // namespace qv::room_lean::testing
