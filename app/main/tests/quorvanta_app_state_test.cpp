/*
 * Runs the application's root against a fake host and checks what start builds, what dispose
 * releases and in which order. The shared fixture creates the view without starting it, so a test
 * can first put fakes, observers or stored data in place. The root reports each step by name to an
 * observer, and the recorded names are compared with two fixed lists. Much of the work begun by a
 * step finishes later, so results of loading, saving and server traffic are polled for with
 * eventually. The safety tests add direct access to the stores the root uses, and clear them first
 * because they can outlive a test.
 */
#include "main/state/quorvanta_app_state.h"

#include <cstdlib>

#include "persistence/app_persistence_providers.h"
#include "room_lean/lean_host_v2_quic.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/quic/v2_quic_policy.h"
#include "v2_client/session_scope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/qt_scheduler.h"
#include "calls/call_alert_bridge.h"
#include "fake_app_host.h"
#include "fake_plugins/fake_updater_plugin.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/fake_server.h"
#include "feature_api/feature_host.h"
#include "main/quorvanta_app.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "net/connection_log.h"
#include "net/testing/fake_credentials.h"
#include "run_loop.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/safety_services.h"
#include "safety/server_terms_gate.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/dedicated_connection.h"
#include "safety/ui/dead_report_banner.h"
#include "safety/ui/recording_overlay.h"
#include "safety/ui/safety_scope.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"
#include "updater/ui/update_gate.h"
#include "updater/updater_channel.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {

using testing::eventually;
using testing::FakeAppHost;
using Steps = std::vector<std::string>;

// The exact start sequence of 45 steps. It is compared as a whole, so a step that is added,
// renamed, moved or run twice in the root fails the order tests until this list agrees.
const Steps kStartSteps = {"updaterVersion",
                           "featureHost",
                           "sessionToken",
                           "listeningService",
                           "nativeAudio",
                           "platformSettingsLoad",
                           "voiceCore",
                           "archiveService",
                           "renderer",
                           "broadcastReader",
                           "roomTimeshift",
                           "chatGate",
                           "audioStatus",
                           "listeningWiring",
                           "programOutput",
                           "launchIntent",
                           "initialShellState",
                           "persistence",
                           "accountDocs",
                           "serverController",
                           "memberAuthority",
                           "authorityEvents",
                           "serverStatus",
                           "safetyAndTerms",
                           "serverControllerListeners",
                           "notificationPrefs",
                           "deepLinksAndLocalDiscovery",
                           "joinGate",
                           "stageVisibility",
                           "audioSetupService",
                           "feedbackMuteGuard",
                           "audioSetupWiring",
                           "dvrWindowLoad",
                           "leanTransport",
                           "deviceKeyLoad",
                           "sessionService",
                           "sessionSubscriptions",
                           "friendCallConflictGuard",
                           "screenName",
                           "attentionAccountsAudioPrefs",
                           "termsThenServers",
                           "desktopCalls",
                           "exitHook",
                           "featureHostWiring",
                           "updateGate"};
// The 22 release steps form a list of their own, with their own names and grouping, and are not
// the start list read backwards.
const Steps kDisposalSteps = {"appSession",
                              "termsLeanAndFeatureHost",
                              "lifecycleListener",
                              "chatsAndFriendCalls",
                              "attentionAndFriends",
                              "documents",
                              "accountsAndScreenName",
                              "serverListenersAndStatus",
                              "authorityAndServerController",
                              "pushTokenSync",
                              "sessionSubscriptionsAndLiveLink",
                              "roomSubscriptions",
                              "livePresence",
                              "roomCatalogue",
                              "listeningSubscriptions",
                              "timeshiftDvrAndLinkHealth",
                              "notifiersAndMuteGuard",
                              "sessionArchiveAndSafety",
                              "audioListeningReaderAndRenderer",
                              "encodedFrameBridges",
                              "hlsDiscoveryAndObserver",
                              "updaterChannel"};

// Each step with `before` up to and including `last`, and the opposite after.
std::vector<std::pair<std::string, bool>> flagged(const Steps& steps, const std::string& last,
                                                  bool before) {
  std::vector<std::pair<std::string, bool>> out;
  bool passed = false;
  for (const std::string& step : steps) {
    // The step is stored before the flag is switched, so the named step still carries the earlier
    // value. With steps a, b, c, last b and before false, the result is false, false, true.
    out.emplace_back(step, passed ? !before : before);
    if (step == last) passed = true;
  }
  return out;
}

// The first list is taken by value, so the shared constant passed in stays unchanged.
Steps joined(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds a root that has been built but not started. The host is declared before the view, so it is
// still there when the view is destroyed and gives back its handlers.
class CompositionRoot : public ::testing::Test {
 protected:
  CompositionRoot() : view(std::make_unique<QuorvantaApp>(QuorvantaAppProps{}, host)) {
    // Installed ahead of start so that the first step is seen too. The name arrives as a
    // string_view, which owns nothing, so it is copied into a string.
    view->state().setStepObserver([this](std::string_view step) { steps.emplace_back(step); });
  }

  FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
  std::vector<std::string> steps;
};

TEST_F(CompositionRoot, StartsOnceAndDisposesOnceInOrder) {
  QuorvantaAppState& state = view->state();
  EXPECT_EQ(host.handlerChanges, 0);  // nothing before start

  state.start();
  // The second call has to be ignored. If it ran again, the names would appear twice and the
  // comparison below would fail.
  state.start();
  EXPECT_EQ(steps, kStartSteps);
  // Start installs the exit handler once; dispose removes it, which counts as the second change
  // further down.
  EXPECT_EQ(host.handlerChanges, 1);
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  ASSERT_NE(state.stores(), nullptr);
  EXPECT_NE(state.stores()->plain, nullptr);
  EXPECT_NE(state.stores()->secrets, nullptr);
  // Without the transport library the host stands in and says why.
  ASSERT_NE(state.leanHost(), nullptr);
  EXPECT_NE(state.leanHost()->relay(), nullptr);  // the applied server's relay service
  // With the variable set, a real transport library may be loaded and the outcome depends on it,
  // so these checks apply just without it.
  if (!std::getenv("QUORVANTA_LEAN_LIB")) {
    EXPECT_FALSE(state.leanHost()->offersLean());
    EXPECT_NE(state.leanHost()->unavailableReason()->find("could not be loaded"),
              std::string::npos);
  }
  // Its QUIC policy is there before any server connection: WebSocket only
  // without the library.
  ASSERT_NE(state.leanQuic(), nullptr);
  if (!std::getenv("QUORVANTA_LEAN_LIB")) {
    EXPECT_FALSE(state.leanQuic()->v2Quic().hasQuicLibrary());
  }

  state.dispose();
  state.dispose();
  EXPECT_TRUE(state.leanHost()->disposed());
  // The second dispose adds nothing: the record holds the start steps followed by one run of the
  // release steps.
  EXPECT_EQ(steps, joined(kStartSteps, kDisposalSteps));
  EXPECT_TRUE(state.disposed());
  // The handler must be empty after disposal, since a host that still held it could call into a
  // root that is gone.
  EXPECT_FALSE(static_cast<bool>(host.handlers.exitRequested));
  EXPECT_EQ(host.handlerChanges, 2);

  state.start();  // a disposed root never starts again
  // Still 45 + 22 = 67 names, so the late start did not run a single step.
  EXPECT_EQ(steps.size(), kStartSteps.size() + kDisposalSteps.size());
}
// A development build is known from the version the updater reports, which
// arrives after the feature host exists.
TEST_F(CompositionRoot, ADevelopmentVersionTurnsOnTheModulesDeveloperOptions) {
  // The fake has to be there before start, because reading the version is the root's first step.
  tools::FakeUpdaterPlugin updater(testing::pluginMessenger());
  updater.setVersion("1.0.1.29-dev");
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_NE(state.featureHost(), nullptr);
  EXPECT_TRUE(eventually([&] { return state.featureHost()->devBuild(); }));
  // The version is kept as reported, with its suffix, and not cut down to the numbers.
  EXPECT_EQ(state.appVersion(), "1.0.1.29-dev");
  state.dispose();
}

TEST_F(CompositionRoot, ReadsTheVersionAndGatesEveryScreenOnTheUpdater) {
  tools::FakeUpdaterPlugin updater(testing::pluginMessenger());
  updater.setVersion("1.4.0.2");
  QuorvantaAppState& state = view->state();
  state.start();
  EXPECT_TRUE(eventually([&] { return state.appVersion() == "1.4.0.2"; }));
  updater::UpdateGate* gate = state.updateGate();
  ASSERT_NE(gate, nullptr);
  // The gate contains the main area as well as the title, so covering it takes both away from the
  // user while an update is installed.
  EXPECT_TRUE(gate->isAncestorOf(view->mainArea()));
  EXPECT_TRUE(gate->isAncestorOf(view->findChild<QWidget*>(QStringLiteral("title"))));
  EXPECT_TRUE(eventually([&] { return updater::UpdaterChannel::instance().available(); }));

  updater.push(tools::FakeUpdaterPlugin::stateMap("installing"));
  EXPECT_TRUE(eventually([&] { return gate->covering(); }));
  EXPECT_TRUE(updater::UpdaterChannel::instance().installing());
  // Data flows the other way here: joining a friend call makes the root tell the updater that the
  // user is busy.
  state.setFriendCallJoined(true);
  EXPECT_TRUE(eventually([&] { return updater.lastBusy() == engine::EncodableValue(true); }));

  state.dispose();
  // The channel is one instance for the whole process, so it must be unbound or it would stay tied
  // to this test's plugin.
  EXPECT_FALSE(updater::UpdaterChannel::instance().bound());
  // The gate is part of the view's widgets and outlives dispose, so it can still be asked. It must
  // have uncovered the screens by then.
  EXPECT_FALSE(gate->covering());
}

TEST_F(CompositionRoot, OneCallAlertBridgeLogsIntoTheConnectionLog) {
  QuorvantaAppState& state = view->state();
  state.start();
  calls::alert::IncomingCallUi* ui = state.incomingCallUi();
  ASSERT_NE(ui, nullptr);
  // The test host has no native side: one line, however often it is used.
  QCoro::waitFor(ui->reportIncoming("Ann", "U1"));
  // A second, different call on the same missing bridge; the log must still hold one line
  // afterwards.
  QCoro::waitFor(ui->end(calls::alert::CallEndReason::unanswered, "U1"));
  const auto lines = state.connectionLog().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(calls::alert::DesktopCallBridge::kMissingLine), std::string::npos);
  state.dispose();
  EXPECT_EQ(state.incomingCallUi(), nullptr);
}

// Covers both owners of the process-wide session. In the first half the root finds none, installs
// its own and removes it. In the second half one exists already, so the root uses it and leaves it
// installed.
TEST_F(CompositionRoot, DisposesOnlyTheSessionTokenServiceItInstalled) {
  view->state().start();
  EXPECT_NE(v2::SessionScope::installed(), nullptr);
  view->state().dispose();
  EXPECT_EQ(v2::SessionScope::installed(), nullptr);

  auto early = v2::ensureAppSession();
  QuorvantaApp second(QuorvantaAppProps{}, host);
  second.state().start();
  second.state().dispose();
  EXPECT_EQ(v2::SessionScope::installed(), early);
  // The test made this session, so the test releases it. Left in place, it would make a later root
  // believe that somebody else owns the session.
  v2::disposeAppSession();
}

// Destroying the view without calling dispose must run the same release steps in the same order.
// The recorded names live in the fixture, so they can be read after the view is gone.
TEST_F(CompositionRoot, RemovingTheViewDisposes) {
  view->state().start();
  view.reset();
  EXPECT_EQ(steps, joined(kStartSteps, kDisposalSteps));
  EXPECT_FALSE(static_cast<bool>(host.handlers.exitRequested));
}

// Release is tied to start: a root that was only built has no steps to undo and must not touch the
// host's handlers.
TEST_F(CompositionRoot, AViewThatNeverStartedReleasesNothing) {
  view.reset();
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(host.handlerChanges, 0);
}

// Checks both services for null before reading their state, so it can be polled from the moment
// the root starts.
bool loaded(const QuorvantaAppState& state) {
  return state.reports() && state.blocks() &&
         state.reports()->loadState() == v2::SafetyLoadState::loaded &&
         state.blocks()->loadState() == v2::SafetyLoadState::loaded;
}

// The queued reports, whichever server they wait for.
std::vector<nlohmann::json> queuedEntries(const nlohmann::json& doc) {
  std::vector<nlohmann::json> entries;
  // Text that could not be parsed arrives here as a discarded value, which is not an object. It
  // yields an empty list, so a caller that polls simply tries again.
  if (!doc.is_object()) return entries;
  const auto unscoped = doc.value("unscoped", nlohmann::json::array());
  const auto servers = doc.value("servers", nlohmann::json::object());
  for (const auto& e : unscoped) entries.push_back(e);
  // The lists are keyed by server. For {"unscoped": [a], "servers": {"s": [b, c]}} the result is
  // a, b, c. The object is held in a local because items() refers to it during the loop.
  for (const auto& [id, list] : servers.items()) {
    for (const auto& e : list) entries.push_back(e);
  }
  return entries;
}

class SafetyWiring : public CompositionRoot {
 protected:
  // Opens the plain store over the same messenger as the root, so both see the same data. The base
  // class has built the view but not started it, so clearing happens before the root loads
  // anything.
  SafetyWiring() : plain(host.messenger()) {
    // The stores outlive a single test when the cases share one process.
    for (auto key : {v2::ReportService::kStoreKey, v2::BlockService::kStoreKey}) {
      QCoro::waitFor(plain.remove(std::string(key)));
    }
    auto secrets = persistence::AppPersistenceProviders::native(host.messenger()).secrets;
    // The sealing key goes as well, so each test starts with neither old reports nor an old key.
    QCoro::waitFor(secrets->deleteSecret(std::string(v2::AesGcmReportSealer::kSecretKey)));
  }
  // Blocks until the read is finished and gives nullopt for a missing key, which lets callers poll
  // for a save that is still under way.
  std::optional<std::string> stored(std::string_view key) {
    return QCoro::waitFor(plain.read(std::string(key)));
  }

  persistence::NativeAppPersistence plain;
};

TEST_F(SafetyWiring, ServicesExistFromTheirStepUntilTheirDisposalStep) {
  QuorvantaAppState& state = view->state();
  std::vector<std::pair<std::string, bool>> seen;
  state.setStepObserver([&](std::string_view step) {
    // The services are looked up at the moment each step is announced, so the list shows between
    // which two announcements they appear and vanish.
    seen.emplace_back(step, state.reports() != nullptr && state.blocks() != nullptr);
  });

  state.start();
  // After the safety step, and until its disposal step.
  EXPECT_EQ(seen, flagged(kStartSteps, "safetyAndTerms", false));
  // Loaded in the background, without holding up the start.
  EXPECT_TRUE(eventually([&] { return loaded(state); }));

  // The same list is used again for disposal, so the start entries have to go first.
  seen.clear();
  state.dispose();
  // Here too the announcement comes before the work: the services are still present when their own
  // release step is named and gone for the four steps after it.
  EXPECT_EQ(seen, flagged(kDisposalSteps, "sessionArchiveAndSafety", true));

  EXPECT_EQ(state.reports(), nullptr);
  EXPECT_EQ(state.blocks(), nullptr);
}

// Follows two reports and a block from submission through the stored form to a second root that
// reads them back. Without credentials nothing can be delivered, so all of it depends on the
// device's stores.
TEST_F(SafetyWiring, WithoutAMemberTokenReportsAndBlocksStayOnThisDeviceAcrossARestart) {
  view->state().start();
  // This reference is good until the view is reset below; the restarted root has a service of its
  // own.
  v2::ReportService& reports = *view->state().reports();

  v2::ReportDraft participant;
  participant.reportedUserId = "u-mallory";
  participant.sessionId = "quorvanta-live";
  participant.reason = v2::ReportReason::harassment;
  participant.details = "called me names in the lobby";
  participant.reportedName = "Mallory Quill";
  // Goes to the chat origin over HTTP; before the terms are accepted there are
  // no member credentials for it.
  v2::ReportDraft conversation;
  conversation.reportedUserId = "u-trent";
  conversation.conversationId = "c-77";
  conversation.sessionId = "c-77";
  conversation.kind = v2::ReportKind::chat;
  conversation.messageId = "m-5";
  conversation.reason = v2::ReportReason::threats;
  conversation.details = "threatening messages at night";

  for (const auto& draft : {participant, conversation}) {
    const v2::ReportOutcome outcome = QCoro::waitFor(reports.submit(draft));
    // Queued is the expected answer, not a failure: the report is kept to be sent later.
    EXPECT_EQ(outcome.status, v2::ReportStatus::queued) << draft.reportedUserId;
  }
  EXPECT_EQ(QCoro::waitFor(view->state().blocks()->block("u-mallory", "Mallory Quill", true)),
            v2::BlockResult::blockedLocally);

  std::optional<std::string> queue;
  // The saved queue is polled for, because the answer to submit does not show that the store
  // already holds both entries.
  ASSERT_TRUE(eventually([&] {
    queue = stored(v2::ReportService::kStoreKey);
    if (!queue) return false;
    // Parsing with exceptions turned off makes unreadable text count as zero entries, so the poll
    // goes on instead of ending the test.
    return queuedEntries(nlohmann::json::parse(*queue, nullptr, false)).size() == 2;
  }));
  // Words taken from the details and the reported name. The search is case-sensitive, so an id
  // such as u-mallory would not be mistaken for the name.
  for (const char* clear : {"lobby", "Mallory", "threatening"}) {
    EXPECT_EQ(queue->find(clear), std::string::npos) << clear << " in " << *queue;
  }
  for (const auto& entry : queuedEntries(nlohmann::json::parse(*queue))) {
    EXPECT_FALSE(entry.contains("details")) << entry;
    EXPECT_FALSE(entry.contains("reportedName")) << entry;
    // A missing field falls back to an empty string, which lacks the prefix, so an entry that was
    // never sealed fails here too.
    EXPECT_TRUE(entry.value("sealed", "").starts_with(v2::AesGcmReportSealer::kPrefix)) << entry;
  }
  // The block list is saved separately from the queue and needs its own wait; otherwise the
  // restart could come before the save.
  ASSERT_TRUE(eventually([&] { return stored(v2::BlockService::kStoreKey).has_value(); }));

  // The first root is gone before the second starts, as in a real restart, so what the second one
  // knows has to come from the stores.
  view.reset();
  QuorvantaApp restarted(QuorvantaAppProps{}, host);
  restarted.state().start();
  ASSERT_TRUE(eventually([&] { return loaded(restarted.state()); }));
  // Scoped to the built-in server, the one in use.
  const auto waiting = restarted.state().reports()->queued();
  ASSERT_EQ(waiting.size(), 2u);
  // The details are readable again, so the stored text could be opened with the key kept among the
  // secrets. The entries also come back in the order in which they were submitted.
  EXPECT_EQ(waiting[0].details, participant.details);
  EXPECT_EQ(waiting[0].reportedName, participant.reportedName);
  EXPECT_EQ(waiting[1].details, conversation.details);
  EXPECT_EQ(waiting[1].conversationId, conversation.conversationId);
  EXPECT_TRUE(restarted.state().blocks()->isBlocked("u-mallory"));

  // The sealing key is a secret and stays out of the plain store.
  const std::string keyName(v2::AesGcmReportSealer::kSecretKey);
  EXPECT_NE(QCoro::waitFor(restarted.state().stores()->secrets->readSecret(keyName)), std::nullopt);
  // The same name is looked up in the plain store, where it must be missing: beside the sealed
  // reports, the key would make the sealing worthless.
  EXPECT_EQ(stored(keyName), std::nullopt);
}

TEST_F(SafetyWiring, TheScopeIsAboveAllScreensAndTheBundleAnswersNoneUntilItsServicesLand) {
  QuorvantaAppState& state = view->state();
  // Starts as true so that the check below also fails if the observer never saw the step.
  bool blockedBeforeTheStep = true;
  state.setStepObserver([&](std::string_view step) {
    // At this point the block service does not exist yet, and the question must be answered with
    // false instead of going through a null pointer.
    if (step == "safetyAndTerms") blockedBeforeTheStep = state.isBlocked("u-mallory");
  });
  state.start();
  EXPECT_FALSE(blockedBeforeTheStep);
  safety::SafetyServices* bundle = state.safety();
  ASSERT_NE(bundle, nullptr);
  // The bundle hands out the root's own services and not copies, so a block made through either
  // side is seen by both.
  EXPECT_EQ(bundle->reports, state.reports());
  EXPECT_EQ(bundle->blocks, state.blocks());
  EXPECT_EQ(bundle->terms, state.terms());
  EXPECT_EQ(bundle->recordingNotice, &state.recordingNotices());
  // No call: a report names the launch room.
  EXPECT_EQ(bundle->currentSessionId(), state.launchIntent().room);
  EXPECT_TRUE(bundle->moderated());
  EXPECT_FALSE(bundle->self("client-1"));
  // The built-in server is the one in use until another is applied.
  EXPECT_EQ(bundle->currentServerName(), "Hushlantern");
  EXPECT_EQ(bundle->nameOfServer("quorvanta"), "Hushlantern");
  EXPECT_EQ(bundle->nameOfServer("srv-a"), std::nullopt);

  // Scope, terms gate, recording overlay, banner, main area: outside in.
  QWidget* main = view->mainArea();
  // Walks outward from the main area. The banner and the overlay must be direct parents, so a
  // widget put between them makes the cast return null; the gate and the scope need only be
  // ancestors.
  auto* banner = dynamic_cast<safety_ui::DeadReportBanner*>(main->parentWidget());
  ASSERT_NE(banner, nullptr);
  auto* overlay = dynamic_cast<safety_ui::RecordingOverlay*>(banner->parentWidget());
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(state.termsGate(), nullptr);
  EXPECT_TRUE(state.termsGate()->isAncestorOf(overlay));
  ASSERT_NE(state.safetyScope(), nullptr);
  EXPECT_TRUE(state.safetyScope()->isAncestorOf(state.termsGate()));
  EXPECT_EQ(safety_ui::SafetyScope::maybeOf(main), bundle);
  // The moderation texts are registered next to the application's own.
  EXPECT_NE(ui::findScope<const moderation::ModerationLocalizations>(main), nullptr);

  // Blocking waits until the stored lists are loaded, so the load and the new entry do not
  // overlap.
  ASSERT_TRUE(eventually([&] { return loaded(state); }));
  EXPECT_EQ(QCoro::waitFor(state.blocks()->block("u-mallory", "Mallory", false)),
            v2::BlockResult::blockedLocally);
  EXPECT_TRUE(state.isBlocked("u-mallory"));
  // Nobody of the room hears a relayed mix yet: no notice.
  EXPECT_EQ(state.shellState().banner, std::nullopt);

  // Without a server the session check fails with its banner and ends the
  // join.
  shell::ShellState::Changes joining;
  // Changes holds just the fields to replace, so this marks a join as under way and leaves the
  // rest of the state alone.
  joining.joining = true;
  state.setShellState(state.shellState().copyWith(joining));
  EXPECT_FALSE(QCoro::waitFor(state.requireServerTerms()));
  // The failed check has to clear the joining flag itself, or the screen would go on showing a
  // join that will not happen.
  EXPECT_FALSE(state.shellState().joining);
  EXPECT_EQ(state.shellState().banner,
            "Could not check the terms of use. Check your connection and try again.");

  state.dispose();
  EXPECT_EQ(state.safety(), nullptr);
  // The main area still exists because the view does, but the scope around it must no longer lead
  // to services that have been released.
  EXPECT_EQ(safety_ui::SafetyScope::maybeOf(main), nullptr);
  // The same user was blocked a moment ago. With the services gone the answer returns to false, as
  // it was before they existed.
  EXPECT_FALSE(state.isBlocked("u-mallory"));
}

// The relay-mix notice reads the main screen's participants and who is
// local: a relayed mix plays someone newly blocked unless the user is the
// relay.
TEST_F(SafetyWiring, ANewBlockOfSomeoneHeardThroughAnotherRelayShowsTheMixNotice) {
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_TRUE(eventually([&] { return loaded(state); }));
  // Builds a participant. A null transport leaves the field unset, while "relay" marks the person
  // who mixes the room.
  auto person = [](std::string id, std::string name, bool local, const char* transport) {
    room_media::SessionParticipant p;
    p.participantId = std::move(id);
    p.displayName = std::move(name);
    p.isLocal = local;
    if (transport) p.transport = transport;
    return p;
  };
  struct Case {
    const char* what;
    bool localIsRelay;
    const char* blocked;
    std::optional<std::string> notice;
  };
  // The case without a notice runs first because both share one root, and a banner left by the
  // other case could still be showing.
  const Case cases[] = {
      {"the user mixes the room", true, "u-eve", std::nullopt},
      {"another participant mixes the room", false, "u-zed",
       "Blocked. Zed can no longer reach you directly. If the host mixes their voice into the "
       "room broadcast, the broadcast is muted for you until the host can leave them out."},
  };
  for (const Case& c : cases) {
    room_media::SessionSnapshot session;
    session.phase = room_media::SessionPhase::connected;
    // Exactly one of the first two people is the relay in each case, either the local user or the
    // host. The rest of the room is the same.
    session.participants = {person("p-me", "Me", true, c.localIsRelay ? "relay" : nullptr),
                            person("p-host", "Host", false, c.localIsRelay ? nullptr : "relay"),
                            person("u-eve", "Eve", false, nullptr),
                            person("u-zed", "Zed", false, nullptr)};
    shell::ShellState::Changes changes;
    changes.session = session;
    state.setShellState(state.shellState().copyWith(changes));
    // The id is passed as the display name too, yet the notice speaks of Zed. The name in it
    // therefore comes from the session's participants and not from this call.
    EXPECT_EQ(QCoro::waitFor(state.blocks()->block(c.blocked, c.blocked, false)),
              v2::BlockResult::blockedLocally)
        << c.what;
    // Read without waiting, so the notice has to be in the shell state by the time the block call
    // has finished.
    EXPECT_EQ(state.shellState().banner, c.notice) << c.what;
  }
  state.dispose();
}

TEST_F(SafetyWiring, TheServerTermsGateUsesAConnectionOfItsOwnAndLogsEveryOutcome) {
  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  ASSERT_TRUE(server.start());
  v2::testing::SafetyFakeCommunity community;
  tools::installSafetyCommunity(server, community);
  app::testing::FakeCredentials credentials;
  credentials.token = "member-token";
  int opened = 0;
  QuorvantaAppState& state = view->state();
  // Set before start, this replaces the way a terms connection is opened with one to the fake
  // server, and counts how often that happens.
  state.setTermsConnectionOpener([&](const safety::ServerTermsEntry&) {
    ++opened;
    return safety::testing::connectionTo(server, credentials, scheduler, clock);
  });
  QCoro::waitFor(plain.remove("module.terms.state.v1"));  // not accepted here
  state.start();
  // The local answer counts as well, so the gate is not asked before the terms store has been
  // read.
  ASSERT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
  const safety::ServerTermsEntry entry{"srv-b", std::string("srv-b-resolved"), "Night Owls",
                                       QUrl("https://night-owls.example")};

  // Neither side accepted: declined, and nothing is sent.
  EXPECT_EQ(QCoro::waitFor(state.gateServerTerms(entry)), safety::TermsOutcome::declined);
  EXPECT_EQ(community.count("safety.acceptTerms"), 0);
  // The server holds the acceptance: accepted without sending anything.
  community.acceptedVersion = community.termsVersion;
  EXPECT_EQ(QCoro::waitFor(state.gateServerTerms(entry)), safety::TermsOutcome::accepted);
  EXPECT_EQ(community.count("safety.acceptTerms"), 0);
  // Two gate calls opened two connections, so a connection is not kept for the next check.
  EXPECT_EQ(opened, 2);
  // The server learns of a closed connection a little later, so the test polls until no session is
  // connected any more.
  EXPECT_TRUE(eventually([&] {
    for (const auto& s : server.sessions()) {
      if (s->connected()) return false;
    }
    return true;
  }));
  const auto lines = state.connectionLog().lines();
  // One line for each outcome and none besides, so connecting and closing add nothing of their own
  // to this log.
  ASSERT_EQ(lines.size(), 2u);  // newest first
  EXPECT_NE(lines[0].find("Server terms of Night Owls: accepted."), std::string::npos);
  EXPECT_NE(lines[1].find("Server terms of Night Owls: declined."), std::string::npos);
  state.dispose();
  // Leaves no terms record behind for a test that later uses the same store.
  QCoro::waitFor(plain.remove("module.terms.state.v1"));
}

}  // namespace
}  // namespace qv::app
