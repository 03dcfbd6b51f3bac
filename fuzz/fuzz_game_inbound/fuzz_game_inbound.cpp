// Any JSON as the payload of inbound GAME_* signals, on a guest in a
// session and on a host in play: no crash, and nothing escapes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bounded_json.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/testing/fake_transport.h"
#include "games_core/game_definition.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/style/style_settings.h"

namespace {

using qv::games::Json;

// Reads find nothing and writes are dropped, so no stored state reaches a later fixture.
class NoPersistence final : public qv::feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

// Brings the games' signalling kinds to the host under the games module id.
class Module final : public qv::feature::FeatureModule {
 public:
  std::string id() const override { return qv::games::kGamesModuleId; }
  std::vector<qv::feature::SignalingKind> signalingKinds() const override {
    return qv::games::gameSignalingKinds();
  }
  QCoro::Task<> onAttach(qv::feature::FeatureHostApi&) override { co_return; }
};

// The smallest playable game: an "end" action ends it in the first player's name, any other type
// is accepted and counted. All viewers get the same view, {"n":2} after two accepted actions. The
// "end" path needs a non-empty player list.
class Counter final : public qv::games::GameSession {
 public:
  explicit Counter(const qv::games::SessionParams& p) : GameSession(p.players, p.seed, *p.clock) {}
  qv::games::ActionResult apply(const qv::games::GameAction& a, const std::string&) override {
    if (a.type == "end") return qv::games::ActionResult::ended(players()[0]);
    ++n_;
    return qv::games::ActionResult::accepted();
  }
  Json viewFor(const std::string&) const override { return Json{{"n", n_}}; }
  Json snapshot() const override { return viewFor(""); }
  void restore(const Json&) override {}
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return false; }

 private:
  int n_ = 0;
};

// One simulated device in a call with one peer. Declaration order matters: the controller is given
// the host, clock, scheduler and other services, so it comes last and is destroyed first.
struct Fixture {
  qv::base::VirtualClock clock;
  qv::base::VirtualScheduler scheduler{clock};
  // Shared with the host, which gets it as its transport; the fixture keeps its own pointer to
  // inject messages.
  std::shared_ptr<qv::feature::testing::FakeTransport> fake =
      std::make_shared<qv::feature::testing::FakeTransport>();
  qv::feature::FeatureHost host{
      {std::make_shared<Module>()}, std::make_shared<NoPersistence>(), clock};
  qv::feature::LinkStatsHub stats{clock};
  qv::feature::BackgroundSuspendGate gate;
  qv::games::SilentSystemSounds sounds;
  qv::stage::StyleSettings style;
  std::unique_ptr<qv::games::GamesController> controller;

  // The transport and the call with "me" and "peer" are in place before the controller is created
  // and synced.
  Fixture() {
    host.attachPeerTransport(fake);
    qv::feature::CallSync call;
    call.roomId = "room";
    call.participants = {{"me", "Me", true, false}, {"peer", "Peer", false, false}};
    host.syncCall(qv::feature::ActivityKind::friendsCall, call);
    qv::games::GameDefinition d;
    d.id = "counter";
    d.title = "Counter";
    d.factory = [](const qv::games::SessionParams& p) -> std::unique_ptr<qv::games::GameSession> {
      return std::make_unique<Counter>(p);
    };
    controller = std::make_unique<qv::games::GamesController>(
        std::vector<qv::games::GameDefinition>{d},
        qv::games::GamesController::Services{host, clock, scheduler, stats, gate, sounds, style});
    controller->sync();
  }
  // Wraps e as the "e" field beside its kind, sent as "peer", the id the call lists for the other
  // participant.
  void deliver(const std::string& kind, const Json& e) {
    clock.advance(std::chrono::seconds(2));  // clear of every inbound gate
    fake->receive("peer", Json{{"type", kind}, {"e", e}});
  }
  // The sequence number is 1 in each envelope, so those after the first in a session repeat it.
  static Json envelope(const std::string& type, const std::string& session, Json payload) {
    return Json{{"v", 1},   {"gameId", "counter"}, {"sessionId", session},
                {"seq", 1}, {"type", type},        {"payload", std::move(payload)}};
  }
};

const char* const kKinds[] = {"GAME_HELLO",  "GAME_INVITE", "GAME_ACCEPT", "GAME_DECLINE",
                              "GAME_ACTION", "GAME_STATE",  "GAME_END",    "GAME_RESYNC",
                              "GAME_LEAVE",  "GAME_RT_CTRL"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed =
      qv::app::parseJsonBounded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  // Goes through text to rebuild the bounded parser's value as the games' Json type.
  const Json input = Json::parse(parsed->dump());

  // A guest in a session, then a host in play.
  for (int role = 0; role < 2; ++role) {
    // A new fixture per role, so the host run does not inherit the guest's session.
    Fixture f;
    // The peer first announces the counter game, before either role invites or accepts.
    f.deliver("GAME_HELLO",
              Fixture::envelope("GAME_HELLO", "hello", Json{{"games", {"counter"}}, {"rt", 1}}));
    std::string session = "fuzz0001";
    // The guest joins under the fixed id the peer's invite carries. The host's id comes from its
    // own controller, so it replaces "fuzz0001" before the peer's accept is built. If the invite
    // is refused, the fixed id stays and the kinds are still delivered.
    if (role == 0) {
      f.deliver("GAME_INVITE",
                Fixture::envelope("GAME_INVITE", session, Json{{"players", {"peer", "me"}}}));
      f.controller->accept();
    } else if (f.controller->invite("counter")) {
      session = *f.controller->sessionId();
      f.deliver("GAME_ACCEPT", Fixture::envelope("GAME_ACCEPT", session, Json::object()));
    }
    // The kinds run in order on one fixture, so each meets whatever state the earlier ones left.
    for (const char* kind : kKinds) {
      // As a whole envelope, and as the payload of a well-formed one.
      f.deliver(kind, input);
      f.deliver(kind, Fixture::envelope(kind, session, input));
      // Third form: the input's own fields under a matching type and session id, leaving "seq" or
      // "payload" as the input gave them. Only an object can take these string keys.
      if (input.is_object()) {
        Json e = input;
        e["type"] = kind;
        e["sessionId"] = session;
        f.deliver(kind, e);
      }
      f.scheduler.advance(std::chrono::milliseconds(200));
    }
    // Moves well past the 200 ms steps, so later timers come due while the controller is still
    // alive.
    f.scheduler.advance(std::chrono::seconds(40));
    // Disposed while the host, scheduler and other services still exist.
    f.controller->dispose();
  }
  return 0;
}
