// The abuse-report outbox on virtual time, delivering through the safety
// requests to the fake community.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "proto_v2/families/safety.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/safety_api.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::start;

// Runs the outbox in a small model of one installation whose stores, secret and fake community
// outlive a single service object. A submission passes through the safety api to a port, which
// either answers from the community or reports a lost connection. What cannot be delivered stays
// in the store, and retry rounds, called directly or started by the virtual clock, try it again
// until it is delivered or becomes a dead letter. The tests compare three views of this: the
// service's lists, the stored JSON and what the community received.
const std::string kQueue(ReportService::kStoreKey);
// Where the older layout is kept; a load moves its reports to kQueue.
const std::string kOldQueue(ReportService::kOldStoreKey);

// Two calls with the same arguments describe the same report, so tests vary the user or the
// details to get separate ones.
ReportDraft draft(std::string user = "troll-1", std::string details = "") {
  return ReportDraft{.reportedUserId = std::move(user),
                     .sessionId = "room-1",
                     .reason = ReportReason::harassment,
                     .details = std::move(details)};
}

// One installation: plain store, secret key, connection and outbox.
struct Outbox {
  Outbox() {
    // Captures this, so an Outbox must stay where it was built.
    port.answer = [this](const proto::AnyMessage& request) -> V2Outcome {
      // The request ends here without the community seeing it; it shows in port.requests only.
      if (!reachable) return V2RequestError::connectionLost();
      return community.answer(request);
    };
    restart();
  }

  // A new start of the application: a new sealer and outbox over the same
  // stores.
  void restart() {
    // The old service uses the old sealer, so it ends before the sealer is replaced.
    if (service) service->dispose();
    service.reset();
    sealer = std::make_unique<AesGcmReportSealer>(
        [this]() -> QCoro::Task<std::optional<std::string>> {
          // A copy, because co_return may move from what it names and the secret has to last for
          // the next start.
          std::optional<std::string> copy = secret;
          co_return copy;
        },
        [this](std::string key) -> QCoro::Task<> {
          secret = std::move(key);
          co_return;
        });
    // Loading is left to the tests, so that they can fill or break the store first.
    service = std::make_unique<ReportService>(
        api, store, *sealer, [this] { return server; }, sched, sched.clock());
    // The counter is not reset, so it runs on across restarts; tests compare it with an earlier
    // value.
    changes = service->changes().subscribe([this] { ++changed; });
  }

  ReportOutcome submit(ReportDraft d) {
    auto r = start(service->submit(std::move(d)));
    // Runs what is due now without moving the clock, so the periodic retry cannot step in.
    sched.advance(0ms);
    EXPECT_TRUE(r->done);
    return r->get();
  }
  template <class T>
  T run(QCoro::Task<T> task) {
    auto r = start(std::move(task));
    sched.advance(0ms);
    EXPECT_TRUE(r->done);
    return r->get();
  }
  void load() { run(testing::asUnit(service->load())); }
  // Null when the key is absent, which is also the state after the last report has gone.
  json stored() const {
    auto it = store.values.find(kQueue);
    return it == store.values.end() ? json() : json::parse(it->second);
  }
  int reportsTried() const { return community.count("safety.report"); }

  base::VirtualScheduler sched;
  testing::MemoryStore store;
  std::optional<std::string> secret;
  std::unique_ptr<AesGcmReportSealer> sealer;
  testing::SafetyFakeCommunity community;
  testing::FakeV2Port port;
  // Read at each request, so a test can cut or restore the connection between two calls.
  bool reachable = true;
  V2SafetyApi api{[this] { return &port; }, {}};
  // Also read when needed: assigning it switches servers, and nullopt means that none is selected.
  std::optional<std::string> server = "srv-a";
  // Declared after everything it is built on and so destroyed before it; the subscription below
  // goes even earlier.
  std::unique_ptr<ReportService> service;
  base::Subscription changes;
  int changed = 0;
};

TEST(ReportOutbox, SubmissionOutcomes) {
  struct Case {
    const char* name;
    std::function<void(Outbox&)> setup;
    ReportDraft draft;
    ReportStatus status;
    std::string message;
    // Whether the report is in the outbox and in the store afterwards.
    bool stored;
  };
  const std::string queuedDefault =
      "Report saved on this device and queued. It will be sent as soon as a server can be "
      "reached.";
  auto scriptReply = [](bool duplicate, proto::Delivery delivery) {
    // Captures by value, since the returned function runs after the arguments of scriptReply are
    // gone.
    return [=](Outbox& o) {
      proto::SafetyReportRsp rsp;
      rsp.id = proto::ProtoStr::of("r9");
      // This member tells the client that the report was already known, whatever the delivery
      // says.
      rsp.value4 = duplicate;
      rsp.delivery = delivery;
      o.community.script("safety.report", proto::AnyMessage(rsp));
    };
  };
  // A chat report has to name its message, and this one has no messageId.
  ReportDraft chatWithoutLine = draft();
  chatWithoutLine.kind = ReportKind::chat;
  // Exactly the queued cases are stored. A 4400 on submission is final and keeps nothing, while a
  // 4403 is kept for another try. An id with "|" in it is turned down as unidentified.
  const std::vector<Case> cases = {
      {"delivered", [](Outbox&) {}, draft(), ReportStatus::sent, "Report sent", false},
      {"stored by the server", scriptReply(false, proto::Delivery::pending), draft(),
       ReportStatus::sent,
       "Report sent. It is stored and queued for delivery to the moderation team.", false},
      {"duplicate", scriptReply(true, proto::Delivery::sent), draft(), ReportStatus::duplicate,
       "You already reported this. The moderation team has it.", false},
      {"self", [](Outbox&) {}, draft("me"), ReportStatus::rejected, "You cannot report yourself.",
       false},
      {"other 400", [](Outbox& o) { o.community.failNext("safety.report", 4400, "bad_details"); },
       draft(), ReportStatus::rejected,
       "The server did not accept this report. Check the details and try again.", false},
      {"asked to wait", [](Outbox& o) { o.community.failNext("safety.report", 4429, "rate"); },
       draft(), ReportStatus::queued,
       "Report saved on this device and queued. You have sent many reports recently, so the "
       "server asked to wait. It will be retried.",
       true},
      {"unreachable", [](Outbox& o) { o.reachable = false; }, draft(), ReportStatus::queued,
       queuedDefault, true},
      {"server error", [](Outbox& o) { o.community.failNext("safety.report", 4503, "down"); },
       draft(), ReportStatus::queued, queuedDefault, true},
      {"refused", [](Outbox& o) { o.community.failNext("safety.report", 4403, "forbidden"); },
       draft(), ReportStatus::queued, queuedDefault, true},
      {"unidentified person", [](Outbox&) {}, draft("a|b"), ReportStatus::rejected,
       "This person cannot be identified, so the report cannot be sent.", false},
      {"chat line without id", [](Outbox&) {}, chatWithoutLine, ReportStatus::rejected,
       "This message cannot be identified, so the report cannot be sent.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox o;
    c.setup(o);
    const ReportOutcome out = o.submit(c.draft);
    // Compared as text so that a failure prints the names of the two statuses.
    EXPECT_EQ(toString(out.status), toString(c.status));
    EXPECT_EQ(out.message(), c.message);
    EXPECT_EQ(o.service->pendingCount(), c.stored ? 1u : 0u);
    EXPECT_EQ(o.store.values.count(kQueue), c.stored ? 1u : 0u);
  }
}

TEST(ReportOutbox, QueuedReportsAreRetriedUntilDelivered) {
  Outbox o;
  o.reachable = false;
  ReportDraft d = draft("troll-1", "he said something awful");
  // The name counts as private too and must not be readable in the store.
  d.reportedName = "Troll";
  EXPECT_EQ(o.submit(d).status, ReportStatus::queued);

  // At rest the words and the name are sealed.
  const std::string text = o.store.values.at(kQueue);
  EXPECT_EQ(text.find("awful"), std::string::npos);
  EXPECT_EQ(text.find("Troll"), std::string::npos);
  const json entry = o.stored()["servers"]["srv-a"][0];
  EXPECT_TRUE(entry["sealed"].get<std::string>().starts_with("rs1."));
  EXPECT_FALSE(entry.contains("details"));

  // The submission was the first request and the periodic retry at 120 s is the second.
  o.sched.advance(120s);
  EXPECT_EQ(o.port.requests.size(), 2u);  // the periodic retry ran, still down
  EXPECT_EQ(o.service->pendingCount(), 1u);
  o.reachable = true;
  const int before = o.changed;
  // Another full period: the connection alone starts nothing, the next periodic retry does the
  // delivery.
  o.sched.advance(120s);
  EXPECT_EQ(o.service->pendingCount(), 0u);
  ASSERT_EQ(o.community.reports.size(), 1u);
  EXPECT_EQ(*o.community.reports[0].details, proto::ProtoStr::of("he said something awful"));
  EXPECT_EQ(o.store.values.count(kQueue), 0u);  // an empty outbox deletes its key
  EXPECT_GT(o.changed, before);
  EXPECT_EQ(o.sched.pendingCount(), 0u);  // nothing pending: the periodic retry stopped
}

TEST(ReportOutbox, RefusalsAndFinalRefusalsMakeDeadLetters) {
  Outbox o;
  // The submission uses one of these, rounds 2 to 4 use three, and the round after the loop uses
  // the fifth.
  for (int i = 0; i < 5; ++i) o.community.failNext("safety.report", 4403, "forbidden");
  EXPECT_EQ(o.submit(draft("a")).status, ReportStatus::queued);
  // The refused submission already counts as an attempt.
  EXPECT_EQ(o.stored()["servers"]["srv-a"][0]["attempts"], 1);
  for (int round = 2; round <= 4; ++round) {
    EXPECT_EQ(o.run(o.service->retryPending()), 0);
    EXPECT_TRUE(o.service->deadLetters().empty()) << round;
  }
  EXPECT_EQ(o.stored()["servers"]["srv-a"][0]["attempts"], 4);
  o.run(o.service->retryPending());
  auto dead = o.service->deadLetters();
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].status, 403);
  EXPECT_EQ(dead[0].reason, "forbidden");
  EXPECT_EQ(o.service->pendingCount(), 0u);
  // A dead letter stays under its server in the store, marked by its status, but no longer counts
  // as pending.
  EXPECT_EQ(o.stored()["servers"]["srv-a"][0]["deadStatus"], 403);

  // A 400 within a round is final at once.
  o.reachable = false;
  // Queued while unreachable, because a 400 met on submission would have rejected the report
  // without storing it.
  o.submit(draft("b"));
  o.reachable = true;
  o.community.failNext("safety.report", 4400, "bad_details");
  o.run(o.service->retryPending());
  dead = o.service->deadLetters();
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_EQ(dead[1].status, 400);
  EXPECT_EQ(dead[1].reason, "bad_details");

  // The user requeues one and discards the other.
  EXPECT_FALSE(o.run(o.service->requeueDeadLetter(draft("a"))));  // no server: another report
  // The draft taken from the dead letter carries its server id and so matches the entry.
  EXPECT_TRUE(o.run(o.service->requeueDeadLetter(dead[0].draft)));
  EXPECT_EQ(o.service->pendingCount(), 1u);
  EXPECT_TRUE(o.run(o.service->discard(dead[1].draft)));
  // The first call removed it, so there is nothing left to discard.
  EXPECT_FALSE(o.run(o.service->discard(dead[1].draft)));
  // The scripted refusals are used up, so the requeued report now goes through.
  EXPECT_EQ(o.run(o.service->retryPending()), 1);
  EXPECT_EQ(o.store.values.count(kQueue), 0u);
}

TEST(ReportOutbox, ARoundStopsAtTheFirstServerThatIsDownOrBusy) {
  Outbox o;
  o.reachable = false;
  for (const char* user : {"a", "b", "c"}) o.submit(draft(user));
  o.reachable = true;
  // Taken as a base so that only the rounds below are counted.
  const int tried = o.reportsTried();
  o.community.failNext("safety.report", 4429, "rate");
  EXPECT_EQ(o.run(o.service->retryPending()), 0);
  // Only the first of the three was tried; "b" and "c" would have met the same server.
  EXPECT_EQ(o.reportsTried(), tried + 1);
  // A timeout ends the round just as the request to wait did.
  o.community.script("safety.report", V2RequestError::timeout());
  EXPECT_EQ(o.run(o.service->retryPending()), 0);
  EXPECT_EQ(o.reportsTried(), tried + 2);
  // The stopped rounds lost nothing: all three reports are still there and go out together.
  EXPECT_EQ(o.run(o.service->retryPending()), 3);
}

TEST(ReportOutbox, TheSameReportIsKeptOnce) {
  Outbox o;
  o.reachable = false;
  EXPECT_EQ(o.submit(draft("a", "x")).status, ReportStatus::queued);
  // The user is told the same as before, though no second entry is made.
  EXPECT_EQ(o.submit(draft("a", "x")).status, ReportStatus::queued);
  EXPECT_EQ(o.service->pendingCount(), 1u);
  // Other details make it another report about the same person.
  o.submit(draft("a", "y"));
  EXPECT_EQ(o.service->pendingCount(), 2u);
  // White space alone is no details: the same report as one without.
  o.submit(draft("a", "  "));
  o.submit(draft("a"));
  EXPECT_EQ(o.service->pendingCount(), 3u);
  EXPECT_EQ(ReportService::keyOf(draft("a", " \n")), ReportService::keyOf(draft("a")));
  // ...but the typed words are kept sealed, and none are sent.
  o.reachable = true;
  EXPECT_EQ(o.run(o.service->retryPending()), 3);
  // The blank report was submitted last, so it is the last to arrive.
  EXPECT_FALSE(o.community.reports.back().details);
}

TEST(ReportOutbox, AFullOutboxRejectsNewReports) {
  Outbox o;
  o.store.failReads = true;  // keeps everything in memory, so nothing is written
  o.reachable = false;
  // Fills the outbox exactly to its limit of 500.
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(o.submit(draft("u" + std::to_string(i))).status, ReportStatus::queued);
  }
  const ReportOutcome full = o.submit(draft("one-more"));
  EXPECT_EQ(full.status, ReportStatus::rejected);
  EXPECT_EQ(full.message(),
            "500 reports are already waiting to be sent from this device. They will be sent when "
            "a server can be reached; try this one again after that.");
  // Already waiting, so it needs no new place and is accepted even when the outbox is full.
  EXPECT_EQ(o.submit(draft("u7")).status, ReportStatus::queued);
  EXPECT_EQ(o.service->pendingCount(), 500u);
}

TEST(ReportOutbox, RenewedCredentialsRequeueTheirServersUnauthorizedReports) {
  Outbox o;
  for (int i = 0; i < 5; ++i) o.community.failNext("safety.report", 4401, "unauthorized");
  o.submit(draft("a"));
  // Together with the submission these four rounds make the five refusals.
  for (int i = 0; i < 4; ++i) o.run(o.service->retryPending());
  ASSERT_EQ(o.service->deadLetters().size(), 1u);
  EXPECT_EQ(o.service->deadLetters()[0].status, 401);

  // The dead letter belongs to srv-a, so new credentials for srv-b leave it alone.
  EXPECT_EQ(o.run(o.service->credentialsRenewed("srv-b")), 0);
  EXPECT_EQ(o.service->deadLetters().size(), 1u);
  // Requeues the report and also delivers it, which is why nothing is pending afterwards.
  EXPECT_EQ(o.run(o.service->credentialsRenewed("srv-a")), 1);
  EXPECT_TRUE(o.service->deadLetters().empty());
  EXPECT_EQ(o.service->pendingCount(), 0u);
}

TEST(ReportOutbox, ReportsAreSentOnlyToTheirOwnServer) {
  Outbox o;
  o.reachable = false;
  o.submit(draft("a"));
  // Without a current server the next report has no owner and waits for the user's confirmation.
  o.server.reset();
  o.submit(draft("b"));
  EXPECT_EQ(o.service->queued().size(), 1u);
  ASSERT_EQ(o.service->awaitingConfirmation().size(), 1u);
  EXPECT_EQ(o.service->awaitingConfirmation()[0].reportedUserId, "b");

  o.reachable = true;
  o.server = "srv-b";
  const int tried = o.reportsTried();
  EXPECT_EQ(o.run(o.service->retryPending()), 0);
  EXPECT_EQ(o.reportsTried(), tried);  // neither srv-a's nor the unscoped one

  // The confirmation assigns the report to the current server, srv-b, and sends it there.
  EXPECT_EQ(o.run(o.service->confirmUnscoped()), 1);
  EXPECT_EQ(o.community.reports.back().reportedUserId, proto::ProtoStr::of("b"));
  o.server.reset();
  o.reachable = false;
  o.submit(draft("c"));
  // Drops only "c", which was submitted without a server; the report for srv-a is untouched.
  EXPECT_EQ(o.run(o.service->discardUnscoped()), 1);
  EXPECT_EQ(o.run(o.service->discardUnscoped()), 0);
  o.server = "srv-a";
  o.reachable = true;
  // The report from the start of the test was held all along and goes out once its own server is
  // current.
  EXPECT_EQ(o.run(o.service->retryPending()), 1);
}

TEST(ReportOutbox, ARestartContinuesFromThePlainStore) {
  Outbox o;
  o.reachable = false;
  ReportDraft a = draft("a", "words");
  a.reportedName = "Ann";
  // Needed for the chat kind set below; without it the report would be rejected.
  a.messageId = "m1";
  a.kind = ReportKind::chat;
  o.submit(a);
  o.submit(draft("b"));

  o.restart();
  o.load();
  const auto queued = o.service->queued();
  ASSERT_EQ(queued.size(), 2u);
  // The words can be read again because the secret outlives the restart.
  EXPECT_EQ(queued[0].details, "words");
  EXPECT_EQ(queued[0].reportedName, "Ann");
  // Filled in on submission; the draft did not name a server.
  EXPECT_EQ(queued[0].serverId, "srv-a");
  EXPECT_EQ(queued[0].messageId, "m1");
  EXPECT_TRUE(queued[0].createdAt);
  o.reachable = true;
  EXPECT_EQ(o.run(o.service->retryPending()), 2);
  EXPECT_EQ(*o.community.reports[0].details, proto::ProtoStr::of("words"));
}

TEST(ReportOutbox, StoredLayout) {
  Outbox o;
  o.reachable = false;
  o.submit(draft("a"));
  o.server = "srv-b";
  o.submit(draft("b"));
  o.server = "srv-a";
  o.submit(draft("c"));
  // ordered_json keeps the members in the order they were written; plain json would sort them and
  // hide a change of the layout.
  const auto doc = nlohmann::ordered_json::parse(o.store.values.at(kQueue));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "servers", "unscoped"}));
  EXPECT_EQ(doc["v"], 2);
  EXPECT_EQ(doc["servers"].begin().key(), "srv-a");
  EXPECT_EQ(doc["servers"]["srv-a"].size(), 2u);
  EXPECT_TRUE(doc["unscoped"].empty());
  std::vector<std::string> members;
  for (const auto& [k, v] : doc["servers"]["srv-a"][0].items()) members.push_back(k);
  // There is no "sealed" because the draft has neither details nor a name, and no "attempts"
  // because a lost connection is not a refusal.
  EXPECT_EQ(members, (std::vector<std::string>{"reportedUserId", "sessionId", "kind", "reason",
                                               "createdAtMs", "serverId", "createdAt"}));
  // The virtual clock has not moved from its start, 1,700,000,000 seconds after the epoch.
  EXPECT_EQ(doc["servers"]["srv-a"][0]["createdAt"], "2023-11-14T22:13:20.000Z");
}

TEST(ReportOutbox, AnOldQueueIsMigratedAfterTheNewFormIsWritten) {
  // The old form is a bare array with the details in plain text.
  const std::string v1 =
      R"([{"reportedUserId":"a","sessionId":"s","kind":"participant","reason":"spam",)"
      R"("details":"plain words","serverId":"srv-a","attempts":2}])";
  {
    Outbox o;
    o.store.values[kOldQueue] = v1;
    // The old entry may be deleted only after the new one is stored; here that write fails, so the
    // next start can migrate again.
    o.store.failWrites = true;
    o.load();
    EXPECT_EQ(o.service->pendingCount(), 1u);
    EXPECT_EQ(o.store.values.count(kOldQueue), 1u);  // not written: the old form stays
  }
  Outbox o;
  o.store.values[kOldQueue] = v1;
  o.load();
  EXPECT_EQ(o.store.values.count(kOldQueue), 0u);
  const json entry = o.stored()["servers"]["srv-a"][0];
  // Refusals counted before the migration still count towards a dead letter.
  EXPECT_EQ(entry["attempts"], 2);
  EXPECT_FALSE(entry.contains("details"));  // sealed now
  EXPECT_EQ(o.store.values.at(kQueue).find("plain words"), std::string::npos);
  EXPECT_EQ(o.service->queued()[0].details, "plain words");
}

TEST(ReportOutbox, UnreadableDataIsQuarantinedAndWrittenBack) {
  struct Case {
    const char* name;
    std::string stored;
    json quarantined;
  };
  // Data that is no outbox document at all is kept as its raw text, so even the valid number 17
  // becomes the string "17". Inside a document only the unreadable part is set aside, as JSON: the
  // whole value [1] of "servers" becomes one entry, giving [[1]].
  const std::vector<Case> cases = {
      {"not JSON", "{oops", json::array({"{oops"})},
      {"a JSON number", "17", json::array({"17"})},
      {"an unknown reason",
       R"({"v":2,"servers":{"srv-a":[{"reportedUserId":"a","sessionId":"s",)"
       R"("kind":"chat","reason":"bogus"}]},"unscoped":[]})",
       json::parse(R"([{"reportedUserId":"a","sessionId":"s","kind":"chat","reason":"bogus"}])")},
      {"servers of the wrong type", R"({"v":2,"servers":[1],"unscoped":[]})", json::parse("[[1]]")},
      {"a details number",
       R"({"v":2,"servers":{},"unscoped":[{"reportedUserId":"a","sessionId":"s",)"
       R"("kind":"chat","reason":"spam","details":5}]})",
       json::parse(
           R"([{"reportedUserId":"a","sessionId":"s","kind":"chat","reason":"spam","details":5}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox o;
    o.store.values[kQueue] = c.stored;
    o.load();
    EXPECT_EQ(o.service->pendingCount(), 0u);
    // A report that has to be queued forces a save, and with it the quarantined data is written.
    o.reachable = false;
    o.submit(draft("z"));
    EXPECT_EQ(o.stored()["quarantined"], c.quarantined);
    // Kept through later saves, never dropped.
    o.reachable = true;
    // Delivers "z" and empties the queue. The store key is still not deleted, because the
    // quarantined data lives in it.
    o.run(o.service->retryPending());
    EXPECT_EQ(o.stored()["quarantined"], c.quarantined);
  }
}

TEST(ReportOutbox, ASealedPartThatCannotBeOpenedIsCarriedUnchanged) {
  Outbox o;
  o.reachable = false;
  o.submit(draft("a", "words"));
  const std::string sealed = o.stored()["servers"]["srv-a"][0]["sealed"];
  o.secret = base64Encode(secureRandomBytes(32));  // the key entry was replaced
  // The new sealer reads the replaced key, which does not fit the stored part.
  o.restart();
  o.load();
  ASSERT_EQ(o.service->pendingCount(), 1u);
  EXPECT_EQ(o.service->queued()[0].details, "");
  // Queueing another report rewrites the whole document, including the entry that could not be
  // opened.
  o.submit(draft("b", "more"));
  // The original text is kept, not a newly sealed empty one, so it can still be opened if its key
  // comes back.
  EXPECT_EQ(o.stored()["servers"]["srv-a"][0]["sealed"], sealed);
  // Still delivered, without its words.
  o.reachable = true;
  EXPECT_EQ(o.run(o.service->retryPending()), 2);
  EXPECT_FALSE(o.community.reports[0].details);
  EXPECT_EQ(o.store.values.count(kQueue), 0u);
}

TEST(ReportOutbox, AStoreThatCannotBeReadIsRetriedAndReportsWait) {
  Outbox o;
  o.store.values[kQueue] =
      R"({"v":2,"servers":{"srv-a":[{"reportedUserId":"old","sessionId":"s",)"
      R"("kind":"participant","reason":"spam","serverId":"srv-a"}]},"unscoped":[]})";
  o.store.failReads = true;
  o.reachable = false;
  o.submit(draft("new"));
  EXPECT_EQ(o.service->loadState(), SafetyLoadState::failed);
  // Writing now would replace the stored "old" report with a queue that knows nothing of it.
  EXPECT_EQ(o.store.writes, 0);
  o.store.failReads = false;
  // The first step of the load retry delays; no call from outside is needed.
  o.sched.advance(2s);
  EXPECT_EQ(o.service->loadState(), SafetyLoadState::loaded);
  ASSERT_EQ(o.service->queued().size(), 2u);
  EXPECT_EQ(o.service->queued()[0].reportedUserId, "old");  // stored ones first
  // Once the load succeeds, stored and waiting reports are merged and saved together.
  EXPECT_EQ(o.stored()["servers"]["srv-a"].size(), 2u);
}

TEST(ReportOutbox, LoadRetriesFollowTheLadder) {
  // The argument counts from 0, and from 3 on the last delay repeats, as the value for 9 shows.
  EXPECT_EQ(safetyLoadRetryDelay(0), 2s);
  EXPECT_EQ(safetyLoadRetryDelay(1), 10s);
  EXPECT_EQ(safetyLoadRetryDelay(2), 30s);
  EXPECT_EQ(safetyLoadRetryDelay(3), 120s);
  EXPECT_EQ(safetyLoadRetryDelay(9), 120s);
}

}  // namespace
}  // namespace qv::v2
