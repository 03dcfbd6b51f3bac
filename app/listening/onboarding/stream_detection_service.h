#pragma once
// Checks a session's live playlist once, or polls it until it is playable.
// One poll at a time: every caller of pollUntilPlayable shares it. Main loop
// only.
#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/onboarding/manifest_probe_result.h"

namespace qv::listening {

class HlsManifestProbe;
class SharedPoll;

class StreamDetectionService {
 public:
  static constexpr base::Millis kPollInterval{10'000};
  static constexpr base::Millis kCheckTimeout{12'000};
  // Receives every poll result that is not playable.
  using PollObserver = std::function<void(const ManifestProbeResult&)>;

  StreamDetectionService(std::shared_ptr<HlsManifestProbe> probe, QUrl livePlaylistUrl,
                         base::Scheduler& scheduler, PollObserver observer = {},
                         base::Millis pollInterval = kPollInterval,
                         base::Millis checkTimeout = kCheckTimeout);
  ~StreamDetectionService();

  QCoro::Task<ManifestProbeResult> checkOnce();
  // The first playable result, or none when polling was stopped.
  QCoro::Task<std::optional<ManifestProbeResult>> pollUntilPlayable();
  void stopPolling();
  void dispose();

 private:
  void scheduleTick();
  QCoro::Task<> tick();

  std::shared_ptr<HlsManifestProbe> probe_;
  QUrl live_;
  base::Scheduler& scheduler_;
  PollObserver observer_;
  base::Millis pollInterval_;
  base::Millis checkTimeout_;
  base::TimerHandle timer_;
  std::shared_ptr<SharedPoll> pending_;
  bool disposed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
