/*
 * Runs the archive's operations and publishes their outcomes as snapshots. Start, snapshot, stop
 * and interrupt queue commands that drainCommands runs one by one, while refresh, export and
 * delete call the repository directly. Repository failures become a failed snapshot, except in a
 * wipe's deletions or in disposal, where they are dropped. Code that uses members after a wait
 * first tests a lifetime token, as the service may be gone by then.
 */
#include "listening/archive/archive_service.h"

#include "base/detached_task.h"
#include "listening/archive/native_archive_repository.h"

namespace qv::listening {

namespace {

// The message of the archive's own errors, else the operation's sentence.
std::string sentenceFor(std::exception_ptr error, const char* fixedSentence) {
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveRecordingFailed& e) {
    return e.message();
  } catch (const ArchiveServiceUnavailable& e) {
    return e.message();
  } catch (...) {
    return fixedSentence;
  }
}

// Tells a take that has ended from a stop that merely failed, which decides whether stopRecording
// clears the recording state.
bool isRecordingFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveRecordingFailed&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

ArchiveService::ArchiveService(std::unique_ptr<ArchiveRepository> repository,
                               RecordingNotices& notices, ArchiveExportSink& sink,
                               base::Scheduler& scheduler)
    : repository_(std::move(repository)), notices_(notices), sink_(sink), scheduler_(scheduler) {
  if (NativeArchiveRepository* n = native()) {
    // The lambda holds a plain this, so the destructor has to cancel the subscription.
    failureSubscription_ =
        n->failures().subscribe([this](const ArchiveRecordingFailed& f) { onRecordingFailure(f); });
  }
}

ArchiveService::~ArchiveService() {
  failureSubscription_.cancel();
}

NativeArchiveRepository* ArchiveService::native() const {
  return dynamic_cast<NativeArchiveRepository*>(repository_.get());
}

// Copies the current snapshot and replaces phase and error, so the items and the recording flag
// carry over. Any phase but failed clears the last sentence.
void ArchiveService::emitSnapshot(ArchivePhase phase, std::optional<std::string> error) {
  if (disposed_) return;
  ArchiveSnapshot next = current_;
  next.phase = phase;
  next.error = phase == ArchivePhase::failed ? std::move(error) : std::nullopt;
  current_ = next;
  if (!closed_) changes_.emit(next);
}

void ArchiveService::emitFailed(std::exception_ptr error, const char* fixedSentence,
                                std::optional<bool> recording) {
  // Set before emitting so the failed snapshot already shows it; nullopt leaves the flag as it is.
  if (recording) current_.recording = *recording;
  emitSnapshot(ArchivePhase::failed, sentenceFor(error, fixedSentence));
}

// Swallows what announceStop throws, because callers still have state to settle or waiters to
// wake.
void ArchiveService::withdrawAnnouncement() {
  try {
    notices_.announceStop(RecordingKind::audio);
  } catch (...) {
  }
}

// Queues the command and waits until it has run; once disposal has begun it returns without
// queueing. A drain starts only when none is active, so commands never overlap. runCommand keeps
// exceptions in, so done completes for a failed command too.
QCoro::Task<> ArchiveService::serialize(Command command) {
  if (disposing_) co_return;
  base::Completer<bool> done(scheduler_);
  commands_.push_back(Pending{std::move(command), done});
  if (!draining_) base::runDetached(drainCommands(), "archive commands");
  co_await done;
}

QCoro::Task<> ArchiveService::drainCommands() {
  draining_ = true;
  auto alive = guard_.token();
  while (alive && !commands_.empty()) {
    // Moved into a member so the function object outlives its coroutine: a lambda's captures live
    // in that object, not in the coroutine frame.
    running_.emplace(std::move(commands_.front()));
    commands_.pop_front();
    co_await runCommand();
    if (!alive) co_return;
    running_->done.complete(true);
    running_.reset();
  }
  // No wait lies between finding the queue empty and this reset, so nothing can be queued
  // unnoticed in between.
  if (alive) draining_ = false;
}

QCoro::Task<> ArchiveService::runCommand() {
  try {
    co_await running_->command();
  } catch (...) {
    // The chain goes on whatever a command did.
  }
}

// Commands are built in a local first: g++ 12 destroys a temporary that is
// passed to a coroutine twice.
QCoro::Task<> ArchiveService::start(std::string roomId) {
  Command command = [this, roomId]() -> QCoro::Task<> {
    // Tested when the command runs, not when it is queued, so a second start behind a successful
    // one does nothing.
    if (disposed_ || current_.recording) co_return;
    auto alive = guard_.token();
    std::exception_ptr failure;
    try {
      // The notice comes first: if it fails, startRecording is never reached. If recording then
      // fails, the notice is withdrawn below.
      co_await notices_.announceStart(RecordingKind::audio);
      if (!alive) co_return;
      co_await repository_->startRecording(roomId);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure) {
      withdrawAnnouncement();
      emitFailed(failure, kStartFailed);
      co_return;
    }
    // Kept for stopRecording, which gets no room but lists this one afterwards.
    takeRoom_ = roomId;
    current_.recording = true;
    emitSnapshot(ArchivePhase::recording);
  };
  co_await serialize(std::move(command));
}

QCoro::Task<> ArchiveService::snapshot() {
  Command command = [this]() -> QCoro::Task<> {
    if (disposed_ || !current_.recording) co_return;
    auto alive = guard_.token();
    std::exception_ptr failure;
    try {
      co_await repository_->snapshotRecording();
    } catch (...) {
      failure = std::current_exception();
    }
    if (alive && failure) emitFailed(failure, kSnapshotFailed);
  };
  co_await serialize(std::move(command));
}

QCoro::Task<> ArchiveService::stop() {
  Command command = [this]() { return stopRecording(false); };
  co_await serialize(std::move(command));
}

QCoro::Task<> ArchiveService::leave() {
  co_await stop();
}

QCoro::Task<> ArchiveService::interrupt() {
  Command command = [this]() { return stopRecording(true); };
  co_await serialize(std::move(command));
}

QCoro::Task<> ArchiveService::stopRecording(bool interrupted) {
  if (disposed_) co_return;
  auto alive = guard_.token();
  std::exception_ptr failure;
  try {
    co_await repository_->stopRecording(interrupted);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    // A recording failure means the take is over, so notice, room and flag are cleared. After any
    // other error all three stay, and a later stop can try again.
    const bool takeEnded = isRecordingFailure(failure);
    if (takeEnded) {
      withdrawAnnouncement();
      takeRoom_.reset();
    }
    emitFailed(failure, kStopFailed,
               takeEnded ? std::optional<bool>(false) : std::optional<bool>());
    co_return;
  }
  withdrawAnnouncement();
  const auto room = std::exchange(takeRoom_, std::nullopt);
  current_.recording = false;
  emitSnapshot(ArchivePhase::ready);
  // Runs inside the command, so the next queued command waits for this listing.
  if (room) co_await refresh(*room);
}

QCoro::Task<> ArchiveService::refresh(std::string roomId) {
  if (disposing_) co_return;
  // A newer refresh or disposal raises the number, so a late result is dropped: with refreshes 1
  // and 2 under way, only 2 may publish its items or its failure.
  const uint64_t generation = ++refreshGeneration_;
  emitSnapshot(ArchivePhase::loading);
  auto alive = guard_.token();
  std::exception_ptr failure;
  std::vector<ArchiveItem> items;
  try {
    items = co_await repository_->list(roomId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || disposed_ || generation != refreshGeneration_) co_return;
  if (failure) {
    emitFailed(failure, kListFailed);
    co_return;
  }
  current_.items = std::make_shared<const std::vector<ArchiveItem>>(std::move(items));
  emitSnapshot(ArchivePhase::ready);
}

QCoro::Task<std::optional<QUrl>> ArchiveService::exportRecording(std::string recordingId) {
  auto alive = guard_.token();
  std::exception_ptr failure;
  QUrl file;
  try {
    file = co_await repository_->exportRecording(recordingId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return std::nullopt;
  if (failure) {
    emitFailed(failure, kExportFailed);
    co_return std::nullopt;
  }
  co_return file;
}

QCoro::Task<bool> ArchiveService::exportAndShare(std::string recordingId) {
  auto alive = guard_.token();
  const std::optional<QUrl> file = co_await exportRecording(recordingId);
  // exportRecording has already emitted its failure, so none is added here.
  if (!alive || !file) co_return false;
  try {
    // A false from the sink is passed on without a failed snapshot; only an exception emits one.
    co_return co_await sink_.deliver(*file);
  } catch (...) {
    if (alive) emitSnapshot(ArchivePhase::failed, std::string(kExportFailed));
  }
  co_return false;
}

QCoro::Task<> ArchiveService::deleteRecording(std::string recordingId, std::string roomId) {
  if (disposing_) co_return;
  auto alive = guard_.token();
  std::exception_ptr failure;
  try {
    co_await repository_->deleteRecording(recordingId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    emitFailed(failure, kDeleteFailed);
    co_return;
  }
  co_await refresh(roomId);
}

QCoro::Task<> ArchiveService::wipeAll(std::string roomId) {
  auto alive = guard_.token();
  // Ends a running take before deleting. Errors while deleting are dropped, and in the fallback
  // the first one ends the loop; the closing refresh then lists what is left.
  co_await stop();
  if (!alive || disposing_) co_return;
  if (NativeArchiveRepository* n = native()) {
    try {
      co_await n->deleteAll(roomId);
    } catch (...) {
    }
  } else {
    try {
      const auto items = co_await repository_->list(roomId);
      for (const auto& item : items) {
        if (!alive) co_return;
        co_await repository_->deleteRecording(item.id);
      }
    } catch (...) {
    }
  }
  if (alive) co_await refresh(roomId);
}

void ArchiveService::onRecordingFailure(const ArchiveRecordingFailed& failure) {
  if (disposed_ || !current_.recording) return;
  // Only reports the sentence; flag, room and notice are left for stopRecording to settle.
  emitSnapshot(ArchivePhase::failed, failure.message());
}

// The first call starts the disposal, calls made meanwhile join the waiters, and a call after its
// end returns at once.
QCoro::Task<> ArchiveService::dispose() {
  base::Completer<bool> done(scheduler_);
  if (disposed_ && closed_) co_return;
  disposalWaiters_.push_back(done);
  if (!disposing_) {
    disposing_ = true;
    base::runDetached(runDisposal(), "archive disposal");
  }
  co_await done;
}

QCoro::Task<> ArchiveService::runDisposal() {
  auto alive = guard_.token();
  // Wait for the command chain: a last no-op behind everything queued.
  base::Completer<bool> chained(scheduler_);
  commands_.push_back(Pending{[]() -> QCoro::Task<> { co_return; }, chained});
  if (!draining_) base::runDetached(drainCommands(), "archive commands");
  co_await chained;
  if (!alive) co_return;
  // Set only after the queued commands have run, since they do nothing once it is true. The raised
  // generation drops a listing still under way.
  disposed_ = true;
  ++refreshGeneration_;
  failureSubscription_.cancel();
  try {
    co_await repository_->dispose();
  } catch (...) {
  }
  if (!alive) co_return;
  withdrawAnnouncement();
  // Set before the waiters wake, and reached even when the repository's dispose threw.
  closed_ = true;
  for (auto& waiter : disposalWaiters_) waiter.complete(true);
  disposalWaiters_.clear();
}

}  // namespace qv::listening
