// One account's synchronised key-value namespace: the server copy plus the
// local writes not yet acknowledged, kept in the store across restarts and
// exchanged with the server through the port. Keys settle one by one: writes
// and deletions by the later millisecond stamp, counters by "max".
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account_docs/doc_state.h"
#include "account_docs/docs_port.h"
#include "base/broadcast.h"
#include "base/scheduler.h"

namespace qv::base {
class Clock;
}

namespace qv::docs {

using DocLog = std::function<void(const std::string& line)>;
// The port its owner has bound now, or null.
using PortGetter = std::function<DocsPort*()>;

// Completes once; any number of coroutines wait for it and resume inside
// set(), so set() comes last in whatever completes it.
class DocLatch {
 public:
  bool done() const noexcept { return done_; }
  void set();
  struct Awaiter {
    std::shared_ptr<DocLatch> latch;
    bool await_ready() const noexcept { return latch->done_; }
    void await_suspend(std::coroutine_handle<> h) { latch->waiters_.push_back(h); }
    void await_resume() const noexcept {}
  };

 private:
  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

class DocNamespace : public std::enable_shared_from_this<DocNamespace> {
 public:
  static constexpr std::size_t kMaxValueBytes = 16384;
  static constexpr std::size_t kBatchOps = 50;
  static constexpr std::size_t kBatchBytes = 40960;
  static constexpr int kMaxPages = 50;
  static constexpr base::Millis kSaveDelay{300};
  static constexpr base::Millis kRetryDelay{20000};
  static constexpr std::string_view kLegacyImport = "legacy-import";

  DocNamespace(std::string name, std::string accountId, base::Millis flushDelay,
               std::shared_ptr<DocsStore> store, PortGetter port, base::Scheduler& scheduler,
               const base::Clock& clock, DocLog log);
  ~DocNamespace();
  DocNamespace(const DocNamespace&) = delete;
  DocNamespace& operator=(const DocNamespace&) = delete;

  const std::string& name() const { return name_; }
  const std::string& accountId() const { return accountId_; }
  const std::string& fileKey() const { return fileKey_; }

  // Reads, from the effective state.
  Json get(const std::string& key) const { return effectiveValue(state_, key); }
  bool has(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<Json> getMap(const std::string& key) const;
  // Non-deleted keys: the server copy's in order, then those only written.
  std::vector<std::string> keys() const;
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const;
  bool isDone() const { return state_.done.count(std::string(kLegacyImport)) != 0; }
  static bool isValidKey(std::string_view key) { return isValidDocKey(key); }

  // Writes; ignored for an invalid key, a value whose JSON text is over
  // 16,384 bytes (the wire cannot carry it), or after dispose. `at` 1 loses
  // to any server entry (a one-time import).
  void set(const std::string& key, Json value, std::optional<std::int64_t> at = std::nullopt);
  void remove(const std::string& key);
  void setMax(const std::string& key, Json n);
  void markDone();

  // Once; later calls wait for the same load.
  QCoro::Task<> load();
  // Starts a pass, or marks the running one to go again and waits for it.
  QCoro::Task<> sync();
  // Saves at once, then syncs.
  QCoro::Task<> flush();
  void onRemoteChange(const DocChange& change);
  // Final: pending timers stop, a scheduled save is written at once.
  void dispose();

  bool loaded() const { return loaded_; }
  bool disposed() const { return disposed_; }
  bool needsPull() const { return needsPull_; }
  std::int64_t version() const { return state_.version; }
  const DocState& state() const { return state_; }
  // Keys whose effective value changed.
  base::Broadcast<std::set<std::string>>& changes() { return changes_; }

 private:
  struct Stopped {};  // the port went away or the namespace was disposed

  std::int64_t freshStamp(const std::string& key) const;
  void afterWrite(const std::string& key, const Json& before);
  void scheduleSave();
  void scheduleFlush();
  void scheduleRetry();
  void save();
  void startSync();
  void emitChanged(const std::set<std::string>& keys);
  std::set<std::string> applyServerEntries(const std::vector<DocEntryData>& entries);
  DocsPort& requirePort();
  void log(const std::string& line) const;

  static QCoro::Task<> runLoad(std::shared_ptr<DocNamespace> self, std::shared_ptr<DocLatch> latch);
  static QCoro::Task<> runSync(std::shared_ptr<DocNamespace> self, std::shared_ptr<DocLatch> latch);
  QCoro::Task<> pull();
  QCoro::Task<> push();

  std::string name_;
  std::string accountId_;
  std::string fileKey_;
  base::Millis flushDelay_;
  std::shared_ptr<DocsStore> store_;
  PortGetter port_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  DocLog log_;
  DocState state_;
  bool loaded_ = false;
  bool disposed_ = false;
  bool again_ = false;
  bool needsPull_ = false;
  std::shared_ptr<DocLatch> loadLatch_;
  std::shared_ptr<DocLatch> syncLatch_;
  base::TimerHandle flushTimer_;
  base::TimerHandle saveTimer_;
  base::TimerHandle retryTimer_;
  base::Broadcast<std::set<std::string>> changes_;
};

}  // namespace qv::docs
