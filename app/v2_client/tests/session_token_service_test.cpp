// The token service on virtual time, against an in-process handshake peer.
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "v2_client/pow.h"
#include "v2_client/session_token_service.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;

// A handshake is two posts, challenge then verification, so with no retries a token arrives 20 ms
// after the request. The tests' time arithmetic counts in these steps.
constexpr auto kLatency = 10ms;
// The mixed case, explicit default port and path are deliberate: other spellings of the same
// origin used below must reach the same token.
const QUrl kServer("wss://Chat.Example:443/s/room/v2");

struct Post {
  // Path without the host, so the fake cannot tell servers apart.
  std::string path;
  std::string body;
  // Time at which the request was made, before the latency is waited out.
  std::int64_t atMs;
};

// Answers a challenge of difficulty 1 and a verification with numbered
// tokens unless a reply is scripted; every answer takes kLatency.
class FakeHandshake final : public HandshakeTransport {
 public:
  explicit FakeHandshake(base::VirtualScheduler& s) : sched_(s) {}

  QCoro::Task<HandshakeReply> postJson(QUrl url, QByteArray json, base::Millis) override {
    const std::string path = url.path().toStdString();
    // Recorded before the delay, so a request counts as soon as it is made, even while its answer
    // is still under way.
    posts.push_back({path, json.toStdString(), sched_.clock().nowMs()});
    co_await sched_.delay(kLatency);
    // Looked up after the delay, so a reply scripted while the request is in flight still applies.
    // The queues are keyed by path alone, and whichever request is answered first takes the front
    // reply.
    auto& queue = scripted[path];
    if (!queue.empty()) {
      HandshakeReply r = queue.front();
      queue.pop_front();
      co_return r;
    }
    // Standing replies come second: a scripted one wins while its queue lasts, and the built-in
    // answers apply when neither exists.
    if (auto it = always.find(path); it != always.end()) co_return HandshakeReply(it->second);
    if (path == "/api/auth/session/challenge") {
      co_return HandshakeReply{
          200, R"({"nonce":"n1","ts":17,"difficulty":1,"challenge_token":"ct"})", {}};
    }
    // The number grows with built-in answers alone. A scripted verification uses none up, so the
    // first built-in token after it is still tok-1.
    const std::string token = "tok-" + std::to_string(++issued);
    co_return HandshakeReply{
        200,
        QString::fromStdString(R"({"session_token":")" + token + R"(","expires_in":600})"),
        {}};
  }
  void close() override { closed = true; }

  int count(const std::string& suffix) const {
    int n = 0;
    for (const auto& p : posts) n += p.path.ends_with(suffix);
    return n;
  }
  std::vector<std::int64_t> challengeTimes() const {
    std::vector<std::int64_t> out;
    for (const auto& p : posts) {
      if (p.path.ends_with("challenge")) out.push_back(p.atMs);
    }
    return out;
  }

  std::vector<Post> posts;
  std::map<std::string, std::deque<HandshakeReply>> scripted;
  std::map<std::string, HandshakeReply> always;
  int issued = 0;
  bool closed = false;

 private:
  base::VirtualScheduler& sched_;
};

struct Outcome {
  bool done = false;
  QString token;
  std::string reason;  // the SessionUnreachable reason, if it failed
};

// Both arguments are taken by value because the coroutine outlives the call that starts it;
// references could dangle once it suspends. An exception other than SessionUnreachable leaves done
// false, which settle then reports.
QCoro::Task<> collect(QCoro::Task<QString> task, std::shared_ptr<Outcome> out) {
  try {
    out->token = co_await std::move(task);
  } catch (const SessionUnreachable& e) {
    out->reason = e.reason();
  }
  out->done = true;
}

const std::string kChallenge = "/api/auth/session/challenge";
const std::string kVerify = "/api/auth/session/verify";

// The extra text is spliced in right after the token's value, so it must be empty or begin with a
// comma, as in ,"expires_in":5.
HandshakeReply verifyReply(const std::string& extra) {
  return {200, QString::fromStdString(R"({"session_token":"t")" + extra + "}"), {}};
}

struct SessionServiceTest : ::testing::Test {
  SessionServiceTest() {
    transport = std::make_shared<FakeHandshake>(sched);
    SessionTokenService::Options o;
    o.clientInfo = {{"app", "live"}, {"platform", "windows"}};
    o.transport = transport;
    // The puzzle is solved on the spot without touching the scheduler, so solving takes no virtual
    // time and the 20 ms handshake stays exact.
    o.solver = [](std::string nonce, int d) -> QCoro::Task<std::optional<std::string>> {
      co_return solvePow(nonce, d);
    };
    o.seed = 7;
    service = SessionTokenService::create(std::move(o), sched.clock(), sched);
  }

  // The task is kept in the fixture, so a request can stay pending while the test moves the clock.
  // The shared outcome shows its progress.
  std::shared_ptr<Outcome> ask(const QUrl& url = kServer) {
    auto out = std::make_shared<Outcome>();
    tasks.push_back(collect(service->tokenFor(url), out));
    return out;
  }
  std::shared_ptr<Outcome> unauthorized(const QString& rejected) {
    auto out = std::make_shared<Outcome>();
    tasks.push_back(collect(service->onUnauthorized(kServer, rejected), out));
    return out;
  }
  // Moves the clock by the whole of within, even if the outcome arrives earlier. After the default
  // call the request therefore began at now() - 1000, which several tests rely on.
  std::shared_ptr<Outcome> settle(std::shared_ptr<Outcome> out, base::Millis within = 1s) {
    sched.advance(within);
    EXPECT_TRUE(out->done);
    return out;
  }
  std::int64_t now() { return sched.clock().nowMs(); }

  // Declared first and so destroyed last: the transport keeps a reference to it, and the service
  // and the tasks work on its time.
  base::VirtualScheduler sched;
  std::shared_ptr<FakeHandshake> transport;
  std::shared_ptr<SessionTokenService> service;
  std::vector<QCoro::Task<>> tasks;
};

TEST_F(SessionServiceTest, OneHandshakeServesConcurrentCallersAndIsCached) {
  auto a = ask();
  // Differs from kServer in scheme, letter case, port and path, yet both count as one origin. It
  // is asked while the first handshake is still in flight, so it has to join that one.
  auto b = ask(QUrl("https://chat.example/api/terms"));  // same origin
  sched.advance(1s);
  ASSERT_TRUE(a->done && b->done);
  EXPECT_EQ(a->token, "tok-1");
  EXPECT_EQ(b->token, "tok-1");
  EXPECT_EQ(transport->count("challenge"), 1);
  EXPECT_EQ(transport->count("verify"), 1);
  EXPECT_EQ(service->stateOf(kServer), SessionState::ready);

  // The verification echoes the challenge in order and solves it.
  const std::string verify = transport->posts.at(1).body;
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them by name,
  // which would hide a wrong order.
  const auto j = nlohmann::ordered_json::parse(verify);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"nonce", "ts", "difficulty", "challenge_token", "solution"}));
  // Checked by property instead of against a fixed string, since more than one solution can
  // satisfy the puzzle.
  EXPECT_TRUE(checkPow("n1", 1, j["solution"].get<std::string>()));
  EXPECT_EQ(nlohmann::json::parse(transport->posts.at(0).body),
            nlohmann::json::parse(R"({"client":{"app":"live","platform":"windows"}})"));

  auto c = ask();
  // No time passes here, so a request that needed even one post could not finish. Being done
  // proves the answer came from the cache.
  sched.advance(0ms);
  EXPECT_TRUE(c->done);
  EXPECT_EQ(c->token, "tok-1");
  EXPECT_EQ(transport->count("challenge"), 1);
  EXPECT_EQ(service->currentToken(QUrl("https://CHAT.example:443")), QString("tok-1"));
  EXPECT_FALSE(service->currentToken(QUrl("http://chat.example")));  // another origin
}

TEST_F(SessionServiceTest, UnusedTokenIsDroppedWithinItsRenewalWindow) {
  struct Case {
    const char* expires;
    std::int64_t lifetimeS;
  };
  // Lifetimes are held between 30 s and 86400 s, and 600 passes unchanged. A missing, fractional
  // or quoted value falls back to 1800 s.
  const std::vector<Case> cases = {
      {R"(,"expires_in":5)", 30},
      {R"(,"expires_in":100000)", 86'400},
      {"", 1800},
      {R"(,"expires_in":60.5)", 1800},
      {R"(,"expires_in":"60")", 1800},
      {R"(,"expires_in":600)", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    transport->scripted[kVerify].push_back(verifyReply(c.expires));
    // The number of posts so far serves as a fresh host name. Each case adds two posts, giving h0,
    // h2, h4 and so on, so no case finds an earlier token.
    const QUrl url(QString("https://h%1.example").arg(transport->posts.size()));
    auto out = settle(ask(url));
    ASSERT_EQ(out->token, "t");
    // settle moved the clock 1000 ms from the request, and the token came after two latencies,
    // hence start + 20 ms.
    const std::int64_t adopted = now() - 1000 + kLatency.count() * 2;
    // Lifetime in seconds times 750 is 75 % of it in milliseconds. For 30 s this stops at 22499 ms
    // after adoption, one millisecond before the renewal window opens.
    sched.advance(base::Millis(adopted + c.lifetimeS * 750 - 1 - now()));
    EXPECT_EQ(service->currentToken(url), QString("t"));
    // Moves on to exactly 85 % of the lifetime, 25500 ms for 30 s, where the window ends. Nobody
    // asked a second time, so the token is dropped, not renewed.
    sched.advance(base::Millis(c.lifetimeS * 100 + 1));
    EXPECT_FALSE(service->currentToken(url));
    EXPECT_EQ(service->stateOf(url), SessionState::idle);
  }
  EXPECT_EQ(transport->count("challenge"), static_cast<int>(cases.size()));
}

TEST_F(SessionServiceTest, UsedTokenIsRenewedBeforeExpiry) {
  transport->scripted[kVerify].push_back(verifyReply(R"(,"expires_in":100)"));
  settle(ask());
  settle(ask(), 10s);  // marks it wanted again
  // The clock now stands at 86 s, past the latest renewal at 85.02 s plus its 20 ms handshake, but
  // before the first token's expiry at 100.02 s. A new token here can therefore come from a
  // renewal alone.
  sched.advance(75s);  // renewal falls between 75 and 85 s
  EXPECT_EQ(transport->count("challenge"), 2);
  EXPECT_EQ(service->currentToken(kServer), QString("tok-1"));
}

TEST_F(SessionServiceTest, TokenCloseToExpiryIsNotHandedOut) {
  const std::int64_t t0 = now();
  transport->scripted[kVerify].push_back(verifyReply(R"(,"expires_in":30)"));
  settle(ask());      // adopted at t0 + 20 ms, expires at t0 + 30020 ms
  settle(ask(), 1s);  // wanted: the renewal will try, and fail
  // Set after the first handshake has succeeded, so from here on the renewal fails and the old
  // token runs towards its end.
  transport->always[kChallenge] = {500, "{}", {}};
  // About 6 s are left here and the token is still given out, whether or not a failed renewal has
  // happened.
  sched.advance(base::Millis(t0 + 24'000 - now()));
  EXPECT_EQ(service->currentToken(kServer), QString("t"));
  sched.advance(base::Millis(t0 + 26'020 - now()));  // 4 s left
  EXPECT_FALSE(service->currentToken(kServer));
  const int before = transport->count("challenge");
  auto out = ask();
  // Up to three renewals may have failed by now, and the wait after a third is at most 5 s. Six
  // seconds let the request sit that out and see the next attempt fail.
  sched.advance(6s);
  EXPECT_TRUE(out->done);
  EXPECT_EQ(out->reason, "challenge refused");
  EXPECT_GT(transport->count("challenge"), before);
}

TEST_F(SessionServiceTest, MalformedChallengesFail) {
  const std::vector<std::string> bodies = {
      R"({"nonce":"n","ts":1,"difficulty":0,"challenge_token":"c"})",
      R"({"nonce":"n","ts":1,"difficulty":9,"challenge_token":"c"})",
      R"({"nonce":"","ts":1,"difficulty":1,"challenge_token":"c"})",
      R"({"nonce":")" + std::string(129, 'a') + R"(","ts":1,"difficulty":1,"challenge_token":"c"})",
      R"({"nonce":"n","ts":1,"difficulty":1})",
      R"({"nonce":"n","ts":1.5,"difficulty":1,"challenge_token":"c"})",
      R"({"nonce":"n","ts":1,"difficulty":1,"challenge_token":")" + std::string(129, 'c') + "\"}",
      R"(["not an object"])",
  };
  int host = 0;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    // The reply goes to this case's request, answered 10 ms from now. The previous host failed 10
    // ms into its second and waits at least 1 s, so its retry is answered later and cannot take
    // the reply.
    transport->scripted[kChallenge].push_back({200, QString::fromStdString(body), {}});
    // A new host for each body, because a failed origin backs off and would not send a fresh
    // challenge at once.
    auto out = settle(ask(QUrl(QString("https://b%1.example").arg(host++))));
    EXPECT_EQ(out->reason, "bad challenge");
  }
  // A nonce of exactly 128 characters is fine.
  transport->scripted[kChallenge].push_back(
      {200,
       QString::fromStdString(R"({"nonce":")" + std::string(128, 'a') +
                              R"(","ts":1,"difficulty":1,"challenge_token":"c"})"),
       {}});
  // Just the prefix is compared, since retries for the failed hosts may have taken token numbers
  // of their own.
  EXPECT_TRUE(settle(ask(QUrl("https://ok.example")))->token.startsWith("tok-"));
}

TEST_F(SessionServiceTest, RefusalsMapToTheirReasons) {
  struct Case {
    std::string path;
    HandshakeReply reply;
    const char* reason;
  };
  // An empty token in a verification is an error, unlike the empty token handed to callers when a
  // server has no sessions. A 401 to the challenge is an ordinary refusal.
  const std::vector<Case> cases = {
      {kChallenge, {500, "{}", {}}, "challenge refused"},
      {kChallenge, {401, "{}", {}}, "challenge refused"},
      {kVerify, {500, "{}", {}}, "verify refused"},
      {kVerify, {200, R"({"session_token":""})", {}}, "bad token reply"},
      {kVerify, {200, R"({"session_token":7})", {}}, "bad token reply"},
      {kVerify, {200, "not json", {}}, "bad token reply"},
      {kVerify, {429, "{}", {}}, "rate limited"},
  };
  int host = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    transport->scripted[c.path].push_back(c.reply);
    auto out = settle(ask(QUrl(QString("https://r%1.example").arg(host++))));
    EXPECT_EQ(out->reason, c.reason);
  }
}

TEST_F(SessionServiceTest, ServerWithoutSessionsIsAddressedWithoutToken) {
  for (int status : {404, 405, 501}) {
    SCOPED_TRACE(status);
    const QUrl url(QString("https://n%1.example").arg(status));
    transport->scripted[kChallenge].push_back({status, "", {}});
    EXPECT_EQ(settle(ask(url))->token, "");
    EXPECT_EQ(service->stateOf(url), SessionState::ready);
  }
  const QUrl url("https://n404.example");
  const int requests = static_cast<int>(transport->posts.size());
  // The marks were set within the first 3 s, so at 293 s the five minutes have not run out and the
  // answer must come without a post.
  sched.advance(290s);
  auto again = ask(url);
  sched.advance(0ms);
  EXPECT_TRUE(again->done);
  EXPECT_EQ(again->token, "");
  EXPECT_EQ(static_cast<int>(transport->posts.size()), requests);

  // A 401 meanwhile asks the server again.
  auto out = std::make_shared<Outcome>();
  // The rejected token is the empty one handed out before, so it matches the current state and
  // forces a new handshake. The scripted 404 is used up, so this one succeeds.
  tasks.push_back(collect(service->onUnauthorized(url, ""), out));
  sched.advance(1s);
  EXPECT_EQ(out->token, "tok-1");

  // After five minutes the mark lapses.
  const QUrl other("https://n405.example");
  // Brings the clock to 314 s, beyond the end of n405's mark at about 301 s. The second
  // verification counted below is this host's; the first came from the 401 above.
  sched.advance(20s);
  settle(ask(other));
  EXPECT_EQ(transport->count("verify"), 2);
}

TEST_F(SessionServiceTest, ThreeRefusedVerificationsBackOffThenRetry) {
  // A 403 to the verification starts over with a new challenge straight away, up to three rounds
  // within one request.
  for (int i = 0; i < 3; ++i) transport->scripted[kVerify].push_back({403, "{}", {}});
  auto first = settle(ask());
  EXPECT_EQ(first->reason, "rejected");
  EXPECT_EQ(transport->count("challenge"), 3);
  EXPECT_EQ(service->stateOf(kServer), SessionState::unreachable);
  // Three rounds of two posts take 60 ms, so the failure falls at start + 60 ms.
  const std::int64_t failedAt = now() - 1000 + 6 * kLatency.count();

  // Asked at once: waits out the back-off and joins the retry timer's run.
  auto second = ask();
  sched.advance(2s);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->token, "tok-1");
  const auto times = transport->challengeTimes();
  ASSERT_EQ(times.size(), 4u);
  // The three rounds count as one failure: the wait is the ladder's first step, 1000 ms with up to
  // a quarter more, not the third step's 3 to 5 s.
  EXPECT_GE(times[3] - failedAt, 1000);
  EXPECT_LT(times[3] - failedAt, 1250);
}

TEST_F(SessionServiceTest, FailureLadderDoublesToTheCap) {
  transport->always[kChallenge] = {500, "{}", {}};
  auto first = settle(ask(), 0ms + kLatency);
  EXPECT_EQ(first->reason, "challenge refused");
  sched.advance(600s);  // the retry timer keeps trying while the origin is wanted
  const auto times = transport->challengeTimes();
  ASSERT_GE(times.size(), 10u);
  for (std::size_t k = 0; k + 1 < times.size(); ++k) {
    // Base wait after failure k + 1: 1000 ms for k = 0, 8000 for k = 3, and 64000 cut to 60000 for
    // k = 6. The shift stops at 10, far beyond the cap, so it cannot overflow.
    const double base = std::min(1000.0 * (1 << std::min<int>(static_cast<int>(k), 10)), 60000.0);
    // The wait runs from the failure to the next post, so the time the failed answer took is
    // removed.
    const std::int64_t gap = times[k + 1] - times[k] - kLatency.count();
    // Jitter is a quarter either way, but the result stays within 1 s and 60 s. For k = 3 that
    // allows 6000 to 10000 ms, for k = 6 45000 to 60000 ms.
    EXPECT_GE(gap, std::max<std::int64_t>(1000, static_cast<std::int64_t>(base * 0.75))) << k;
    EXPECT_LE(gap, std::min<std::int64_t>(60000, static_cast<std::int64_t>(base * 1.25))) << k;
  }
}

// While the link is urgent no wait between attempts exceeds 5 s; once it
// is not, or the query throws, the ladder goes on from where it stood.
TEST_F(SessionServiceTest, AnUrgentLinkCapsTheBackOffAtFiveSeconds) {
  bool urgent = true;
  bool throws = false;
  service->setUrgency([&] {
    if (throws) throw std::runtime_error("query failed");
    return urgent;
  });
  transport->always[kChallenge] = {500, "{}", {}};
  settle(ask(), 0ms + kLatency);
  const auto longestGap = [&](std::size_t from) {
    const auto times = transport->challengeTimes();
    std::int64_t longest = 0;
    for (std::size_t k = from; k + 1 < times.size(); ++k) {
      longest = std::max(longest, times[k + 1] - times[k] - kLatency.count());
    }
    return longest;
  };
  sched.advance(120s);
  // Waits of at most 5 s plus 10 ms of latency leave room for more than 20 attempts in 120 s; the
  // uncapped ladder would make far fewer.
  ASSERT_GE(transport->challengeTimes().size(), 20u);
  EXPECT_LE(longestGap(0), 5000);
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown);
    urgent = false;
    throws = thrown;
    // Starts at the latest attempt already made, so waits from the earlier phases are left out of
    // the measurement.
    const std::size_t from = transport->challengeTimes().size() - 1;
    sched.advance(300s);
    EXPECT_GT(longestGap(from), 5000);
  }
}

TEST_F(SessionServiceTest, FourthFailureMakesRequestsFailFast) {
  transport->always[kChallenge] = {500, "{}", {}};
  // Steps by single milliseconds because the jittered start is not known beforehand. It stops
  // right after the n-th failure, before any later attempt can begin.
  const auto untilRun = [&](int n) {
    while (transport->count("challenge") < n) sched.advance(1ms);
    sched.advance(kLatency);  // its failure is recorded
  };
  auto first = ask();
  untilRun(1);
  EXPECT_EQ(first->reason, "challenge refused");
  untilRun(3);  // the retry timer ran the second and third
  // After the third failure (3 to 5 s) a request waits and joins the next run.
  auto waiting = ask();
  sched.advance(0ms);
  EXPECT_FALSE(waiting->done);
  untilRun(4);
  ASSERT_TRUE(waiting->done);
  EXPECT_EQ(waiting->reason, "challenge refused");
  // Still four: the waiting request shared the timer's attempt and added none.
  EXPECT_EQ(transport->count("challenge"), 4);
  // After the fourth (6 to 10 s) it fails at once.
  auto fast = ask();
  sched.advance(0ms);
  // Jitter cannot blur the two cases, as the longest third wait is 5 s and the shortest fourth
  // wait is 6 s.
  ASSERT_TRUE(fast->done);
  EXPECT_EQ(fast->reason, "backing off");
}

TEST_F(SessionServiceTest, ServerRetryAfterStretchesTheBackOff) {
  struct Case {
    int retryAfterS;
    std::int64_t expectedMs;
  };
  for (const Case c : {Case{30, 30'000}, Case{120, 60'000}}) {
    SCOPED_TRACE(c.retryAfterS);
    const QUrl url(QString("https://rl%1.example").arg(c.retryAfterS));
    transport->scripted[kChallenge].push_back({429, "{}", base::Millis(c.retryAfterS * 1000)});
    const std::size_t before = transport->challengeTimes().size();
    // Advances just as far as the answer, so the next request meets a back-off that has only
    // begun.
    auto out = settle(ask(url), kLatency);
    EXPECT_EQ(out->reason, "rate limited");
    auto fast = ask(url);
    sched.advance(0ms);
    // After one ordinary failure a request would wait about a second and join the retry. The
    // server's delay makes the wait too long for that.
    EXPECT_EQ(fast->reason, "backing off");
    sched.advance(base::Millis(c.expectedMs + 100));
    const auto times = transport->challengeTimes();
    ASSERT_EQ(times.size(), before + 2);
    // An exact match, since the server's delay gets no jitter; 120 s is cut to the 60 s cap.
    EXPECT_EQ(times.back() - times[before] - kLatency.count(), c.expectedMs);
  }
}

// Comparing the rejected token matters when several requests fail with the same one: the first
// report renews it, and later ones get the new token without another handshake.
TEST_F(SessionServiceTest, UnauthorizedRenewsOnlyTheRejectedToken) {
  EXPECT_EQ(settle(ask())->token, "tok-1");
  // A stale rejection: the current token stands, no request.
  EXPECT_EQ(settle(unauthorized("tok-0"), 0ms)->token, "tok-1");
  EXPECT_EQ(transport->count("challenge"), 1);
  // The current token rejected: a fresh one.
  EXPECT_EQ(settle(unauthorized("tok-1"))->token, "tok-2");
  EXPECT_EQ(transport->count("challenge"), 2);
}

// The optional stays empty until the task has returned, which tells an unfinished call from an
// answer of 0.
QCoro::Task<> collectInt(QCoro::Task<int> task, std::shared_ptr<std::optional<int>> out) {
  out->emplace(co_await std::move(task));
}

TEST_F(SessionServiceTest, WithRetryRepeatsOnceAfterARefusal) {
  struct Case {
    std::vector<int> statuses;  // what the server answers, in order
    int answer;
    std::size_t calls;
  };
  // A 401 or 403 leads to one more call and its answer is final, even if refused again. A 500 is
  // handed back after the first call.
  for (const Case& c : {Case{{200}, 200, 1}, Case{{401, 200}, 200, 2}, Case{{403, 403}, 403, 2},
                        Case{{500}, 500, 1}}) {
    auto tokens = std::make_shared<std::vector<QString>>();
    auto statuses = std::make_shared<std::deque<int>>(c.statuses.begin(), c.statuses.end());
    // A coroutine lambda's captures live in the closure, not in the coroutine, so op must stay
    // alive until the call ends. It does, as the clock is advanced within the same iteration.
    std::function<QCoro::Task<int>(QString)> op = [tokens,
                                                   statuses](QString token) -> QCoro::Task<int> {
      tokens->push_back(token);
      const int s = statuses->front();
      // The last status stays in the queue, so an unexpected extra call shows up in the call count
      // instead of reading an empty queue.
      if (statuses->size() > 1) statuses->pop_front();
      co_return s;
    };
    auto out = std::make_shared<std::optional<int>>();
    tasks.push_back(
        collectInt(service->withRetry<int>(kServer, op, [](const int& s) { return s; }), out));
    sched.advance(1s);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, c.answer);
    ASSERT_EQ(tokens->size(), c.calls);
    if (c.calls == 2) {
      EXPECT_NE((*tokens)[0], (*tokens)[1]);
    }
  }
}

TEST_F(SessionServiceTest, DisposedServiceRefusesAndClosesItsTransport) {
  settle(ask());
  // Still in its handshake when the service is disposed. What matters is that it finishes and
  // leaves no caller waiting.
  auto pending = ask(QUrl("https://other.example"));
  service->dispose();
  sched.advance(1s);
  EXPECT_TRUE(transport->closed);
  EXPECT_TRUE(pending->done);
  EXPECT_EQ(settle(ask(), 0ms)->reason, "disposed");
  EXPECT_EQ(settle(unauthorized("x"), 0ms)->reason, "disposed");
  EXPECT_FALSE(service->currentToken(kServer));
}

// WebSocket schemes map to their HTTP counterparts, a missing port becomes 443 or 80, and the path
// is dropped. This lets socket and HTTP requests to one server share a token.
TEST(SessionOrigin, KeyIsSchemePortAndLowerCaseHost) {
  struct Case {
    const char* url;
    const char* key;
  };
  for (const Case c : {Case{"wss://A.Example/v2", "https://a.example:443"},
                       Case{"https://a.example:8443/x", "https://a.example:8443"},
                       Case{"ws://127.0.0.1/v2", "http://127.0.0.1:80"},
                       Case{"http://localhost:9000", "http://localhost:9000"}}) {
    EXPECT_EQ(SessionTokenService::originKey(QUrl(c.url)), c.key) << c.url;
  }
}

}  // namespace
}  // namespace qv::v2
