// The local test-server offer against the fake origin, the URL scheme's
// desktop entry and the launch link.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/qt_scheduler.h"
#include "base/testing/temp_home.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_server_routes.h"
#include "net/pinned_hosts.h"
#include "servers/app_links_source.h"
#include "servers/local_discovery.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "servers/testing/server_fakes.h"
#include "servers/url_scheme_registration.h"
#include "v2_client/tokenless_session.h"

namespace qv::servers {
namespace {

// Runs discovery against an HTTP origin on this machine, with the offer file in a temporary home
// and the stores in memory. Members are built in the order they stand: the controller takes the
// clock and the pins, and discovery takes the controller, so those must stay above their users.
struct LocalOffer : ::testing::Test {
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // origin.
    ASSERT_TRUE(origin.start());
    // The reported name differs from the file's "Dev box", so a test can tell which of the two was
    // used.
    routes.addInvite({"inv-1", "dev-1", "Dev Box (reported)"});
    std::filesystem::create_directories(home.data() / "Quorvanta");
  }
  void writeOffer(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // check reads it. Opening it truncates the earlier offer.
    std::ofstream(home.data() / "Quorvanta" / "local-server.json") << text;
  }
  // Uses the port the origin really got, so it works only after SetUp. The first element belongs
  // to another app and has to be skipped; the defaults match the invite added in SetUp, and
  // another code is refused.
  std::string offer(const std::string& serverId = "dev-1", const std::string& code = "inv-1") {
    return R"({"version":1,"origin":"http://localhost:)" + std::to_string(origin.httpPort()) +
           R"(","servers":[{"app":"studio","serverId":"x-1","name":"X","inviteCode":"x-11"},)" +
           R"({"serverId":")" + serverId + R"(","name":"Dev box","inviteCode":")" + code +
           R"("}]})";
  }
  std::optional<std::string> check(bool select = true) {
    return testing::finish(discovery->check(select));
  }

  TempHome home;
  base::QtScheduler scheduler;
  base::RealClock clock;
  v2::ScopedTokenlessSession session{clock, scheduler};
  tools::FakeOrigin origin;
  tools::FakeServerRoutes routes{origin};
  app::PinnedHosts pins;
  std::shared_ptr<ServerController> controller = std::make_shared<ServerController>(
      std::make_shared<ServerListStore>(
          std::make_shared<testing::MemoryPlainStore>(),
          std::make_shared<testing::MemorySecretStore>(), clock,
          standardDefaultServerNamed(ServerOrigin("https", "live.test"))),
      std::make_shared<IoInviteApi>("live.test"), clock, ServerOrigin("https", "live.test"), &pins);
  std::shared_ptr<LocalDiscovery> discovery =
      std::make_shared<LocalDiscovery>(controller, "client_ab12cd34", [] { return ""; });
};

TEST_F(LocalOffer, AddsTheOfferedServerOnce) {
  // Neither a missing file nor a refused invite uses up the offer; the same discovery object must
  // still accept it on the third check.
  EXPECT_EQ(check(), std::nullopt);  // no file yet
  writeOffer(offer("dev-1", "nope-1"));
  EXPECT_EQ(check(), std::nullopt);  // the invite is refused: tried again next time
  writeOffer(offer());
  EXPECT_EQ(check(), "Dev Box (reported)");
  const auto entry = controller->byId("local-dev-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->resolvedServerId, "dev-1");
  EXPECT_EQ(controller->selectedId(), "local-dev-1");
  EXPECT_EQ(routes.lastBody()["displayName"], "");
  // The file is still there, but the server has been added: the count of one shows that no second
  // redemption took place.
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(routes.redemptions(), 1);

  // Removing the server does not bring the offer back.
  testing::finish(controller->remove("local-dev-1"));
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(routes.redemptions(), 1);
}

TEST_F(LocalOffer, IgnoresOversizedFilesAndOverlappingChecks) {
  std::string text = offer();
  // Pads to 16385 bytes, one over the limit. Trailing spaces are valid JSON, so only the size can
  // cause the refusal.
  text += std::string(16385 - text.size(), ' ');
  writeOffer(text);
  EXPECT_EQ(check(), std::nullopt);
  writeOffer(offer());
  // The event loop does not run between the two starts, so the first check is still waiting when
  // the second begins.
  auto first = testing::start(discovery->check(false));
  auto second = testing::start(discovery->check(false));
  // The overlapping check ends at once with none; it neither queues nor joins the first.
  EXPECT_TRUE(second->done);
  EXPECT_EQ(second->get(), std::nullopt);
  ASSERT_TRUE(testing::runUntil([&] { return first->done; }));
  EXPECT_EQ(first->get(), "Dev Box (reported)");
  EXPECT_EQ(controller->selectedId(), "quorvanta");  // not selected when asked not to
}

// Two layers of escaping apply in a desktop entry. Inside the quoted argument a quote, backtick,
// dollar or backslash gets a backslash; then the string value doubles each backslash. So a quote
// becomes \\" and one backslash becomes four. A percent sign is doubled because it starts a field
// code, and a path with a line break has no result.
TEST(SchemeRegistration, DesktopEntryQuoting) {
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  };
  const Case cases[] = {
      {"/opt/hushlantern/hushlantern", R"("/opt/hushlantern/hushlantern")"},
      {"/opt/My Apps/hush", R"("/opt/My Apps/hush")"},
      {R"(/opt/a"b/$x`y)", R"("/opt/a\\"b/\\$x\\`y")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%/hush", R"("/opt/100%%/hush")"},
      {"/opt/new\nline", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktopExecArgument(c.path), c.exec);
  }
}

TEST(SchemeRegistration, WritesTheEntryAndMakesItTheDefault) {
  TempHome home;
  auto runner = std::make_shared<testing::FakeProcessRunner>();
  // Captured by reference in the log callback, so it must outlive the registration.
  std::vector<std::string> lines;
  SchemeRegistration r{"/opt/hush lantern/hushlantern", std::nullopt, runner,
                       [&](const std::string& line) { lines.push_back(line); }};
  testing::finish(registerUrlScheme(r));
  const auto folder = home.data() / "applications";
  std::ifstream in(folder / kDesktopEntryName);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The path is quoted because of its space; %u, the field code for one URL, must stay outside the
  // quotes to be expanded.
  EXPECT_NE(text.find("Exec=\"/opt/hush lantern/hushlantern\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quorvanta-lantern;\n"), std::string::npos);
  ASSERT_EQ(runner->runs.size(), 2u);
  EXPECT_EQ(runner->runs[0].program, "xdg-mime");
  EXPECT_EQ(runner->runs[0].arguments,
            (std::vector<std::string>{"default", kDesktopEntryName,
                                      "x-scheme-handler/quorvanta-lantern"}));
  EXPECT_EQ(runner->runs[1].program, "update-desktop-database");
  EXPECT_EQ(runner->runs[1].arguments, std::vector<std::string>{folder.string()});
  EXPECT_TRUE(lines.empty());

  // The recorded runs are cleared so that the count below covers the second registration alone.
  runner->runs.clear();
  runner->missing.insert("xdg-mime");
  testing::finish(registerUrlScheme(r));
  // The one run is the failed xdg-mime attempt, which the fake records as well.
  EXPECT_EQ(runner->runs.size(), 1u);  // the rest is skipped
  EXPECT_EQ(lines,
            std::vector<std::string>{
                "[quorvanta] could not register quorvanta-lantern:// (xdg-mime: not found)"});
}

// Uses the real process runner, so the machine needs xdg-mime installed.
TEST(SchemeRegistration, TheDesktopToolsKnowTheHandler) {
  TempHome home;
  std::vector<std::string> lines;
  SchemeRegistration r{"/opt/hushlantern/hushlantern", std::nullopt, systemProcessRunner(),
                       [&](const std::string& line) { lines.push_back(line); }};
  testing::finish(registerUrlScheme(r));
  // The message is evaluated only when the expectation fails, and then the list has a first line.
  EXPECT_TRUE(lines.empty()) << lines.front();
  // The tools run detached: the answer comes once xdg-mime is done.
  std::string answer;
  // Asks again each round and keeps the last answer for the failure message. A single query may
  // block for up to 30 s, and the 20 s limit is tested only between rounds.
  EXPECT_TRUE(testing::runUntil([&] {
    QProcess query;
    query.start("xdg-mime", {"query", "default", "x-scheme-handler/quorvanta-lantern"});
    if (!query.waitForFinished(30000)) return false;
    answer = query.readAllStandardOutput().trimmed().toStdString();
    return answer == kDesktopEntryName;
  })) << answer;
}

// Arguments that are no links are passed over, and of several links the first one wins.
TEST(LaunchLinks, TheFirstLinkAmongTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--background"}, std::nullopt},
      {{"--background", "quorvanta-lantern://join?host=a.test&server=srv-1&invite=code-1"},
       "quorvanta-lantern://join?host=a.test&server=srv-1&invite=code-1"},
      {{"notes.txt", "https://a.test/i/code-1", "https://b.test/i/code-2"},
       "https://a.test/i/code-1"},
      {{"mailto:x@y.test"}, std::nullopt},
  };
  for (const auto& c : cases) {
    AppLinksSource source(c.arguments);
    EXPECT_EQ(testing::finish(source.initialLink()), c.link);
  }
  AppLinksSource source({});
  std::vector<std::string> seen;
  auto sub = source.links().subscribe([&](const std::string& l) { seen.push_back(l); });
  // A link delivered later reaches the subscribers, separately from the initial link taken out of
  // the arguments.
  source.deliver("https://a.test/i/code-9");
  EXPECT_EQ(seen, std::vector<std::string>{"https://a.test/i/code-9"});
}

}  // namespace
}  // namespace qv::servers
