/*
 * Builds the archive service with its repository, its export sink and an adapter that turns the
 * archive's start and stop into room recording notices. The service takes over the repository but
 * only borrows the notices and the sink, which stay members here.
 */
#include "main/archive_wiring.h"

#include "base/detached_task.h"
#include "main/features/listening/archive/archive_service.h"
#include "main/features/listening/archive/ui/share_sheet_archive_export_sink.h"
#include "main/features/listening/listening_factories.h"
#include "main/features/safety/recording_notice_service.h"

namespace qv::app {

// The archive records room audio only; the room hears of it as an audio
// recording.
class ArchiveWiring::Notices final : public listening::RecordingNotices {
 public:
  explicit Notices(std::function<safety::RecordingNoticeService&()> notices)
      : notices_(std::move(notices)) {}

  // The archive's own kind is ignored. The caller awaits the announcement, so a failure to
  // announce reaches it.
  QCoro::Task<> announceStart(listening::RecordingKind) override {
    return notices_().announceStart(safety::RecordingKind::audio);
  }

  // There is no task to hand back here, so the withdrawal runs detached.
  void announceStop(listening::RecordingKind) override {
    base::runDetached(release(notices_()), "archive recording notice");
  }

 private:
  // A stop never fails the archive: a notice that cannot be withdrawn now
  // goes with the room.
  static QCoro::Task<> release(safety::RecordingNoticeService& notices) {
    try {
      QCoro::Task<> stopping = notices.announceStop(safety::RecordingKind::audio);
      co_await std::move(stopping);
    } catch (...) {
    }
  }

  // Called afresh for each start and stop, so the service is looked up at that moment and not when
  // the archive is built.
  std::function<safety::RecordingNoticeService&()> notices_;
};

ArchiveWiring::ArchiveWiring(Context context)
    : notices_(std::make_unique<Notices>(std::move(context.notices))),
      sink_(std::make_unique<listening::ShareSheetArchiveExportSink>(context.exportParent)) {
  std::unique_ptr<listening::ArchiveRepository> repository =
      listening::createArchiveRepository(std::move(context.identity), std::move(context.audioCore),
                                         context.scheduler, std::move(context.libraryFolder));
  // The plain pointer is taken before the move below gives ownership to the service. It is valid
  // only as long as the service keeps the repository.
  repository_ = repository.get();
  service_ = std::make_unique<listening::ArchiveService>(std::move(repository), *notices_, *sink_,
                                                         context.scheduler);
}

// Defined here because Notices is an incomplete type outside this source file, and its unique_ptr
// needs the full type to delete it.
ArchiveWiring::~ArchiveWiring() = default;

}  // namespace qv::app
