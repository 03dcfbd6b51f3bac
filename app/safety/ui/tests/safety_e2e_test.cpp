// The safety menu and the report dialog against the fake community server
// (safety requests) and the fake origin ("/api/reports") on loopback.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include <memory>
#include <optional>
#include <string>

#include "base/detached_task.h"
#include "fake_origin/fake_origin.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "net/testing/fake_credentials.h"
#include "safety/block_service.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "safety/safety_services.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"
#include "safety/ui/safety_menu.h"
#include "safety/ui/testing/outbox_rig.h"
#include "safety/ui/testing/safety_page.h"
#include "safety/ui/testing/screen_rig.h"
#include "social/conversation_reporting_safety_api.h"

namespace qv::safety_ui {
namespace {

// Connects the real report and block services to two servers: safety requests go over the
// fixture's connection, and reports about a conversation go over HTTP to the fake origin. The page
// shows the real menu and dialogs, so a test clicks its way through and then looks at what the
// servers received.
struct SafetyOverTheWire : v2::testing::E2eTest {
  void SetUp() override {
    // Runs first, as the lines below use the server it sets up.
    E2eTest::SetUp();
    sessionTokens = v2::testing::ScopedSessionTokens::install();
    tools::installSafetyCommunity(server, community);
    ASSERT_TRUE(origin.start());
    // The submitter asks for this through a callback, so it can be filled in after the submitter
    // was built, once the origin is running.
    chatOrigin = origin.httpUrl("/");
    v2::testing::finish(reports.load());
    v2::testing::finish(blocks.load());
    services.reports = &reports;
    services.blocks = &blocks;
    services.sessionId = [] { return std::optional<std::string>("room-1"); };
    services.isSelf = [](const std::string& id) { return id == "me"; };
    screen = std::make_unique<testing::SafetyPage>(&services);
    testing::settle();
  }
  // The services are disposed while the connection and the session tokens they work with still
  // exist; the base class comes last.
  void TearDown() override {
    reports.dispose();
    blocks.dispose();
    v2::testing::ScopedSessionTokens::uninstall();
    E2eTest::TearDown();
  }
  // Presses a button by its id and lets the page react. The ASSERT ends only this helper, not the
  // test that called it.
  void click(const char* id) {
    auto* button = testing::byId<QPushButton>(&screen->window, QString::fromUtf8(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
    testing::settle();
  }
  // Takes one report through the whole dialog, from opening it to closing the result. The reason
  // is given by its position in the list, so the numbers in the test depend on the order the
  // dialog shows.
  void report(SafetyTarget target, int reasonIndex) {
    // Detached, because the clicks below have to happen while the dialog is open.
    base::runDetached(runSafetyAction(screen->page, std::move(target), "report"), "test");
    testing::settle();
    auto* reason = testing::byId<QComboBox>(&screen->window, QStringLiteral("report-reason"));
    ASSERT_NE(reason, nullptr);
    reason->setCurrentIndex(reasonIndex);
    click("report-send");
    // The answer comes over a real socket, so a single settle() may be too early for it.
    ASSERT_TRUE(eventually([&] {
      return testing::byId(&screen->window, QStringLiteral("report-result-dialog")) != nullptr;
    }));
    click("report-done");
  }

  std::shared_ptr<v2::testing::ScopedSessionTokens> sessionTokens;
  v2::testing::SafetyFakeCommunity community;
  tools::FakeOrigin origin;
  std::optional<QUrl> chatOrigin;
  // Looks the connection up on each call, since the api is built with the fixture, before SetUp()
  // has run.
  v2::V2SafetyApi api{[this]() -> v2::V2Port* { return connection.get(); }, {}};
  std::shared_ptr<app::testing::FakeCredentials> memberCredentials =
      std::make_shared<app::testing::FakeCredentials>();
  // Keeps to the order of dependence: the api above, then this, then the report service that is
  // handed it. Moving one of them up would pass on an object that is not built yet.
  app::ConversationReportingSafetyApi submitter{api, [this] { return chatOrigin; },
                                                memberCredentials};
  testing::MemorySealer sealing;
  v2::testing::MemoryStore store;
  v2::ReportService reports{submitter,      store,
                            sealing.sealer, [] { return std::optional<std::string>("srv-a"); },
                            scheduler,      clock};
  v2::BlockService blocks{api, store, [] { return std::optional<std::string>("srv-a"); }, scheduler,
                          clock};
  safety::SafetyServices services;
  // Declared last and so destroyed first, as the page was given a pointer to the services.
  std::unique_ptr<testing::SafetyPage> screen;
};

TEST_F(SafetyOverTheWire, ReportsAndABlockReachTheServer) {
  SafetyTarget line;
  line.userId = "troll-1";
  line.displayName = "Troll";
  line.kind = v2::ReportKind::chat;
  line.messageId = "m-7";
  report(line, 0);  // harassment, over the safety requests
  ASSERT_EQ(community.reports.size(), 1u);
  EXPECT_EQ(community.reports[0].reason, proto::ReportReason::harassment);
  EXPECT_EQ(community.reports[0].messageId->toString(), "m-7");

  // Copied from the first target, so it differs in the kind, the conversation and the session.
  // These turn it into a report about a conversation, which takes the other route.
  SafetyTarget member = line;
  member.kind = v2::ReportKind::participant;
  member.conversationId = "c-1";
  member.sessionId = "conv:c-1";
  report(member, 6);  // spam, about a conversation: over HTTP
  ASSERT_EQ(origin.reports().size(), 1u);
  // The origin keeps the body as sent, so the check is for the exact JSON text, without spaces
  // after the colons.
  EXPECT_NE(origin.reports()[0].indexOf("\"reason\":\"spam\""), -1);
  EXPECT_NE(origin.reports()[0].indexOf("\"conversationId\":\"c-1\""), -1);

  base::runDetached(runSafetyAction(screen->page, line, "block"), "test");
  testing::settle();
  click("block-confirm");
  ASSERT_TRUE(eventually([&] { return !community.blocks.empty(); }));
  EXPECT_EQ(community.blocks, std::vector<std::string>{"troll-1"});
  // The server's list was checked above; this is the local one, which has to agree.
  EXPECT_TRUE(blocks.isBlocked("troll-1"));
}

}  // namespace
}  // namespace qv::safety_ui
