// The composition root's server side over loopback: a fake origin serves as
// the built-in server, two more stand for community servers.
#include "main/wiring/server_wiring.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "base/virtual_clock.h"
#include "engine/event_channel.h"
#include "engine/in_process_messenger.h"
#include "fake_origin/fake_hls_service.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_server_routes.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/playback/live_playback_service.h"
#include "listening/tests/onboarding_fakes.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "net/connection_log.h"
#include "net/member_credentials.h"
#include "notifications/notification_prefs.h"
#include "persistence/app_persistence_providers.h"
#include "proto_v2/families/admin.h"
#include "servers/app_links_source.h"
#include "servers/server_controller.h"
#include "servers/testing/server_fakes.h"
#include "servers/url_scheme_registration.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/tokenless_session.h"

namespace qv::app {
namespace {

using servers::testing::finish;
using servers::testing::runUntil;
// The LL suffix keeps the arithmetic in 64 bits: one day is 86,400,000 ms, and the 40 days added
// in expireTokens come to 3,456,000,000, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// Waits on the event loop while `hold` is set.
QCoro::Task<> whileHeld(const bool& hold) {
  // The flag is taken by reference and read again after each 5 ms timer, so a test can release a
  // waiting coroutine by clearing it. The flag must outlive the coroutine. If it is already clear,
  // nothing is awaited.
  while (hold) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await qCoro(timer).waitForTimeout();
  }
}

// Each server on a loopback address of its own: the list holds one server
// per host.
struct Community {
  Community(std::string id, std::string name, std::string address)
      : id(std::move(id)), name(std::move(name)), address(std::move(address)) {
    // this-> is needed here: the parameters share the members' names and have already been moved
    // from.
    routes.addServer(this->id, this->name);
    // The code must have the form that link() writes, for example "code-srv-owls", or redeeming
    // the link would name an invite the routes do not know.
    routes.addInvite({"code-" + this->id, this->id, this->name});
  }
  bool start() { return fake.start(QString::fromStdString(address)); }
  // The port is read from the running fake at call time, so start() comes before anything that
  // builds an origin or a link.
  std::string host() const { return address + ":" + std::to_string(fake.httpPort()); }
  std::string origin() const { return "http://" + host(); }
  std::string link() const {
    return "quorvanta-lantern://join?host=" + host() + "&server=" + id + "&invite=code-" + id;
  }
  std::string id;
  std::string name;
  std::string address;
  tools::FakeOrigin fake;
  // Declared after the fake because it is constructed from it, and destroyed before it.
  tools::FakeServerRoutes routes{fake};
};

// Builds a ServerWiring over three loopback origins, in-memory stores and a clock the tests can
// move. Callbacks given to the wiring read the fixture's flags when they are called, so a test
// steers a running activation by changing inCall, holdGate or refusal. What the wiring does is
// recorded in gated, moved and events. Tests call started() first when they need the built-in
// server applied.
class ServerWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Community* c : {&live, &owls, &bats}) ASSERT_TRUE(c->start());
    // The runner's deep-links stream: links a later launch handed over.
    engine::StreamHandler handler;
    // Keeps the sink so that a test can play the runner and push links at a time of its choosing.
    handler.onListen =
        [this](const engine::EncodableValue&,
               std::unique_ptr<engine::EventSink> s) -> std::optional<engine::MethodError> {
      handedLinks = std::move(s);
      return std::nullopt;
    };
    // Set before the wiring is built, so the handler is in place when the app side starts to
    // listen.
    linkChannel.setStreamHandler(std::move(handler));
    // The spelled-out return type makes the accessor hand out the fixture's own log; a deduced one
    // would return a copy, and the tests would look at a log nobody writes to.
    ServerWiring::Context context{scheduler, clock, stores,
                                  [this]() -> ConnectionLog& { return log; }};
    context.messenger = &messenger.appSide();
    context.liveOrigin = live.origin();
    context.clientId = "client_ab12cd34";
    // The launch link follows another argument, so it has to be picked out of the list and not
    // just taken from the front.
    context.arguments = {"--verbose", owls.link()};
    // The space in the path is deliberate: the desktop entry test checks that the Exec line quotes
    // it.
    context.executable = "/opt/hush lantern/bin/hushlantern";
    context.schemeRunner = runner;
    context.applications = std::filesystem::path(folder.path().toStdString()) / "applications";
    context.displayName = [this] { return screenName; };
    // Clears inCall as a real hang-up would, and writes to the same list as the stopped signal, so
    // a test can check which came first.
    context.hangUp = [this]() -> QCoro::Task<> {
      events.push_back("hang up");
      inCall = false;
      co_return;
    };
    wiring = std::make_unique<ServerWiring>(std::move(context));
    // The order matters: the controller and the authority exist before their events are followed,
    // and the status before it is followed. TearDown goes the other way.
    wiring->createController();
    wiring->createMemberAuthority();
    wiring->followAuthorityEvents();
    wiring->createStatus();
    wiring->followControllerAndStatus();
    wiring->startDeepLinksAndLocalDiscovery();
    wiring->setActivityProbe([this] { return inCall; });
    wiring->setServerTermsGate(
        [this](servers::ServerEntry entry) -> QCoro::Task<servers::TermsRefusal> {
          // The id is recorded before the wait, so gated counts checks that have begun, including
          // those still held. The refusal is read after the wait, so a value set during the hold
          // is the one answered.
          gated.push_back(entry.id);
          co_await whileHeld(holdGate);
          co_return refusal;
        });
    // Records each server the origin services move to, in order; a server whose activation fails
    // must leave no entry here.
    moves = wiring->originServicesMoved().subscribe(
        [this](const servers::ServerEntry& e) { moved.push_back(e.id); });
    stops = wiring->originServicesStopped().subscribe([this] { events.push_back("stopped"); });
  }
  void TearDown() override {
    // Listeners go before the authority and controller they listen to.
    wiring->disposeListenersAndStatus();
    wiring->disposeAuthorityAndController();
  }

  void started() {
    // Runs the start to its end and checks that it moved exactly once, to the built-in server. A
    // failed ASSERT here leaves only this helper, not the calling test.
    finish(wiring->startServerAuth());
    ASSERT_EQ(moved, std::vector<std::string>{"quorvanta"});
  }
  servers::ServerController& controller() { return *wiring->controller(); }
  void save(const Community& c, std::optional<std::string> memberName = std::nullopt) {
    servers::ServerController::RedeemOptions options;
    // Saving adds the server without switching to it, so each test decides when the activation
    // begins. Any question about replacing an entry is answered with no.
    options.select = false;
    options.memberName = std::move(memberName);
    options.confirmReplace = [](servers::ServerEntry) -> QCoro::Task<bool> { co_return false; };
    finish(controller().redeem(c.link(), "client_ab12cd34", "Ann", std::move(options)));
  }
  std::string applied() const {
    // An empty string stands for no applied server, so tests can compare without a null check.
    return wiring->appliedServer() ? wiring->appliedServer()->id : std::string();
  }
  // Every saved token is past its expiry from now on.
  void expireTokens() { clock.setWallMs(QDateTime::currentMSecsSinceEpoch() + 40 * kDayMs); }

  engine::InProcessMessenger messenger;
  engine::EventChannel linkChannel{messenger.platformSide(), "quorvanta/deep_links/events"};
  std::unique_ptr<engine::EventSink> handedLinks;
  // The id has to match the one the controller lists for the built-in server, since the tests
  // compare against "quorvanta".
  Community live{"quorvanta", "Lantern", "127.0.0.1"};
  Community owls{"srv-owls", "Night Owls", "127.0.0.2"};
  Community bats{"srv-bats", "Bat Cave", "127.0.0.3"};
  base::QtScheduler scheduler;
  // Starts from the real time, the same base that expireTokens counts its 40 days from.
  base::VirtualClock clock{QDateTime::currentMSecsSinceEpoch()};
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  persistence::AppPersistenceProviders stores{
      std::make_shared<servers::testing::MemoryPlainStore>(),
      std::make_shared<servers::testing::MemorySecretStore>()};
  ConnectionLog log{clock};
  QTemporaryDir folder;
  std::shared_ptr<servers::testing::FakeProcessRunner> runner =
      std::make_shared<servers::testing::FakeProcessRunner>();
  // Built over the scheduler, clock, stores and log declared above. Members are destroyed from the
  // last to the first, so the wiring goes before them.
  std::unique_ptr<ServerWiring> wiring;
  bool inCall = false;
  bool holdGate = false;
  servers::TermsRefusal refusal = servers::TermsRefusal::none;
  std::vector<std::string> gated;
  std::vector<std::string> moved;
  base::Subscription moves;
  // The padding is deliberate: the join request must carry "Ann" without the spaces.
  std::string screenName = "  Ann ";
  std::vector<std::string> events;
  base::Subscription stops;
};

TEST_F(ServerWiringTest, AfterTheTermsTheListLoadsAndTheSelectedServerJoins) {
  // Nothing reaches a server before the terms-then-servers start.
  ASSERT_TRUE(runUntil([&] { return !runner->runs.empty(); }));
  // The wait above let the event loop run far enough to start a process, so zero joins here means
  // more than that nothing had a chance to run yet.
  EXPECT_EQ(live.routes.joins(), 0);
  EXPECT_FALSE(wiring->originServicesStarted());
  EXPECT_EQ(wiring->serverTitle(), "Hushlantern");

  started();
  EXPECT_EQ(live.routes.joins(), 1);
  // The context's client id travels as deviceId, and the screen name arrives trimmed.
  EXPECT_EQ(live.routes.lastBody().value("deviceId", ""), "client_ab12cd34");
  EXPECT_EQ(live.routes.lastBody().value("displayName", ""), "Ann");
  EXPECT_EQ(gated, std::vector<std::string>{"quorvanta"});
  EXPECT_EQ(applied(), "quorvanta");
  EXPECT_EQ(wiring->authProblem(), std::nullopt);
  // The same token is checked in three places: saved with the selected server, accepted as live by
  // the origin, and handed out by the credentials.
  const auto token = controller().selected().memberToken;
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(live.routes.isLive(*token));
  EXPECT_EQ(wiring->credentials()->requireToken().toStdString(), *token);
  EXPECT_EQ(wiring->connectingServerId(), std::nullopt);
}

// The last selection wins, even when an earlier activation is still waiting at its terms check.
TEST_F(ServerWiringTest, SelectingBThenCSwapsOnlyToC) {
  started();
  save(owls);
  save(bats);
  EXPECT_EQ(applied(), "quorvanta") << "saving does not select";

  holdGate = true;
  EXPECT_TRUE(finish(controller().select(owls.id)));
  EXPECT_TRUE(finish(controller().select(bats.id)));
  // Three checks: one from the start, then one each for the owls and the bats. Both later
  // activations are now held at the gate together, and clearing holdGate releases both.
  ASSERT_TRUE(runUntil([&] { return gated.size() == 3; }));
  EXPECT_EQ(wiring->connectingServerId(), bats.id);
  holdGate = false;
  ASSERT_TRUE(runUntil([&] { return applied() == bats.id; }));
  // Give the older activation time to finish: it must not swap back.
  finish(whileHeld(holdGate));
  // The condition never holds, so this simply keeps the loop running for the whole bound; the
  // result is ignored on purpose.
  runUntil([] { return false; }, 200);
  EXPECT_EQ(moved, (std::vector<std::string>{"quorvanta", bats.id}));
  EXPECT_EQ(wiring->serverTitle(), "Bat Cave");
}

TEST_F(ServerWiringTest, ACallThatStartsDuringAnActivationKeepsTheAppliedServer) {
  started();
  save(owls);
  expireTokens();
  // The refresh takes a while; the call starts meanwhile.
  const auto renewed = nlohmann::json{{"memberToken", owls.routes.issue(owls.id)},
                                      {"serverId", owls.id},
                                      {"expiresAt", clock.nowMs() + 30 * kDayMs}};
  auto slow = tools::FakeResponse::json(200, QByteArray::fromStdString(renewed.dump()));
  // The delay leaves a gap between the accepted selection and the refresh answer, in which the
  // test can start the call.
  slow.headerDelayMs = 300;
  owls.fake.script("/api/members/refresh", slow);

  EXPECT_TRUE(finish(controller().select(owls.id)));
  // Set only after select() has said yes: a call already running would have refused the selection
  // at once, as the check further down shows.
  inCall = true;
  // The activation finds the call when it resumes, so the selection goes back to the server that
  // is still applied.
  ASSERT_TRUE(runUntil([&] { return controller().selected().id == "quorvanta"; }));
  // Shows that the refresh was really sent, so the switch was given up after it had begun.
  EXPECT_EQ(owls.fake.countFor("/api/members/refresh"), 1);
  EXPECT_EQ(applied(), "quorvanta");
  EXPECT_EQ(moved, std::vector<std::string>{"quorvanta"});
  // While the call runs the selection stays where it is.
  EXPECT_FALSE(finish(controller().select(owls.id)));

  inCall = false;
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id; }));
  EXPECT_EQ(moved, (std::vector<std::string>{"quorvanta", owls.id}));
}

// A revoked membership deletes a community entry and falls back to the built-in server, which
// itself cannot be dropped. Both cases show the notice.
TEST_F(ServerWiringTest, RemovalDropsACommunityServerAndStopsAtTheBuiltInOne) {
  int notices = 0;
  // The first callback opens the add-server dialog, the second shows the removed notice; the one
  // this test does not need is null.
  wiring->setDialogs({nullptr, [&]() -> QCoro::Task<> {
                        ++notices;
                        co_return;
                      }});
  started();
  save(owls);
  expireTokens();
  // Twice: the HTTP client asks once more with a fresh session token.
  const auto revoked = tools::FakeResponse::json(403, R"({"error":"member_revoked"})");
  for (int i = 0; i < 2; ++i) owls.fake.script("/api/members/refresh", revoked);
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return !controller().byId(owls.id); }));
  EXPECT_EQ(controller().selected().id, "quorvanta");
  // The owls were refused before they were applied, so the services never left the built-in
  // server.
  EXPECT_EQ(moved, std::vector<std::string>{"quorvanta"});
  ASSERT_TRUE(runUntil([&] { return notices == 1; })) << "the Removed notice";

  // The built-in server stays listed; its problem says why nothing works.
  for (int i = 0; i < 2; ++i) live.fake.script("/api/members/refresh", revoked);
  // Activated directly because it is already selected. Its token is past its expiry too, so the
  // activation has to ask for a refresh and meets the scripted 403.
  finish(wiring->activateServer(controller().selected()));
  ASSERT_TRUE(runUntil([&] { return wiring->authProblem().has_value(); }));
  EXPECT_EQ(wiring->authProblem()->phase, servers::MemberAuthPhase::removed);
  EXPECT_EQ(wiring->authProblem()->message(), "You were removed from this server");
  EXPECT_TRUE(controller().byId("quorvanta").has_value());
  EXPECT_TRUE(runUntil([&] { return notices == 2; }));
}

TEST_F(ServerWiringTest, RemovalFromTheAppliedServerDuringACallHangsUpFirst) {
  int notices = 0;
  wiring->setDialogs({nullptr, [&]() -> QCoro::Task<> {
                        ++notices;
                        co_return;
                      }});
  started();
  inCall = true;
  expireTokens();
  const auto revoked = tools::FakeResponse::json(403, R"({"error":"member_revoked"})");
  for (int i = 0; i < 2; ++i) live.fake.script("/api/members/refresh", revoked);
  // Activates the server that is already applied, so the refusal hits the one carrying the call.
  finish(wiring->activateServer(controller().selected()));
  ASSERT_TRUE(runUntil([&] { return notices == 1; }));
  // The call must end while its server's services still exist; the opposite order would pull them
  // from under it.
  EXPECT_EQ(events, (std::vector<std::string>{"hang up", "stopped"}));
  EXPECT_FALSE(inCall);
}

TEST_F(ServerWiringTest, AnExpiredInviteOffersTheAddServerDialog) {
  int opened = 0;
  wiring->setDialogs({[&] { ++opened; }, nullptr});
  started();
  save(owls);
  expireTokens();
  // Both ways in are closed: the expired token cannot be refreshed, and joining again with the
  // saved invite fails as well. Either one succeeding would let the activation through. Four
  // answers each leave room for repeated requests.
  for (int i = 0; i < 4; ++i) {
    owls.fake.script("/api/members/refresh", tools::FakeResponse::json(404, "{}"));
    owls.fake.script(QByteArray::fromStdString("/api/servers/" + owls.id + "/join"),
                     tools::FakeResponse::json(404, "{}"));
  }
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return wiring->authProblem().has_value(); }, 15000));
  ASSERT_EQ(wiring->authProblem()->phase, servers::MemberAuthPhase::inviteRequired);
  // The same action does different things by phase: here it opens the dialog, while for an
  // unreachable server or a refused terms check it tries again.
  wiring->onAuthProblemAction();  // "Add invite"
  EXPECT_EQ(opened, 1);
}

// The server was reached: the banner says what its terms check answered,
// never that the server could not be reached.
TEST_F(ServerWiringTest, ARefusedTermsCheckSaysWhatFailed) {
  started();
  save(owls);
  const struct {
    servers::TermsRefusal refusal;
    const char* text;
  } cases[] = {
      {servers::TermsRefusal::declined,
       "Accept the terms of use of Night Owls to join it, then retry."},
      {servers::TermsRefusal::unchecked,
       "Could not check the terms of use of Night Owls. Retry in a moment."},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    refusal = c.refusal;
    // Only the first case selects the server. The next one goes through the retry action, which
    // runs the terms check again and gets the new refusal.
    if (first) {
      EXPECT_TRUE(finish(controller().select(owls.id)));
    } else {
      wiring->onAuthProblemAction();  // "Retry"
    }
    first = false;
    // Waits for this case's refusal and not just for any problem, because the one from the
    // previous case may still be showing.
    ASSERT_TRUE(runUntil(
        [&] { return wiring->authProblem() && wiring->authProblem()->terms == c.refusal; }));
    EXPECT_EQ(wiring->authProblem()->message(), c.text);
    EXPECT_EQ(applied(), "quorvanta");
  }
  refusal = servers::TermsRefusal::none;
  wiring->onAuthProblemAction();  // "Retry"
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id; }));
  EXPECT_EQ(wiring->authProblem(), std::nullopt);
}

TEST_F(ServerWiringTest, AnUnreachableServerShowsItsProblemUntilARetrySucceeds) {
  started();
  save(owls);
  expireTokens();
  // Only three failures are scripted, so the retry below can succeed once they are spent.
  for (int i = 0; i < 3; ++i) owls.fake.script("/api/members/refresh", {500, {}, "{}"});
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return wiring->authProblem().has_value(); }, 15000));
  EXPECT_EQ(wiring->authProblem()->phase, servers::MemberAuthPhase::unreachable);
  EXPECT_EQ(applied(), "quorvanta");
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // Searches within the line, so text around the message does not matter. The log must name the
  // server, its origin and the outcome.
  EXPECT_NE(lines.front().find("Joining Night Owls at " + owls.origin() + ": unreachable."),
            std::string::npos)
      << lines.front();

  wiring->onAuthProblemAction();  // "Retry"
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id; }));
  EXPECT_EQ(wiring->authProblem(), std::nullopt);
}

TEST_F(ServerWiringTest, TheSchemeIsRegisteredAndTheLaunchLinkComesFromTheArguments) {
  // Registration runs on the event loop, so the entry is read only after both commands have been
  // started.
  ASSERT_TRUE(runUntil([&] { return runner->runs.size() == 2; }));
  const auto entry = std::filesystem::path(folder.path().toStdString()) / "applications" /
                     servers::kDesktopEntryName;
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The path is quoted because of its space, while %u stays outside the quotes: the desktop entry
  // format does not allow field codes inside a quoted argument.
  EXPECT_NE(text.find("Exec=\"/opt/hush lantern/bin/hushlantern\" %u"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quorvanta-lantern;"), std::string::npos) << text;
  EXPECT_EQ(runner->runs[0].program, "xdg-mime");
  EXPECT_EQ(finish(wiring->links()->initialLink()), owls.link());
}

TEST_F(ServerWiringTest, LinksALaterLaunchHandedOverReachTheLinkStream) {
  std::vector<std::string> links;
  base::Subscription heard =
      wiring->links()->links().subscribe([&](const std::string& l) { links.push_back(l); });
  // The sink is null until the wiring listens, so pushing a link before this point would
  // dereference nothing.
  ASSERT_TRUE(runUntil([&] { return handedLinks != nullptr; }));
  handedLinks->success(engine::EncodableValue(bats.link()));
  // Not text, or longer than any link: never passed on.
  handedLinks->success(engine::EncodableValue(int64_t{7}));
  // 8 characters of scheme plus 2048 make 2056, too long to be passed on.
  handedLinks->success(engine::EncodableValue("https://" + std::string(2048, 'a')));
  // A good link goes last: once it arrives, the two bad events before it have been handled, and
  // the exact comparison shows that they were dropped.
  handedLinks->success(engine::EncodableValue(owls.link()));
  ASSERT_TRUE(runUntil([&] { return links.size() >= 2; }));
  EXPECT_EQ(links, (std::vector<std::string>{bats.link(), owls.link()}));
}

// A name saved with a server replaces the one passed in; without one, the argument comes back
// unchanged. The bats come after the owls to show that "Night Ann" does not stick.
TEST_F(ServerWiringTest, RoomsAreJoinedUnderTheNameChosenForTheirServer) {
  started();
  save(owls, "Night Ann");
  save(bats);
  EXPECT_EQ(wiring->joinName("Ann"), "Ann") << "the built-in server has no name of its own";
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id; }));
  EXPECT_EQ(wiring->joinName("Ann"), "Night Ann");
  EXPECT_TRUE(finish(controller().select(bats.id)));
  ASSERT_TRUE(runUntil([&] { return applied() == bats.id; }));
  EXPECT_EQ(wiring->joinName("Ann"), "Ann");
}

TEST_F(ServerWiringTest, NotificationPreferencesFollowTheOriginServices) {
  v2::testing::FakeV2Port port;
  // Every request gets the same answer, so the test tells the two servers' reads apart by counting
  // them, not by their content.
  port.answer = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return proto::AnyMessage(
        proto::AdminRsp({.rid = 0, .body = proto::ProtoStr::of(R"({"messages":false})")}));
  };
  NotificationWiring notifications{{[&] { return &port; }, nullptr}};
  // Created before started(), so that it sees the first move and loads the preferences from it.
  notifications.createPrefs(wiring.get());
  auto* prefs = notifications.prefs();
  std::vector<notifications::NotificationPrefsPhase> phases;
  auto seen = prefs->changes().subscribe([&] { phases.push_back(prefs->phase()); });
  const auto gets = [&] {
    int n = 0;
    // Counts only preference reads, so other requests on the port do not disturb the numbers.
    for (const auto& r : port.requests) n += r.as<proto::AdminNotifyPrefsGet>() ? 1 : 0;
    return n;
  };

  started();
  ASSERT_TRUE(
      runUntil([&] { return prefs->phase() == notifications::NotificationPrefsPhase::ready; }));
  EXPECT_EQ(gets(), 1);
  EXPECT_FALSE(prefs->prefs().messages);

  // A switch puts the defaults back first, then reads the new server's.
  save(owls);
  // Drops the phases of the first load, so that front() is the first change caused by the switch.
  phases.clear();
  EXPECT_TRUE(finish(controller().select(owls.id)));
  // One read for each server applied so far: the built-in one and the owls.
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id && gets() == 2; }));
  ASSERT_TRUE(
      runUntil([&] { return prefs->phase() == notifications::NotificationPrefsPhase::ready; }));
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), notifications::NotificationPrefsPhase::idle);
  // Done while the port and the wiring are still alive; the port is a local, and the wiring is
  // taken down in TearDown.
  notifications.dispose();
}

TEST_F(ServerWiringTest, HlsDiscoveryFollowsTheOriginServices) {
  // Only the built-in origin serves HLS, so after the switch the test checks the address alone and
  // asks for no catalogue.
  tools::FakeHlsService hls{live.fake};
  hls.setSessions({{"s1", 3}});
  listening::testing::CallLog calls;
  listening::LivePlaybackService service(std::make_unique<listening::testing::StepEngine>(calls),
                                         scheduler);
  shell::ShellState state = shell::ShellState::initial("", "", false);
  ListeningWiring::Context context{scheduler, service};
  context.shown = [] { return true; };
  context.state = [&]() -> const shell::ShellState& { return state; };
  context.setState = [&](shell::ShellState next) { state = std::move(next); };
  // Asked for again on each call, so a switch of servers is followed and no old credentials are
  // kept.
  context.credentials = [this] { return wiring->credentials(); };
  ListeningWiring listening(std::move(context));
  // As the root follows them.
  base::Subscription moving = wiring->originServicesMoved().subscribe(
      [&](const servers::ServerEntry& entry) { listening.onOriginMoved(entry); });
  // Both subscriptions are declared after the listening wiring they refer to, so they are
  // destroyed before it.
  base::Subscription stopping =
      wiring->originServicesStopped().subscribe([&] { listening.onOriginStopped(); });
  // There is no discovery until the first move names an origin.
  EXPECT_EQ(listening.discovery(), nullptr);

  started();
  ASSERT_NE(listening.discovery(), nullptr);
  EXPECT_EQ(listening.discovery()->liveUrlOf("s1").toString().toStdString(),
            live.origin() + "/streams/s1/live.m3u8");
  // The catalogue answers with the applied server's member token.
  EXPECT_EQ(testing::awaitTask(listening.discovery()->latestSessionId()),
            std::optional<std::string>("s1"));
  ASSERT_FALSE(hls.log().empty());
  EXPECT_TRUE(hls.log().back().authorization.startsWith("Bearer "));
  // "Bearer " is 7 characters long, so a longer header proves that the token after it is not
  // empty.
  EXPECT_GT(hls.log().back().authorization.size(), 7);

  // Another server: discovery on its origin.
  save(owls);
  EXPECT_TRUE(finish(controller().select(owls.id)));
  ASSERT_TRUE(runUntil([&] { return applied() == owls.id; }));
  ASSERT_NE(listening.discovery(), nullptr);
  EXPECT_EQ(listening.discovery()->liveUrlOf("s1").toString().toStdString(),
            owls.origin() + "/streams/s1/live.m3u8");
  listening.dispose();
}

}  // namespace
}  // namespace qv::app
