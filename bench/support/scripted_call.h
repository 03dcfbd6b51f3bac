// Members of one call in one process on virtual time, each engine over a
// scripted pair host, their signalling relayed a turn later: the set-up
// the call benchmarks share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "room_core/mesh_events.h"
#include "room_core/mesh_types.h"
#include "room_media/lean/lean_peer_link.h"

namespace qv::bench {

// Starts every member's engine in the room, announces the roster to each,
// waits out the join and brings every pair up over its scripted link;
// `establish` prepares each link just before it reports itself up.
template <class Member, class Establish>
void connectScriptedCall(const std::vector<std::unique_ptr<Member>>& members,
                         base::VirtualScheduler& scheduler, Establish establish) {
  std::vector<std::vector<std::uint8_t>> keys;
  std::vector<room::MeshPeerInfo> roster;
  for (const auto& m : members) {
    const auto k = m->key->publicKey();
    keys.emplace_back(k.begin(), k.end());
    roster.push_back(m->info());
  }
  for (const auto& m : members) {
    m->engine->updateAllowedKeys(keys);
    base::runDetached(m->engine->start(m->id, "room-1"), "bench start");
  }
  scheduler.advance(base::Millis(0));
  for (const auto& m : members) {
    m->signal.events_.emit(room::MeshJoined{1, m->id, roster, {}, {}});
    scheduler.advance(base::Millis(0));
  }
  scheduler.advance(base::Millis(6250));
  for (int round = 0; round < 6; ++round) {
    for (const auto& m : members)
      for (const auto& l : m->host.links)
        if (l->disposals == 0) l->emitSignal({{"ufrag", m->id}});
    scheduler.advance(base::Millis(0));
    for (const auto& m : members)
      for (const auto& l : m->host.links)
        if (l->disposals == 0 && !l->isEstablished) {
          l->isEstablished = l->isReady = true;
          l->recordAudio = false;
          establish(*l);
          l->play(room_media::LeanLinkEstablished{});
        }
    scheduler.advance(base::Millis(0));
  }
}

}  // namespace qv::bench
