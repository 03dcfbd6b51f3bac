#pragma once
// The room archive over the media library. Every native call but the failure
// poll runs on a one-shot worker thread; the take's session crosses between
// them as an integer. Main loop only.
#include <QCoroTask>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/archive/archive_entry.h"
#include "listening/archive/archive_ports.h"
#include "listening/archive/archive_repository.h"

namespace qv::listening {

class NativeArchiveApi;

class NativeArchiveRepository final : public ArchiveRepository {
 public:
  static constexpr base::Millis kFailurePoll{1000};

  // Binds the media library in `libraryFolder` first; throws when it or one
  // of its functions is missing.
  static std::unique_ptr<NativeArchiveRepository> open(std::string exportsFolder,
                                                       ArchiveIdentityProvider identity,
                                                       std::string root, base::Scheduler& scheduler,
                                                       ArchiveAudioCoreProvider audioCore = {},
                                                       const std::string& libraryFolder = {});
  ~NativeArchiveRepository() override;

  QCoro::Task<std::vector<ArchiveItem>> list(std::string roomId) override;
  QCoro::Task<> startRecording(std::string roomId) override;
  QCoro::Task<> snapshotRecording() override;
  QCoro::Task<> stopRecording(bool interrupted) override;
  QCoro::Task<QUrl> exportRecording(std::string recordingId) override;
  QCoro::Task<> deleteRecording(std::string recordingId) override;
  // Every take of the room but the one being recorded.
  QCoro::Task<> deleteAll(std::string roomId);
  QCoro::Task<> dispose() override;

  // At most one failure per take, while it is open.
  base::Broadcast<ArchiveRecordingFailed>& failures() { return failures_; }
  bool recording() const { return handle_.has_value(); }

 private:
  NativeArchiveRepository(std::shared_ptr<const NativeArchiveApi> api, std::string exportsFolder,
                          ArchiveIdentityProvider identity, std::string root,
                          base::Scheduler& scheduler, ArchiveAudioCoreProvider audioCore);
  void checkOpen() const;
  QCoro::Task<std::vector<ArchiveEntry>> listOnWorker();
  QCoro::Task<ArchiveEntry> lookup(std::string recordingId);
  void watchFailures(uint64_t handle);
  void selectOwnMicSource();

  std::shared_ptr<const NativeArchiveApi> api_;
  std::string exportsFolder_;
  ArchiveIdentityProvider identity_;
  std::string root_;
  base::Scheduler& scheduler_;
  ArchiveAudioCoreProvider audioCore_;
  std::optional<uint64_t> handle_;
  std::string activeId_;
  std::map<std::string, ArchiveEntry> cache_;
  base::TimerHandle watch_;
  base::Broadcast<ArchiveRecordingFailed> failures_;
  bool disposed_ = false;
  bool failuresClosed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
