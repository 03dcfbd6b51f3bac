/*
 * Follows a peer's command from its encoded form to the toy. The receiver checks consent, sequence
 * number and rate, then writes the value to a RemoteSource, which the mixer reads on the next
 * tick. Consent also drives a grant in the safety controller, so output is allowed or stopped as
 * members join, grant and revoke. In the other direction a peer's status messages feed a sensor
 * source of its own, as long as that peer shares its sensors.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "toys/core/toy_json.h"
#include "toys/engine/hapticore.h"
#include "toys/engine/remote_control_receiver.h"
#include "toys/engine/tests/back_end_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedToyBackend;
using K = ToyFeatureKind;
using R = RemoteResult;

// One participant: an engine over a scripted back end with one toy
// (vibrator, rotator, stroker), and a receiver for its consent scope.
struct Side {
  // `consent` is held by reference and must outlive the Side, so the tests declare it first.
  explicit Side(std::string self, ConsentState& consent) : self(std::move(self)) {
    auto backend = std::make_unique<ScriptedToyBackend>(clock, scheduler);
    inner = backend.get();
    core = std::make_unique<Hapticore>(std::move(backend), clock, ToyReconnectPolicy{}, scheduler,
                                       [] { return 0.5; });
    ToyDevice toy = testing::testToy("t", {K::vibrate, K::rotate, K::linear});
    toy.sensors = {ToySensor{
        .index = 0, .kind = ToySensorKind::pressure, .min = 0, .max = 100, .subscribable = true}};
    inner->emit(DeviceAdded{toy});
    // The toy is enabled but no local grant is given, so canSend() depends on the remote grant
    // alone.
    core->enableDevice("t");
    core->channel().setCaps("t", ToyCaps{.intensityCap = 1.0});
    remote = std::make_shared<RemoteSource>(clock, "remote:call");
    // `this->self` is needed because the parameter of the same name has been moved from. The
    // remote source is not added to the mixer here; the receiver is handed both.
    receiver = std::make_unique<RemoteControlReceiver>(clock, consent, this->self, core->mixer(),
                                                       core->registry(), core->safety(), remote);
  }
  // Ends the receiver while the mixer, registry and safety controller it works with still exist.
  ~Side() { receiver->dispose(); }

  // A peer's command as it arrives: encoded there, parsed here.
  std::optional<RemoteResult> receive(const std::string& peer, const RemoteCommand& command,
                                      std::optional<std::string> scope = std::nullopt) {
    // The command takes the same round trip as on the wire, so a field lost in encoding or parsing
    // would fail these tests too.
    const auto json = parseBoundedJson(command.encode());
    return receiver->handle(peer, RemoteCommand::fromJson(*json), scope);
  }
  // Leaves 40 ms after the engine's tick, more than the 20 ms spacing the receiver accepts between
  // commands.
  void tick() {
    core->tick();
    scheduler.advance(40ms);
  }

  base::VirtualScheduler scheduler;
  Clock clock = clockOf(scheduler.clock());
  std::string self;
  ScriptedToyBackend* inner = nullptr;
  std::unique_ptr<Hapticore> core;
  std::shared_ptr<RemoteSource> remote;
  std::unique_ptr<RemoteControlReceiver> receiver;
};

// Aims at feature 0, the vibrator of toy "t".
ControlCommand scalar(double value, std::int64_t seq, ControlMode mode = ControlMode::onScreen) {
  return ControlCommand{.mode = mode, .device = "t", .feature = 0, .value = value, .seq = seq};
}

TEST(RemoteControl, PeerDrivesTheToyWithinConsentSequenceAndRate) {
  CallWideConsent consent("b", "room");
  Side b("b", consent);
  consent.addMember("a");
  consent.grant("b");
  EXPECT_EQ(b.receiver->grantId(), "remote:room");
  EXPECT_TRUE(b.core->safety().canSend("t"));  // the remote grant follows the consent

  // `after` is the time since the previous step, not since the start. An empty `result` means that
  // the receiver leaves the command to others.
  struct Step {
    const char* what;
    std::string peer;
    RemoteCommand command;
    Micros after;
    std::optional<RemoteResult> result;
  };
  // Seq 1 comes back as stale although it is also too soon, so the sequence is checked before the
  // rate. Refused commands do not use up their number: 5 is turned down four times and ignored
  // once, and is then applied. In the scope `ball:a`, seq 1 is limited but not stale, so sequences
  // are kept per scope while the rate limit is shared.
  const Step steps[] = {
      {"applied", "a", scalar(0.5, 1), 0ms, R::applied},
      {"too soon", "a", scalar(0.6, 2), 10ms, R::rateLimited},
      {"same seq", "a", scalar(0.6, 1), 0ms, R::stale},
      {"a zero is never limited", "a", scalar(0.0, 3), 1ms, R::applied},
      {"next", "a", scalar(0.7, 4), 20ms, R::applied},
      {"not under voice", "a", scalar(0.7, 5, ControlMode::voice), 20ms, R::noConsent},
      {"sensors mode", "a", scalar(0.7, 5, ControlMode::sensors), 0ms, R::ignored},
      {"a stranger", "c", scalar(0.7, 5), 0ms, R::noConsent},
      {"unknown device", "a", ControlCommand{.device = "x", .seq = 5}, 0ms, R::unknownTarget},
      {"wrong kind", "a",
       ControlCommand{.device = "t", .feature = 1, .kind = ControlKind::scalar, .seq = 5}, 0ms,
       R::unknownTarget},
      {"its seq still free", "a", scalar(0.7, 5, ControlMode::pattern), 20ms, R::applied},
      {"another scope has its own seq", "a", scalar(0.2, 1), 0ms, R::rateLimited},
      {"grant commands are the module's", "a", GrantOfferCommand{{ControlMode::onScreen}}, 0ms,
       std::nullopt},
  };
  for (const auto& step : steps) {
    // The scheduler takes whole milliseconds; the steps use no finer times, so the cast loses
    // nothing.
    b.scheduler.advance(std::chrono::duration_cast<base::Millis>(step.after));
    // The scope is picked by the step's name, so renaming that step in the table means changing it
    // here as well.
    const auto scope = std::string(step.what) == "another scope has its own seq"
                           ? std::optional<std::string>("ball:a")
                           : std::nullopt;
    EXPECT_EQ(b.receive(step.peer, step.command, scope), step.result) << step.what;
  }
  b.tick();
  // The last applied value is the 0.7 sent in pattern mode; the limited 0.2 left no mark.
  EXPECT_EQ(b.inner->callsOf("sendScalar").back().value, 0.7);
}

TEST(RemoteControl, RotateLinearAndStop) {
  CallWideConsent consent("b", "room");
  Side b("b", consent);
  consent.addMember("a");
  consent.grant("b");
  EXPECT_EQ(b.receive("a", ControlCommand{.device = "t",
                                          .feature = 1,
                                          .kind = ControlKind::rotate,
                                          .value = 0.4,
                                          .clockwise = false,
                                          .seq = 1}),
            R::applied);
  // The source has one number per feature, so a counter-clockwise turn is stored as a negative
  // value.
  EXPECT_EQ(b.remote->read("t/1"), -0.4);
  // Sent at the same instant as the rotation and still applied: the limit does not hold between
  // different features. The 1.5 is out of range and arrives as 1.0.
  EXPECT_EQ(b.receive("a", ControlCommand{.device = "t",
                                          .feature = 2,
                                          .kind = ControlKind::linear,
                                          .value = 1.5,
                                          .durationMs = 700,
                                          .seq = 2}),
            R::applied);
  b.tick();
  const auto rotations = b.inner->callsOf("sendRotate");
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_DOUBLE_EQ(rotations[0].value, 0.4);
  EXPECT_FALSE(rotations[0].clockwise);
  const auto moves = b.inner->callsOf("sendLinear");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].value, 1.0);
  EXPECT_EQ(moves[0].durationMs, 700);

  // Even a stop needs consent, and a stranger's must not reach the back end.
  EXPECT_EQ(b.receive("c", StopAllCommand{}), R::noConsent);
  EXPECT_EQ(b.inner->count("stopAll"), 0);
  EXPECT_EQ(b.receive("a", StopAllCommand{}), R::stopped);
  EXPECT_EQ(b.inner->count("stopAll"), 1);
  // The stop clears the peer's values; otherwise the next tick would start the toy again.
  EXPECT_EQ(b.remote->read("t/1"), std::nullopt);
  EXPECT_FALSE(b.core->safety().halted());  // a remote stop does not latch
}

TEST(RemoteControl, GrantFollowsTheConsent) {
  CallWideConsent consent("b", "room");
  Side b("b", consent);
  consent.grant("b");  // alone: not controlled yet
  EXPECT_FALSE(b.core->safety().canSend("t"));
  consent.addMember("a");
  // A grant needs someone to control the toy: it takes effect when the second member joins.
  EXPECT_TRUE(b.core->safety().canSend("t"));
  EXPECT_EQ(b.receive("a", scalar(0.5, 1)), R::applied);
  consent.revoke("b");
  EXPECT_FALSE(b.core->safety().canSend("t"));
  EXPECT_EQ(b.inner->count("stopAll"), 1);  // the grant's removal stopped everything
  // The stored value goes with the consent, so a later grant cannot bring back the old level.
  EXPECT_EQ(b.remote->read("t/0"), std::nullopt);
  EXPECT_EQ(b.receive("a", scalar(0.5, 2)), R::noConsent);
}

TEST(RemoteControl, LostRemoteMappingIsAddedAgain) {
  CallWideConsent consent("b", "room");
  Side b("b", consent);
  consent.addMember("a");
  consent.grant("b");
  EXPECT_EQ(b.receive("a", scalar(0.5, 1)), R::applied);
  // The id is `remote:`, the source id `remote:call` and the signal `t/0`, joined by a colon.
  ASSERT_TRUE(b.core->mixer().mapping("remote:remote:call:t/0"));
  // Mappings can vanish while a peer is in control. The next command must restore its own, or it
  // would be reported as applied without moving the toy.
  b.core->mixer().removeMappingsFor("t");
  b.scheduler.advance(20ms);
  EXPECT_EQ(b.receive("a", scalar(0.6, 2)), R::applied);
  b.tick();
  EXPECT_EQ(b.inner->callsOf("sendScalar").back().value, 0.6);
}

TEST(RemoteControl, SharedSensorsFollowThePeersLatestStatus) {
  LiveRoomConsent consent("host", "live");
  Side host("host", consent);
  consent.join("m");
  // Groups the pairs by toy: x/0, x/1 and y/0 become two entries, the first with two sensors. All
  // sensors of one message carry the same value.
  const auto status = [](std::vector<std::pair<std::string, int>> sensors, bool connected,
                         double value) {
    std::map<std::string, ToyStatusEntry> byToy;
    for (const auto& [toy, index] : sensors) {
      auto& e = byToy[toy];
      e.id = toy;
      e.name = "N";
      e.connected = connected;
      e.state = connected ? ToyLinkStatus::connected : ToyLinkStatus::disconnected;
      e.sensors.push_back({index, ToySensorKind::pressure, "", value});
    }
    ToyStatusCommand c;
    for (auto& [id, e] : byToy) c.devices.push_back(e);
    return c;
  };
  // Not shared yet: nothing is fed.
  EXPECT_EQ(host.receive("m", status({{"x", 0}}, true, 0.5)), R::applied);
  EXPECT_EQ(host.receiver->sensorSourceOf("m"), nullptr);
  consent.setSensors("m", true);
  EXPECT_TRUE(host.receiver->sensorsGranted("m"));

  host.receive("m", status({{"x", 0}, {"x", 1}, {"y", 0}}, true, 0.5));
  auto* source = host.receiver->sensorSourceOf("m");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(host.core->mixer().source("sensor.remote.m"), source);
  EXPECT_EQ(source->read("s:x/1"), 0.5);
  EXPECT_EQ(source->keys().size(), 3u);

  // At most every 100 ms per sensor.
  host.scheduler.advance(50ms);
  host.receive("m", status({{"x", 0}, {"x", 1}, {"y", 0}}, true, 0.9));
  // 50 ms after the last value the 0.9 is dropped, and the old value stays.
  EXPECT_EQ(source->read("s:x/1"), 0.5);
  host.scheduler.advance(50ms);
  host.receive("m", status({{"x", 1}}, false, 0.9));
  // A toy that is not connected carries no values; dropped sensors go.
  EXPECT_EQ(source->read("s:x/1"), std::nullopt);
  // x/0 and y/0 were missing from the latest status, so their keys go. x/1 was listed and keeps
  // its key, without a value.
  EXPECT_EQ(source->keys(), (std::vector<std::string>{"s:x/1"}));

  // The peer stops sharing: its values are cleared.
  host.scheduler.advance(100ms);
  host.receive("m", status({{"x", 1}}, true, 0.3));
  EXPECT_EQ(source->read("s:x/1"), 0.3);
  // The consent change alone clears the value; no further status is needed.
  consent.setSensors("m", false);
  EXPECT_EQ(source->read("s:x/1"), std::nullopt);

  // The destructor of Side calls dispose() again, so a second call must do no harm. `source` is
  // not read after this point.
  host.receiver->dispose();
  EXPECT_EQ(host.core->mixer().source("sensor.remote.m"), nullptr);
  EXPECT_NE(host.core->mixer().source("remote:call"), nullptr);  // the module's stays
}

}  // namespace
}  // namespace qv::toys
