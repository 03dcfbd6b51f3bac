/*
 * Checks how the application's state reaches its feature modules and the terms gate. A call state
 * is first mapped to the modules' view of a call, and the feature host then turns changes of that
 * view into start, join, leave and end hooks. Recording modules write their hooks into one shared
 * log, so the tests can compare the exact order across modules. The remaining tests cover what
 * modules get from the application, such as overlay, settings, microphone level and storage, and
 * what is withdrawn at disposal. Tests that use the terms key remove it afterwards, because it
 * lives in the plain store.
 */
#include "main/wiring/feature_host_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_docs/account_docs.h"
#include "audio_setup/audio_setup_service.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "fake_app_host.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "feature_api/testing/recording_module.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/home_wiring.h"
#include "persistence/app_persistence.h"
#include "run_loop.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"

namespace qv::app {
namespace {

using feature::ActivityKind;
using feature::testing::HookLog;
using feature::testing::RecordingModule;
using Lines = std::vector<std::string>;
using Activity = FeatureCallState::Activity;
using testing::eventually;

// The function under test takes plain values and needs no application. An empty isBlocked
// function, as in most cases, blocks nobody.
TEST(FeatureCallOf, MapsTheSessionToTheModulesCall) {
  // A room counts as a friend call when its id is "call-" and 32 lowercase hex digits. The near
  // miss below has the same length but contains ABCDEF in capitals, and so stays an ordinary live
  // room.
  const std::string friendRoom = "call-0123456789abcdef0123456789abcdef";
  // The third value marks the host of the room: Bo has it, which the isHost check at the end of
  // the test relies on.
  const std::vector<FeatureCallState::Person> people = {{"me", "Me", false}, {"b", "Bo", true}};
  auto blockB = [](const std::string& id) { return id == "b"; };
  struct Case {
    std::string name;
    FeatureCallState state;
    std::function<bool(const std::string&)> isBlocked;
    std::optional<ActivityKind> kind;
    std::vector<std::string> participants;  // id, "*" marking the local one
    // Blocked people who are present leave the participants and are listed here instead, so a
    // module can tell that somebody was held back.
    std::vector<std::string> blocked;
  };
  const std::vector<Case> cases = {
      {"no activity", {Activity::none, "r1", people, "me"}, {}, std::nullopt, {}, {}},
      {"listening to a stream",
       {Activity::stream, "r1", people, "me"},
       {},
       ActivityKind::stream,
       {},
       {}},
      {"a live room",
       {Activity::live, "r1", people, "me"},
       {},
       ActivityKind::live,
       {"me*", "b"},
       {}},
      {"a friend-call room",
       {Activity::live, friendRoom, people, "me"},
       {},
       ActivityKind::friendsCall,
       {"me*", "b"},
       {}},
      {"not quite a friend-call room",
       {Activity::live, "call-0123456789ABCDEF0123456789abcdef", people, "me"},
       {},
       ActivityKind::live,
       {"me*", "b"},
       {}},
      {"a blocked participant",
       {Activity::live, "r1", people, "me"},
       blockB,
       ActivityKind::live,
       {"me*"},
       {"b"}},
  };
  for (const auto& c : cases) {
    const auto sync = featureCallOf(c.state, c.isBlocked);
    EXPECT_EQ(sync.kind, c.kind) << c.name;
    std::vector<std::string> ids;
    for (const auto& p : sync.call.participants) ids.push_back(p.id + (p.isLocal ? "*" : ""));
    EXPECT_EQ(ids, c.participants) << c.name;
    EXPECT_EQ(sync.call.blockedPresent, c.blocked) << c.name;
    // The stream case passes room "r1" and two people, yet a listener's call carries neither a
    // room id nor participants.
    if (c.kind == ActivityKind::stream) {
      EXPECT_FALSE(sync.call.roomId) << c.name;
    }
  }
  const auto live = featureCallOf({Activity::live, "r1", people, "me"}, {});
  EXPECT_TRUE(live.call.participants[1].isHost);
  EXPECT_EQ(live.call.participants[1].displayName, "Bo");
}

// The application is built with two modules that write to the same log. The view is declared last
// and so destroyed first, while the host and the modules it uses still exist.
struct FeatureWiring : ::testing::Test {
  FeatureWiring() {
    // The order of this list is the order in which the modules attach and receive each hook, and
    // the expected logs depend on it.
    props.featureModules = {toys, games};
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  // Reading empties the log, so each expectation covers just the hooks since the previous call. A
  // hook too many shows up in the next comparison.
  Lines take() {
    Lines out = *log;
    log->clear();
    return out;
  }

  testing::FakeAppHost host;
  std::shared_ptr<HookLog> log = std::make_shared<HookLog>();
  std::shared_ptr<RecordingModule> toys = std::make_shared<RecordingModule>("toys", log);
  std::shared_ptr<RecordingModule> games = std::make_shared<RecordingModule>("games", log);
  QuorvantaAppProps props;
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(FeatureWiring, ModulesAttachOnceSeeCallsAndTheLifecycleAndEndAtExitAndDisposal) {
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_NE(state.featureHost(), nullptr);
  EXPECT_EQ(take(), (Lines{"toys:attach", "toys:attached", "games:attach", "games:attached"}));
  EXPECT_EQ(toys->host, state.featureHost());
  EXPECT_EQ(state.featureHost()->accountDocs(), state.accountDocs());

  // Each step reaches both modules before the next one begins: the start goes to toys and games,
  // then the first person's join to both, then the second's.
  state.syncFeatureHost({Activity::live, "r1", {{"me", "Me", false}, {"b", "Bo", false}}, "me"});
  EXPECT_EQ(take(),
            (Lines{"toys:start CallInfo(1, live, r1)", "games:start CallInfo(1, live, r1)",
                   "toys:join 1 me", "games:join 1 me", "toys:join 1 b", "games:join 1 b"}));
  // Hidden and paused arrive one after the other, but each module stops its camera and goes to the
  // background once, not twice.
  host.handlers.hidden();
  host.handlers.paused();
  host.handlers.resumed();
  EXPECT_EQ(take(), (Lines{"toys:stopCamera", "toys:background", "games:stopCamera",
                           "games:background", "toys:resume", "games:resume"}));

  // The first exit step detaches the application, then ends the modules'
  // part of the call.
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  // The camera stop and the background hook come again because the application had been resumed in
  // between. Each person then leaves, and the end of the call comes last.
  EXPECT_EQ(take(), (Lines{"toys:stopCamera", "toys:background", "games:stopCamera",
                           "games:background", "toys:leave me", "games:leave me", "toys:leave b",
                           "games:leave b", "toys:end", "games:end"}));

  // A new call after the exit step gives disposal something to end. Its start hooks are discarded
  // by the take below, and as a stream has no participants, disposal logs only the two ends and no
  // leaves.
  state.syncFeatureHost({Activity::stream, std::nullopt, {}, "me"});
  take();
  // The pointer is fetched before disposal and used after it: the host object remains, but with no
  // current call and with signaling no longer ready.
  feature::FeatureHost* featureHost = state.featureHost();
  state.dispose();
  EXPECT_EQ(take(), (Lines{"toys:end", "games:end"}));
  EXPECT_FALSE(featureHost->currentCall());
  EXPECT_FALSE(featureHost->signalingService().ready());
  state.syncFeatureHost({Activity::live, "r2", {}, "me"});  // disposed: nothing
  EXPECT_TRUE(take().empty());
}

// Modules show overlays in the navigator's overlay, open the main screen's
// settings from their call controls and hear the microphone level.
TEST_F(FeatureWiring, ModulesReachTheOverlayTheSettingsAndTheMicrophoneLevel) {
  QuorvantaAppState& state = view->state();
  state.start();
  feature::FeatureHost* featureHost = state.featureHost();
  ASSERT_NE(state.home(), nullptr);
  ASSERT_NE(state.home()->navigator(), nullptr);
  // The addresses are compared because modules have to draw in the very overlay the navigator
  // uses, not in another one of the same kind.
  EXPECT_EQ(featureHost->overlayContext(), &state.home()->navigator()->overlay());

  int opened = 0;
  // The main screen's action is bound to a counter, so the call through the modules' controls can
  // be followed to its destination without opening any settings.
  state.mainScreen()->actions().bind([&] { ++opened; });
  ASSERT_TRUE(featureHost->callChrome().openSettings);
  featureHost->callChrome().openSettings();
  EXPECT_EQ(opened, 1);

  ASSERT_NE(state.audioSetup(), nullptr);
  std::vector<feature::AudioAnalysisFrame> frames;
  {
    // The subscription lasts as long as this object. The level 0.4 is sent inside the block and
    // heard; 0.5 follows after the closing brace and is not, which leaves one frame.
    base::Subscription listening = featureHost->audioAnalysis().frames().subscribe(
        [&](const feature::AudioAnalysisFrame& frame) { frames.push_back(frame); });
    state.audioSetup()->updateLevel(0.4);
  }
  state.audioSetup()->updateLevel(0.5);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].source, feature::AudioAnalysisSource::microphone);
  EXPECT_DOUBLE_EQ(frames[0].level, 0.4);
  EXPECT_GT(frames[0].timeUs, 0);

  state.dispose();
  // After disposal the function itself is gone, so a module has to test it before calling instead
  // of keeping an old answer.
  EXPECT_FALSE(featureHost->callChrome().openSettings);
}

TEST_F(FeatureWiring, TheTermsSlotIsThePlainStoresModuleKey) {
  view->state().start();
  auto slot = view->state().featureHost()->storageFor("terms");
  bool written = false;
  // The lambda is a coroutine and its captures live in the lambda object, not in the coroutine's
  // frame. It therefore needs a name and has to stay in scope until the write is done.
  auto write = [&]() -> QCoro::Task<> {
    co_await slot->write("2026-10-11");
    written = true;
  };
  write();
  ASSERT_TRUE(eventually([&] { return written; }));
  persistence::NativeAppPersistence plain(host.messenger());
  // The slot named "terms" maps to the key "module.terms.state.v1" in the plain store. Changing
  // that mapping would lose an acceptance saved earlier.
  EXPECT_EQ(QCoro::waitFor(plain.read("module.terms.state.v1")), "2026-10-11");
  QCoro::waitFor(plain.remove("module.terms.state.v1"));
}

TEST(FeatureWiringWithoutModules, WiresNothing) {
  testing::FakeAppHost host;
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  feature::FeatureHost* featureHost = view.state().featureHost();
  ASSERT_NE(featureHost, nullptr);
  EXPECT_FALSE(featureHost->hasModules());
  EXPECT_FALSE(featureHost->attached());
  // Even a live room with a participant starts no call when there is no module to hear of it.
  view.state().syncFeatureHost({Activity::live, "r1", {{"me", "Me", false}}, "me"});
  EXPECT_FALSE(featureHost->currentCall());
  // The documents exist for the host all the same.
  ASSERT_NE(view.state().accountDocs(), nullptr);
  // Disposal marks the documents as disposed but keeps the object, so this pointer can still be
  // asked. The feature host, in contrast, has let go of its own pointer by then.
  docs::AccountDocs* accountDocs = view.state().accountDocs();
  view.state().dispose();
  EXPECT_TRUE(accountDocs->disposed());
  EXPECT_EQ(featureHost->accountDocs(), nullptr);
}

TEST(TermsWiring, TheGateHoldsTheMainAreaAndServersWaitForAcceptance) {
  testing::FakeAppHost host;
  persistence::NativeAppPersistence plain(host.messenger());
  QCoro::waitFor(plain.remove("module.terms.state.v1"));  // a fresh profile
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  terms::TermsGate* gate = view.state().termsGate();
  ASSERT_NE(gate, nullptr);
  // The main area lies inside the gate, which is how the gate can cover it until the terms are
  // accepted.
  EXPECT_TRUE(gate->isAncestorOf(view.mainArea()));
  ASSERT_TRUE(eventually([&] { return gate->showing() == terms::TermsGate::Showing::terms; }));
  // Events already queued get their turn first, so permission granted by one of them would be
  // noticed by the check below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.state().serverActivityAllowed());

  QCoro::waitFor(view.state().termsStore()->accept());
  // Acceptance works in the running application: servers are allowed and the gate gives way
  // without a restart.
  ASSERT_TRUE(eventually([&] { return view.state().serverActivityAllowed(); }));
  EXPECT_EQ(gate->showing(), terms::TermsGate::Showing::application);
  // Stored for the next start.
  EXPECT_TRUE(QCoro::waitFor(plain.read("module.terms.state.v1")).has_value());
  view.state().dispose();
  QCoro::waitFor(plain.remove("module.terms.state.v1"));
}

}  // namespace
}  // namespace qv::app
