// The safety requests, the abuse-report outbox and the block list over a
// real connection to the fake community server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature_clients/testing/e2e_fixture.h"
#include "proto_v2/families/safety.h"
#include "safety/block_service.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"

namespace qv::v2 {
namespace {

using nlohmann::json;
using testing::finish;

// Checks the safety features from both ends: what the client objects return and what the fake
// community has recorded. The community's request counters and scripted failures last for a whole
// test, so counts and indexes asserted late add up everything before them. Failures are queued
// with failNext ahead of the requests that are to meet them. The outbox and the block list work
// over the fixture's api, store and current server id, and each is disposed at the end of its test
// while these still exist.
ReportDraft draft(std::string user, std::string details = "") {
  return ReportDraft{.reportedUserId = std::move(user),
                     .sessionId = "room-1",
                     .reason = ReportReason::harassment,
                     .details = std::move(details)};
}

struct SafetyE2eTest : testing::E2eTest {
  void SetUp() override {
    testing::E2eTest::SetUp();
    tools::installSafetyCommunity(server, community);
  }

  testing::SafetyFakeCommunity community;
  // The connection is looked up for each request, so the api can be built before SetUp has run.
  V2SafetyApi api{[this]() -> V2Port* { return connection.get(); }, {}};
  testing::MemoryStore store;
  // The services read this through a lambda, so they see its value at the time they ask.
  std::optional<std::string> currentServer = "srv-a";
};

TEST_F(SafetyE2eTest, TermsOverTheWire) {
  // This refusal keeps its wire code 4409, while the rate limit below, 4429 on the wire, is
  // reported as 429.
  const auto refused = finish(api.acceptTerms("2023-01-01")).errorAs<SafetyApiException>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 4409);
  EXPECT_EQ(refused->error(), "terms_version_mismatch");
  const auto before = finish(api.memberMe());
  ASSERT_TRUE(before.value);
  EXPECT_FALSE(before.value->accepted());

  ASSERT_TRUE(finish(api.acceptTerms("2024-01-01")).value);
  const auto after = finish(api.memberMe());
  ASSERT_TRUE(after.value);
  EXPECT_EQ(after.value->termsVersion, "2024-01-01");
  EXPECT_TRUE(after.value->accepted());

  community.failNext("safety.getMe", 4429, "rate_limited", 45000);
  const auto limited = finish(api.memberMe()).errorAs<SafetyApiException>();
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status(), 429);
  EXPECT_EQ(limited->retryAfter(), base::Millis(45000));
  // Two answered reads and the limited one make 3; a retry by the client would have made it 4.
  EXPECT_EQ(community.count("safety.getMe"), 3);  // a wait over 30 s is not taken
}

TEST_F(SafetyE2eTest, ReportsThroughTheOutbox) {
  // The order matters for destruction: the outbox goes first, then the sealer it uses, then the
  // secret that the sealer's callbacks refer to.
  std::optional<std::string> secret;
  std::unique_ptr<AesGcmReportSealer> sealer;
  std::unique_ptr<ReportService> outbox;
  // A start of the application over the same stores.
  auto restart = [&] {
    // The old outbox was built on the old sealer, so it has to end before that sealer is replaced.
    if (outbox) outbox->dispose();
    outbox.reset();
    sealer = std::make_unique<AesGcmReportSealer>(
        [&]() -> QCoro::Task<std::optional<std::string>> {
          // Returning the captured variable itself could move the key out of it, and the next
          // restart would find none.
          std::optional<std::string> copy = secret;
          co_return copy;
        },
        [&](std::string key) -> QCoro::Task<> {
          secret = std::move(key);
          co_return;
        });
    outbox = std::make_unique<ReportService>(
        api, store, *sealer, [this] { return currentServer; }, scheduler, clock);
    ASSERT_TRUE(finish(outbox->load()).value);
  };
  restart();

  // Delivered at once.
  auto sent = finish(outbox->submit(draft("troll-1", "first")));
  ASSERT_TRUE(sent.value);
  EXPECT_EQ(sent.value->status, ReportStatus::sent);
  ASSERT_EQ(community.reports.size(), 1u);

  // Refused by key, never stored.
  auto self = finish(outbox->submit(draft("me")));
  ASSERT_TRUE(self.value);
  EXPECT_EQ(self.value->status, ReportStatus::rejected);
  EXPECT_EQ(self.value->message(), "You cannot report yourself.");

  // A server that is down keeps the report, sealed, across a restart.
  community.failNext("safety.report", 4503, "unavailable");
  auto queued = finish(outbox->submit(draft("troll-2", "  private words ")));
  ASSERT_TRUE(queued.value);
  EXPECT_EQ(queued.value->status, ReportStatus::queued);
  const std::string stored = store.values[std::string(ReportService::kStoreKey)];
  EXPECT_EQ(stored.find("private words"), std::string::npos);
  // The private part is there, but only in its sealed form.
  EXPECT_NE(json::parse(stored)["servers"]["srv-a"][0].value("sealed", ""), "");

  restart();
  // The outbox is a new object, so this report can only have come from the store.
  EXPECT_EQ(outbox->pendingCount(), 1u);
  const auto delivered = finish(outbox->retryPending());
  ASSERT_TRUE(delivered.value);
  EXPECT_EQ(*delivered.value, 1);
  ASSERT_EQ(community.reports.size(), 2u);
  // The white space typed around the words is not sent.
  EXPECT_EQ(community.reports[1].details->toString(), "private words");
  EXPECT_EQ(store.values.count(std::string(ReportService::kStoreKey)), 0u);

  // Five refusals make a dead letter.
  for (int i = 0; i < ReportService::kDeadAtRefusal; ++i) {
    community.failNext("safety.report", 4403, "banned");
  }
  ASSERT_EQ(finish(outbox->submit(draft("troll-3"))).value->status, ReportStatus::queued);
  // Starts at 1 because the submission was already the first refusal.
  for (int i = 1; i < ReportService::kDeadAtRefusal; ++i) {
    ASSERT_EQ(*finish(outbox->retryPending()).value, 0);
  }
  ASSERT_EQ(outbox->deadLetters().size(), 1u);
  EXPECT_EQ(outbox->deadLetters()[0].status, 403);
  EXPECT_EQ(outbox->deadLetters()[0].reason, "banned");
  EXPECT_EQ(outbox->pendingCount(), 0u);
  // The first delivery, the self-report, the 4503, its retry and five refusals: 1 + 1 + 1 + 1 + 5
  // = 9.
  EXPECT_EQ(community.count("safety.report"), 9);
  outbox->dispose();
}

TEST_F(SafetyE2eTest, BlockListOverTheWire) {
  BlockService blocks(
      api, store, [this] { return currentServer; }, scheduler, clock);
  // Passes block updates from the connection to the list; the update sent further down arrives
  // this way.
  auto follow = followBlockUpdates(*connection, blocks);
  ASSERT_TRUE(finish(blocks.load()).value);

  const auto blocked = finish(blocks.block("troll-1", "Troll", true));
  ASSERT_TRUE(blocked.value);
  EXPECT_EQ(*blocked.value, BlockResult::blocked);
  EXPECT_EQ(community.blocks, (std::vector<std::string>{"troll-1"}));
  EXPECT_TRUE(blocks.people()[0].synced);

  const auto self = finish(blocks.block("me", "", true));
  // A refused block is not kept, unlike the one below that merely went unacknowledged.
  EXPECT_EQ(*self.value, BlockResult::failed);
  EXPECT_FALSE(blocks.isBlocked("me"));

  // Not acknowledged: kept here, and it survives the server's own list.
  community.failNext("safety.setBlock", 4503, "unavailable");
  const auto local = finish(blocks.block("troll-2", "", true));
  EXPECT_EQ(*local.value, BlockResult::blockedLocally);
  // Brings the community's own list in line with the update sent next, which names troll-1 and
  // troll-3 but not troll-2.
  community.blocks.push_back("troll-3");
  proto::SafetyBlockUpdate update;
  update.blocked.push_back(proto::ProtoStr::of("troll-1"));
  update.blocked.push_back(proto::ProtoStr::of("troll-3"));
  session().send(update);
  // The merge pushes what the server lacks.
  ASSERT_TRUE(eventually([&] { return community.blocks.size() == 3; }));
  // troll-2 comes last because the server got it only through the merge.
  EXPECT_EQ(community.blocks, (std::vector<std::string>{"troll-1", "troll-3", "troll-2"}));
  EXPECT_EQ(blocks.ids(), (std::vector<std::string>{"troll-1", "troll-2", "troll-3"}));
  // Waited for separately: the server holds the block before the client has seen the answer that
  // marks it as synced.
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : blocks.people()) {
      if (!p.synced) return false;
    }
    return true;
  }));

  ASSERT_TRUE(*finish(blocks.unblock("troll-1")).value);
  EXPECT_EQ(community.blocks, (std::vector<std::string>{"troll-3", "troll-2"}));
  blocks.dispose();
}

}  // namespace
}  // namespace qv::v2
