// The renderer over the library: one handle for the life of the
// application, its events polled every 250 ms into status events, the
// stage's worker events read when the renderer signals them (every 16 ms
// with a library that cannot), the texture attached through the host, and
// start and release run one after the other on one chain.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "native_visualizer/native_renderer.h"
#include "native_visualizer/visualizer_bindings.h"

namespace qv::base {
class QtFdWake;
}

namespace qv::visualizer {

class FfiNativeRenderer final : public NativeRendererApi {
 public:
  static constexpr base::Millis kEventPoll{250};
  static constexpr base::Millis kWorkerPoll{16};
  // Behind the renderer's signal, for a wake that was missed.
  static constexpr base::Millis kWorkerBackstop{250};
  static constexpr int kEventsPerTick = 64;
  static constexpr int kWorkerEventsPerTick = 256;

  FfiNativeRenderer(std::unique_ptr<FfiNativeVisualizerBindings> bindings,
                    base::Scheduler& scheduler);
  ~FfiNativeRenderer() override;

  base::Broadcast<RendererEvent>& events() override { return events_; }
  base::Broadcast<VisualizerWorkerEvent>& workerEvents() { return workerEvents_; }
  QCoro::Task<> initialize() override;
  // Sends, reports and polls stop at once; the release itself waits its
  // turn on the chain.
  QCoro::Task<> dispose() override;

  bool send(const VisualizerMessage& message) const;
  bool reportTextureReady(std::int64_t textureId) const;
  bool reportPlatformFallback(std::uint32_t backendId, std::uint32_t reason) const;
  bool recomputeCoordinates(const std::vector<TextSamples>& sentences) const;
  std::optional<std::int64_t> currentTextureId() const { return textureId_; }
  bool disposed() const { return disposed_; }

 private:
  struct Job {
    std::function<QCoro::Task<>()> run;
    base::Completer<bool> done;
  };
  QCoro::Task<> serialize(std::function<QCoro::Task<>()> run);
  static QCoro::Task<> drain(FfiNativeRenderer* self, base::LifetimeToken alive);
  QCoro::Task<> runInitialize();
  QCoro::Task<> runDispose();
  void pollEvents();
  void pollWorkerEvents();
  bool usable() const { return handle_ != 0 && !closing_ && !disposed_; }
  void emit(RendererEvent event) {
    if (!streamsClosed_) events_.emit(event);
  }

  std::unique_ptr<FfiNativeVisualizerBindings> bindings_;
  base::Scheduler& scheduler_;
  base::Broadcast<RendererEvent> events_;
  base::Broadcast<VisualizerWorkerEvent> workerEvents_;
  base::TimerHandle eventTimer_;
  base::TimerHandle workerTimer_;
  std::unique_ptr<base::QtFdWake> workerWake_;
  std::optional<std::int64_t> textureId_;
  std::optional<std::int64_t> savedTextureId_;
  std::uintptr_t handle_ = 0;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool draining_ = false;
  bool closing_ = false;
  bool disposed_ = false;
  bool textureAttached_ = false;
  bool streamsClosed_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::visualizer
