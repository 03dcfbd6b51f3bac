// A renderer object: where the application and the render thread meet.
// The application sends commands and polls renderer and worker events;
// the render thread's stage engine takes the commands, reads the room
// audio ring and the newest text layout, and posts worker events. Two
// locks (events; commands with worker events, stage record and text
// layout), never held together nor across a call into anything else.
// The object is reference counted: the application's handle is one
// reference, whoever else uses it (an attached texture, a stage engine)
// holds another, and it is freed when the last goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "visualizer_plugin/renderer/bounded_ring.h"
#include "visualizer_plugin/renderer/records.h"
#include "visualizer_plugin/renderer/text_layout.h"

namespace qvv {

struct WorkerEvent {
  qvv_worker_event_header header{};
  std::vector<std::uint8_t> payload;
};

class Renderer {
 public:
  static constexpr std::size_t kMaxEvents = 64;
  static constexpr std::size_t kMaxCommands = 2048;
  static constexpr std::size_t kMaxWorkerEvents = 512;
  static constexpr std::size_t kRingSize = 16384;
  static constexpr std::uint32_t kDefaultFps = 60;

  // Null when it cannot be allocated; the started event is queued and the
  // caller holds the one reference.
  static Renderer* create() noexcept;
  static Renderer* fromHandle(qvv_renderer* handle) { return reinterpret_cast<Renderer*>(handle); }
  qvv_renderer* handle() { return reinterpret_cast<qvv_renderer*>(this); }

  void retain() noexcept;
  void release() noexcept;
  // Sets the stopped flag and queues the stopped event, once.
  void stop();
  bool stopped() const;

  // The exported functions, arguments already checked for null.
  std::int32_t send(const std::uint8_t* record);
  std::int32_t pollEvent(std::uint8_t* record);
  std::int32_t pollMessage(std::uint8_t* record);
  std::int32_t pollWorkerEvent(std::uint8_t* header, std::uint8_t* payload, std::uint32_t capacity);
  std::int32_t pushWorkerEvent(const std::uint8_t* header, const std::uint8_t* payload);
  // Signalled when a worker event goes into an empty queue, so the
  // application reads them when they come, polling until the queue is
  // empty, instead of polling on a timer; made at the first ask, -1 when
  // it cannot be.
  int workerEventFd();
  std::int32_t getStage(std::uint8_t* record) const;
  std::int32_t pushPcm(const float* samples, std::uint32_t count, float rate);
  std::int32_t setMaxFps(std::uint32_t fps);
  std::uint32_t maxFps() const { return maxFps_.load(std::memory_order_relaxed); }
  std::int32_t setPowerState(std::uint32_t state);
  std::uint32_t frameIntervalMicros() const;
  std::int32_t setTextureId(std::int64_t id);
  std::int32_t reportFallback(std::uint32_t backend, std::uint32_t reason);
  std::int32_t reportBackendLoss(std::uint32_t backend, std::uint32_t restored);
  std::int32_t reportFrameMetrics(std::uint64_t frameMicros, std::uint64_t skipped);

  // The stage engine's side (render thread).
  // Removes the oldest command; false when the queue is empty.
  bool takeCommand(CommandBytes& out);
  // Every queued command in queue order, the lock taken once per command.
  void takeCommands(std::vector<CommandBytes>& out);
  // Queues a worker event already copied and checked (merging frame rates
  // and character opacities with their queued predecessors).
  void queueWorkerEvent(WorkerEvent event);
  // Sample k of n (n at most the ring size) is ring position
  // counter - n + k, or 0 before the first sample ever written.
  void newestSamples(float* out, std::size_t n) const;
  std::uint64_t pcmWriteCounter() const { return writeCounter_; }
  float sampleRate() const { return sampleRate_; }
  std::shared_ptr<const TextLayout> textLayout() const;
  // Makes the layout the newest and queues command 13 for it; 0 (nothing
  // changed but the dropped count) when the command queue is full.
  std::int32_t installTextLayout(std::shared_ptr<TextLayout> layout);

  // Called, under the command lock, after each command is queued; the
  // render thread sets it to end a rest. Empty: nothing is called.
  void setCommandWake(std::function<void()> wake);
  bool commandsQueued() const;

  std::uint64_t droppedCommands() const;
  std::uint64_t droppedWorkerEvents() const;
  std::int64_t textureId() const;

 private:
  Renderer() = default;
  ~Renderer();
  void queueEvent(std::uint32_t type, std::uint64_t first, std::uint64_t second);
  void queueWorkerEventLocked(WorkerEvent event, std::vector<std::uint8_t>& replaced);

  std::atomic<std::uint32_t> references_{1};

  mutable std::mutex eventMutex_;
  BoundedRing<qvv_event_record, kMaxEvents> events_;
  bool stopped_ = false;
  bool fallback_ = false;
  std::int64_t textureId_ = -1;

  std::atomic<std::uint32_t> maxFps_{kDefaultFps};

  mutable std::mutex commandMutex_;
  BoundedRing<CommandBytes, kMaxCommands> commands_;
  std::shared_ptr<const TextLayout> textLayout_;
  std::uint64_t textLayoutCounter_ = 0;
  std::function<void()> commandWake_;
  BoundedRing<WorkerEvent, kMaxWorkerEvents> workerEvents_;
  int workerWakeFd_ = -1;
  std::uint64_t droppedCommands_ = 0;
  std::uint64_t droppedWorkerEvents_ = 0;
  qvv_stage_record stage_{kStageSize, 0, 0, 0.0f, 0.0f, 1.0f};

  // Written and read only on the render thread: no lock.
  float ring_[kRingSize] = {};
  std::uint64_t writeCounter_ = 0;
  float sampleRate_ = 48000.0f;
};

// One counted reference to a renderer (null allowed).
class RendererRef {
 public:
  RendererRef() = default;
  // Takes a further reference.
  explicit RendererRef(Renderer* renderer) : renderer_(renderer) {
    if (renderer_) renderer_->retain();
  }
  RendererRef(const RendererRef& other) : RendererRef(other.renderer_) {}
  RendererRef(RendererRef&& other) noexcept : renderer_(other.renderer_) {
    other.renderer_ = nullptr;
  }
  RendererRef& operator=(RendererRef other) noexcept {
    std::swap(renderer_, other.renderer_);
    return *this;
  }
  ~RendererRef() {
    if (renderer_) renderer_->release();
  }
  Renderer* get() const { return renderer_; }
  Renderer* operator->() const { return renderer_; }
  explicit operator bool() const { return renderer_ != nullptr; }

 private:
  Renderer* renderer_ = nullptr;
};

}  // namespace qvv
