#include "base/qt_scheduler.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/callback_error.h"

namespace qv::base::detail {

namespace {
// Qt timers take an int of milliseconds; longer delays run as a chain.
constexpr std::int64_t kMaxChunkMs = std::numeric_limits<int>::max();
}  // namespace

class QtTimerHost final : public QObject {
 public:
  class Entry final : public TimerEntry {
   public:
    Entry(QtTimerHost* host, std::int64_t periodMs, std::function<void()> fn)
        : host(host), periodMs(periodMs), fn(std::move(fn)) {}

    void cancel() noexcept override {
      if (host && timerId != 0) host->drop(*this);
    }
    bool pending() const noexcept override { return host && timerId != 0; }

    QtTimerHost* host;            // null once the scheduler is gone
    const std::int64_t periodMs;  // 0 for one-shot timers
    std::function<void()> fn;
    int timerId = 0;
    std::int64_t leftMs = 0;  // still to wait after the running chunk
  };

  std::shared_ptr<Entry> schedule(std::int64_t delayMs, std::int64_t periodMs,
                                  std::function<void()> fn) {
    auto entry = std::make_shared<Entry>(this, periodMs, std::move(fn));
    arm(entry, delayMs);
    return entry;
  }

  void drop(Entry& entry) noexcept {
    auto it = timers_.find(entry.timerId);
    killTimer(entry.timerId);
    entry.timerId = 0;
    if (it == timers_.end()) return;
    // Erase before the entry (and its callback's captures) can be destroyed.
    auto keep = std::move(it->second);
    timers_.erase(it);
  }

  void shutdown() noexcept {
    shutDown_ = true;
    for (auto& [id, entry] : timers_) {
      killTimer(id);
      entry->timerId = 0;
      entry->host = nullptr;
    }
    auto doomed = std::move(timers_);
    timers_.clear();
  }

  // Stops every timer and keeps the entries (destroying their callbacks
  // could run code of objects already gone).
  void halt() noexcept {
    shutDown_ = true;
    for (auto& [id, entry] : timers_) {
      killTimer(id);
      entry->timerId = 0;
      entry->host = nullptr;
    }
  }

  bool dispatching() const noexcept { return dispatching_ > 0; }
  std::size_t pendingCount() const noexcept { return timers_.size(); }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (shutDown_) return;
    auto it = timers_.find(event->timerId());
    if (it == timers_.end()) return;
    std::shared_ptr<Entry> entry = it->second;
    if (entry->leftMs > 0 || entry->periodMs == 0 || entry->periodMs > kMaxChunkMs) {
      // Not a plain repeating Qt timer: this Qt timer is done.
      timers_.erase(it);
      killTimer(entry->timerId);
      entry->timerId = 0;
      if (entry->leftMs > 0) {
        arm(entry, entry->leftMs);
        return;
      }
      if (entry->periodMs > 0) arm(entry, entry->periodMs);
    }
    ++dispatching_;
    // `entry` keeps the callback alive even if it cancels itself.
    guardedCall("timer", entry->fn);
    --dispatching_;
    // The scheduler may have been destroyed by the callback; this object then
    // waits for deleteLater and must touch nothing more.
  }

 private:
  void arm(const std::shared_ptr<Entry>& entry, std::int64_t ms) {
    const std::int64_t chunk = std::min(ms, kMaxChunkMs);
    entry->leftMs = ms - chunk;
    const int id = startTimer(static_cast<int>(chunk), Qt::PreciseTimer);
    if (id == 0) {
      // No event dispatcher on this thread: the timer cannot run at all.
      reportCallbackError("timer", "cannot start a Qt timer on this thread");
      entry->timerId = 0;
      return;
    }
    entry->timerId = id;
    timers_.emplace(id, entry);
  }

  std::unordered_map<int, std::shared_ptr<Entry>> timers_;
  int dispatching_ = 0;
  bool shutDown_ = false;
};

namespace {

// The timer objects of every scheduler alive. Their class is the code of
// the binary this file is linked into; when that is a library that gets
// unloaded, a scheduler leaked by it must not fire afterwards.
struct LiveHosts {
  std::mutex lock;
  std::unordered_set<QtTimerHost*> hosts;
};

LiveHosts& liveHosts() {
  // Never destroyed: hosts may go after the halt below.
  static auto* live = new LiveHosts;
  return *live;
}

// Destroyed when the binary's static objects are (a library's on unload):
// halts the timers still armed on this thread.
struct HaltAtUnload {
  ~HaltAtUnload() {
    if (QCoreApplication::instance() == nullptr) return;
    LiveHosts& live = liveHosts();
    std::lock_guard lk(live.lock);
    for (QtTimerHost* host : live.hosts) {
      if (host->thread() == QThread::currentThread()) host->halt();
    }
  }
};

void enlist(QtTimerHost* host) {
  static HaltAtUnload halt;
  LiveHosts& live = liveHosts();
  std::lock_guard lk(live.lock);
  live.hosts.insert(host);
}

void delist(QtTimerHost* host) {
  LiveHosts& live = liveHosts();
  std::lock_guard lk(live.lock);
  live.hosts.erase(host);
}

}  // namespace

}  // namespace qv::base::detail

namespace qv::base {

QtScheduler::QtScheduler() : host_(new detail::QtTimerHost) {
  detail::enlist(host_);
}

QtScheduler::~QtScheduler() {
  detail::delist(host_);
  host_->shutdown();
  // Deleting the host inside its own timerEvent would pull the object out
  // from under Qt's dispatch.
  if (host_->dispatching()) {
    host_->deleteLater();
  } else {
    delete host_;
  }
}

TimerHandle QtScheduler::after(Millis delay, std::function<void()> fn) {
  if (!fn) return TimerHandle{};
  return TimerHandle(host_->schedule(std::max<std::int64_t>(delay.count(), 0), 0, std::move(fn)));
}

TimerHandle QtScheduler::every(Millis period, std::function<void()> fn) {
  if (!fn) return TimerHandle{};
  const std::int64_t p = std::max<std::int64_t>(period.count(), 1);
  return TimerHandle(host_->schedule(p, p, std::move(fn)));
}

std::size_t QtScheduler::pendingCount() const noexcept {
  return host_->pendingCount();
}

}  // namespace qv::base
