#pragma once
// The application's one listening service: every HLS playback of a live
// room's broadcast is started, paused, moved behind live, brought back and
// stopped through it, one command after the other. It keeps the latest
// snapshot and announces every change. Main loop only.
#include <QCoroTask>

#include <chrono>
#include <memory>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/listening_snapshot.h"
#include "listening/playback/command_chain.h"
#include "listening/playback/listening_engine.h"

namespace qv::listening {

class LivePlaybackService final : public ListeningSnapshotSource {
 public:
  LivePlaybackService(std::unique_ptr<ListeningEngine> engine, base::Scheduler& scheduler);
  ~LivePlaybackService() override;
  LivePlaybackService(const LivePlaybackService&) = delete;
  LivePlaybackService& operator=(const LivePlaybackService&) = delete;

  ListeningSnapshot snapshot() const override { return snapshot_; }
  base::Broadcast<ListeningSnapshot>& changes() { return changes_; }
  base::Subscription subscribeChanges(std::function<void(const ListeningSnapshot&)> fn) override {
    return changes_.subscribe(std::move(fn));
  }

  QCoro::Task<> startHls(HlsSource source);
  QCoro::Task<> stop();
  // Toggles pause.
  QCoro::Task<> pause();
  QCoro::Task<> seekBehindLive(std::chrono::microseconds offset);
  QCoro::Task<> returnToLive();
  QCoro::Task<> setVoiceOutputActive(bool active);
  bool supportsConcurrentVoiceOutput() const;
  // At once, not queued; only the native engine takes it.
  void configureProgramOutputAttachment(std::shared_ptr<ProgramOutputAttachmentPort> attachment);
  // Every call waits for the one disposal.
  QCoro::Task<> dispose();

  ListeningEngine& engine() const { return *engine_; }

 private:
  QCoro::Task<> runStart(HlsSource source);
  QCoro::Task<> runStop();
  QCoro::Task<> runSeek(std::chrono::microseconds offset);
  QCoro::Task<> runReturnToLive();
  QCoro::Task<> runVoiceOutput(bool active);
  QCoro::Task<> runDisposal();
  VoiceOutputAwareListeningEngine* native() const;
  void publish(ListeningSnapshot next);

  std::unique_ptr<ListeningEngine> engine_;
  ListeningSnapshot snapshot_;
  base::Broadcast<ListeningSnapshot> changes_;
  base::Subscription phases_;
  base::Subscription telemetry_;
  CommandChain chain_;
  bool closed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
