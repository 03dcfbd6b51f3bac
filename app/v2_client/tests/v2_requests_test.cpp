/*
 * Checks the table that gives requests their ids and holds them until an answer, an error, a
 * timeout or a lost connection completes them. A call waits for readiness, builds the message with
 * the next id, sends it and then runs its time limit; replies find their request by that id. The
 * fixture answers readiness at once, records what is sent and when, and runs on virtual time.
 * Tests count outcomes as well as inspect them, because a request must report exactly once.
 */
#include "v2_client/v2_requests.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/virtual_scheduler.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sys.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;

// A builder in the form call() expects: the table picks the id and the builder puts it into the
// message. After a reconnect this kind of request is failed, not sent again.
proto::AnyMessage history(uint32_t rid) {
  proto::ConvFetchHistory m;
  m.rid = rid;
  return m;
}

// The resendable counterpart of history: resendPending sends it again under its old id.
proto::AnyMessage convSend(uint32_t rid) {
  proto::ConvSend m;
  m.rid = rid;
  return m;
}

proto::SysError sysError(uint32_t rid, uint16_t code, std::string_view key, uint32_t retryMs) {
  proto::SysError e;
  e.rid = rid;
  e.code = code;
  e.key = proto::ProtoStr::of(key);
  e.message = proto::ProtoStr::of("try later");
  e.retryAfterMs = retryMs;
  return e;
}

// A request table on virtual time with a recording sender and an always
// ready connection.
class V2RequestsTest : public ::testing::Test {
 protected:
  // Answers inside the call, so the send has already happened when call() returns.
  V2Requests::Ready readyNow() {
    return [](base::Millis, V2Requests::ReadyDone k) { k(std::nullopt); };
  }
  V2Requests::Send sender() {
    return [this](const proto::AnyMessage& m) {
      // Needs a message that carries a request id. The result is read from sendOk at each send, so
      // a test can make the channel refuse.
      sentRids.push_back(*m->requestId());
      sentAt.push_back(scheduler.clock().monotonicMs());
      return sendOk;
    };
  }
  V2Requests::Done recorder() {
    return [this](V2Outcome o) { outcomes.push_back(std::move(o)); };
  }
  void callHistory(bool retryOnce = true, base::Millis timeout = kDefaultRequestTimeout) {
    requests.call(history, timeout, retryOnce, readyNow(), sender(), recorder());
  }
  // Throws if there is no such outcome or if it is not a request error, which fails the test.
  const V2RequestError& errorAt(size_t i) { return std::get<V2RequestError>(outcomes.at(i)); }

  base::VirtualScheduler scheduler;
  // Declared after the scheduler it refers to, so it is destroyed before it.
  V2Requests requests{scheduler};
  std::vector<uint32_t> sentRids;
  std::vector<int64_t> sentAt;
  std::vector<V2Outcome> outcomes;
  bool sendOk = true;
};

TEST(V2RequestErrorTest, TextFormAndOwnErrors) {
  EXPECT_EQ(V2RequestError::connectionLost().toString(), "V2RequestError(4504, connection_lost)");
  EXPECT_TRUE(V2RequestError::connectionLost().isConnectionLost());
  EXPECT_TRUE(V2RequestError::timeout().isTimeout());
  EXPECT_EQ(V2RequestError::timeout().code, 4408);
  const auto u = V2RequestError::unexpectedAnswer("sys.ok");
  EXPECT_EQ(u.code, 4432);
  EXPECT_EQ(u.message, "Unexpected answer sys.ok.");
  const auto e = V2RequestError::fromSysError(sysError(3, 4404, "not_found", 0));
  EXPECT_EQ(e.toString(), "V2RequestError(4404, not_found)");
  EXPECT_EQ(e.message, "try later");
}

TEST_F(V2RequestsTest, AnswersCompleteOnceAndLateAnswersAreIgnored) {
  callHistory();
  ASSERT_EQ(sentRids, std::vector<uint32_t>{1});
  proto::SafetyTerms terms;
  terms.rid = 1;
  // The terms match the request by id alone; the table does not ask whether this message type
  // suits a history request.
  EXPECT_TRUE(requests.answerPending(terms));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(std::get<proto::AnyMessage>(outcomes[0])->info().name, "safety.terms");
  // The first answer removed the entry, so the same id no longer finds a request.
  EXPECT_FALSE(requests.answerPending(terms));
  // Lets time run on to show that an answered request does not report a timeout later.
  scheduler.advance(20s);
  EXPECT_EQ(outcomes.size(), 1u);

  callHistory();
  proto::SysOk ok;
  ok.rid = 2;
  EXPECT_TRUE(requests.complete(ok.rid, ok));
  EXPECT_EQ(std::get<proto::AnyMessage>(outcomes.at(1))->info().name, "sys.ok");
}

TEST_F(V2RequestsTest, OnlyResponsesWithAPendingRidAnswer) {
  callHistory();
  proto::ConvSend request;  // kind req, carries a rid
  request.rid = 1;
  EXPECT_FALSE(requests.answerPending(request));
  proto::SafetyTerms zero;  // rid 0 is never an answer
  EXPECT_FALSE(requests.answerPending(zero));
  EXPECT_FALSE(requests.onSysError(sysError(0, 4401, "kicked", 0)));
  EXPECT_FALSE(requests.onSysError(sysError(7, 4404, "not_found", 0)));
  EXPECT_TRUE(outcomes.empty());
  // The refused messages above left request 1 pending, so its own error still reaches it.
  EXPECT_TRUE(requests.onSysError(sysError(1, 4404, "not_found", 0)));
  EXPECT_EQ(errorAt(0).key, "not_found");
}

TEST_F(V2RequestsTest, TimeoutStartsAtSendAndLateAnswerIsIgnored) {
  callHistory(true, 2s);
  // One millisecond before the limit nothing has happened; the next one completes the request with
  // a timeout.
  scheduler.advance(1999ms);
  EXPECT_TRUE(outcomes.empty());
  scheduler.advance(1ms);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(errorAt(0).isTimeout());
  EXPECT_FALSE(requests.isPending(1));
  EXPECT_FALSE(requests.complete(1, history(1)));
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(V2RequestsTest, RefusedSendFailsWithConnectionLost) {
  sendOk = false;
  callHistory();
  // The failure arrives during call() and leaves no pending entry, so the caller does not wait for
  // the time limit.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(errorAt(0).isConnectionLost());
  EXPECT_EQ(requests.pendingCount(), 0u);
}

TEST_F(V2RequestsTest, RetryOnceRules) {
  struct Case {
    const char* name;
    bool retryOnce;
    uint32_t retryMs;
    bool retries;
  };
  // A retry needs the permission and a delay from 1 to 30000 ms. A delay of 30001 or 0, or a
  // caller that forbids it, hands the error straight back.
  const Case cases[] = {
      {"asked 1500 ms", true, 1500, true},    {"at the limit", true, 30000, true},
      {"too long", true, 30001, false},       {"no delay", true, 0, false},
      {"retry disabled", false, 1500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table per case starts its ids at 1 again. The scheduler is shared and its time runs
    // on, which is why send times are compared with t0.
    V2Requests table{scheduler};
    sentRids.clear();
    sentAt.clear();
    outcomes.clear();
    table.call(history, kDefaultRequestTimeout, c.retryOnce, readyNow(), sender(), recorder());
    const int64_t t0 = scheduler.clock().monotonicMs();
    // True means the error was matched to a request, even where it leads to a retry and the caller
    // hears nothing yet.
    ASSERT_TRUE(table.onSysError(sysError(1, 4429, "rate", c.retryMs)));
    if (!c.retries) {
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_EQ(errorAt(0).retryAfterMs, c.retryMs);
      continue;
    }
    EXPECT_TRUE(outcomes.empty());
    scheduler.advance(base::Millis(c.retryMs));
    ASSERT_EQ(sentRids, (std::vector<uint32_t>{1, 2}));  // a new id
    EXPECT_EQ(sentAt[1] - t0, c.retryMs);
    // The second error is returned, however retryable.
    ASSERT_TRUE(table.onSysError(sysError(2, 4429, "busy", 100)));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(errorAt(0).key, "busy");
    // Well past the 100 ms the second error asked for, so a third send would show by now.
    scheduler.advance(1s);
    EXPECT_EQ(sentRids.size(), 2u);
  }
}

TEST_F(V2RequestsTest, RequestIdsWrapAndSkipZero) {
  requests.setNextRid(kMaxRid);
  callHistory();
  callHistory();
  // After the highest id comes 1, because 0 marks a message that answers no request.
  EXPECT_EQ(sentRids, (std::vector<uint32_t>{kMaxRid, 1}));
}

TEST_F(V2RequestsTest, ReadinessFailureUsesNoRequestId) {
  auto notReady = [](base::Millis, V2Requests::ReadyDone k) { k(V2RequestError::timeout()); };
  requests.call(history, 10s, true, notReady, sender(), recorder());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(errorAt(0).isTimeout());
  EXPECT_TRUE(sentRids.empty());
  // The id is taken after readiness succeeds, so a call that fails earlier leaves no gap in the
  // numbering.
  EXPECT_EQ(requests.peekNextRid(), 1u);
}

TEST_F(V2RequestsTest, ReadinessErrorOfAnotherKindPassesThroughUnchanged) {
  auto failing = [](base::Millis, V2Requests::ReadyDone k) {
    k(std::make_exception_ptr(std::logic_error("no service")));
  };
  requests.call(history, 10s, true, failing, sender(), recorder());
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(outcomes[0]));
  EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(outcomes[0])), std::logic_error);
  EXPECT_TRUE(sentRids.empty());
}

TEST_F(V2RequestsTest, LateReadinessAfterTableIsGoneIsHarmless) {
  V2Requests::ReadyDone later;
  {
    V2Requests table{scheduler};
    // Keeps the callback past the table's lifetime. Calling it afterwards must neither send nor
    // report an outcome.
    table.call(
        history, 10s, true, [&](base::Millis, V2Requests::ReadyDone k) { later = k; }, sender(),
        recorder());
  }
  later(std::nullopt);
  EXPECT_TRUE(sentRids.empty());
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(V2RequestsTest, BuilderErrorPassesThrough) {
  // The exception reaches the caller as an outcome and does not escape from call(). No entry may
  // stay behind for a request that was not built.
  requests.call([](uint32_t) -> proto::AnyMessage { throw std::runtime_error("bad"); }, 10s, true,
                readyNow(), sender(), recorder());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(outcomes[0]));
  EXPECT_EQ(requests.pendingCount(), 0u);
}

TEST_F(V2RequestsTest, FailAllCompletesEachOnceEvenWhenCallbacksReenter) {
  int reentered = 0;
  for (int i = 0; i < 3; ++i) {
    requests.call(history, 10s, true, readyNow(), sender(), [&](V2Outcome o) {
      outcomes.push_back(std::move(o));
      // Only the first of the three callbacks starts a new request, so exactly one extra entry
      // appears while failAll is still at work.
      if (reentered++ == 0) {
        // A caller that fails over into a new request at once.
        requests.call(history, 10s, true, readyNow(), sender(), recorder());
      }
    });
  }
  requests.failAll();
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(errorAt(i).isConnectionLost());
  // failAll may complete just the requests that were pending when it began. If it also took
  // entries added by callbacks, a caller that retries at once would lose the new request too.
  EXPECT_EQ(requests.pendingCount(), 1u);  // the new one waits
  scheduler.advance(11s);
  EXPECT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(errorAt(3).isTimeout());
}

TEST_F(V2RequestsTest, ResendKeepsResendableRequestsAndFailsTheRest) {
  // This request gets id 1 and the history request below gets id 2. Only the first is offered to
  // the resend callback.
  requests.call(convSend, 10s, true, readyNow(), sender(), recorder());
  callHistory();
  std::vector<uint32_t> resent;
  requests.resendPending([&](const proto::AnyMessage& m) {
    resent.push_back(*m->requestId());
    return true;
  });
  EXPECT_EQ(resent, std::vector<uint32_t>{1});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(errorAt(0).isConnectionLost());
  EXPECT_TRUE(requests.isPending(1));
  // The resent request is still pending under id 1, so an answer to either sending completes it.
  EXPECT_TRUE(requests.complete(1, convSend(1)));
  EXPECT_EQ(outcomes.size(), 2u);

  // A resend the channel refuses fails now rather than at its time limit.
  requests.call(convSend, 10s, true, readyNow(), sender(), recorder());
  requests.resendPending([](const proto::AnyMessage&) { return false; });
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(errorAt(2).isConnectionLost());
}

TEST_F(V2RequestsTest, AnswerDuringSendIsMatched) {
  requests.call(
      history, 10s, true, readyNow(),
      [&](const proto::AnyMessage& m) {
        proto::SysOk ok;
        ok.rid = *m->requestId();
        // Answers before the send has returned. This works only if the entry is registered before
        // the message goes out, and the true returned afterwards must not make the request pending
        // again.
        requests.complete(ok.rid, ok);
        return true;
      },
      recorder());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::AnyMessage>(outcomes[0]));
  scheduler.advance(20s);
  EXPECT_EQ(outcomes.size(), 1u);
}

}  // namespace
}  // namespace qv::v2
