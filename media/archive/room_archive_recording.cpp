/*
 * Records a room with two threads: the tap thread polls a reader and copies each block into a
 * ring, and the worker thread drains the ring through the encoder into the archive writer. The
 * session wires these together and turns failure texts into one error code. The worker starts
 * before the tap, so files and encoder are open when samples arrive, and the tap stops first, so
 * nothing is queued behind the final drain. Snapshots are numbered requests that the worker
 * answers between blocks.
 */
#include "archive/room_archive_recording.h"

#include <chrono>
#include <cstring>

namespace quorvanta::media {

using namespace std::chrono_literals;

bool RoomAacArchiveRecorder::onFrame(void* self, const uint8_t* frame, uint32_t length,
                                     uint32_t samples) {
  return static_cast<RoomAacArchiveRecorder*>(self)->writer_.appendFrame(frame, length, samples);
}

bool RoomAacArchiveRecorder::start() {
  if (encoderOpen_ || !writer_.start()) return false;
  const RoomArchiveMetadata& m = writer_.metadata();
  encoderOpen_ = encoder_.open(m.sampleRate, m.channelCount, m.bitrate, &onFrame, this);
  if (!encoderOpen_) writer_.discard();
  return encoderOpen_;
}

bool RoomAacArchiveRecorder::push(const int16_t* samples, uint32_t count, uint64_t position) {
  return encoderOpen_ && encoder_.encode(samples, count, position);
}

// The encoder goes first, so the frames it still holds reach the writer before the files are
// synced.
bool RoomAacArchiveRecorder::flush() {
  return encoderOpen_ && encoder_.flush() && writer_.flush();
}

// The encoder closes before the writer finalizes, because a finalized writer refuses frames.
// Finalizing runs even when closing fails, but both must succeed for true.
bool RoomAacArchiveRecorder::stop(bool interrupted) {
  if (!encoderOpen_) return false;
  const bool closed = encoder_.close();
  const bool finalized = writer_.finalize(interrupted);
  encoderOpen_ = false;
  return closed && finalized;
}

void RoomAacArchiveRecorder::abort() {
  if (encoderOpen_) encoder_.close();
  encoderOpen_ = false;
  writer_.discard();
}

ArchiveWorker::ArchiveWorker(RoomAacArchivePort& port, ErrorFn onError)
    : port_(port), onError_(std::move(onError)) {}

ArchiveWorker::~ArchiveWorker() {
  stop(true);
}

void ArchiveWorker::report(const char* text) {
  std::lock_guard lk(callbackLock_);
  onError_(text);
}

// The stop flag is set without snapshotLock_. Taking the lock for a moment makes sure no waiter is
// between testing its condition and going to sleep, where it would miss the notification.
void ArchiveWorker::wakeSnapshots() {
  { std::lock_guard lk(snapshotLock_); }
  snapshotWake_.notify_all();
}

// Blocks until run() has published the result of opening the port. On failure the finished thread
// is joined, which leaves thread_ free for another start.
bool ArchiveWorker::start() {
  std::lock_guard lk(lifecycle_);
  if (thread_.joinable()) return false;
  stopRequested_.store(false, std::memory_order_release);
  interrupted_.store(false, std::memory_order_release);
  {
    std::lock_guard s(startLock_);
    ready_ = false;
    startResult_ = false;
  }
  thread_ = std::thread([this] { run(); });
  std::unique_lock s(startLock_);
  startWake_.wait(s, [&] { return ready_; });
  if (!startResult_) {
    s.unlock();
    thread_.join();
    return false;
  }
  return true;
}

// interrupted_ is stored before the stop flag, so a worker that sees the flag also reads the right
// value for finalizing.
void ArchiveWorker::stop(bool interrupted) {
  std::lock_guard lk(lifecycle_);
  if (!thread_.joinable()) return;
  interrupted_.store(interrupted, std::memory_order_release);
  stopRequested_.store(true, std::memory_order_release);
  wakeSnapshots();
  thread_.join();
}

// Takes the next number, starting at 1, and waits for its answer. The worker answers up to the
// newest number it saw, so one flush can serve several callers: with 3 and 4 waiting,
// snapshotDone_ becomes 4 and both return.
bool ArchiveWorker::snapshot(uint32_t timeoutMs) {
  if (stopRequested() || failed()) return false;
  const uint64_t request = snapshotRequested_.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::unique_lock lk(snapshotLock_);
  snapshotWake_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                         [&] { return snapshotDone_ >= request || stopRequested(); });
  return snapshotDone_ >= request && !failed() && snapshotResult_;
}

// Does not wait for room: with the ring full the block is dropped and counted, and the encoder
// later fills the jump in position with silence. The count must not exceed the 2048 samples of a
// slot, which ArchiveTap::run() checks.
void ArchiveWorker::queue(const int16_t* samples, uint32_t count, uint64_t position) {
  ArchiveBlock* slot = ring_.writeSlot();
  if (slot == nullptr) {
    overruns_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  slot->position = position;
  slot->sampleCount = count;
  std::memcpy(slot->samples, samples, static_cast<size_t>(count) * 2);
  ring_.commitWrite();
}

void ArchiveWorker::reportTapFailure(const char* text) {
  if (failed_.exchange(true, std::memory_order_acq_rel)) return;
  report(text);
  wakeSnapshots();
}

void ArchiveWorker::run() {
  bool started = false;
  try {
    started = port_.start();
  } catch (...) {
  }
  {
    std::lock_guard s(startLock_);
    ready_ = true;
    startResult_ = started;
  }
  startWake_.notify_all();
  if (!started) return;

  try {
    bool failing = false;
    bool writeFailed = false;
    for (;;) {
      if (stopRequested() && ring_.empty()) break;
      const uint64_t requested = snapshotRequested_.load(std::memory_order_acquire);
      uint64_t done = 0;
      {
        std::lock_guard lk(snapshotLock_);
        done = snapshotDone_;
      }
      if (requested > done) {
        // Everything queued at the request becomes durable.
        const uint32_t count = ring_.size();
        bool ok = true;
        // The size taken above bounds this drain, so blocks queued meanwhile cannot prolong the
        // snapshot.
        for (uint32_t i = 0; i < count && ok; ++i) {
          ArchiveBlock* b = ring_.front();
          ok = b != nullptr && port_.push(b->samples, b->sampleCount, b->position);
          if (b != nullptr) ring_.pop();
        }
        ok = ok && port_.flush();
        {
          std::lock_guard lk(snapshotLock_);
          snapshotResult_ = ok;
          snapshotDone_ = requested;
        }
        snapshotWake_.notify_all();
        // A failed snapshot does not end the loop at once: later blocks are still pushed, and the
        // run ends as a write failure when the ring is next found empty below.
        if (!ok) failing = true;
      }
      ArchiveBlock* b = ring_.front();
      if (b == nullptr) {
        if (failing) {
          writeFailed = true;
          break;
        }
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const bool pushed = port_.push(b->samples, b->sampleCount, b->position);
      // Popped only after the push, since b points into the ring and the tap could reuse a
      // released slot.
      ring_.pop();
      if (!pushed) {
        writeFailed = true;
        break;
      }
    }
    if (writeFailed) {
      report("room_archive_write_failed");
      stopRequested_.store(true, std::memory_order_release);
    }
    // Runs after a write failure too, so the encoder is still closed. A second report from here
    // does not replace the session's first error code.
    if (!port_.stop(interrupted_.load(std::memory_order_acquire))) {
      report("room_archive_finalize_failed");
    }
  } catch (...) {
    report("room_archive_finalize_failed");
  }
  ring_.dropAll();
  wakeSnapshots();
}

bool ArchiveTap::start() {
  if (reader_ == nullptr || thread_.joinable()) return false;
  stopRequested_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void ArchiveTap::stop() {
  stopRequested_.store(true, std::memory_order_release);
  interrupted_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

// Only an unbroken run of -2 counts towards the timeout: with the default 10000 ms, a single other
// answer at 9 seconds starts the count afresh. A result of 0 means nothing to queue yet, while
// other negative values or more than 2048 end the tap as failed.
void ArchiveTap::run() {
  using Clock = std::chrono::steady_clock;
  bool missing = false;
  Clock::time_point missingSince;
  while (!stopRequested_.load(std::memory_order_acquire)) {
    uint64_t position = 0;
    const int32_t n = reader_(buffer_, 2048, &position);
    if (n == -2) {
      if (!missing) {
        missing = true;
        missingSince = Clock::now();
      }
      if (Clock::now() - missingSince >= std::chrono::milliseconds(unavailableTimeoutMs_)) {
        worker_.reportTapFailure("room_archive_tap_unavailable");
        return;
      }
      std::this_thread::sleep_for(10ms);
      continue;
    }
    missing = false;
    if (n >= 1 && n <= 2048) {
      if (!worker_.stopRequested()) worker_.queue(buffer_, static_cast<uint32_t>(n), position);
    } else if (n == 0) {
      std::this_thread::sleep_for(2ms);
    } else {
      worker_.reportTapFailure("room_archive_tap_failed");
      return;
    }
  }
}

std::unique_ptr<RoomArchiveSession> RoomArchiveSession::create(const std::filesystem::path& root,
                                                               RoomArchiveMetadata metadata,
                                                               ArchiveTapReader reader,
                                                               uint64_t unavailableTimeoutMs) {
  std::unique_ptr<RoomArchiveSession> s(new RoomArchiveSession());
  s->writer_ = std::make_unique<RoomAacArchiveWriter>(root, std::move(metadata));
  s->encoder_ = std::make_unique<PlatformRoomAacEncoder>();
  s->recorder_ = std::make_unique<RoomAacArchiveRecorder>(*s->writer_, *s->encoder_);
  RoomArchiveSession* self = s.get();
  s->worker_ = std::make_unique<ArchiveWorker>(*s->recorder_,
                                               [self](const char* text) { self->onError(text); });
  s->tap_ = std::make_unique<ArchiveTap>(*s->worker_, reader, unavailableTimeoutMs);
  return s;
}

// Both threads must be gone before the members are destroyed. error_ is declared after the worker
// and would be destroyed before it, while the worker's callback still writes to it.
RoomArchiveSession::~RoomArchiveSession() {
  stop(true);
  tap_.reset();
  worker_.reset();
}

// A text matching none of the three becomes 3. Exchanging only from 0 keeps the first code: a
// write failure followed by a failed finalize stays 3.
void RoomArchiveSession::onError(const char* text) {
  int32_t code = 3;
  if (std::strcmp(text, "room_archive_tap_unavailable") == 0) code = 1;
  if (std::strcmp(text, "room_archive_tap_failed") == 0) code = 2;
  if (std::strcmp(text, "room_archive_finalize_failed") == 0) code = 4;
  int32_t none = 0;
  error_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
}

// A session records once: recorded_ blocks another start after a stop. If the worker cannot start,
// no flag is set and start() may be tried again; if the tap cannot, the new recording is finalized
// as interrupted.
bool RoomArchiveSession::start() {
  if (recording_.load(std::memory_order_acquire) || recorded_.load(std::memory_order_acquire)) {
    return false;
  }
  if (started_.load(std::memory_order_acquire)) return false;
  if (!worker_->start()) return false;
  if (!tap_->start()) {
    worker_->stop(true);
    recorded_.store(true, std::memory_order_release);
    return false;
  }
  started_.store(true, std::memory_order_release);
  recording_.store(true, std::memory_order_release);
  return true;
}

void RoomArchiveSession::stop(bool interrupted) {
  if (!recording_.exchange(false, std::memory_order_acq_rel)) return;
  recorded_.store(true, std::memory_order_release);
  if (started_.exchange(false, std::memory_order_acq_rel)) {
    tap_->stop();
    worker_->stop(interrupted);
  }
}

// A timeout above 30000 ms is refused, not shortened.
bool RoomArchiveSession::snapshot(uint32_t timeoutMs) {
  if (!recording_.load(std::memory_order_acquire) || !started_.load(std::memory_order_acquire) ||
      timeoutMs > 30000) {
    return false;
  }
  return worker_->snapshot(timeoutMs);
}

}  // namespace quorvanta::media
