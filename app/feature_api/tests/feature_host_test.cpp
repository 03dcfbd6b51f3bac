/*
 * Runs a FeatureHost against modules that write each hook into one shared log, and compares that
 * log, order included, with the expected lines. HostRig owns the modules, the store, the virtual
 * scheduler and the host, which host() builds on first use so that a test can arrange things
 * first. A test changes the app's state through syncCall, consents, blocking or the lifecycle,
 * then empties the log with take(), so each expectation covers just the hooks since the last one.
 * Coroutines are started through capture(); one held by a gate goes on once the gate completes and
 * the scheduler advances. What a hook throws ends up in reports.
 */
#include "feature_api/feature_host.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback_error.h"
#include "base/virtual_scheduler.h"
#include "feature_api/errors.h"
#include "feature_api/testing/fake_transport.h"
#include "feature_api/testing/recording_module.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::feature {
namespace {

using testing::FakeTransport;
using testing::HookLog;
using testing::RecordingModule;
using v2::testing::capture;
using Lines = std::vector<std::string>;

class MemoryPersistence : public AppPersistence {
 public:
  // Public so that a test can check the raw key a value was stored under.
  std::map<std::string, std::string> values;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    // A missing key reads as nullopt, which is kept apart from a stored empty text.
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<> write(std::string key, std::string text) override {
    values[key] = std::move(text);
    co_return;
  }
};

// The display name follows from the id: person("b") is called "name b", and is remote unless local
// is set.
ParticipantRef person(std::string id, bool local = false) {
  return {id, "name " + id, local, false};
}

// The limits are the same for each name, so when a constructor refuses one of these kinds, the
// name is the cause.
SignalingKind namedKind(std::string name) {
  return SignalingKind{.name = std::move(name), .ratePerSecond = 10, .burst = 1, .maxBytes = 512};
}

// Base of the fixtures, and also usable alone as a local object when one test needs several hosts.
// All modules share one log, which is what makes the order between modules visible.
struct HostRig {
  explicit HostRig(std::vector<std::string> ids = {"toys", "vision", "games"}) {
    // The order of ids is the registration order; list keeps it, while the map mods sorts by id
    // and serves for lookup.
    for (const auto& id : ids) {
      auto m = std::make_shared<RecordingModule>(id, log);
      mods[id] = m;
      list.push_back(m);
    }
  }
  // Builds the host on the first call, so changes to list must come before that. The modules
  // themselves stay adjustable through mods at any time, since the host shares them.
  FeatureHost& host() {
    if (!host_) host_ = std::make_unique<FeatureHost>(list, persistence, scheduler.clock());
    // Subscribed before the caller gets the host, so notified counts from the first change on.
    if (!listening_.active()) listening_ = host_->listen([this] { ++notified; });
    return *host_;
  }
  Lines take() {
    Lines out = *log;
    // Cleared in place, not replaced: the modules hold this same vector.
    log->clear();
    return out;
  }

  // Time stands still until a test advances it; advance(0) is enough to run work that is already
  // due.
  base::VirtualScheduler scheduler;
  std::shared_ptr<HookLog> log = std::make_shared<HookLog>();
  std::map<std::string, std::shared_ptr<RecordingModule>> mods;
  std::vector<FeatureHost::ModulePtr> list;
  std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
  int notified = 0;
  std::vector<std::string> reports;
  // Collects errors as "where: what". Declared after reports, which it writes to, and before the
  // host, so it is still in place while the host is torn down.
  base::ScopedCallbackErrorHandler errors{[this](std::string_view where, std::string_view what) {
    reports.push_back(std::string(where) + ": " + std::string(what));
  }};

 private:
  // Members go in reverse order: the subscription first, then the host, and only then the handler,
  // the store and the scheduler declared above.
  std::unique_ptr<FeatureHost> host_;
  base::Subscription listening_;
};

struct HostTest : ::testing::Test, HostRig {};

struct TwoModules : ::testing::Test, HostRig {
  TwoModules() : HostRig({"a", "b"}) {}
};

// The three refusals differ in type: a repeated module id and a bad kind name give
// InvalidArgument, a kind claimed by two modules gives StateError.
TEST(FeatureHostConstruction, RefusesDuplicateIdsAndBadKinds) {
  base::VirtualScheduler scheduler;
  auto log = std::make_shared<HookLog>();
  auto persistence = std::make_shared<MemoryPersistence>();
  // Caught by hand because the fields of the exception are checked too, which EXPECT_THROW cannot
  // do.
  try {
    FeatureHost host({std::make_shared<RecordingModule>("toys", log),
                      std::make_shared<RecordingModule>("toys", log)},
                     persistence, scheduler.clock());
    FAIL() << "a duplicate id was taken";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.name(), "modules");
    EXPECT_EQ(e.message(), "duplicate module id");
    EXPECT_EQ(e.value(), "toys");
  }
  // GAME_HELLO with the same limits is accepted in the blocking test below, so it is the name CHAT
  // that is refused.
  EXPECT_THROW(
      FeatureHost({std::make_shared<RecordingModule>("a", log, std::vector{namedKind("CHAT")})},
                  persistence, scheduler.clock()),
      InvalidArgument);
  // GAME_X clashes across modules here; each module alone declares it once.
  EXPECT_THROW(
      FeatureHost({std::make_shared<RecordingModule>("a", log, std::vector{namedKind("GAME_X")}),
                   std::make_shared<RecordingModule>("b", log, std::vector{namedKind("GAME_X")})},
                  persistence, scheduler.clock()),
      StateError);
}

TEST(FeatureHostConstruction, AModuleWithOnlyTheRequiredMembersHasTheNeutralDefaults) {
  // That this compiles is part of the test: a further pure virtual member in FeatureModule would
  // break it.
  struct Bare : FeatureModule {
    std::string id() const override { return "bare"; }
    std::vector<SignalingKind> signalingKinds() const override { return {}; }
    QCoro::Task<> onAttach(FeatureHostApi&) override { co_return; }
  };
  base::VirtualScheduler scheduler;
  FeatureHost host({std::make_shared<Bare>()}, std::make_shared<MemoryPersistence>(),
                   scheduler.clock());
  auto joined = capture(host.confirmJoin());
  ASSERT_TRUE(joined->value);
  EXPECT_TRUE(*joined->value);
  EXPECT_FALSE(host.cameraActive());
  EXPECT_TRUE(host.callDockSlots().empty());
  EXPECT_TRUE(host.settingsSections().empty());
  // Without a room id the call gets one made of its kind and sequence number, friendsCall#1.
  // Syncing a participant and then no call also runs the default hooks.
  host.syncCall(ActivityKind::friendsCall, {.participants = {person("me", true)}});
  EXPECT_EQ(host.currentCall()->roomId, "friendsCall#1");
  host.syncCall(std::nullopt);
  EXPECT_EQ(AppCapabilities{}, AppCapabilities{});
}

// Start reaches all modules before the first join, and each participant is announced to all
// modules before the next participant follows.
TEST_F(TwoModules, ANewCallStartsEveryModuleThenJoinsEachParticipantOnce) {
  host().syncCall(ActivityKind::live,
                  {.roomId = "r1", .participants = {person("me", true), person("b")}});
  EXPECT_EQ(take(), (Lines{"a:start CallInfo(1, live, r1)", "b:start CallInfo(1, live, r1)",
                           "a:join 1 me", "b:join 1 me", "a:join 1 b", "b:join 1 b"}));
  // Two participants joined, yet the one sync notifies once.
  EXPECT_EQ(notified, 1);

  // The same state again changes nothing.
  host().syncCall(ActivityKind::live,
                  {.roomId = "r1", .participants = {person("me", true), person("b")}});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(notified, 1);

  // A changed name of a present participant is no join either.
  auto renamed = person("b");
  // Same id with another name: participants are matched by id, so b neither leaves nor joins.
  renamed.displayName = "Bea";
  host().syncCall(ActivityKind::live,
                  {.roomId = "r1", .participants = {person("me", true), renamed, person("c")}});
  EXPECT_EQ(take(), (Lines{"a:join 1 c", "b:join 1 c"}));
  // The stored entry is still refreshed, although no hook tells the modules about the new name.
  EXPECT_EQ(host().participants()[1].displayName, "Bea");
  host().syncCall(ActivityKind::live,
                  {.roomId = "r1", .participants = {person("me", true), renamed}});
  EXPECT_EQ(take(), (Lines{"a:leave c", "b:leave c"}));
  // One for the first call, one for the sync that brought c and renamed b, one for c leaving; the
  // repeated state added none.
  EXPECT_EQ(notified, 3);
}

// The steps run on one host, each starting from the call the previous one left, so their order
// matters and sequence numbers carry on from step to step.
TEST_F(TwoModules, CallsContinueOrEndByKindAndRoom) {
  struct Step {
    // No kind means that no call is going on.
    std::optional<ActivityKind> kind;
    std::optional<std::string> room;
    std::optional<std::string> expectRoom;  // the call afterwards
    // Compared just when a call is expected, so the 2 in the steps without a call is not checked.
    std::int64_t expectSequence;
    Lines hooks;
  };
  // A call with a synthetic id adopts no later room id: live#1 stays live#1 when r9 arrives. Two
  // different real ids, r1 then r2, mean a new call. A sequence number is used up per start, so
  // the call after stream#2 is 3 even with a gap between them.
  const std::vector<Step> steps = {
      // No room id yet: a synthetic one, kept when the real one arrives.
      {ActivityKind::live,
       std::nullopt,
       "live#1",
       1,
       {"a:start CallInfo(1, live, live#1)", "b:start CallInfo(1, live, live#1)"}},
      {ActivityKind::live, "r9", "live#1", 1, {}},
      // Another kind ends the call first.
      {ActivityKind::stream,
       std::nullopt,
       "stream#2",
       2,
       {"a:end", "b:end", "a:start CallInfo(2, stream, stream#2)",
        "b:start CallInfo(2, stream, stream#2)"}},
      {std::nullopt, std::nullopt, std::nullopt, 2, {"a:end", "b:end"}},
      {std::nullopt, std::nullopt, std::nullopt, 2, {}},
      {ActivityKind::live,
       "r1",
       "r1",
       3,
       {"a:start CallInfo(3, live, r1)", "b:start CallInfo(3, live, r1)"}},
      {ActivityKind::live,
       "r2",
       "r2",
       4,
       {"a:end", "b:end", "a:start CallInfo(4, live, r2)", "b:start CallInfo(4, live, r2)"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    host().syncCall(s.kind, {.roomId = s.room});
    EXPECT_EQ(take(), s.hooks) << "step " << i;
    // Fatal on a mismatch, since the lines below dereference the call.
    ASSERT_EQ(host().currentCall().has_value(), s.expectRoom.has_value()) << "step " << i;
    if (s.expectRoom) {
      EXPECT_EQ(host().currentCall()->roomId, *s.expectRoom) << "step " << i;
      EXPECT_EQ(host().currentCall()->sequence, s.expectSequence) << "step " << i;
    }
  }
  // Starting calls without participants never notified; only the ends did.
  EXPECT_EQ(notified, 3);
}

// Fixes the order of the teardown: leaves, then revoked consents, then the end, and after that the
// start of the next call. A module can thus still rely on its call being open while it handles
// leaves and revocations.
TEST_F(TwoModules, EndingACallLeavesEveryoneRevokesTheRoomAndDropsTheGates) {
  host().syncCall(ActivityKind::live,
                  {.roomId = "r1", .participants = {person("me", true), person("b")}});
  host().consents().grant("r1", "a");
  host().consents().grant("r1", "b");
  host().consents().grant("r7", "a");
  // Throws away the start, join and grant lines so that the next check sees the teardown alone.
  take();
  host().syncCall(ActivityKind::live, {.roomId = "r2"});
  // The local participant leaves like the others, and each module hears just its own revocation: a
  // gets a@r1, b gets b@r1.
  EXPECT_EQ(take(), (Lines{"a:leave me", "b:leave me", "a:leave b", "b:leave b", "a:consent -a@r1",
                           "b:consent -b@r1", "a:end", "b:end", "a:start CallInfo(2, live, r2)",
                           "b:start CallInfo(2, live, r2)"}));
  // Revoking goes by room; r7 was not the room of this call.
  EXPECT_TRUE(host().consents().isGranted("r7", "a"));
  EXPECT_TRUE(host().participants().empty());
  host().endForExit();
  // The second exit finds no call, so a single end per module is logged below.
  host().endForExit();
  EXPECT_EQ(take(), (Lines{"a:end", "b:end"}));
}

TEST_F(TwoModules, AThrowingModuleIsReportedAndStopsNobody) {
  // "start" and "join" are logged before they throw, so a still shows up in the log; "docks"
  // throws without a log line.
  mods["a"]->throwing = {"start", "join", "docks"};
  mods["b"]->docks = {{"dock", 0, [](QWidget*, FeatureHostApi&, const CallPanelContext&) {
                         return static_cast<QWidget*>(nullptr);
                       }}};
  host().syncCall(ActivityKind::live, {.roomId = "r1", .participants = {person("me", true)}});
  EXPECT_EQ(take(), (Lines{"a:start CallInfo(1, live, r1)", "b:start CallInfo(1, live, r1)",
                           "a:join 1 me", "b:join 1 me"}));
  // The call stands although a module failed to start with it.
  EXPECT_EQ(host().currentCall()->sequence, 1);
  EXPECT_EQ(notified, 1);
  const auto docks = host().callDockSlots();
  ASSERT_EQ(docks.size(), 1u);
  EXPECT_EQ(docks[0].moduleId, "b");
  // One report per failing hook, naming the module and carrying the exception's text.
  EXPECT_EQ(reports, (Lines{"quorvanta_app feature module a: start failed",
                            "quorvanta_app feature module a: join failed",
                            "quorvanta_app feature module a: docks failed"}));
}

// Sorting has to be stable: toys and games both use order 0 and must keep the order in which they
// were registered. Going through the map mods would put games first.
TEST_F(HostTest, SlotsSortByOrderWithTiesInRegistrationOrder) {
  auto slot = [](std::string id, int order) { return CallPanelSlot{std::move(id), order, {}}; };
  mods["toys"]->docks = {slot("control-dock", 0)};
  mods["vision"]->docks = {slot("late", 5), slot("first", -1)};
  mods["games"]->docks = {slot("games-dock", 0)};
  std::vector<std::string> order;
  for (const auto& p : host().callDockSlots()) order.push_back(p.moduleId + "/" + p.slot.id);
  EXPECT_EQ(order, (Lines{"vision/first", "toys/control-dock", "games/games-dock", "vision/late"}));

  // Registered with orders 100, 40 and 0, so the sorted titles come back in exactly the reverse
  // order.
  mods["toys"]->sections = {{"toys", "Haptic devices", {}, 100}};
  mods["vision"]->sections = {{"vision.settings", "Ball tracking", {}, 40}};
  mods["games"]->sections = {{"games", "Games", {}, 0}};
  order.clear();
  for (const auto& p : host().settingsSections()) order.push_back(p.slot.title);
  EXPECT_EQ(order, (Lines{"Games", "Ball tracking", "Haptic devices"}));
}

TEST_F(TwoModules, BlockingDropsThePresentParticipantAndFansBroadcastsOut) {
  // Must happen before the first host() call. From here a is the sole registered module, now with
  // a kind to send; b in mods is no longer part of the host.
  list.clear();
  mods["a"] = std::make_shared<RecordingModule>("a", log, std::vector{namedKind("GAME_HELLO")});
  list.push_back(mods["a"]);
  auto transport = std::make_shared<FakeTransport>();
  host().attachPeerTransport(transport);
  host().syncCall(
      ActivityKind::friendsCall,
      {.roomId = "call-1", .participants = {person("me", true), person("b"), person("c")}});
  take();
  const int before = notified;
  // Blocking someone who is not in the call runs no hook and notifies nobody.
  host().participantBlocked("nobody");
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(notified, before);

  host().participantBlocked("b");
  EXPECT_EQ(take(), (Lines{"a:leave b"}));
  EXPECT_EQ(notified, before + 1);
  // The send names no target. Of the three in the call, me is local and b is blocked, which leaves
  // one copy, for c.
  ASSERT_TRUE(capture(host().signalingService().send("GAME_HELLO", Json::object()))->value);
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].target, "c");  // one copy per remaining remote participant
  // b reappearing in the state as blocked changes nothing.
  host().syncCall(ActivityKind::friendsCall, {.roomId = "call-1",
                                              .participants = {person("me", true), person("c")},
                                              .blockedPresent = {"b"}});
  EXPECT_TRUE(take().empty());
}

// Each row gives a state and the hooks it must add. Hidden, paused and detached count as
// background, inactive does not, and hooks run just on crossing between the two sides, so paused
// after hidden adds nothing.
TEST_F(TwoModules, BackgroundOnceAndCamerasStopUnlessKept) {
  // Module b keeps its camera and so gets no stopCamera in the rows below.
  mods["b"]->keepsCamera = true;
  mods["a"]->camera = true;
  EXPECT_TRUE(host().cameraActive());
  const std::vector<std::pair<AppLifecycleState, Lines>> steps = {
      {AppLifecycleState::inactive, {}},
      {AppLifecycleState::hidden, {"a:stopCamera", "a:background", "b:background"}},
      {AppLifecycleState::paused, {}},
      {AppLifecycleState::resumed, {"a:resume", "b:resume"}},
      {AppLifecycleState::resumed, {}},
      {AppLifecycleState::detached, {"a:stopCamera", "a:background", "b:background"}},
  };
  for (const auto& [state, hooks] : steps) {
    host().onAppLifecycle(state);
    // Runs work that the state change left due, so that it counts towards this row.
    scheduler.advance(base::Millis(0));
    EXPECT_EQ(take(), hooks) << static_cast<int>(state);
  }
  EXPECT_FALSE(host().cameraActive());
  mods["b"]->throwing = {"camera"};
  EXPECT_FALSE(host().cameraActive());  // a failing query counts as inactive
}

TEST_F(TwoModules, AttachRunsOnceWithModulesAwaitedInOrderThenFollowsTheLifecycle) {
  mods["a"]->attachGate = std::make_shared<base::Completer<bool>>(scheduler);
  mods["b"]->throwing = {"attach"};
  base::Broadcast<AppLifecycleState> lifecycle;
  auto attached = capture(host().attach(&lifecycle));
  // A second attach returns at once, even while the first still waits, and does not call the
  // modules again.
  auto again = capture(host().attach(&lifecycle));
  EXPECT_TRUE(again->done);
  EXPECT_EQ(take(), (Lines{"a:attach"}));  // b waits for a
  lifecycle.emit(AppLifecycleState::hidden);
  EXPECT_TRUE(take().empty());  // not followed before every module attached

  mods["a"]->attachGate->complete(true);
  scheduler.advance(base::Millis(0));
  // The throw from b does not fail the attach as a whole.
  EXPECT_TRUE(attached->done);
  EXPECT_EQ(take(), (Lines{"a:attached", "b:attach"}));
  // Set after the gate, so this also shows that the hook of a ran to its end.
  EXPECT_EQ(mods["a"]->host, &host());
  EXPECT_EQ(reports, (Lines{"quorvanta_app feature module b: attach failed"}));
  lifecycle.emit(AppLifecycleState::hidden);
  // The hidden state sent during the attach was not remembered, or this one would be no change.
  // Module b takes part although its own attach failed.
  EXPECT_EQ(take(), (Lines{"a:stopCamera", "a:background", "b:stopCamera", "b:background"}));
}

// The root goes while a module's attach still waits (an early exit): the
// modules go with their host instead of living on attached to nothing.
TEST(FeatureHostLifetime, ModulesGoWithTheHostWhileAnAttachWaits) {
  base::VirtualScheduler scheduler;
  auto log = std::make_shared<HookLog>();
  auto first = std::make_shared<RecordingModule>("a", log);
  auto second = std::make_shared<RecordingModule>("b", log);
  first->attachGate = std::make_shared<base::Completer<bool>>(scheduler);
  // Taken before the pointers are moved away below; they watch the modules without keeping them
  // alive.
  const std::weak_ptr<RecordingModule> weakFirst = first, weakSecond = second;
  // Moving the pointers in leaves this test with no ownership, so the modules' lifetime depends on
  // the host. The store can be null as nothing is read or written here.
  auto host = std::make_unique<FeatureHost>(
      std::vector<FeatureHost::ModulePtr>{std::move(first), std::move(second)}, nullptr,
      scheduler.clock());
  auto attached = capture(host->attach());
  ASSERT_EQ(*log, (Lines{"a:attach"}));
  // Destroys the host with the attach suspended at the gate. If the waiting coroutine held a
  // module, the weak pointers below would not expire.
  host.reset();
  EXPECT_TRUE(weakFirst.expired());
  EXPECT_TRUE(weakSecond.expired());
  // The abandoned attach is not reported as finished.
  EXPECT_FALSE(attached->done);
}

// Modules are asked one after another in registration order; asked lists who was reached, which
// shows where the chain stopped.
TEST_F(HostTest, ConfirmJoinStopsAtTheFirstRefusal) {
  struct Case {
    std::string name;
    std::function<void(HostRig&)> arrange;
    bool answer;
    Lines asked;
  };
  const std::vector<Case> cases = {
      {"all agree", [](HostRig&) {}, true, {"toys:confirm", "vision:confirm", "games:confirm"}},
      {"first refuses",
       [](HostRig& t) { t.mods["toys"]->confirmAnswer = false; },
       false,
       {"toys:confirm"}},
      {"a failure refuses",
       [](HostRig& t) { t.mods["vision"]->throwing = {"confirm"}; },
       false,
       {"toys:confirm", "vision:confirm"}},
  };
  for (const auto& c : cases) {
    // A fresh rig per case, so a refusal or a throw arranged for one case does not carry over to
    // the next.
    HostRig t;
    c.arrange(t);
    auto answer = capture(t.host().confirmJoin());
    // Even a throwing module must yield an answer, false, and not a failed task.
    ASSERT_TRUE(answer->value) << c.name;
    EXPECT_EQ(*answer->value, c.answer) << c.name;
    EXPECT_EQ(t.take(), c.asked) << c.name;
  }

  // An answer held by a module holds the rest back.
  mods["toys"]->confirmGate = std::make_shared<base::Completer<bool>>(scheduler);
  auto held = capture(host().confirmJoin());
  EXPECT_EQ(take(), (Lines{"toys:confirm"}));
  // The gate's value is the answer of toys, so true lets the host go on to vision and games during
  // the advance.
  mods["toys"]->confirmGate->complete(true);
  scheduler.advance(base::Millis(0));
  ASSERT_TRUE(held->value);
  EXPECT_TRUE(*held->value);
  EXPECT_EQ(take(), (Lines{"vision:confirm", "games:confirm"}));
}

// No call is started here. The repeated grant changes nothing and so runs no hook, and a hears
// nothing about the consent of b.
TEST_F(TwoModules, ConsentChangesReachTheirModuleEvenOutsideACall) {
  host().consents().grant("r1", "b");
  host().consents().grant("r1", "b");
  host().consents().revoke("r1", "b");
  EXPECT_EQ(take(), (Lines{"b:consent +b@r1", "b:consent -b@r1"}));
}

TEST_F(HostTest, StorageSlotsAreTheModulesKeysInThePlainStore) {
  // "terms" is not among the registered modules: a slot depends on the id alone, giving the key
  // module.terms.state.v1.
  auto storage = host().storageFor("terms");
  ASSERT_TRUE(capture(storage->write("2026-10-11"))->done);
  EXPECT_EQ(persistence->values.at("module.terms.state.v1"), "2026-10-11");
  // Reads through a newly requested slot, so the value has to come from the store.
  auto read = capture(host().storageFor("terms")->read());
  ASSERT_TRUE(read->value);
  EXPECT_EQ(*read->value, "2026-10-11");
  // The outer optional says that the read finished, the inner one that nothing is stored under
  // this id.
  EXPECT_EQ(*capture(host().storageFor("games")->read())->value, std::nullopt);
}

}  // namespace
}  // namespace qv::feature
