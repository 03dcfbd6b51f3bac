#pragma once
// The room archive as the composition root holds it: the service over the
// repository, the room's recording notices and the export sink it reports
// to, all owned together so the service never outlives what it refers to.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "listening/archive/archive_ports.h"

class QWidget;

namespace qv::base {
class Scheduler;
}
namespace qv::safety {
class RecordingNoticeService;
}
namespace qv::listening {
class ArchiveRepository;
class ArchiveService;
}  // namespace qv::listening

namespace qv::app {

class ArchiveWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    std::optional<std::string> libraryFolder;
    // Asked on every start: the session's identity as it is then.
    listening::ArchiveIdentityProvider identity;
    listening::ArchiveAudioCoreProvider audioCore;
    // The root's lazy recording notices, read when a take is announced.
    std::function<safety::RecordingNoticeService&()> notices;
    // The window the export dialog belongs to; may be none.
    QWidget* exportParent = nullptr;
  };

  explicit ArchiveWiring(Context context);
  ~ArchiveWiring();
  ArchiveWiring(const ArchiveWiring&) = delete;
  ArchiveWiring& operator=(const ArchiveWiring&) = delete;

  listening::ArchiveService& service() { return *service_; }
  // The repository inside the service.
  listening::ArchiveRepository* repository() const { return repository_; }

 private:
  class Notices;
  std::unique_ptr<Notices> notices_;
  std::unique_ptr<listening::ArchiveExportSink> sink_;
  listening::ArchiveRepository* repository_ = nullptr;
  std::unique_ptr<listening::ArchiveService> service_;  // last: refers to the above
};

}  // namespace qv::app
