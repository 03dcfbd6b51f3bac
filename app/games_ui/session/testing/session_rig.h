// Two real feature hosts in a friend call on virtual time, joined by a
// linked transport pair, each with its own games controller.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/testing/linked_transport.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/style/style_settings.h"

namespace qv::games::testing {

// Stores nothing: a read finds no value and a write is dropped, so a host starts with empty
// settings and a test cannot read back what it wrote.
class MemoryPersistence final : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

// Gives the host the list of game signal kinds. Attaching does nothing because Side builds the
// controller itself once the host exists.
class GamesModule final : public feature::FeatureModule {
 public:
  std::string id() const override { return kGamesModuleId; }
  std::vector<feature::SignalingKind> signalingKinds() const override {
    return gameSignalingKinds();
  }
  QCoro::Task<> onAttach(feature::FeatureHostApi&) override { co_return; }
};

struct CountingSounds final : SystemSounds {
  int alerts = 0;
  int clicks = 0;
  void alert() override { ++alerts; }
  void click() override { ++clicks; }
};

// One seat of the call. The callbacks set up in the constructor capture this, and the controller
// gets a pointer to cover, so a Side must stay at the address where it was built.
struct Side {
  Side(std::string self, std::string peer, base::VirtualScheduler& scheduler,
       std::vector<GameDefinition> defs)
      : id(std::move(self)),
        peerId(std::move(peer)),
        host({std::make_shared<GamesModule>()}, std::make_shared<MemoryPersistence>(),
             scheduler.clock()),
        linkStats(scheduler.clock()) {
    linkStats.setDiag(
        [this](const std::string& k, const std::string& t) { diag.push_back(k + " " + t); });
    // Recorded through a subscription of its own, so a test sees what arrived on the host even
    // where the controller ignored or refused it.
    signalSub = host.signalingService().incoming().subscribe(
        [this](const feature::InboundSignal& s) { inbound.push_back(s); });
    controller = std::make_unique<GamesController>(
        std::move(defs), GamesController::Services{host, scheduler.clock(), scheduler, linkStats,
                                                   gate, sounds, style, &cover});
  }
  std::vector<std::string> inboundTypes() const {
    std::vector<std::string> out;
    for (const auto& s : inbound) out.push_back(s.type);
    return out;
  }
  int inboundCount(const std::string& type) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& s : inbound) n += s.type == type;
    return n;
  }
  // The call is put on the host first, so it is in place when the controller syncs. Only the
  // side's own entry has the first flag set; the peer's entry has it false.
  void joinCall(std::optional<std::string> room = "room-1") {
    feature::CallSync call;
    call.roomId = room;
    call.participants = {{id, "name " + id, true, false},
                         {peerId, "Friend " + peerId, false, false}};
    host.syncCall(feature::ActivityKind::friendsCall, call);
    controller->sync();
  }
  void endCall() {
    host.syncCall(std::nullopt);
    controller->onCallEnded();
  }

  std::string id;
  std::string peerId;
  feature::FeatureHost host;
  feature::LinkStatsHub linkStats;
  feature::BackgroundSuspendGate gate;
  feature::StageCover cover;
  CountingSounds sounds;
  stage::StyleSettings style;
  std::vector<std::string> diag;
  std::vector<feature::InboundSignal> inbound;
  // Declared after the members they use: on destruction the controller goes first, then the
  // subscription, and only then the inbound list that its callback writes to.
  base::Subscription signalSub;
  std::unique_ptr<GamesController> controller;
};

// Both sides get a copy of the same definitions, so whatever a factory captures, such as a pointer
// to test switches, is shared by alice and bob.
struct Rig {
  explicit Rig(std::vector<GameDefinition> defs, feature::testing::LinkModel model = {},
               std::uint64_t seed = 1)
      : pair(scheduler, clock, "alice", "bob", seed, model),
        a("alice", "bob", scheduler, defs),
        b("bob", "alice", scheduler, defs) {
    // End 0 is alice and end 1 is bob. Tests that index the pair directly, as in deliver or
    // sentBy, depend on this order.
    a.host.attachPeerTransport(pair.end(0));
    b.host.attachPeerTransport(pair.end(1));
  }
  void join() {
    a.joinCall();
    b.joinCall();
    settle();
  }
  // Nothing moves until a test advances the clock here, so timers and delayed deliveries run at
  // exact, repeatable moments.
  void settle(int ms = 2000) { scheduler.advance(base::Millis(ms)); }

  // The scheduler is built on this clock, and the pair and both sides on the scheduler, so this
  // order of members must stay.
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  feature::testing::LinkedTransportPair pair;
  Side a;
  Side b;
};

// Sends a hand-made envelope from this side's host, as a peer would.
void rawSend(Side& from, const Json& envelope);

// A state of the running game from the host as a peer would send it: views
// the rules never give, shown on the other side.
inline void sendHostState(Side& host, const Json& view, const std::string& turn, std::int64_t seq) {
  // Needs a running session on the host side, as both ids are dereferenced. The resync flag lets
  // the guest take the view even when seq leaves a gap after the last state.
  rawSend(host,
          Json{{"v", 1},
               {"gameId", *host.controller->gameId()},
               {"sessionId", *host.controller->sessionId()},
               {"seq", seq},
               {"type", "GAME_STATE"},
               {"payload",
                {{"view", view}, {"turn", turn}, {"timer", Json::object()}, {"resync", true}}}});
}

}  // namespace qv::games::testing
