// Conversation reports over HTTP against the fake origin; others over the
// safety requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "fake_origin/fake_origin.h"
#include "net/testing/fake_credentials.h"
#include "safety/safety_api.h"
#include "safety/safety_api_exception.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"
#include "social/conversation_reporting_safety_api.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::app {
namespace {

using tools::FakeHttpRequest;
using tools::FakeResponse;
using v2::ReportDraft;
using v2::ReportReceipt;
using v2::SafetyApiException;

// One api is wired to both routes, the fake HTTP origin and the safety requests on the fake port,
// so a test tells which route a report took by whether received or port.requests grew.
struct ConversationReportTest : ::testing::Test {
  void SetUp() override {
    tokens = v2::testing::ScopedSessionTokens::install();
    ASSERT_TRUE(origin.start());
    chat = origin.httpUrl("/chat/ignored");
    port.answer = community.handler();
    // Scripted replies are used up from the front, one per request. With none left the handler
    // answers with a plain receipt that has an id but no delivery field.
    origin.setHandler("/api/reports", [this](const FakeHttpRequest& r) {
      received.push_back(r);
      if (replies.empty()) return FakeResponse::json(200, R"({"report":{"id":"h1"}})");
      FakeResponse next = replies.front();
      replies.erase(replies.begin());
      return next;
    });
  }

  // Starts the report and turns its outcome into a value: a receipt, or the SafetyApiException it
  // threw, so tests can inspect both alike. Another exception type escapes and fails the test.
  std::variant<ReportReceipt, SafetyApiException> submit(ReportDraft draft) {
    auto r = v2::testing::start(api.submitReport(std::move(draft)));
    QEventLoop loop;
    QTimer poll;
    // The request needs a running Qt event loop to progress, so a 5 ms timer looks for the result
    // and leaves the loop once it is there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (r->done) loop.quit();
    });
    poll.start(5);
    // Bounds the wait at ten seconds, so a reply that never comes shows up as a failed expectation
    // and not as a hanging test.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A report that fails before any network traffic is already done here and must not wait in the
    // loop.
    if (!r->done) loop.exec();
    EXPECT_TRUE(r->done);
    try {
      return r->get();
    } catch (const SafetyApiException& e) {
      return e;
    }
  }

  void TearDown() override { v2::testing::ScopedSessionTokens::uninstall(); }

  std::shared_ptr<v2::testing::ScopedSessionTokens> tokens;
  tools::FakeOrigin origin;
  std::vector<FakeHttpRequest> received;
  std::vector<FakeResponse> replies;
  v2::testing::SafetyFakeCommunity community;
  v2::testing::FakeV2Port port;
  v2::V2SafetyApi safety{[this] { return &port; }, {}};
  std::shared_ptr<testing::FakeCredentials> credentials =
      std::make_shared<testing::FakeCredentials>();
  // Read through the lambda given to the api at the time of a report, which lets a test take the
  // server away halfway by resetting it.
  std::optional<QUrl> chat;
  // Declared last because it is built from safety and credentials, and members are constructed in
  // the order of their declaration.
  ConversationReportingSafetyApi api{safety, [this] { return chat; }, credentials};
};

// The padded details and the reported name are there to be changed or dropped on the way: the body
// sent holds the trimmed words and no name.
ReportDraft conversationReport() {
  return ReportDraft{.reportedUserId = "u",
                     .conversationId = "c1",
                     .sessionId = "s",
                     .messageId = "m1",
                     .details = "  words  ",
                     .reportedName = "Never sent"};
}

TEST_F(ConversationReportTest, ConversationReportsGoOverHttpWithTheRequestForm) {
  auto out = submit(conversationReport());
  if (auto* e = std::get_if<SafetyApiException>(&out)) ADD_FAILURE() << e->toString();
  ASSERT_TRUE(std::holds_alternative<ReportReceipt>(out));
  EXPECT_EQ(std::get<ReportReceipt>(out).id, "h1");
  // The default reply names no delivery, and such a report counts as pending.
  EXPECT_TRUE(std::get<ReportReceipt>(out).pending);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].header("authorization"), "Bearer old");
  EXPECT_EQ(received[0].header("x-app-session-token"), "session-1");
  // Compared as text, so the order of the keys matters too. Kind and reason are in the body
  // although the draft sets neither.
  EXPECT_EQ(received[0].body.toStdString(),
            R"({"reportedUserId":"u","sessionId":"s","kind":"participant","messageId":"m1",)"
            R"("conversationId":"c1","reason":"other","details":"words"})");
  EXPECT_TRUE(port.requests.empty());

  // Without a conversation the safety requests carry it.
  ReportDraft room = conversationReport();
  // Only the conversation id differs from the first draft, so it alone decides the route: the port
  // gets its first request and the origin's count stays at one.
  room.conversationId.reset();
  EXPECT_TRUE(std::holds_alternative<ReportReceipt>(submit(room)));
  EXPECT_EQ(port.requests.size(), 1u);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(ConversationReportTest, RepliesBecomeReceiptsOrErrors) {
  // For a receipt only id, duplicate and pending are compared; for an error only status and key.
  struct Case {
    const char* name;
    FakeResponse reply;
    std::optional<std::string> id;
    bool duplicate;
    bool pending;
    int status;  // -1: a receipt
    const char* key;
  };
  // A numeric id such as 7 is left out of the receipt without making it invalid. A refusal whose
  // body has no key becomes "error", and a 200 without a report is still an error that keeps its
  // status 200.
  const std::vector<Case> cases = {
      {"sent", FakeResponse::json(201, R"({"report":{"id":"a","delivery":"sent"}})"), "a", false,
       false, -1, ""},
      {"duplicate",
       FakeResponse::json(200, R"({"duplicate":true,"report":{"id":7,"delivery":"queued"}})"),
       {},
       true,
       true,
       -1,
       ""},
      {"refused with a key",
       FakeResponse::json(400, R"({"error":"cannot_report_self"})"),
       {},
       false,
       false,
       400,
       "cannot_report_self"},
      {"refused without one", FakeResponse::json(503, "down"), {}, false, false, 503, "error"},
      {"no report",
       FakeResponse::json(200, R"({"ok":true})"),
       {},
       false,
       false,
       200,
       "invalid_response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies = {c.reply};
    auto out = submit(conversationReport());
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<ReportReceipt>(out));
      const auto& r = std::get<ReportReceipt>(out);
      EXPECT_EQ(r.id, c.id);
      EXPECT_EQ(r.duplicate, c.duplicate);
      EXPECT_EQ(r.pending, c.pending);
    } else {
      ASSERT_TRUE(std::holds_alternative<SafetyApiException>(out));
      EXPECT_EQ(std::get<SafetyApiException>(out).status(), c.status);
      EXPECT_EQ(std::get<SafetyApiException>(out).error(), c.key);
    }
  }

  // Without a token the report fails with status 0, which is no HTTP status, and the key
  // "unreachable".
  credentials->token.clear();  // no member token yet: tried again later
  auto noToken = submit(conversationReport());
  ASSERT_TRUE(std::holds_alternative<SafetyApiException>(noToken));
  EXPECT_EQ(std::get<SafetyApiException>(noToken).toString(), "SafetyApiException(0, unreachable)");
  // The token is still empty here, yet the error is "no_server": the missing server is noticed
  // before the missing token.
  chat.reset();
  auto noServer = submit(conversationReport());
  ASSERT_TRUE(std::holds_alternative<SafetyApiException>(noServer));
  EXPECT_EQ(std::get<SafetyApiException>(noServer).error(), "no_server");
}

}  // namespace
}  // namespace qv::app
