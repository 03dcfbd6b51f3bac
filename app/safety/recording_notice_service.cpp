/*
 * Tracks what the user records and what others record, and holds an own start back until the room
 * echoes it. announceStart lists the kind at once, sends it through the bound sender and suspends
 * on a shared echo. onRecordingState settles that echo when the user's own active record comes
 * back, onRejected and withdraw settle it as failed, and a time limit ends the wait otherwise.
 * Starts of one kind are counted, so only the last release tells the room to stop. After waiting
 * for delivery and for the echo, announceStart rechecks the lifetime token and the kind's
 * withdrawal generation, since either may have changed meanwhile.
 */
#include "safety/recording_notice_service.h"

#include <algorithm>
#include <coroutine>
#include <utility>

namespace qv::safety {

// The echo one first announcement waits for; overlapping announcements of
// the kind wait for the same one.
struct RecordingNoticeService::Echo {
  // Set once, by settle. A start that finds the echo already done takes its result without
  // suspending.
  bool done = false;
  std::exception_ptr failure;  // none: the echo came
  std::vector<std::shared_ptr<EchoWaiter>> waiters;
};

struct RecordingNoticeService::EchoWaiter {
  std::coroutine_handle<> handle;
  // Set by whichever comes first, the echo or the time limit; the other then leaves the handle
  // alone, because resuming a coroutine twice is undefined.
  bool resumed = false;
  bool timedOut = false;
  base::TimerHandle timer;  // the time limit, then the resumption
};

// co_await: true when the echo came, false when the limit ran out first;
// an echo that failed rethrows its failure.
struct RecordingNoticeService::EchoAwaiter {
  std::shared_ptr<Echo> echo;
  base::Scheduler* scheduler;
  base::Millis limit;
  std::shared_ptr<EchoWaiter> waiter;

  bool await_ready() const noexcept { return echo->done; }
  void await_suspend(std::coroutine_handle<> handle) {
    waiter = std::make_shared<EchoWaiter>();
    waiter->handle = handle;
    echo->waiters.push_back(waiter);
    // Held weakly because the waiter owns this timer; a strong capture would let the waiter keep
    // itself alive.
    std::weak_ptr<EchoWaiter> weak = waiter;
    waiter->timer = scheduler->after(limit, [weak] {
      auto w = weak.lock();
      if (!w || w->resumed) return;
      w->resumed = true;
      w->timedOut = true;
      w->handle.resume();
    });
  }
  bool await_resume() const {
    // There is no waiter when await_ready was already true; such a call cannot have timed out and
    // goes on to the echo's result.
    if (waiter && waiter->timedOut) return false;
    if (echo->failure) std::rethrow_exception(echo->failure);
    return true;
  }
};

namespace {

std::exception_ptr notAcknowledged(std::string reason) {
  return std::make_exception_ptr(RecordingNotAcknowledged(std::move(reason)));
}

}  // namespace

RecordingNoticeService::RecordingNoticeService(std::function<void()> onChime,
                                               std::function<std::string()> selfId,
                                               base::Scheduler& scheduler)
    : onChime_(std::move(onChime)), selfId_(std::move(selfId)), scheduler_(scheduler) {}

RecordingNoticeService::~RecordingNoticeService() = default;

std::vector<RemoteRecording> RecordingNoticeService::needsConsent() const {
  std::vector<RemoteRecording> out;
  for (const auto& r : remote_) {
    if (acknowledged_.count(r.key()) == 0) out.push_back(r);
  }
  return out;
}

void RecordingNoticeService::setRoomSelf(std::string id) {
  if (id.empty()) {
    roomSelfId_.reset();
  } else {
    roomSelfId_ = std::move(id);
  }
}

bool RecordingNoticeService::isSelf(const std::string& id) const {
  // Either id marks a record as own: the participant id in the room or the installation's client
  // id. An empty client id, or a selfId_ that throws, matches nothing.
  if (roomSelfId_ && id == *roomSelfId_) return true;
  if (!selfId_) return false;
  try {
    const std::string self = selfId_();
    return !self.empty() && id == self;
  } catch (...) {
    return false;
  }
}

RemoteRecording RecordingNoticeService::entry(const std::string& by, RecordingKind kind,
                                              const std::optional<std::string>& name) const {
  return RemoteRecording{by, kind, name && !name->empty() ? *name : std::string("Someone")};
}

void RecordingNoticeService::chimeFor(const std::string& key) {
  // The key is stored before the sound is tried, so a missing or throwing onChime_ still uses up
  // the chime for that recording.
  if (!chimed_.insert(key).second || !onChime_) return;
  try {
    onChime_();
  } catch (...) {
    // A sound that cannot play changes nothing.
  }
}

void RecordingNoticeService::changed() {
  if (!disposed_) changes_.emit();
}

QCoro::Task<> RecordingNoticeService::bind(const void* session,
                                           std::shared_ptr<RecordingSender> sender) {
  auto alive = guard_.token();
  boundSession_ = session;
  sender_ = std::move(sender);
  // A copy, because ownKinds_ can change while a delivery is awaited and would invalidate the
  // loop's iterators.
  const std::vector<RecordingKind> kinds = ownKinds_;
  for (RecordingKind kind : kinds) {
    QCoro::Task<bool> announcing = deliverStart(kind);
    co_await std::move(announcing);
    // The service may have been destroyed during the wait; the next deliverStart would then read a
    // dead sender_.
    if (!alive) co_return;
  }
}

void RecordingNoticeService::unbind(const void* session) {
  if (session == nullptr || session != boundSession_) return;
  // ownKinds_ and ownCounts_ stay as they are, which is what lets the next bind announce the same
  // recordings again.
  boundSession_ = nullptr;
  sender_.reset();
  roomSelfId_.reset();
  clearRemote();
}

void RecordingNoticeService::clearRemote() {
  if (remote_.empty() && acknowledged_.empty()) return;
  remote_.clear();
  acknowledged_.clear();
  chimed_.clear();
  changed();
}

void RecordingNoticeService::onJoined(const std::vector<RecordingState>& running) {
  std::vector<RemoteRecording> joined;
  for (const auto& item : running) {
    if (!item.by) continue;
    const auto kind = recordingKindNamed(item.kind);
    if (!kind || isSelf(*item.by)) continue;
    RemoteRecording next = entry(*item.by, *kind, item.displayName);
    auto same = std::find_if(joined.begin(), joined.end(),
                             [&](const RemoteRecording& r) { return r.key() == next.key(); });
    // A key reported twice keeps its first position but takes the later entry, so remote_ holds
    // one entry per key.
    if (same != joined.end()) {
      *same = std::move(next);
    } else {
      joined.push_back(std::move(next));
    }
  }
  auto listed = [&](const std::string& key) {
    return std::any_of(joined.begin(), joined.end(),
                       [&](const RemoteRecording& r) { return r.key() == key; });
  };
  // Answers and chimes for recordings no longer listed are dropped, so a key that returns later
  // asks and chimes again.
  std::erase_if(acknowledged_, [&](const std::string& key) { return !listed(key); });
  std::erase_if(chimed_, [&](const std::string& key) { return !listed(key); });
  // Must be worked out before remote_ is replaced. With a|audio known and a|audio, b|audio,
  // b|screen joined, fresh holds the two b keys: b|audio chimes and both are marked as chimed.
  std::vector<std::string> fresh;
  for (const auto& r : joined) {
    const std::string key = r.key();
    const bool known = std::any_of(remote_.begin(), remote_.end(),
                                   [&](const RemoteRecording& old) { return old.key() == key; });
    if (!known) fresh.push_back(key);
  }
  remote_ = std::move(joined);
  if (!fresh.empty()) {
    // One chime however many are new.
    chimeFor(fresh.front());
    chimed_.insert(fresh.begin(), fresh.end());
  }
  changed();
}

void RecordingNoticeService::onRecordingState(const RecordingState& record) {
  if (!record.by) return;
  const auto kind = recordingKindNamed(record.kind);
  if (!kind) return;
  if (isSelf(*record.by)) {
    // Own state is never taken from the room; an active one is the echo.
    if (!record.active) return;
    auto pending = pendingEchoes_.find(*kind);
    // Only completes the echo; the start that created it removes the map entry when it resumes.
    if (pending != pendingEchoes_.end() && !pending->second->done) settle(*pending->second, {});
    return;
  }
  const std::string key = recordingKey(*record.by, *kind);
  auto it = std::find_if(remote_.begin(), remote_.end(),
                         [&](const RemoteRecording& r) { return r.key() == key; });
  if (record.active) {
    RemoteRecording next = entry(*record.by, *kind, record.displayName);
    if (it != remote_.end()) {
      *it = std::move(next);  // in place; the answer stays
    } else {
      remote_.push_back(std::move(next));
      chimeFor(key);
    }
  } else {
    if (it == remote_.end()) return;
    remote_.erase(it);
    // Forgetting the answer and the chime makes a later recording with the same key count as new.
    acknowledged_.erase(key);
    chimed_.erase(key);
  }
  changed();
}

void RecordingNoticeService::onRejected(const std::string& reason) {
  // The rejection names no kind, so all waiting kinds fail. settle neither edits this map nor
  // resumes a waiter inline, so the iteration stays valid.
  for (auto& [kind, echo] : pendingEchoes_) {
    if (!echo->done) settle(*echo, notAcknowledged(reason));
  }
}

void RecordingNoticeService::acknowledge(const std::string& key) {
  if (acknowledged_.insert(key).second) changed();
}

QCoro::Task<bool> RecordingNoticeService::deliverStart(RecordingKind kind) {
  // The local copy keeps the sender alive through the await even if unbind or a new bind replaces
  // sender_.
  std::shared_ptr<RecordingSender> sender = sender_;
  if (!sender) co_return false;
  try {
    QCoro::Task<bool> sending = sender->start(kind);
    co_return co_await std::move(sending);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<bool> RecordingNoticeService::deliverStop(std::optional<RecordingKind> kind) {
  std::shared_ptr<RecordingSender> sender = sender_;
  if (!sender) co_return false;
  try {
    QCoro::Task<bool> sending = sender->stop(kind);
    co_return co_await std::move(sending);
  } catch (...) {
    co_return false;
  }
}

void RecordingNoticeService::settle(Echo& echo, std::exception_ptr failure) {
  // The first result stands; later calls for the same echo do nothing.
  if (echo.done) return;
  echo.done = true;
  echo.failure = std::move(failure);
  auto waiters = std::move(echo.waiters);
  echo.waiters.clear();
  for (auto& w : waiters) {
    if (w->resumed) continue;
    w->resumed = true;
    // Resumed on a later turn, never inside whoever completed the echo.
    w->timer = scheduler_.after(base::Millis(0), [w] { w->handle.resume(); });
  }
}

void RecordingNoticeService::failEcho(const std::shared_ptr<Echo>& echo,
                                      std::exception_ptr failure) {
  for (auto it = pendingEchoes_.begin(); it != pendingEchoes_.end(); ++it) {
    // Matched by identity, not by kind, so a late failure of an old start cannot remove the echo
    // of a newer one.
    if (it->second == echo) {
      pendingEchoes_.erase(it);
      break;
    }
  }
  settle(*echo, std::move(failure));
}

void RecordingNoticeService::withdraw(RecordingKind kind) {
  // The raised generation also reaches a start that is still awaiting delivery and has no waiter
  // on the echo yet.
  ++withdrawals_[kind];
  auto pending = pendingEchoes_.find(kind);
  if (pending == pendingEchoes_.end()) return;
  std::shared_ptr<Echo> echo = pending->second;
  pendingEchoes_.erase(pending);
  settle(*echo, notAcknowledged("withdrawn"));
}

bool RecordingNoticeService::withdrawnSince(RecordingKind kind, std::uint64_t generation) const {
  auto it = withdrawals_.find(kind);
  // A kind without an entry is at generation 0. A start that read 0 sees 1 after one withdrawal
  // and knows that it was stopped.
  return (it == withdrawals_.end() ? 0 : it->second) != generation;
}

bool RecordingNoticeService::addOwn(RecordingKind kind) {
  if (std::find(ownKinds_.begin(), ownKinds_.end(), kind) != ownKinds_.end()) return false;
  ownKinds_.push_back(kind);
  return true;
}

bool RecordingNoticeService::removeOwn(RecordingKind kind) {
  auto it = std::find(ownKinds_.begin(), ownKinds_.end(), kind);
  if (it == ownKinds_.end()) return false;
  ownKinds_.erase(it);
  return true;
}

QCoro::Task<> RecordingNoticeService::release(RecordingKind kind) {
  auto it = ownCounts_.find(kind);
  const int count = it == ownCounts_.end() ? 0 : it->second;
  // Other starts still hold the kind: with a count of 2, the first release leaves 1 and sends
  // nothing, and the second withdraws the kind and sends the stop.
  if (count > 1) {
    it->second = count - 1;
    co_return;
  }
  if (it != ownCounts_.end()) ownCounts_.erase(it);
  withdraw(kind);
  if (removeOwn(kind)) changed();
  // Count, echo and list entry are gone before the stop is sent, so a start made during the send
  // counts from 1 again.
  QCoro::Task<bool> stopping = deliverStop(kind);
  co_await std::move(stopping);
}

QCoro::Task<> RecordingNoticeService::announceStart(RecordingKind kind) {
  auto alive = guard_.token();
  const int n = ++ownCounts_[kind];
  if (addOwn(kind)) changed();
  const std::uint64_t generation = withdrawals_[kind];
  auto found = pendingEchoes_.find(kind);
  std::shared_ptr<Echo> pending = found == pendingEchoes_.end() ? nullptr : found->second;
  // A start whose kind was withdrawn while it waited must not stand: the
  // room was told that the recording stopped. Its count went with the stop.
  const auto withdrawn = [&] { return !alive || withdrawnSince(kind, generation); };

  if (n > 1) {
    if (!pending) co_return;  // already confirmed
    // Joins the first start's echo. If that start times out with a count of 2, failEcho wakes this
    // one and the first release leaves 1; the release below then takes the last count and sends
    // the stop.
    EchoAwaiter wait{pending, &scheduler_, echoTimeout_, nullptr};
    bool came = false;
    try {
      came = co_await wait;
    } catch (...) {
      came = false;
    }
    if (withdrawn()) throw RecordingNotAcknowledged("withdrawn");
    if (came) co_return;
    QCoro::Task<> releasing = release(kind);
    co_await std::move(releasing);
    throw RecordingNotAcknowledged("timeout");
  }

  if (!sender_) {
    // The kind was counted and listed above, so it has to be taken back before the throw.
    QCoro::Task<> releasing = release(kind);
    co_await std::move(releasing);
    throw RecordingNotAcknowledged("not_connected");
  }
  auto echo = std::make_shared<Echo>();
  // Registered before sending, because the echo can arrive while the delivery is still awaited;
  // the wait below then finds it done.
  pendingEchoes_[kind] = echo;
  QCoro::Task<bool> delivering = deliverStart(kind);
  const bool delivered = co_await std::move(delivering);
  if (withdrawn()) {
    // No release here: a newer start may already own the current count.
    if (alive) failEcho(echo, notAcknowledged("withdrawn"));
    throw RecordingNotAcknowledged("withdrawn");
  }
  if (!delivered) {
    // Must precede release, whose withdraw would otherwise settle the echo as "withdrawn" and hide
    // the real reason from joined starts.
    failEcho(echo, notAcknowledged("not_delivered"));
    QCoro::Task<> releasing = release(kind);
    co_await std::move(releasing);
    throw RecordingNotAcknowledged("not_delivered");
  }

  // The limit counts from here, so time spent on the delivery is not part of it.
  EchoAwaiter wait{echo, &scheduler_, echoTimeout_, nullptr};
  bool came = false;
  std::exception_ptr failure;
  try {
    came = co_await wait;
  } catch (...) {
    failure = std::current_exception();
  }
  if (withdrawn()) {
    if (alive) failEcho(echo, notAcknowledged("withdrawn"));
    throw RecordingNotAcknowledged("withdrawn");
  }
  std::optional<RecordingNotAcknowledged> refusal;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const RecordingNotAcknowledged& e) {
      refusal = e;
    } catch (...) {
    }
    if (!refusal) std::rethrow_exception(failure);
  } else if (!came) {
    refusal = RecordingNotAcknowledged("timeout");
    failure = std::make_exception_ptr(*refusal);
  }
  if (refusal) {
    // After a timeout this also fails the joined starts; after a rejection the echo is already
    // done and only its map entry goes.
    failEcho(echo, failure);
    QCoro::Task<> releasing = release(kind);
    co_await std::move(releasing);
    throw *refusal;
  }
  // With the entry gone, further starts of this kind return at once as confirmed. The count and
  // the list entry stay until a stop.
  auto still = pendingEchoes_.find(kind);
  if (still != pendingEchoes_.end() && still->second == echo) pendingEchoes_.erase(still);
}

QCoro::Task<> RecordingNoticeService::announceStop(RecordingKind kind) {
  if (std::find(ownKinds_.begin(), ownKinds_.end(), kind) == ownKinds_.end()) co_return;
  QCoro::Task<> releasing = release(kind);
  co_await std::move(releasing);
}

QCoro::Task<> RecordingNoticeService::announceStopAll() {
  // Lists and counts are emptied first, so the kinds end however many starts hold them; one stop
  // without a kind then covers them all.
  const std::vector<RecordingKind> kinds = std::exchange(ownKinds_, {});
  ownCounts_.clear();
  for (RecordingKind kind : kinds) withdraw(kind);
  if (kinds.empty()) co_return;
  changed();
  QCoro::Task<bool> stopping = deliverStop(std::nullopt);
  co_await std::move(stopping);
}

void RecordingNoticeService::dispose() {
  // Only silences changed(); starts in progress still run to their end.
  disposed_ = true;
}

}  // namespace qv::safety
