// An abuse-report outbox for screen tests, on virtual time, over a
// submitter that accepts, cannot reach the server, or refuses.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/virtual_scheduler.h"
#include "safety/report_sealer.h"
#include "safety/report_service.h"
#include "safety/report_submitter.h"
#include "safety/safety_api_exception.h"
#include "safety/tests/safety_test_support.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::safety_ui::testing {

// The report sealer with its key kept in memory.
struct MemorySealer {
  // Empty until the sealer stores a key through the second callback.
  std::optional<std::string> secret;
  // Both callbacks capture this, so the struct has to stay where it was built; a copy's callbacks
  // would still use the first object's secret.
  v2::AesGcmReportSealer sealer{[this]() -> QCoro::Task<std::optional<std::string>> {
                                  std::optional<std::string> copy = secret;
                                  co_return copy;
                                },
                                [this](std::string key) -> QCoro::Task<> {
                                  secret = std::move(key);
                                  co_return;
                                }};
};

class ScriptedSubmitter final : public v2::ReportSubmitter {
 public:
  // refuse: for good (a dead letter after five); invalid: a 400, rejected.
  enum class Answer { accept, unreachable, refuse, invalid };
  // Read after the delay, so a test can still change the outcome of a submission that is waiting.
  Answer answer = Answer::accept;
  std::vector<v2::ReportDraft> received;
  // When set, each answer comes this much later.
  base::Scheduler* scheduler = nullptr;
  base::Millis delay{0};

  QCoro::Task<v2::ReportReceipt> submitReport(v2::ReportDraft draft) override {
    // Recorded before the wait and before a failure is thrown, so received counts attempts, not
    // accepted reports.
    received.push_back(draft);
    if (scheduler && delay.count() > 0) co_await scheduler->delay(delay);
    if (answer == Answer::invalid) throw v2::SafetyApiException(400, "bad_report");
    if (answer == Answer::unreachable) throw v2::SafetyApiException(0, "unreachable");
    if (answer == Answer::refuse) throw v2::SafetyApiException(403, refusal);
    // The number comes from the attempts so far: one unreachable attempt followed by an accepted
    // one gives "r-2".
    co_return v2::ReportReceipt{"r-" + std::to_string(received.size()), false, false};
  }
  std::string refusal = "banned";
};

struct OutboxRig {
  // Runs after the members are built, so the stored reports are loaded before a test submits its
  // first one.
  OutboxRig() { run(reports.load()); }
  ~OutboxRig() { reports.dispose(); }

  // Drives a task to its end without moving the clock: up to 20 rounds that run only what is due
  // now. A task still waiting for a later time comes back with done unset.
  template <class T>
  v2::testing::Outcome<T> run(QCoro::Task<T> task) {
    auto out = v2::testing::capture(std::move(task));
    for (int i = 0; i < 20 && !out->done; ++i) scheduler.advance(base::Millis(0));
    return *out;
  }
  static v2::ReportDraft draft(std::string user, std::string name = {},
                               v2::ReportReason reason = v2::ReportReason::harassment) {
    v2::ReportDraft d;
    d.reportedUserId = std::move(user);
    d.reportedName = std::move(name);
    d.sessionId = "room-1";
    d.reason = reason;
    return d;
  }
  // Reads the value unchecked, so the submission has to succeed within the rounds of run().
  v2::ReportOutcome submit(v2::ReportDraft d) { return *run(reports.submit(std::move(d))).value; }
  // A report the server refuses five times: a dead letter.
  void addDead(v2::ReportDraft d) {
    const auto before = submitter.answer;
    submitter.answer = ScriptedSubmitter::Answer::refuse;
    submit(std::move(d));
    // Starts at 1 because submit() was already the first refusal: with a limit of five, four
    // retries follow.
    for (int i = 1; i < v2::ReportService::kDeadAtRefusal; ++i) run(reports.retryPending());
    submitter.answer = before;
  }
  void addQueued(v2::ReportDraft d) {
    const auto before = submitter.answer;
    submitter.answer = ScriptedSubmitter::Answer::unreachable;
    submit(std::move(d));
    submitter.answer = before;
  }
  // Saved without a server, as an earlier version did.
  void addUnscoped(v2::ReportDraft d) {
    // The service asks for the server through a callback that reads this field, so clearing it
    // here is enough. Both it and the answer are put back for later reports.
    const auto before = server;
    const auto answer = submitter.answer;
    server.reset();
    submitter.answer = ScriptedSubmitter::Answer::unreachable;
    submit(std::move(d));
    server = before;
    submitter.answer = answer;
  }

  base::VirtualScheduler scheduler;
  v2::testing::MemoryStore store;
  MemorySealer sealing;
  std::optional<std::string> server = "srv-a";
  ScriptedSubmitter submitter;
  // Declared last because it is built from the members above; it is also destroyed first, while
  // they still exist.
  v2::ReportService reports{
      submitter, store, sealing.sealer, [this] { return server; }, scheduler, scheduler.clock()};
};

}  // namespace qv::safety_ui::testing
