/*
 * Answers account calls from per-operation queues instead of a network. An operation logs its name
 * and time in `calls`, takes the front step of its queue in `steps`, waits out the delay on the
 * scheduler, then throws the step's failure or returns a canned result. An empty queue means
 * immediate success, except for `signupWait`. Tests fill `steps` and the result fields before a
 * call and read `calls` afterwards.
 */
#pragma once
// A scripted account API for the account controller's and the composition
// root's tests: each operation answers success, or the next scripted step.
#include <QCoroTask>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_api.h"
#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::account::testing {

using namespace std::chrono_literals;
using Code = AccountErrorCode;

// One scripted answer: a failure or success, after a delay.
struct Step {
  // When set, the step throws this and `wait` is not looked at.
  std::optional<AccountException> failure;
  base::Millis delay{0};
  // Read by `signupWait` alone, where unset counts as pending.
  std::optional<SignupWait> wait;
};

class ScriptedAccountApi final : public AccountApi {
 public:
  ScriptedAccountApi(base::Scheduler& scheduler, const base::Clock& clock)
      : scheduler_(scheduler), clock_(clock) {}

  // Keyed by method name as passed to `step`; under a misspelt key a step is not used and the call
  // succeeds.
  std::map<std::string, std::deque<Step>> steps;
  // Calls in order, with the virtual time they were made at.
  std::vector<std::pair<std::string, std::int64_t>> calls;
  // Shared by `me`, `login` and `signupComplete`, so changing its status changes what the next
  // log-in reports.
  AccountProfile account{"ann", "ann@example.org", AccountStatus::active, {}, {}};
  std::string issued = "sess-1";
  std::string lastLogin;

  // Queues behind steps already there, so calling it twice fails the next two calls. The HTTP
  // status is fixed at 400; push a `Step` when another one matters.
  void fail(const std::string& op, Code code, std::optional<std::chrono::seconds> after = {}) {
    steps[op].push_back({AccountException(code, 400, after)});
  }
  int count(const std::string& op) const {
    int n = 0;
    // Failed calls count too, since the log entry is made before the outcome.
    for (const auto& c : calls) n += c.first == op;
    return n;
  }

  QCoro::Task<AccountProfile> me(std::string) override {
    co_await step("me");
    co_return account;
  }
  QCoro::Task<LoginResult> login(std::string, std::string login, std::string) override {
    // Set before the step runs, so it is kept even when the log-in fails.
    lastLogin = login;
    co_await step("login");
    co_return LoginResult{issued, account};
  }
  QCoro::Task<> logout(std::string) override { co_await step("logout"); }
  QCoro::Task<SignupStarted> signup(std::optional<std::string>, std::string, std::string,
                                    std::string) override {
    co_await step("signup");
    co_return SignupStarted{pendingToken};
  }
  QCoro::Task<SignupWait> signupWait(std::string, std::optional<std::string>) override {
    // Unscripted: the server holds the request, then answers pending.
    const Step s = next("signupWait", {std::nullopt, 40'000ms, SignupWait::pending});
    // Unlike in `step`, a zero delay goes through the scheduler as well.
    co_await scheduler_.delay(s.delay);
    if (s.failure) throw *s.failure;
    co_return s.wait.value_or(SignupWait::pending);
  }
  QCoro::Task<LoginResult> signupComplete(std::string, std::optional<std::string>) override {
    co_await step("signupComplete");
    co_return LoginResult{issued, account};
  }
  QCoro::Task<> verify(std::string) override { co_await step("verify"); }
  QCoro::Task<> resend(std::string) override { co_await step("resend"); }
  QCoro::Task<> confirmEmail(std::string) override { co_await step("confirmEmail"); }
  QCoro::Task<> changeEmail(std::string, std::string, std::string) override {
    co_await step("changeEmail");
  }
  QCoro::Task<> forgotPassword(std::string) override { co_await step("forgotPassword"); }
  QCoro::Task<> resetPassword(std::string, std::string) override { co_await step("resetPassword"); }
  QCoro::Task<> changePassword(std::string, std::string, std::string) override {
    co_await step("changePassword");
  }
  QCoro::Task<> reactivate(std::string) override { co_await step("reactivate"); }
  QCoro::Task<std::optional<std::int64_t>> deleteAccount(std::string, std::string) override {
    co_await step("deleteAccount");
    co_return 1800000000000;
  }
  QCoro::Task<> requestExport(std::string) override { co_await step("requestExport"); }
  QCoro::Task<std::vector<AccountSessionInfo>> sessions(std::string) override {
    co_await step("sessions");
    co_return std::vector<AccountSessionInfo>{{"s1", "Hushlantern", {}, true}};
  }
  QCoro::Task<> revokeSession(std::string, std::string) override { co_await step("revokeSession"); }
  QCoro::Task<int> revokeOtherSessions(std::string) override {
    co_await step("revokeOtherSessions");
    co_return 1;
  }

  // Reset it to get a sign-up reply without a token.
  std::optional<std::string> pendingToken = "pending-1";

 private:
  // `otherwise` applies to an empty queue only: a scripted step without a delay has delay 0 and
  // does not inherit the 40 seconds.
  Step next(const std::string& op, Step otherwise = {}) {
    calls.emplace_back(op, clock_.monotonicMs());
    auto& queue = steps[op];
    if (queue.empty()) return otherwise;
    // Copied before the pop, which destroys the element.
    Step s = queue.front();
    queue.pop_front();
    return s;
  }
  // The failure is thrown after the delay, as a slow server would give it. With no delay the
  // scheduler is skipped, so no time has to be advanced.
  QCoro::Task<> step(std::string op) {
    const Step s = next(op);
    if (s.delay.count() > 0) co_await scheduler_.delay(s.delay);
    if (s.failure) throw *s.failure;
  }
  // Not owned; the scheduler and clock must outlive this object.
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
};

}  // namespace qv::account::testing
