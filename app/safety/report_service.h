// The durable abuse-report outbox. A report is tried at once; one that cannot
// be delivered is kept in the plain store (its free text and the reported
// name sealed) and retried every 120 s and on request, only while the
// server it was filed for is current. Reports a server refuses for good
// become dead letters; stored data that cannot be read is quarantined and
// written back, never dropped.
#pragma once

#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "safety/report_draft.h"
#include "safety/report_submitter.h"
#include "safety/safety_waiters.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::v2 {

class AesGcmReportSealer;

enum class ReportStatus : uint8_t { sent, duplicate, queued, rejected };
// "ReportStatus." + the value's name.
std::string toString(ReportStatus status);

struct ReportOutcome {
  ReportStatus status = ReportStatus::rejected;
  bool pending = false;
  std::optional<std::string> text;

  // The sentence shown to the user.
  std::string message() const;
  bool operator==(const ReportOutcome&) const = default;
};

struct DeadLetter {
  ReportDraft draft;
  int status = 0;
  std::string reason;
};

// Shared with the block list.
enum class SafetyLoadState : uint8_t { unloaded, loaded, failed };

class ReportService {
 public:
  static constexpr std::string_view kStoreKey = "safety.reports.queue.v2";
  static constexpr std::string_view kOldStoreKey = "safety.reports.queue.v1";
  static constexpr size_t kMaxPending = 500;
  static constexpr int kDeadAtRefusal = 5;
  static constexpr base::Millis kRetryPeriod{120000};

  using CurrentServerId = std::function<std::optional<std::string>()>;

  ReportService(ReportSubmitter& submitter, persistence::AppPersistence& store,
                AesGcmReportSealer& sealer, CurrentServerId currentServerId,
                base::Scheduler& scheduler, const base::Clock& clock);
  ~ReportService();
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // Told after every change of the queue.
  base::Broadcast<>& changes() { return changes_; }

  QCoro::Task<> load();
  // Never fails for a server's or the store's refusal.
  QCoro::Task<ReportOutcome> submit(ReportDraft draft);
  // Number of reports delivered.
  QCoro::Task<int> retryPending();
  QCoro::Task<int> credentialsRenewed(std::string serverId);

  size_t pendingCount() const;
  std::vector<ReportDraft> queued() const;
  std::vector<ReportDraft> awaitingConfirmation() const;
  std::vector<DeadLetter> deadLetters() const;

  QCoro::Task<int> confirmUnscoped();
  QCoro::Task<int> discardUnscoped();
  QCoro::Task<bool> discard(ReportDraft draft);
  QCoro::Task<bool> requeueDeadLetter(ReportDraft draft);

  void dispose();

  SafetyLoadState loadState() const noexcept { return loadState_; }
  // The identity of a report: two entries with the same key are one report.
  static std::string keyOf(const ReportDraft& draft);

 private:
  struct Entry {
    ReportDraft draft;
    std::optional<std::string> sealed;  // kept: could not be opened
    int attempts = 0;
    std::optional<int> deadStatus;
    std::optional<std::string> deadReason;
    bool plain = false;
    bool pending() const { return !deadStatus; }
  };
  using EntryPtr = std::shared_ptr<Entry>;

  struct Attempt {
    enum class Kind { done, wait, refused } kind;
    ReportOutcome outcome;  // done
    std::optional<int> deadStatus;
    std::optional<std::string> note;  // wait: the note; done/refused: the key
    int status = 0;                   // refused
  };

  QCoro::Task<> runLoad();
  QCoro::Task<std::optional<EntryPtr>> readEntry(const nlohmann::json& value);
  QCoro::Task<nlohmann::ordered_json> writeEntry(Entry& entry);
  QCoro::Task<Attempt> attempt(const ReportDraft& draft);
  ReportOutcome enqueue(ReportDraft draft, std::optional<std::string> note, bool refused);
  struct Round {
    int delivered = 0;
    bool changed = false;
  };
  QCoro::Task<Round> retryRound();
  QCoro::Task<bool> save();
  QCoro::Task<bool> writeOnce();
  void saveLater();
  void schedule();
  void stopIfIdle();
  void scheduleLoadRetry();
  void notify();
  bool anyPending() const;
  bool inQueue(const EntryPtr& e) const;
  EntryPtr findByKey(const std::string& key, bool deadOnly) const;

  ReportSubmitter& submitter_;
  persistence::AppPersistence& store_;
  AesGcmReportSealer& sealer_;
  CurrentServerId currentServerId_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  std::vector<EntryPtr> queue_;
  std::vector<nlohmann::json> quarantine_;
  SafetyLoadState loadState_ = SafetyLoadState::unloaded;
  SingleFlight loadFlight_;
  base::TimerHandle loadRetry_;
  int loadRetries_ = 0;
  bool retryRunning_ = false;
  bool retryAgain_ = false;
  bool disposed_ = false;
  base::TimerHandle periodic_;
  bool dirty_ = false;
  bool writing_ = false;
  bool lastWrite_ = true;
  Waiters writeDone_;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

// The waits between failed loads of stored state: 2, 10, 30, then 120 s.
base::Millis safetyLoadRetryDelay(int retryIndex) noexcept;

}  // namespace qv::v2
