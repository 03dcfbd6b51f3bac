/*
 * Passes records through three bounded queues and keeps the state that goes with them. The command
 * lock covers commands, worker events, the stage and the text layout; the event lock covers
 * events, the stopped flag, the texture id and the fallback flag. No method here takes both, so
 * there is no lock order to keep. When full, the command queue refuses the newcomer, the worker
 * queue drops its oldest entry, and the event queue gives up frame metrics first. Audio samples go
 * through a separate ring.
 */
#include "visualizer_plugin/renderer/renderer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

namespace qvv {

Renderer* Renderer::create() noexcept {
  auto* renderer = new (std::nothrow) Renderer();
  if (!renderer) return nullptr;
  std::lock_guard lock(renderer->eventMutex_);
  renderer->queueEvent(kEventStarted, 0, 0);
  return renderer;
}

Renderer::~Renderer() {
  if (workerWakeFd_ >= 0) ::close(workerWakeFd_);
}

int Renderer::workerEventFd() {
  std::lock_guard lock(commandMutex_);
  if (workerWakeFd_ < 0) workerWakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return workerWakeFd_;
}

void Renderer::retain() noexcept {
  references_.fetch_add(1, std::memory_order_relaxed);
}

// The acquire-release order makes the other holders' earlier writes visible to the thread whose
// decrement finds 1 and deletes.
void Renderer::release() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Renderer::stop() {
  std::lock_guard lock(eventMutex_);
  if (stopped_) return;
  stopped_ = true;
  // The report methods and setTextureId test stopped_ under this same lock, so none of their
  // events can land after the stopped event.
  queueEvent(kEventStopped, 0, 0);
}

bool Renderer::stopped() const {
  std::lock_guard lock(eventMutex_);
  return stopped_;
}

// Under the event lock. Frame metrics are the first to go from a full
// queue; a metrics event that finds no metrics to replace is dropped.
void Renderer::queueEvent(std::uint32_t type, std::uint64_t first, std::uint64_t second) {
  if (events_.full()) {
    bool removed = false;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_.at(i).type == kEventFrameMetrics) {
        events_.erase(i);
        removed = true;
        break;
      }
    }
    if (!removed) {
      if (type == kEventFrameMetrics) return;
      events_.pop_front();
    }
  }
  events_.push_back(qvv_event_record{kEventSize, type, first, second});
}

std::int32_t Renderer::send(const std::uint8_t* record) {
  if (!commandAcceptable(record)) return -1;
  CommandBytes bytes;
  std::memcpy(bytes.data(), record, kCommandSize);
  const CommandView c(bytes.data());
  std::lock_guard lock(commandMutex_);
  if (commands_.full()) {
    ++droppedCommands_;
    return 0;
  }
  // The stage changes at send time, before anyone takes the command, but only after the full
  // check, so a refused resize never shows in getStage.
  if (c.type() == kResize) {
    stage_.configured = 1;
    stage_.width = c.f32(8);
    stage_.height = c.f32(12);
    stage_.pixel_ratio = c.f32(16);
  } else if (c.type() == kVisibility) {
    stage_.hidden = c.u32(8);
  }
  commands_.push_back(bytes);
  // Runs with the command lock held, so the function must be brief and must not call back into
  // methods that take that lock.
  if (commandWake_) commandWake_();
  return 1;
}

std::int32_t Renderer::pollEvent(std::uint8_t* record) {
  std::uint32_t size = 0;
  std::memcpy(&size, record, 4);
  if (size < kEventSize) return -1;
  qvv_event_record event;
  {
    std::lock_guard lock(eventMutex_);
    if (events_.empty()) return 0;
    event = events_.pop_front();
  }
  std::memcpy(record, &event, kEventSize);
  return 1;
}

std::int32_t Renderer::pollMessage(std::uint8_t* record) {
  std::uint32_t size = 0;
  std::memcpy(&size, record, 4);
  if (size < kCommandSize) return -1;
  CommandBytes bytes;
  if (!takeCommand(bytes)) return 0;
  std::memcpy(record, bytes.data(), kCommandSize);
  return 1;
}

std::int32_t Renderer::pollWorkerEvent(std::uint8_t* header, std::uint8_t* payload,
                                       std::uint32_t capacity) {
  std::uint32_t size = 0;
  std::memcpy(&size, header, 4);
  if (size < kWorkerHeaderSize) return -1;
  std::vector<std::uint8_t> taken;  // freed after the lock
  std::lock_guard lock(commandMutex_);
  if (workerEvents_.empty()) return 0;
  WorkerEvent& oldest = workerEvents_.front();
  std::memcpy(header, &oldest.header, kWorkerHeaderSize);
  const std::uint32_t length = static_cast<std::uint32_t>(oldest.payload.size());
  // A 400-byte payload against a capacity of 256 fails here: the event stays queued, the header
  // already copied out gets 400 at offset 36, and the caller can retry with a larger buffer. A
  // null payload takes the same path unless the length is 0.
  if (length <= capacity && (length == 0 || payload != nullptr)) {
    if (length) std::memcpy(payload, oldest.payload.data(), length);
    taken = std::move(workerEvents_.pop_front().payload);
    return 1;
  }
  std::memcpy(header + 36, &length, 4);
  return -2;
}

std::int32_t Renderer::pushWorkerEvent(const std::uint8_t* header, const std::uint8_t* payload) {
  WorkerEvent event;
  std::memcpy(&event.header, header, kWorkerHeaderSize);
  if (!workerHeaderAcceptable(event.header, payload)) return -1;
  event.header.size = kWorkerHeaderSize;
  // Copied before the lock is taken.
  if (event.header.payload_length) {
    event.payload.assign(payload, payload + event.header.payload_length);
  }
  queueWorkerEvent(std::move(event));
  return 1;
}

void Renderer::queueWorkerEvent(WorkerEvent event) {
  std::vector<std::uint8_t> replaced;  // freed after the lock
  int wake = -1;
  {
    std::lock_guard lock(commandMutex_);
    // The reader polls until the queue is empty, so only the first event
    // after that needs to wake it: a frame's events wake it once.
    if (workerEvents_.empty()) wake = workerWakeFd_;
    queueWorkerEventLocked(std::move(event), replaced);
  }
  if (wake >= 0) {
    const std::uint64_t one = 1;
    // Fails only with 2^64 - 2 wakes unread: the reader is already due.
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
  }
}

// Called under the command lock. A kWorkerFps event overwrites the queued one in place, and a
// kWorkerCharOpacity event the queued one with the same first value. Opacity events with first 3,
// 4 and 3 thus leave two entries, the front one holding the last payload. A displaced payload
// leaves through replaced, so the caller can free it after unlocking.
void Renderer::queueWorkerEventLocked(WorkerEvent event, std::vector<std::uint8_t>& replaced) {
  const std::uint32_t type = event.header.type;
  if (type == kWorkerFps || type == kWorkerCharOpacity) {
    for (std::size_t i = 0; i < workerEvents_.size(); ++i) {
      WorkerEvent& queued = workerEvents_.at(i);
      if (queued.header.type != type) continue;
      if (type == kWorkerCharOpacity && queued.header.first != event.header.first) continue;
      queued.header = event.header;
      replaced = std::move(queued.payload);
      queued.payload = std::move(event.payload);
      return;
    }
  }
  if (workerEvents_.full()) {
    replaced = std::move(workerEvents_.pop_front().payload);
    ++droppedWorkerEvents_;
  }
  workerEvents_.push_back(std::move(event));
}

std::int32_t Renderer::getStage(std::uint8_t* record) const {
  std::uint32_t size = 0;
  std::memcpy(&size, record, 4);
  if (size < kStageSize) return -1;
  qvv_stage_record stage;
  {
    std::lock_guard lock(commandMutex_);
    stage = stage_;
  }
  std::memcpy(record, &stage, kStageSize);
  return 1;
}

std::int32_t Renderer::pushPcm(const float* samples, std::uint32_t count, float rate) {
  // Written as "not within" so that a NaN rate is refused too.
  if (count == 0 || count > kRingSize || !(rate >= 8000.0f && rate <= 192000.0f)) return -1;
  // The counter itself is not reduced to the ring's size; the mask does that, which needs
  // kRingSize to be a power of two.
  for (std::uint32_t i = 0; i < count; ++i) {
    ring_[(writeCounter_ + i) & (kRingSize - 1)] = samples[i];
  }
  sampleRate_ = rate;
  writeCounter_ += count;
  return 1;
}

void Renderer::newestSamples(float* out, std::size_t n) const {
  const auto counter = static_cast<std::int64_t>(writeCounter_);
  const auto count = static_cast<std::int64_t>(n);
  for (std::int64_t k = 0; k < count; ++k) {
    // Samples not yet pushed read as silence: with 100 pushed and n 256, k 0 to 155 give negative
    // positions and k 156 reads the first sample. The test needs the signed casts above. n must
    // not exceed kRingSize, since older samples have been overwritten.
    const std::int64_t position = counter - count + k;
    out[k] = position < 0 ? 0.0f : ring_[static_cast<std::uint64_t>(position) & (kRingSize - 1)];
  }
}

std::int32_t Renderer::setMaxFps(std::uint32_t fps) {
  if (fps > 240) return -1;
  maxFps_.store(fps == 0 ? kDefaultFps : fps, std::memory_order_relaxed);
  return 1;
}

std::int32_t Renderer::setPowerState(std::uint32_t state) {
  if (state > 1) return -1;
  maxFps_.store(state == 0 ? 60 : 30, std::memory_order_relaxed);
  return 1;
}

std::uint32_t Renderer::frameIntervalMicros() const {
  const std::uint32_t rate = maxFps();
  // Adding half the rate rounds to the nearest microsecond: 60 gives 1000030 / 60 = 16667.
  // setMaxFps turns 0 into kDefaultFps, which keeps 0 out of the divisor.
  return (rate / 2 + 1000000) / rate;
}

// A negative id turns fallback on. While it is on, a valid id is not stored and is answered with
// another fallback event, until reportBackendLoss with restored 1 turns it off.
std::int32_t Renderer::setTextureId(std::int64_t id) {
  std::lock_guard lock(eventMutex_);
  if (stopped_) return 0;
  if (id < 0) {
    textureId_ = -1;
    fallback_ = true;
    queueEvent(kEventFallback, 0, 0);
  } else if (fallback_) {
    queueEvent(kEventFallback, 0, 0);
  } else {
    textureId_ = id;
    queueEvent(kEventTextureReady, 0, static_cast<std::uint64_t>(id));
  }
  return 1;
}

std::int32_t Renderer::reportFallback(std::uint32_t backend, std::uint32_t reason) {
  std::lock_guard lock(eventMutex_);
  if (stopped_) return 0;
  textureId_ = -1;
  fallback_ = true;
  // Backend in the high half, reason in the low: 2 and 5 give 0x200000005. The cast comes first
  // because shifting a 32-bit value by 32 is undefined.
  queueEvent(kEventFallback, 0, (static_cast<std::uint64_t>(backend) << 32) | reason);
  return 1;
}

std::int32_t Renderer::reportBackendLoss(std::uint32_t backend, std::uint32_t restored) {
  if (restored > 1) return 0;
  std::lock_guard lock(eventMutex_);
  if (stopped_) return 0;
  fallback_ = restored == 0;
  queueEvent(restored ? kEventBackendRestored : kEventBackendLost, 0, backend);
  // A loss keeps textureId_, so recovery can announce the same texture again; after reportFallback
  // or a negative id it is -1 and has to be set anew.
  if (restored && textureId_ >= 0) {
    queueEvent(kEventTextureReady, 0, static_cast<std::uint64_t>(textureId_));
  }
  return 1;
}

std::int32_t Renderer::reportFrameMetrics(std::uint64_t frameMicros, std::uint64_t skipped) {
  std::lock_guard lock(eventMutex_);
  if (stopped_) return 0;
  queueEvent(kEventFrameMetrics, frameMicros, skipped);
  return 1;
}

// The wake is called under this same lock, so once this returns the previous function is not
// running and will not be called again.
void Renderer::setCommandWake(std::function<void()> wake) {
  std::lock_guard lock(commandMutex_);
  commandWake_ = std::move(wake);
}

bool Renderer::commandsQueued() const {
  std::lock_guard lock(commandMutex_);
  return !commands_.empty();
}

bool Renderer::takeCommand(CommandBytes& out) {
  std::lock_guard lock(commandMutex_);
  if (commands_.empty()) return false;
  out = commands_.pop_front();
  return true;
}

void Renderer::takeCommands(std::vector<CommandBytes>& out) {
  CommandBytes bytes;
  while (takeCommand(bytes)) out.push_back(bytes);
}

std::shared_ptr<const TextLayout> Renderer::textLayout() const {
  std::lock_guard lock(commandMutex_);
  return textLayout_;
}

// Queues type 13 directly, since send refuses it. The layout and its command go in under one lock,
// so whoever takes the command finds that layout or a newer one through textLayout. On a full
// queue neither the id counter nor the current layout changes.
std::int32_t Renderer::installTextLayout(std::shared_ptr<TextLayout> layout) {
  std::shared_ptr<const TextLayout> previous;  // released after the lock
  std::lock_guard lock(commandMutex_);
  if (commands_.full()) {
    ++droppedCommands_;
    return 0;
  }
  layout->id = ++textLayoutCounter_;
  CommandBytes command{};
  const std::uint32_t size = kCommandSize;
  const std::uint32_t type = kTextLayoutUploaded;
  std::memcpy(command.data(), &size, 4);
  std::memcpy(command.data() + 4, &type, 4);
  std::memcpy(command.data() + 8, &layout->id, 8);
  previous = std::move(textLayout_);
  textLayout_ = std::move(layout);
  commands_.push_back(command);
  if (commandWake_) commandWake_();
  return 1;
}

std::uint64_t Renderer::droppedCommands() const {
  std::lock_guard lock(commandMutex_);
  return droppedCommands_;
}

std::uint64_t Renderer::droppedWorkerEvents() const {
  std::lock_guard lock(commandMutex_);
  return droppedWorkerEvents_;
}

std::int64_t Renderer::textureId() const {
  std::lock_guard lock(eventMutex_);
  return textureId_;
}

}  // namespace qvv
