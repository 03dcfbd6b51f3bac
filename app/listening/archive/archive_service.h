/*
 * Declares a service that owns its repository but only refers to the notices, sink and scheduler,
 * which must outlive it. Callers read current() or subscribe to changes(), and learn the outcome
 * of an operation from the snapshots; only the exports also return a result. Recording operations
 * pass through a queue of Pending commands, and three flags mark how far disposal has come.
 */
#pragma once
// The room archive as the rest of the application sees it: recording
// commands one at a time, every outcome as an immutable snapshot, failures as
// one sentence the user can read. Main loop only.
#include <QCoroTask>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/archive/archive_ports.h"
#include "listening/archive/archive_repository.h"
#include "listening/archive/archive_values.h"

namespace qv::listening {

class NativeArchiveRepository;

class ArchiveService {
 public:
  static constexpr const char* kStartFailed = "Recording could not be started.";
  static constexpr const char* kSnapshotFailed = "Archive snapshot could not be saved.";
  static constexpr const char* kStopFailed = "Recording could not be stopped cleanly.";
  static constexpr const char* kListFailed = "Archive list could not be loaded.";
  static constexpr const char* kDeleteFailed = "Archive entry could not be deleted.";
  static constexpr const char* kExportFailed = "Archive export failed.";

  ArchiveService(std::unique_ptr<ArchiveRepository> repository, RecordingNotices& notices,
                 ArchiveExportSink& sink, base::Scheduler& scheduler);
  ~ArchiveService();

  const ArchiveSnapshot& current() const { return current_; }
  base::Broadcast<ArchiveSnapshot>& changes() { return changes_; }

  QCoro::Task<> start(std::string roomId);
  QCoro::Task<> snapshot();
  QCoro::Task<> stop();
  QCoro::Task<> leave();
  // Like stop, but tells the repository that the take was interrupted.
  QCoro::Task<> interrupt();
  QCoro::Task<> refresh(std::string roomId);
  // Gives nullopt after a failure, which is also emitted as a snapshot.
  QCoro::Task<std::optional<QUrl>> exportRecording(std::string recordingId);
  QCoro::Task<bool> exportAndShare(std::string recordingId);
  QCoro::Task<> deleteRecording(std::string recordingId, std::string roomId);
  QCoro::Task<> wipeAll(std::string roomId);
  // Every call waits for the one disposal.
  QCoro::Task<> dispose();

 private:
  using Command = std::function<QCoro::Task<>()>;
  QCoro::Task<> serialize(Command command);
  QCoro::Task<> drainCommands();
  QCoro::Task<> runCommand();
  QCoro::Task<> stopRecording(bool interrupted);
  QCoro::Task<> runDisposal();
  void emitSnapshot(ArchivePhase phase, std::optional<std::string> error = std::nullopt);
  void emitFailed(std::exception_ptr error, const char* fixedSentence,
                  std::optional<bool> recording = std::nullopt);
  void withdrawAnnouncement();
  void onRecordingFailure(const ArchiveRecordingFailed& failure);
  NativeArchiveRepository* native() const;

  std::unique_ptr<ArchiveRepository> repository_;
  RecordingNotices& notices_;
  ArchiveExportSink& sink_;
  base::Scheduler& scheduler_;
  base::Broadcast<ArchiveSnapshot> changes_;
  ArchiveSnapshot current_;
  // A command and the completer its caller waits on.
  struct Pending {
    Command command;
    base::Completer<bool> done;
  };
  std::deque<Pending> commands_;
  std::optional<Pending> running_;
  // True while a drain loop is active, which keeps a second from starting.
  bool draining_ = false;
  uint64_t refreshGeneration_ = 0;
  // Room of the running take: set once a start succeeds, cleared when the take ends.
  std::optional<std::string> takeRoom_;
  // Set by the first dispose: new commands are refused, queued ones still run.
  bool disposing_ = false;
  // Set when the queue has run; from here the snapshot no longer changes.
  bool disposed_ = false;
  // Set last, when the repository is disposed and the notice withdrawn.
  bool closed_ = false;
  std::vector<base::Completer<bool>> disposalWaiters_;
  base::Subscription failureSubscription_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
