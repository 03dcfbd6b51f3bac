#include "main/wiring/archive_wiring.h"

#include <utility>

#include "base/detached_task.h"
#include "listening/archive/archive_service.h"
#include "listening/archive/ui/share_sheet_archive_export_sink.h"
#include "listening/listening_factories.h"
#include "safety/recording_notice_service.h"

namespace qv::app {

// The archive records room audio only; the room hears of it as an audio
// recording. The notices count holders of a kind, and the archive withdraws
// after every stop, taken or not: only an announcement this archive holds is
// released, so another holder's audio notice stands.
class ArchiveWiring::Notices final : public listening::RecordingNotices {
 public:
  explicit Notices(std::function<safety::RecordingNoticeService&()> notices)
      : notices_(std::move(notices)) {}

  QCoro::Task<> announceStart(listening::RecordingKind) override {
    // A failed start has already released its own count.
    QCoro::Task<> announcing = notices_().announceStart(safety::RecordingKind::audio);
    co_await std::move(announcing);
    held_ = true;
  }

  void announceStop(listening::RecordingKind) override {
    if (!std::exchange(held_, false)) return;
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

  std::function<safety::RecordingNoticeService&()> notices_;
  bool held_ = false;
};

ArchiveWiring::ArchiveWiring(Context context)
    : notices_(std::make_unique<Notices>(std::move(context.notices))),
      sink_(std::make_unique<listening::ShareSheetArchiveExportSink>(context.exportParent)) {
  std::unique_ptr<listening::ArchiveRepository> repository =
      listening::createArchiveRepository(std::move(context.identity), std::move(context.audioCore),
                                         context.scheduler, std::move(context.libraryFolder));
  repository_ = repository.get();
  service_ = std::make_unique<listening::ArchiveService>(std::move(repository), *notices_, *sink_,
                                                         context.scheduler);
}

ArchiveWiring::~ArchiveWiring() = default;

}  // namespace qv::app
